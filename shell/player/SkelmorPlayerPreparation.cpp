#include "shell/player/SkelmorPlayer.h"

#include "common/MessageThreadCaller.h"
#include "shell/engine/SkelmorEngine.h"
#include "common/WaitForExecutionOnMainThread.h"

#include <juce_events/juce_events.h>

namespace
{
    // Makes a preparation the calling thread's current one and restores the previous one on the way out.
    class CurrentPreparationScope
    {
    public:
        CurrentPreparationScope (SkelmorPlayer::PluginPreparation*& current, SkelmorPlayer::PluginPreparation* next)
            : slot (current), previous (current)
        {
            slot = next;
        }
        ~CurrentPreparationScope() { slot = previous; }
        CurrentPreparationScope (const CurrentPreparationScope&) = delete;
        CurrentPreparationScope& operator= (const CurrentPreparationScope&) = delete;

    private:
        SkelmorPlayer::PluginPreparation*& slot;
        SkelmorPlayer::PluginPreparation* previous;
    };
}

bool SkelmorPlayer::PluginPreparation::PrepareForPlayback()
{
    const CurrentPreparationScope scope (currentPreparation, this);
    auto& engine = player->GetEngine();
    const SkelmorEngine::ListenerPreparationScope listenerScope (engine, listener);

    sampleRate = engine.processingSampleRate.load();
    if (newProcessor == nullptr || sampleRate < 1)
        return true;

    if (newSourceTable != nullptr)
        for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
            player->CopySourceToAudioSide (newSourceTable->audioSide[j], newSourceTable->uiSide[j], slot);

    const auto prepare = [this] { newProcessor->PrepareModule (sampleRate, SkelmorEngine::blockSize); };
    if (slotInfo.prepareOnMessageThread == 0)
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
    if (messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
        return false;

    // The job runs on the message thread, which has no current preparation of its own: it lends it this one.
    const auto prepareThere = [this, &prepare] {
        const CurrentPreparationScope lent (currentPreparation, this);
        prepare();
    };
    if (auto* worker = MessageThreadCaller::GetCurrent())
        return worker->callOnMessageThread ([&prepareThere] {
            prepareThere();
            return true;
        });
    return waitForExecutionOnMainThread (prepareThere);
}
