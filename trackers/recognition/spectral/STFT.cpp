/*
 * Keeps a sliding history of input samples and turns it into magnitude spectra through a window
 * table that the constructor fills once. PushSamples shifts and scales new input into the history
 * and tracks how long its newest end has been silent; InputRMS and Analyse use that count to skip
 * work. Analyse writes the windowed history straight into the transform's input, while
 * AnalyseZeroPhase builds a rotated copy in a separate frame. The two share one transform, so a
 * flag records when the zero padding must be restored.
 */
#include "trackers/recognition/spectral/STFT.h"

#include "dsp/fft/VectorRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    constexpr double kPi = std::numbers::pi;

    // Hands the size through so that the check can sit in the constructor's initialiser list,
    // where it runs before CreateFFT and before the buffers are made. The lower limit of 2 also
    // keeps the divisor length - 1 in FillWindow from being zero.
    uint32_t CheckedFFTSize (uint32_t windowLength, uint32_t fftSize)
    {
        if (windowLength < 2 || windowLength > fftSize)
            throw std::invalid_argument ("STFT window length " + std::to_string (windowLength)
                                         + " must be from 2 to the FFT size " + std::to_string (fftSize));
        return fftSize;
    }

    double HannRise (uint32_t i, double span)
    {
        return 0.5 - 0.5 * std::cos (2.0 * kPi * i / span);
    }

    // One period runs over x = 0 to 2 pi: the value is 0.00006 at both ends and 1 at x = pi.
    double BlackmanHarris (double x)
    {
        return 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
    }

    // Power series of the modified Bessel function I0 at sqrt(y), stopped once a term falls to 1e-6 of the sum.
    double BesselI0Series (double y)
    {
        double sum = 0.0;
        double term = 1.0;
        int k = 0;
        do
        {
            sum += term;
            ++k;
            // Taking the squared argument y spares a square root, as the terms are (y/4)^k /
            // (k!)^2. For y = 4 they run 1, 1, 0.25, 0.028 and the sum nears 2.28. For y = 0 the
            // second term is 0 and the result is exactly 1.
            term = term * y / (4.0 * k * k);
        } while (term > 1e-6 * sum);
        return sum;
    }

    // Periodic Fourier-series window evaluated over n = L + L/4 points, its tail solved from the overlap condition
    // 1 = A[3n/4 - 1 - j] A[3n/4 + j] + A[n/2 + j] A[n - 1 - j]; the window starts a quarter of the way in.
    void FillFourierSeriesWindow (float* w, uint32_t length)
    {
        static constexpr double c0 = 2.5739223016263346;
        static constexpr double cosines[10] = { -1.5866148027114197, -1.9343709005511076, 3.2661744984762127,
                                                -0.92126091064427817, -1.1995392232130644, 0.99132076607048636,
                                                -0.040280336857000776, -0.21882110175036429, 0.0602598643052717,
                                                0.0092098452489298294 };
        static constexpr double sines[10] = { 3.8025751664452314, -3.2716399915975218, -0.3033526175352444,
                                              2.3310017729408474, -1.2509814793222542, -0.3450678778735583,
                                              0.55461815542612269, -0.10756484378756644, -0.057770778356787365,
                                              0.015019890897353432 };

        const uint32_t n = length + length / 4;
        std::vector<float> table (n, 0.0f);
        const uint32_t first = n / 4;
        const uint32_t end = 7 * n / 8;
        for (uint32_t i = first; i < end; ++i)
        {
            // Points are taken at half-sample centres. Because k is an integer, the shift of -1.75
            // periods gives the same phase as +0.25.
            const double t = 2.0 * kPi * ((i + 0.5) / n - 1.75);
            double value = c0;
            for (int k = 1; k <= 10; ++k)
                value += cosines[k - 1] * std::cos (k * t) + sines[k - 1] * std::sin (k * t);
            table[i] = static_cast<float> (value);
        }
        if (n >= 8)
        {
            // The three factors read here lie below 7n/8, so the loop above has already filled
            // them. With n = 1280, j = 0 solves entry 1279 from entries 959, 960 and 640.
            for (uint32_t j = 0; j < n / 8; ++j)
                table[n - 1 - j] = (1.0f - table[3 * n / 4 - 1 - j] * table[3 * n / 4 + j]) / table[n / 2 + j];
        }
        // The end is limited to the table's size. For L = 1024, n is 1280 and first is 320, so 960
        // points are copied and the last 64 of w are not written.
        std::copy (table.begin() + first, table.begin() + std::min (n, first + length), w);
    }

    void FillWindow (float* w, uint32_t length, uint32_t type)
    {
        const double span = length - 1.0;
        const uint32_t half = length / 2;
        auto fill = [&] (auto value)
        {
            for (uint32_t i = 0; i < length; ++i)
                w[i] = static_cast<float> (value (i));
        };

        switch (type)
        {
            case 0:
                fill ([] (uint32_t) { return 1.0; });
                break;
            case 1:
                // The rise reaches about 1 at the middle, so the flat part joins without a visible
                // step and the newest half keeps full weight.
                fill ([&] (uint32_t i) { return i < half ? HannRise (i, span) : 1.0; });
                break;
            case 2:
                fill ([&] (uint32_t i) { return 0.54 - 0.46 * std::cos (2.0 * kPi * i / span); });
                break;
            case 3:
                fill ([&] (uint32_t i) { return HannRise (i, span); });
                break;
            case 4:
                // Algebraically the same curve as type 3; just the rounding can differ.
                fill ([&] (uint32_t i) { return 0.5 * (1.0 - std::cos (2.0 * kPi * i / span)); });
                break;
            case 5:
                fill ([&] (uint32_t i)
                      { return 0.42 - 0.5 * std::cos (2.0 * kPi * i / span) + 0.08 * std::cos (4.0 * kPi * i / span); });
                break;
            case 6:
            {
                // The first L samples of a window of length 1.2 L: it peaks near 0.6 L and is cut on the newest side.
                const double stretched = static_cast<double> (std::lround (1.2 * length) - 1);
                fill ([&] (uint32_t i) { return BlackmanHarris (2.0 * kPi * i / stretched); });
                break;
            }
            case 7:
                fill ([&] (uint32_t i)
                      {
                          // The 2.0 makes this double arithmetic; in unsigned integers the
                          // difference would wrap for the first half. x runs from -1 to just under
                          // 1, so the oldest sample has weight exp(-1), about 0.37.
                          const double x = (2.0 * i - length) / length;
                          return std::exp (-(x * x));
                      });
                break;
            case 8:
            {
                const double centre = span / 2.0;
                fill ([&] (uint32_t i)
                      {
                          const double x = (i - centre) / centre;
                          return 1.0 - x * x;
                      });
                break;
            }
            case 9:
            {
                const double centre = span / 2.0;
                // Slightly wider than the distance to the edge, so the fall does not reach zero:
                // for L = 7 the last sample has x = 3/4 and weight 0.4375.
                const double width = (length + 1.0) / 2.0;
                fill ([&] (uint32_t i)
                      {
                          if (i < half)
                              return HannRise (i, span);
                          const double x = (i - centre) / width;
                          return 1.0 - x * x;
                      });
                break;
            }
            case 10:
                // The ends stay above zero: L = 8 gives 1/9 at the first sample, 1 at sample 4 and
                // 3/9 at the last.
                fill ([&] (uint32_t i)
                      { return 1.0 - std::abs (2.0 * i - length) / (length + 1.0); });
                break;
            case 11:
            {
                const double beta = 2.0 * kPi;
                const double reciprocal = 1.0 / span;
                const double denominator = 1.0 / BesselI0Series (beta * beta);
                fill ([&] (uint32_t i)
                      {
                          const double x = 2.0 * i * reciprocal - 1.0;
                          // Rounding can carry x a hair past 1, and the max keeps the square root
                          // from returning NaN there. At the edges the argument is 0, which leaves
                          // the weight 1 / I0(2 pi), about 0.011.
                          const double argument = beta * std::sqrt (std::max (0.0, 1.0 - x * x));
                          return BesselI0Series (argument * argument) * denominator;
                      });
                break;
            }
            case 12:
            {
                const float r = static_cast<float> (span) * 0.5f;
                fill ([&] (uint32_t i)
                      {
                          // The quotient is 4i / span, so it goes from 0 to 4: the first quarter
                          // rises from 0 to 1, the middle half is flat and the last quarter falls
                          // back to 0.
                          const float quotient = static_cast<float> (2 * i) / r;
                          if (i < r / 2.0f)
                              return 0.5 * (1.0 + std::cos (kPi * (quotient - 1.0)));
                          if (i <= 0.75 * span)
                              return 1.0;
                          return 0.5 * (1.0 + std::cos (kPi * (static_cast<double> (quotient - 4.0f) + 1.0)));
                      });
                break;
            }
            case 14:
            {
                const double divisor = 4.6f;
                fill ([&] (uint32_t i)
                      {
                          const double x = 2.0 * kPi * i / span;
                          // The terms add up to 4.6402 at the centre, so the peak is about 1.009
                          // and not exactly 1.
                          return (1.0 - 1.93 * std::cos (x) + 1.29 * std::cos (2.0 * x) - 0.388 * std::cos (3.0 * x)
                                  + 0.0322 * std::cos (4.0 * x))
                                 / divisor;
                      });
                break;
            }
            case 15:
                fill ([&] (uint32_t i)
                      {
                          const float e = std::exp (static_cast<float> (-std::abs (i - span / 2.0) / span));
                          // Squaring gives exp(-2|i - span/2| / span), which is 1 at the centre
                          // and exp(-1) at both ends.
                          return e * e;
                      });
                break;
            case 16:
                FillFourierSeriesWindow (w, length);
                break;
            case 17:
                fill ([&] (uint32_t i) { return BlackmanHarris (2.0 * kPi * i / span); });
                break;
            default:
                // Type 13 and unknown types compute nothing: the window stays zero.
                break;
        }
    }
}

// The silent count starts at the full length, so InputRMS and Analyse report zeros until a
// non-zero sample is pushed.
STFT::STFT (uint32_t windowLength, uint32_t fftSize, uint32_t windowType)
    : type (windowType),
      fft (CreateFFT (CheckedFFTSize (windowLength, fftSize))),
      windowTable (windowLength),
      frame (fftSize),
      samples (windowLength),
      silentSamples (windowLength)
{
    FillWindow (windowTable.data(), windowLength, windowType);
}

float STFT::InputRMS() const noexcept
{
    if (silentSamples >= samples.count())
        return 0.0f;
    return VectorRoutines::RootMeanSquare (samples.data(), samples.count());
}

void STFT::PushSamples (const float* input, uint32_t count, float gain) noexcept
{
    const uint32_t length = samples.count();
    const uint32_t kept = count < length ? length - count : 0;
    const uint32_t stored = length - kept;
    float* history = samples.data();

    // The ranges overlap, hence memmove. With L = 1024 and count = 128, 896 samples move down and
    // the new ones start at index 896; with count = 3000 nothing is kept and reading starts at
    // input[1976].
    std::memmove (history, history + (length - kept), sizeof (float) * kept);
    const float* newest = input + (count - stored);
    // Begins as if the whole block were silent, extending the earlier run. Each non-zero sample
    // then resets the count to the samples after it: in a block of 128, a last non-zero at index
    // 100 leaves 27.
    uint32_t silent = silentSamples + stored;
    for (uint32_t i = 0; i < stored; ++i)
    {
        const float value = newest[i] * gain;
        // The product is tested and not the input, because a finite sample times the gain can
        // still overflow.
        history[kept + i] = std::isfinite (value) ? value : 0.0f;
        if (history[kept + i] != 0.0f)
            silent = stored - 1 - i;
    }
    silentSamples = std::min (silent, length);
}

void STFT::ClearHistory() noexcept
{
    std::fill (samples.data(), samples.data() + samples.count(), 0.0f);
    silentSamples = samples.count();
}

void STFT::Analyse (float* magnitudes, int32_t count) noexcept
{
    const uint32_t length = samples.count();
    if (silentSamples >= length)
    {
        // The sign is checked before the cast, since a negative count would turn into a huge
        // unsigned one.
        if (count > 0)
            std::fill (magnitudes, magnitudes + std::min (static_cast<uint32_t> (count), fft->size() / 2), 0.0f);
        return;
    }
    float* input = fft->Input();
    // The product below rewrites just the first L inputs, so zeros past them are refilled after a
    // zero-phase run and otherwise reused. This relies on InputMagnitudes leaving that padding
    // untouched.
    if (! paddingZero)
    {
        std::fill (input + length, input + fft->size(), 0.0f);
        paddingZero = true;
    }
    VectorRoutines::Multiply (windowTable.data(), samples.data(), input, length);
    fft->InputMagnitudes (magnitudes, count);
}

void STFT::AnalyseZeroPhase (float* magnitudes, float* offsets, int32_t count) noexcept
{
    const uint32_t length = samples.count();
    const uint32_t size = frame.count();
    float* out = frame.data();
    std::fill (out, out + size, 0.0f);

    if (type == 0)
    {
        std::copy (samples.data(), samples.data() + length, out);
    }
    else
    {
        const uint32_t half = length / 2;
        // With L = 1024 and N = 4096, samples 512 to 1023 go to positions 0 to 511 and samples 0
        // to 511 to positions 3584 to 4095. Centring the segment on position 0 removes the linear
        // phase that its delay would add.
        VectorRoutines::Multiply (windowTable.data() + half, samples.data() + half, out, half);
        VectorRoutines::Multiply (windowTable.data(), samples.data(), out + size - half, half);
    }
    paddingZero = false;
    fft->MagnitudesAndOffsets (frame, magnitudes, offsets, count);
}
