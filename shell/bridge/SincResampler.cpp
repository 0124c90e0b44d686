#include "shell/bridge/SincResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
    // The kernel T[i] = sinc(i / 99) * (0.5 + 0.5 cos(pi i / 9900)) for i up to 9900, 0 beyond, is read at 100
    // entries per input sample: zero crossings every 0.99 samples, the window ending at 99 samples. It is kept in
    // rows by fractional entry so that the taps of one output read contiguous memory: right of the centre tap
    // k reads T[100 k + p], left of it tap j reads T[100 (99 - j) + p]. The right rows reach past the window, so
    // taps 100 samples out and beyond read zeros.
    constexpr int entriesPerSample = 100;
    constexpr int windowEntries = 9900;
    constexpr int numPhases = entriesPerSample + 2;
    constexpr int leftTaps = SincResampler::ringSize / 2;
    constexpr int rightTaps = SincResampler::numTaps - leftTaps;
    constexpr int rightRowLength = (rightTaps + 3) / 4 * 4;

    float KernelEntry (int i)
    {
        if (i > windowEntries)
            return 0.0f;

        const double x = std::numbers::pi * i / 99.0;
        const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
        const double window = 0.5 + 0.5 * std::cos (std::numbers::pi * i / windowEntries);
        return (float) (sinc * window);
    }

    struct KernelRows
    {
        std::array<std::array<float, rightRowLength>, numPhases> right {};
        std::array<std::array<float, leftTaps>, numPhases> left {};
    };

    KernelRows MakeKernelRows()
    {
        KernelRows rows;

        for (int p = 0; p < numPhases; ++p)
        {
            for (int k = 0; k < rightRowLength; ++k)
                rows.right[(size_t) p][(size_t) k] = KernelEntry (entriesPerSample * k + p);

            for (int j = 0; j < leftTaps; ++j)
                rows.left[(size_t) p][(size_t) j] = KernelEntry (entriesPerSample * (leftTaps - 1 - j) + p);
        }

        return rows;
    }

    const KernelRows kernelRows = MakeKernelRows();

    using Float4 = float __attribute__ ((vector_size (16)));

    Float4 Load (const float* p) noexcept
    {
        Float4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    // destination[k] = a[k] + (b[k] - a[k]) * fraction, n a multiple of 4.
    void Interpolate (const float* a, const float* b, float fraction, float* destination, int n) noexcept
    {
        for (int k = 0; k < n; k += 4)
        {
            const Float4 a4 = Load (a + k);
            const Float4 w = a4 + (Load (b + k) - a4) * fraction;
            std::memcpy (destination + k, &w, sizeof (w));
        }
    }

    float Dot (const float* a, const float* b, int n) noexcept
    {
        Float4 sum0 {}, sum1 {};
        int j = 0;

        for (; j + 8 <= n; j += 8)
        {
            sum0 += Load (a + j) * Load (b + j);
            sum1 += Load (a + j + 4) * Load (b + j + 4);
        }

        const Float4 sum = sum0 + sum1;
        float result = (sum[0] + sum[1]) + (sum[2] + sum[3]);

        for (; j < n; ++j)
            result += a[j] * b[j];

        return result;
    }
}

SincResampler::SincResampler (int channels, int capacity)
    : numChannels (channels),
      stagingCapacity (capacity),
      rings ((size_t) channels * 2 * ringSize),
      staging ((size_t) channels * (size_t) capacity)
{
    Reset();
}

void SincResampler::Reset()
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (staging.begin(), staging.end(), 0.0f);
    stagingCount = 2;
    phase = 1.0;
    writeIndex = 0;
}

void SincResampler::ComputeWeights (float offset)
{
    // Tap j sits at x = (j - 100) + offset, offset in (0, 1], and weighs the kernel interpolated at u = 100 |x|.
    // Taps right of the centre share one fractional entry, 100 offset, and taps left of it share 100 - 100 offset.
    const float right = entriesPerSample * offset;
    const int rightPhase = std::min ((int) right, entriesPerSample);
    Interpolate (kernelRows.right[(size_t) rightPhase].data(), kernelRows.right[(size_t) rightPhase + 1].data(),
                 right - (float) rightPhase, weights.data() + leftTaps, rightRowLength);

    const float left = entriesPerSample - right;
    const int leftPhase = std::min ((int) left, entriesPerSample - 1);
    Interpolate (kernelRows.left[(size_t) leftPhase].data(), kernelRows.left[(size_t) leftPhase + 1].data(),
                 left - (float) leftPhase, weights.data(), leftTaps);
}

void SincResampler::Process (const float* const* input, int numInput, float* const* output, int numOutput, double step)
{
    const int appended = std::clamp (numInput, 0, stagingCapacity - stagingCount);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* destination = Staging (ch) + stagingCount;

        if (input != nullptr && input[ch] != nullptr)
            std::memcpy (destination, input[ch], sizeof (float) * (size_t) appended);
        else
            std::fill (destination, destination + appended, 0.0f);
    }

    stagingCount += appended;
    int consumed = 0;

    for (int o = 0; o < numOutput; ++o)
    {
        while (phase >= 1.0)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float sample = consumed < stagingCount ? Staging (ch)[consumed] : 0.0f;
                float* ring = Ring (ch);
                ring[writeIndex] = sample;
                ring[writeIndex + ringSize] = sample;
            }

            consumed = std::min (consumed + 1, stagingCount);
            writeIndex = (writeIndex + 1) % ringSize;
            phase -= 1.0;
        }

        ComputeWeights (1.0f - (float) phase);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (output[ch] == nullptr)
                continue;

            output[ch][o] = Dot (Ring (ch) + writeIndex, weights.data(), numTaps);
        }

        phase += step;
    }

    stagingCount -= consumed;

    for (int ch = 0; ch < numChannels; ++ch)
        std::memmove (Staging (ch), Staging (ch) + consumed, sizeof (float) * (size_t) stagingCount);
}
