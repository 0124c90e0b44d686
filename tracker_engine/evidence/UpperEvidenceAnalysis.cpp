/*
 * Scores how strongly the even harmonics of a note start together. PushSpectrum stores one pair of
 * spectra per hop in a ring and thereby outdates the cached histories; PartialHistory turns the
 * ring into 25 hops of onset and level for one partial, at most once per hop. AnalyseNote picks up
 * to two rivals, merges the histories into odd, even and rival series, and fits and tests each
 * usable even harmonic in six windows. The windows are then scored and the best one is reported.
 * AnalyseNote therefore needs the current hop to be pushed first.
 */
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"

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
        // Equal temperament around note 69 at 440 Hz; note 81 gives 880 Hz.
        float UpperNoteFrequency (int32_t note) { return 440.0f * std::exp2 (static_cast<float> (note - 69) / 12.0f); }

        float Unit (float v) { return std::clamp (v, 0.0f, 1.0f); }

        // How far a partial lies from the nearest harmonic k of f0, 0 at 5 Hz and 1 well clear; false unless k is
        // 1..16.
        bool HarmonicDistance (float frequency, float f0, float& distance)
        {
            // For 1000 Hz against an f0 of 330 Hz, k is 3 and the offset 10 Hz, so the distance is
            // (10 - 5) / 39, about 0.13. The 39 Hz width holds up to roughly 2786 Hz, above which
            // 1.4 percent of the frequency takes over. An offset under 5 Hz gives a negative
            // distance, which callers have to handle.
            const long k = std::lroundf (frequency / f0);
            if (k < 1 || k > 16)
                return false;
            distance = (std::abs (frequency - static_cast<float> (k) * f0) - 5.0f) / std::max (0.014f * frequency, 39.0f);
            return true;
        }

        // A regularised two-regressor least-squares fit with both coefficients in 0..5.
        struct TwoFit
        {
            // b0 and b1 have no default, so an instance needs all five values in braces. Together
            // with the small diagonal terms they act as a prior: without data, Solve returns b0 /
            // g00 and b1 / g11.
            float g00 = 3e-4f, g11 = 3e-4f, g01 = 0.0f, b0, b1;

            void Add (float y, float x0, float x1)
            {
                g00 += x0 * x0;
                g11 += x1 * x1;
                g01 += x0 * x1;
                b0 += y * x0;
                b1 += y * x1;
            }

            // Clamping one coefficient of the joint solution leaves the other no longer optimal,
            // so c1 is solved again for the clamped c0, and then c0 for that c1. If c1 ends at 0,
            // c0 becomes the plain one-regressor fit b0 / g00.
            std::pair<float, float> Solve() const
            {
                const float determinant = std::max (g00 * g11 - g01 * g01, 1e-11f);
                float c0 = std::clamp ((b0 * g11 - b1 * g01) / determinant, 0.0f, 5.0f);
                const float c1 = std::clamp ((b1 - g01 * c0) / g11, 0.0f, 5.0f);
                c0 = std::clamp ((b0 - g01 * c1) / g00, 0.0f, 5.0f);
                return { c0, c1 };
            }
        };

        using Series = std::array<float, UpperEvidenceAnalysis::kHistory>;

        // Emphasises growth over the previous hop: a steady 0.1 stays 0.1, a step from 0 to 0.1
        // gives 0.13, and a drop from 0.5 to 0.1 gives 0. It needs s to be at least 1.
        float Rise (const Series& x, int32_t s) { return std::max (1.3f * x[static_cast<size_t> (s)] - 0.3f * x[static_cast<size_t> (s - 1)], 0.0f); }
    }

    UpperEvidenceAnalysis::UpperEvidenceAnalysis (int32_t rate)
    {
        if (rate != 44100 && rate != 48000)
            throw std::invalid_argument ("Unsupported upper evidence rate");
        // The factor is 1 / 2048, so a bin is 23.4375 Hz wide at 48000.
        const float binWidth = static_cast<float> (rate) * 0.00048828125f;
        for (int32_t m = kFirstNote; m < kFirstNote + kNotes; ++m)
        {
            const float f0 = UpperNoteFrequency (m);
            // Neighbour bins for the contrast lie 0.38 of f0 away, between two harmonics, but at
            // least two bins off. At 48000 this is 2 bins for note 40 and 18 for note 85.
            const int32_t spread = std::max (static_cast<int32_t> (std::lroundf (0.38f * f0 / binWidth)), 2);
            for (int32_t p = 1; p <= kPartials; ++p)
            {
                auto& record = records[static_cast<size_t> (m - kFirstNote)][static_cast<size_t> (p - 1)];
                record.frequency = static_cast<float> (p) * f0;
                // Phase advance of a steady partial over 256 samples. PartialHistory applies it
                // between spectra two hops apart, so it has to change along with that distance or
                // the hop size.
                const double angle = 2.0 * M_PI * record.frequency * 256.0 / rate;
                record.rotation = { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
                const auto bin = static_cast<int32_t> (std::lroundf (record.frequency / binWidth));
                // At 48000, partial 6 of note 85 rounds to bin 284 and gets -1. The neighbour bins
                // computed below have no meaning for such a record and are not read.
                record.bin = bin >= 2 && bin <= 237 ? bin : -1;
                record.lowerBin = std::max (record.bin - spread, 1);
                record.upperBin = std::min (record.bin + spread, kBins - 1);
            }
        }
    }

    void UpperEvidenceAnalysis::Reset() noexcept
    {
        for (auto& spectrum : ring)
            spectrum = {};
        // Record stamps of 0 never equal a running hopStamp, which starts at 1, so every history
        // is recomputed after a reset.
        index = 0;
        filled = 0;
        hopStamp = 1;
        for (auto& note : records)
            for (auto& record : note)
                record.stamp = 0;
    }

    void UpperEvidenceAnalysis::PushSpectrum (const FftAnalyser& analyser) noexcept
    {
        index = (index + 1) % kRing;
        // Counts up to kRing and stays there: 26 becomes 27, and 27 remains 27.
        filled = std::min (filled, kRing - 1) + 1;
        // Advancing the stamp invalidates all cached histories at once. On the wrap from 65535 to
        // 0 the stamps are cleared, since a history left from the previous cycle could otherwise
        // match a reused number and pass as current.
        if (++hopStamp == 0)
        {
            for (auto& note : records)
                for (auto& record : note)
                    record.stamp = 0;
            hopStamp = 1;
        }
        auto& spectrum = ring[static_cast<size_t> (index)];
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t k = 0; k < kBins; ++k)
                spectrum[static_cast<size_t> (bank)][static_cast<size_t> (k)] = analyser.Pair (bank, k).x;
    }

    // Neither argument is checked, so both must be within the ranges given in the header. The
    // reference points into records and stays valid, but its contents change when the same partial
    // is recomputed on a later hop.
    const UpperEvidenceAnalysis::History& UpperEvidenceAnalysis::PartialHistory (int32_t note, int32_t partial) noexcept
    {
        auto& record = records[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (partial - 1)];
        if (record.stamp == hopStamp)
            return record.history;
        record.stamp = hopStamp;
        if (record.bin < 0)
        {
            record.history = {};
            return record.history;
        }
        const auto bin = static_cast<size_t> (record.bin);
        for (int32_t k = 0; k < kHistory; ++k)
        {
            // The first entry has age 24 and compares Back (24) with Back (26), the oldest slot.
            // The ring therefore has to hold two hops more than the history. Slots not yet filled
            // are zero after a reset.
            const int32_t age = kHistory - 1 - k;
            const auto& now = Back (age);
            const auto& before = Back (age + 2);
            float v[2];
            for (size_t bank = 0; bank < 2; ++bank)
            {
                const std::complex<float> z1 = now[bank][bin];
                const std::complex<float> z2 = before[bank][bin];
                const float m2 = Magnitude (z2);
                // Mixes deviation from the rotated older value with growth in magnitude. A steady
                // partial cancels in both and falls below zero through the 8.5 percent margin; one
                // appearing from silence with magnitude m gives m - 4.5e-5. One that vanishes
                // gives 0.54 - 0.46 - 0.085 of its old magnitude, just under zero, so endings do
                // not count as onsets.
                v[bank] = std::max (0.54f * Magnitude (z1 - record.rotation * z2) + 0.46f * (Magnitude (z1) - m2) - 0.085f * m2 - 4.5e-5f, 0.0f);
            }
            const float energy = 0.76f * v[0] + 0.24f * v[1];
            const float level = 0.76f * Magnitude (now[0][bin]) + 0.24f * Magnitude (now[1][bin]);
            const float contrast = Magnitude (now[1][bin])
                                   - 0.25f * (Magnitude (now[1][static_cast<size_t> (record.lowerBin)]) + Magnitude (now[1][static_cast<size_t> (record.upperBin)]));
            const float relative = contrast / (level + 0.00015f);
            // Scales the onset by how far the partial stands out from its neighbours. With equal
            // magnitudes everywhere the contrast is half the level, which gives a factor of about
            // 0.71; no contrast leaves 0.42.
            const float factor = relative < 0.0f ? 0.42f : 0.42f + 0.58f * std::min (1.0f, relative);
            record.history.onset[static_cast<size_t> (k)] = factor * std::sqrt (energy);
            // The added constant keeps the level above zero, because AnalyseNote divides onsets by
            // it.
            record.history.level[static_cast<size_t> (k)] = std::sqrt (level + 0.00012f);
        }
        return record.history;
    }

    UpperEvidence UpperEvidenceAnalysis::AnalyseNote (int32_t n, const ChordVerdict& verdict, const CandidateDetail& detail,
                                                      const TrackerFrame& frame) noexcept
    {
        UpperEvidence result;
        // The note range also keeps every Record access for n inside the table. A rejected call
        // returns the defaults, with windowAge and both rivals at -1.
        if (n < 52 || n > 73 || filled < 4)
            return result;

        // The octaves share partials with n. All partials of n + 12, for example, fall on even
        // harmonics of n, so as a rival it would explain away the very onsets under test.
        const auto excluded = [n] (int32_t r) { return r < kFirstNote || r >= kFirstNote + kNotes || r == n || r == n - 12 || r == n + 12 || r == n + 24; };
        const int32_t rival1 = excluded (verdict.bestResidual.rival) ? -1 : verdict.bestResidual.rival;
        int32_t rival2 = -1;
        float rivalLevel = 0.0f;
        // Keeps the loudest candidate by the newest bank 1 magnitude at its fundamental; on a tie
        // the earlier offer stays. Notes from the frame get a bonus: one at 0.0010 counts as
        // 0.0014 and beats a detail rival at 0.0013. The exclusion test must come first, as it
        // guards the index into records.
        const auto offer = [&] (int32_t r, float bonus) {
            if (excluded (r) || r == rival1 || Record (r, 1).bin < 0)
                return;
            const float level = Magnitude (Back (0)[1][static_cast<size_t> (Record (r, 1).bin)]) + bonus;
            if (level > rivalLevel)
            {
                rivalLevel = level;
                rival2 = r;
            }
        };
        for (int32_t v = 0; v < frame.count && v < TrackerFrame::kMaximumNotes; ++v)
            offer (static_cast<int32_t> (std::lroundf (frame.notes[v].pitch)), 0.0004f);
        offer (detail.rival0, 0.0f);
        offer (detail.rival1, 0.0f);
        result.rival1 = rival1;
        result.rival2 = rival2;

        const float f0 = UpperNoteFrequency (n);
        // How much of a partial of n is n's own against a rival that could share it.
        const auto sharingWeight = [] (float frequency, int32_t rival) {
            float distance = 0.0f;
            if (rival < 0 || ! HarmonicDistance (frequency, UpperNoteFrequency (rival), distance))
                return 1.0f;
            // Partial 3 of note 60 (784.9 Hz) lies within 1 Hz of the second harmonic of note 67,
            // so it gets the minimum of 0.23.
            return distance < 0.0f ? 0.23f : 0.23f + 0.77f * std::min (1.0f, distance);
        };

        Series even {}, odd {};
        float evenWeight = 0.0f, oddWeight = 0.0f;
        struct Kept
        {
            const History* history;
            float weight;
        };
        // Six slots match the even partials 2 to 12; a kPartials of 14 or more would overrun them.
        // The stored pointers remain valid because records never reallocates.
        std::array<Kept, 6> kept {};
        int32_t keptCount = 0;
        for (int32_t p = 1; p <= kPartials; ++p)
        {
            const auto& record = Record (n, p);
            const bool isEven = p % 2 == 0;
            if (record.bin < 0 || (! isEven && p > 7))
                continue;
            const float w = sharingWeight (record.frequency, rival1) * sharingWeight (record.frequency, rival2);
            const History& history = PartialHistory (n, p);
            // Two rivals sharing a partial would leave 0.23 * 0.23, about 0.05. The floor keeps it
            // at 0.1 for an even and 0.3 for an odd partial, so neither series loses it entirely.
            const float weight = std::max (w, isEven ? 0.1f : 0.3f);
            auto& sum = isEven ? even : odd;
            for (int32_t k = 0; k < kHistory; ++k)
                sum[static_cast<size_t> (k)] += weight * history.onset[static_cast<size_t> (k)];
            if (isEven)
            {
                evenWeight += weight;
                kept[static_cast<size_t> (keptCount++)] = { &history, weight };
            }
            else
                oddWeight += weight;
        }
        // Only odd becomes a mean here. The even series stays a weighted sum so that a single
        // harmonic can be subtracted from it below.
        if (oddWeight > 0.0f)
            for (auto& v : odd)
                v /= oddWeight;

        Series rivals {};
        float rivalWeight = 0.0f;
        for (const int32_t r : { rival1, rival2 })
        {
            if (r < kFirstNote || r >= kFirstNote + kNotes)
                continue;
            for (int32_t p = 1; p <= 6; ++p)
            {
                const auto& record = Record (r, p);
                if (record.bin < 0)
                    continue;
                float distance = 0.0f;
                // Rival partials near a harmonic of n would carry n's own onsets into the rival
                // series. Below about 2786 Hz, one has to be more than 12.8 Hz away to pass the
                // 0.2 limit.
                const float weight = HarmonicDistance (record.frequency, f0, distance) ? Unit (distance) : 1.0f;
                if (! (weight > 0.2f))
                    continue;
                const History& history = PartialHistory (r, p);
                for (int32_t i = 0; i < kHistory; ++i)
                    rivals[static_cast<size_t> (i)] += weight * history.onset[static_cast<size_t> (i)];
                rivalWeight += weight;
            }
        }
        if (rivalWeight > 0.0f)
            for (auto& v : rivals)
                v /= rivalWeight;

        struct WindowSums
        {
            float s0, s1, s2, s3, s4, s5;
            int32_t count;
        };
        std::array<WindowSums, 6> windows {};
        for (int32_t j = 0; j < keptCount; ++j)
        {
            const auto& own = kept[static_cast<size_t> (j)];
            // The other even harmonics need enough combined weight to predict this one, which also
            // keeps the divisor below away from zero. With weights 1 and 0.1, the first is skipped
            // and the second is tested against the first.
            if (! (evenWeight - own.weight > 0.55f))
                continue;
            const auto& a = own.history->onset;
            const auto& b = own.history->level;
            Series others {};
            // Leaves the tested harmonic out so that it cannot explain itself. Weights 1 and 0.5
            // with onsets 0.2 and 0.1 sum to 0.25; without the first, (0.25 - 0.2) / 0.5 gives
            // 0.1.
            for (int32_t k = 0; k < kHistory; ++k)
                others[static_cast<size_t> (k)] = (even[static_cast<size_t> (k)] - own.weight * a[static_cast<size_t> (k)]) / (evenWeight - own.weight);
            for (int32_t d = 0; d < 6; ++d)
            {
                // Without data these start values yield coefficients of 0.9 and 0.18 for the level
                // fit, and 0.65 and 0.12 for the onset fit.
                TwoFit level { 3e-4f, 3e-4f, 0.0f, 2.7e-4f, 5.4e-5f };
                TwoFit onset { 3e-4f, 3e-4f, 0.0f, 1.95e-4f, 3.6e-5f };
                // Window 0 fits on hops 15 to 22 and is tested on 23 and 24; window 5 fits on 5 to
                // 12 and is tested on 13 and 14. Keeping the test hops out of the fit stops a new
                // onset from training its own prediction. The lowest index read is 3.
                const int32_t first = 14 - 2 * d;
                for (int32_t s = first; s < first + 8; ++s)
                {
                    const auto i = static_cast<size_t> (s);
                    // The level fit relates values of the same hop, while the onset fit predicts
                    // hop s + 1 from hop s and earlier.
                    level.Add (others[i + 1], odd[i + 1], rivals[i + 1]);
                    onset.Add (std::max (a[i + 1] - 0.3f * a[i], 0.0f), Rise (odd, s), Rise (rivals, s));
                }
                // Plain variables, not structured bindings: clang 14 cannot capture bindings in the lambdas below.
                const auto gamma = level.Solve();
                const auto beta = onset.Solve();
                const float gammaOdd = gamma.first, gammaRival = gamma.second;
                const float betaOdd = beta.first, betaRival = beta.second;
                // What the other even harmonics show beyond the odd harmonics and rivals, so a
                // rise common to the whole note is not credited to them.
                const auto residualLevel = [&] (int32_t s) {
                    const auto i = static_cast<size_t> (s);
                    return std::max (others[i] - (gammaOdd * odd[i] + gammaRival * rivals[i]), 0.0f);
                };
                const auto residualRise = [&] (int32_t s) { return std::max (1.25f * residualLevel (s) - 0.25f * residualLevel (s - 1), 0.0f); };
                const auto predicted = [&] (int32_t s) {
                    return 0.3f * a[static_cast<size_t> (s)] + betaOdd * Rise (odd, s) + betaRival * Rise (rivals, s);
                };
                // The start values set delta to 0.85 when the fit hops show no residual rise.
                float numerator = 0.000187f, denominator = 0.00022f;
                for (int32_t s = first; s < first + 8; ++s)
                {
                    const float rise = residualRise (s);
                    numerator += (a[static_cast<size_t> (s + 1)] - predicted (s)) * rise;
                    denominator += rise * rise;
                }
                const float delta = std::clamp (numerator / denominator, 0.0f, 4.0f);

                auto& sums = windows[static_cast<size_t> (d)];
                const int32_t t1 = 23 - 2 * d, t2 = 24 - 2 * d;
                const float a1 = a[static_cast<size_t> (t1)], a2 = a[static_cast<size_t> (t2)];
                const float e1 = a1 - predicted (t1 - 1), e2 = a2 - predicted (t2 - 1);
                const float r1 = residualRise (t1 - 1), r2 = residualRise (t2 - 1);
                // The same errors once the other even harmonics may help; the drop from s0 to s1
                // measures their contribution.
                const float e1Even = e1 - delta * r1, e2Even = e2 - delta * r2;
                const float total = a1 * a1 + a2 * a2;
                const float norm = std::sqrt (total);
                const float q = std::max (a1 / b[static_cast<size_t> (t1)], a2 / b[static_cast<size_t> (t2)]);
                // Grades the onset relative to the level: 0 up to a ratio of 0.11, 0.5 at 0.375
                // and 1 from 0.64.
                const float u = Unit ((q - 0.11f) / 0.53f);
                sums.s0 += own.weight * (e1 * e1 + e2 * e2);
                sums.s1 += own.weight * (e1Even * e1Even + e2Even * e2Even);
                sums.s2 += own.weight * total;
                sums.s3 += own.weight * delta * (a1 * r1 + a2 * r2);
                sums.s4 += own.weight * norm * u;
                sums.s5 += own.weight * norm;
                if (q > 0.29f && own.weight > 0.25f && norm > 0.006f)
                    ++sums.count;
            }
        }

        bool found = false;
        for (int32_t d = 0; d < 6; ++d)
        {
            const auto& sums = windows[static_cast<size_t> (d)];
            // One harmonic cannot show a common start, so at least two clear ones are required,
            // along with enough total onset.
            if (sums.count < 2 || ! (sums.s5 >= 0.018f))
                continue;
            const auto t1 = static_cast<size_t> (23 - 2 * d), t2 = static_cast<size_t> (24 - 2 * d);
            // Two clear harmonics reach at most 2/3, three or more the full value.
            const float support = std::min (static_cast<float> (sums.count) / 3.0f, 1.0f) * Unit (sums.s4 / (sums.s5 + 0.005f));
            const float unexplained = Unit (sums.s0 / (sums.s2 + 1.8e-5f));
            // With s0 at 0.0010 and s1 at 0.0004 the share is about 0.59. If the even harmonics
            // worsen the prediction, the difference is negative and the share is 0.
            const float evenShare = Unit ((sums.s0 - sums.s1) / (sums.s0 + 1.8e-5f));
            const float coupling = Unit (sums.s3 / (sums.s2 + 1.8e-5f));
            // Compares the odd mean with the even mean, which is formed only here. A ratio of 0.28
            // or less costs nothing, 0.705 gives a dominance of 0.5 and a factor of 0.655, and
            // from 1.13 on only 31 percent of the score remains.
            const float g = std::max (odd[t1], odd[t2]) / (std::max (even[t1], even[t2]) / std::max (evenWeight, 0.1f) + 0.004f) - 0.28f;
            const float oddDominance = Unit (g / 0.85f);
            const float score = support * (0.15f * unexplained + 0.58f * evenShare + 0.27f * coupling);
            const float finalScore = score * (1.0f - 0.69f * oddDominance);
            // These two maxima run over all qualifying windows and may come from a different
            // window than the fields set below.
            result.support = std::max (result.support, support);
            result.finalScore = std::max (result.finalScore, finalScore);
            // The flag lets the first qualifying window fill the fields even with a score of 0.
            // Equal scores keep the more recent window, as d starts at the newest.
            if (! found || score > result.score)
            {
                found = true;
                result.score = score;
                result.evenShare = evenShare;
                result.coupling = coupling;
                result.oddDominance = oddDominance;
                result.residual = sums.s0;
                result.residualWithEven = sums.s1;
                result.windowAge = 2 * d;
                result.count = sums.count;
            }
        }
        return result;
    }
}
