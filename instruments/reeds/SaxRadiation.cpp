/*
 * Shapes the reed's flow and bore signals into the radiated sound, using five resonances and two
 * delay lines read at many taps. Prepare comes first and sets everything that depends on the
 * sample rate. Update then turns the note's controls into target gains, and Process moves towards
 * them sample by sample. Update must run every 32 samples, because the edge and body gains keep
 * stepping until it sets new increments. After Clear, the next Update jumps straight to its
 * targets instead of ramping.
 */
#include "instruments/reeds/SaxRadiation.h"

#include "instruments/reeds/SaxInstrument.h"
#include "instruments/reeds/SaxTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace reeds
{
    namespace
    {
        constexpr double sqrt2 = 1.41421356237;
        // Masking wraps indices only if the ring size is a power of two. It also wraps the
        // negative ones that arise when a delay exceeds writeIndex.
        constexpr int32_t radiationRingMask = SaxRadiation::ringSize - 1;
    }

    // Delays are in samples at 24 kHz. The list starts again at 0 where the taps of the noise ring
    // begin.
    const int32_t SaxRadiation::tapDelays24k[taps] = {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 27, 30, 33, 36, 39, 42, 46, 50, 54, 59, 65,
        72, 80, 89, 99, 110, 122, 135, 149, 165, 182, 201, 223, 247, 275,
        0, 1, 2, 4, 6, 9, 13, 18, 25, 34, 48, 67, 92, 119, 155 };

    Biquad Biquad::ButterworthLowPass (double frequency, double rate)
    {
        // The tangent warps the cutoff so that it lands exactly on frequency after the bilinear
        // transform. The frequency must stay below half the rate. At a quarter of the rate k is 1,
        // which gives b0 = 0.293, a1 = 0 and a2 = 0.172.
        const double k = std::tan (M_PI * frequency / rate);
        const double n = 1.0 / (1.0 + sqrt2 * k + k * k);
        Biquad b;
        b.b0 = k * k * n;
        b.b1 = 2.0 * b.b0;
        b.b2 = b.b0;
        b.a1 = 2.0 * (k * k - 1.0) * n;
        b.a2 = (1.0 - sqrt2 * k + k * k) * n;
        return b;
    }

    Biquad Biquad::ButterworthHighPass (double frequency, double rate)
    {
        const double k = std::tan (M_PI * frequency / rate);
        const double n = 1.0 / (1.0 + sqrt2 * k + k * k);
        Biquad b;
        // The three feed-forward values sum to 0, so a constant input is blocked, while the gain
        // at half the sample rate is 1.
        b.b0 = n;
        b.b1 = -2.0 * n;
        b.b2 = n;
        b.a1 = 2.0 * (k * k - 1.0) * n;
        b.a2 = (1.0 - sqrt2 * k + k * k) * n;
        return b;
    }

    Biquad Biquad::BandPass (double frequency, double q, double rate)
    {
        const double k = std::tan (M_PI * frequency / rate);
        const double n = 1.0 / (1.0 + k / q + k * k);
        Biquad b;
        // This scaling gives a gain of 1 at the centre frequency whatever q is, so bodyGain alone
        // sets how loud a resonance is.
        b.b0 = k / q * n;
        b.b1 = 0.0;
        b.b2 = -b.b0;
        b.a1 = 2.0 * (k * k - 1.0) * n;
        b.a2 = (1.0 - k / q + k * k) * n;
        return b;
    }

    void SaxRadiation::Prepare (double sampleRate)
    {
        rate = sampleRate;
        integerDelays = true;
        for (int32_t i = 0; i < taps; ++i)
        {
            // At 44.1 kHz a delay of 5 becomes 9.1875, stored as 9 and 0.1875. The cap leaves room
            // for the sample one step older, which interpolation also reads.
            const double d = std::min (tapDelays24k[i] * rate / 24000.0, 4094.0);
            delay[i] = (int32_t) d;
            fraction[i] = (float) (d - delay[i]);
            // Rates such as 48 kHz make each delay whole, which lets Process skip the
            // interpolation.
            integerDelays = integerDelays && fraction[i] == 0.0f;
        }
        for (int32_t i = 0; i < 5; ++i)
            body[i] = Biquad::BandPass (bodyFrequencies[i], bodyQ[i], rate);
        // The rate-based limits keep the cutoffs below half the sample rate. At 16 kHz the noise
        // low-pass sits at 6720 Hz instead of 8100.
        noiseHighPass = Biquad::ButterworthHighPass (std::min (0.32 * rate, 1050.0), rate);
        noiseLowPass = Biquad::ButterworthLowPass (std::min (0.42 * rate, 8100.0), rate);
        edgeLowPass = Biquad::ButterworthLowPass (std::min (0.43 * rate, 9100.0), rate);
        coefficient660 = 1.0 - std::exp (-2.0 * M_PI * 660.0 / rate);
        Clear();
    }

    void SaxRadiation::Clear()
    {
        // This also discards the coefficients of both edge filters. The negative edgeF0 set below
        // makes the next Update compute them again.
        edge1 = edge2 = Biquad();
        edgeLowPass.Clear();
        noiseHighPass.Clear();
        noiseLowPass.Clear();
        for (auto& b : body)
            b.Clear();
        std::fill (std::begin (bodyGain), std::end (bodyGain), 0.0);
        std::fill (std::begin (bodyIncrement), std::end (bodyIncrement), 0.0);
        edgeGain = edgeIncrement = 0.0;
        lowPass660 = 0.0;
        std::memset (soundRing, 0, sizeof (soundRing));
        std::memset (noiseRing, 0, sizeof (noiseRing));
        writeIndex = 0;
        std::fill (std::begin (gain), std::end (gain), 0.0f);
        std::fill (std::begin (increment), std::end (increment), 0.0f);
        rampCountdown = 0;
        edgeF0 = -1.0;
        // Real row positions run from 0 to 34, so -100 marks the tap gains as not yet set.
        notePosition = -100.0;
        levelPosition = 0.0;
        cachedWeight = 0.0;
        std::fill (std::begin (phaseWeights), std::end (phaseWeights), 0.0);
    }

    void SaxRadiation::Update (const Controls& c)
    {
        using saxTables::radiationTaps;
        // This has to be read before the filter block, which overwrites edgeF0.
        const bool wasInvalid = edgeF0 < 0.0;
        const double J = c.dynamic;
        const double t = c.accentAge;

        // The filters are redesigned only after a change of about 1.4 cents, which spares a
        // tangent on most small pitch movements.
        if (std::abs (c.f0 - edgeF0) > 0.0008 * c.f0)
        {
            const auto hp = Biquad::ButterworthHighPass (std::min ({ 0.36 * rate, 22.0 * c.f0, 7300.0 }), rate);
            // Only coefficients are copied. Assigning the whole filter would also reset its
            // running state in the middle of a note.
            for (Biquad* section : { &edge1, &edge2 })
            {
                section->b0 = hp.b0;
                section->b1 = hp.b1;
                section->b2 = hp.b2;
                section->a1 = hp.a1;
                section->a2 = hp.a2;
            }
            edgeF0 = c.f0;
        }

        // c6 is the accent's share, from 0 to 1. It blends the accent phases below with the steady
        // sound.
        const double c6 = std::clamp ((1.27 * c.tongue + 0.3) * c.accentStrength, 0.0, 1.0);
        const double pitchRise = Smoothstep ((c.pitch - 47.0) / 15.0);
        // The edge is full for the first 22 ms of a note and then fades over 105 ms when soft,
        // down to 60 ms at full dynamic. It is 0 at pitch 47 and below.
        const double edgeTarget = (1.0 - Smoothstep ((c.noteAge - 0.022) / (0.105 - 0.045 * J)))
                                  * (0.89 - 0.18 * J) * c6 * c.weight * pitchRise;
        edgeIncrement = wasInvalid ? 0.0 : (edgeTarget - edgeGain) / 32.0;
        if (wasInvalid)
            edgeGain = edgeTarget;

        // The body and radiation tables cover the baritone's notes 36 to 70, and a pitch outside
        // them uses the nearest end row.
        const auto position = TablePosition::At (c.pitch, 36, 70, J);

        // Body resonances.
        const double s3 = Smoothstep ((t - 0.06) / (0.13 + 0.025 * (1.0 - J)));
        const double s4 = Smoothstep ((t - 0.19) / (0.15 + 0.035 * (1.0 - J)));
        const double s1 = Smoothstep ((t - 0.83) / (1.0 + 0.12 * (1.0 - J)));
        // The four weights sum to 1. With c6 = 0.8, J = 1 and t = 0.265 they are 0, 0.4, 0.4 and
        // 0.2.
        const double bodyPhase[4] = { c6 * (1.0 - s3), c6 * s3 * (1.0 - s4), c6 * s3 * s4 * (1.0 - s1),
                                      (1.0 - c6) + c6 * s3 * s4 * s1 };
        // Raises the resonances by up to 74 percent for loud, low, accented notes. The boost is
        // gone 70 ms after the accent.
        const double boost = 1.0 + 0.74 * c6 * Smoothstep ((J - 0.28) / 0.62) * (1.0 - pitchRise)
                                       * (1.0 - Smoothstep ((t - 0.02) / 0.05));
        double bodyTarget[5] = {};
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t l = 0; l < 2; ++l)
            {
                const double w = (r == 0 ? 1.0 - position.rowFraction : position.rowFraction)
                                 * (l == 0 ? 1.0 - position.levelFraction : position.levelFraction) * c.weight * boost
                                 / 32768.0;
                if (w == 0.0)
                    continue;
                // Each level holds 20 gains: four phases of five resonances.
                const int16_t* levelGains = saxTables::baritoneBody
                                            + ((size_t) (position.row + r) * 3 + (size_t) (position.level + l)) * 20;
                for (int32_t p = 0; p < 4; ++p)
                    for (int32_t i = 0; i < 5; ++i)
                        bodyTarget[i] += w * bodyPhase[p] * levelGains[p * 5 + i];
            }
        for (int32_t i = 0; i < 5; ++i)
        {
            bodyIncrement[i] = wasInvalid ? 0.0 : (bodyTarget[i] - bodyGain[i]) / 32.0;
            if (wasInvalid)
                bodyGain[i] = bodyTarget[i];
        }

        // Radiation taps.
        const double e1 = Smoothstep ((t - 0.041) / 0.025);
        const double e2 = Smoothstep ((t - 0.078) / 0.029);
        const double direct = c6 * e2;
        const double M = Smoothstep ((t - (0.038 * c.lowBaritone + 0.075))
                                     / (0.042 * c.lowBaritone + 0.073 * (1.0 - J) + 0.235));
        const double dA = Smoothstep ((t - 0.82) / 0.92);
        // The seven weights also sum to 1. The accent passes through two early phases, and then a
        // cubic blend in M carries it to the later ones. With direct = 1 and M = 0.5 the blend
        // gives 0.125, 0.375, 0.375 and 0.125.
        const double w[7] = { c6 * (1.0 - e1),
                              c6 * (e1 - e2),
                              (1.0 - M) * (1.0 - M) * (1.0 - M) * direct,
                              3.0 * M * (1.0 - M) * (1.0 - M) * direct,
                              3.0 * M * M * (1.0 - M) * direct,
                              (1.0 - dA) * M * M * M * direct,
                              dA * M * M * M * direct + (1.0 - c6) };
        const double rowPosition = std::clamp (c.pitch - 36.0, 0.0, 34.0);
        const double level = position.level + position.levelFraction;
        const bool transitionIdle = w[3] == 0.0 && w[4] == 0.0;
        bool samePhases = true;
        // While the blend is moving any change counts. Otherwise differences below 0.004 are
        // ignored.
        for (int32_t k = 0; k < 7; ++k)
            samePhases = samePhases
                         && (transitionIdle ? std::abs (w[k] - phaseWeights[k]) < 0.004 : w[k] == phaseWeights[k]);
        const bool tapsInvalid = notePosition < -99.0;
        // The cached values change only when the taps are recomputed, so slow drift adds up until
        // it passes a limit. Returning here leaves a running tap ramp untouched, and the edge and
        // body gains have already been updated.
        if (! tapsInvalid && std::abs (rowPosition - notePosition) < 0.008 && std::abs (level - levelPosition) < 0.007
            && std::abs (c.weight - cachedWeight) < 0.0001 && samePhases)
            return;
        notePosition = rowPosition;
        levelPosition = level;
        cachedWeight = c.weight;
        std::copy (std::begin (w), std::end (w), std::begin (phaseWeights));

        double target[taps] = {};
        const double dE = position.levelFraction;
        // The extra vectors count most halfway between two levels and vanish on a level itself,
        // where the stored vectors apply alone.
        const double bump = 4.0 * dE * (1.0 - dE);
        // Vectors 0 to 20 are three levels of seven phases. Four more follow for the lower level
        // pair, then four for the upper.
        const int32_t midVectors = position.level == 0 ? 21 : 25;
        for (int32_t r = 0; r < 2; ++r)
        {
            const double rowWeight = (r == 0 ? 1.0 - position.rowFraction : position.rowFraction) * c.weight / 25679.0;
            if (rowWeight == 0.0)
                continue;
            const int16_t* vectors = saxTables::baritoneRadiation
                                     + (size_t) (position.row + r) * saxTables::radiationVectors * radiationTaps;
            auto add = [&] (int32_t vector, double weight)
            {
                if (weight == 0.0)
                    return;
                const int16_t* v = vectors + (size_t) vector * radiationTaps;
                for (int32_t i = 0; i < taps; ++i)
                    target[i] += weight * v[i];
            };
            for (int32_t k = 0; k < 7; ++k)
            {
                add (position.level * 7 + k, rowWeight * (1.0 - dE) * w[k]);
                add ((position.level + 1) * 7 + k, rowWeight * dE * w[k]);
            }
            // Testing w[3] is enough, since w[4] is above 0 under the same conditions: direct
            // above 0 and M strictly between 0 and 1.
            if (bump > 0.0 && w[3] > 0.0)
            {
                const double b = bump * 1.9090773920154636 * rowWeight;
                add (midVectors + 0, b * (1.0 - dE) * w[3]);
                add (midVectors + 1, b * (1.0 - dE) * w[4]);
                add (midVectors + 2, b * dE * w[3]);
                add (midVectors + 3, b * dE * w[4]);
            }
        }
        if (tapsInvalid)
        {
            for (int32_t i = 0; i < taps; ++i)
            {
                gain[i] = (float) target[i];
                increment[i] = 0.0f;
            }
            rampCountdown = 0;
        }
        else
        {
            // The ramp starts from the present gain, so a new target in the middle of a ramp
            // causes no jump.
            for (int32_t i = 0; i < taps; ++i)
                increment[i] = (float) ((target[i] - gain[i]) / 32.0);
            // Unlike the edge and body gains, the taps need a countdown, because Update can return
            // early without renewing their increments.
            rampCountdown = 32;
        }
    }

    double SaxRadiation::Process (double flow, double sum, double fall)
    {
        // Two high-passes in series leave mainly the upper harmonics of the flow to excite the
        // resonances.
        const double edge = edgeLowPass.Process (edge2.Process (edge1.Process (flow)));
        double bodySum = 0.0;
        for (int32_t i = 0; i < 5; ++i)
        {
            bodyGain[i] += bodyIncrement[i];
            bodySum += bodyGain[i] * body[i].Process (edge);
        }
        lowPass660 += (sum - lowPass660) * coefficient660;
        edgeGain += edgeIncrement;
        // Subtracts part of the sound above about 660 Hz while the edge is active, and adds the
        // resonances.
        const double fb = bodySum - (sum - lowPass660) * edgeGain;

        // Both rings are written before the taps are read, because a tap with delay 0 needs the
        // current sample.
        soundRing[writeIndex] = (float) (sum + fb);
        noiseRing[writeIndex] = (float) (0.008 * noiseLowPass.Process (noiseHighPass.Process (fall)));

        if (rampCountdown > 0)
        {
            for (int32_t i = 0; i < taps; ++i)
                gain[i] += increment[i];
            --rampCountdown;
        }

        double out = 0.0;
        if (integerDelays)
        {
            for (int32_t i = 0; i < soundTaps; ++i)
                out += gain[i] * soundRing[(writeIndex - delay[i]) & radiationRingMask];
            for (int32_t i = soundTaps; i < taps; ++i)
                out += gain[i] * noiseRing[(writeIndex - delay[i]) & radiationRingMask];
        }
        else
        {
            for (int32_t i = 0; i < taps; ++i)
            {
                const float* ring = i < soundTaps ? soundRing : noiseRing;
                const float a = ring[(writeIndex - delay[i]) & radiationRingMask];
                const float b = ring[(writeIndex - delay[i] - 1) & radiationRingMask];
                // Here b is one sample older than a, so a fraction of 0.1875 mixes 0.8125 of a
                // with 0.1875 of b.
                out += gain[i] * (a + (b - a) * fraction[i]);
            }
        }
        writeIndex = (writeIndex + 1) & radiationRingMask;
        // The correction fb is heard directly and also through the taps, since it was written into
        // the sound ring.
        return fb + out;
    }
}
