/*
 * Measures how much new energy has entered each of a note's ten harmonics, so that a new sound can
 * be told from one that keeps ringing. At construction every note gets least-squares kernels; a
 * dot product of one with the decimated signal yields a harmonic's cosine or sine amplitude.
 * Measuring a note projects three windows spaced by a fixed lag, through a per-note cache, and
 * predicts each harmonic of the newest window from the two older ones. What the prediction misses
 * is weighed against noise and other sounding notes, then summed into odd and even evidence. The
 * ring must already hold the samples of a block when it is projected.
 */
#include "tracker_engine/stages/oddpartial/OddPartialAnalysis.h"

#include "dsp/fft/VectorRoutines.h"
#include "tracker_engine/stages/FrameQueries.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace oddpartial
{
    namespace
    {
        using HarmonicValue = std::complex<float>;

        // The constant, the ten harmonics' cosine and sine, and the even partials 2, 4 and 6 ramped across the window.
        constexpr int32_t kDesignColumns = 27;
        // Follows the constant and the ten cosine and sine pairs: 1 + 2 * 10 = 21. Columns from
        // here on get the heavier ridge.
        constexpr int32_t kFirstRampedColumn = 21;
        constexpr double kDesignRidge = 0.003;
        constexpr double kRampedDesignRidge = 0.025;

        const HarmonicProjection kSilentProjection {};
    }

    OddPartialAnalysis::OddPartialAnalysis (int32_t sampleRate)
        : noteKernels (static_cast<size_t> (kNotes)),
          projections (static_cast<size_t> (kNotes * kCacheSlots)),
          decimated (kRingLength),
          lagBlocks (static_cast<int32_t> (std::lround (sampleRate * 0.023 / kBlockLength))),
          rate (sampleRate)
    {
        // Must come after lagBlocks and rate are set, since the design reads both.
        for (int32_t n = kLowestNote; n <= kHighestNote; ++n)
            DesignKernels (noteKernels[static_cast<size_t> (n - kLowestNote)], n);
        Reset();
    }

    // Solves a weighted ridge regression once per note, so that measuring at run time needs dot
    // products only.
    void OddPartialAnalysis::DesignKernels (NoteKernelSet& set, int32_t note) const
    {
        constexpr double twoPi = 2.0 * std::numbers::pi;
        set.fundamentalHz = static_cast<float> (440.0 * std::exp2 ((note - 69) / 12.0));
        const double f0 = set.fundamentalHz;
        // 2.8 periods, held between 14 and 27 ms, in quarter-rate samples. At 48 kHz, 440 Hz would
        // give 6.4 ms and is raised to 14 ms, 168 samples; 110 Hz gives 25.5 ms, 305 samples.
        const int32_t length = static_cast<int32_t> (
            std::lround (rate / 4.0 * std::clamp (2.8 / f0, 0.014, 0.027)));
        set.windowLength = std::min (length, kMaximumWindow);

        Eigen::MatrixXd rows (set.windowLength, kDesignColumns);
        Eigen::VectorXd weights (set.windowLength);
        for (int32_t j = 0; j < set.windowLength; ++j)
        {
            // Phase 0 at the window's last sample; the ramp runs from -1 to 1 across the window.
            const double phase = (j - set.windowLength + 1) * twoPi * f0 * 4.0 / rate;
            const double ramp = 2.0 * (j + 0.5) / set.windowLength - 1.0;
            rows (j, 0) = 1.0;
            for (int32_t k = 1; k <= kHarmonics; ++k)
            {
                rows (j, 2 * k - 1) = std::cos (k * phase);
                // The minus sign makes cosine + i * sine the phasor at the window's last sample,
                // which turns by a positive angle as time advances. The multiplication by advance
                // in MeasureNote relies on it.
                rows (j, 2 * k) = -std::sin (k * phase);
            }
            // Lets a linear swell or fade of partials 2, 4 and 6 be fitted by columns of its own
            // instead of distorting the steady ones; these coefficients are not kept.
            for (int32_t r = 0; r < 3; ++r)
            {
                const int32_t k = 2 * (r + 1);
                rows (j, kFirstRampedColumn + 2 * r) = ramp * std::cos (k * phase);
                rows (j, kFirstRampedColumn + 2 * r + 1) = -ramp * std::sin (k * phase);
            }
            // A raised cosine from about 0.12 at the edges to 1.88 in the middle. The weights sum
            // to 1, so the ridge acts equally strongly at every window length.
            weights (j) = ((1.0 - std::cos (twoPi * (j + 0.5) / set.windowLength)) * 0.88 + 0.12) / set.windowLength;
        }

        Eigen::MatrixXd gram = rows.transpose() * weights.asDiagonal() * rows;
        // The ridge keeps the matrix positive definite, as the Cholesky factorisation needs, even
        // where a short window hardly separates neighbouring harmonics.
        for (int32_t c = 0; c < kDesignColumns; ++c)
            gram (c, c) += c < kFirstRampedColumn ? kDesignRidge : kRampedDesignRidge;
        const Eigen::LLT<Eigen::MatrixXd> cholesky (gram);
        // The estimator's rows for the harmonics' cosine and sine columns 1..20.
        const Eigen::MatrixXd solution
            = cholesky.solve (Eigen::MatrixXd::Identity (kDesignColumns, kDesignColumns).middleCols (1, 2 * kHarmonics));
        // The weights enter again because the regression's right-hand side is weighted too; each
        // column can then be applied to raw samples.
        const Eigen::MatrixXd kernels = weights.asDiagonal() * (rows * solution);

        for (int32_t c = 0; c < 2 * kHarmonics; ++c)
            for (int32_t j = 0; j < set.windowLength; ++j)
                set.kernels[static_cast<size_t> (c)][static_cast<size_t> (j)] = static_cast<float> (kernels (j, c));

        for (int32_t h = 1; h <= kHarmonics; ++h)
        {
            // The angle harmonic h turns through during one lag, counted in full-rate samples.
            const auto phi = static_cast<float> (h * twoPi * f0 * kBlockLength * lagBlocks / rate);
            set.advance[static_cast<size_t> (h - 1)] = { std::cos (phi), std::sin (phi) };
        }
    }

    void OddPartialAnalysis::Reset() noexcept
    {
        decimated.Reset();
        // Cached projections have to go with the samples, or a matching block number would return
        // values of the old signal.
        std::fill (projections.begin(), projections.end(), HarmonicProjection {});
    }

    // The reference stays good only until the same note is projected for another block that shares
    // the slot, one a multiple of kCacheSlots away.
    const HarmonicProjection& OddPartialAnalysis::ProjectBlock (int32_t note, uint64_t block) noexcept
    {
        if (note < kLowestNote || note > kHighestNote)
            return kSilentProjection;
        auto& slot = projections[static_cast<size_t> ((note - kLowestNote) * kCacheSlots)
                                 + static_cast<size_t> (block % kCacheSlots)];
        if (slot.block == block)
            return slot;

        const auto& set = noteKernels[static_cast<size_t> (note - kLowestNote)];
        const auto length = static_cast<size_t> (set.windowLength);
        // The window ends just before decimated sample 16 * block: for block 100 and length 168 it
        // covers 1432 to 1599.
        const int64_t first = static_cast<int64_t> (16 * block) - set.windowLength;
        const float* window = decimated.From (first);
        slot.rms = VectorRoutines::RootMeanSquare (window, length);
        for (size_t h = 0; h < kHarmonics; ++h)
            slot.harmonics[h] = { VectorRoutines::DotProduct (window, set.kernels[2 * h].data(), length),
                                  VectorRoutines::DotProduct (window, set.kernels[2 * h + 1].data(), length) };
        slot.block = block;
        return slot;
    }

    OddPartialEvidence OddPartialAnalysis::MeasureNote (int32_t note, uint64_t block,
                                                        const TrackerFrame& frame) noexcept
    {
        OddPartialEvidence result;
        // The guard on early blocks also protects the unsigned subtractions below, which would
        // wrap if block were less than two lags.
        if (note < kLowestNote || note > kHighestNote || block < FirstMeasuredBlock())
            return result;
        const auto lag = static_cast<uint64_t> (lagBlocks);
        // Copies, so a later projection that reuses a cache slot cannot change them.
        const HarmonicProjection now = ProjectBlock (note, block);
        const HarmonicProjection before = ProjectBlock (note, block - lag);
        const HarmonicProjection earlier = ProjectBlock (note, block - 2 * lag);
        const auto& set = noteKernels[static_cast<size_t> (note - kLowestNote)];
        const float f0 = set.fundamentalHz;
        // The window's duration in seconds, which turns a frequency difference into beat cycles
        // per window.
        const float beatScale = 4.0f * static_cast<float> (set.windowLength) / static_cast<float> (rate);
        const int32_t count = stages::ValidCount (frame);

        std::array<float, kHarmonics> z {};
        std::array<float, kHarmonics> energy {};
        for (size_t i = 0; i < kHarmonics; ++i)
        {
            const HarmonicValue q = now.harmonics[i];
            const HarmonicValue r = before.harmonics[i];
            const HarmonicValue s = earlier.harmonics[i];
            const HarmonicValue turn = set.advance[i];

            // What r would be for a steady partial, and the phase drift it shows against that.
            const HarmonicValue p = s * turn;
            const HarmonicValue rp = r * std::conj (p);
            const float rSize = std::sqrt (std::norm (r));
            // The sine of the angle between r and its prediction, limited to about 27 degrees
            // either way; the small constant covers silence.
            const float sinDrift
                = std::clamp (rp.imag() / (std::sqrt (std::norm (s)) * rSize + 1e-8f), -0.45f, 0.45f);
            const float cosDrift = std::sqrt (1.0f - sinDrift * sinDrift);
            // A partial may fade freely but grow by at most a tenth per lag; an opposed phase
            // gives gain 0.
            const float g1 = std::clamp (rp.real() / (std::norm (p) + 1e-12f), 0.0f, 1.1f);
            const float e1 = std::sqrt (std::norm (r - g1 * p));
            // The innovation: what the drift-corrected steady continuation of r does not explain in q.
            const HarmonicValue u = r * turn * HarmonicValue (cosDrift, sinDrift);
            // Growth beyond the same limit counts as new: if q is twice u and u has size 1, the
            // gain stops at 1.1 and e2 is 0.9. A plain decay to half leaves e2 near 0.
            const float g2 = std::clamp ((q * std::conj (u)).real() / (std::norm (u) + 1e-12f), 0.0f, 1.1f);
            const float e2 = std::sqrt (std::norm (q - g2 * u));

            const float h = static_cast<float> (i + 1);
            float mask = 1.0f;
            for (int32_t e = 0; e < count; ++e)
            {
                const int32_t other = stages::NoteNumber (frame.notes[e].pitch);
                const float f = frame.notes[e].frequency;
                // The octave above is exempt because its partials coincide with this note's even
                // harmonics and would mask them all. The negated comparison also skips a NaN
                // frequency.
                if (other == note || other == note + 12 || !(f > 20.0f))
                    continue;
                const long k = std::lroundf (h * f0 / f);
                if (k < 1 || k > 12)
                    continue;
                const float cycles = std::abs (h * f0 - static_cast<float> (k) * f) * beatScale;
                // Full masking up to 0.12 beat cycles, none from one cycle on; the closest partial
                // decides. For 440 Hz against 659.3 Hz, harmonic 3 lies 1.5 Hz from the other's
                // second partial, 0.02 cycles in 14 ms, so it is ignored.
                mask = std::min (mask, std::clamp ((cycles - 0.12f) / 0.88f, 0.0f, 1.0f));
            }

            // A history that was itself badly predicted, e1, raises the bar for calling the newest
            // window new.
            const float noise = 0.024f * std::max (now.rms, before.rms) + 0.095f * rSize + 1e-4f + 0.7f * e1;
            z[i] = std::min (e2 * mask / noise, 40.0f);
            const float excess = std::max (0.0f, e2 - 0.55f * noise) * mask;
            energy[i] = excess * excess;
        }

        // Keeps total above zero, so silence yields shares of 0 rather than a division by zero.
        const float floorLevel = 0.008f * now.rms + 6e-5f;
        float total = floorLevel * floorLevel;
        for (const float e : energy)
            total += e;
        float upperOdd = 0.0f;
        // Indices are one below the harmonic number, so these are harmonics 3, 5, 7 and 9. Scores
        // 3, 5, 4, 1 end as best 5 and second 4.
        for (const size_t i : { 2, 4, 6, 8 })
        {
            upperOdd += energy[i];
            if (z[i] > result.upperOddBest)
            {
                result.upperOddSecond = result.upperOddBest;
                result.upperOddBest = z[i];
            }
            else
                result.upperOddSecond = std::max (result.upperOddSecond, z[i]);
        }
        for (const size_t i : { 1, 3, 5, 7, 9 })
            result.evenBest = std::max (result.evenBest, z[i]);
        result.fundamentalRatio = z[0];
        // Shares are amplitude ratios and do not add up: with energies of 9 in the fundamental, 16
        // in the upper odds and 100 in total, they are 0.5, 0.3 and 0.4.
        result.oddShare = std::sqrt ((energy[0] + upperOdd) / total);
        result.fundamentalShare = std::sqrt (energy[0] / total);
        result.upperOddShare = std::sqrt (upperOdd / total);
        return result;
    }

    int32_t OddPartialAnalysis::WindowLength (int32_t note) const noexcept
    {
        return note < kLowestNote || note > kHighestNote
                 ? 0
                 : noteKernels[static_cast<size_t> (note - kLowestNote)].windowLength;
    }

    // Out-of-range arguments are clamped to the nearest note or harmonic. Harmonic 3's sine is
    // column 5; only the first WindowLength entries belong to the design.
    const float* OddPartialAnalysis::Kernel (int32_t note, int32_t h, bool sine) const noexcept
    {
        const auto& set = noteKernels[static_cast<size_t> (std::clamp (note, kLowestNote, kHighestNote) - kLowestNote)];
        const auto column = static_cast<size_t> (2 * (std::clamp (h, 1, kHarmonics) - 1) + (sine ? 1 : 0));
        return set.kernels[column].data();
    }
}
