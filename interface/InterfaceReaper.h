#pragma once

#include <juce_events/juce_events.h>

#include <memory>

class TavrelInterface;

// Deletes what owns an interface once the interface is idle and every worker of its commands and its plug-in scan
// has ended, so that no worker goes on with a deleted rack and the message thread never waits for one without a
// bound. While the message loop runs, a timer on the message thread looks every 10 ms and nothing waits. Without a
// message loop (the application quitting) the worker is waited for up to the interface's workerStopBound; one still
// running then keeps what owns the interface, and the code it runs, for the rest of the process: it finishes what it
// writes instead of losing it.
class InterfaceReaper final : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    // Any thread; owner is the last owner of what owns tavrel.
    static void Dispose (std::shared_ptr<void> owner, TavrelInterface& tavrel);
    // What happens without a message loop: the bounded wait, then deleted or kept.
    static void DisposeNow (std::shared_ptr<void> owner, TavrelInterface& tavrel);

    ~InterfaceReaper() override;

private:
    InterfaceReaper (std::shared_ptr<void> owner, TavrelInterface& tavrel);

    // Message thread.
    static bool IsBusy (TavrelInterface& tavrel);
    void timerCallback() override;

    std::shared_ptr<void> owner;
    TavrelInterface& tavrel;
};
