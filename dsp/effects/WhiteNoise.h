#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

// Uniform white noise in -1..1 from a fixed-seed Mersenne twister: every generator, in every run and on every
// platform, draws the same sequence.
class WhiteNoise
{
public:
    float Next() noexcept
    {
        // From the raw 32-bit draw, so the values do not depend on the standard library's distributions.
        return (float) ((double) generator() / 2147483648.0 - 1.0);
    }

    void Skip (int64_t count) { generator.discard ((unsigned long long) std::max<int64_t> (count, 0)); }

private:
    std::mt19937 generator;
};
