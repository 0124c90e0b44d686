/*
 * Judges hop by hop whether the octave above each sounding low note was just attacked, using the
 * quarter-rate input and the inner frame's pitches. The constructor builds kernels, phase steps
 * and templates per pitch, which are only read afterwards. AnalyseHop sends each distinct pitch to
 * EvaluatePitch, which marks partials that other notes also produce and runs WindowEvidence on a
 * short and a long window. There, changes of the partials become novelties, a learned ratio tells
 * how much of the even ones the odd ones explain, and MaxProjection scores the rest. The hop's
 * samples must be pushed first, because the windows end at the newest one.
 */
#include "tracker_engine/stages/uppermotion/UpperMotionAnalyser.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"
#include "tracker_engine/stages/Wrap.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace uppermotion
{
    namespace
    {
        // Must stay above the 900 samples a window may be long, since a window is read from the
        // ring as one run.
        constexpr int32_t kRingLength = 1024;
        constexpr double kWindowPeriods[] = { 2.65, 4.25 };

        // A Hann-windowed low-pass, cut-off 0.109 of the rate, unit gain at 0 Hz.
        std::array<float, 32> HannLowPass()
        {
            // Only 31 taps are filled and the last stays zero; the Hann factor also makes the taps
            // at e = -15 and 15 zero.
            std::array<float, 32> taps {};
            float sum = 0.0f;
            for (int32_t e = -15; e <= 15; ++e)
            {
                // At e = 0 the sine quotient would be 0 / 0, so its limit 0.218 stands in.
                const double ideal = e == 0 ? 0.218 : std::sin (0.218 * std::numbers::pi * e) / (std::numbers::pi * e);
                const auto tap = static_cast<float> ((0.5 + 0.5 * std::cos (2.0 * std::numbers::pi * e / 30.0)) * ideal);
                taps[static_cast<size_t> (e + 15)] = tap;
                sum += tap;
            }
            for (int32_t i = 0; i < 31; ++i)
                taps[static_cast<size_t> (i)] /= sum;
            return taps;
        }

        // Harmonics 1..11 of the pitch, then the half-integer multiples between the even harmonics 2..10 and the next.
        double Multiplier (int32_t j) noexcept { return j < 11 ? j + 1.0 : 2.0 * (j - 11) + 2.5; }
    }

    UpperMotionAnalyser::UpperMotionAnalyser (int32_t sampleRate)
        : rate (sampleRate), noteKernels (kPitches), noteHistory (kPitches), decimated (kRingLength, HannLowPass())
    {
        const double fs = sampleRate;
        for (int32_t p = kLowestPitch; p <= kHighestPitch; ++p)
        {
            auto& kernels = noteKernels[static_cast<size_t> (p - kLowestPitch)];
            const double f0 = 440.0 * std::exp2 ((p - 69) / 12.0);
            for (size_t w = 0; w < 2; ++w)
            {
                // The kernel runs over every fourth input sample, hence the 4. At 48000 Hz, pitch
                // 40 (82.41 Hz) gets 386 and 619 samples, and pitch 66 gets 86 in the short
                // window.
                auto length = static_cast<int32_t> (std::lround (kWindowPeriods[w] * fs / (4.0 * f0)));
                length = length < 33 ? 32 : std::min (length, 900);
                auto& window = kernels.windows[w];
                window.length = length;
                window.kernel.assign (static_cast<size_t> (2 * kFrequencies * length), 0.0f);
                for (int32_t j = 0; j < kFrequencies; ++j)
                    for (int32_t n = 0; n < length; ++n)
                    {
                        // The weights sum to 1, so magnitudes from windows of different lengths
                        // are comparable.
                        const double hann = (1.0 - std::cos (2.0 * std::numbers::pi * (n + 0.5) / length)) / length;
                        // The angle is zero at the newest sample (n = length - 1), so the phase
                        // refers to the window's end and a steady partial turns by the same angle
                        // in both windows. That lets them share one phaseStep.
                        const double angle = (n + 1 - length) * (Multiplier (j) * 2.0 * std::numbers::pi * f0 * 4.0) / fs;
                        window.kernel[static_cast<size_t> (2 * j * length + n)] = static_cast<float> (std::cos (angle) * hann);
                        window.kernel[static_cast<size_t> ((2 * j + 1) * length + n)] = static_cast<float> (-std::sin (angle) * hann);
                    }
            }
            for (int32_t j = 0; j < kFrequencies; ++j)
            {
                // 768 pi is 2 pi times 384 input samples, three hops of 128. It must agree with
                // the c - 3 lookup in WindowEvidence, or steady partials would look like change.
                const double theta = Multiplier (j) * (768.0 * std::numbers::pi * f0) / fs;
                kernels.phaseStep[static_cast<size_t> (j)] = { static_cast<float> (std::cos (theta)),
                                                               static_cast<float> (std::sin (theta)) };
            }
        }

        constexpr double profiles[] = { 0.09, 0.17, 0.26, 0.41 };
        for (size_t b = 0; b < 12; ++b)
        {
            // The integer division gives three slopes and b % 4 four profiles: row 6 has slope
            // -0.38 and profile 0.26. The 0.32 below keeps a partial from vanishing where the sine
            // is near zero.
            const double slope = -0.38 * static_cast<double> (b / 4);
            auto& row = templates[b];
            double squares = 0.0;
            for (size_t k = 1; k <= 5; ++k)
            {
                const auto kk = static_cast<double> (k);
                row[k - 1] = static_cast<float> (std::pow (kk, slope)
                                                 * (0.68 * std::abs (std::sin (kk * std::numbers::pi * profiles[b % 4])) + 0.32));
                squares += static_cast<double> (row[k - 1]) * row[k - 1];
            }
            // With unit length, a row's dot product with a vector is the part of the vector lying
            // along that shape, so the rows compete on shape alone.
            for (auto& value : row)
                value = static_cast<float> (value / std::sqrt (squares));
        }
    }

    void UpperMotionAnalyser::Reset() noexcept
    {
        decimated.Reset();
        std::fill (noteHistory.begin(), noteHistory.end(), NoteHistory {});
    }

    int32_t UpperMotionAnalyser::WindowLength (int32_t pitch, int32_t window) const noexcept
    {
        return noteKernels[static_cast<size_t> (pitch - kLowestPitch)].windows[static_cast<size_t> (window)].length;
    }

    UpperCandidateSet UpperMotionAnalyser::AnalyseHop (const TrackerFrame& inner) noexcept
    {
        UpperCandidateSet set;
        set.frame = inner;
        std::array<bool, kPitches> taken {};
        for (int32_t i = 0; i < stages::ValidCount (inner); ++i)
        {
            const int32_t p = stages::NoteNumber (inner.notes[i].pitch);
            // A second note rounding to the same pitch must not be evaluated again: its time would
            // equal lastTime, not lastTime + 128, and the history would be wiped.
            if (p < kLowestPitch || p > kHighestPitch || taken[static_cast<size_t> (p - kLowestPitch)])
                continue;
            taken[static_cast<size_t> (p - kLowestPitch)] = true;
            set.candidates[static_cast<size_t> (set.count++)] = EvaluatePitch (p, inner.header, inner);
        }
        return set;
    }

    UpperCandidate UpperMotionAnalyser::EvaluatePitch (int32_t pitch, uint64_t time, const TrackerFrame& frame) noexcept
    {
        auto& history = noteHistory[static_cast<size_t> (pitch - kLowestPitch)];
        // Predictions reach back three and six hops, so they hold only for an unbroken run. A
        // pitch missing from one frame starts afresh, with empty spectra, no learned ratios and
        // hopCount 0.
        if (time != history.lastTime + 128)
            history = {};
        history.lastTime = time;

        std::array<float, 5> shared { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        for (int32_t i = 0; i < stages::ValidCount (frame); ++i)
        {
            const int32_t d = stages::NoteNumber (frame.notes[i].pitch);
            // The octave above is the note being tested. Counting it as a sharer would mark all
            // five even partials, since its harmonics 1 to 5 fall exactly on them.
            if (d == pitch || d == pitch + 12 || d < -1000)
                continue;
            const double ratio = std::exp2 ((pitch - d) / 12.0);
            for (int32_t m = 2; m <= 10; m += 2)
            {
                // n is the other note's harmonic nearest to partial m, accepted within 2.7
                // percent. For pitch 40 and another note at 47 the ratio is 0.667: m = 6 gives
                // 4.005 and is shared, while m = 4 gives 2.67 and is not.
                const long n = std::lround (m * ratio);
                if (n >= 1 && n <= 12 && 0.027 * static_cast<double> (n) > std::abs (m * ratio - static_cast<double> (n)))
                    shared[static_cast<size_t> (m / 2 - 1)] = 0.18f;
            }
        }

        const auto& kernels = noteKernels[static_cast<size_t> (pitch - kLowestPitch)];
        const uint64_t counter = history.hopCount;
        const Evidence brief = WindowEvidence (kernels.windows[0], kernels.phaseStep, history.windows[0], counter, shared);
        const Evidence full = WindowEvidence (kernels.windows[1], kernels.phaseStep, history.windows[1], counter, shared);
        // Both windows must see the same counter, as it selects their history slots, so it
        // advances only after the second.
        ++history.hopCount;

        UpperCandidate candidate;
        candidate.lowerPitch = pitch;
        std::copy_n (brief.begin(), 6, candidate.shortEvidence.begin());
        std::copy_n (full.begin(), 6, candidate.longEvidence.begin());
        candidate.upperLevel = full[6];
        candidate.unsharedShare = brief[7];
        candidate.lowerNovelty = brief[8];
        candidate.upperNovelty = brief[9];
        candidate.explainedShare = brief[10];
        candidate.leakGain = brief[11];
        // Capped before narrowing, so a long-held note cannot overflow the field.
        candidate.analysedHops = static_cast<int32_t> (std::min<uint64_t> (history.hopCount, 65535));
        return candidate;
    }

    float UpperMotionAnalyser::MaxProjection (const std::array<float, 5>& v) const noexcept
    {
        // Starting at zero makes a vector that points away from every template score 0; otherwise
        // squaring would turn a negative match into a positive one.
        float best = 0.0f;
        for (const auto& row : templates)
        {
            float dot = 0.0f;
            for (size_t k = 0; k < 5; ++k)
                dot += row[k] * v[k];
            best = std::max (best, dot);
        }
        return best * best;
    }

    UpperMotionAnalyser::Evidence UpperMotionAnalyser::WindowEvidence (const Window& window, const Spectrum& phaseStep,
                                                                       WindowHistory& history, uint64_t counter,
                                                                       const std::array<float, 5>& sharedWeight) const noexcept
    {
        using Rows = Eigen::Matrix<float, 2 * kFrequencies, Eigen::Dynamic, Eigen::RowMajor>;
        using Column = Eigen::Matrix<float, 2 * kFrequencies, 1>;
        Column y;
        y.noalias() = Eigen::Map<const Rows> (window.kernel.data(), 2 * kFrequencies, window.length)
                      * Eigen::Map<const Eigen::VectorXf> (decimated.Newest (window.length), window.length);
        Spectrum cur {};
        for (size_t j = 0; j < kFrequencies; ++j)
            cur[j] = { y[static_cast<Eigen::Index> (2 * j)], y[static_cast<Eigen::Index> (2 * j + 1)] };
        const auto c = static_cast<int64_t> (counter);
        // With seven slots the spectra three and six hops back are still intact. At counter 7 they
        // are in slots 4 and 1, while the new one goes to slot 0. In the first hops the
        // differences are negative, hence Wrap, and the slots read are still zero.
        const Spectrum& p = history.spectra[static_cast<size_t> (stages::Wrap (c - 3, kHistory))];
        const Spectrum& o = history.spectra[static_cast<size_t> (stages::Wrap (c - 6, kHistory))];

        const auto magnitude = [] (std::complex<float> z) { return std::hypot (z.real(), z.imag()); };
        float previousPower = 0.0f;
        float currentPower = 0.0f;
        for (size_t j = 0; j < 11; ++j)
        {
            previousPower += std::norm (p[j]);
            currentPower += std::norm (cur[j]);
        }
        const float level = 0.8f * std::sqrt (previousPower) + 0.2f * std::sqrt (currentPower) + 2.3e-4f;
        const float noise = 0.009f * level + 1.2e-5f;
        const float levelGuard = level + 1.0e-4f;

        std::array<float, kFrequencies> novelty {};
        for (size_t j = 0; j < kFrequencies; ++j)
        {
            float d = magnitude (cur[j] - p[j] * phaseStep[j]);
            const float mp = magnitude (p[j]);
            const float mo = magnitude (o[j]);
            // A second prediction repeats the turn measured between the two older spectra, so a
            // steady but detuned partial is not taken for change. The smaller error counts; the
            // threshold avoids dividing by a vanishing magnitude.
            if (mo * mp > 1.0e-11f)
                d = std::min (d, magnitude (cur[j] - p[j] * (p[j] * std::conj (o[j]) / (mp * mo))));
            const float m = magnitude (cur[j]);
            // A fall counts against novelty. A partial dropping in phase from 0.1 to 0.05 gives
            // 0.0095 for the error and -0.0275 for the fall, so 0, whereas one rising from silence
            // counts with its full magnitude.
            const float v = std::max (0.0f, 0.38f * d * std::min (1.0f, m / (mp + 1.0e-5f)) + 0.62f * std::max (0.0f, m - mp)
                                                 + 0.55f * std::min (0.0f, m - mp));
            novelty[j] = std::min (6.0f, v / std::sqrt ((0.18f * mp + noise) * levelGuard));
        }
        history.spectra[static_cast<size_t> (counter % kHistory)] = cur;

        std::array<float, 5> even {}, odd {}, against {}, beyond {};
        float evenSum = 0.0f, sharedSum = 0.0f, upperPower = 0.0f, halfSum = 0.0f, gainSum = 0.0f;
        float oddSquares = 0.0f, evenSquares = 0.0f, residualSquares = 0.0f;
        for (size_t k = 0; k < 5; ++k)
        {
            // Novelty at the half-integer multiple just above belongs to no harmonic of the note,
            // so a share of it is taken off as broadband noise.
            even[k] = std::max (0.0f, novelty[2 * k + 1] - 0.32f * novelty[11 + k]);
            odd[k] = 0.56f * novelty[2 * k] + 0.44f * novelty[2 * k + 2];
            // The expected even-to-odd ratio starts at 0.087 / 0.1 = 0.87 and follows the note's
            // past. It is read before the update below, so an attack cannot explain itself away in
            // its own hop.
            float g = (history.leakNum[k] + 0.087f) / (history.leakDen[k] + 0.1f);
            g = g < 0.15f ? 0.15f : std::min (g, 3.0f);
            const float explained = g * odd[k];
            const float residual = std::max (0.0f, even[k] - explained);
            const float capped = std::min (odd[k], 1.8f);
            // The caps keep an octave attack from teaching a false ratio: with odd 0.1 and even 2
            // this adds 0.031 instead of 0.2. Old hops fade to half in about 15.
            history.leakNum[k] = 0.955f * history.leakNum[k] + capped * std::min (2.5f * capped + 0.06f, even[k]);
            history.leakDen[k] = 0.955f * history.leakDen[k] + capped * capped;
            evenSum += even[k];
            sharedSum += sharedWeight[k] * even[k];
            upperPower += std::norm (cur[2 * k + 1]);
            halfSum += novelty[11 + k];
            gainSum += g / 5.0f;
            against[k] = even[k] - 0.87f * odd[k];
            beyond[k] = even[k] - explained;
            oddSquares += odd[k] * odd[k];
            evenSquares += even[k] * even[k];
            residualSquares += residual * residual;
        }
        const float p1 = MaxProjection (even);
        const float total = oddSquares + evenSquares;
        const float p2 = MaxProjection (against);
        const float p3 = MaxProjection (beyond);
        float sa = 0.0f, sb = 0.0f;
        for (size_t k = 0; k < 5; ++k)
        {
            sa += against[k] * against[k];
            sb += beyond[k] * beyond[k];
        }
        // Each of these four is the squared error removed by assuming an octave attack: the better
        // fit without one, less what a template leaves over. If the even partials merely follow
        // the odd ones at 0.87, sa is 0 and so are r0 and r1.
        const float r0 = std::max (0.0f, std::min (sa, total) - std::max (0.0f, total - p1));
        const float r1 = std::max (0.0f, std::min (sa, total) - std::max (0.0f, sa - p2));
        const float q0 = std::max (0.0f, std::min (sb, total) - std::max (0.0f, total - p1));
        const float q1 = std::max (0.0f, std::min (sb, total) - std::max (0.0f, sb - p3));
        const float ra = std::max (r1, r0);
        const float qb = std::max (q1, q0);
        // Stays at 1 until the half-integer novelty passes about 0.29 of the even novelty, then
        // falls to 0.18 at about 2.2 times it, damping broadband clicks.
        float phi = -0.42f * halfSum / (evenSum + 0.04f) + 1.12f;
        phi = phi < 0.18f ? 0.18f : std::min (1.0f, phi);

        Evidence e {};
        e[0] = phi * std::sqrt (p1 / 5.0f);
        e[1] = phi * (0.52f * ra / (std::min (sa, total) + 0.09f) + 0.48f) * std::sqrt (ra / 5.0f);
        e[2] = phi * (0.52f * qb / (std::min (sb, total) + 0.09f) + 0.48f) * std::sqrt (qb / 5.0f);
        e[3] = phi * std::sqrt (residualSquares / 5.0f);
        e[4] = phi * std::sqrt (q0 / 5.0f);
        e[5] = phi * std::sqrt (q1 / 5.0f);
        e[6] = std::sqrt (upperPower);
        // Lies between 0 and 1: near 1 when no other note covers the changed partials, about 0.18
        // when all are covered, and 0 when nothing changed.
        e[7] = sharedSum / (evenSum + 1.0e-5f);
        e[8] = std::sqrt (oddSquares / 5.0f);
        e[9] = std::sqrt (evenSquares / 5.0f);
        e[10] = qb / (std::min (sb, total) + 0.09f);
        e[11] = gainSum;
        return e;
    }
}
