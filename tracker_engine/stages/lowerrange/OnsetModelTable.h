#pragma once

#include <array>

namespace lowerrange
{
    // One even harmonic's row of a linear onset model: the weights of its first 15 features, and the offset and
    // spread of its prediction error by movement class (still, moving, changing fast).
    struct OnsetModelRow
    {
        std::array<float, 15> weight;
        std::array<float, 3> offset;
        std::array<float, 3> spread;
    };

    // Rows by even harmonic 2, 4, 6, 8, 10. The own model predicts a harmonic's change from its own course only (its
    // context weights are zero); the context model also from its odd neighbours and the other harmonics.
    struct OnsetModelTable
    {
        std::array<OnsetModelRow, 5> own;
        std::array<OnsetModelRow, 5> context;
    };

    extern const OnsetModelTable kOnsetModelTable;
}
