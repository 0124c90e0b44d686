#pragma once

#include "modules/notes/NoteFilterModule.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <atomic>

// "Pitch Filter": lets through the notes whose MIDI key lies in FROM..TO (none when FROM is above TO).
class PitchFilterModule final : public NoteFilterModule
{
public:
    PitchFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    int32_t FromKey() const { return fromKey.load (std::memory_order_relaxed); }
    int32_t ToKey() const { return toKey.load (std::memory_order_relaxed); }
    // The reels' choices; any thread, acting on notes that start afterwards.
    void SetFromKey (int32_t key) { fromKey.store (key, std::memory_order_relaxed); }
    void SetToKey (int32_t key) { toKey.store (key, std::memory_order_relaxed); }

private:
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    std::atomic<int32_t> fromKey { 40 };
    std::atomic<int32_t> toKey { 64 };
};

class PitchFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    PitchFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
