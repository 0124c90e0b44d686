/*
 * Gets a job run on the message thread by the first route that applies: directly when already
 * there, through the current worker, or as a posted message that the caller waits for. The posted
 * message and the waiter share a state whose phase leaves pending only once, so either the job
 * runs or the waiter gives up, never both.
 */
#include "common/WaitForExecutionOnMainThread.h"

#include "common/MessageThreadCaller.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace
{
    // Shared between the waiting thread and the posted message, so that a job whose waiter gave up never runs.
    struct PostedJobState
    {
        enum Phase { pending, running, abandoned };

        explicit PostedJobState (const std::function<void()>& j) : job (&j) {}

        // Points at the caller's own function, so it may be used only while the caller waits; an
        // abandoned message never touches it.
        const std::function<void()>* job;
        // Shared ownership of the state lets a late message still read this after the waiter has
        // returned.
        std::atomic<int> phase { pending };
        juce::WaitableEvent done;
    };

    class PostedJob final : public juce::CallbackMessage
    {
    public:
        explicit PostedJob (std::shared_ptr<PostedJobState> s) : state (std::move (s)) {}

        void messageCallback() override
        {
            int expected = PostedJobState::pending;
            if (state->phase.compare_exchange_strong (expected, PostedJobState::running))
            {
                (*state->job)();
                state->done.signal();
            }
        }

    private:
        std::shared_ptr<PostedJobState> state;
    };
}

bool waitForExecutionOnMainThread (const std::function<void()>& job)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        job();
        return true;
    }

    // The message thread cannot run anything while this thread holds its lock, so waiting would
    // never end.
    if (messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
        return false;

    if (auto* worker = MessageThreadCaller::GetCurrent())
        return worker->callOnMessageThread ([&job] { job(); return true; });

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return false;

    auto state = std::make_shared<PostedJobState> (job);
    if (! (new PostedJob (state))->post())
        return false;

    // A loop told to quit never delivers the message: give up then, unless the job has already started.
    while (! state->done.wait (10.0))
    {
        // Waking every 10 ms serves only to notice a quit; a slow job is waited for however long
        // it takes.
        if (! messageManager->hasStopMessageBeenSent())
            continue;

        int expected = PostedJobState::pending;
        if (state->phase.compare_exchange_strong (expected, PostedJobState::abandoned))
            return false;

        // The job has started and may use the caller's variables, so returning before it ends
        // would leave them dangling.
        state->done.wait();
        break;
    }
    return true;
}

void runOnMessageThreadOrHere (const std::function<void()>& job)
{
    // Relies on false meaning that the job never started; otherwise it would run twice.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread() || ! waitForExecutionOnMainThread (job))
        job();
}
