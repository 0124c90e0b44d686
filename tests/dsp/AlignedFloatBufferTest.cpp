#include "dsp/fft/AlignedFloatBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST (AlignedFloatBuffer, IsZeroedAndSixteenByteAlignedForEveryCount)
{
    for (uint32_t count : { 0u, 1u, 3u, 512u, 8193u })
    {
        AlignedFloatBuffer buffer (count);
        EXPECT_EQ (buffer.count(), count);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (buffer.data()) % 16, 0u);
        // The spare floats past the end are readable and zero too.
        for (uint32_t i = 0; i < count + 13; ++i)
            ASSERT_EQ (buffer.data()[i], 0.0f) << "count " << count << " index " << i;
    }
}
