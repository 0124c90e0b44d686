#pragma once

#include "tracker_engine/scorer/ScorerWeights.h"

#include <array>
#include <cstdint>
#include <vector>

// Hand-made weight blocks for the scorer's six networks, owned here, whose scores are known without running them.
class ScorerTestWeights
{
public:
    enum Block { fast, confirm, presence, attack, repeat, finePitch };

    // Every block zero: every network scores exactly 0.5.
    ScorerTestWeights();

    // Only the output bias b: the network scores sigmoid(b) whatever its input.
    ScorerTestWeights& Constant (Block block, float bias);

    // z = bias + gain · x[input] exactly, through two mirrored rectified units: the score moves with that one input.
    ScorerTestWeights& Probe (Block block, int32_t input, float bias, float gain = 1.0f);

    // Seeded values in [-scale, scale] everywhere.
    ScorerTestWeights& Random (Block block, uint32_t seed, float scale);

    std::vector<float>& Values (Block block) { return blocks[static_cast<size_t> (block)]; }

    // Valid while this object lives and its blocks are not resized.
    ScorerWeights Weights() const;

    static int32_t Inputs (Block block);
    static int32_t Hidden1 (Block block);
    static int32_t Hidden2 (Block block);

private:
    std::array<std::vector<float>, 6> blocks;
};
