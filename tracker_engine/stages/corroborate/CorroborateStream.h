#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/confirmupper/UpperConfirmCore.h"
#include "tracker_engine/stages/confirmupper/UpperGate.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchAnalyser.h"

#include <cmath>
#include <memory>
#include <string>

namespace corroborate
{
    // Whether a neighbouring note explains the new component at a confirmed upper note better: when the component
    // lies more than 30 cents off the note (and the note's match stays weak), the note one, then two semitones away
    // in the direction of the offset is asked for a well-centred (within 30 cents) component at least as strong.
    // analyse (n) gives the rival pitch analysis of note n.
    template <typename Analyse>
    bool NeighbourExplains (int32_t note, int32_t rate, Analyse&& analyse) noexcept
    {
        const rivalpitch::RivalPitchResult own = analyse (note);
        if (! rivalpitch::RivalCheck (5, rate, own))
            return false;
        const int32_t direction = own.bestCents >= 0 ? 1 : -1;
        for (const int32_t distance : { 1, 2 })
        {
            const rivalpitch::RivalPitchResult other = analyse (note + distance * direction);
            if (other.valid == 1 && std::abs (other.bestCents) <= 30 && other.nearScore >= own.nearScore)
                return true;
        }
        return false;
    }

    // The gated upper-note confirmation, with every upper note confirmed in a hop examined once more: when a
    // neighbouring note explains its new component better, the hop's confirmations are overruled.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000.
        Stream (int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept
        {
            core.PushSample (x);
            rivalAnalyser.PushSample (x);
        }

        void RefineFrame (TrackerFrame& frame) noexcept { frame = CorroborateHop (frame, core.Propose (frame)); }
        void ResetStage() noexcept;

        TrackerFrame CorroborateHop (const TrackerFrame& inner, const TrackerFrame& proposed) noexcept;

    private:
        confirmupper::UpperConfirmCore core;
        rivalpitch::RivalPitchAnalyser rivalAnalyser;
        confirmupper::UpperGateState gateState;
        int32_t sampleRate;
    };

    // Profile 0 goes to rivalpitch::Create (0), any other profile too (as 1) at a rate other than exactly 44100 or
    // 48000 Hz; every other profile builds the same stream around confirmupper::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
