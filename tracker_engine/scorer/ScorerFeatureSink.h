#pragma once

#include <cstdint>

// What the scorer's networks read in one hop, row by row, for tools that record training data. The values live
// until the callback returns.
enum class ScorerFeatureKind : int32_t
{
    // 986 values per candidate pitch.
    candidate = 0,
    // 684 values per admitted pitch.
    finePitch = 1,
    confirm = 2,
    attack = 3,
    repeat = 4,
    learnedRepeat = 5,
};

struct ScorerFeatureRow
{
    ScorerFeatureKind kind = ScorerFeatureKind::candidate;
    // Input samples seen at the end of the hop.
    uint64_t time = 0;
    int32_t pitch = 0;
    const float* values = nullptr;
    int32_t count = 0;
};

// Called on the scorer's thread inside its per-hop pass; a null callback records nothing and costs one test.
struct ScorerFeatureSink
{
    using Callback = void (*) (void* context, const ScorerFeatureRow& row);

    Callback callback = nullptr;
    void* context = nullptr;
};
