#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <span>

class ModuleEngine;

// What the MIDI control module needs of the engine around a block: the host's MIDI of the block with the positions
// of the events the plug-in inserted itself for changed host parameters, and the published pending patch step.
class MidiControlEngineLink
{
public:
    virtual ~MidiControlEngineLink() = default;
    // Audio thread, inside a block; null outside a block and in the standalone build.
    virtual const juce::MidiBuffer* GetHostBlockMidi (std::span<const int>& insertedPositions) = 0;
    // Audio thread: the patch steps counted so far and not yet sent, for the face to show.
    virtual void SetPendingPatchStep (int32_t steps) = 0;
};

// The link to the engine the module runs in.
class EngineMidiControlLink final : public MidiControlEngineLink
{
public:
    explicit EngineMidiControlLink (ModuleEngine& skelmorEngine) : engine (skelmorEngine) {}

    const juce::MidiBuffer* GetHostBlockMidi (std::span<const int>& insertedPositions) override;
    void SetPendingPatchStep (int32_t steps) override;

private:
    ModuleEngine& engine;
};
