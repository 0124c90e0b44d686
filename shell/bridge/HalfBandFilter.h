#pragma once

#include <array>

// Two-path polyphase allpass half-band filter, halving or doubling the rate of one channel.
// Sections 0, 2, 4, 6 form path A and sections 1, 3, 5, 7 path B; both paths advance together as the two lanes
// of one vector, sharing one state record.
class HalfBandFilter
{
public:
    static constexpr int numCoefficients = 8;

    // Elliptic design for a transition width of 0.01 (order 17), in double precision.
    static std::array<double, numCoefficients> DesignCoefficients();

    // The delay at low frequencies of a decimation and the interpolation back, in samples of the higher rate.
    static double RoundTripDelay();

    void SetCoefficients (const std::array<float, numCoefficients>& coefficients);
    void Reset();

    // Two input samples make one output sample. The output may overlap the start of the input (in-place use).
    void Decimate (const float* input, float* output, int numOutput);

    // One input sample makes two output samples. The input may lie in the second half of the output region.
    void Interpolate (const float* input, float* output, int numInput);

private:
    using Lanes = float __attribute__ ((vector_size (8)));

    // Entry r holds section 2r (path A) in lane 0 and section 2r + 1 (path B) in lane 1.
    std::array<Lanes, 4> c {}, x {}, y {};
};

// One factor of two: filters 0 to 7 decimate the input channels, filters 8 and 9 interpolate the output channels.
struct HalfBandStage
{
    static constexpr int firstInterpolator = 8;
    std::array<HalfBandFilter, 10> filters;
};
