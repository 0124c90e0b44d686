/*
 * Stands in for a plug-in format, its instances and the thread that asks for them, so hosted
 * creation can be tested without a real plug-in. The format builds an instance at once or keeps
 * the callback until DeliverPending runs it. Instances record their life and the threads they were
 * used on in a shared InstanceLog, which must outlive them and the format. The worker runs a
 * test's job on its own thread and passes calls to the message thread, waiting for each answer.
 */
#pragma once

#include "common/MessageThreadCaller.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

// A plug-in format whose instances log what happens to them, and a command worker, for the tests of hosted
// plug-in creation.
inline bool OnMessageThread()
{
    // getInstance creates the manager if there is none, and the creating thread then counts as the
    // message thread.
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

// What happened to the fake plug-in instances.
struct InstanceLog
{
    std::atomic<int> created { 0 };
    std::atomic<int> deleted { 0 };
    std::atomic<int> deletedOffMessageThread { 0 };
    std::atomic<int> released { 0 };
    std::atomic<int> prepared { 0 };
    std::atomic<int> preparedOffMessageThread { 0 };
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> preparedBlockSize { 0 };
    // Runs inside every prepareToPlay, on the thread that prepares.
    std::function<void()> onPrepare;
};

class FakeInstance final : public juce::AudioPluginInstance
{
public:
    explicit FakeInstance (InstanceLog& l) : log (l) { ++log.created; }
    ~FakeInstance() override
    {
        ++log.deleted;
        if (! OnMessageThread())
            ++log.deletedOffMessageThread;
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = "Fake Instance";
        description.pluginFormatName = "FakeFormat";
    }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double rate, int blockSize) override
    {
        ++log.prepared;
        if (! OnMessageThread())
            ++log.preparedOffMessageThread;
        log.preparedRate = rate;
        log.preparedBlockSize = blockSize;
        // Runs after the counters, rate and block size are stored, so the hook can read them.
        // Calling an empty function would throw, hence the check.
        if (log.onPrepare)
            log.onPrepare();
    }
    void releaseResources() override { ++log.released; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    InstanceLog& log;
};

// Creates fake instances at once, or, when asynchronous, holds the request until the test delivers it.
class FakeFormat final : public juce::AudioPluginFormat
{
public:
    FakeFormat (InstanceLog& l, bool async) : log (l), asynchronous (async) {}

    juce::String getName() const override { return "FakeFormat"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    // Tells the framework that the message thread must stay free while an instance is being
    // created.
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override
    {
        return asynchronous;
    }

    // Message thread.
    void DeliverPending()
    {
        auto callback = std::move (pending);
        pending = nullptr;
        callback (std::make_unique<FakeInstance> (log), {});
    }

    std::atomic<int> requests { 0 };
    std::atomic<double> requestedRate { 0.0 };
    std::atomic<int> requestedBlockSize { 0 };
    std::atomic<bool> hasPending { false };

private:
    void createPluginInstance (const juce::PluginDescription&, double rate, int blockSize,
                               PluginCreationCallback callback) override
    {
        ++requests;
        requestedRate = rate;
        requestedBlockSize = blockSize;
        if (asynchronous)
        {
            pending = std::move (callback);
            // Set after the callback is stored, so a thread that sees true also finds the callback
            // in place.
            hasPending = true;
            return;
        }
        // The callback runs before this method returns; the empty text means no error.
        callback (std::make_unique<FakeInstance> (log), {});
    }

    InstanceLog& log;
    const bool asynchronous;
    PluginCreationCallback pending;
};

// A command worker: its message-thread calls are refused once it is asked to stop, or once it has made the
// number of calls it is allowed.
class FakeWorker final : public juce::Thread, public MessageThreadCaller
{
public:
    explicit FakeWorker (std::function<void()> work) : juce::Thread ("fake worker"), body (std::move (work)) {}
    // Must stop the thread here rather than leave it to the base class: run still uses body and
    // the flags, which are gone by the time the base destructor runs.
    ~FakeWorker() override { stopThread (5000); }

    void run() override
    {
        body();
        finished = true;
    }

    // Call it from the worker, never from the message thread, which would then wait for itself.
    // The message loop has to be running, or the answer never comes.
    bool callOnMessageThread (const std::function<bool()>& job) override
    {
        // fetch_sub returns the value before the subtraction: with 1 call allowed, the first sees
        // 1 and passes, the second sees 0 and is refused. A stopping worker is refused first,
        // without using up a call.
        if (threadShouldExit() || callsAllowed.fetch_sub (1) <= 0)
            return false;

        std::promise<bool> result;
        auto answer = result.get_future();
        // The lambda refers to locals of this call, so the wait below must not be given up before
        // it has run.
        juce::MessageManager::callAsync ([&job, &result] { result.set_value (job()); });
        return answer.get();
    }

    bool IsBeingStopped() const override { return threadShouldExit(); }
    void SetAwaitingAsynchronousCreation (bool awaiting) override
    {
        awaitingCreation = awaiting;
        // Stays true after awaitingCreation drops back to false, so a test can check at the end
        // that a wait took place.
        if (awaiting)
            everAwaited = true;
    }

    std::atomic<int> callsAllowed { 1000 };
    std::atomic<bool> awaitingCreation { false };
    std::atomic<bool> everAwaited { false };
    std::atomic<bool> finished { false };

private:
    std::function<void()> body;
};
