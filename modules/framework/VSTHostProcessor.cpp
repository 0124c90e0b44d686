/*
 * Keeps preparation and block processing apart through blockMutex: preparation waits for the lock,
 * a block does not.
 */
#include "modules/framework/VSTHostProcessor.h"

#include <mutex>

PanelSize VSTHostProcessor::GetPanelSize (int, int columns)
{
    const int count = GetNumParameters();
    PanelSize size;
    // Rounds up: 7 parameters in 4 columns give a width of 2.
    size.width = count > 0 && columns > 0 ? static_cast<float> ((count + columns - 1) / columns) : 2.0f;
    return size;
}

void VSTHostProcessor::PrepareModule (int sampleRate, int blockSize)
{
    const std::scoped_lock lock (blockMutex);
    PrepareForBlocks (sampleRate, blockSize);
}

SkelmorFrame* VSTHostProcessor::RunSteps (AudioBlock& block, SkelmorFrame* incoming, SkelmorFrame* blockFrame)
{
    // Waiting here could stall the audio thread for a whole preparation, so the block is skipped
    // and null returned.
    const std::unique_lock lock (blockMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return nullptr;

    SkelmorFrame* frame = blockFrame;
    if (incoming != nullptr)
    {
        frame = incoming;
        // A null result keeps the incoming frame.
        if (auto* noted = ProcessNotes (incoming))
            frame = noted;
    }
    return ProcessBlock (block, frame, nullptr);
}

void VSTHostProcessor::PrepareForBlocks (int, int)
{
    prepared.store (true);
}
