/*
 * Fills the table in double precision inside a function-local static, so that At can read index +
 * 1 even at index 2047.
 */
#include "modules/synths/keyboards/OrganSineTable.h"

#include <array>
#include <cmath>
#include <numbers>

const float* OrganSine::Table()
{
    static const std::array<float, size + 1> table = [] {
        std::array<float, size + 1> t {};
        for (int32_t i = 0; i < size; ++i)
            t[(size_t) i] = (float) std::sin (2.0 * std::numbers::pi * i / size);
        t[size] = t[0];
        return t;
    }();
    return table.data();
}
