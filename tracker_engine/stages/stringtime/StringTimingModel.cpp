/*
 * Finds when the odd and even partials of a low note set in, by fitting precomputed vectors to the
 * newest quarter-rate window. For each key BuildKey prepares a sustained part (steady and linearly
 * changing harmonics) and, for each onset position, a group of odd and a group of even harmonics
 * that start there. Analyse projects the signal on these once, then compares positions using the
 * projections and the stored cross and whitening tables. The last samples of the window stay out
 * of the fit and test its prediction. The tables are written only during construction, and Analyse
 * allocates no buffers of its own.
 */
#include "tracker_engine/stages/stringtime/StringTimingModel.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace stringtime
{
    namespace
    {
        constexpr int32_t kOddHarmonics[] = { 1, 3, 5, 7 };
        constexpr int32_t kEvenHarmonics[] = { 2, 4, 6, 8, 10 };

        // The lower Cholesky factor of a symmetric matrix; every pivot is clamped to at least 1e-8 before its square
        // root, so a nearly dependent set of vectors still gives a finite factor.
        Eigen::MatrixXd ClampedCholesky (const Eigen::MatrixXd& a)
        {
            const Eigen::Index n = a.rows();
            Eigen::MatrixXd factor = Eigen::MatrixXd::Zero (n, n);
            for (Eigen::Index j = 0; j < n; ++j)
            {
                // What is left of column j after the columns before it, so columns must be done in
                // order. For rows (4, 2) and (2, 5) the factor gets 2 and 1 in its first column,
                // then a pivot of 5 - 1 = 4 and so 2.
                const double pivot = a (j, j) - factor.row (j).head (j).squaredNorm();
                factor (j, j) = std::sqrt (std::max (pivot, 1.0e-8));
                for (Eigen::Index i = j + 1; i < n; ++i)
                    factor (i, j) = (a (i, j) - factor.row (i).head (j).dot (factor.row (j).head (j))) / factor (j, j);
            }
            return factor;
        }

        // Replaces the vectors (columns) by combinations that are orthonormal over the first `fitted` samples, after
        // ridge is added to their Gram matrix.
        void Orthonormalise (Eigen::Ref<Eigen::MatrixXd> vectors, Eigen::Index fitted, double ridge)
        {
            // The ridge damps vectors with little energy in the fitted part, such as an onset
            // close to its end, where plain normalising would blow them up. A lone vector of
            // energy 0.0025 with a ridge of 0.0025 ends with energy 0.5, not 1.
            Eigen::MatrixXd gram = vectors.topRows (fitted).transpose() * vectors.topRows (fitted);
            gram.diagonal().array() += ridge;
            const Eigen::MatrixXd factor = ClampedCholesky (gram);
            // The combinations are found on the fitted rows but applied to all rows, so each
            // vector continues consistently into the tail.
            const Eigen::MatrixXd combined = factor.triangularView<Eigen::Lower>().solve (vectors.transpose());
            vectors = combined.transpose();
        }

        // Takes a copy, so sorting leaves the caller's harmonic order alone. Of 0.1, 0.4, 0.2 and
        // 0.3 it gives 0.3, a value that stays low when a single harmonic carries the onset.
        float SecondLargest (std::array<float, 4> terms) noexcept
        {
            std::sort (terms.begin(), terms.end());
            return terms[2];
        }

        // Turns an energy into a relative amplitude: 0.0196 of the reference energy gives 0.14.
        // Differences below zero give 0 instead of NaN.
        float Normalised (float energy, float scale) noexcept { return std::sqrt (std::max (0.0f, energy) * scale); }
    }

    // The window is 56 ms at a quarter of the rate: 617 samples at 44100 Hz, 672 at 48000 Hz. The
    // table sizes depend on windowLength and so on its being initialised first.
    StringTimingModel::StringTimingModel (int32_t sampleRate, int32_t tail)
        : rate (sampleRate),
          windowLength (static_cast<int32_t> (std::lround (sampleRate * 0.056 * 0.25))),
          tailLength (std::clamp (tail, 0, kMaximumTail)),
          window (static_cast<size_t> (windowLength)),
          vectors (static_cast<size_t> (kKeys) * kVectors * static_cast<size_t> (windowLength)),
          cross (static_cast<size_t> (kKeys) * kPairs * kOddVectors * kEvenVectors),
          whitening (static_cast<size_t> (kKeys) * kPairs * kOddVectors * kOddVectors)
    {
        // The weights rise from about 0.5 / windowLength at the ends to 1 / windowLength in the
        // middle and add up to 0.75, so energies don't depend on the rate.
        for (int32_t i = 0; i < windowLength; ++i)
            window[static_cast<size_t> (i)] = static_cast<float> (
                (0.75 - 0.25 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / windowLength)) / windowLength);
        // BuildKey reads the window weights, so they must be complete by now.
        for (int32_t key = kLowestKey; key <= kHighestKey; ++key)
            BuildKey (key);
    }

    // The vectors of a key lie one after another, each windowLength long, which lets Analyse view
    // them as the rows of one matrix.
    size_t StringTimingModel::VectorOffset (int32_t key, int32_t b) const noexcept
    {
        return (static_cast<size_t> (key - kLowestKey) * kVectors + static_cast<size_t> (b))
               * static_cast<size_t> (windowLength);
    }

    // k is the odd group's position and j the even group's; within a key, j runs fastest.
    size_t StringTimingModel::PairIndex (int32_t key, int32_t k, int32_t j) noexcept
    {
        return static_cast<size_t> (key - kLowestKey) * kPairs + static_cast<size_t> (k * kPositions + j);
    }

    const float* StringTimingModel::Vector (int32_t key, int32_t b) const noexcept
    {
        return vectors.data() + VectorOffset (key, b);
    }

    // Rows follow the odd vectors and columns the even ones, so entry (r, c) is at r *
    // kEvenVectors + c.
    const float* StringTimingModel::Cross (int32_t key, int32_t k, int32_t j) const noexcept
    {
        return cross.data() + PairIndex (key, k, j) * (kOddVectors * kEvenVectors);
    }

    // A square matrix by rows whose entries above the diagonal are 0; readers skip them.
    const float* StringTimingModel::Whitening (int32_t key, int32_t k, int32_t j) const noexcept
    {
        return whitening.data() + PairIndex (key, k, j) * (kOddVectors * kOddVectors);
    }

    // Works in double and stores float. The order matters: the vectors are weighted, the sustained
    // part is made orthonormal, it is removed from the onset vectors, and only then are the onset
    // groups made orthonormal and compared with each other.
    void StringTimingModel::BuildKey (int32_t key)
    {
        const Eigen::Index length = windowLength;
        const Eigen::Index fitted = FittedLength();
        // Equal temperament from 440 Hz at key 69: key 45 lies 24 semitones lower, which gives 110
        // Hz.
        const double f0 = 440.0 * std::exp2 ((key - 69) / 12.0);
        Eigen::MatrixXd basis (length, kVectors);
        std::array<double, 11> cosine {};
        std::array<double, 11> sine {};
        for (int32_t i = 0; i < windowLength; ++i)
        {
            // Time in seconds relative to the hop, so it is negative throughout: the newest sample
            // sits 16 input samples before the hop, the oldest 4 * windowLength + 12.
            const double t = (4.0 * (i - windowLength) - 12.0) / rate;
            for (int32_t h = 1; h <= 10; ++h)
            {
                const double angle = 2.0 * std::numbers::pi * h * f0 * t;
                cosine[static_cast<size_t> (h)] = std::cos (angle);
                sine[static_cast<size_t> (h)] = std::sin (angle);
            }
            // Runs from just above -1 to just below 1. Harmonics multiplied by it let the
            // sustained part follow a slow rise or decay, which would otherwise be left over and
            // look like an onset.
            const double ramp = 2.0 * (i + 0.5) / windowLength - 1.0;
            basis (i, 0) = 1.0;
            for (int32_t h = 1; h <= 10; ++h)
            {
                basis (i, 2 * h - 1) = cosine[static_cast<size_t> (h)];
                basis (i, 2 * h) = sine[static_cast<size_t> (h)];
            }
            for (int32_t h = 1; h <= 4; ++h)
            {
                // Columns 0 to 20 hold the constant and ten harmonic pairs; the ramped pairs fill
                // columns 21 to 28.
                basis (i, 19 + 2 * h) = ramp * cosine[static_cast<size_t> (h)];
                basis (i, 20 + 2 * h) = ramp * sine[static_cast<size_t> (h)];
            }
            for (int32_t k = 0; k < kPositions; ++k)
            {
                // Time since the supposed onset. With a lag of 441 at 44100 Hz, samples more than
                // 10 ms before the hop come out negative and get an envelope of 0. After the onset
                // the envelope reaches 63 percent in 1.5 ms.
                const double r = static_cast<double> (Lag (k)) / rate + t;
                const double envelope = r > 0.0 ? 1.0 - std::exp (-r / 0.0015) : 0.0;
                const int32_t first = kSustainVectors + kGroupVectors * k;
                for (int32_t c = 0; c < kOddVectors / 2; ++c)
                {
                    const auto h = static_cast<size_t> (kOddHarmonics[c]);
                    basis (i, first + 2 * c) = envelope * cosine[h];
                    basis (i, first + 2 * c + 1) = envelope * sine[h];
                }
                for (int32_t c = 0; c < kEvenVectors / 2; ++c)
                {
                    const auto h = static_cast<size_t> (kEvenHarmonics[c]);
                    basis (i, first + kOddVectors + 2 * c) = envelope * cosine[h];
                    basis (i, first + kOddVectors + 2 * c + 1) = envelope * sine[h];
                }
            }
            // Each vector gets the square root of the weight, so a plain product of two vectors is
            // their weighted inner product.
            const double root = std::sqrt (static_cast<double> (window[static_cast<size_t> (i)]));
            for (Eigen::Index b = 0; b < kVectors; ++b)
                basis (i, b) = static_cast<float> (basis (i, b) * root);
        }

        Orthonormalise (basis.leftCols (kSustainVectors), fitted, 1.0e-7);
        const auto sustain = basis.leftCols (kSustainVectors);
        auto onsets = basis.rightCols (kVectors - kSustainVectors);
        const Eigen::MatrixXd overlap = sustain.topRows (fitted).transpose() * onsets.topRows (fitted);
        // onsets is a view, so this changes basis itself. Afterwards a projection on an onset
        // vector measures what steady or evenly changing harmonics don't explain. The overlap
        // comes from the fitted rows, but the subtraction covers the tail too.
        onsets -= sustain * overlap;
        for (int32_t k = 0; k < kPositions; ++k)
        {
            const int32_t first = kSustainVectors + kGroupVectors * k;
            // Odd and even groups are treated apart and still overlap each other; the tables below
            // account for that.
            Orthonormalise (basis.middleCols (first, kOddVectors), fitted, 0.0025);
            Orthonormalise (basis.middleCols (first + kOddVectors, kEvenVectors), fitted, 0.0025);
        }

        for (int32_t k = 0; k < kPositions; ++k)
            for (int32_t j = 0; j < kPositions; ++j)
            {
                const auto odd = basis.middleCols (kSustainVectors + kGroupVectors * k, kOddVectors).topRows (fitted);
                const auto even = basis.middleCols (kSustainVectors + kGroupVectors * j + kOddVectors, kEvenVectors)
                                      .topRows (fitted);
                const Eigen::MatrixXd m = odd.transpose() * even;
                // The Gram matrix of the odd vectors once their share in the even ones is removed.
                // Its inverse Cholesky factor rescales what remains to unit size. With a single
                // vector on each side and an overlap of 0.6, 1 - 0.36 = 0.64 remains and the
                // factor is 1 / 0.8 = 1.25.
                const Eigen::MatrixXd remaining = Eigen::MatrixXd::Identity (kOddVectors, kOddVectors) - m * m.transpose();
                const Eigen::MatrixXd x = ClampedCholesky (remaining).triangularView<Eigen::Lower>().solve (
                    Eigen::MatrixXd::Identity (kOddVectors, kOddVectors));
                float* mOut = cross.data() + PairIndex (key, k, j) * (kOddVectors * kEvenVectors);
                float* xOut = whitening.data() + PairIndex (key, k, j) * (kOddVectors * kOddVectors);
                for (int32_t r = 0; r < kOddVectors; ++r)
                {
                    for (int32_t c = 0; c < kEvenVectors; ++c)
                        mOut[r * kEvenVectors + c] = static_cast<float> (m (r, c));
                    for (int32_t c = 0; c < kOddVectors; ++c)
                        xOut[r * kOddVectors + c] = c <= r ? static_cast<float> (x (r, c)) : 0.0f;
                }
            }

        // A second weighting of the fitted part, so that a plain dot product with the signal is the weighted inner
        // product.
        for (Eigen::Index i = 0; i < fitted; ++i)
            basis.row (i) *= std::sqrt (static_cast<double> (window[static_cast<size_t> (i)]));
        // Rows past the fitted part keep a single root weight, which is why Analyse applies the
        // same root to the tail samples itself.
        for (int32_t b = 0; b < kVectors; ++b)
        {
            float* out = vectors.data() + VectorOffset (key, b);
            for (Eigen::Index i = 0; i < length; ++i)
                out[i] = static_cast<float> (basis (i, b));
        }
    }

    // Lowers the weight of an odd harmonic that lies close to a partial of another sounding note,
    // whose own onset could pass for one of this key. For key 45 (110 Hz) and a note at 164.81 Hz,
    // the third harmonic at 330 Hz is 0.37 Hz from that note's second partial and drops to 0.12
    // squared, 0.0144, while the other three stay at 1.
    std::array<float, 4> StringTimingModel::InterferenceWeights (int32_t key, const TrackerFrame& frame) noexcept
    {
        std::array<float, 4> weight { 1.0f, 1.0f, 1.0f, 1.0f };
        const auto f0 = static_cast<float> (440.0 * std::exp2 ((key - 69) / 12.0));
        for (int32_t n = 0; n < stages::ValidCount (frame); ++n)
        {
            const int32_t other = stages::NoteNumber (frame.notes[n].pitch);
            const float v = frame.notes[n].frequency;
            // The octave above has its partials on this key's even harmonics, so it doesn't
            // disturb the odd ones. Written as a negated comparison, the test also skips a
            // frequency that is NaN.
            if (other == key || other == key + 12 || ! (v > 20.0f))
                continue;
            for (size_t h = 0; h < 4; ++h)
            {
                const float partial = static_cast<float> (kOddHarmonics[h]) * f0;
                const auto near = static_cast<float> (std::lround (partial / v));
                // Below 1 the harmonic is under half the other note's frequency, where that note
                // has no partial.
                if (near < 1.0f || near > 12.0f)
                    continue;
                // Full weight returns at a distance of 25 Hz, while the floor holds up to 7.4 Hz.
                // At 15 Hz, g is 0.5 and the weight 0.25.
                const float g = (std::abs (partial - near * v) - 5.0f) / 20.0f;
                const float kept = g < 0.12f ? 0.12f : std::min (1.0f, g);
                // The smallest weight wins, so several notes near one harmonic don't multiply
                // their effect.
                weight[h] = std::min (weight[h], kept * kept);
            }
        }
        return weight;
    }

    // Tests an onset pair on samples the fit never saw. It solves for the joint coefficients of
    // both groups, extends them into the tail and returns how far the remaining energy falls below
    // total, times scale. A negative result means the pair predicts the tail worse than the fit
    // behind total.
    float StringTimingModel::TailGain (int32_t key, int32_t k, int32_t j, const float* proj, const float* residual,
                                       float total, float scale) const noexcept
    {
        const float* m = Cross (key, k, j);
        const float* x = Whitening (key, k, j);
        const float* odd = proj + kSustainVectors + kGroupVectors * k;
        const float* even = proj + kSustainVectors + kGroupVectors * j + kOddVectors;
        std::array<float, kOddVectors> y {};
        std::array<float, kOddVectors> z {};
        std::array<float, kEvenVectors> q {};
        // With an overlap of 0.6 and both projections 1, this leaves 1 - 0.6 = 0.4 for the odd
        // side. The next two loops make it 0.4 * 1.25 * 1.25 = 0.625.
        for (int32_t r = 0; r < kOddVectors; ++r)
        {
            float value = odd[r];
            for (int32_t c = 0; c < kEvenVectors; ++c)
                value -= m[r * kEvenVectors + c] * even[c];
            z[static_cast<size_t> (r)] = value;
        }
        for (int32_t r = 0; r < kOddVectors; ++r)
            for (int32_t c = 0; c <= r; ++c)
                y[static_cast<size_t> (r)] += x[r * kOddVectors + c] * z[static_cast<size_t> (c)];
        // Multiplies by the transposed factor, so the sums run down the columns from the diagonal.
        // z can be reused because y is already complete.
        for (int32_t c = 0; c < kOddVectors; ++c)
        {
            float value = 0.0f;
            for (int32_t r = c; r < kOddVectors; ++r)
                value += x[r * kOddVectors + c] * y[static_cast<size_t> (r)];
            z[static_cast<size_t> (c)] = value;
        }
        // The even coefficients give up what the odd ones now explain: 1 - 0.6 * 0.625 = 0.625 in
        // the same example.
        for (int32_t c = 0; c < kEvenVectors; ++c)
        {
            float value = even[c];
            for (int32_t r = 0; r < kOddVectors; ++r)
                value -= m[r * kEvenVectors + c] * z[static_cast<size_t> (r)];
            q[static_cast<size_t> (c)] = value;
        }

        const int32_t fitted = FittedLength();
        const int32_t oddFirst = kSustainVectors + kGroupVectors * k;
        const int32_t evenFirst = kSustainVectors + kGroupVectors * j + kOddVectors;
        float left = 0.0f;
        for (int32_t i = 0; i < tailLength; ++i)
        {
            float prediction = 0.0f;
            for (int32_t r = 0; r < kOddVectors; ++r)
                prediction += z[static_cast<size_t> (r)] * Vector (key, oddFirst + r)[fitted + i];
            for (int32_t c = 0; c < kEvenVectors; ++c)
                prediction += q[static_cast<size_t> (c)] * Vector (key, evenFirst + c)[fitted + i];
            // residual already lacks the sustained part, so the prediction needs only the two
            // onset groups.
            const float d = residual[i] - prediction;
            left += d * d;
        }
        return std::clamp ((total - left) * scale, -2.0f, 2.0f);
    }

    // Projects the window once, then searches the positions three ways: odd group alone, both
    // groups at independent positions, and both at the same position. The tail is examined last,
    // for the winners only.
    StringTimingResult StringTimingModel::Analyse (const stages::QuarterRateRing& decimated, int32_t key,
                                                   const TrackerFrame& frame) const noexcept
    {
        StringTimingResult result;
        const uint64_t count = decimated.Count();
        // The newest window must be full and must end exactly at the frame's time, since the
        // vectors are built for lags from that moment. At 44100 Hz this takes 4 * 617 = 2468 input
        // samples. Otherwise the default result goes back.
        if (key < kLowestKey || key > kHighestKey || count < 4 * static_cast<uint64_t> (windowLength)
            || frame.header != count)
            return result;

        const int32_t fitted = FittedLength();
        const float* x = decimated.Newest (windowLength);
        std::array<float, kVectors> proj {};
        using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        // Covers just the fitted columns; the outer stride steps over the tail of each vector.
        // These columns carry the full weight, so the raw samples can be used directly.
        const Eigen::Map<const Rows, 0, Eigen::OuterStride<>> basis (Vector (key, 0), kVectors, fitted,
                                                                     Eigen::OuterStride<> (windowLength));
        Eigen::Map<Eigen::VectorXf> (proj.data(), kVectors).noalias()
            = basis * Eigen::Map<const Eigen::VectorXf> (x, fitted);
        float energy = 0.0f;
        for (int32_t i = 0; i < fitted; ++i)
            energy += window[static_cast<size_t> (i)] * x[i] * x[i];
        // Squares can simply be added because the sustained vectors are orthonormal up to their
        // small ridge.
        float sustained = 0.0f;
        for (int32_t b = 0; b < kSustainVectors; ++b)
            sustained += proj[static_cast<size_t> (b)] * proj[static_cast<size_t> (b)];
        const float unexplained = energy - sustained;

        const std::array<float, 4> weight = InterferenceWeights (key, frame);
        // The energy the even group alone explains at each position. Its maximum is the baseline
        // that an onset in the odd partials has to beat.
        std::array<float, kPositions> evenEnergy {};
        float evenBest = 0.0f;
        for (int32_t j = 0; j < kPositions; ++j)
        {
            float e = 0.0f;
            for (int32_t c = kOddVectors; c < kGroupVectors; ++c)
            {
                const float p = proj[static_cast<size_t> (kSustainVectors + kGroupVectors * j + c)];
                e += p * p;
            }
            evenEnergy[static_cast<size_t> (j)] = e;
            evenBest = std::max (evenBest, e);
        }
        // Onset energies are judged against what the sustained part leaves over. The 2.5 percent
        // share keeps a nearly perfect sustained fit from inflating tiny remainders, and the
        // constant keeps silence from dividing by zero. With energy 1 and 0.1 unexplained the
        // scale is 1 / 0.125 = 8, so a gain of 0.0125 becomes the square root of 0.1, about 0.32.
        const float scale = 1.0f / (0.025f * energy + std::max (unexplained, 0.0f) + 2.0e-8f);

        int32_t k8 = 0;
        // Starting below zero lets the first position win even when all energies are 0.
        float best8 = -1.0f;
        float second8 = 0.0f;
        for (int32_t k = 0; k < kPositions; ++k)
        {
            const float* odd = proj.data() + kSustainVectors + kGroupVectors * k;
            std::array<float, 4> terms {};
            // Each term joins the two vectors of one odd harmonic, so that the harmonic is
            // weighted as a whole.
            for (size_t h = 0; h < 4; ++h)
                terms[h] = weight[h] * (odd[2 * h] * odd[2 * h] + odd[2 * h + 1] * odd[2 * h + 1]);
            const float s = terms[0] + terms[1] + terms[2] + terms[3];
            if (s > best8)
            {
                k8 = k;
                best8 = s;
                second8 = SecondLargest (terms);
            }
        }

        int32_t kA = 0, jA = 0, kB = 0;
        float bestA = -1.0f, secondA = 0.0f, bestB = -1.0f, secondB = 0.0f;
        for (int32_t k = 0; k < kPositions; ++k)
        {
            const float* odd = proj.data() + kSustainVectors + kGroupVectors * k;
            for (int32_t j = 0; j < kPositions; ++j)
            {
                const float* even = proj.data() + kSustainVectors + kGroupVectors * j + kOddVectors;
                const float* m = Cross (key, k, j);
                const float* w = Whitening (key, k, j);
                std::array<float, kOddVectors> r {};
                // Takes out of the odd projections what the even group at j already accounts for,
                // so shared energy isn't counted twice.
                for (int32_t a = 0; a < kOddVectors; ++a)
                {
                    float value = odd[a];
                    for (int32_t c = 0; c < kEvenVectors; ++c)
                        value -= m[a * kEvenVectors + c] * even[c];
                    r[static_cast<size_t> (a)] = value;
                }
                std::array<float, kOddVectors> y {};
                // The stored factor makes the remaining odd vectors orthonormal, so their squares
                // add to the even energy. With an overlap of 0.6 and projections of 1, y is 0.4 *
                // 1.25 = 0.5 and the pair explains 0.25 + 1 = 1.25, not 2.
                for (int32_t a = 0; a < kOddVectors; ++a)
                    for (int32_t c = 0; c <= a; ++c)
                        y[static_cast<size_t> (a)] += w[a * kOddVectors + c] * r[static_cast<size_t> (c)];
                std::array<float, 4> terms {};
                for (size_t h = 0; h < 4; ++h)
                    terms[h] = weight[h] * (y[2 * h] * y[2 * h] + y[2 * h + 1] * y[2 * h + 1]);
                const float s = terms[0] + terms[1] + terms[2] + terms[3] + evenEnergy[static_cast<size_t> (j)];
                // On a tie the earlier pair stays.
                if (s > bestA)
                {
                    kA = k;
                    jA = j;
                    bestA = s;
                    secondA = SecondLargest (terms);
                }
                // The aligned search is the diagonal of the joint one, so its best energy can't
                // exceed bestA.
                if (j == k && s > bestB)
                {
                    kB = k;
                    bestB = s;
                    secondB = SecondLargest (terms);
                }
            }
        }

        // The first value is what the odd onset adds to the best even-only fit, the second what
        // the even onset adds to the best odd-only fit. The tail gain stays 0 until the tail has
        // been examined.
        result.joint = { Normalised (bestA - evenBest, scale), Normalised (bestA - best8, scale),
                         Normalised (secondA, scale), Lag (kA), Lag (jA), 0.0f };
        result.aligned = { Normalised (bestB - evenBest, scale), Normalised (bestB - best8, scale),
                           Normalised (secondB, scale), Lag (kB), Lag (kB), 0.0f };
        // No even group is fitted here, so the odd energy stands without a baseline and the second
        // value is fixed at 0.
        result.oddOnly = { Normalised (best8, scale), 0.0f, Normalised (second8, scale), Lag (k8), Lag (k8), 0.0f };
        if (tailLength == 0)
            return result;

        std::array<float, kMaximumTail> residual {};
        // The best even-only position; the joint and aligned fits are held against its tail
        // prediction.
        int32_t jE = 0;
        for (int32_t j = 1; j < kPositions; ++j)
            if (evenEnergy[static_cast<size_t> (j)] > evenEnergy[static_cast<size_t> (jE)])
                jE = j;
        float tailEnergy = 0.0f, sustainLeft = 0.0f, evenLeft = 0.0f;
        for (int32_t i = 0; i < tailLength; ++i)
        {
            // One root weight here matches the single weight of the vectors' tail rows.
            const float tail = std::sqrt (window[static_cast<size_t> (fitted + i)]) * x[fitted + i];
            tailEnergy += tail * tail;
            float res = tail;
            for (int32_t b = 0; b < kSustainVectors; ++b)
                res -= proj[static_cast<size_t> (b)] * Vector (key, b)[fitted + i];
            // Two remainders are kept: res lacks the sustained part, res2 also the best even-only
            // onset. The coefficients come from the fitted part, so both are true predictions.
            float res2 = res;
            for (int32_t c = kOddVectors; c < kGroupVectors; ++c)
            {
                const int32_t b = kSustainVectors + kGroupVectors * jE + c;
                res2 -= proj[static_cast<size_t> (b)] * Vector (key, b)[fitted + i];
            }
            // TailGain predicts its own even group, so it must be given the remainder without any
            // onset removed.
            residual[static_cast<size_t> (i)] = res;
            sustainLeft += res * res;
            evenLeft += res2 * res2;
        }
        // With a tail energy of 1 and 0.16 left after the sustained part, the scale is 1 / 0.2 =
        // 5.
        const float tailScale = 1.0f / (0.04f * tailEnergy + sustainLeft + 2.0e-9f);
        // Measured against evenLeft, so a tail that an even-only onset predicts equally well gives
        // no gain.
        result.joint.tailGain = TailGain (key, kA, jA, proj.data(), residual.data(), evenLeft, tailScale);
        result.aligned.tailGain = TailGain (key, kB, kB, proj.data(), residual.data(), evenLeft, tailScale);

        float oddLeft = 0.0f;
        for (int32_t i = 0; i < tailLength; ++i)
        {
            float prediction = 0.0f;
            for (int32_t r = 0; r < kOddVectors; ++r)
            {
                const int32_t b = kSustainVectors + kGroupVectors * k8 + r;
                prediction += proj[static_cast<size_t> (b)] * Vector (key, b)[fitted + i];
            }
            const float d = residual[static_cast<size_t> (i)] - prediction;
            oddLeft += d * d;
        }
        // Compared with the sustained part alone, as this estimate has no even onset. At a scale
        // of 5, a drop from 0.16 to 0.15 gives 0.05, just over the default tail floor of 0.04.
        result.oddOnly.tailGain = std::clamp ((sustainLeft - oddLeft) * tailScale, -2.0f, 2.0f);
        return result;
    }
}
