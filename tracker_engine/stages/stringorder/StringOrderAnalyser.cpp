/*
 * Looks for two onsets close together at one pitch, one in the odd harmonics of the note and one
 * in the even harmonics, and estimates when each happened. The decimated signal is correlated with
 * sines and cosines in short segments, whose running sums give the spectrum of any stretch by one
 * subtraction. From these come novelty maps over harmonic and onset position, and the pairs of
 * positions are scored on them. Positions count 64 input samples each, backwards from the newest
 * sample, so a larger position is an older onset. Pairs are searched afresh or followed from an
 * earlier result.
 */
#include "tracker_engine/stages/stringorder/StringOrderAnalyser.h"

#include "dsp/fft/VectorRoutines.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace stringorder
{
    namespace
    {
        constexpr int32_t kSamplesPerSegment = 16;

        // The first 12 rows are harmonics 1 to 12; the next 12 lie halfway above them, at 1.5 to
        // 12.5, and serve as a reference for broadband change.
        double Multiplier (int32_t k) noexcept { return k < 12 ? (k % 12) + 1.0 : (k % 12) + 1.5; }
    }

    StringOrderAnalyser::StringOrderAnalyser (int32_t sampleRate) : rate (sampleRate), decimated (kRingLength)
    {
        if (sampleRate != 44100 && sampleRate != 48000)
            throw std::invalid_argument ("Choose 44.1 or 48 kHz.");
        const double fs = sampleRate;
        noteTables.resize (kHighestNote - kLowestNote + 1);
        for (int32_t note = kLowestNote; note <= kHighestNote; ++note)
        {
            auto& table = noteTables[static_cast<size_t> (note - kLowestNote)];
            const double f0 = 440.0 * std::exp2 ((note - 69) / 12.0);
            table.kernels.assign (static_cast<size_t> (kSegments * kFrequencies * 2 * kSamplesPerSegment), 0.0f);
            for (int32_t i = 0; i < kSegments; ++i)
                for (int32_t k = 0; k < kFrequencies; ++k)
                {
                    float* kernel = table.kernels.data() + (i * kFrequencies + k) * 2 * kSamplesPerSegment;
                    for (int32_t n = 0; n < kSamplesPerSegment; ++n)
                    {
                        // Time in input samples relative to the newest one. Each step is 4, the
                        // spacing of the decimated signal, and segment i runs from -(64 i + 60) to
                        // -64 i. With this common origin a steady harmonic keeps its phase from
                        // segment to segment.
                        const double t = -(64.0 * i + 60.0) + 4.0 * n;
                        const double phase = (Multiplier (k) * (f0 * 2.0 * std::numbers::pi) * t) / fs;
                        kernel[n] = static_cast<float> (std::cos (phase));
                        kernel[kSamplesPerSegment + n] = static_cast<float> (std::sin (phase));
                    }
                }
            const auto basis = [&] (TriangleBasis& b, double periods, int32_t least, int32_t most) {
                // The width follows the period of the note: at 48 kHz a fundamental of 110 Hz
                // gives 436 samples per period, hence 6 positions for 0.82 periods and 11 for
                // 1.62.
                b.halfWidth = std::clamp (static_cast<int32_t> (std::lround (periods * fs / (64.0 * f0))), least, most);
                const int32_t m = b.halfWidth;
                b.rows.assign (kPositions * kPositions, 0.0f);
                b.gram.assign (kPositions * kPositions, 0.0f);
                for (int32_t r = m; r < kPositions; ++r)
                {
                    float* row = b.rows.data() + r * kPositions;
                    float squares = 0.0f;
                    for (int32_t c = m; c < kPositions; ++c)
                    {
                        // The triangle is 1 at its centre, 1 / (m + 1) at a distance of m and 0
                        // beyond. Near the ends it is cut off, and the norm below is taken over
                        // what remains, so each row still has unit energy.
                        row[c] = std::max (0.0f, 1.0f - static_cast<float> (std::abs (c - r)) / static_cast<float> (m + 1));
                        squares += row[c] * row[c];
                    }
                    const float norm = std::sqrt (squares);
                    for (int32_t c = 0; c < kPositions; ++c)
                        row[c] /= norm;
                }
                // With unit rows, an entry is the overlap of two triangles: 1 on the diagonal and
                // 0 once their supports no longer meet. PairScore uses it to tell how far one
                // onset leaks into the other.
                for (int32_t r = m; r < kPositions; ++r)
                    for (int32_t c = m; c < kPositions; ++c)
                        b.gram[static_cast<size_t> (r * kPositions + c)] = VectorRoutines::DotProduct (
                            b.rows.data() + r * kPositions, b.rows.data() + c * kPositions, kPositions);
            };
            basis (table.narrow, 0.82, 2, 8);
            basis (table.wide, 1.62, 4, 15);
            // Half a period counted in decimated samples, hence 8 rather than 2 in the divisor.
            table.halfPeriod = static_cast<float> (fs / (8.0 * f0));
        }
    }

    int32_t StringOrderAnalyser::HalfWidth (int32_t note, bool wide) const noexcept
    {
        // The note must lie within kLowestNote to kHighestNote, as it indexes the table directly.
        const auto& table = noteTables[static_cast<size_t> (note - kLowestNote)];
        return wide ? table.wide.halfWidth : table.narrow.halfWidth;
    }

    size_t StringOrderAnalyser::Floats() const noexcept
    {
        size_t floats = 0;
        for (const auto& t : noteTables)
            floats += t.kernels.size() + t.narrow.rows.size() + t.narrow.gram.size() + t.wide.rows.size() + t.wide.gram.size();
        return floats;
    }

    float StringOrderAnalyser::Delayed (const float* newest, int32_t k, float delay) const noexcept
    {
        // Linear interpolation between the two samples around the delay: 54.5 takes half each of
        // the samples 54 and 55 before position k. The delay must not be negative.
        const auto whole = static_cast<int32_t> (delay);
        const float fraction = delay - static_cast<float> (whole);
        return newest[-(k + whole)] * (1.0f - fraction) + newest[-(k + whole + 1)] * fraction;
    }

    bool StringOrderAnalyser::OctaveOnsetTest (int32_t note) const noexcept
    {
        if (note < kLowestNote || note > kHighestNote || decimated.Count() < 8192)
            return false;
        // Points at the newest sample, so negative indices go back in time.
        const float* newest = decimated.Newest (kRingLength) + (kRingLength - 1);
        const float half = noteTables[static_cast<size_t> (note - kLowestNote)].halfPeriod;
        const float one = half;
        const float two = 2.0f * half;
        const float three = 3.0f * half;
        const auto change = [&] (int32_t k) {
            // A signal that repeats every period cancels between the two brackets, and one that
            // repeats every half period cancels inside each bracket. What remains is change within
            // the last one and a half periods before k.
            return (newest[-k] - Delayed (newest, k, one)) - (Delayed (newest, k, two) - Delayed (newest, k, three));
        };
        const auto sum = [&] (int32_t from) {
            float s = 0.0f;
            for (int32_t k = from; k < from + 40; k += 2)
                s += change (k) * change (k);
            return s;
        };
        // Three stretches of 40 decimated samples, the newest first; taking every second sample
        // halves the work.
        const float s1 = sum (0);
        const float s2 = sum (48);
        const float s3 = sum (104);
        float energy = 0.0f;
        for (int32_t k = 0; k < 40; k += 2)
            energy += newest[-k] * newest[-k];
        // The newest change must clearly exceed the older ones: with s2 and s3 both at 1, s1 has
        // to pass 2.08. The constant rejects silence, and the last test asks for more than 5.5
        // percent of the signal's own recent energy.
        return 1.7f * s2 + 0.38f * s3 + 3.0e-8f < s1 && 0.055f * energy < s1;
    }

    StringOrderAnalyser::Peaks StringOrderAnalyser::PickPeaks (const std::array<float, kPositions>& values, int32_t lo,
                                                               int32_t hi, int32_t g) noexcept
    {
        Peaks peaks;
        auto work = values;
        while (peaks.count < 7)
        {
            // Takes the largest remaining value, the lower index on a tie. An empty range leaves p
            // at -1 and ends the search.
            int32_t p = -1;
            for (int32_t i = lo; i < hi; ++i)
                if (p < 0 || work[static_cast<size_t> (i)] > work[static_cast<size_t> (p)])
                    p = i;
            if (p < 0 || ! (work[static_cast<size_t> (p)] > 0.0f))
                break;
            peaks.positions[static_cast<size_t> (peaks.count++)] = p;
            // Blanking g positions to either side keeps the flanks of a peak from being picked as
            // further peaks; -1 fails the test for positive values above.
            for (int32_t i = std::max (lo, p - g); i < std::min (hi, p + g + 1); ++i)
                work[static_cast<size_t> (i)] = -1.0f;
        }
        return peaks;
    }

    StringOrderAnalyser::NoveltyMap StringOrderAnalyser::OnsetNovelty (const Prefix& c, const TriangleBasis& basis,
                                                                       float v) const noexcept
    {
        NoveltyMap map;
        const int32_t m = basis.halfWidth;
        const auto span = static_cast<float> (kPositions - m);
        std::array<std::array<float, kFrequencies>, kPositions> d {};
        std::array<float, kFrequencies> energy {};
        for (int32_t o = m; o < kPositions; ++o)
            for (size_t k = 0; k < kFrequencies; ++k)
            {
                // Differences of running sums give the spectra of three adjoining stretches of m
                // segments: w1 just after the supposed onset o, w2 just before it and w3 before
                // that. The prefix must therefore reach index kPositions - 1 + 2 m.
                const auto w1 = c[static_cast<size_t> (o)][k] - c[static_cast<size_t> (o - m)][k];
                const auto w2 = c[static_cast<size_t> (o + m)][k] - c[static_cast<size_t> (o)][k];
                const auto w3 = c[static_cast<size_t> (o + 2 * m)][k] - c[static_cast<size_t> (o + m)][k];
                // The complex difference also catches a change of phase at equal level. Change
                // that was already going on between the two older stretches is deducted, and a
                // rise in level adds a smaller share.
                d[static_cast<size_t> (o)][k] = std::max (0.0f, std::abs (w1 - w2) - 0.45f * std::abs (w2 - w3))
                                                + 0.28f * std::max (0.0f, std::abs (w1) - std::abs (w2));
                energy[k] += std::norm (w1);
            }
        float mu = 0.0f;
        for (const float e : energy)
            mu += e / 24.0f;
        // A share of the average energy goes into every scale, so a nearly empty frequency is not
        // blown up to the size of a strong one. The term with m * m bounds the scale in silence.
        mu *= 0.18f;
        std::array<float, kFrequencies> scale {};
        for (size_t k = 0; k < kFrequencies; ++k)
            scale[k] = 1.0f / std::sqrt ((0.55f * energy[k] + mu) / span + 6.0e-7f * static_cast<float> (m * m));

        std::array<std::array<float, 12>, kPositions> y {};
        std::array<float, 12> mean {};
        for (int32_t o = m; o < kPositions; ++o)
            for (size_t h = 0; h < 12; ++h)
            {
                const auto& row = d[static_cast<size_t> (o)];
                // v is negative, so novelty halfway above a harmonic counts against it: with v =
                // -0.44, scaled values of 1.0 and 0.5 leave 0.78. A click that excites all
                // frequencies is damped this way.
                const float value = std::max (0.0f, v * scale[h + 12] * row[h + 12] + scale[h] * row[h]);
                y[static_cast<size_t> (o)][h] = value;
                mean[h] += value / span;
            }
        const float root = std::sqrt (static_cast<float> (m));
        for (int32_t o = m; o < kPositions; ++o)
        {
            const int32_t lo = std::max (m, o - m);
            const int32_t hi = std::min (o + m, kPositions - 1);
            const float* kernel = basis.rows.data() + o * kPositions;
            for (size_t h = 0; h < 12; ++h)
            {
                float a = 0.0f;
                // Matches the novelty with the triangle an onset at o would produce, after
                // deducting most of the harmonic's mean, so that constant novelty yields little.
                for (int32_t j = lo; j <= hi; ++j)
                    a += (y[static_cast<size_t> (j)][h] - 0.76f * mean[h]) * kernel[j];
                const float z = std::max (0.0f, a) / root;
                // Index h = 0 is harmonic 1, so even indices feed the odd sum. Each of the six
                // harmonics adds at most 2 / 6, which bounds a sum at 2 and keeps one strong
                // harmonic from dominating.
                map.z[static_cast<size_t> (o)][h] = z;
                (h % 2 == 0 ? map.oddSum : map.evenSum)[static_cast<size_t> (o)] += std::min (z * z, 2.0f) / 6.0f;
            }
        }
        return map;
    }

    OnsetPairResult StringOrderAnalyser::PairScore (const NoveltyMap& map, const TriangleBasis& narrow, int32_t a,
                                                    int32_t b, int32_t variant) const noexcept
    {
        const auto& za = map.z[static_cast<size_t> (a)];
        const auto& zb = map.z[static_cast<size_t> (b)];
        // The cap on the overlap keeps kappa at 0.1164 or more, so the division in clean stays
        // bounded when the two positions nearly coincide.
        const float rho = std::min (narrow.gram[static_cast<size_t> (a * kPositions + b)], 0.94f);
        const float kappa = 1.0f - rho * rho;
        const auto clean = [&] (float x, float y) {
            // Removes the part of x that an onset at the other position would cause through the
            // overlap, then rescales for the energy lost. Triangles that do not overlap leave x
            // unchanged.
            const float r = std::max (0.0f, x - rho * y);
            return std::min (r * r / kappa, 2.0f) / 6.0f;
        };
        float evenAtOdd = 0.0f;
        float evenAtEven = 0.0f;
        for (size_t h = 1; h < 12; h += 2)
        {
            evenAtOdd += clean (za[h], zb[h]);
            evenAtEven += clean (zb[h], za[h]);
        }
        const auto factor = [] (const std::array<float, 12>& z, size_t first, float floor) {
            float s = 0.0f;
            float q = 0.0f;
            for (size_t h = first; h < 12; h += 2)
            {
                s += z[h];
                q += z[h] * z[h];
            }
            // The quotient acts as a count of the harmonics taking part: one alone gives 0 and
            // hence the floor, three equal ones 0.66, four or more about 1. With no novelty at all
            // it is negative and also yields the floor.
            const float spread = (s * s / (q + 1.0e-8f) - 1.0f) * 0.33f;
            return spread < 0.0f ? floor : floor + (1.0f - floor) * std::min (1.0f, spread);
        };
        const float fo = factor (za, 0, 0.5f);
        const float fe = factor (zb, 1, 0.6f);
        const float oddA = map.oddSum[static_cast<size_t> (a)];
        const float oddB = map.oddSum[static_cast<size_t> (b)];
        const float x = fo * (0.16f * evenAtOdd + oddA);
        // Odd harmonics at b suggest that the whole note started there, so part of them is
        // deducted from the even evidence.
        const float y = fe * std::max (0.0f, evenAtEven - 0.42f * oddB);
        OnsetPairResult result;
        result.oddExcess = std::max (0.0f, oddA - 0.63f * oddB);
        // Older pairs count less: 1.8 percent for each millisecond beyond 20 of the newer onset.
        // At 48 kHz position 30 is 40 ms old and gives a divisor of 1.36.
        const float discount
            = 1.0f + 0.018f * std::max (0.0f, static_cast<float> (64 * std::min (a, b)) * 1000.0f / static_cast<float> (rate) - 20.0f);
        if (variant == 1)
        {
            result.score = (oddA + map.evenSum[static_cast<size_t> (b)]) / discount;
            result.oddStrength = oddA;
            result.evenStrength = map.evenSum[static_cast<size_t> (b)];
        }
        else
        {
            // The term with the smaller of x and y rewards pairs in which both onsets are well
            // supported.
            result.score = (0.63f * x + 0.8f * y + 0.38f * std::min (x, y) + 0.19f * result.oddExcess) / discount;
            result.oddStrength = x;
            result.evenStrength = y;
        }
        // The offset keeps the lag of a found pair above zero, which lets BestOnsetPairs read 0 as
        // an empty group.
        result.oddLag = 64 * a + 15;
        result.evenLag = 64 * b + 15;
        return result;
    }

    OnsetPairBlock StringOrderAnalyser::BestOnsetPairs (const NoveltyMap& map, const TriangleBasis& narrow,
                                                        const OnsetPairBlock* previous, int32_t variant) const noexcept
    {
        OnsetPairBlock block;
        const int32_t m = narrow.halfWidth;
        const int32_t lo = m;
        // At 48 kHz positions stop below 66; a pair may lie at most 42 positions apart, and its
        // newer onset at most 34 back.
        const int32_t hi = std::min (static_cast<int32_t> (0.089 * rate / 64.0), 71);
        const double maxSpan = 0.057 * rate;
        const double maxAge = 0.046 * rate;
        const auto valid = [&] (int32_t a, int32_t b) {
            return a >= lo && a < hi && b >= lo && b < hi && std::abs (a - b) >= 2 && 64.0 * std::abs (a - b) <= maxSpan
                   && 64.0 * std::min (a, b) <= maxAge;
        };
        const auto evaluate = [&] (int32_t a, int32_t b) {
            if (! valid (a, b))
                return;
            const auto result = PairScore (map, narrow, a, b, variant);
            // Group 1 holds pairs whose odd onset is the newer one, group 0 those whose even onset
            // is. Each order keeps its own best pair.
            auto& group = block.group[a < b ? 1 : 0];
            if (result.score > group.score)
                group = result;
        };
        if (previous == nullptr)
        {
            const int32_t g = std::max (1, m / 2);
            const Peaks odd = PickPeaks (map.oddSum, lo, hi, g);
            const Peaks even = PickPeaks (map.evenSum, lo, hi, g);
            for (int32_t i = 0; i < odd.count; ++i)
                for (int32_t j = 0; j < even.count; ++j)
                {
                    const int32_t a = odd.positions[static_cast<size_t> (i)];
                    const int32_t b = even.positions[static_cast<size_t> (j)];
                    evaluate (a, b);
                    // Onsets closer than the triangle's half width blur into one peak, so one of
                    // the two is also tried a half width to either side. Positions pushed out of
                    // range are dropped by evaluate.
                    if (std::abs (a - b) < m)
                    {
                        evaluate (a, b - m);
                        evaluate (a - m, b);
                        evaluate (a, b + m);
                        evaluate (a + m, b);
                    }
                }
            return block;
        }
        // Follows earlier pairs instead of searching anew. As samples arrive an onset only moves
        // to older positions, so each is tried 0 to 4 positions further back, at most 256 input
        // samples.
        for (int32_t q = 0; q < 2; ++q)
        {
            const auto& old = previous->group[static_cast<size_t> (q)];
            if (old.oddLag == 0)
                continue;
            const int32_t pa = (old.oddLag - 15) / 64;
            const int32_t pb = (old.evenLag - 15) / 64;
            for (int32_t i = 0; i < 5; ++i)
                for (int32_t j = 0; j < 5; ++j)
                {
                    const int32_t a = pa + i;
                    const int32_t b = pb + j;
                    // The order of the onsets must stay that of the group, or a followed pair
                    // could change sides and compete with the other group.
                    if (valid (a, b) && (a < b ? 1 : 0) == q)
                        evaluate (a, b);
                }
        }
        return block;
    }

    OnsetPairAnalysis StringOrderAnalyser::AnalyseOnsetPairs (int32_t note, uint32_t ownMask, uint32_t carriedMask,
                                                              const OnsetPairBlocks& previous) const noexcept
    {
        OnsetPairAnalysis out;
        // Bit v of a mask asks for variant v: own for a fresh search, carried for following the
        // pairs in previous.
        const uint32_t either = ownMask | carriedMask;
        if (either == 0 || note < kLowestNote || note > kHighestNote || decimated.Count() < 7424)
            return out;
        const auto& table = noteTables[static_cast<size_t> (note - kLowestNote)];
        const float* newest = decimated.Newest (kRingLength) + (kRingLength - 1);
        Prefix c {};
        for (int32_t i = 0; i < kSegments; ++i)
        {
            const float* x = newest - (kSamplesPerSegment * i + 15);
            for (int32_t k = 0; k < kFrequencies; ++k)
            {
                const float* kernel = table.kernels.data() + (i * kFrequencies + k) * 2 * kSamplesPerSegment;
                const std::complex<float> pair { VectorRoutines::DotProduct (x, kernel, kSamplesPerSegment),
                                                 VectorRoutines::DotProduct (x, kernel + kSamplesPerSegment, kSamplesPerSegment) };
                // Entry 0 stays zero and entry i + 1 covers segments 0 to i, so c[q] - c[p] is the
                // sum over segments p to q - 1.
                c[static_cast<size_t> (i + 1)][static_cast<size_t> (k)] = c[static_cast<size_t> (i)][static_cast<size_t> (k)] + pair;
            }
        }

        NoveltyMap narrow = OnsetNovelty (c, table.narrow, -0.12f);
        // Variant 2 works on the narrow map alone and must run first, because the blend further
        // down overwrites that map.
        if ((either & 4u) != 0)
        {
            if ((ownMask & 4u) != 0)
                out.own[2] = BestOnsetPairs (narrow, table.narrow, nullptr, 2);
            if ((carriedMask & 4u) != 0)
                out.carried[2] = BestOnsetPairs (narrow, table.narrow, &previous[2], 2);
        }
        if ((either & 3u) == 0)
            return out;
        const NoveltyMap wide = OnsetNovelty (c, table.wide, -0.44f);
        // The wide map has values only from its own half width on. Newer positions, which the
        // smaller narrow width still reaches, keep their narrow values.
        for (int32_t o = table.wide.halfWidth; o < kPositions; ++o)
        {
            const auto i = static_cast<size_t> (o);
            // The sums are rebuilt rather than blended, since the cap on each harmonic has to
            // apply to the blended value.
            narrow.oddSum[i] = 0.0f;
            narrow.evenSum[i] = 0.0f;
            for (size_t h = 0; h < 12; ++h)
            {
                const float z = 0.48f * narrow.z[i][h] + 0.52f * wide.z[i][h];
                narrow.z[i][h] = z;
                (h % 2 == 0 ? narrow.oddSum : narrow.evenSum)[i] += std::min (z * z, 2.0f) / 6.0f;
            }
        }
        for (int32_t variant = 0; variant < 2; ++variant)
        {
            const uint32_t bit = 1u << variant;
            const auto v = static_cast<size_t> (variant);
            // The narrow basis still supplies the overlaps and the position limits here, although
            // the map now holds blended values.
            if ((ownMask & bit) != 0)
                out.own[v] = BestOnsetPairs (narrow, table.narrow, nullptr, variant);
            if ((carriedMask & bit) != 0)
                out.carried[v] = BestOnsetPairs (narrow, table.narrow, &previous[v], variant);
        }
        return out;
    }
}
