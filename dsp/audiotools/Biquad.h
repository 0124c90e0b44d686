#pragma once

#include <cstdint>

// Second-order equaliser sections designed with the Audio EQ Cookbook formulas (A = 10^(gain/40),
// w0 = 2 pi f0 / rate, alpha = sin(w0) / (2Q)), run in transposed direct form II in double precision.
namespace recursive_linear_filter
{
    struct BiquadParams
    {
        double sampleRate = 48000.0;
        double frequency = 1000.0;
        double quality = 0.707;
        double gainDb = 0.0;
    };

    class Biquad
    {
    public:
        // Normalised by a0.
        struct Coefficients
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        };

        const Coefficients& GetCoefficients() const noexcept { return coefficients; }
        // New coefficients act from the next sample on; the memories carry on, so a knob turned while audio runs
        // does not click.
        void SetCoefficients (const Coefficients& next) noexcept { coefficients = next; }
        void Reset() noexcept { s1 = s2 = 0.0; }

        // In place.
        void Process (float* samples, int32_t n) noexcept;

    private:
        Coefficients coefficients;
        double s1 = 0.0, s2 = 0.0;
    };

    class LowShelf : public Biquad
    {
    public:
        static Coefficients Design (const BiquadParams& params);
        void SetParams (const BiquadParams& params) { SetCoefficients (Design (params)); }
    };

    class Peaking : public Biquad
    {
    public:
        static Coefficients Design (const BiquadParams& params);
        void SetParams (const BiquadParams& params) { SetCoefficients (Design (params)); }
    };

    class HighShelf : public Biquad
    {
    public:
        static Coefficients Design (const BiquadParams& params);
        void SetParams (const BiquadParams& params) { SetCoefficients (Design (params)); }
    };
}
