/*
 * Four threads ask for the shared sine table at once, and each must get the same pointer and read
 * a finished value through it.
 */
#include "modules/synths/keyboards/OrganSineTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>

TEST (OrganSine, EnginesBuiltAtOnceShareOneFinishedTable)
{
    std::array<const float*, 4> seen {};
    std::array<float, 4> quarter {};
    {
        // Each jthread joins at the end of this scope, so the checks below run after the last
        // write.
        std::array<std::jthread, 4> threads;
        for (size_t t = 0; t < threads.size(); ++t)
            threads[t] = std::jthread ([&, t] {
                seen[t] = OrganSine::Table();
                quarter[t] = seen[t][OrganSine::size / 4];
            });
    }
    for (size_t t = 0; t < seen.size(); ++t)
    {
        EXPECT_EQ (seen[t], seen[0]);
        EXPECT_FLOAT_EQ (quarter[t], 1.0f);
    }
    EXPECT_EQ (seen[0][OrganSine::size], seen[0][0]);
    // 0x20000000 is an eighth of the 32-bit phase circle, 45 degrees, whose sine is the square
    // root of one half.
    EXPECT_NEAR (OrganSine::At (seen[0], 0x20000000u), std::sqrt (0.5f), 1e-5f);
}
