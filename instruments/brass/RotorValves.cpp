/*
 * Plans which partial and which of two rotors play a pitch, then moves the rotors there gradually.
 * Plan sets targetMask and the target length. Glide, run once per control period, moves valveF and
 * valveGb towards that mask and updates the current length and high-mode gain. Prepare must come
 * first, because the glide rates are zero until it has run.
 */
#include "instruments/brass/RotorValves.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    namespace
    {
        // 2^(5/12) - 1, 2^(4/12) - 1, and the correction that makes both rotors exactly 2^(8/12).
        constexpr double kF = 0.3348398542, kGb = 0.2599210499, kBoth = -0.0073598521;

        // The approach is exponential and would not land exactly, so the last 0.0001 is snapped
        // and false reports the arrival.
        bool Travel (double& position, double target, double glide)
        {
            position += (target - position) * glide;
            if (std::abs (target - position) < 0.0001)
            {
                position = target;
                return false;
            }
            return true;
        }
    }

    void RotorValves::Prepare (double rate)
    {
        *this = RotorValves {};
        // At 48000 Hz this is 1 - exp(-16 / 201.6), so each update covers about 7.6% of the
        // remaining way.
        glideF = 1.0 - std::exp (-(double) controlPeriod / (0.0042 * rate));
        glideGb = 1.0 - std::exp (-(double) controlPeriod / (0.0052 * rate));
    }

    double RotorValves::LengthFactor (double f, double gb) { return 1.0 + kF * f + kGb * gb + kBoth * f * gb; }

    double RotorValves::HighModeGain (double f, double gb) { return 3.23 / (1.0 + 0.055 * f + 0.045 * gb); }

    int32_t RotorValves::Plan (double p, bool continuing, bool fresh, int32_t partial)
    {
        // Holding the plan stops a pitch wavering around 46.5 from flipping between partials 2 and
        // 3.
        if (continuing && ! fresh && std::abs (p - fingeredNote) <= 0.6)
            return planPartial;

        fingeredNote = std::clamp ((int32_t) std::lround (p), 22, 70);
        const int32_t r = fingeredNote;
        int32_t w = r < 35 ? 1 : r < 47 ? 2 : r < 54 ? 3 : r < 59 ? 4 : r < 63 ? 5 : r < 66 ? 6 : 8;
        uint32_t mask = 0;
        if (w <= 3)
        {
            // Semitones below the open note: pitch 36 on partial 2 gives 10, so both rotors; 41
            // gives 5, F alone.
            const int32_t d = BassTrombonePartialNotes[w] - r;
            mask = d >= 8 ? 3u : d >= 5 ? 1u : d == 4 ? 2u : 0u;
        }
        if (continuing && ! fresh && partial == planPartial)
        {
            // Sliding from 58 to 53 keeps partial 4: 4 · 2^(-19/12) - 1 = 0.335, within reach.
            const double slide = std::exp2 ((34.0 - p) / 12.0) * partial - valveLengthTarget;
            if (slide >= -0.003 && slide <= 0.41721356237)
            {
                w = partial;
                mask = targetMask;
            }
        }

        if (fresh)
        {
            targetMask = mask;
            moving = 0;
            valveF = (double) (mask & 1u);
            valveGb = (double) ((mask >> 1) & 1u);
        }
        else if (mask != targetMask)
        {
            targetMask = mask;
            moving = 1;
        }
        valveLengthTarget = LengthFactor ((double) (mask & 1u), (double) ((mask >> 1) & 1u));
        if (fresh)
        {
            valveLengthCurrent = LengthFactor (valveF, valveGb);
            highModeGain = HighModeGain (valveF, valveGb);
        }
        planPartial = w;
        return w;
    }

    bool RotorValves::Glide()
    {
        if (moving == 0)
            return false;
        // Both calls are made before the results are combined, so one rotor's travel cannot hold
        // back the other's.
        const bool fMoving = Travel (valveF, (double) (targetMask & 1u), glideF);
        const bool gbMoving = Travel (valveGb, (double) ((targetMask >> 1) & 1u), glideGb);
        moving = fMoving || gbMoving ? 1 : 0;
        valveLengthCurrent = LengthFactor (valveF, valveGb);
        highModeGain = HighModeGain (valveF, valveGb);
        return true;
    }
}
