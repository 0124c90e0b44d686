/*
 * Cuts one contiguous float blob into the six networks' weight blocks without copying, after
 * checking its size and alignment.
 */
#include "tracker_engine/scorer/ScorerWeights.h"

#include "ScorerWeightData.h"
#include "tracker_engine/scorer/DenseNetwork.h"

#include <bit>
#include <stdexcept>

static_assert (std::endian::native == std::endian::little, "the weight blob is little-endian");
// A block size that differs from its network's would shift the start of the blocks after it.
static_assert (ScorerWeights::kBlockFloats[0] == FastNetwork::kFloats && ScorerWeights::kBlockFloats[1] == ConfirmNetwork::kFloats
               && ScorerWeights::kBlockFloats[2] == PresenceNetwork::kFloats && ScorerWeights::kBlockFloats[3] == AttackNetwork::kFloats
               && ScorerWeights::kBlockFloats[4] == RepeatNetwork::kFloats && ScorerWeights::kBlockFloats[5] == FinePitchNetwork::kFloats);

ScorerWeights ScorerWeights::FromBlob (const void* data, size_t bytes)
{
    if (bytes != sizeof (float) * kTotalFloats || reinterpret_cast<uintptr_t> (data) % alignof (float) != 0)
        throw std::invalid_argument ("Invalid scorer weight blob");
    const auto* floats = static_cast<const float*> (data);
    const float* blocks[6];
    // Each block starts where the previous one ended: confirm at float 65281, presence at 65281 +
    // 16737 = 82018.
    for (size_t b = 0; b < 6; ++b)
    {
        blocks[b] = floats;
        floats += kBlockFloats[b];
    }
    return { blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5] };
}

const ScorerWeights& CompiledScorerWeights()
{
    // Built on the first call, with concurrent callers waiting; if FromBlob throws, the next call
    // tries again.
    static const ScorerWeights weights = ScorerWeights::FromBlob (ScorerWeightData::scorer_weights_f32,
                                                                  static_cast<size_t> (ScorerWeightData::scorer_weights_f32Size));
    return weights;
}
