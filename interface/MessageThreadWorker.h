#pragma once

// Runs work on the message thread on behalf of worker threads. Code that must not tear down objects under a running
// call (the processor's deferred rack deletion) asks whether the calling thread is inside such a call.
class MessageThreadWorker
{
public:
    static bool IsRunningCallOnThisThread();

protected:
    // Marks the calling thread as running a worker's call for the lifetime of the object.
    class ScopedCall
    {
    public:
        ScopedCall();
        ~ScopedCall();
        ScopedCall (const ScopedCall&) = delete;
        ScopedCall& operator= (const ScopedCall&) = delete;

    private:
        bool wasRunning;
    };
};
