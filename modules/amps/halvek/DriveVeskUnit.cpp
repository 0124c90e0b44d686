/*
 * Runs up to 128 samples per channel through an overdrive model whose nonlinear stage works at
 * four times the sample rate. The constructor fixes the filter taps and coefficients for one rate;
 * Process then smooths the controls per sample, turns each input sample into four sub-samples,
 * sends them through SubSample and SolveDiode, and filters the result back down before mixing it
 * with the delayed input. Channels share the controls but keep separate filter state, so blocks
 * must arrive in order. The output points into this unit's own buffers, which later Process calls
 * overwrite.
 */
#include "modules/amps/halvek/DriveVeskUnit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek_amp
{
    namespace
    {
        // Gives k for the update state += (input - state) * k: 3400 Hz at 192 kHz comes to about
        // 0.105. Callers pass four times the sample rate because these filters advance once per
        // sub-sample.
        double OnePole (double frequency, double rate)
        {
            return 1.0 - std::exp (-2.0 * std::numbers::pi * frequency / rate);
        }

        double Control (float value)
        {
            return std::isfinite (value) ? std::clamp ((double) value, 0.0, 1.0) : 0.0;
        }

        // Decaying filter state would otherwise sink into denormal numbers during silence, which
        // many processors handle far more slowly.
        void Flush (double& state)
        {
            if (std::abs (state) < 1e-20)
                state = 0.0;
        }
    }

    // The first two values use the plain sample rate because they advance once per sample: a 20 ms
    // time constant for the knobs and a full wet ramp in 5 ms, which is 240 samples at 48 kHz.
    DriveVeskUnit::DriveVeskUnit (double sampleRate)
        : smoothing (1.0 - std::exp (-50.0 / sampleRate)),
          rampStep (1.0 / (0.005 * sampleRate)),
          highPass (OnePole (20.0, 4.0 * sampleRate)),
          feedbackCorner (OnePole (720.0, 4.0 * sampleRate)),
          opAmpLimit (OnePole (3400.0, 4.0 * sampleRate)),
          toneSplit (OnePole (700.0, 4.0 * sampleRate)),
          toneLowPass (OnePole (9000.0, 4.0 * sampleRate)),
          dcBlock (OnePole (10.0, 4.0 * sampleRate))
    {
        double sum = 0.0;
        for (int32_t n = 0; n < firLength; ++n)
        {
            // A windowed sinc centred on tap 64, where the quotient would be 0 / 0 and its limit
            // 0.225 stands in. The cutoff is 0.225 of half the oversampled rate, or 21.6 kHz when
            // the sample rate is 48 kHz.
            const double s = n == 64 ? 0.225 : std::sin (0.225 * std::numbers::pi * (n - 64)) / (std::numbers::pi * (n - 64));
            const double w = 0.42 - 0.5 * std::cos (2.0 * std::numbers::pi * n / 128.0)
                             + 0.08 * std::cos (4.0 * std::numbers::pi * n / 128.0);
            taps[(size_t) n] = w * s;
            sum += taps[(size_t) n];
        }
        // The taps now sum to 1, which the factor of 4 in Process relies on to keep the level
        // through zero-stuffing.
        for (auto& tap : taps)
            tap /= sum;
    }

    void DriveVeskUnit::Reset()
    {
        channels = {};
        wet = drive = tone = level = 0.0;
        firstCall = true;
    }

    double DriveVeskUnit::DriveGain (double driveSetting)
    {
        return (51000.0 + 500000.0 * driveSetting * driveSetting) / 4700.0;
    }

    double DriveVeskUnit::SolveDiode (double x, double w, int32_t* steps)
    {
        const double target = std::abs (x);
        // Both candidates lie at or above the root, as each ignores one of the equation's two
        // non-negative terms. The left side is convex for v >= 0, so Newton steps come down from
        // above. A zero input stops at once with v = 0.
        double v = std::min (0.045 * std::asinh (target / w), target);
        double below = 0.0, above = target;
        int32_t taken = 0;
        while (true)
        {
            // sinh and cosh from one exponential.
            const double e = std::exp (v / 0.045), inverse = 1.0 / e;
            const double value = w * 0.5 * (e - inverse) + v - target;
            if (std::abs (value) < 1e-9 || taken == 8)
                break;
            if (value < 0.0)
                below = v;
            else
                above = v;
            const double slope = (w / 0.045) * 0.5 * (e + inverse) + 1.0;
            // The bracket test that follows is negated so that a NaN step also falls back to the
            // midpoint.
            double next = v - value / slope;
            // Newton stays inside the bracket or gives way to bisection.
            if (! (next > below && next < above))
                next = 0.5 * (below + above);
            v = next;
            ++taken;
        }
        if (steps != nullptr)
            *steps = taken;
        return std::copysign (v, x);
    }

    double DriveVeskUnit::SubSample (Channel& ch, double u, double gain, double w, double toneFactor) noexcept
    {
        ch.l20 += (u - ch.l20) * highPass;
        const double e = u - ch.l20;
        ch.l720 += (e - ch.l720) * feedbackCorner;
        // What lies above the 720 Hz corner gets the gain and the diode curve; the next line adds
        // e back unamplified, so quiet or low input still passes at about unity.
        const double v = SolveDiode ((e - ch.l720) * gain, w);
        ch.a += (v + e - ch.a) * opAmpLimit;
        ch.b += (ch.a - ch.b) * toneSplit;
        ch.c += ((ch.a - ch.b) * toneFactor + ch.b - ch.c) * toneLowPass;
        ch.d += (ch.c - ch.d) * dcBlock;
        for (double* state : { &ch.l20, &ch.l720, &ch.a, &ch.b, &ch.c, &ch.d })
            Flush (*state);
        return ch.c - ch.d;
    }

    const VeskNoteList* DriveVeskUnit::Process (const VeskNoteList* notes, const VeskUnitFrame* input, const float* knobs,
                                                VeskUnitFrame* output)
    {
        *output = {};
        // A refused input leaves the output frame empty, and the filters and controls as they
        // were.
        if (input == nullptr || input->wholePlane != 0
            || (input->channels != 0 && input->channels != 1 && input->channels != 2 && input->channels != 6)
            || input->samples < 0 || input->samples > 128)
            return notes;
        for (int32_t c = 0; c < input->channels; ++c)
            if (input->samples > 0 && input->channel[c] == nullptr)
                return notes;
        output->channels = input->channels;
        output->samples = input->samples;
        for (int32_t c = 0; c < input->channels; ++c)
            output->channel[c] = channels[(size_t) c].out.data();
        if (input->channels == 0 || input->samples == 0)
            return notes;

        const double enable = std::isfinite (knobs[0]) && knobs[0] >= 0.5f ? 1.0 : 0.0;
        const double driveTarget = Control (knobs[1]), toneTarget = Control (knobs[2]), levelTarget = Control (knobs[3]);
        if (firstCall)
        {
            wet = enable;
            drive = driveTarget;
            tone = toneTarget;
            level = levelTarget;
            firstCall = false;
        }
        const auto follow = [this] (double& value, double target) {
            value += (target - value) * smoothing;
            if (std::abs (target - value) < 1e-6)
                value = target;
        };

        for (int32_t j = 0; j < input->samples; ++j)
        {
            wet = enable > wet ? std::min (enable, wet + rampStep) : std::max (enable, wet - rampStep);
            follow (drive, driveTarget);
            follow (tone, toneTarget);
            follow (level, levelTarget);
            const double resistance = 51000.0 + 500000.0 * drive * drive;
            // A drive of 0.5 gives 176 kOhm, a gain of about 37.4 and w = 0.000704. toneFactor
            // runs from 0.25 to 2, scaling the part above 700 Hz.
            const double gain = resistance / 4700.0, w = resistance * 4e-9, toneFactor = 0.25 + 1.75 * tone;

            for (int32_t c = 0; c < input->channels; ++c)
            {
                auto& ch = channels[(size_t) c];
                const float raw = input->channel[c][j];
                const double clamped = std::isfinite (raw) ? std::clamp ((double) raw, -32.0, 32.0) : 0.0;
                // Each ring holds every value twice, one ring length apart, so a window never wraps.
                ch.inputIndex = ch.inputIndex == 0 ? delay : ch.inputIndex - 1;
                ch.input[(size_t) ch.inputIndex] = ch.input[(size_t) (ch.inputIndex + delay + 1)] = clamped;
                const double* recent = &ch.input[(size_t) ch.inputIndex];
                // Each pass through the symmetric 129-tap filter delays by 64 sub-samples, 128 for
                // the two, which is 32 samples. Without the same delay on the dry path, a partial
                // mix would cancel some frequencies.
                const double dry = recent[delay];

                double y = 0.0;
                for (int32_t k = 0; k < 4; ++k)
                {
                    // Zero-stuffed by 4 with gain 4: sub-sample k sees taps k, k + 4, ... against x[n], x[n - 1], ...
                    double u = 0.0;
                    for (int32_t m = 0, tap = k; tap < firLength; ++m, tap += 4)
                        u += taps[(size_t) tap] * recent[m];
                    u *= 4.0;
                    ch.oversampledIndex = ch.oversampledIndex == 0 ? firLength - 1 : ch.oversampledIndex - 1;
                    ch.oversampled[(size_t) ch.oversampledIndex] = ch.oversampled[(size_t) (ch.oversampledIndex + firLength)]
                        = SubSample (ch, u, gain, w, toneFactor);
                    // One of the four sub-samples is kept, so the decimating filter runs once per
                    // input sample, while the ring still has to take in all four.
                    if (k == 0)
                    {
                        const double* newest = &ch.oversampled[(size_t) ch.oversampledIndex];
                        for (int32_t i = 0; i < firLength; ++i)
                            y += taps[(size_t) i] * newest[i];
                    }
                }
                // At wet 0 the delayed input passes unaltered, yet the filters above have kept
                // running, so switching on does not start them from silence. A level of 0.5 leaves
                // y at its own size.
                const double result = wet == 0.0 ? dry : dry + (y * 2.0 * level - dry) * wet;
                ch.out[(size_t) j] = (float) result;
            }
        }
        return notes;
    }
}
