#include "instruments/brass/ValveBlock.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    namespace
    {
        // 2^(semitones/12) - 1 for valves 1, 2 and 3: a whole tone, a semitone, three semitones.
        constexpr double k1 = 0.1224620483, k2 = 0.0594630944, k3 = 0.189207115;

        void Travel (double& position, double target, double glide, uint8_t& moving)
        {
            position += (target - position) * glide;
            if (std::abs (target - position) < 0.0001)
                position = target;
            else
                moving = 1;
        }
    }

    void ValveBlock::Prepare (const ValvedInstrument& instrument, double rate)
    {
        *this = ValveBlock {};
        const auto glide = [rate] (double t) { return 1.0 - std::exp (-(double) controlPeriod / (rate * t)); };
        glide1 = glide (instrument.travelSeconds[0]);
        glide2 = glide (instrument.travelSeconds[1]);
        glide3 = glide (instrument.travelSeconds[2]);
        fingeredNote = instrument.preparedNote;
        highModeGainBase = instrument.highModeGainBase;
        highModeGain = highModeGainBase;
    }

    int32_t ValveBlock::Finger (const ValvedInstrument& instrument, double pitch, bool continuing, bool fromSilence)
    {
        if (fromSilence || ! continuing || std::abs (pitch - fingeredNote) > 0.6)
            fingeredNote = std::clamp ((int32_t) std::lround (pitch), instrument.lowNote, instrument.highNote);

        const PartialRow* row = instrument.partials;
        while (row != instrument.partials + instrument.partialCount - 1 && fingeredNote > row->lastNote)
            ++row;
        const uint32_t mask = ValveChart[row->openNote - fingeredNote];

        if (fromSilence)
        {
            targetMask = mask;
            moving = 0;
            valve1 = (double) (mask & 1u);
            valve2 = (double) ((mask >> 1) & 1u);
            valve3 = (double) ((mask >> 2) & 1u);
            Recompute();
        }
        else if (mask != targetMask)
        {
            targetMask = mask;
            moving = 1;
        }
        return row->partial;
    }

    bool ValveBlock::Glide()
    {
        if (moving == 0)
            return false;
        moving = 0;
        Travel (valve1, (double) (targetMask & 1u), glide1, moving);
        Travel (valve2, (double) ((targetMask >> 1) & 1u), glide2, moving);
        Travel (valve3, (double) ((targetMask >> 2) & 1u), glide3, moving);
        Recompute();
        return true;
    }

    void ValveBlock::Recompute()
    {
        valveTranspose = 12.0 * std::log2 ((1.0 + k3 * valve3) * (1.0 + k2 * valve2) * (1.0 + k1 * valve1));
        highModeGain = highModeGainBase / (1.0 + 0.025 * valve1 + 0.016 * valve2 + 0.041 * valve3);
    }

    uint32_t ValveBlock::KeyState() const
    {
        const auto eighths = [] (double x) { return (uint32_t) std::lround (7.0 * std::clamp (x, 0.0, 1.0)); };
        return eighths (valve1) | eighths (valve2) << 3 | eighths (valve3) << 6;
    }
}
