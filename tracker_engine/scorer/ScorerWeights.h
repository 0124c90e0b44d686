#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The constant weight blocks of the scorer's six networks, in the layout of DenseNetwork. Nothing is owned: the
// blocks stay wherever they live (the compiled-in blob, or a test's own arrays) for as long as a scorer uses them.
struct ScorerWeights
{
    // Floats per block, in blob order: fast, confirm, presence, attack, repeat, finePitch.
    static constexpr std::array<int32_t, 6> kBlockFloats { 65281, 16737, 32129, 18465, 7585, 45953 };
    static constexpr int32_t kTotalFloats = 186150;

    const float* fast = nullptr;
    const float* confirm = nullptr;
    const float* presence = nullptr;
    const float* attack = nullptr;
    const float* repeat = nullptr;
    const float* finePitch = nullptr;

    // The six blocks of one blob of kTotalFloats little-endian floats, one after another. Throws
    // std::invalid_argument when the size differs or the data is not aligned for floats.
    static ScorerWeights FromBlob (const void* data, size_t bytes);
};

// The blocks compiled into the program.
const ScorerWeights& CompiledScorerWeights();
