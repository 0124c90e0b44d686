/*
 * Turns the sample stream into evidence, per low note, that the even harmonics changed in a way
 * the odd harmonics do not account for. The constructor tabulates demodulation weights, hop
 * rotations and sharing weights, and PushSample feeds the decimator. AnalyseHop walks the frame's
 * notes and lets AnalyseNote demodulate sixteen partials into that note's ring of hops.
 * ScoreCoherence extrapolates from the older hops of the ring and scores the newest 4 and 8
 * against that. A ring continues only while its note is analysed at stamps exactly 128 apart, so
 * the hop's samples must go in before AnalyseHop is called.
 */
#include "tracker_engine/stages/phasetrack/PartialPhaseAnalyser.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/FiniteSample.h"
#include "tracker_engine/stages/FrameReading.h"
#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace phasetrack
{
    namespace
    {
        using Complex = std::complex<float>;

        // The multiple of the note frequency that partial l measures: harmonics 1..11, then the half partials.
        constexpr std::array<double, PartialPhaseAnalyser::kPartials> kPartialMultiple {
            1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 2.5, 4.5, 6.5, 8.5, 10.5
        };

        // The magnitude without hypot's care for overflow, which bounded input never reaches: the scoring takes
        // hundreds of magnitudes per note and hop.
        float Magnitude (Complex z) noexcept { return std::sqrt (std::norm (z)); }

        // Partial indices start at 0, so an even l is an odd harmonic: l = 0 is the fundamental
        // and l = 10 the eleventh harmonic. Indices 11 to 15 are the half partials, for which both
        // tests are false.
        constexpr bool IsOddHarmonic (int32_t l) noexcept { return l <= 10 && (l % 2) == 0; }
        constexpr bool IsEvenHarmonic (int32_t l) noexcept { return l <= 10 && (l % 2) == 1; }
    }

    // The tables are written here and only read afterwards, so the work per hop evaluates no sines
    // or powers of two.
    PartialPhaseAnalyser::PartialPhaseAnalyser (int32_t rate)
        : sampleRate (rate), tables (kNotes), states (kNotes)
    {
        const double pi = std::numbers::pi;
        for (int32_t k = kFirstNote; k < kFirstNote + kNotes; ++k)
        {
            NoteTable& table = tables[static_cast<size_t> (k - kFirstNote)];
            const double f = live::NoteFrequency (k);
            // About 2.6 periods of the note, held between 8 and 31 ms and counted in quarter-rate
            // samples. At 44100 Hz note 40 (82.4 Hz) would get 31.6 ms, is cut to 31 ms and so
            // takes 342 samples; note 66 is raised to 8 ms and takes 88.
            const double duration = std::clamp (2.6 / f, 0.008, 0.031);
            const auto n = static_cast<int32_t> (std::lround (duration * rate * 0.25));
            table.windowLength = n;
            table.kernel.assign (static_cast<size_t> (2 * kPartials * n), 0.0f);
            for (int32_t l = 0; l < kPartials; ++l)
            {
                const double omega = 2.0 * pi * f * kPartialMultiple[static_cast<size_t> (l)] / rate;
                // The kernel's phase is zero at the newest sample, so a steady partial turns by
                // 128 omega from one hop to the next. This opposite rotation, accumulated in the
                // phasors, makes it stand still in the history.
                const auto theta = static_cast<float> (-128.0 * omega);
                table.hopRotation[static_cast<size_t> (l)] = { std::cos (theta), std::sin (theta) };
                for (int32_t i = 0; i < n; ++i)
                {
                    // A Hann window taken at half-sample offsets and divided by n, so its weights
                    // sum to 1 and the notes' different window lengths give comparable levels.
                    const double window = (1.0 - std::cos (2.0 * pi * (i + 0.5) / n)) / n;
                    // The factor 4 converts quarter-rate steps to input samples; i = n - 1, the
                    // newest sample, has phase 0.
                    const double phi = (i - n + 1) * 4.0 * omega;
                    float* weights = &table.kernel[static_cast<size_t> ((i * kPartials + l) * 2)];
                    weights[0] = static_cast<float> (std::cos (phi) * window);
                    weights[1] = static_cast<float> (-std::sin (phi) * window);
                }
            }
            // For each possible sounding note m, finds which even harmonics of k fall on one of
            // its first 12 harmonics. The note itself and its octave keep weight 1, since the
            // octave is the very note being looked for.
            for (int32_t m = 0; m < 128; ++m)
                for (int32_t j = 0; j < 5; ++j)
                {
                    float weight = 1.0f;
                    if (m != k && m != k + 12)
                    {
                        // Frequency of harmonic 2(j + 1) of k as a multiple of m's fundamental.
                        // With m = k + 7 and j = 2 this is 6 * 0.6674 = 4.004, within 0.027 * 4 of
                        // 4, so the weight drops to 0.2.
                        const double x = 2.0 * (j + 1) * std::exp2 ((k - m) / 12.0);
                        const long nearest = std::lround (x);
                        if (nearest >= 1 && nearest <= 12 && std::abs (x - nearest) < 0.027 * nearest)
                            weight = 0.2f;
                    }
                    table.maskWeights[static_cast<size_t> (m * 5 + j)] = weight;
                }
        }
    }

    void PartialPhaseAnalyser::PushSample (float x) noexcept
    {
        const float sample = stages::FiniteSample (x);
        decimator.Push (&sample, 1);
    }

    void PartialPhaseAnalyser::Reset() noexcept
    {
        decimator.Reset();
        for (auto& state : states)
        {
            // Clearing the run length is enough to retire the old history: the next analysis
            // refills the phasors, and ScoreCoherence reads no slot until the run has rewritten
            // the ones it needs.
            state.historyIndex = 0;
            state.runLength = 0;
            state.lastStamp = 0;
        }
    }

    uppermotion::UpperCandidateSet PartialPhaseAnalyser::AnalyseHop (const TrackerFrame& inner) noexcept
    {
        uppermotion::UpperCandidateSet set;
        set.frame = inner;
        const int32_t count = stages::NoteCount (inner);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t k = stages::RoundedPitch (inner.notes[i].pitch);
            if (k < kFirstNote || k >= kFirstNote + kNotes)
                continue;
            const auto first = set.candidates.begin();
            // A pitch listed twice must be analysed once: a second pass would find the stamp equal
            // to lastStamp instead of 128 behind it, and would restart the run.
            if (std::any_of (first, first + set.count, [k] (const auto& c) { return c.lowerPitch == k; }))
                continue;
            auto& candidate = set.candidates[static_cast<size_t> (set.count++)];
            candidate.lowerPitch = k;
            AnalyseNote (k, inner.header, inner, candidate);
        }
        return set;
    }

    void PartialPhaseAnalyser::AnalyseNote (int32_t note, uint64_t stamp, const TrackerFrame& inner,
                                            uppermotion::UpperCandidate& out) noexcept
    {
        NoteState& state = states[static_cast<size_t> (note - kFirstNote)];
        const NoteTable& table = tables[static_cast<size_t> (note - kFirstNote)];

        // Defaults for a fresh run, used when the note was not analysed exactly one hop ago. A gap
        // of a single hop is enough, because the stored phases would no longer line up with the
        // new ones.
        int32_t index = 1;
        int32_t run = 0;
        if (state.lastStamp + 128 == stamp && state.runLength != 0)
        {
            index = (state.historyIndex + 1) % kHistory;
            run = state.runLength;
        }
        else
        {
            state.phasors.fill (Complex (1.0f, 0.0f));
        }
        state.lastStamp = stamp;
        state.historyIndex = index;
        // Saturates at 65535, so a long-held note cannot overflow the counter.
        state.runLength = std::min (run, 65534) + 1;

        const int32_t n = table.windowLength;
        const float* newest = decimator.Newest (n);
        // All 32 rows at once, each summed in window order: independent sums the compiler can run side by side.
        std::array<float, 2 * kPartials> y {};
        const float* weights = table.kernel.data();
        for (int32_t i = 0; i < n; ++i, weights += 2 * kPartials)
        {
            const float x = newest[i];
            for (size_t row = 0; row < y.size(); ++row)
                y[row] += weights[row] * x;
        }

        // Keeps the smallest weight that the sounding notes give to each even harmonic, so one
        // coinciding note is enough to mark it as shared. The analysed note contributes 1 and
        // changes nothing.
        std::array<float, 5> mask { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        for (int32_t i = 0; i < stages::NoteCount (inner); ++i)
        {
            const int32_t other = std::clamp (stages::RoundedPitch (inner.notes[i].pitch), 0, 127);
            for (int32_t j = 0; j < 5; ++j)
                mask[static_cast<size_t> (j)] = std::min (mask[static_cast<size_t> (j)],
                                                          table.maskWeights[static_cast<size_t> (other * 5 + j)]);
        }

        // True for one hop in 128. Repeated multiplication lets rounding move the phasors'
        // magnitude away from 1, and this pulls it back before it can scale the history.
        const bool renormalise = ((stamp >> 7) & 0x7f) == 0;
        float energy = 0.0f, evenEnergy = 0.0f, evenAmplitude = 0.0f, maskedAmplitude = 0.0f;
        auto& slot = state.history[static_cast<size_t> (index)];
        for (int32_t l = 0; l < kPartials; ++l)
        {
            const auto li = static_cast<size_t> (l);
            const Complex value (y[2 * li], y[2 * li + 1]);
            // The value takes the rotation accumulated up to this hop; the phasor is advanced
            // afterwards for the next one. Swapping the two would shift the phase by a hop.
            slot[li] = value * state.phasors[li];
            state.phasors[li] *= table.hopRotation[li];
            if (renormalise)
                state.phasors[li] /= std::max (std::abs (state.phasors[li]), 0.001f);
            // Half partials go into the history but not into the energies, which describe the
            // harmonics alone.
            if (l > 10)
                continue;
            const float power = std::norm (value);
            energy += power;
            if (IsEvenHarmonic (l))
            {
                const float amplitude = Magnitude (value);
                evenEnergy += power;
                evenAmplitude += amplitude;
                // Maps l = 1, 3, 5, 7, 9 (harmonics 2 to 10) to mask entries 0 to 4.
                maskedAmplitude += amplitude * mask[static_cast<size_t> ((l - 1) / 2)];
            }
        }
        // The small offset keeps the noise scale derived from the level above zero in silence.
        const float level = std::sqrt (energy) + 0.0001f;

        // Both spans read the slot just written. During a run's first 11 hops both results are
        // zero; from 12 hops the short one is filled, from 16 the long one too.
        const Scores shortScores = ScoreCoherence (state, table, 4, mask, level);
        const Scores longScores = ScoreCoherence (state, table, 8, mask, level);
        std::copy_n (shortScores.s.begin(), 6, out.shortEvidence.begin());
        std::copy_n (longScores.s.begin(), 6, out.longEvidence.begin());
        out.upperLevel = std::sqrt (evenEnergy);
        // Amplitude-weighted mean of the mask: near 1 when no other note coincides, near 0.2 when
        // all five even harmonics are shared, and 0 in silence thanks to the guard in the divisor.
        out.unsharedShare = maskedAmplitude / (evenAmplitude + 0.000001f);
        out.lowerNovelty = shortScores.s[6];
        out.upperNovelty = shortScores.s[7];
        out.explainedShare = longScores.s[8];
        out.leakGain = 0.0f;
        out.analysedHops = state.runLength;
    }

    PartialPhaseAnalyser::Scores PartialPhaseAnalyser::ScoreCoherence (const NoteState& state, const NoteTable& table,
                                                                      int32_t span, const std::array<float, 5>& mask,
                                                                      float level) noexcept
    {
        Scores result;
        // The deepest read below is age span + 6, so this bound keeps slots from before the run
        // out of the fit, with a hop to spare.
        if (state.runLength < span + 8)
            return result;

        // Age 0 is the newest hop; the index wraps round the ring.
        const auto at = [&state] (int32_t age, int32_t l) {
            return state.history[static_cast<size_t> (stages::Wrap (state.historyIndex - age, kHistory))]
                                [static_cast<size_t> (l)];
        };
        // Noise scale relative to the note's level, with a small absolute floor.
        const float sigma = 0.012f * level + 0.000018f;
        const float d0 = 5.0f * sigma * sigma;
        const float lambda = 0.05f * static_cast<float> (span) + 0.43f;
        const int32_t half = (span + 1) / 2;

        std::array<Complex, kPartials> rotation {}, predicted {};
        std::array<float, kPartials> weight {};
        for (int32_t l = 0; l < kPartials; ++l)
        {
            const auto li = static_cast<size_t> (l);
            // Least-squares fit of one complex factor per hop over six neighbouring pairs, ages
            // span to span + 6. The scored hops are not among them, so an attack inside the span
            // cannot bend its own prediction.
            Complex cross {};
            float olderEnergy = 0.0f;
            for (int32_t t = 0; t < 6; ++t)
            {
                const Complex a = at (span + 1 + t, l);
                cross += std::conj (a) * at (span + t, l);
                olderEnergy += std::norm (a);
            }
            // Added to both numerator and denominator, d draws the factor towards 1, that is
            // towards no motion, when the partial is weak.
            const float d = 0.014f * olderEnergy + d0;
            Complex rho = (cross + d) / (olderEnergy + d);
            const float magnitude = Magnitude (rho);
            // Limits the change per hop to a decay of 5.5 % or a growth of 1.8 %, since the factor
            // is applied up to 8 times in a row. A fit that turns by a quarter circle or more per
            // hop, or nearly vanishes, is replaced by standing still.
            if (rho.real() > 0.0f && magnitude > 0.001f)
                rho *= std::clamp (magnitude, 0.945f, 1.018f) / magnitude;
            else
                rho = Complex (1.0f, 0.0f);
            rotation[li] = rho;
            // Blends the last hop before the span with its estimate from the hop before that, so
            // noise in a single hop does not set the starting point.
            predicted[li] = 0.65f * at (span, l) + 0.35f * rho * at (span + 1, l);
            float residual = 0.0f;
            for (int32_t t = 0; t < 6; ++t)
                residual += std::norm (at (span + t, l) - rho * at (span + 1 + t, l));
            // Inverse of the expected error: fit residual, noise floor and 5 % of the predicted
            // magnitude. Deviations are thereby counted in units of what is normal for that
            // partial.
            weight[li] = 1.0f / std::sqrt (residual * lambda + sigma * sigma + 0.0025f * std::norm (predicted[li]));
        }

        std::array<Complex, kPartials> sum {}, early {}, late {}, raw {}, p = predicted;
        std::array<float, kPartials> absolute {}, deviation {}, squares {};
        float earlyWeight = 0.0f, lateWeight = 0.0f;
        // 2.56 quarter-rate window lengths are 0.64 of the window in input samples. Just after an
        // attack the window still holds mostly older sound, so early hops count less. With n = 342
        // the ramp is 0.15 at t = 1 and reaches 1 at t = 7.
        const float rampLength = 2.56f * static_cast<float> (table.windowLength);
        // Runs forward in time from the oldest scored hop (t = 1) to the newest (t = span), while
        // p is carried on by the fitted rotation and never corrected by what was measured.
        for (int32_t t = 1; t <= span; ++t)
        {
            std::array<Complex, kPartials> z {}, e {}, c {};
            for (int32_t l = 0; l < kPartials; ++l)
            {
                const auto li = static_cast<size_t> (l);
                z[li] = at (span - t, l);
                p[li] = rotation[li] * p[li];
                e[li] = z[li] - p[li];
            }

            // Fits the motion common to the odd harmonics: a relative gain, and a phase drift that
            // grows with the harmonic number as a small pitch change would make it. The starting
            // denominators avoid division by zero and hold both near 0 on weak evidence.
            float driftNumerator = 0.0f, driftDenominator = 2.0f, gainNumerator = 0.0f, gainDenominator = 1.0f;
            for (int32_t l = 0; l <= 10; l += 2)
            {
                const auto li = static_cast<size_t> (l);
                const auto h = static_cast<float> (l + 1);
                const float w2 = weight[li] * weight[li];
                const Complex product = std::conj (p[li]) * e[li];
                driftNumerator += h * w2 * product.imag();
                driftDenominator += h * h * w2 * std::norm (p[li]);
                gainNumerator += w2 * product.real();
                gainDenominator += w2 * std::norm (p[li]);
            }
            const float drift = std::clamp (driftNumerator / driftDenominator, -0.17f, 0.17f);
            const float gain = std::clamp (gainNumerator / gainDenominator, -0.85f, 1.35f);

            float checkNumerator = 0.0f, checkDenominator = 0.35f;
            // Transfers the odd harmonics' motion to the even ones as the expected change c.
            // kappa, from 0 to 1, is how far the even harmonics really follow it, so a common
            // swell or bend is removed without forcing a correction that does not fit.
            for (int32_t l = 1; l <= 9; l += 2)
            {
                const auto li = static_cast<size_t> (l);
                const auto h = static_cast<float> (l + 1);
                c[li] = p[li] * Complex (gain, h * drift);
                const float w2 = weight[li] * weight[li];
                checkNumerator += w2 * (std::conj (c[li]) * e[li]).real();
                checkDenominator += w2 * std::norm (c[li]);
            }
            const float kappa = std::clamp (checkNumerator / checkDenominator, 0.0f, 1.0f);

            const float ramp = std::min (1.0f, 128.0f * static_cast<float> (t) / rampLength);
            for (int32_t l = 0; l < kPartials; ++l)
            {
                const auto li = static_cast<size_t> (l);
                // c stays zero for odd harmonics and half partials, so their residual is simply
                // the weighted departure from the prediction.
                const Complex r = weight[li] * (e[li] - kappa * c[li]);
                sum[li] += ramp * r;
                (t <= half ? early : late)[li] += ramp * r;
                raw[li] += ramp * weight[li] * e[li];
                absolute[li] += ramp * Magnitude (r);
                deviation[li] += ramp * weight[li] * (Magnitude (z[li]) - Magnitude (p[li] + kappa * c[li]));
                squares[li] += std::norm (r);
            }
            (t <= half ? earlyWeight : lateWeight) += ramp * ramp;
        }
        // Sum of the squared ramps, so sum / total is the least-squares height of a deviation that
        // grows like the ramp. It is positive, as each ramp value is.
        const float total = earlyWeight + lateWeight;

        float oddSum = 0.0f, halfSum = 0.0f;
        for (int32_t l = 0; l < kPartials; ++l)
        {
            const auto li = static_cast<size_t> (l);
            if (IsEvenHarmonic (l))
                continue;
            // q1 is the size of the deviation; q2 is its consistency, at most 1 and reached when
            // the residuals follow the ramp with one phase. Scattered residuals keep as little as
            // 40 % of q1.
            const float q1 = std::min (12.0f, Magnitude (sum[li]) / total);
            const float q2 = std::norm (sum[li]) / (squares[li] * total + 0.005f);
            const float s = q1 * (0.4f + 0.6f * std::min (1.0f, q2));
            if (IsOddHarmonic (l))
                oddSum += s / 6.0f;
            else
                halfSum += s / 5.0f;
        }

        std::array<float, 4> sum4 {}, max4 {};
        std::array<float, 2> sum2 {}, max2 {};
        float coherence = 0.0f;
        for (int32_t j = 0; j < 5; ++j)
        {
            const auto li = static_cast<size_t> (2 * j + 1);
            // A harmonic shared with another note still counts, at 0.6 + 0.4 * 0.2 = 0.68 instead
            // of 1.
            const float wj = 0.6f + 0.4f * mask[static_cast<size_t> (j)];
            const float cq = std::clamp (std::norm (sum[li]) / (squares[li] * total + 0.005f), 0.0f, 1.0f);
            coherence += cq / 5.0f;
            const Complex mean = sum[li] / total;
            // The mean deviation seen in the predicted phase. Growth in phase looks like the same
            // tone getting louder and is dropped below; cancellation and sideways motion are kept
            // as signs of a new tone.
            const Complex phi = mean * std::conj (predicted[li]) / (Magnitude (predicted[li]) + 0.000001f);
            const Complex phiOut (std::min (phi.real(), 0.0f), 0.8f * phi.imag());
            const Complex earlyMean = early[li] / earlyWeight;
            const Complex lateMean = late[li] / lateWeight;
            // Equals |late|^2 - |late - early|^2, so it is large when the second half of the span
            // repeats the first half's deviation, and 0 when that deviation has died away or
            // reversed.
            const float k2 = std::max (0.0f, 2.0f * (earlyMean * std::conj (lateMean)).real() - std::norm (earlyMean));
            const float spread = 0.3f + 0.7f * cq;
            const std::array<float, 4> v { std::min (16.0f, std::abs (deviation[li]) / total),
                                           std::min (16.0f, absolute[li] / total),
                                           std::min (16.0f, Magnitude (mean) * spread),
                                           std::min (16.0f, Magnitude (phiOut) * spread) };
            const std::array<float, 2> u { std::min (16.0f, Magnitude (raw[li]) / total),
                                           std::min (16.0f, (0.35f + 0.65f * cq) * std::sqrt (k2)) };
            for (size_t i = 0; i < 4; ++i)
            {
                sum4[i] += wj * v[i];
                max4[i] = std::max (max4[i], wj * v[i]);
            }
            for (size_t i = 0; i < 2; ++i)
            {
                sum2[i] += wj * u[i];
                max2[i] = std::max (max2[i], wj * u[i]);
            }
        }

        // Unpredicted motion in the odd harmonics or between the harmonics speaks for a
        // disturbance of the whole note, so it is both subtracted from the evidence and used to
        // divide it.
        const float den = 1.0f + 0.48f * oddSum + 0.27f * halfSum;
        const float background = 0.24f * oddSum + 0.13f * halfSum;
        // Taking off 0.54 of the strongest harmonic stops a single one from carrying the score.
        // Five equal values of 1 give (5 - 0.54) / 4.46 = 1, one value alone only 0.46 / 4.46 =
        // 0.10.
        for (size_t i = 0; i < 4; ++i)
            result.s[i] = std::max (0.0f, (sum4[i] - 0.54f * max4[i]) / 4.46f - background) / den;
        for (size_t i = 0; i < 2; ++i)
            result.s[4 + i] = std::max (0.0f, (sum2[i] - 0.54f * max2[i]) / 4.46f - background) / den;
        result.s[6] = oddSum;
        result.s[7] = sum4[2] / 5.0f;
        result.s[8] = coherence;
        return result;
    }
}
