/*
 * Readies a new plug-in for playback before it is installed, on whichever thread it requires. The
 * sample rate is noted and the new source table's audio side is filled first; then the processor
 * is prepared here or on the message thread. False means that the preparation could not be run
 * there.
 */
#include "shell/player/SkelmorPlayer.h"

#include "common/MessageThreadCaller.h"
#include "shell/engine/SkelmorEngine.h"
#include "common/WaitForExecutionOnMainThread.h"

#include <juce_events/juce_events.h>

bool SkelmorPlayer::PrepareForPlayback (PluginPreparation& preparation)
{
    const PreparationScope scope (&preparation);
    auto& engine = GetEngine();
    const SkelmorEngine::ListenerPreparationScope listenerScope (engine, preparation.listener);

    // ValidatePreparation compares this with the engine's rate later, so a rate change in between
    // refuses the install.
    preparation.sampleRate = engine.processingSampleRate.load();
    if (preparation.newProcessor == nullptr || preparation.sampleRate < 1)
        return true;

    if (auto* table = preparation.newSourceTable.get())
        for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
            CopySourceToAudioSide (table->audioSide[j], table->uiSide[j], preparation.slot);

    const auto prepare = [&preparation] {
        preparation.newProcessor->PrepareModule (preparation.sampleRate, SkelmorEngine::blockSize);
    };
    if (preparation.slotInfo.prepareOnMessageThread == 0)
    {
        prepare();
        return true;
    }

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        prepare();
        return true;
    }
    // Waiting for the message thread while this thread holds its lock would deadlock.
    if (messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
        return false;

    // The job runs on the message thread, which has no current preparation of its own: it lends it this one.
    const auto prepareThere = [&preparation, &prepare] {
        const PreparationScope lent (&preparation);
        prepare();
    };
    // The job borrows locals by reference, so it relies on this call not returning before the job
    // has finished.
    if (auto* worker = MessageThreadCaller::GetCurrent())
        return worker->callOnMessageThread ([&prepareThere] {
            prepareThere();
            return true;
        });
    return waitForExecutionOnMainThread (prepareThere);
}
