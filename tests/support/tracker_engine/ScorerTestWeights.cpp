/*
 * Fills six weight blocks with values whose network output can be worked out by hand. The
 * constructor sizes the blocks, the setters overwrite one chosen block whole and return the object
 * for chaining, and Weights hands out raw pointers into the same vectors, so a setter called later
 * shows through pointers taken earlier.
 */
#include "tests/support/tracker_engine/ScorerTestWeights.h"

#include <algorithm>
#include <random>

namespace
{
    struct Shape
    {
        int32_t inputs, hidden1, hidden2;
    };
    constexpr Shape kShapes[6] { { 986, 64, 32 }, { 505, 32, 16 }, { 986, 32, 16 }, { 559, 32, 16 }, { 132, 48, 24 }, { 684, 64, 32 } };
}

int32_t ScorerTestWeights::Inputs (Block block) { return kShapes[block].inputs; }
int32_t ScorerTestWeights::Hidden1 (Block block) { return kShapes[block].hidden1; }
int32_t ScorerTestWeights::Hidden2 (Block block) { return kShapes[block].hidden2; }

ScorerTestWeights::ScorerTestWeights()
{
    for (size_t b = 0; b < blocks.size(); ++b)
        blocks[b].assign (static_cast<size_t> (ScorerWeights::kBlockFloats[b]), 0.0f);
}

ScorerTestWeights& ScorerTestWeights::Constant (Block block, float bias)
{
    auto& values = Values (block);
    std::fill (values.begin(), values.end(), 0.0f);
    // The block's last float is the output bias; with everything before it zero, z equals it.
    values.back() = bias;
    return *this;
}

ScorerTestWeights& ScorerTestWeights::Probe (Block block, int32_t input, float bias, float gain)
{
    Constant (block, bias);
    const auto [inputs, h1, h2] = kShapes[block];
    auto& w = Values (block);
    const auto at = [] (int32_t index) { return static_cast<size_t> (index); };
    // Layer 1: units 0 and 1 carry +x and -x; layer 2 copies them; the output takes their difference.
    w[at (input * h1)] = gain;
    w[at (input * h1 + 1)] = -gain;
    // A layer's weights lie one row per source unit, followed by its biases. For { 132, 48, 24 }
    // layer 2 starts at 132 · 48 + 48 = 6384 and the output weights at 6384 + 48 · 24 + 24 = 7560.
    const int32_t w2 = inputs * h1 + h1;
    w[at (w2)] = 1.0f;
    w[at (w2 + h2 + 1)] = 1.0f;
    const int32_t w3 = w2 + h1 * h2 + h2;
    w[at (w3)] = 1.0f;
    w[at (w3 + 1)] = -1.0f;
    return *this;
}

ScorerTestWeights& ScorerTestWeights::Random (Block block, uint32_t seed, float scale)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);
    for (auto& v : Values (block))
        v = uniform (random);
    return *this;
}

ScorerWeights ScorerTestWeights::Weights() const
{
    return { blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data(), blocks[4].data(), blocks[5].data() };
}
