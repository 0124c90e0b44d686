#pragma once

#include <functional>

// A worker thread that hands jobs to the message thread and waits for them. The engine finds the calling thread's
// caller through juce::Thread::getCurrentThread(), so implementations are juce::Thread subclasses.
class MessageThreadCaller
{
public:
    virtual ~MessageThreadCaller() = default;

    // Runs the job on the message thread and waits for its answer; false without running it when the worker is
    // being stopped.
    virtual bool callOnMessageThread (const std::function<bool()>& job) = 0;
    virtual bool IsBeingStopped() const = 0;
    // While set, the message thread stops waiting for this worker so the message loop keeps running.
    virtual void SetAwaitingAsynchronousCreation (bool awaiting) = 0;

    // The calling thread's caller, or null.
    static MessageThreadCaller* GetCurrent();
};
