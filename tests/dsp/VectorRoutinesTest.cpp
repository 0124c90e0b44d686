/*
 * Checks arithmetic over float arrays against results worked out by hand. Most inputs are small
 * values that binary floats hold exactly, so whole output vectors can be compared for equality,
 * while tolerances are kept for results that may round. A length of zero is tried on the two
 * routines that reduce an array to one number.
 */
#include "dsp/fft/VectorRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (VectorRoutines, ElementWiseRoutines)
{
    // Five elements don't divide into groups of four, so a loop working in such groups must also
    // handle the one left over.
    const std::vector<float> a { 1.0f, -2.0f, 3.0f, 0.5f, 4.0f };
    const std::vector<float> b { 2.0f, 3.0f, -1.0f, 8.0f, 0.25f };
    std::vector<float> out (a.size());

    VectorRoutines::Multiply (a.data(), b.data(), out.data(), a.size());
    EXPECT_EQ (out, (std::vector<float> { 2.0f, -6.0f, -3.0f, 4.0f, 1.0f }));

    VectorRoutines::Add (a.data(), b.data(), out.data(), a.size());
    EXPECT_EQ (out, (std::vector<float> { 3.0f, 1.0f, 2.0f, 8.5f, 4.25f }));

    VectorRoutines::Scale (a.data(), -2.0f, out.data(), a.size());
    EXPECT_EQ (out, (std::vector<float> { -2.0f, 4.0f, -6.0f, -1.0f, -8.0f }));

    EXPECT_FLOAT_EQ (VectorRoutines::DotProduct (a.data(), b.data(), a.size()), 2.0f - 6.0f - 3.0f + 4.0f + 1.0f);
    EXPECT_EQ (VectorRoutines::DotProduct (a.data(), b.data(), 0), 0.0f);
}

TEST (VectorRoutines, RootMeanSquare)
{
    const std::vector<float> constant (1000, -0.3f);
    EXPECT_FLOAT_EQ (VectorRoutines::RootMeanSquare (constant.data(), constant.size()), 0.3f);

    const std::vector<float> pair { 3.0f, 4.0f };
    EXPECT_FLOAT_EQ (VectorRoutines::RootMeanSquare (pair.data(), pair.size()), std::sqrt (12.5f));

    // Dividing by a count of zero would give NaN, so an empty range has to be handled apart.
    EXPECT_EQ (VectorRoutines::RootMeanSquare (pair.data(), 0), 0.0f);

    // A million small values: a float accumulator would drift well away from 1e-3.
    const std::vector<float> small (1000000, 1e-3f);
    // Near 1e-3 neighbouring floats lie about 1.2e-10 apart, so the result may be off by only some
    // eight of them.
    EXPECT_NEAR (VectorRoutines::RootMeanSquare (small.data(), small.size()), 1e-3f, 1e-9f);
}

TEST (VectorRoutines, SplitComplexMagnitudes)
{
    // The 3-4-5 and 5-12-13 triangles have whole-number roots, which allows exact comparison
    // below.
    const std::vector<float> real { 3.0f, 0.0f, -5.0f, 0.0f };
    const std::vector<float> imag { 4.0f, -2.0f, 12.0f, 0.0f };
    std::vector<float> out (real.size());

    VectorRoutines::Magnitudes (real.data(), imag.data(), out.data(), real.size());
    EXPECT_EQ (out, (std::vector<float> { 5.0f, 2.0f, 13.0f, 0.0f }));

    VectorRoutines::SquaredMagnitudes (real.data(), imag.data(), out.data(), real.size());
    EXPECT_EQ (out, (std::vector<float> { 25.0f, 4.0f, 169.0f, 0.0f }));
}

TEST (VectorRoutinesTest, ComplexMultiplyAccumulateAddsTheProducts)
{
    const float aReal[] { 1.0f, 0.0f, 2.0f };
    const float aImag[] { 2.0f, 1.0f, -1.0f };
    const float bReal[] { 3.0f, 0.0f, 0.5f };
    const float bImag[] { -1.0f, 1.0f, 0.0f };
    // Starting from 1 shows that products are added: overwriting would leave 5 in accReal[0]
    // instead of 6.
    float accReal[] { 1.0f, 1.0f, 1.0f };
    float accImag[] { 0.0f, 0.0f, 0.0f };
    VectorRoutines::ComplexMultiplyAccumulate (aReal, aImag, bReal, bImag, accReal, accImag, 3);
    // (1+2i)(3-i) = 5+5i, i·i = -1, (2-i)·0.5 = 1-0.5i
    EXPECT_FLOAT_EQ (accReal[0], 6.0f);
    EXPECT_FLOAT_EQ (accImag[0], 5.0f);
    EXPECT_FLOAT_EQ (accReal[1], 0.0f);
    EXPECT_FLOAT_EQ (accImag[1], 0.0f);
    EXPECT_FLOAT_EQ (accReal[2], 2.0f);
    EXPECT_FLOAT_EQ (accImag[2], -0.5f);
}
