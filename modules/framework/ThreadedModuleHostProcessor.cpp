#include "modules/framework/ThreadedModuleHostProcessor.h"

#include "modules/framework/SkelmorModule.h"

namespace
{
    juce::String NextWorkerName()
    {
        static std::atomic<int> nextWorker { 1 };
        return "worker" + juce::String (nextWorker.fetch_add (1));
    }
}

ThreadedModuleHostProcessor::ThreadedModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName,
                                                          const juce::String& processorDescription, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, processorName, processorDescription, hostId)
{
}

ThreadedModuleHostProcessor::~ThreadedModuleHostProcessor()
{
    runFlag.store (false);
    worker.waitForThreadToExit (-1);
}

void ThreadedModuleHostProcessor::Shutdown()
{
    runFlag.store (false);
    ModuleHostProcessor::Shutdown();
}

void ThreadedModuleHostProcessor::AwaitShutdown()
{
    worker.waitForThreadToExit (-1);
}

void ThreadedModuleHostProcessor::PrepareForBlocks (int sampleRate, int blockSize)
{
    ModuleHostProcessor::PrepareForBlocks (sampleRate, blockSize);
    if (module == nullptr)
        return;
    const std::lock_guard<std::mutex> lock (startMutex);
    // A worker told to stop may not have looked at the flag yet: setting it again would keep it going only if it
    // looks in time, and starting a thread that is still alive does nothing.
    if (! runFlag.load() && worker.isThreadRunning())
        worker.waitForThreadToExit (-1);
    runFlag.store (true);
    // The worker has a block's time to answer the audio thread, so it runs at real-time priority where the system
    // grants it. A worker still alive goes on.
    if (worker.isThreadRunning())
        return;
    loopEnded.reset();
    if (! worker.startRealtimeThread (juce::Thread::RealtimeOptions { 5, 0 }))
        worker.startThread (juce::Thread::Priority::normal);
}

ThreadedModuleHostProcessor::Worker::Worker (ThreadedModuleHostProcessor& owner)
    : juce::Thread (NextWorkerName()), processor (owner)
{
}

void ThreadedModuleHostProcessor::Worker::run()
{
    if (processor.module != nullptr)
        processor.module->RunThread (processor.runFlag);
    processor.loopEnded.signal();
}
