#pragma once

#include <cmath>
#include <cstdint>

namespace stages
{
    // The stages that need the exact rate build a stream only at these two; at any other rate they hand back the
    // engine they would have wrapped.
    constexpr bool IsExactStageRate (double rate) noexcept { return rate == 44100.0 || rate == 48000.0; }

    // The integer rate a stream keeps: every rate the innermost stream accepts rounds to 44100 or 48000.
    inline int32_t StageRate (double rate) noexcept { return static_cast<int32_t> (std::lround (rate)); }
}
