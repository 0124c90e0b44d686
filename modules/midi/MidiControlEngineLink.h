#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

// What the MIDI control module needs of the engine around a block: the host's MIDI of the block with the positions
// of the events the plug-in inserted itself for changed host parameters, and the published pending patch step.
class MidiControlEngineLink
{
public:
    virtual ~MidiControlEngineLink() = default;
    // Audio thread, inside a block; null outside a block and in the standalone build.
    virtual const juce::MidiBuffer* GetHostBlockMidi (const std::vector<int>*& insertedPositions) = 0;
    // Audio thread: the patch steps counted so far and not yet sent, for the face to show.
    virtual void SetPendingPatchStep (int32_t steps) = 0;
};

// The link of an engine that exposes no host MIDI: keeps the pending step for readers of the module.
class DetachedMidiControlEngineLink final : public MidiControlEngineLink
{
public:
    const juce::MidiBuffer* GetHostBlockMidi (const std::vector<int>*& insertedPositions) override
    {
        insertedPositions = nullptr;
        return nullptr;
    }
    void SetPendingPatchStep (int32_t steps) override { pendingPatchStep.store (steps); }

    std::atomic<int32_t> pendingPatchStep { 0 };
};
