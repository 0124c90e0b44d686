#pragma once

#include "tracker_engine/stages/QuarterRateRing.h"
#include "tracker_engine/stages/stringtime/StringTimingModel.h"

#include <memory>

namespace stringtime
{
    // The quarter-rate history of the input that the string timing model reads, with the model for the rate. The
    // model (about 20 MB) is built at construction and kept across Reset.
    class StringTimingFilter
    {
    public:
        static constexpr int32_t kRingLength = 1024;

        // rate 44100 or 48000; tail as for StringTimingModel.
        StringTimingFilter (int32_t rate, int32_t tail);

        // Every input sample, 0 for silence.
        void PushSample (float x) noexcept { decimated.PushSample (x); }
        void Reset() noexcept { decimated.Reset(); }

        // The onsets of key's note over the newest window; see StringTimingModel::Analyse.
        StringTimingResult Analyse (int32_t key, const TrackerFrame& frame) const noexcept
        {
            return model->Analyse (decimated, key, frame);
        }

        const StringTimingModel& Model() const noexcept { return *model; }
        const stages::QuarterRateRing& Decimated() const noexcept { return decimated; }

    private:
        std::unique_ptr<StringTimingModel> model;
        stages::QuarterRateRing decimated;
    };
}
