#include "tracker_engine/stages/identity/IdentityStream.h"

#include "tracker_engine/stages/StageRate.h"
#include "tracker_engine/stages/octave/OctaveStream.h"

#include <utility>

namespace identity
{
    Stream::Stream (std::unique_ptr<live::TrackerEngine> inner, int32_t rate, bool bypass)
        : StageStream (std::move (inner)),
          refiner (rate, true, octave::kGuardedDecision),
          confirmer (rate),
          merger (rate),
          bypassOnsetTest (bypass)
    {
    }

    void Stream::AnalyseSample (float x) noexcept
    {
        refiner.PushSample (x);
        if (! bypassOnsetTest)
            confirmer.PushSample (x);
    }

    void Stream::RefineFrame (TrackerFrame& frame) noexcept
    {
        const TrackerFrame inner = frame;
        TrackerFrame mapped;
        refiner.Refine (inner, mapped);

        MergeCandidates list {};
        const int32_t count = merger.FindCandidates (inner, mapped, list);
        if (! bypassOnsetTest)
            for (int32_t i = 0; i < count; ++i)
            {
                auto& candidate = list[static_cast<size_t> (i)];
                candidate.onset = confirmer.Measure (candidate.note, candidate.restrikeTime, inner.header);
            }
        const MergeLimits limits = bypassOnsetTest ? MergeLimits { 0.0f, 1.0e30f } : MergeLimits { 4.0f, 0.8f };
        merger.Apply (inner, mapped, list, count, limits, frame);
    }

    void Stream::ResetStage() noexcept
    {
        refiner.Reset();
        confirmer.Reset();
        merger.Reset();
    }

    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate)
    {
        if (profile == 1)
            return octave::Create (2, text, rate);
        auto inner = octave::Create (0, text, rate);
        if (profile == 0 || ! stages::IsExactStageRate (rate))
            return inner;
        return std::make_unique<Stream> (std::move (inner), stages::StageRate (rate), profile == 2);
    }
}
