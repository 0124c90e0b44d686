/*
 * Runs plug-in creation, disposal, lookup and processor retirement against fakes, with the test's
 * own thread acting as the JUCE message thread. Other threads ask the engine for an instance and
 * wait while the test pumps messages, which lets it show where creation, preparation and deletion
 * happen. In the Hosting fixtures the fake format and its instances write to one set of counters,
 * and results are read from these and the error text. The retirement tests use first a clock set
 * by hand, then a real clock with a second thread.
 */
#include "common/MessageThreadCaller.h"
#include "shell/engine/SkelmorEngine.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "shell/platform/LinuxPlatform.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/FakePluginFormat.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace
{
    // The default format name is the one the fixture registers; another, such as "NoSuchFormat",
    // gives a description that no format accepts.
    juce::PluginDescription Describe (const juce::String& format = "FakeFormat")
    {
        juce::PluginDescription description;
        description.name = "Fake";
        description.pluginFormatName = format;
        description.fileOrIdentifier = "fake-id";
        return description;
    }

    class Hosting : public testing::Test
    {
    protected:
        explicit Hosting (bool asynchronous = false)
        {
            engine.processingSampleRate = 44100;
            // The format manager takes ownership of the new format. The member pointer only gives
            // tests access to it and is valid as long as the engine lives.
            engine.pluginFormats.addFormat (format = new FakeFormat (instances, asynchronous));
        }

        // Declared before the engine so that it outlives the format, which keeps writing to these
        // counters.
        InstanceLog instances;
        FakeFormat* format = nullptr;
        SkelmorEngine engine;
    };

    class AsyncHosting : public Hosting
    {
    protected:
        AsyncHosting() : Hosting (true) {}
    };
}

TEST_F (Hosting, CreatesAndPreparesOnTheMessageThreadForAnyThread)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::atomic<bool> done { false };
    std::thread caller ([&]
    {
        instance = engine.CreatePluginInstance (Describe(), error);
        done = true;
    });
    // Joining right away would deadlock: the caller waits for the message thread, which is this
    // one. Messages are pumped until it reports back, and instance and error are read only after
    // the join.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return done.load(); }, 5000));
    caller.join();

    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (format->requestedRate.load(), 44100.0);
    EXPECT_EQ (format->requestedBlockSize.load(), 128);
    EXPECT_EQ (instances.prepared.load(), 1);
    EXPECT_EQ (instances.preparedOffMessageThread.load(), 0);
    EXPECT_EQ (instances.preparedRate.load(), 44100.0);
    EXPECT_EQ (instances.preparedBlockSize.load(), 128);
    EXPECT_EQ (instance->getSampleRate(), 44100.0);
    EXPECT_EQ (instance->getBlockSize(), 128);
}

TEST_F (Hosting, WithoutAnEngineRateCreatesAt48000)
{
    engine.processingSampleRate = 0;
    juce::String error;
    // Called on the message thread itself, so the instance comes back directly and nothing has to
    // be pumped.
    auto instance = engine.CreatePluginInstance (Describe(), error);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instances.preparedRate.load(), 48000.0);
}

TEST_F (Hosting, FailuresComeBackAsTexts)
{
    juce::String error;
    EXPECT_EQ (engine.CreatePluginInstance (Describe ("NoSuchFormat"), error), nullptr);
    EXPECT_EQ (error, "No compatible plug-in format exists for this plug-in");

    // A caller that holds the message manager's lock would deadlock waiting for the message thread.
    std::atomic<bool> done { false };
    std::thread locked ([&]
    {
        // The message thread has to grant this lock, so the thread gets as far as the engine only
        // while the pump below is running.
        const juce::MessageManagerLock lock;
        engine.CreatePluginInstance (Describe(), error);
        done = true;
    });
    EXPECT_TRUE (PumpMessagesUntil ([&] { return done.load(); }, 5000));
    locked.join();
    EXPECT_EQ (error, "Release the message manager lock before loading a plug-in synchronously.");
    // The refusal comes before any work: no instance was created that would need disposing.
    EXPECT_EQ (instances.created.load(), 0);
}

TEST_F (Hosting, ARefusedPreparationDisposesTheInstance)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    FakeWorker worker ([&] { instance = engine.CreatePluginInstance (Describe(), error); });
    // One call to the message thread is let through and creation uses it up, so preparation is the
    // step that gets refused.
    worker.callsAllowed = 1;
    worker.startThread();

    // Deletion is waited for separately, as the worker's return alone does not show that the
    // instance is gone.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return worker.finished.load() && instances.deleted.load() == 1; }, 5000));
    EXPECT_EQ (instance, nullptr);
    EXPECT_EQ (error, "Plug-in preparation was cancelled.");
    EXPECT_EQ (instances.prepared.load(), 0);
    // The instance was never prepared, so it is deleted without being released first.
    EXPECT_EQ (instances.released.load(), 0);
    EXPECT_EQ (instances.deletedOffMessageThread.load(), 0);
}

TEST_F (AsyncHosting, AnAsynchronousPluginCannotBeMadeOnTheMessageThread)
{
    juce::String error;
    // An asynchronous creation finishes through the message loop, which cannot run while this very
    // thread waits for it, so the engine refuses at once.
    EXPECT_EQ (engine.CreatePluginInstance (Describe(), error), nullptr);
    EXPECT_EQ (error, "This plug-in requires asynchronous instantiation.");
    // Gives a request that had been posted after all the time to arrive before the counter is
    // checked.
    PumpMessages (20);
    EXPECT_EQ (format->requests.load(), 0);
}

TEST_F (AsyncHosting, AWorkerWaitsForAnAsynchronousCreation)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    FakeWorker worker ([&] { instance = engine.CreatePluginInstance (Describe(), error); });
    worker.startThread();

    ASSERT_TRUE (PumpMessagesUntil ([&] { return format->hasPending.load(); }, 5000));
    // The format holds the request back until DeliverPending, so the worker is caught in the
    // middle of its wait here.
    EXPECT_TRUE (worker.awaitingCreation.load());
    format->DeliverPending();

    EXPECT_TRUE (PumpMessagesUntil ([&] { return worker.finished.load(); }, 5000));
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (worker.awaitingCreation.load());
    EXPECT_EQ (instances.prepared.load(), 1);
    EXPECT_EQ (instances.preparedOffMessageThread.load(), 0);
}

TEST_F (AsyncHosting, StoppingTheWorkerCancelsAndALateInstanceIsDisposed)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    FakeWorker worker ([&] { instance = engine.CreatePluginInstance (Describe(), error); });
    worker.startThread();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return format->hasPending.load(); }, 5000));

    worker.signalThreadShouldExit();
    const auto stopped = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return worker.finished.load(); }, 5000));
    // Nothing has been delivered yet, so a return within 500 ms means that the wait itself noticed
    // the exit request.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopped, 500.0);
    EXPECT_EQ (instance, nullptr);
    EXPECT_EQ (error, "Plug-in loading was cancelled.");
    EXPECT_TRUE (worker.everAwaited.load());
    EXPECT_FALSE (worker.awaitingCreation.load());

    // The creation completes after its caller has left. With nobody to take it, the instance is
    // deleted on the message thread, neither prepared nor released.
    format->DeliverPending();
    EXPECT_TRUE (PumpMessagesUntil ([&] { return instances.deleted.load() == 1; }, 5000));
    EXPECT_EQ (instances.deletedOffMessageThread.load(), 0);
    EXPECT_EQ (instances.prepared.load(), 0);
    EXPECT_EQ (instances.released.load(), 0);
}

TEST_F (Hosting, DisposalHappensOnTheMessageThread)
{
    // On the message thread: at once.
    engine.DisposePluginInstance (std::make_unique<FakeInstance> (instances), true);
    EXPECT_EQ (instances.deleted.load(), 1);
    EXPECT_EQ (instances.released.load(), 1);

    // From another thread without release: posted, and deleted once the message loop runs.
    std::thread ([&] { engine.DisposePluginInstance (std::make_unique<FakeInstance> (instances), false); }).join();
    // The thread was joined before any message was pumped, which works only because disposal
    // without release does not wait.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return instances.deleted.load() == 2; }, 5000));
    EXPECT_EQ (instances.released.load(), 1);

    // From another thread with release: the caller waits until the instance is gone.
    std::atomic<int> deletedWhenReturned { -1 };
    // The -1 lets one variable serve as both signal and result. A count of 3, read on the calling
    // thread, shows that the deletion was finished before the call returned.
    std::thread releasing ([&]
    {
        engine.DisposePluginInstance (std::make_unique<FakeInstance> (instances), true);
        deletedWhenReturned = instances.deleted.load();
    });
    EXPECT_TRUE (PumpMessagesUntil ([&] { return deletedWhenReturned.load() >= 0; }, 5000));
    releasing.join();
    EXPECT_EQ (deletedWhenReturned.load(), 3);
    EXPECT_EQ (instances.released.load(), 2);
    EXPECT_EQ (instances.deletedOffMessageThread.load(), 0);

    // A null instance is accepted and ignored.
    engine.DisposePluginInstance (nullptr, true);
}

TEST (PluginLookup, MatchesIdentifierAndDisplayNameFirstThenVst3Names)
{
    SkelmorEngine engine;
    auto add = [&] (int list, const char* name, const char* format, const char* identifier)
    {
        juce::PluginDescription description;
        description.name = name;
        description.pluginFormatName = format;
        description.fileOrIdentifier = identifier;
        // A maker built from the name shows that the whole description is copied out, not just its
        // name.
        description.manufacturerName = juce::String (name) + " maker";
        engine.knownPluginLists[(size_t) list].addType (description);
    };
    add (2, "Synth", "VST3", "/plugins/Synth.vst3");
    add (2, "Lead", "AudioUnit", "aumu,lead,make");
    add (2, "Tone", "Built-in", "12_3");
    add (2, "Shaper", "SFZ", "/sfz/shaper.sfz");
    add (2, "Synth (VST3)", "Built-in", "synth-alias");
    add (4, "Lead", "VST3", "/plugins/Lead.vst3");

    // An entry is found by its identifier, by its name with the identifier or format in brackets,
    // or, for VST3, by its bare name.
    const std::pair<const char*, const char*> found[] = {
        { "/plugins/Synth.vst3", "Synth" },
        { "Tone (12_3)", "Tone" },
        { "Shaper (SFZ)", "Shaper" },
        { "Synth", "Synth" },
        // The display name of the built-in entry matches in the first pass, before the VST3 naming rule.
        { "Synth (VST3)", "Synth (VST3)" },
    };
    for (const auto& [name, expected] : found)
    {
        juce::PluginDescription out;
        ASSERT_TRUE (engine.FindPluginDescription (2, name, out)) << name;
        EXPECT_EQ (out.name, expected) << name;
        EXPECT_EQ (out.manufacturerName, juce::String (expected) + " maker");
    }

    // Matching is case sensitive, the bare name does not work for the built-in Tone, and an empty
    // list or a number such as -1 simply gives no match.
    const std::pair<int, const char*> missing[] = { { 2, "Lead (AudioUnit)" }, { 2, "synth" }, { 2, "Tone" },
                                                    { 3, "Synth" }, { 7, "Synth" }, { -1, "Synth" } };
    for (const auto& [list, name] : missing)
    {
        juce::PluginDescription out;
        // A failed lookup must leave the caller's description as it was.
        out.name = "untouched";
        EXPECT_FALSE (engine.FindPluginDescription (list, name, out)) << name;
        EXPECT_EQ (out.name, "untouched");
    }

    juce::PluginDescription out;
    // List 4 has no entry that is itself called "Lead (VST3)", so the VST3 naming rule decides.
    // Lists are searched separately: the Lead in list 2 is an AudioUnit.
    ASSERT_TRUE (engine.FindPluginDescription (4, "Lead (VST3)", out));
    EXPECT_EQ (out.fileOrIdentifier, "/plugins/Lead.vst3");
}

TEST (RetiredProcessors, ReleasedOnlyWhenIdleOverTwoHundredMillisecondsAndUnheld)
{
    EventLog log;
    SkelmorEngine engine;
    auto platform = std::make_unique<FakePlatform>();
    // Only the owning pointer moves into the engine, the platform object stays where it is, so
    // this reference keeps setting the time the engine reads.
    auto& clock = platform->now;
    engine.SetPlatform (std::move (platform));

    auto busy = std::make_shared<FakeProcessor> (log, "busy");
    busy->lastBlockTime = 1000;
    engine.RetireProcessor (busy);
    // A second retirement is ignored, as is a null one: the log shows one shutdown, and later only
    // one collection succeeds.
    engine.RetireProcessor (busy);
    engine.RetireProcessor (nullptr);
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "busy shut down" }));
    // The test's own reference has to go, or the processor would count as held and never be
    // collected.
    busy.reset();

    // Last used at 1000, the processor is idle for exactly 200 ms here, which is not enough; at
    // 1201 it is 201 ms and may go.
    clock = 1200;
    EXPECT_FALSE (engine.CollectRetiredObjects());
    clock = 1201;
    EXPECT_TRUE (engine.CollectRetiredObjects());
    EXPECT_TRUE (log.Contains ("busy deleted"));
    EXPECT_FALSE (engine.CollectRetiredObjects());

    // Still held by a slot copy: kept however long it has been idle.
    auto held = std::make_shared<FakeProcessor> (log, "held");
    auto first = std::make_shared<FakeProcessor> (log, "first");
    auto second = std::make_shared<FakeProcessor> (log, "second");
    engine.RetireProcessor (held);
    engine.RetireProcessor (first);
    engine.RetireProcessor (second);
    first.reset();
    second.reset();
    // All three are now idle far beyond the limit, so only the reference still kept on held makes
    // a difference.
    clock = 1000000;
    log.Clear();

    // Each call frees at most one processor, in the order of retirement, and passes over a held
    // one instead of stopping at it.
    EXPECT_TRUE (engine.CollectRetiredObjects());
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "first deleted" }));
    EXPECT_TRUE (engine.CollectRetiredObjects());
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "first deleted", "second deleted" }));
    EXPECT_FALSE (engine.CollectRetiredObjects());

    held.reset();
    EXPECT_TRUE (engine.CollectRetiredObjects());
    EXPECT_TRUE (log.Contains ("held deleted"));
}

// The audio thread keeps running a retired processor through its slot copy for a while; the message thread collects
// on its own schedule. The processor dies on the message thread, more than 200 ms after its last block.
TEST (RetiredProcessors, FreedOffTheAudioThreadAfterItsLastUse)
{
    EventLog log;
    SkelmorEngine engine;
    engine.SetPlatform (std::make_unique<LinuxPlatform>());
    // The engine's own clock is used for the block times and the deletion time, so they can be
    // compared with its idle limit.
    const auto* clock = engine.GetPlatform();

    // Only the destructor matters: it notes when and on which thread the processor died. The other
    // overrides fill in the interface with fixed values.
    struct Probe final : VSTHostProcessor
    {
        Probe (const Platform& p, std::atomic<int64_t>& t, std::atomic<bool>& m) : platform (p), deletedAt (t), onMain (m) {}
        ~Probe() override
        {
            deletedAt = platform.GetMilliseconds();
            onMain = OnMessageThread();
        }
        std::string GetName() override { return "probe"; }
        int GetNumPrograms() override { return 0; }
        std::string GetProgramName (int) override { return {}; }
        void SetCurrentProgram (int) override {}
        int GetNumParameters() override { return 0; }
        std::string GetParameterName (int) override { return {}; }
        double GetParameter (int) override { return 0.0; }
        void SetParameter (int, double) override {}
        void SetState (const void*, int) override {}
        int GetNumInputs() override { return 2; }
        int GetNumOutputs() override { return 2; }
        const Platform& platform;
        std::atomic<int64_t>& deletedAt;
        std::atomic<bool>& onMain;
    };

    std::atomic<int64_t> deletedAt { 0 };
    std::atomic<bool> deletedOnMain { false };
    auto slot = std::make_shared<Probe> (*clock, deletedAt, deletedOnMain);
    // A weak pointer sees the deletion without holding the processor; a shared one would keep it
    // from ever being collected.
    std::weak_ptr<Probe> watch = slot;
    std::atomic<int64_t> lastBlock { 0 };
    std::atomic<bool> audioDone { false };

    engine.RetireProcessor (slot);

    // Moving slot leaves the thread and the engine as the only owners. The lambda is mutable
    // because it resets its copy at the end.
    std::thread audio ([&, copy = std::move (slot)]() mutable
    {
        for (int block = 0; block < 40; ++block)
        {
            // Each block renews the time of last use, so the 200 ms of idling start again; 40
            // blocks of 3 ms keep the processor busy for at least 120 ms after retirement.
            copy->lastBlockTime = clock->GetMilliseconds();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        lastBlock = copy->lastBlockTime.load();
        // The engine still holds its reference, so giving up this one does not run the destructor
        // on the audio thread.
        copy.reset();
        audioDone = true;
    });

    int collected = 0;
    // Waiting for audioDone too makes sure that the thread has stored lastBlock and finished
    // before the loop ends.
    while (! watch.expired() || ! audioDone.load())
    {
        if (engine.CollectRetiredObjects())
            ++collected;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    audio.join();

    EXPECT_EQ (collected, 1);
    EXPECT_TRUE (deletedOnMain.load());
    EXPECT_GT (deletedAt.load(), lastBlock.load() + SkelmorEngine::retirementMilliseconds);
}
