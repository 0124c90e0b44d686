/*
 * Plug-in creation takes one of three routes, depending on whether the format needs a free message
 * loop and which thread asks; the result is then prepared on the message thread before it is
 * returned. Instances given up on the way go to DisposePluginInstance, which deletes in place,
 * waits or posts a job. Retired processors are shut down on entry and wait in a list under
 * retiredMutex until CollectRetiredObjects finds them idle and otherwise unowned.
 */
#include "shell/engine/SkelmorEngine.h"

#include "common/MessageThreadCaller.h"
#include "common/PluginDisplayName.h"
#include "common/WaitForExecutionOnMainThread.h"

#include <algorithm>
#include <mutex>

namespace
{
    // Releases (when asked) and deletes an instance when the job is destroyed, whether it ran or not.
    class DisposalJob final : public juce::CallbackMessage
    {
    public:
        DisposalJob (std::unique_ptr<juce::AudioPluginInstance> i, bool r) : instance (std::move (i)), release (r) {}

        ~DisposalJob() override
        {
            if (instance != nullptr && release)
                instance->releaseResources();
        }

        // Empty because deleting the message after its delivery does the work.
        void messageCallback() override {}

    private:
        std::unique_ptr<juce::AudioPluginInstance> instance;
        bool release;
    };

    // What one asynchronous creation shares with its callback. An instance it still holds when it goes away is
    // disposed of.
    struct Creation
    {
        explicit Creation (SkelmorEngine& e) : engine (e) {}
        ~Creation() { engine.DisposePluginInstance (std::move (instance), false); }

        SkelmorEngine& engine;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String error;
        juce::WaitableEvent done;
    };

    // A loop that has been told to stop may not run another job, so nothing should be left to it.
    bool MessageLoopGone (juce::MessageManager* messageManager)
    {
        return messageManager == nullptr || messageManager->hasStopMessageBeenSent();
    }
}

// Returns an instance already prepared at the engine's rate, or at 48000 while that is not set, or
// null with the reason in error.
std::unique_ptr<juce::AudioPluginInstance> SkelmorEngine::CreatePluginInstance (const juce::PluginDescription& description,
                                                                                juce::String& error)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();

    // The message thread could not proceed while this thread holds its lock, and this thread would
    // wait for it: a deadlock, so the load is refused.
    if (! onMessageThread && messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
    {
        error = "Release the message manager lock before loading a plug-in synchronously.";
        return nullptr;
    }

    const int engineRate = processingSampleRate.load();
    const double rate = engineRate > 0 ? engineRate : 48000;
    // May be null; workerStopped then answers false and the asynchronous route below is not taken.
    auto* worker = MessageThreadCaller::GetCurrent();
    const auto workerStopped = [worker] { return worker != nullptr && worker->IsBeingStopped(); };

    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool needsAsync = false;

    const bool created = waitForExecutionOnMainThread ([&]
    {
        if (workerStopped())
            return;

        for (auto* format : pluginFormats.getFormats())
        {
            if (format->getName() == description.pluginFormatName)
            {
                // Such a format needs the message loop to keep turning during creation, and
                // creating it inside this job would block that loop. The job therefore only finds
                // this out and leaves the creation to the code below.
                needsAsync = format->requiresUnblockedMessageThreadDuringCreation (description);
                break;
            }
        }
        if (needsAsync)
            return;

        instance = pluginFormats.createPluginInstance (description, rate, blockSize, error);
    });

    const auto cancel = [&]
    {
        // The instance may exist already if the stop came during creation; a null one is ignored.
        DisposePluginInstance (std::move (instance), false);
        error = "Plug-in loading was cancelled.";
        return nullptr;
    };

    if (! created || workerStopped())
        return cancel();

    if (needsAsync)
    {
        if (worker != nullptr)
        {
            worker->SetAwaitingAsynchronousCreation (true);
            auto creation = std::make_shared<Creation> (*this);
            // The callback can arrive after the wait below has been given up. Holding a weak
            // reference, it then finds the shared state gone and disposes of the late instance.
            std::weak_ptr<Creation> weakCreation = creation;

            pluginFormats.createPluginInstanceAsync (
                description, rate, blockSize,
                [this, weakCreation] (std::unique_ptr<juce::AudioPluginInstance> result, const juce::String& message)
                {
                    if (auto pending = weakCreation.lock())
                    {
                        pending->instance = std::move (result);
                        pending->error = message;
                        pending->done.signal();
                    }
                    else
                    {
                        DisposePluginInstance (std::move (result), false);
                    }
                });

            bool gaveUp = false;
            // Waiting in steps of 10 ms lets a stop request be noticed while the creation is still
            // pending.
            while (! creation->done.wait (10.0))
            {
                if (worker->IsBeingStopped())
                {
                    gaveUp = true;
                    break;
                }
            }

            if (! gaveUp)
            {
                // Moving the instance out leaves null behind, so the destructor of the shared
                // state has nothing to dispose of.
                instance = std::move (creation->instance);
                error = creation->error;
            }

            worker->SetAwaitingAsynchronousCreation (false);
            // After giving up, this also catches an instance delivered just before: it is still in
            // the shared state and is disposed of with it.
            creation.reset();

            if (gaveUp)
            {
                error = "Plug-in loading was cancelled.";
                return nullptr;
            }
        }
        else if (onMessageThread)
        {
            // Waiting on the message thread would block the very loop that has to finish the
            // creation.
            error = "This plug-in requires asynchronous instantiation.";
            return nullptr;
        }
        else
        {
            // JUCE hands the creation to the message thread itself and waits for it.
            instance = pluginFormats.createPluginInstance (description, rate, blockSize, error);
        }
    }

    if (instance == nullptr)
        return nullptr;

    const bool prepared = waitForExecutionOnMainThread ([&]
    {
        // The bus layout must be settled before prepareToPlay, so the buses are enabled first.
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    });

    if (! prepared)
    {
        // The preparation did not run, so there are no resources to release.
        DisposePluginInstance (std::move (instance), false);
        error = "Plug-in preparation was cancelled.";
        return nullptr;
    }

    return instance;
}

void SkelmorEngine::DisposePluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance, bool release)
{
    if (instance == nullptr)
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // On the message thread, or with no loop left to run a job, the local job's destructor deletes
    // the instance right here.
    if (MessageLoopGone (messageManager) || messageManager->isThisTheMessageThread())
    {
        DisposalJob job (std::move (instance), release);
        return;
    }

    // A caller asking for release waits until the instance is gone; without it the deletion is
    // posted and the caller goes on at once.
    if (release)
    {
        // A job that did not run left the instance here.
        if (waitForExecutionOnMainThread ([&instance] { DisposalJob job (std::move (instance), true); }))
            return;
    }

    // post() deletes the job, and with it the instance, at once when the message loop does not take it.
    (new DisposalJob (std::move (instance), release))->post();
}

bool SkelmorEngine::FindPluginDescription (int listNumber, const juce::String& name, juce::PluginDescription& out) const
{
    if (listNumber < 0 || listNumber >= numPluginLists)
        return false;

    // getTypes returns a copy, so the pointer found below refers to this local array and its
    // target is copied to out before returning. Without a match, out stays untouched.
    const auto types = knownPluginLists[(size_t) listNumber].getTypes();

    const auto found = [&]() -> const juce::PluginDescription*
    {
        // Identifiers and display names are compared across the whole list before the looser names
        // below get a chance.
        for (const auto& description : types)
            if (description.fileOrIdentifier == name || PluginDisplayName (description) == name)
                return &description;

        // A VST3 plug-in named Echo matches both "Echo" and "Echo (VST3)" here; among several
        // matches the first in the list wins.
        for (const auto& description : types)
        {
            const auto& format = description.pluginFormatName;
            if ((format == "VST" || format == "VST3")
                && (description.name == name || description.name + " (" + format + ")" == name))
                return &description;
        }
        return nullptr;
    }();

    if (found == nullptr)
        return false;

    out = *found;
    return true;
}

int64_t SkelmorEngine::Now() const
{
    return platform != nullptr ? platform->GetMilliseconds() : juce::Time::currentTimeMillis();
}

void SkelmorEngine::RetireProcessor (const std::shared_ptr<VSTHostProcessor>& processor)
{
    if (processor == nullptr)
        return;

    const std::scoped_lock lock (retiredMutex);
    // A processor retired twice is shut down and listed once.
    if (std::find (retired.begin(), retired.end(), processor) != retired.end())
        return;

    processor->Shutdown();
    retired.push_back (processor);
}

// Deletes at most one processor per call and returns true when it did, so a caller can repeat
// until it gets false.
bool SkelmorEngine::CollectRetiredObjects()
{
    const std::scoped_lock lock (retiredMutex);
    const int64_t now = Now();

    for (auto it = retired.begin(); it != retired.end(); ++it)
    {
        // With a last block at 1000 ms, 1200 is still too early and 1201 passes. A use count of 1
        // means that the list is the sole owner and erasing deletes the processor.
        if ((*it)->lastBlockTime.load() + retirementMilliseconds < now && it->use_count() == 1)
        {
            retired.erase (it);
            return true;
        }
    }
    return false;
}

void SkelmorEngine::AwaitRetiredProcessors()
{
    // Retiring shut each one down; no thread of theirs takes this lock.
    const std::scoped_lock lock (retiredMutex);
    // Waiting removes nothing: the processors stay listed for CollectRetiredObjects.
    for (const auto& processor : retired)
        processor->AwaitShutdown();
}
