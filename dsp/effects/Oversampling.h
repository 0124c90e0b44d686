#pragma once

#include <cstdint>

// Sample-by-sample oversampling by N: one input sample becomes N samples at N times the rate (zero-stuffed, then an
// eighth-order Butterworth interpolation low-pass), the caller processes them in place, and a decimation low-pass
// of the same design brings them back to one (the last of the N). Both cut-offs sit at 98 % of the base Nyquist.
class BaseOversampling
{
public:
    virtual ~BaseOversampling() = default;

    // Designs both banks for the rate and clears the buffer; the filter memories carry on.
    virtual void Prepare (float sampleRate) = 0;
    virtual void Upsample (float x) = 0;
    virtual float Downsample() = 0;
    // The N oversampled samples of the current input sample.
    virtual float* GetBuffer() = 0;
};

// Four biquad sections in transposed direct form II, single precision.
struct OversamplingBank
{
    struct Section
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
    };

    float Process (float w) noexcept
    {
        for (auto& s : sections)
        {
            const float y = s.b0 * w + s.s1;
            s.s1 = s.b1 * w - s.a1 * y + s.s2;
            s.s2 = s.b2 * w - s.a2 * y;
            w = y;
        }
        return w;
    }

    Section sections[4];
};

// The eighth-order Butterworth low-pass at 0.49 / factor of the oversampled rate; memories untouched.
void DesignOversamplingBank (OversamplingBank& bank, int32_t factor, float sampleRate);

template <int32_t N>
class Oversampling final : public BaseOversampling
{
    static_assert (N == 1 || N == 2 || N == 4 || N == 8 || N == 16);

public:
    void Prepare (float sampleRate) override
    {
        DesignOversamplingBank (decimation, N, sampleRate);
        DesignOversamplingBank (interpolation, N, sampleRate);
        for (auto& sample : buffer)
            sample = 0.0f;
    }

    void Upsample (float x) override
    {
        buffer[0] = (float) N * x;
        for (int32_t i = 1; i < N; ++i)
            buffer[i] = 0.0f;
        for (auto& sample : buffer)
            sample = interpolation.Process (sample);
    }

    float Downsample() override
    {
        float y = 0.0f;
        for (const float x : buffer)
            y = decimation.Process (x);
        return y;
    }

    float* GetBuffer() override { return buffer; }

private:
    float buffer[N] {};
    OversamplingBank decimation;
    OversamplingBank interpolation;
};
