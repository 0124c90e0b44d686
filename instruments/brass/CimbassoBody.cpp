/*
 * Shapes a voice's output with a cascade of peaking filters and a gain, whose targets come from a
 * byte table by breath, note and time since the attack. Control advances the attack clock by 16
 * samples a call and, when its countdown runs out, has Update compute new targets; Process then
 * ramps to them sample by sample. Prepare must come first, as the clock, easings and filters
 * depend on the sample rate. Tongue must follow a Reset, which would clear the hardness it sets.
 */
#include "instruments/brass/CimbassoBody.h"
#include "instruments/brass/BrassMath.h"
#include "instruments/brass/LockedTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    namespace
    {

        // Bytes above 127 stand for negative values: 255 reads as -1.
        double Signed (uint8_t b) { return (double) (int8_t) b; }
    }

    void CimbassoBody::Prepare (double fs)
    {
        sampleRate = fs;
        // A whole number of 16-sample control steps near 3 ms, at least one: 9 steps or 144
        // samples at 48 kHz. gainEasing applies per update, bendEasing per Control call.
        updatePeriod = 16 * std::max ((int32_t) std::lround (0.003 * fs / 16.0), 1);
        gainEasing = 1.0 - std::exp (-updatePeriod / (0.009 * fs));
        bendEasing = 1.0 - std::exp (-16.0 / (0.005 * fs));
        row = 0;
        Reset();
    }

    void CimbassoBody::Reset()
    {
        std::fill (std::begin (bandGain), std::end (bandGain), 0.0);
        frequency = attackClock = hardAttack = attackBend = 0.0;
        sustainScale = bendScale = 1.0;
        outputGain = 1.0;
        outputGainStep = 0.0;
        rampCount = countdown = activeBands = 0;
        fresh = 1;
        for (auto& s : sections)
            s = Section {};
    }

    void CimbassoBody::Tongue (double l, double w)
    {
        attackClock = 0.0;
        // Soft up to l = 0.4, fully hard from 0.9. With w = 1 and l = 0.5, sustainScale is 0.225,
        // so a retongued note starts 77.5 % of the way to the sustain spectrum.
        hardAttack = std::clamp (2.0 * (l - 0.4), 0.0, 1.0);
        sustainScale = 1.0 - (1.0 - 0.45 * l) * w;
        bendScale = 1.0 - (1.0 - 0.15 * l) * w;
    }

    double CimbassoBody::Control (double b, int32_t tableRow, double f)
    {
        row = std::clamp (tableRow, 0, cimbassoSpectrumRows - 1);
        attackClock = std::min (attackClock + 16.0 / sampleRate, 1.0);
        // The fade below ends at 0.2 s; after that the block runs only until the eased bend has
        // died out.
        if (attackClock < 0.21 || std::abs (attackBend) > 1e-5)
        {
            // The breath's place between the table's dynamics: the lower block and the weight of the one above.
            const LockedTone::BreathPieces piece (b);
            // Stops at 1 so that block + 1 stays within the row's three blocks.
            const int32_t block = piece.upper ? 1 : 0;
            const double u = piece.u;
            const auto bend = [&] (int32_t j) {
                const uint8_t* p = table[row] + cimbassoSpectrumBlockBytes * j;
                return Signed (p[52]) + (Signed (p[53]) - Signed (p[52])) * hardAttack;
            };
            const double target = (bend (block) + (bend (block + 1) - bend (block)) * u) * 0.01 * bendScale;
            const double fade = 1.0 - Smoothstep ((attackClock - 0.095) / 0.105);
            attackBend += (fade * target - attackBend) * bendEasing;
        }
        frequency = f;
        countdown -= 16;
        // Update divides by f and takes its logarithm, so it waits for a positive f; the expired
        // countdown then triggers it at once.
        if (f > 0.0 && countdown <= 0)
            Update (f, b);
        return attackBend;
    }

    void CimbassoBody::Update (double f, double b)
    {
        const double fs = sampleRate;
        // The bend is taken out so that it does not shift the table row. Note 33.25 gives r = 5
        // and phi = 0.25; r stops at 31 to keep r + 1 a valid row, so note 60 gets phi = 1.
        const double nf = 12.0 * std::log2 (f / 440.0) + 69.0 - attackBend;
        const double x = std::clamp (nf, 28.0, 60.0) - 28.0;
        const int32_t r = std::min ((int32_t) std::floor (x), 31);
        const double phi = x - r;
        const LockedTone::BreathPieces piece (b);
        const int32_t block = piece.upper ? 1 : 0;
        const double u = piece.u;

        // The four (row, block) corners mixed by the breath and the note.
        const auto mix = [&] (auto&& value) {
            const auto rowValue = [&] (int32_t rr) {
                return value (table[rr] + cimbassoSpectrumBlockBytes * block) * (1.0 - u)
                       + value (table[rr] + cimbassoSpectrumBlockBytes * (block + 1)) * u;
            };
            return rowValue (r) * (1.0 - phi) + rowValue (r + 1) * phi;
        };
        const double duration = mix ([] (const uint8_t* p) { return (double) p[51]; });
        // Low notes keep the attack spectrum longer: at 55 Hz the passage starts at 0.04 + 0.041 =
        // 0.081 s.
        const double s = std::clamp ((attackClock - (0.04 + std::min (2.25 / f, 0.055))) / (0.001 * duration), 0.0, 1.0);
        const double sustain = 1.0 - (1.0 - Smoothstep (s)) * sustainScale;
        const double easing = fresh != 0 ? 1.0 : gainEasing;
        for (int k = 0; k <= bandCount; ++k)
        {
            const double v = mix ([&] (const uint8_t* p) {
                const double attack = Signed (p[k]) + (Signed (p[17 + k]) - Signed (p[k])) * hardAttack;
                return attack + (Signed (p[34 + k]) - attack) * sustain;
            });
            bandGain[k] += (0.5 * v - bandGain[k]) * easing;
        }

        const int32_t ramp = fresh != 0 ? 1 : updatePeriod;
        outputGainStep = (std::pow (10.0, bandGain[bandCount] / 20.0) - outputGain) / ramp;

        const double limit = std::min (0.43 * fs, 9600.0), fadeStart = std::min (0.35 * fs, 7500.0);
        int32_t used = 0;
        for (; used < bandCount; ++used)
        {
            const double fb = f * multiples[used];
            if (fb >= limit)
                break;
            // Bands fade towards 0 dB before the limit instead of dropping out: at 48 kHz one at
            // 8550 Hz keeps half its decibels.
            const double fade = std::min ((limit - fb) / (limit - fadeStart), 1.0);
            const double a = std::pow (10.0, fade * bandGain[used] / 40.0);
            const double g = std::tan (std::numbers::pi * fb / fs);
            const double k = widths[used] / multiples[used];
            auto& section = sections[used];
            section.a1 = 1.0 / ((g + k / a) * g + 1.0);
            section.a2 = section.a1 * g;
            section.a3 = section.a2 * g;
            section.m1Step = ((a * a - 1.0) * (k / a) - section.m1) / ramp;
        }
        // Bands that no longer fit are cleared, so on their return they ramp up from m1 = 0 with
        // empty state.
        for (int32_t i = used; i < activeBands; ++i)
            sections[i] = Section {};
        activeBands = used;
        fresh = 0;
        countdown = updatePeriod;
        rampCount = ramp;
    }

    double CimbassoBody::Process (double y)
    {
        if (rampCount > 0)
        {
            // The steps keep their values after the ramp, so this count is what stops them at the
            // target.
            --rampCount;
            outputGain += outputGainStep;
            for (int32_t i = 0; i < activeBands; ++i)
                sections[i].m1 += sections[i].m1Step;
        }
        for (int32_t i = 0; i < activeBands; ++i)
        {
            // A trapezoidal state-variable filter: each band adds its band-pass output, weighted
            // by m1, and hands the sum to the next.
            auto& s = sections[i];
            const double d = y - s.ic2;
            const double bp = s.a1 * s.ic1 + s.a2 * d;
            const double lp = s.ic2 + s.a2 * s.ic1 + s.a3 * d;
            s.ic1 = 2.0 * bp - s.ic1;
            s.ic2 = 2.0 * lp - s.ic2;
            y += s.m1 * bp;
        }
        return y * outputGain;
    }
}
