/*
 * Decides whether what sounds at a candidate's odd harmonics can be explained by another note in
 * the chord instead of by the candidate. The constructor computes how each partial spreads over
 * neighbouring bins and how candidate and rival overlap. PushSpectrum stores a spectrum per call
 * and marks partial measurements stale; they are redone on the first query after it. AnalyseNote
 * first asks for signs of the octave above, then ranks rivals by partials the candidate does not
 * share, and has ExplainByRival fit candidate, rival and both to the stored spectra. Scores from
 * those fits fill the verdict.
 */
#include "tracker_engine/evidence/ChordAnalysis.h"

#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace agreement57
{
    namespace
    {
        using Complex = std::complex<double>;

        float ChordNoteFrequency (int32_t note) { return 440.0f * std::exp2 (static_cast<float> (note - 69) / 12.0f); }

        float Energy (std::complex<float> c) { return c.real() * c.real() + c.imag() * c.imag(); }

        float Clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

        // The Dirichlet kernel of a window of L samples at x cycles per sample, normalised to 1 at 0.
        Complex Dirichlet (double x, int32_t length)
        {
            const double denominator = std::sin (M_PI * x);
            // At x = 0 the quotient is 0/0 and its limit is 1.
            if (std::abs (denominator) < 1e-12)
                return 1.0;
            return std::polar (1.0, M_PI * x * (length - 1)) * std::sin (M_PI * length * x) / (length * denominator);
        }

        // How a sinusoid offset by x cycles per sample from a bin spreads into it through the Hann window.
        Complex HannResponse (double x, int32_t length)
        {
            // The window's cosine has one period in L samples, which moves the kernel by 1/L to
            // either side; the phase factors centre it half a sample in. At x = 0 both shifted
            // kernels vanish and the response is 1.
            const double shift = 1.0 / length;
            return Dirichlet (x, length) - 0.5 * std::polar (1.0, M_PI / length) * Dirichlet (x + shift, length)
                   - 0.5 * std::polar (1.0, -M_PI / length) * Dirichlet (x - shift, length);
        }

        // Candidate 60 leaves out 48, 60, 72 and 84. Two octaves below is not left out.
        bool Excluded (int32_t candidate, int32_t rival)
        {
            return rival == candidate || rival == candidate + 12 || rival == candidate - 12 || rival == candidate + 24;
        }
    }

    ChordAnalysis::ChordAnalysis (int32_t sampleRate) : rate (sampleRate), binWidth (static_cast<float> (sampleRate) * 0.00048828125f)
    {
        if (rate != 44100 && rate != 48000)
            throw std::invalid_argument ("Chord analysis requires 44.1 or 48 kHz");

        // Window lengths of 17 and 34 ms in samples at a quarter of the input rate: 204 and 408 at
        // 48 kHz, 187 and 375 at 44.1 kHz. Their order must match the two spectra of the analyser,
        // since w indexes both.
        const std::array<int32_t, 2> lengths { static_cast<int32_t> (std::lround (0.017 * rate / 4.0)),
                                               static_cast<int32_t> (std::lround (0.034 * rate / 4.0)) };
        for (int32_t m = kFirstNote; m < kFirstNote + kNotes; ++m)
            for (int32_t p = 1; p <= kPartials; ++p)
            {
                auto& entry = partials[static_cast<size_t> (m - kFirstNote)][static_cast<size_t> (p - 1)];
                entry.frequency = static_cast<float> (p) * ChordNoteFrequency (m);
                entry.bin = static_cast<int32_t> (std::lroundf (entry.frequency / binWidth));
                // The phase advance over 256 input samples, used between spectra that lie two
                // pushes apart.
                const double angle = 2.0 * M_PI * entry.frequency * 256.0 / rate;
                entry.rotation = { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
                for (size_t w = 0; w < 2; ++w)
                    for (int32_t j = 0; j < kKernel; ++j)
                    {
                        // Kernel index 8 is the partial's own bin. Dividing by 512 turns bins into
                        // cycles per sample, because rate / 2048 is a 512th of the quarter rate. A
                        // partial at 100.3 bins gives 0.3/512 at index 8 and -0.7/512 at index 9.
                        const double x = (static_cast<double> (entry.frequency / binWidth) - entry.bin - (j - 8)) / 512.0;
                        const Complex k = HannResponse (x, lengths[w]);
                        entry.kernels[w][static_cast<size_t> (j)] = { static_cast<float> (k.real()), static_cast<float> (k.imag()) };
                    }
            }

        for (int32_t n = kFirstCandidate; n < kFirstCandidate + kCandidates; ++n)
            for (int32_t m = kFirstNote; m < kFirstNote + kNotes; ++m)
                for (int32_t hi = 0; hi < 4; ++hi)
                {
                    const auto& own = Entry (n, 2 * hi + 1);
                    // Picks the rival partial nearest to the candidate's odd harmonic. The third
                    // harmonic of 60, 784.9 Hz, over 392 Hz for rival 67 rounds to 2, so j is 1.
                    // The stored index counts from 0 and readers must add 1 before calling Entry.
                    const int32_t j = std::clamp (static_cast<int32_t> (std::lroundf (own.frequency / ChordNoteFrequency (m))), 1, kPartials) - 1;
                    const auto& other = Entry (m, j + 1);
                    for (size_t w = 0; w < 2; ++w)
                    {
                        auto& model = overlaps[static_cast<size_t> (n - kFirstCandidate)][static_cast<size_t> (m - kFirstNote)][static_cast<size_t> (hi)][w];
                        model.rivalPartial = j;
                        float kmCentre = 0.0f, kmSides = 0.0f;
                        model.en = 0.001f;
                        model.em = 0.001f;
                        for (int32_t k = 0; k < 5; ++k)
                        {
                            model.kn[static_cast<size_t> (k)] = own.kernels[w][static_cast<size_t> (6 + k)];
                            // Reads the rival's kernel at the same absolute bins as the
                            // candidate's. If the rival's partial sits two bins higher, the centre
                            // k = 2 reads index 6; bins beyond the kernel count as zero.
                            const int32_t at = own.bin - other.bin + 6 + k;
                            model.km[static_cast<size_t> (k)] = at >= 0 && at < kKernel ? other.kernels[w][static_cast<size_t> (at)] : std::complex<float> {};
                            // The centre bin stays out of the sums, so the fit uses the four side
                            // bins and its prediction is tested on a bin it has not seen.
                            if (k == 2)
                            {
                                kmCentre = Energy (model.km[2]);
                                continue;
                            }
                            kmSides += Energy (model.km[static_cast<size_t> (k)]);
                            model.en += Energy (model.kn[static_cast<size_t> (k)]);
                            model.em += Energy (model.km[static_cast<size_t> (k)]);
                            model.c += model.km[static_cast<size_t> (k)] * std::conj (model.kn[static_cast<size_t> (k)]);
                        }
                        model.valid = own.bin >= 3 && own.bin <= 237 && kmCentre > 0.0012f && kmSides > 0.018f;
                        // The inverse for solving both amplitudes jointly. When the two kernels
                        // have nearly the same shape the difference goes to zero, and the floor
                        // limits the inverse to about 28.6 / en.
                        model.inverse = 1.0f / std::max (model.en - Energy (model.c) / model.em, 0.035f * model.en);
                    }
                }
    }

    // Tables from the constructor are kept. With filled at 0, AnalyseNote returns an invalid
    // verdict until the ring is full again.
    void ChordAnalysis::Reset() noexcept
    {
        for (auto& spectrum : ring)
            spectrum = {};
        index = 0;
        filled = 0;
        hold = {};
        matches = {};
        matchesFresh = false;
    }

    void ChordAnalysis::PushSpectrum (const FftAnalyser& analyser, const TrackerFrame& frame) noexcept
    {
        index = (index + 1) % kRing;
        filled = std::min (filled, kRing - 1) + 1;
        // The partial measurements belong to the previous spectrum from here on; clearing the flag
        // makes the next query redo them once for all its rivals.
        matchesFresh = false;
        auto& spectrum = ring[static_cast<size_t> (index)];
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t k = 0; k < kBins; ++k)
                spectrum[static_cast<size_t> (bank)][static_cast<size_t> (k)] = analyser.Pair (bank, k).x;
        // Counters drop before the frame's notes are set to 3, so a note in the frame stands at 3
        // after the call. Once absent it goes through 2, 1 and 0 over three pushes and stays at 0.
        for (auto& counter : hold)
            counter = std::max (counter, 1) - 1;
        for (int32_t v = 0; v < frame.count && v < TrackerFrame::kMaximumNotes; ++v)
        {
            const long p = std::lroundf (frame.notes[v].pitch);
            if (p >= kFirstNote && p < kFirstNote + kNotes)
                hold[static_cast<size_t> (p - kFirstNote)] = 3;
        }
    }

    // Fits the second bank, matching the longer window's kernel, and checks the phase over the
    // spectra 0, 2 and 4 pushes back.
    void ChordAnalysis::MeasurePartials() noexcept
    {
        const auto& now = Back (0)[1];
        const auto& twoAgo = Back (2)[1];
        const auto& fourAgo = Back (4)[1];
        for (int32_t m = kFirstNote; m < kFirstNote + kNotes; ++m)
            for (int32_t p = 1; p <= kPartials; ++p)
            {
                auto& match = matches[static_cast<size_t> (m - kFirstNote)][static_cast<size_t> (p - 1)];
                const auto& entry = Entry (m, p);
                const int32_t b = entry.bin;
                // Keeps the five bins read around b within 1..239, and clears the entry so that no
                // older value survives.
                if (b < 3 || b > 237)
                {
                    match = {};
                    continue;
                }
                std::complex<float> projection {};
                float sx = 1e-11f, sk = 1e-9f;
                for (int32_t j = b - 2; j <= b + 2; ++j)
                {
                    const auto& x = now[static_cast<size_t> (j)];
                    const auto& k = entry.kernels[1][static_cast<size_t> (j - b + 8)];
                    projection += x * std::conj (k);
                    sx += Energy (x);
                    sk += Energy (k);
                }
                const std::complex<float> rotated2 = entry.rotation * twoAgo[static_cast<size_t> (b)];
                const std::complex<float> rotated4 = entry.rotation * entry.rotation * fourAgo[static_cast<size_t> (b)];
                const std::complex<float> sum = now[static_cast<size_t> (b)] + rotated2 + rotated4;
                // Three spectra of equal level that turn at the partial's rate give 9 / (3 * 3) =
                // 1; a partial present in the newest alone gives 1/3.
                const float coherence = Energy (sum) / (3.0f * (Energy (now[static_cast<size_t> (b)]) + Energy (rotated2) + Energy (rotated4)) + 1e-10f);
                const float fit = Clamp01 (Energy (projection) / (sx * sk));
                // A perfectly fitting partial present in the newest spectrum alone reaches 0.72 /
                // 3 + 0.28 = 0.52, just under the 0.53 ScoreRival asks for, but over the 0.48 used
                // for the octave in AnalyseNote.
                match.quality = (0.72f * coherence + 0.28f) * fit;
                match.amplitude = Magnitude (projection) / sk * match.quality;
            }
        matchesFresh = true;
    }

    std::pair<int32_t, float> ChordAnalysis::ScoreRival (int32_t candidate, int32_t rival) const noexcept
    {
        static constexpr float kDivisors[kPartials] { 1.0f, 1.1045360565185547f, 1.2f, 1.2884098291397095f,
                                                      1.3711309432983398f, 1.4491376876831055f, 1.523154616355896f,
                                                      1.5937377214431763f };
        const float f0 = ChordNoteFrequency (candidate);
        int32_t count = 0;
        float best = 0.0f, second = 0.0f;
        for (int32_t p = 1; p <= kPartials; ++p)
        {
            const float frequency = Entry (rival, p).frequency;
            const long k = std::lroundf (frequency / f0);
            // Partials that fall on a harmonic of the candidate say nothing about the rival. For
            // 60 against 67 the second partial, 784.0 Hz, is within 1 Hz of the third harmonic and
            // is skipped, while the first, 392 Hz, counts. The 27 Hz limit applies below about
            // 2077 Hz.
            if (k > 0 && std::abs (frequency - static_cast<float> (k) * f0) < std::max (0.013f * frequency, 27.0f))
                continue;
            const auto& match = Match (rival, p);
            if (match.quality < 0.53f || match.amplitude < 0.00011f)
                continue;
            ++count;
            // The growing divisors make the same amplitude count for less at a higher partial.
            const float v = match.amplitude / kDivisors[p - 1];
            if (v > best)
            {
                second = best;
                best = v;
            }
            else if (v > second)
                second = v;
        }
        // The geometric mean is zero unless two partials were found, so one strong peak
        // contributes just 0.18 of itself.
        const float strength = 0.18f * best + std::sqrt (best * second);
        // A held rival needs no minimum of partials, and its bonus of 0.0016 alone lifts it over
        // the 0.00017 that AnalyseNote requires. Others need two unshared partials.
        if (Held (rival))
            return { count, strength + 0.0016f };
        return { count, count >= 2 ? strength : 0.0f };
    }

    // Tests odd harmonics 1, 3, 5 and 7 in both windows. Both notes index tables unchecked, so n
    // must be a candidate and m a note of the table range.
    RivalExplanation ChordAnalysis::ExplainByRival (int32_t n, int32_t m) noexcept
    {
        if (! matchesFresh)
            MeasurePartials();
        RivalExplanation result;
        result.rival = m;
        result.held = Held (m) ? 1 : 0;
        std::tie (result.unsharedCount, result.rivalScore) = ScoreRival (n, m);

        constexpr float kEpsilon = 1e-10f;
        struct HarmonicTerms
        {
            float a, f0, f1, f2, f3, own;
        };
        std::array<HarmonicTerms, 4> terms {};
        int32_t used = 0;
        float largest = 0.0f;
        for (int32_t hi = 0; hi < 4; ++hi)
        {
            const auto& own = Entry (n, 2 * hi + 1);
            const int32_t b = own.bin;
            if (b < 3 || b > 237)
                continue;
            // Residual energies with no model, the candidate alone, the rival alone and both.
            float energies[4] {};
            float unexplainedChange = 0.0f, rivalChange = 0.0f;
            for (size_t w = 0; w < 2; ++w)
            {
                const auto& model = overlaps[static_cast<size_t> (n - kFirstCandidate)][static_cast<size_t> (m - kFirstNote)][static_cast<size_t> (hi)][w];
                const std::complex<float> rn = own.rotation;
                const std::complex<float> rm = Entry (m, model.rivalPartial + 1).rotation;
                std::complex<float> observed[3];
                // Centre predictions of the candidate alone, the rival alone, and each part of the joint fit.
                std::complex<float> candidateAlone[3] {}, rivalAlone[3] {}, jointCandidate[3] {}, jointRival[3] {};
                for (int32_t f = 0; f < 3; ++f)
                {
                    const auto& x = Back (2 * f)[w];
                    observed[f] = x[static_cast<size_t> (b)];
                    // Without a usable overlap the predictions stay zero, so all four residuals
                    // equal the observation and the rival gets no credit for energy removed.
                    if (! model.valid)
                        continue;
                    std::complex<float> pn {}, pm {};
                    for (int32_t k = 0; k < 5; ++k)
                        if (k != 2)
                        {
                            const auto& value = x[static_cast<size_t> (b - 2 + k)];
                            pn += std::conj (model.kn[static_cast<size_t> (k)]) * value;
                            pm += std::conj (model.km[static_cast<size_t> (k)]) * value;
                        }
                    const std::complex<float> an = pn / model.en;
                    const std::complex<float> am = pm / model.em;
                    // Solves the two-by-two least-squares equations: first the candidate's
                    // amplitude with the rival's share removed, then the rival's with the
                    // candidate's removed.
                    const std::complex<float> bn = (pn - model.c * am) * model.inverse;
                    const std::complex<float> bm = (pm - std::conj (model.c) * bn) / model.em;
                    candidateAlone[f] = an * model.kn[2];
                    rivalAlone[f] = am * model.km[2];
                    jointCandidate[f] = bn * model.kn[2];
                    jointRival[f] = bm * model.km[2];
                }
                // Mixes in a quarter of the prediction from two pushes earlier, turned to the
                // present phase. Two smoothed frames therefore take three observed ones.
                const auto smooth = [] (const std::complex<float>* pred, std::complex<float> rotation, int32_t f) {
                    return 0.75f * pred[f] + 0.25f * rotation * pred[f + 1];
                };
                std::complex<float> predictions[4][2] {};
                for (int32_t f = 0; f < 2; ++f)
                {
                    predictions[1][f] = smooth (candidateAlone, rn, f);
                    predictions[2][f] = smooth (rivalAlone, rm, f);
                    predictions[3][f] = smooth (jointCandidate, rn, f) + smooth (jointRival, rm, f);
                }
                std::complex<float> residualNow[4], residualBefore[4];
                for (int32_t model_ = 0; model_ < 4; ++model_)
                {
                    residualNow[model_] = observed[0] - predictions[model_][0];
                    residualBefore[model_] = observed[1] - predictions[model_][1];
                    // About two thirds of the weight goes to what changed between the frames after
                    // the expected rotation, the rest to the level itself, so an onset weighs more
                    // than a steady remainder.
                    energies[model_] += 0.66f * Energy (residualNow[model_] - rn * residualBefore[model_])
                                        + 0.34f * (Energy (residualNow[model_]) + 0.4f * Energy (residualBefore[model_]));
                }
                unexplainedChange += Energy (observed[0] - rn * observed[1]);
                rivalChange += Energy (residualNow[2] - rn * residualBefore[2]);
            }
            const float a = std::max (std::sqrt (energies[0]) - 0.00014f, 0.0f);
            // Harmonics with next to no energy are dropped, so terms holds just the first used
            // entries.
            if (a == 0.0f)
                continue;
            const float none = energies[0] + kEpsilon;
            const float q = Match (n, 2 * hi + 1).quality;
            auto& t = terms[static_cast<size_t> (used++)];
            t.a = a;
            // With energies of 1.0 for no model, 0.4 for the candidate, 0.1 for the rival and 0.08
            // for both, f0 is 0.9, f2 is 0.3 and f3 is 0.02: the rival explains nearly all and the
            // candidate adds little.
            t.f0 = Clamp01 (1.0f - energies[2] / none);
            t.f1 = Clamp01 (1.0f - rivalChange / (0.05f * energies[0] + unexplainedChange + kEpsilon));
            t.f2 = std::clamp ((energies[1] - energies[2]) / none, -1.0f, 1.0f);
            t.f3 = Clamp01 ((energies[2] - energies[3]) / none);
            t.own = std::max (Clamp01 (energies[2] / none) * Clamp01 (2.8f * (q - 0.46f)), t.f3);
            largest = std::max (largest, a);
        }

        float total = 0.0f;
        for (int32_t i = 0; i < used; ++i)
            total += terms[static_cast<size_t> (i)].a;
        // Too little energy to judge: the rival, its held state and its partial score are
        // returned, the fit scores keep their defaults. This also avoids dividing by a zero total.
        if (total < 0.00035f)
            return result;
        for (int32_t i = 0; i < used; ++i)
        {
            const auto& t = terms[static_cast<size_t> (i)];
            result.f0 += t.a * t.f0 / total;
            result.f1 += t.a * t.f1 / total;
            result.f2 += t.a * t.f2 / total;
            result.f3 += t.a * t.f3 / total;
            result.peak = std::max (result.peak, std::sqrt (t.a / largest) * t.own);
        }
        // The weights add up to 1, and f2 = 0 contributes half of its share. With f0 = 0.9, f1 =
        // 0.8 and f2 = 0.3 the sum is 0.558 + 0.184 + 0.15 = 0.892; a peak of 0.2 and f3 of 0.02
        // lower the residual score to about 0.81.
        result.explainedScore = Clamp01 (0.62f * result.f0 + 0.23f * result.f1 + 0.15f * Clamp01 (1.7f * result.f2 + 0.5f));
        result.residualScore = Clamp01 (result.explainedScore - 0.38f * result.peak - 0.33f * result.f3);
        return result;
    }

    ChordVerdict ChordAnalysis::AnalyseNote (int32_t n, const CandidateDetail& detail) noexcept
    {
        ChordVerdict verdict;
        // The fits reach back four spectra, so no verdict is given before the ring has filled.
        if (n < kFirstCandidate || n >= kFirstCandidate + kCandidates || filled < kRing)
            return verdict;
        if (! matchesFresh)
            MeasurePartials();

        const int32_t octave = n + 12;
        int32_t octaveCount = 0;
        for (int32_t p = 1; p <= 4; ++p)
        {
            const auto& match = Match (octave, p);
            verdict.octaveSum += match.amplitude;
            if (match.amplitude > 0.00019f && match.quality > 0.48f)
                ++octaveCount;
        }
        // An octave that is neither a named rival nor held must show itself by two clear partials
        // and enough total amplitude, and also by its recent score or by two strong even
        // harmonics. An unmeasured score of -20 fails the first of these. The amplitude sum is
        // returned even when the verdict is invalid.
        if (detail.rival0 != octave && detail.rival1 != octave && ! Held (octave))
        {
            if (octaveCount < 2 || verdict.octaveSum <= 0.0007f)
                return verdict;
            if (! (detail.octaveAboveScore > 1.1f) && ! (detail.strongEvenCount >= 2.0f && detail.evenQuality > 0.49f))
                return verdict;
        }
        verdict.valid = 1;

        struct Ranked
        {
            int32_t rival;
            float score;
        };
        // Held rivals, then the others, each the five best by rival score.
        std::array<std::array<Ranked, 5>, 2> lists {};
        std::array<int32_t, 2> sizes {};
        for (int32_t m = kFirstNote; m < kFirstNote + kNotes - 1; ++m)
        {
            if (Excluded (n, m))
                continue;
            const float s = ScoreRival (n, m).second;
            if (! (s > 0.00017f))
                continue;
            // Separate lists mean that strong notes not held cannot push a held rival out of the
            // five places.
            const size_t which = Held (m) ? 0 : 1;
            auto& list = lists[which];
            auto& size = sizes[which];
            int32_t at = size;
            // Insertion into a descending list; on equal scores the lower note stays ahead. A
            // newcomer ranked third in a full list moves two entries down and the fifth drops out.
            while (at > 0 && s > list[static_cast<size_t> (at - 1)].score)
                --at;
            if (at >= 5)
                continue;
            for (int32_t i = std::min (size, 4); i > at; --i)
                list[static_cast<size_t> (i)] = list[static_cast<size_t> (i - 1)];
            list[static_cast<size_t> (at)] = { m, s };
            size = std::min (size + 1, 5);
        }
        // At most ten rivals get the costly fit. The three winners are chosen separately and may
        // be different notes; held rivals come first and the comparisons are strict, so on a tie
        // the held one stays.
        for (size_t which = 0; which < 2; ++which)
            for (int32_t i = 0; i < sizes[which]; ++i)
            {
                const RivalExplanation explanation = ExplainByRival (n, lists[which][static_cast<size_t> (i)].rival);
                if (explanation.held && explanation.explainedScore > verdict.bestHeld.explainedScore)
                    verdict.bestHeld = explanation;
                if (explanation.explainedScore > verdict.best.explainedScore)
                    verdict.best = explanation;
                if (explanation.residualScore > verdict.bestResidual.residualScore)
                    verdict.bestResidual = explanation;
            }
        return verdict;
    }
}
