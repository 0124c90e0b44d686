/*
 * Forwards both calls directly to members of the engine and keeps no state beyond the reference,
 * so the engine must outlive the link.
 */
#include "modules/midi/MidiControlEngineLink.h"

#include "modules/framework/ModuleEngine.h"

const juce::MidiBuffer* EngineMidiControlLink::GetHostBlockMidi (std::span<const int>& insertedPositions)
{
    const auto& block = engine.GetHostBlockMidi();
    insertedPositions = block.insertedPositions;
    return block.midi;
}

void EngineMidiControlLink::SetPendingPatchStep (int32_t steps)
{
    engine.pendingPatchStep.store (steps);
}
