#pragma once

#include <cstdint>

// The median of count values, the input left unchanged: the middle value for an odd count, the upper of the two
// middle values for an even one. 0 when count is below 1 or above 99.
float Median (const float* values, int32_t count) noexcept;
