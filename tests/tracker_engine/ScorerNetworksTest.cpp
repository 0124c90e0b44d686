/*
 * Compares the six dense scorer networks with reference scores worked out in the tests themselves,
 * and checks the weight array and the octave-jump state that go with them. Hand-built or seeded
 * weights go with an input row to a network's Evaluate, and most results are held against a
 * sigmoid computed here in double. The layout tests tie section offsets, block sizes and block
 * pointers together, since the hand-built weights are written through those offsets. The last test
 * drives OctaveJumpState with rising sample times, because its answers depend on earlier calls.
 */
#include "tests/support/tracker_engine/ScorerTestWeights.h"
#include "tracker_engine/scorer/DenseNetwork.h"
#include "tracker_engine/scorer/OctaveJumpState.h"
#include "tracker_engine/scorer/ScorerWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
    float Sigmoid (double z) { return static_cast<float> (1.0 / (1.0 + std::exp (-z))); }

    // Lays the rows end to end, so row r starts at index r * inputs. A seed repeats its values
    // within one standard library, but the standard does not fix the distribution's algorithm, so
    // no test may rely on particular numbers.
    std::vector<float> RandomRows (int32_t rows, int32_t inputs, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> values (static_cast<size_t> (rows * inputs));
        for (auto& v : values)
            v = uniform (random);
        return values;
    }

    // The score of block b on input x, whichever network it is.
    float Score (ScorerTestWeights::Block b, const float* weights, const float* x)
    {
        switch (b)
        {
            case ScorerTestWeights::fast: return FastNetwork::Evaluate (weights, x);
            case ScorerTestWeights::confirm: return ConfirmNetwork::Evaluate (weights, x);
            case ScorerTestWeights::presence: return PresenceNetwork::Evaluate (weights, x);
            case ScorerTestWeights::attack: return AttackNetwork::Evaluate (weights, x);
            case ScorerTestWeights::repeat: return RepeatNetwork::Evaluate (weights, x);
            case ScorerTestWeights::finePitch: return FinePitchNetwork::Evaluate (weights, x);
        }
        // A block added to kBlocks but not to the switch lands here, and 0 then fails the 0.5
        // check on fresh weights.
        return 0.0f;
    }

    constexpr ScorerTestWeights::Block kBlocks[] { ScorerTestWeights::fast, ScorerTestWeights::confirm, ScorerTestWeights::presence,
                                                   ScorerTestWeights::attack, ScorerTestWeights::repeat, ScorerTestWeights::finePitch };
}

TEST (ScorerNetworksTest, BlockLayouts)
{
    struct Case
    {
        // In the repeat row, 132 inputs times 48 units are 6336 floats, so b1 is 25344 bytes. 48
        // biases put w2 at 25536, 48 * 24 weights put b2 at 30144, 24 biases put w3 at 30240 and
        // 24 output weights put b3 at 30336. One output bias completes the 7585 floats.
        int32_t floats, b1, w2, b2, w3, b3;
    };
    // Section offsets in bytes.
    const Case expected[] {
        { 65281, 252416, 252672, 260864, 260992, 261120 },
        { 16737, 64640, 64768, 66816, 66880, 66944 },
        { 32129, 126208, 126336, 128384, 128448, 128512 },
        { 18465, 71552, 71680, 73728, 73792, 73856 },
        { 7585, 25344, 25536, 30144, 30240, 30336 },
        { 45953, 175104, 175360, 183552, 183680, 183808 },
    };
    // The network is passed by value just for its type: decltype of such a parameter is the plain
    // class, so N:: can name its offsets. They count floats, hence the factor 4 for bytes.
    const auto check = [] (const Case& c, auto network) {
        using N = decltype (network);
        EXPECT_EQ (N::kFloats, c.floats);
        EXPECT_EQ (4 * N::kB1, c.b1);
        EXPECT_EQ (4 * N::kW2, c.w2);
        EXPECT_EQ (4 * N::kB2, c.b2);
        EXPECT_EQ (4 * N::kW3, c.w3);
        EXPECT_EQ (4 * N::kB3, c.b3);
    };
    check (expected[0], FastNetwork {});
    check (expected[1], ConfirmNetwork {});
    check (expected[2], PresenceNetwork {});
    check (expected[3], AttackNetwork {});
    check (expected[4], RepeatNetwork {});
    check (expected[5], FinePitchNetwork {});
    int32_t total = 0;
    for (size_t b = 0; b < 6; ++b)
    {
        // The index b is the only link between the two tables, so kBlockFloats must keep the order
        // of the expected rows, from fast to finePitch.
        EXPECT_EQ (ScorerWeights::kBlockFloats[b], expected[b].floats);
        total += expected[b].floats;
    }
    EXPECT_EQ (ScorerWeights::kTotalFloats, total);
    EXPECT_EQ (total, 186150);
}

TEST (ScorerNetworksTest, ZeroConstantAndProbeNetworks)
{
    for (const auto b : kBlocks)
    {
        SCOPED_TRACE (b);
        const int32_t inputs = ScorerTestWeights::Inputs (b);
        auto x = RandomRows (1, inputs, 5);
        ScorerTestWeights weights;
        // Fresh weights give a sum of 0, and 1 / (1 + 1) is exact in float, so this can ask for
        // equality.
        EXPECT_EQ (Score (b, weights.Values (b).data(), x.data()), 0.5f);
        weights.Constant (b, -2.5f);
        EXPECT_FLOAT_EQ (Score (b, weights.Values (b).data(), x.data()), Sigmoid (-2.5));

        // The probe reads exactly input k: a transposed or shifted first layer would read another.
        for (const int32_t k : { 0, inputs / 2 + 1, inputs - 1 })
        {
            // With inputs in -1..1 the expected sum -1 + 2x runs from -3 to 1. Negative inputs
            // must therefore get through the ReLU layers unchanged as well.
            weights.Probe (b, k, -1.0f, 2.0f);
            const float* w = weights.Values (b).data();
            const float before = Score (b, w, x.data());
            EXPECT_FLOAT_EQ (before, Sigmoid (-1.0 + 2.0 * x[static_cast<size_t> (k)])) << k;
            auto others = x;
            for (int32_t i = 0; i < inputs; ++i)
                if (i != k)
                    others[static_cast<size_t> (i)] += 0.5f;
            // Equality is exact because the other inputs must carry no weight at all; even a tiny
            // one would shift the score by rounding.
            EXPECT_EQ (Score (b, w, others.data()), before) << k;
            others[static_cast<size_t> (k)] += 0.5f;
            EXPECT_FLOAT_EQ (Score (b, w, others.data()), Sigmoid (-1.0 + 2.0 * (x[static_cast<size_t> (k)] + 0.5))) << k;
        }
    }
}

TEST (ScorerNetworksTest, AnAllZeroInputScoresTheBiasesThroughBothLayers)
{
    ScorerTestWeights weights;
    weights.Random (ScorerTestWeights::repeat, 3, 1.0f);
    const auto& w = weights.Values (ScorerTestWeights::repeat);
    const std::vector<float> zero (132, 0.0f);
    using N = RepeatNetwork;
    double z = w[N::kB3];
    for (int32_t u = 0; u < 24; ++u)
    {
        double a = w[static_cast<size_t> (N::kB2 + u)];
        // With a zero input the first-layer sum of unit j is its bias alone. The second-layer
        // weights are grouped by first-layer unit, 24 to a group, so unit j feeds unit u through
        // index j * 24 + u.
        for (int32_t j = 0; j < 48; ++j)
            a += std::max (0.0f, w[static_cast<size_t> (N::kB1 + j)]) * static_cast<double> (w[static_cast<size_t> (N::kW2 + j * 24 + u)]);
        z += w[static_cast<size_t> (N::kW3 + u)] * std::max (0.0, a);
    }
    EXPECT_NEAR (N::Evaluate (w.data(), zero.data()), Sigmoid (z), 1e-6);
}

TEST (ScorerNetworksTest, FourRowsAtOnceEqualFourSingleRowsBitForBit)
{
    ScorerTestWeights weights;
    for (const uint32_t seed : { 1u, 2u, 3u })
    {
        weights.Random (ScorerTestWeights::fast, seed, 0.2f);
        const float* w = weights.Values (ScorerTestWeights::fast).data();
        auto rows = RandomRows (4, 986, 100 + seed);
        // A row with a huge input saturates some units; a NaN row scores NaN either way.
        rows[986 + 17] = 1e30f;
        if (seed == 3)
            rows[2 * 986 + 5] = std::numeric_limits<float>::quiet_NaN();
        float batch[4];
        FastNetwork::Evaluate4 (w, rows.data(), batch);
        for (int32_t r = 0; r < 4; ++r)
        {
            const float single = FastNetwork::Evaluate (w, rows.data() + r * 986);
            uint32_t a, b;
            // Bits are compared because == would call two identical NaNs different and would
            // accept +0 for -0.
            std::memcpy (&a, &batch[r], 4);
            std::memcpy (&b, &single, 4);
            EXPECT_EQ (a, b) << seed << " row " << r;
        }
    }
}

TEST (ScorerNetworksTest, ReluKeepsOnlyStrictlyPositiveSums)
{
    // Unit 0's sum is exactly 0 and unit 1's is NaN: both give 0, so the output unit sees nothing but its bias.
    ScorerTestWeights weights;
    weights.Constant (ScorerTestWeights::repeat, 0.25f);
    auto& w = weights.Values (ScorerTestWeights::repeat);
    using N = RepeatNetwork;
    // First-layer weights are grouped by input, so w[0] and w[1] lead input 0 to units 0 and 1.
    // Unit 0 sums 1 - 1 = 0 and passes nothing; unit 1 sums 1, which its weight 5 and output
    // weight 1 turn into 5 on top of the bias 0.25.
    w[0] = 1.0f;
    w[1] = 1.0f;
    w[static_cast<size_t> (N::kB1)] = -1.0f;
    w[static_cast<size_t> (N::kW2)] = 5.0f;
    w[static_cast<size_t> (N::kW2 + 24 + 1)] = 5.0f;
    w[static_cast<size_t> (N::kW3)] = 1.0f;
    w[static_cast<size_t> (N::kW3 + 1)] = 1.0f;
    std::vector<float> x (132, 0.0f);
    x[0] = 1.0f;
    EXPECT_FLOAT_EQ (N::Evaluate (w.data(), x.data()), Sigmoid (0.25 + 5.0));
    w[static_cast<size_t> (N::kB1 + 1)] = -1.0f;
    EXPECT_FLOAT_EQ (N::Evaluate (w.data(), x.data()), Sigmoid (0.25));
    // A NaN fails the test for a positive sum and so gives 0. The order of arguments matters if
    // this is written with std::max: max(0, NaN) is 0 but max(NaN, 0) is NaN.
    x[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ (N::Evaluate (w.data(), x.data()), Sigmoid (0.25));
}

TEST (ScorerNetworksTest, CompiledWeightsFollowTheBlobLayout)
{
    const auto& weights = CompiledScorerWeights();
    const float* blocks[] { weights.fast, weights.confirm, weights.presence, weights.attack, weights.repeat, weights.finePitch };
    // The given output biases stay as given, trained or not; presence and finePitch are given none.
    const float biases[] { -1.9709136f, -2.0364289f, NAN, -2.0201430f, -1.7810290f, NAN };
    for (size_t b = 0; b < 6; ++b)
    {
        SCOPED_TRACE (b);
        const auto floats = ScorerWeights::kBlockFloats[b];
        if (b > 0)
        {
            // The blocks must lie back to back in one array: confirm, for example, starts 65281
            // floats after fast.
            EXPECT_EQ (blocks[b], blocks[b - 1] + ScorerWeights::kBlockFloats[b - 1]);
        }
        for (int32_t i = 0; i < floats; ++i)
            ASSERT_TRUE (std::isfinite (blocks[b][i])) << i;
        // The output bias is the last float of a block, as kB3 is the block's size less one. NaN
        // in the table means that there is no value to compare.
        if (! std::isnan (biases[b]))
            EXPECT_EQ (blocks[b][floats - 1], biases[b]);
    }

    // One float more than a blob holds, so the first call fails on its size. The spare float also
    // keeps the second call's range, shifted by one byte, inside the vector: its size is right and
    // its alignment for float is not.
    const std::vector<float> blob (ScorerWeights::kTotalFloats + 1);
    EXPECT_THROW (ScorerWeights::FromBlob (blob.data(), 4 * blob.size()), std::invalid_argument);
    EXPECT_THROW (ScorerWeights::FromBlob (reinterpret_cast<const char*> (blob.data()) + 1, 4 * (blob.size() - 1)), std::invalid_argument);
    // The result points into the caller's blob, so the blob must outlive it. The five blocks
    // before finePitch take 186150 - 45953 = 140197 floats.
    EXPECT_EQ (ScorerWeights::FromBlob (blob.data(), 4 * (blob.size() - 1)).finePitch, blob.data() + 186150 - 45953);
}

TEST (ScorerNetworksTest, OctaveJumpIsReportedFromTheSecondHopOfItsPattern)
{
    // Hop 10 starts the note at 1280, and hop 38, at 4864, is the first past the gate's end at
    // 4808. The last low score falls at hop 39. Hop 40 sees the jump but still answers -1, and hop
    // 41 reports 64.
    const double rate = 44100.0;
    const uint64_t hop = 128;
    struct Case
    {
        const char* name;
        // Score of pitch 70. Against 0.7, a lead of 0.2 over 0.5 is enough and 0.1 over 0.6 is
        // not.
        float runnerUp;
        bool lowBefore;
        std::vector<int32_t> expected;
    };
    // Mono note 52 from time 1280; pitch 64 scores 0.3 until hop 40, then 0.7; the 80 ms gate ends at 1280 + 3528.
    const Case cases[] {
        { "clear lead", 0.5f, true, { -1, 64, 64, 64 } },
        { "runner-up too close", 0.6f, true, { -1, -1, -1, -1 } },
        { "never low", 0.5f, false, { -1, -1, -1, -1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OctaveJumpState state;
        std::vector<float> admission (128, 0.1f);
        std::vector<int32_t> reported;
        for (uint64_t h = 10; h < 44; ++h)
        {
            admission[64] = h < 40 ? (c.lowBefore ? 0.3f : 0.45f) : 0.7f;
            admission[70] = c.runnerUp;
            const int32_t found = state.Find ({ 7, 52 }, admission.data(), 40, 88, h * hop, rate);
            if (h >= 40)
                reported.push_back (found);
            else
                EXPECT_EQ (found, -1);
        }
        EXPECT_EQ (reported, c.expected);
    }

    // The low score must lie within 30 ms: 11 hops (1408 samples) after it, nothing.
    OctaveJumpState late;
    std::vector<float> admission (128, 0.1f);
    admission[64] = 0.3f;
    // Sets the low score at sample 128, where the note also starts. Hops 2 to 28 then fall inside
    // the 80 ms gate, and from hop 29 the low score is too old, so no hop meets both conditions.
    late.Find ({ 7, 52 }, admission.data(), 40, 88, 128, rate);
    admission[64] = 0.7f;
    for (uint64_t h = 2; h < 40; ++h)
        EXPECT_EQ (late.Find ({ 7, 52 }, admission.data(), 40, 88, h * hop, rate), -1) << h;

    // A new monophonic note starts over; while the lead note has started, nothing is searched.
    OctaveJumpState state;
    admission[64] = 0.3f;
    state.Find ({ 7, 52 }, admission.data(), 40, 88, 1280, rate);
    EXPECT_EQ (state.noteStartedAt, 1280u);
    state.Find ({ 8, 52 }, admission.data(), 40, 88, 2560, rate);
    EXPECT_EQ (state.noteKey, 8u);
    EXPECT_EQ (state.noteStartedAt, 2560u);
    state.leadStarted = true;
    EXPECT_EQ (state.Find ({ 8, 52 }, admission.data(), 40, 88, 2688, rate), -1);
    // Pitch 64 was still low at 2688, so a search would have moved this time on from 2560.
    EXPECT_EQ (state.lowScoreTime[1], 2560u);
}
