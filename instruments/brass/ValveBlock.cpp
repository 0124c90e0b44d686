/*
 * Turns a played pitch into a partial and a valve mask, then moves the valves towards that mask
 * and works out how far their tubing lowers the pitch and damps the upper modes. Finger sets
 * targetMask and moving, Glide advances the positions once per control period, and Recompute
 * refreshes valveTranspose and highModeGain after either has changed them. Prepare must come
 * first, as it fills valveCount and glide.
 */
#include "instruments/brass/ValveBlock.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    namespace
    {
        // 2^(semitones/12) - 1 for valves 1 to 5: a whole tone, a semitone, three semitones, a fourth, two and a
        // half semitones; and how much each one's tubing damps the upper modes.
        constexpr double pitchFactor[ValveBlock::maxValves] { 0.1224620483, 0.0594630944, 0.189207115, 0.3348398542,
                                                              0.1553526969 };
        constexpr double lengthWeight[ValveBlock::maxValves] { 0.025, 0.016, 0.041, 0.063, 0.034 };

        void Travel (double& position, double target, double glide, uint8_t& moving)
        {
            position += (target - position) * glide;
            // The exponential approach alone would not arrive, so the last 0.0001 is snapped; a
            // valve still short of its target sets moving again for the next update.
            if (std::abs (target - position) < 0.0001)
                position = target;
            else
                moving = 1;
        }
    }

    void ValveBlock::Prepare (const ValvedInstrument& instrument, double rate)
    {
        *this = ValveBlock {};
        valveCount = instrument.valveCount;
        summedTubing = instrument.summedTubing ? 1 : 0;
        // Share of the remaining travel covered per control period: 16 samples at 48 kHz with
        // 0.0026 s give 1 - exp(-0.128), about 0.12.
        for (int32_t i = 0; i < valveCount; ++i)
            glide[i] = 1.0 - std::exp (-(double) controlPeriod / (rate * instrument.travelSeconds[i]));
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
        // The range lowNote to highNote keeps this index inside the chart. Trumpet note 60 falls
        // in the row up to 65, so index 5 gives mask 5, valves 1 and 3.
        const uint32_t mask = instrument.chart[row->openNote - fingeredNote];

        if (fromSilence)
        {
            targetMask = mask;
            moving = 0;
            for (int32_t i = 0; i < valveCount; ++i)
                position[i] = (double) ((mask >> i) & 1u);
            // With moving at 0 Glide returns early, so the new tuning has to be computed here.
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
        for (int32_t i = 0; i < valveCount; ++i)
            Travel (position[i], (double) ((targetMask >> i) & 1u), glide[i], moving);
        Recompute();
        return true;
    }

    void ValveBlock::Recompute()
    {
        double factor = 1.0, weight = 1.0;
        for (int32_t i = 0; i < valveCount; ++i)
        {
            // Cimbasso valves 4 and 5 together give 1 + 0.335 + 0.155 = 1.490, or 6.9 semitones;
            // multiplied they would give 7.5.
            if (summedTubing != 0)
                factor += pitchFactor[i] * position[i];
            else
                factor *= 1.0 + pitchFactor[i] * position[i];
            weight += lengthWeight[i] * position[i];
        }
        valveTranspose = 12.0 * std::log2 (factor);
        highModeGain = highModeGainBase / weight;
    }

    uint32_t ValveBlock::KeyState() const
    {
        uint32_t state = 0;
        for (int32_t i = 0; i < valveCount; ++i)
            state |= (uint32_t) std::lround (7.0 * std::clamp (position[i], 0.0, 1.0)) << (3 * i);
        return state;
    }

    double ValveBlock::Deviation (const ValvedInstrument& instrument, int32_t partial, double pitch) const
    {
        int32_t openNote = instrument.partials[instrument.partialCount - 1].openNote;
        for (int32_t i = 0; i < instrument.partialCount; ++i)
            if (instrument.partials[i].partial == partial)
                openNote = instrument.partials[i].openNote;
        // Once the valves settle, openNote - valveTranspose is close to fingeredNote, so a pitch
        // within 0.65 of it leaves almost no deviation.
        const double bend = std::clamp (pitch - fingeredNote, -0.65, 0.65);
        return std::clamp (0.34 * (openNote - valveTranspose + bend - pitch), -0.22, 0.22);
    }
}
