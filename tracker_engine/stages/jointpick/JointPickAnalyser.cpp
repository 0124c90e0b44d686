/*
 * Looks for a low note and a second, slightly later onset in its even harmonics, as when the
 * octave above is picked just after it. AnalyseHop turns the decimated input into one complex
 * response per probe, stores its change over two hops in a ring, and EvaluatePair fits those
 * changes with templates precomputed for each window length. The fit first dates the low note's
 * onset from the odd harmonics, then tries each allowed later onset and keeps the best. PushBlock
 * must deliver a hop's samples before AnalyseHop runs, and EvaluatePair gives a bare result until
 * enough hops have been gathered.
 */
#include "tracker_engine/stages/jointpick/JointPickAnalyser.h"

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/FiniteSample.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace jointpick
{
    namespace
    {
        // Index k below 10 holds harmonic k + 1, so odd harmonics sit at even indices and even
        // harmonics at odd ones. The last four probes lie midway between harmonics.
        constexpr double kProbeMultipliers[JointPickAnalyser::kProbes] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2.5, 4.5, 6.5, 8.5 };
        constexpr int32_t kOddProbes[] { 0, 2, 4, 6, 8 };
        constexpr int32_t kEvenProbes[] { 1, 3, 5, 7, 9 };

        // Zero mean and unit norm over the fitted positions; a template too small to carry a shape becomes zero.
        void NormaliseTemplate (std::array<float, JointPickAnalyser::kPositions>& x)
        {
            float mean = 0.0f;
            for (int32_t v = 0; v < JointPickAnalyser::kFitted; ++v)
                mean += x[static_cast<size_t> (v)] / 20.0f;
            // Mean and norm come from the fitted positions alone, but the shift and scale apply to
            // the extra ones too, so the two newest hops can be predicted in the same units.
            for (float& value : x)
                value -= mean;
            float energy = 0.0f;
            for (int32_t v = 0; v < JointPickAnalyser::kFitted; ++v)
                energy += x[static_cast<size_t> (v)] * x[static_cast<size_t> (v)];
            const float norm = std::sqrt (energy);
            for (float& value : x)
                value = norm < 0.04f ? 0.0f : value / norm;
        }
    }

    JointPickAnalyser::JointPickAnalyser (int32_t sampleRate)
        : rate (sampleRate), spectra (sampleRate), notes (static_cast<size_t> (LowNoteSpectra::kNotes))
    {
        for (int32_t l = 0; l < LowNoteSpectra::kWindows; ++l)
            BuildTemplates (l);

        for (int32_t j = 0; j < LowNoteSpectra::kNotes; ++j)
        {
            const int32_t n = LowNoteSpectra::kLowestNote + j;
            const double f = live::NoteFrequency (n);
            LowNoteTrack& note = notes[static_cast<size_t> (j)];
            note.windowIndex = LowNoteSpectra::WindowIndex (n);
            for (int32_t k = 0; k < kProbes; ++k)
            {
                const double mu = kProbeMultipliers[k];
                note.bins[static_cast<size_t> (k)] = spectra.Position (mu * f);
                // The phase a probe advances in one hop of 128 samples, negated: 110 Hz at 48 kHz
                // turns by 0.293 cycles, so u is about -1.84.
                const auto u = static_cast<float> (mu * f * (-2.0 * M_PI) * 128.0 / rate);
                note.rotation[static_cast<size_t> (k)] = { std::cos (u), std::sin (u) };
            }
            for (int32_t i = 0; i < 128; ++i)
            {
                // The note itself and its octave would match at every even harmonic, which would
                // mark down the very pair being looked for.
                if (i == n || i == n + 12)
                    continue;
                const double t = std::exp2 ((n - i) / 12.0);
                for (int32_t e = 0; e < kEvenHarmonics; ++e)
                {
                    const double h = 2.0 * (e + 1);
                    // h * t is the even harmonic's place in the other note's series. For n = 40
                    // and i = 47 the sixth harmonic falls at 4.004, within 2.5 percent of 4, and
                    // counts as shared; the second falls at 1.33 and does not.
                    const double u = std::round (h * t);
                    note.overlap[static_cast<size_t> (i)][static_cast<size_t> (e)]
                        = u >= 1.0 && u <= 12.0 && 0.025 * u > std::abs (h * t - u) ? 1 : 0;
                }
            }
        }
        Reset();
    }

    // Computes how the window's response changes when a probe starts abruptly (step) or rises with
    // an 11 ms time constant (attack), for each onset age m. Both are made orthonormal over the
    // fitted hops, so that EvaluatePair gets its fit by plain projection and can add up the
    // explained energies.
    void JointPickAnalyser::BuildTemplates (int32_t window)
    {
        const int32_t length = spectra.Length (window);
        std::vector<double> c (static_cast<size_t> (length));
        for (int32_t w = 0; w < length; ++w)
            c[static_cast<size_t> (w)] = (1.0 - std::cos (2.0 * M_PI * (w + 0.5) / length)) / length;
        const double attackSamples = static_cast<double> (0.011f) * rate;
        // The share of the window's weight that lies within the newest x input samples: 0 for a
        // negative x, 1 once x spans the window. Window samples are four input samples apart,
        // hence 4 * w.
        const auto stepSum = [&] (double x) {
            double sum = 0.0;
            for (int32_t w = 0; w < length && 4.0 * w <= x; ++w)
                sum += c[static_cast<size_t> (w)];
            return sum;
        };
        const auto attackSum = [&] (double x) {
            double sum = 0.0;
            for (int32_t w = 0; w < length && 4.0 * w <= x; ++w)
                sum += c[static_cast<size_t> (w)] * (1.0 - std::exp (-(x - 4.0 * w) / attackSamples));
            return sum;
        };

        TemplateSet& set = templates[static_cast<size_t> (window)];
        for (int32_t m = 2; m <= 20; ++m)
        {
            Template& step = set.step[static_cast<size_t> (m)];
            Template& attack = set.attack[static_cast<size_t> (m)];
            for (int32_t v = 0; v < kPositions; ++v)
            {
                // The two-hop change, as the window sees it, of a probe that stepped up about m - 1 hops ago.
                const double e = 128.0 * (m + v) - 2703.0;
                // Two hops earlier, to match the change that AnalyseHop stores. For m = 6, e is
                // still negative at v = 15 and reaches 113 at v = 16, so the raw template is zero
                // up to there.
                const double f = e - 256.0;
                step[static_cast<size_t> (v)] = static_cast<float> (stepSum (e)) - static_cast<float> (stepSum (f));
                attack[static_cast<size_t> (v)] = static_cast<float> (attackSum (e)) - static_cast<float> (attackSum (f));
            }
            NormaliseTemplate (step);
            NormaliseTemplate (attack);
            // Takes out of the attack template what the step already expresses. If almost nothing
            // is left, normalising sets it to zero and the step alone carries the fit.
            float d = 0.0f;
            for (int32_t v = 0; v < kFitted; ++v)
                d += step[static_cast<size_t> (v)] * attack[static_cast<size_t> (v)];
            for (int32_t v = 0; v < kPositions; ++v)
                attack[static_cast<size_t> (v)] -= d * step[static_cast<size_t> (v)];
            NormaliseTemplate (attack);
        }

        for (int32_t v = 5; v <= 20; ++v)
            for (int32_t r = 2; r < v; ++r)
            {
                const Template& later = set.step[static_cast<size_t> (r)];
                float withStep = 0.0f;
                float withAttack = 0.0f;
                for (int32_t i = 0; i < kFitted; ++i)
                {
                    withStep += set.step[static_cast<size_t> (v)][static_cast<size_t> (i)] * later[static_cast<size_t> (i)];
                    withAttack += set.attack[static_cast<size_t> (v)][static_cast<size_t> (i)] * later[static_cast<size_t> (i)];
                }
                // The squared length of the later step outside the onset's two templates. Overlaps
                // of 0.6 and 0.5 leave 0.39 and a scale of 1.60; 0.9 and 0.3 leave 0.10, too
                // little to tell the onsets apart, and the scale 0 makes EvaluatePair skip that
                // pair.
                const float rest = 1.0f - withStep * withStep - withAttack * withAttack;
                set.overlap[static_cast<size_t> (v - 5)][static_cast<size_t> (r - 2)]
                    = { withStep, withAttack, rest > 0.11f ? 1.0f / std::sqrt (rest) : 0.0f };
            }
    }

    void JointPickAnalyser::Reset() noexcept
    {
        hop = 0;
        filled = 0;
        renormCount = 0;
        decimator.Reset();
        for (LowNoteTrack& note : notes)
        {
            note.phasor.fill ({ 1.0f, 0.0f });
            for (auto& row : note.response)
                row.fill ({});
            for (auto& row : note.change)
                row.fill ({});
        }
    }

    void JointPickAnalyser::PushBlock (const float* samples, size_t count) noexcept
    {
        if (samples == nullptr)
        {
            decimator.Push (nullptr, count);
            return;
        }
        std::array<float, 128> finite;
        for (size_t done = 0; done < count;)
        {
            // Goes through a fixed buffer, so nothing is allocated: 300 samples are passed on as
            // 128, 128 and 44.
            const size_t n = std::min (finite.size(), count - done);
            for (size_t i = 0; i < n; ++i)
                finite[i] = stages::FiniteSample (samples[done + i]);
            decimator.Push (finite.data(), n);
            done += n;
        }
    }

    // Has to run once per 128 input samples, because the stored rotations assume that distance
    // between hops.
    void JointPickAnalyser::AnalyseHop() noexcept
    {
        hop = (hop + 1) % kHistory;
        filled = std::min (filled, kHistory - 1) + 1;
        renormCount = (renormCount + 1) % 128;
        spectra.Transform (decimator);

        const auto now = static_cast<size_t> (hop);
        const auto twoHopsAgo = static_cast<size_t> ((hop + kHistory - 2) % kHistory);
        for (LowNoteTrack& note : notes)
            for (size_t k = 0; k < kProbes; ++k)
            {
                std::complex<float>& phasor = note.phasor[k];
                // Turning each probe back by its own phase advance leaves a steady partial with a
                // constant response, so its change over two hops is near zero and onsets stand
                // out.
                phasor = phasor * note.rotation[k];
                // Repeated multiplication slowly moves the phasor's length away from 1 through
                // rounding; every 128 hops it is set back.
                if (renormCount == 0)
                    phasor = phasor / std::abs (phasor);
                note.response[now][k] = spectra.Probe (note.windowIndex, note.bins[k]) * phasor;
                note.change[now][k] = note.response[now][k] - note.response[twoHopsAgo][k];
            }
    }

    bool JointPickAnalyser::SharesEvenHarmonic (int32_t pitch, int32_t other, int32_t index) const noexcept
    {
        // index 0 to 4 stands for harmonics 2 to 10. Arguments outside the tables give false
        // instead of a read past their ends.
        if (pitch < LowNoteSpectra::kLowestNote || pitch > LowNoteSpectra::kHighestNote || other < 0 || other > 127
            || index < 0 || index >= kEvenHarmonics)
            return false;
        return notes[static_cast<size_t> (pitch - LowNoteSpectra::kLowestNote)]
                   .overlap[static_cast<size_t> (other)][static_cast<size_t> (index)] != 0;
    }

    PairEvidence JointPickAnalyser::EvaluatePair (int32_t p, const TrackerFrame& frame) const noexcept
    {
        PairEvidence result;
        result.pitch = p;
        if (p < LowNoteSpectra::kLowestNote || p > LowNoteSpectra::kHighestNote || filled < kReadyHops)
            return result;

        const LowNoteTrack& note = notes[static_cast<size_t> (p - LowNoteSpectra::kLowestNote)];
        const TemplateSet& set = templates[static_cast<size_t> (note.windowIndex)];

        // The fitted hops h - 21 .. h - 2, oldest first, and the two newest, which the fit predicts.
        std::array<const std::array<std::complex<float>, kProbes>*, kFitted> fit {};
        for (int32_t i = 0; i < kFitted; ++i)
            fit[static_cast<size_t> (i)] = &note.change[static_cast<size_t> ((hop + 11 + i) % kHistory)];
        const std::array<const std::array<std::complex<float>, kProbes>*, 2> newest {
            &note.change[static_cast<size_t> ((hop + kHistory - 1) % kHistory)], &note.change[static_cast<size_t> (hop)]
        };

        // An even harmonic that another sounding note shares counts for less.
        std::array<float, kProbes> weight;
        // The lower weight is assigned, not multiplied, so a harmonic shared with several notes
        // still counts 0.55.
        weight.fill (1.0f);
        const int32_t count = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        for (int32_t n = 0; n < count; ++n)
        {
            const auto q = static_cast<size_t> (stages::MidiKey (frame.notes[n].pitch));
            for (int32_t e = 0; e < kEvenHarmonics; ++e)
                if (note.overlap[q][static_cast<size_t> (e)] != 0)
                    weight[static_cast<size_t> (kEvenProbes[e])] = 0.55f;
        }

        std::array<std::complex<float>, kProbes> mean {};
        std::array<float, kProbes> variance {};
        std::array<float, kProbes> noise {};
        for (size_t k = 0; k < kProbes; ++k)
        {
            std::complex<float> sum {};
            float energy = 0.0f;
            for (int32_t i = 0; i < kFitted; ++i)
            {
                sum += (*fit[static_cast<size_t> (i)])[k];
                energy += std::norm ((*fit[static_cast<size_t> (i)])[k]);
            }
            mean[k] = sum / 20.0f;
            // The energy around the mean; the limit at 0 catches small negative results from
            // rounding.
            variance[k] = std::max (0.0f, energy - 20.0f * std::norm (mean[k]));
            float early = 0.0f;
            for (size_t i = 0; i < 4; ++i)
                early += std::norm ((*fit[i])[k]);
            // The four oldest fitted hops serve as the noise reference. The constant keeps the
            // later divisions finite in silence.
            noise[k] = 1.8f * early + 1.6e-8f + 0.004f * variance[k];
        }

        // Split copies of the fitted changes, so that the projections run over all probes at once; every sum still
        // adds its terms oldest hop first.
        std::array<std::array<float, kProbes>, kFitted> fitReal {}, fitImag {};
        for (size_t i = 0; i < kFitted; ++i)
            for (size_t k = 0; k < kProbes; ++k)
            {
                fitReal[i][k] = (*fit[i])[k].real();
                fitImag[i][k] = (*fit[i])[k].imag();
            }
        std::array<std::array<std::complex<float>, kProbes>, 21> stepFit {};
        std::array<std::array<std::complex<float>, kProbes>, 21> attackFit {};
        // The templates have zero mean over the fitted hops, so projecting the raw changes gives
        // the same result as removing their mean first. m is used directly as index; rows 0 to 2
        // stay empty.
        for (size_t m = 3; m <= 20; ++m)
        {
            std::array<float, kProbes> pr {}, pi {}, qr {}, qi {};
            for (size_t i = 0; i < kFitted; ++i)
            {
                const float s = set.step[m][i];
                const float a = set.attack[m][i];
                for (size_t k = 0; k < kProbes; ++k)
                {
                    pr[k] += s * fitReal[i][k];
                    pi[k] += s * fitImag[i][k];
                    qr[k] += a * fitReal[i][k];
                    qi[k] += a * fitImag[i][k];
                }
            }
            for (size_t k = 0; k < kProbes; ++k)
            {
                stepFit[m][k] = { pr[k], pi[k] };
                attackFit[m][k] = { qr[k], qi[k] };
            }
        }

        int32_t onset = 0;
        float onsetScore = 0.0f;
        // A larger m means an older onset. Only odd harmonics vote, since a note an octave higher
        // adds nothing to them and cannot shift the date. On a tie the smaller m, the more recent
        // onset, stays.
        for (int32_t m = 6; m <= 20; ++m)
        {
            float score = 0.0f;
            for (const int32_t k : kOddProbes)
            {
                const auto kk = static_cast<size_t> (k);
                score += (std::norm (stepFit[static_cast<size_t> (m)][kk]) + 0.64f * std::norm (attackFit[static_cast<size_t> (m)][kk]))
                         / (variance[kk] + noise[kk]);
            }
            if (m == 6 || score > onsetScore)
            {
                onset = m;
                onsetScore = score;
            }
        }

        const auto m = static_cast<size_t> (onset);
        const Template& onsetStep = set.step[m];
        const Template& onsetAttack = set.attack[m];
        float best = -100000.0f;
        // The second onset follows the first by 2 to 13 hops: onset 10 allows r = 3 to 8, onset 20
        // allows 7 to 12. With r always below onset, the overlap table has an entry for each pair.
        for (int32_t r = std::max (3, onset - 13); r <= std::min (12, onset - 2); ++r)
        {
            const TemplateOverlap& o = set.overlap[m - 5][static_cast<size_t> (r - 2)];
            if (o.residualScale == 0.0f)
                continue;
            const Template& secondStep = set.step[static_cast<size_t> (r)];
            float evenSum = 0.0f, gainSum = 0.0f, snrSum = 0.0f, oddSum = 0.0f, probeSum = 0.0f;
            int32_t evenCount = 0;
            for (size_t k = 0; k < kProbes; ++k)
            {
                const std::complex<float> pm = stepFit[m][k];
                const std::complex<float> qm = attackFit[m][k];
                // The part of the later template that the onset's templates do not explain.
                const std::complex<float> second = (stepFit[static_cast<size_t> (r)][k] - o.withStep * pm - o.withAttack * qm) * o.residualScale;
                // What the first onset leaves unexplained. The second onset's ratio is measured
                // against this remainder plus noise, not against the full variance, so a strong
                // first onset does not hide it.
                const float residual = std::max (0.0f, variance[k] - std::norm (pm) - std::norm (qm));
                const float ratio = std::min (1.0f, std::norm (second) / (noise[k] + residual));
                // A rise midway between harmonics speaks for broadband noise, and one in an odd
                // harmonic for the low note itself; both are gathered to be subtracted from the
                // score.
                if (k >= 10)
                {
                    probeSum += ratio;
                    continue;
                }
                if (k % 2 == 0)
                {
                    oddSum += ratio;
                    continue;
                }
                evenSum += weight[k] * ratio;
                // Tests the fit on the two newest hops, which took no part in it: z is the error
                // with the first onset alone, y the error with the second added. When the other
                // divisor terms are small, a = 4 and b = 1 give a gain near 0.75; a second onset
                // that predicts worse makes it negative.
                float a = 0.0f, b = 0.0f;
                for (size_t t = 20; t < 22; ++t)
                {
                    const std::complex<float> z = (*newest[t - 20])[k] - mean[k] - pm * onsetStep[t] - qm * onsetAttack[t];
                    const float u = (secondStep[t] - o.withStep * onsetStep[t] - o.withAttack * onsetAttack[t]) * o.residualScale;
                    const std::complex<float> y = z - second * u;
                    a += std::norm (z);
                    b += std::norm (y);
                }
                const float gain = std::clamp ((a - b) / (0.06f * residual + 0.12f * noise[k] + a), -1.0f, 1.0f);
                // The cap keeps one very strong harmonic from carrying the mean by itself.
                const float snr = std::min (5.0f, std::sqrt (std::norm (second) / noise[k]));
                gainSum += weight[k] * gain;
                snrSum += weight[k] * snr;
                // Counts an even harmonic only if it stands out from the noise, improves the
                // prediction and explains enough of the remainder; the sharing weight plays no
                // part here.
                if (std::norm (second) > 0.35f * noise[k] && gain > 0.04f && ratio > 0.16f)
                    ++evenCount;
            }
            // Means of 0.7 for even, 0.3 for odd and 0.2 for midway probes give 0.7 - 0.108 - 0.04
            // = 0.552. The even sum is divided by 5 even when weights were lowered, so shared
            // harmonics reduce the score.
            const float pairScore = evenSum / 5.0f - 0.36f * oddSum / 5.0f - 0.2f * probeSum / 4.0f;
            if (pairScore > best)
            {
                best = pairScore;
                result = { p, onset, r, evenCount, evenSum / 5.0f, gainSum / 5.0f, oddSum / 5.0f, probeSum / 4.0f, snrSum / 5.0f, onsetScore / 5.0f };
            }
        }
        // If each pair was skipped for its overlap, only the pitch is filled in.
        return result;
    }
}
