#pragma once

#include <cstdint>

// The passive bass / middle / treble network of guitar amplifiers, as a third-order filter: the network's s-domain
// transfer function for the pot positions (bass and treble linear, middle logarithmic), discretised with the bilinear
// transform. Coefficients are designed apart from the filter, so that one thread can design them while another
// filters and the filter takes them whole between blocks.
class ToneStack
{
public:
    // Ohms and farads; R1 is the treble pot, R2 the bass pot, R3 the middle pot.
    struct Components
    {
        double r1, r2, r3, r4, c1, c2, c3;
    };

    // b0..b3 and a1..a3 of the difference equation, a0 being 1.
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    };

    // The analog polynomials for the pot positions (each clamped to 0..1): numerator b1 s + b2 s^2 + b3 s^3 over
    // 1 + a1 s + a2 s^2 + a3 s^3.
    struct Analog
    {
        double b1, b2, b3, a1, a2, a3;
    };
    static Analog AnalogResponse (const Components& components, float bass, float middle, float treble);
    static Coefficients Design (const Components& components, double sampleRate, float bass, float middle,
                                float treble);

    // Takes effect at the next sample; the memories carry on.
    void SetCoefficients (const Coefficients& next) noexcept { coefficients = next; }
    const Coefficients& GetCoefficients() const noexcept { return coefficients; }
    void Reset() noexcept { s0 = s1 = s2 = 0.0f; }

    // In place allowed.
    void Process (const float* input, float* output, int32_t n) noexcept;

private:
    Coefficients coefficients;
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
};
