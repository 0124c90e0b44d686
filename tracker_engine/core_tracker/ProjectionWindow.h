#pragma once

#include <array>
#include <cstdint>

// A Hann window normalised so that its weights sum to 1, with the rate and length it was made for.
struct ProjectionWindow
{
    static constexpr int32_t kCapacity = 4096;

    // 12 ms at 48 kHz: the set-up every window has until it is configured.
    ProjectionWindow();

    // A window of milliseconds at rate, rounded to whole samples. Throws std::invalid_argument "Projection window
    // configuration" for a rate outside 32000..96000 Hz or a duration outside 3..32 ms (NaN included), and
    // "Projection window capacity" for a length outside 8..4096. Weights from the new length on keep their values.
    void Configure (double rate, double milliseconds);

    double rate = 0.0;
    int32_t length = 0;
    std::array<double, kCapacity> weights {};

private:
    void SetLength (long long samples);
};
