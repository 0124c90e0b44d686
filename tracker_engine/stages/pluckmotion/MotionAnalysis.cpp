/*
 * Tests whether a note's recent sound is better explained by a steady course or by a change of its
 * harmonics. The constructor builds per note cosine and sine templates, their Gram matrices and
 * ridge inverses over block ranges. AnalyseHop projects the newest decimated blocks on the
 * templates and, for each split into before, mid and after, extrapolates several hypotheses to the
 * two newest blocks. Block 1 helps to choose the best steady and best changed course of each kind,
 * and block 0, which no fit or choice uses, measures how well they hold. Blocks count backwards in
 * time, block 0 being the newest.
 */
#include "tracker_engine/stages/pluckmotion/MotionAnalysis.h"

#include "dsp/fft/VectorRoutines.h"
#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace pluckmotion
{
    namespace
    {
        constexpr int32_t kRows = MotionAnalysis::kRows;
        using Matrix = MotionAnalysis::Matrix;
        using Vector20 = std::array<float, kRows>;
        using Segment = MotionAnalysis::Segment;
        using Prefix = std::array<float, kRows * kRows>;

        // Which coefficients a fit may use: those of all ten harmonics, or only the even or odd
        // ones.
        enum class RowSet
        {
            all,
            even,
            odd
        };

        bool InSet (RowSet set, int32_t r) noexcept
        {
            return set == RowSet::all || (set == RowSet::even) == MotionAnalysis::IsEvenRow (r);
        }

        // (gram + ridge)^-1 restricted to the rows and columns of set (zero elsewhere), by Gauss-Jordan elimination in
        // double without row exchanges: the matrix is symmetric positive definite.
        Matrix InvertRidged (const Matrix& gram, float ridge, RowSet set)
        {
            std::array<std::array<double, 2 * kRows>, kRows> a {};
            for (int32_t j = 0; j < kRows; ++j)
            {
                auto& row = a[static_cast<size_t> (j)];
                row[static_cast<size_t> (kRows + j)] = 1.0;
                // A row outside the set becomes a unit row with no coupling, so its pivot is 1 and
                // it leaves the others alone. Its part of the result is left at zero, which lets
                // callers multiply by the full matrix whatever the set.
                if (! InSet (set, j))
                {
                    row[static_cast<size_t> (j)] = 1.0;
                    continue;
                }
                for (int32_t c = 0; c < kRows; ++c)
                    if (InSet (set, c))
                        row[static_cast<size_t> (c)] = gram[static_cast<size_t> (j * kRows + c)];
                row[static_cast<size_t> (j)] += ridge;
            }
            for (size_t p = 0; p < kRows; ++p)
            {
                const double pivot = a[p][p];
                for (auto& value : a[p])
                    value /= pivot;
                // Clears the column above and below the pivot, so the left half ends as the
                // identity and the right half as the inverse, with no back substitution.
                for (size_t q = 0; q < kRows; ++q)
                {
                    if (q == p)
                        continue;
                    const double factor = a[q][p];
                    for (size_t c = 0; c < 2 * kRows; ++c)
                        a[q][c] -= factor * a[p][c];
                }
            }
            Matrix out {};
            for (int32_t r = 0; r < kRows; ++r)
                for (int32_t c = 0; c < kRows; ++c)
                    if (InSet (set, r) && InSet (set, c))
                        out[static_cast<size_t> (r * kRows + c)]
                            = static_cast<float> (a[static_cast<size_t> (r)][static_cast<size_t> (kRows + c)]);
            return out;
        }

        // Returns the segment of blocks a to e - 1, building it only when no earlier split needed
        // the same range. It hands out an index rather than a reference because push_back may move
        // the segments. e must be greater than a, since the sums are divided by their difference.
        int32_t FindOrAddSegment (MotionAnalysis::NoteModel& model, const std::vector<Prefix>& prefix, int32_t a,
                                  int32_t e)
        {
            for (size_t i = 0; i < model.segments.size(); ++i)
                if (model.segments[i].firstBlock == a && model.segments[i].endBlock == e)
                    return static_cast<int32_t> (i);
            Segment segment;
            segment.firstBlock = a;
            segment.endBlock = e;
            const auto blocks = static_cast<float> (e - a);
            // The difference of two running sums gives the range's mean Gram matrix at the same
            // cost for any length.
            for (size_t i = 0; i < segment.gram.size(); ++i)
                segment.gram[i] = (prefix[static_cast<size_t> (e)][i] - prefix[static_cast<size_t> (a)][i]) / blocks;
            // Short segments determine 20 coefficients poorly and get a stronger pull towards
            // zero: 0.091 for one block, 0.0235 for ten.
            const float ridge = 0.075f / static_cast<float> (std::max (e - a, 1)) + 0.016f;
            segment.inverse = InvertRidged (segment.gram, ridge, RowSet::all);
            segment.evenInverse = InvertRidged (segment.gram, ridge, RowSet::even);
            segment.oddInverse = InvertRidged (segment.gram, ridge, RowSet::odd);
            model.segments.push_back (segment);
            return static_cast<int32_t> (model.segments.size()) - 1;
        }

        // Prepares what AnalyseHop needs for one note: templates first, then running Gram sums
        // over them, then the segments and splits that draw on those sums.
        void BuildModel (MotionAnalysis::NoteModel& model, int32_t note, int32_t rate)
        {
            constexpr int32_t blocks = MotionAnalysis::kBlocks;
            constexpr int32_t samples = MotionAnalysis::kBlockSamples;
            const double omega = 2.0 * std::numbers::pi * 440.0 * std::exp2 ((note - 69) / 12.0);
            // Laid out by block, then row, then sample. Harmonic h takes row 2(h - 1) for its
            // cosine and the next row for its sine. Time runs on from block to block, so one
            // coefficient vector describes a steady tone in all of them.
            model.templates.assign (static_cast<size_t> (blocks * kRows * samples), 0.0f);
            for (int32_t b = 0; b < blocks; ++b)
                for (int32_t k = 0; k < samples; ++k)
                {
                    // The newest decimated sample of block 0 lies 16 input samples before the hop's end.
                    const double t = static_cast<double> (4 * k - 140 - 128 * b) / rate;
                    for (int32_t h = 1; h <= 10; ++h)
                    {
                        const double phase = (h * omega) * t;
                        model.templates[static_cast<size_t> ((b * kRows + 2 * (h - 1)) * samples + k)]
                            = static_cast<float> (std::cos (phase));
                        model.templates[static_cast<size_t> ((b * kRows + 2 * (h - 1) + 1) * samples + k)]
                            = static_cast<float> (std::sin (phase));
                    }
                }

            // Entry n holds the sum over blocks 0 to n - 1, with entry 0 zero. The factor 0.03125
            // is 1/32, which makes each block's share a mean over its 32 samples.
            std::vector<Prefix> prefix (blocks + 1);
            for (int32_t n = 0; n < blocks; ++n)
            {
                auto& next = prefix[static_cast<size_t> (n + 1)];
                next = prefix[static_cast<size_t> (n)];
                for (int32_t i = 0; i < kRows; ++i)
                    for (int32_t j = 0; j < kRows; ++j)
                        next[static_cast<size_t> (i * kRows + j)]
                            += 0.03125f * VectorRoutines::DotProduct (model.Template (n, i), model.Template (n, j), samples);
            }

            // The numbers of distinct segments and splits made below: 3 fixed ranges, 5 after, 20
            // mid and 13 before ranges make 41. Changing the start or length lists changes both.
            model.segments.reserve (41);
            model.splits.reserve (20);
            // Blocks 1 and 0 have their own segments for scoring and checking; blocks 2 to 11
            // serve the plain steady fit.
            model.block1Segment = FindOrAddSegment (model, prefix, 1, 2);
            model.block0Segment = FindOrAddSegment (model, prefix, 0, 1);
            model.longSegment = FindOrAddSegment (model, prefix, 2, 12);
            // Tries five ends and four lengths for the middle stretch. Start 5 and length 4 give
            // mid blocks 5 to 8, nine before blocks 9 to 17 and after blocks 2 to 4. The longest
            // reach is start 11 with length 11, whose before segment ends with block 30, so
            // kBlocks must be at least 31.
            for (const int32_t midStart : { 3, 5, 7, 9, 11 })
                for (const int32_t length : { 2, 4, 7, 11 })
                {
                    const int32_t midEnd = midStart + length;
                    MotionAnalysis::Split split;
                    split.midEnd = static_cast<uint32_t> (midEnd);
                    split.midStart = static_cast<uint32_t> (midStart);
                    split.beforeSegment = FindOrAddSegment (model, prefix, midEnd, midEnd + 9);
                    split.midSegment = FindOrAddSegment (model, prefix, midStart, midEnd);
                    // After segments begin at block 2, which keeps the two newest blocks out of
                    // the fits.
                    split.afterSegment = FindOrAddSegment (model, prefix, 2, midStart);
                    model.splits.push_back (split);
                }
        }

        Vector20 Multiply (const Matrix& a, const Vector20& x) noexcept
        {
            using Rows = Eigen::Matrix<float, kRows, kRows, Eigen::RowMajor>;
            using Column = Eigen::Matrix<float, kRows, 1>;
            Vector20 y {};
            // noalias is valid because y is a fresh array that overlaps neither operand.
            Eigen::Map<Column> (y.data()).noalias() = Eigen::Map<const Rows> (a.data()) * Eigen::Map<const Column> (x.data());
            return y;
        }

        float Dot (const Vector20& a, const Vector20& b) noexcept
        {
            float sum = 0.0f;
            for (size_t i = 0; i < kRows; ++i)
                sum += a[i] * b[i];
            return sum;
        }

        // A scale of -1 gives the difference, which is how the callers form residual projections.
        Vector20 Plus (const Vector20& a, const Vector20& b, float scale = 1.0f) noexcept
        {
            Vector20 out {};
            for (size_t i = 0; i < kRows; ++i)
                out[i] = a[i] + scale * b[i];
            return out;
        }

        // A segment's mean template projections and mean energy.
        struct Mean
        {
            Vector20 y {};
            float energy = 0.0f;
        };

        // Mean squared error of the harmonic model c on a segment.
        float SegmentResidual (const Segment& s, const Mean& m, const Vector20& c) noexcept
        {
            // The mean of (x - model)^2 multiplied out, so it needs only projections, energy and
            // Gram matrix and not the samples. Rounding can take it slightly below zero, hence the
            // floor.
            return std::max (0.0f, m.energy - 2.0f * Dot (m.y, c) + Dot (c, Multiply (s.gram, c)));
        }

        // carried is the base plus the scaled vector; total also has the masked fit of the
        // remainder. AnalyseHop compares the two to see what that last fit adds.
        struct Continuation
        {
            Vector20 carried {};
            Vector20 total {};
        };

        // The base coefficients q carried on with the vector v scaled by the gain the segment's residual projections p
        // ask for (pulled towards 1 when the segment says little), plus the masked fit of what is left.
        Continuation FitContinuation (const Segment& s, const Vector20& p, const Vector20& q, const Vector20& v,
                                      const Matrix& masked) noexcept
        {
            // The gain is solved jointly with the masked fit: what the fit could absorb by itself
            // is taken out of both numerator and denominator, so it does not count as support for
            // v.
            const Vector20 u = Multiply (s.gram, v);
            const Vector20 wv = Multiply (masked, p);
            const Vector20 z = Multiply (masked, u);
            const float x = Dot (v, u);
            const float yz = Dot (u, z);
            // The 0.16 * x terms act as a prior for a gain of 1. With v all zero both sides are
            // 1e-11, the gain is 1 and the result is the base plus the masked fit.
            const float num = (Dot (p, v) - Dot (u, wv)) + 0.16f * x + 1.0e-11f;
            const float den = std::max ((x - yz) + 0.16f * x + 1.0e-11f, 1.0e-11f);
            float g = num / den;
            // Keeps the carried vector present and pointing the same way, and stops a weak segment
            // from blowing it up.
            g = g < 0.12f ? 0.12f : std::min (g, 2.5f);
            Continuation out;
            out.carried = Plus (q, v, g);
            // wv - g * z is the masked fit applied to p - g * u, the projections left once the
            // scaled vector is taken off.
            out.total = Plus (out.carried, Plus (wv, z, -g));
            return out;
        }

        // The second largest weighted power of the odd harmonics 1, 3, 5, 7 and 9 of c.
        float SecondOddPower (const Vector20& c, const std::array<float, 5>& weight) noexcept
        {
            // Taking the second largest asks for at least two odd harmonics to agree: powers 9, 4,
            // 1, 0, 0 give 4, while a single strong harmonic gives 0.
            float largest = 0.0f;
            float second = 0.0f;
            for (size_t i = 0; i < 5; ++i)
            {
                // Harmonics 1, 3, 5, 7 and 9 have their cosines in rows 0, 4, 8, 12 and 16.
                const size_t r = 4 * i;
                const float power = weight[i] * (c[r] * c[r] + c[r + 1] * c[r + 1]);
                if (power > largest)
                {
                    second = largest;
                    largest = power;
                }
                else if (power > second)
                    second = power;
            }
            return second;
        }

        // Compares two errors on a scale from -1 to 1, positive when the change hypothesis has the
        // smaller one: errors 3 and 1 with no guard give 0.5. The guard draws the result towards 0
        // when both errors are small beside the block's energy.
        float Contrast (float steady, float change, float guard) noexcept
        {
            return (steady - change) / (steady + change + guard + 1.0e-12f);
        }

        // Best hypothesis so far. The score starts at the largest float so that a first finite
        // score replaces it, and fields left out of a braced assignment return to their zero
        // defaults.
        struct Record
        {
            float score = std::numeric_limits<float>::max();
            float newest = 0.0f;
            float partialLevel = 0.0f;
            float addedPartGain = 0.0f;
            int32_t firstBoundary = 0;
            int32_t secondBoundary = 0;
        };
    }

    // Building the models is the costly part and happens once, for the whole note range;
    // AnalyseHop is const and only reads them.
    MotionAnalysis::MotionAnalysis (int32_t sampleRate) : noteModels (kNotes), decimated (kRingLength)
    {
        if (sampleRate != 44100 && sampleRate != 48000)
            throw std::invalid_argument ("Motion requires 44.1 or 48 kHz");
        for (int32_t note = kLowestNote; note <= kHighestNote; ++note)
            BuildModel (noteModels[static_cast<size_t> (note - kLowestNote)], note, sampleRate);
    }

    MotionReport MotionAnalysis::AnalyseHop (int32_t note, const TrackerFrame& frame, uint32_t kindMask) const noexcept
    {
        MotionReport report {};
        const uint64_t count = decimated.Count();
        // Returns the default report unless the frame's stamp equals the number of samples taken
        // in, which ties frame and ring to the same hop. The splits reach back 31 blocks, or 3968
        // samples, which the minimum of 4096 covers.
        if (note < kLowestNote || note > kHighestNote || count < 4096 || frame.header != count)
            return report;
        const NoteModel& m = Model (note);

        // Running sums over blocks as in BuildModel, here of the signal's projections on the 20
        // templates, with its energy in the extra last column.
        std::array<std::array<float, kRows + 1>, kBlocks + 1> prefix {};
        for (int32_t c = 0; c < kBlocks; ++c)
        {
            // Block c starts 32(c + 1) decimated samples before the end of the ring, in step with
            // the times its templates were made for.
            const float* x = decimated.From (static_cast<int64_t> (count / 4) - kBlockSamples * (c + 1));
            auto& next = prefix[static_cast<size_t> (c + 1)];
            next = prefix[static_cast<size_t> (c)];
            next[kRows] += 0.03125f * VectorRoutines::DotProduct (x, x, kBlockSamples);
            for (int32_t r = 0; r < kRows; ++r)
                next[static_cast<size_t> (r)] += 0.03125f * VectorRoutines::DotProduct (x, m.Template (c, r), kBlockSamples);
        }
        // Turns the running sums into a segment's means, the same scaling as its Gram matrix; the
        // residual formula relies on the two matching.
        const auto mean = [&prefix] (const Segment& s) {
            Mean out;
            const float scale = 1.0f / static_cast<float> (s.endBlock - s.firstBlock);
            const auto& end = prefix[static_cast<size_t> (s.endBlock)];
            const auto& first = prefix[static_cast<size_t> (s.firstBlock)];
            for (size_t r = 0; r < kRows; ++r)
                out.y[r] = (end[r] - first[r]) * scale;
            out.energy = (end[kRows] - first[kRows]) * scale;
            return out;
        };
        const auto& segment = [&m] (int32_t index) -> const Segment& { return m.segments[static_cast<size_t> (index)]; };
        const Segment& block1 = segment (m.block1Segment);
        const Segment& block0 = segment (m.block0Segment);
        const Mean m1 = mean (block1);
        const Mean m0 = mean (block0);

        // Lowers the weight of odd harmonics that another sounding note could be producing. An
        // octave above is passed over, as its harmonics fall on this note's even ones.
        std::array<float, 5> weight { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        const float f0 = 440.0f * std::exp2f (static_cast<float> (note - 69) / 12.0f);
        for (int32_t n = 0; n < stages::ValidCount (frame); ++n)
        {
            const int32_t other = stages::NoteNumber (frame.notes[n].pitch);
            const float fr = frame.notes[n].frequency;
            // Written as a negated comparison so that a frequency that is not a number is skipped
            // as well.
            if (other == note || other == note + 12 || ! (fr > 20.0f))
                continue;
            for (size_t i = 0; i < 5; ++i)
            {
                const auto h = static_cast<float> (2 * i + 1);
                const long k = std::lroundf (h * f0 / fr);
                if (k < 1 || k > 12)
                    continue;
                // Distance in Hz to the other note's nearest harmonic: up to 5 Hz maps to 0 or
                // less and is raised to 0.1, 17 Hz gives 0.5, and 29 Hz or more gives full weight.
                const float d = (std::abs (h * f0 - static_cast<float> (k) * fr) - 5.0f) / 24.0f;
                weight[i] = std::min (weight[i], d < 0.1f ? 0.1f : std::min (d, 1.0f));
            }
        }

        std::array<Record, 4> steady {};
        std::array<Record, 4> change {};
        // The plain steady course, fitted to blocks 2 to 11 without any split, is the starting
        // record for all four kinds; a split's course replaces it only with a lower score.
        const Vector20 baseline = Multiply (segment (m.longSegment).inverse, mean (segment (m.longSegment)).y);
        const float r1 = SegmentResidual (block1, m1, baseline);
        for (auto& s : steady)
            if (r1 < s.score)
                s = { r1, SegmentResidual (block0, m0, baseline) };

        for (const Split& split : m.splits)
        {
            const Segment& before = segment (split.beforeSegment);
            const Segment& mid = segment (split.midSegment);
            const Segment& after = segment (split.afterSegment);
            const auto gap = static_cast<float> (split.midEnd - split.midStart);
            const Mean mB = mean (before);
            // cB describes the oldest stretch. Subtracting its prediction from the mid and after
            // projections leaves what is new there, and cM and cE fit the new part of the mid
            // stretch with all rows and with even rows alone.
            const Vector20 cB = Multiply (before.inverse, mB.y);
            const Mean mM = mean (mid);
            const Vector20 rM = Plus (mM.y, Multiply (mid.gram, cB), -1.0f);
            const Vector20 cM = Multiply (mid.inverse, rM);
            const Vector20 cE = Multiply (mid.evenInverse, rM);
            const Mean mA = mean (after);
            const Vector20 rA = Plus (mA.y, Multiply (after.gram, cB), -1.0f);
            // Amplitude of the second strongest new odd harmonic relative to the energy of the mid
            // and before stretches.
            const float leadLevel = std::sqrt (SecondOddPower (cM, weight) / (mM.energy + mB.energy + 1.0e-10f));

            // Share of the new odd part that the steady course may keep. It follows the even
            // part's size relative to the whole, is capped at 0.58 and fades with the length of
            // the mid stretch, by 0.82 for 2 blocks and 0.33 for 11.
            const float rho = std::min (0.8f * std::sqrt ((Dot (cE, cE) + 1.0e-12f) / (Dot (cM, cM) + 1.0e-12f)), 0.58f)
                              * std::exp (-0.1f * gap);
            Vector20 lead0 = cM;
            Vector20 blend0 {};
            Vector20 oddOfM {};
            for (int32_t r = 0; r < kRows; ++r)
            {
                const auto i = static_cast<size_t> (r);
                blend0[i] = IsEvenRow (r) ? cE[i] : rho * cM[i];
                oddOfM[i] = IsEvenRow (r) ? 0.0f : cM[i];
            }
            // Moves the coefficients down by two harmonics, so the third's land on the fundamental
            // and the first two wrap round to the ninth and tenth. Even stays even and odd stays
            // odd, but the pattern no longer belongs to its own harmonics.
            const auto shifted = [] (const Vector20& v) {
                Vector20 out {};
                for (size_t i = 0; i < kRows; ++i)
                    out[i] = v[(i + 4) % kRows];
                return out;
            };
            // Judges mainly by block 1; the small share of the after segment counts against
            // courses that fit the newest sound but miss what led up to it.
            const auto score = [&] (const Vector20& c) {
                return SegmentResidual (block1, m1, c) + 0.14f * SegmentResidual (after, mA, c);
            };
            // The error on block 0 is recorded but never used to pick a course, so it remains an
            // independent check of the choice.
            const auto newest = [&] (const Vector20& c) { return SegmentResidual (block0, m0, c); };

            for (size_t kind = 0; kind < 4; ++kind)
            {
                if ((kindMask & (1u << kind)) == 0)
                    continue;
                // Kind 2 leaves both vectors zero: the course is then the before fit plus a refit
                // in the after segment, with nothing taken over from the mid stretch.
                Vector20 lead {};
                Vector20 blend {};
                if (kind == 0)
                {
                    lead = lead0;
                    blend = blend0;
                }
                else if (kind == 1)
                {
                    lead = oddOfM;
                    blend = cE;
                }
                else if (kind == 3)
                {
                    lead = shifted (lead0);
                    blend = shifted (blend0);
                }
                // Both courses may refit only even rows in the after segment. Odd sound they leave
                // unexplained is fitted separately in xO, which makes a third course with new odd
                // harmonics after the mid stretch.
                const Continuation blended = FitContinuation (after, rA, cB, blend, after.evenInverse);
                const Continuation led = FitContinuation (after, rA, cB, lead, after.evenInverse);
                const Vector20 xO = Multiply (after.oddInverse, Plus (mA.y, Multiply (after.gram, blended.total), -1.0f));
                const Vector20 totalO = Plus (blended.total, xO);

                const float blendScore = score (blended.total);
                if (blendScore < steady[kind].score)
                    steady[kind] = { blendScore, newest (blended.total) };
                // The led course and the one with added odd harmonics compete for the same change
                // record, and the lower score wins over all splits.
                const float leadScore = score (led.total);
                if (leadScore < change[kind].score)
                {
                    const float r0 = newest (led.total);
                    const float carried = newest (led.carried);
                    // The last measure is what the even refit gains on block 0 over the carried
                    // part alone. The boundaries are in input samples before the hop's end, first
                    // where the mid stretch begins: blocks 5 to 8 give 1152 and 640.
                    change[kind] = { leadScore, r0, leadLevel, Contrast (carried, r0, 0.035f * m0.energy),
                                     static_cast<int32_t> (split.midEnd * 128), static_cast<int32_t> (split.midStart * 128) };
                }
                const float oddScore = score (totalO);
                if (oddScore < change[kind].score)
                {
                    const float oddLevel = std::sqrt (SecondOddPower (xO, weight) / (mB.energy + mA.energy + 1.0e-10f));
                    const float rN = newest (blended.total);
                    // Here the change is taken to start where the mid stretch ends, so the
                    // boundaries swap places, and the gain compares the blended course with the
                    // before fit alone.
                    change[kind] = { oddScore, newest (totalO), oddLevel, Contrast (newest (cB), rN, 0.035f * m0.energy),
                                     static_cast<int32_t> (split.midStart * 128), static_cast<int32_t> (split.midEnd * 128) };
                }
            }
        }

        for (size_t kind = 0; kind < 4; ++kind)
        {
            if ((kindMask & (1u << kind)) == 0)
                continue;
            const Record& s = steady[kind];
            const Record& c = change[kind];
            // The first contrast uses the untouched block 0, the second the scores the courses
            // were chosen by. Each guard is 4 % of the energy of the matching block. Kinds not
            // asked for keep their default entries.
            report[kind] = { Contrast (s.newest, c.newest, 0.04f * m0.energy), Contrast (s.score, c.score, 0.04f * m1.energy),
                             c.partialLevel, c.addedPartGain, c.firstBoundary, c.secondBoundary };
        }
        return report;
    }
}
