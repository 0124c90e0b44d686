/*
 * Runs a cosine with an offset of 0.5 through Forward and Inverse, neither of which divides by the
 * length.
 */
#include "dsp/fft/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

TEST (RealFFTTest, CosineLandsOnItsBinAndTheInverseScalesByTheLength)
{
    for (uint32_t size : { 2u, 8u, 1024u })
    {
        RealFFT fft (size);
        // For size 2 this is bin 0, so the cosine is a constant 1 and adds to the offset: 1.5 * 2
        // = 3.
        const uint32_t bin = size / 4;
        for (uint32_t i = 0; i < size; ++i)
            fft.Time()[i] = std::cos (2.0 * std::numbers::pi * bin * i / size) + 0.5f;
        fft.Forward();
        EXPECT_NEAR (fft.Real()[0], bin == 0 ? 1.5f * size : 0.5f * size, 1e-3f * size) << size;
        if (bin > 0)
        {
            EXPECT_NEAR (fft.Real()[bin], 0.5f * size, 1e-3f * size) << size;
        }
        fft.Inverse();
        EXPECT_NEAR (fft.Time()[0], 1.5f * size, 1e-3f * size) << size;
    }
    EXPECT_THROW (RealFFT (3), std::invalid_argument);
    EXPECT_THROW (RealFFT (1), std::invalid_argument);
}
