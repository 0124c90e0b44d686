/*
 * Collects what the sustainer's face shows and passes it between threads without a lock.
 * FillSustainDisplay combines the block's strings with the engine's voice status in a plain
 * snapshot, which Publish spreads over atomic words and Read puts together again. The fences and
 * the sequence counter make a copy consistent, so the order of loads and stores in both methods
 * matters.
 */
#include "modules/effects/sustainer/SustainDisplay.h"

#include "modules/effects/sustainer/SustainVeskUnit.h"

#include <bit>

void FillSustainDisplay (SustainDisplaySnapshot& snapshot, const SustainVeskUnit& engine, const StringBuffer* strings,
                         bool enable, float thresholdDb)
{
    // Records that no string fills keep id 0, which is how SustainFrameState::AddNoteRecords finds
    // room for notes.
    for (auto& record : snapshot.records)
        record = {};
    snapshot.threshold = thresholdDb;
    snapshot.state = enable ? SustainDisplaySnapshot::enabled : 0;
    if (strings == nullptr)
        return;
    snapshot.state |= SustainDisplaySnapshot::stringInput;
    const auto& input = engine.GetInputFrame();
    for (int32_t i = 0; i < StringBuffer::stringCount; ++i)
    {
        const auto& string = strings->strings[i];
        if (string.id == 0 || string.count == 0)
            continue;
        const uint64_t status = engine.QueryVoice (string.id);
        auto& record = snapshot.records[i];
        record.id = string.id;
        record.pitch = (float) string.pitch;
        // QueryVoice packs the level's float bits in the upper half and the flags below. A status
        // of 0x3f00000000000101 reads as level 0.5, sustaining and ready.
        record.sustainLevel = std::bit_cast<float> ((uint32_t) (status >> 32));
        record.flags = ((status & 0xff) != 0 ? SustainDisplayRecord::sustaining : 0u)
                       | ((status & 0xff00) != 0 ? SustainDisplayRecord::ready : 0u)
                       | ((status & 0x10000) != 0 ? SustainDisplayRecord::fading : 0u);
        for (const auto& in : input.strings)
            if (in.id == string.id && in.count == input.count && in.count > 0)
            {
                record.inputLevel = in.entries[in.count - 1].amplitude;
                break;
            }
    }
}

void SustainDisplayChannel::Publish (const SustainDisplaySnapshot& snapshot)
{
    // A relaxed load is enough because no other thread writes the counter.
    const auto start = sequence.load (std::memory_order_relaxed);
    sequence.store (start + 1, std::memory_order_relaxed);
    // A reader that sees one of the stores below, then passes its acquire fence, also sees the odd
    // count and rejects its copy.
    std::atomic_thread_fence (std::memory_order_release);
    for (int32_t i = 0; i < SustainDisplaySnapshot::recordCount; ++i)
    {
        const auto& r = snapshot.records[i];
        records[i].id.store (r.id, std::memory_order_relaxed);
        // Two floats share one 64-bit word, so a pitch and its input level cannot come from
        // different snapshots.
        records[i].pitchAndInput.store (std::bit_cast<uint32_t> (r.pitch)
                                            | (uint64_t) std::bit_cast<uint32_t> (r.inputLevel) << 32,
                                        std::memory_order_relaxed);
        records[i].sustainAndFlags.store (std::bit_cast<uint32_t> (r.sustainLevel) | (uint64_t) r.flags << 32,
                                          std::memory_order_relaxed);
    }
    threshold.store (snapshot.threshold, std::memory_order_relaxed);
    state.store (snapshot.state, std::memory_order_relaxed);
    sequence.store (start + 2, std::memory_order_release);
}

bool SustainDisplayChannel::Read (SustainDisplaySnapshot& out) const
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        // A busy writer costs an attempt; there is no waiting.
        if ((before & 1) != 0)
            continue;
        SustainDisplaySnapshot copy;
        for (int32_t i = 0; i < SustainDisplaySnapshot::recordCount; ++i)
        {
            auto& r = copy.records[i];
            r.id = records[i].id.load (std::memory_order_relaxed);
            const auto pitchAndInput = records[i].pitchAndInput.load (std::memory_order_relaxed);
            r.pitch = std::bit_cast<float> ((uint32_t) pitchAndInput);
            r.inputLevel = std::bit_cast<float> ((uint32_t) (pitchAndInput >> 32));
            const auto sustainAndFlags = records[i].sustainAndFlags.load (std::memory_order_relaxed);
            r.sustainLevel = std::bit_cast<float> ((uint32_t) sustainAndFlags);
            r.flags = (uint32_t) (sustainAndFlags >> 32);
        }
        copy.threshold = threshold.load (std::memory_order_relaxed);
        copy.state = state.load (std::memory_order_relaxed);
        // This fence keeps the data loads ahead of the second look at the counter. If it was 4
        // before and is 6 now, a whole Publish came in between and the copy is dropped.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) == before)
        {
            out = copy;
            return true;
        }
    }
    return false;
}
