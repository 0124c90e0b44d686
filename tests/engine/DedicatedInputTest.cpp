/*
 * Exercises the engine's dedicated input: mounting a device, telling one listener its rate,
 * passing it blocks and detaching it again. A fake device follows a script, so a test decides
 * which rates it offers, how opening fails and when a block is delivered. What the engine
 * announces is read from an event log, and what the listener gets from the listener itself. The
 * later tests bring in further threads to check that detaching waits for a running block, that
 * committing does not wait, and that unmounting happens on the message thread.
 */
#include "shell/engine/SkelmorEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace
{
    // Records the rates it is told and the blocks it receives.
    class RecordingListener : public DedicatedAudioInput
    {
    public:
        // Rates and blocks can arrive on different threads, so both callbacks take the lock.
        void DedicatedDeviceRateChanged (int32_t rate) override
        {
            const std::scoped_lock lock (mutex);
            rates.push_back (rate);
        }

        void DedicatedAudioBlock (int32_t rate, const float* const* channels, int32_t channelCount,
                                  int32_t sampleCount) override
        {
            const std::scoped_lock lock (mutex);
            ++blocks;
            lastRate = rate;
            lastArray = channels;
            lastSamples = sampleCount;
            lastChannels.clear();
            // Only each channel's last sample is kept, with -1 for a missing channel, which is
            // enough to tell which inputs arrived.
            for (int i = 0; i < channelCount; ++i)
                lastChannels.push_back (channels != nullptr && channels[i] != nullptr ? channels[i][sampleCount - 1] : -1.0f);
        }

        // Returns a copy, so a test can compare it while the listener is still attached.
        std::vector<int32_t> Rates() const
        {
            const std::scoped_lock lock (mutex);
            return rates;
        }

        mutable std::mutex mutex;
        std::vector<int32_t> rates;
        int blocks = 0;
        int32_t lastRate = 0;
        const float* const* lastArray = nullptr;
        int32_t lastSamples = 0;
        std::vector<float> lastChannels;
    };

    // Sets the bits first to first + count - 1, so Channels (4, 12) selects inputs 4 to 15.
    juce::BigInteger Channels (int first, int count)
    {
        juce::BigInteger bits;
        bits.setRange (first, count, true);
        return bits;
    }

    // The engine is declared last and so destroyed first, while the script, the observer and its
    // log still exist.
    class DedicatedInput : public testing::Test
    {
    protected:
        DedicatedInput()
        {
            engine.processingSampleRate = 48000;
            engine.AddObserver (&observer);
        }

        ~DedicatedInput() override { engine.RemoveObserver (&observer); }

        bool Mount (const juce::BigInteger& inputs = Channels (0, 2), const juce::String& name = "Fake In")
        {
            // Each mount gets a new type built on the current script, so a test can exchange the
            // script beforehand. The engine empties this pointer when it takes the type over, and
            // tests use that to see who owns it.
            type = std::make_unique<FakeDeviceType> (script);
            return engine.MountDedicatedInputDevice (name, inputs, type);
        }

        EventLog log;
        RecordingObserver observer { log };
        std::shared_ptr<DeviceScript> script = std::make_shared<DeviceScript>();
        std::unique_ptr<juce::AudioIODeviceType> type;
        SkelmorEngine engine;
    };
}

TEST_F (DedicatedInput, OpensAtTheFirstCandidateRateTheDeviceOffers)
{
    struct Case
    {
        int engineRate;
        juce::Array<double> offered;
        juce::Array<int> failing;
        std::vector<int> attempts;
    };
    // The engine's own rate is tried first, then the other one, and a rate the device does not
    // offer is not attempted at all. An offered 48003 still counts as 48000. With no engine rate,
    // 48000 is preferred even though 44100 is listed first.
    const Case cases[] = {
        { 44100, { 44100.0, 48000.0 }, {}, { 44100 } },
        { 44100, { 44100.0, 48000.0 }, { 44100 }, { 44100, 48000 } },
        { 48000, { 44100.0 }, {}, { 44100 } },
        { 48000, { 48003.0 }, {}, { 48000 } },
        { 0, { 44100.0, 48000.0 }, {}, { 48000 } },
    };

    for (const auto& c : cases)
    {
        script = std::make_shared<DeviceScript>();
        script->rates = c.offered;
        script->failingRates = c.failing;
        engine.processingSampleRate = c.engineRate;
        log.Clear();

        ASSERT_TRUE (Mount()) << c.engineRate;
        EXPECT_EQ (script->openAttempts, c.attempts);
        // After a successful mount the engine owns the type.
        EXPECT_EQ (type, nullptr);
        // The last attempt is the one that succeeded.
        const int opened = c.attempts.back();
        EXPECT_EQ (engine.GetDedicatedInputRate(), opened);
        EXPECT_EQ (engine.GetDedicatedInputDeviceName(), "Fake In");
        EXPECT_EQ (log.Lines().back(), "Notify:Dedicated input Fake In " + std::to_string (opened) + " Hz");

        engine.UnMountDedicatedInputDevice();
        EXPECT_EQ (script->device, nullptr);
    }
}

TEST_F (DedicatedInput, FailuresLeaveNeitherDeviceNorType)
{
    struct Case
    {
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*setUp) (DeviceScript&);
        std::string message;
    };
    const Case cases[] = {
        { [] (DeviceScript& s) { s.rates = { 96000.0 }; }, "No supported dedicated input sample rate" },
        { [] (DeviceScript& s) { s.rates = { 48000.0 }; s.failingRates = { 48000 }; }, "open failed at 48000" },
        { [] (DeviceScript& s) { s.neverPlays = true; }, "Dedicated input did not start" },
        { [] (DeviceScript& s) { s.createNothing = true; }, "Error creating dedicated input device" },
        { [] (DeviceScript& s) { s.alreadyOpen = true; }, "Already opened dedicated input device" },
        { [] (DeviceScript& s) { s.throwOnOpen = true; }, "Dedicated input exception: driver fault" },
    };

    for (const auto& c : cases)
    {
        script = std::make_shared<DeviceScript>();
        c.setUp (*script);
        log.Clear();

        EXPECT_FALSE (Mount()) << c.message;
        // The whole log is compared, so a failure must give one message after the mounting line
        // and no more.
        EXPECT_EQ (log.Lines(), (std::vector<std::string> { "Notify:Mounting dedicated input Fake In", "Notify:" + c.message }));
        EXPECT_EQ (script->device, nullptr) << c.message;
        // Once the name has been found, the type is gone even though the mount failed; an unlisted
        // name behaves differently.
        EXPECT_EQ (type, nullptr);
        EXPECT_EQ (engine.GetDedicatedInputRate(), 0);
        EXPECT_TRUE (engine.GetDedicatedInputDeviceName().isEmpty());
    }
}

TEST_F (DedicatedInput, AnUnlistedNameFailsQuietlyAndTheCallerKeepsItsType)
{
    // A device is mounted first, to show that a failed second mount still removes it.
    ASSERT_TRUE (Mount());
    log.Clear();

    EXPECT_FALSE (Mount (Channels (0, 2), "Elsewhere"));
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "Notify:Mounting dedicated input Elsewhere" }));
    EXPECT_NE (type, nullptr);
    // The previous device is gone all the same.
    EXPECT_EQ (script->device, nullptr);
    EXPECT_EQ (engine.GetDedicatedInputRate(), 0);
}

TEST_F (DedicatedInput, TheListenerHearsEveryRateChange)
{
    RecordingListener first, second;
    engine.SetDedicatedInputListener (&first);
    // A listener is told the present rate as soon as it is set, and that is 0 without a device.
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0 }));

    ASSERT_TRUE (Mount());
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0, 48000 }));

    script->device->Deliver();
    EXPECT_EQ (first.blocks, 1);
    EXPECT_EQ (first.lastRate, 48000);

    engine.SetDedicatedInputListener (&second);
    // The replaced listener is told 0, and the new one gets the running rate without a new mount.
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0, 48000, 0 }));
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000 }));

    // Removing a listener that is no longer the current one must leave the current one attached.
    engine.RemoveDedicatedInputListener (&first);
    script->device->Deliver();
    EXPECT_EQ (second.blocks, 1);

    engine.RemoveDedicatedInputListener (&second);
    script->device->Deliver();
    EXPECT_EQ (second.blocks, 1);
    // Removal itself tells the listener nothing; no 0 is added to its list.
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000 }));

    engine.SetDedicatedInputListener (&second);
    log.Clear();
    engine.UnMountDedicatedInputDevice();
    // The second 48000 comes from setting it again, and the 0 from unmounting.
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000, 48000, 0 }));
    EXPECT_TRUE (engine.GetDedicatedInputDeviceName().isEmpty());
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "Notify:Dedicated input unmounted" }));

    log.Clear();
    // Unmounting with nothing mounted stays silent.
    engine.UnMountDedicatedInputDevice();
    EXPECT_TRUE (log.Lines().empty());
    // Unmounting does not detach the listener. It is a local object while the engine belongs to
    // the fixture, so it has to be removed before it goes out of scope.
    engine.RemoveDedicatedInputListener (&second);
}

TEST_F (DedicatedInput, DeliversTheLowestEightActiveInputs)
{
    struct Case
    {
        juce::BigInteger inputs;
        std::vector<float> channels;
    };
    // The gaps are deliberate: active inputs arrive packed together, so the listener gets three
    // channels and not ten.
    juce::BigInteger sparse;
    sparse.setBit (2);
    sparse.setBit (5);
    sparse.setBit (9);
    const Case cases[] = {
        { Channels (4, 12), { 4, 5, 6, 7, 8, 9, 10, 11 } },
        { Channels (0, 12), { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { sparse, { 2, 5, 9 } },
    };

    RecordingListener listener;
    engine.SetDedicatedInputListener (&listener);

    for (const auto& c : cases)
    {
        // Each round mounts over the previous device, without unmounting in between.
        ASSERT_TRUE (Mount (c.inputs));
        float output[128];
        // The output is filled with ones, so the zeros expected later must have been written
        // during the callback.
        std::fill (std::begin (output), std::end (output), 1.0f);

        script->device->Deliver (output);

        EXPECT_EQ (listener.lastChannels, c.channels);
        EXPECT_EQ (listener.lastSamples, 128);
        // The device's own array: its first entries are the listed channels.
        EXPECT_EQ (listener.lastArray, script->device->lastInputArray);
        EXPECT_TRUE (std::all_of (std::begin (output), std::end (output), [] (float s) { return s == 0.0f; }));
    }
    engine.RemoveDedicatedInputListener (&listener);
}

TEST_F (DedicatedInput, NoActiveInputMeansRateZeroAndNoAudio)
{
    RecordingListener listener;
    engine.SetDedicatedInputListener (&listener);
    // Mounting without inputs succeeds, but the engine reports rate 0 and passes on no blocks.
    ASSERT_TRUE (Mount (juce::BigInteger()));

    EXPECT_EQ (engine.GetDedicatedInputRate(), 0);
    script->device->Deliver();
    EXPECT_EQ (listener.blocks, 0);
    // One 0 comes from setting the listener and the other from the mount.
    EXPECT_EQ (listener.Rates(), (std::vector<int32_t> { 0, 0 }));
    engine.RemoveDedicatedInputListener (&listener);
}

TEST_F (DedicatedInput, OfflineRenderingTellsTheListenerZero)
{
    RecordingListener listener, late;
    ASSERT_TRUE (Mount());
    engine.SetDedicatedInputListener (&listener);

    // Off the message thread (the audio thread, for a wrapper that sets the mode before every block) the change is
    // only recorded, and the pump announces it.
    std::thread ([this] {
        // The mode is set twice, and applied twice below, yet the listener may hear only one
        // change.
        engine.SetNonRealtime (true);
        engine.SetNonRealtime (true);
    }).join();
    EXPECT_EQ (listener.Rates(), (std::vector<int32_t> { 48000 }));
    engine.ApplyRenderMode();
    engine.ApplyRenderMode();
    EXPECT_EQ (listener.Rates(), (std::vector<int32_t> { 48000, 0 }));

    engine.SetDedicatedInputListener (&late);
    // A listener that joins during offline rendering is told 0, although the device is still
    // mounted.
    EXPECT_EQ (late.Rates(), (std::vector<int32_t> { 0 }));

    // On the message thread at once.
    engine.SetNonRealtime (false);
    EXPECT_EQ (late.Rates(), (std::vector<int32_t> { 0, 48000 }));
    engine.RemoveDedicatedInputListener (&late);
}

TEST_F (DedicatedInput, APreparedListenerIsInstalledWhenCommitted)
{
    RecordingListener current, prepared;
    ASSERT_TRUE (Mount());
    engine.SetDedicatedInputListener (&current);

    PreparedListener record;
    {
        // While this scope is alive, setting a listener only fills the record. The prepared
        // listener learns the rate at once, but the current one keeps receiving the audio.
        SkelmorEngine::ListenerPreparationScope scope (engine, record);
        engine.SetDedicatedInputListener (&prepared);
    }
    EXPECT_EQ (record.listener, &prepared);
    EXPECT_EQ (record.rate, 48000);
    EXPECT_EQ (prepared.Rates(), (std::vector<int32_t> { 48000 }));

    script->device->Deliver();
    EXPECT_EQ (current.blocks, 1);
    EXPECT_EQ (prepared.blocks, 0);

    // A record made for another rate is stale.
    EXPECT_FALSE (engine.CommitPreparedListener ({ &prepared, 44100 }, 7));
    // No listener and not the input slot: nothing to do.
    EXPECT_TRUE (engine.CommitPreparedListener ({}, 7));
    script->device->Deliver();
    EXPECT_EQ (current.blocks, 2);

    // The record still matches the running rate of 48000, so the swap takes effect and the next
    // block goes to the prepared listener alone.
    EXPECT_TRUE (engine.CommitPreparedListener (record, 7));
    script->device->Deliver();
    EXPECT_EQ (prepared.blocks, 1);
    EXPECT_EQ (current.blocks, 2);

    // The input slot's module does not listen: the listener goes.
    EXPECT_TRUE (engine.CommitPreparedListener ({}, SkelmorEngine::inputSlot));
    script->device->Deliver();
    EXPECT_EQ (prepared.blocks, 1);
}

TEST_F (DedicatedInput, CommittingNeverWaitsForABusyDevice)
{
    ASSERT_TRUE (Mount());

    // Holds the engine's device mutex from another thread while it is told its rate.
    struct BlockingListener : DedicatedAudioInput
    {
        void DedicatedDeviceRateChanged (int32_t) override
        {
            entered.signal();
            release.wait();
        }
        void DedicatedAudioBlock (int32_t, const float* const*, int32_t, int32_t) override {}
        juce::WaitableEvent entered, release;
    } blocking;

    // Setting the listener calls it with the rate, and there it waits, so this thread stays inside
    // the engine until the release.
    std::thread attaching ([&] { engine.SetDedicatedInputListener (&blocking); });
    ASSERT_TRUE (blocking.entered.wait (5000.0));

    RecordingListener prepared;
    // The release is signalled only after this call, so a commit that waited for the mutex would
    // hang here. It returns false instead, and the caller can try again later.
    EXPECT_FALSE (engine.CommitPreparedListener ({ &prepared, 48000 }, 7));

    blocking.release.signal();
    attaching.join();
    EXPECT_TRUE (engine.CommitPreparedListener ({ &prepared, 48000 }, 7));
    engine.RemoveDedicatedInputListener (&prepared);
}

// The device thread delivers blocks while listeners come and go: once detaching returns, a listener receives
// nothing more.
TEST_F (DedicatedInput, DetachedListenersReceiveNoFurtherBlocks)
{
    ASSERT_TRUE (Mount());
    auto* device = script->device;

    // The flag is raised before attaching and lowered only after detaching has returned, so a
    // block that finds it lowered has come too late.
    struct GuardedListener : DedicatedAudioInput
    {
        void DedicatedDeviceRateChanged (int32_t) override {}
        void DedicatedAudioBlock (int32_t, const float* const*, int32_t, int32_t) override
        {
            if (! attached.load())
                ++lateBlocks;
            ++blocks;
        }
        std::atomic<bool> attached { false };
        std::atomic<int> lateBlocks { 0 };
        std::atomic<int> blocks { 0 };
    } a, b;

    std::atomic<bool> running { true };
    std::thread deviceThread ([&]
    {
        while (running.load())
            device->Deliver();
    });

    // Enough rounds that blocks land while listeners are swapped, however the threads get scheduled.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Runs for at least 300 rounds and 300 blocks, but stops after five seconds so that a stalled
    // device thread cannot keep it going for ever.
    for (int round = 0; (round < 300 || a.blocks + b.blocks < 300) && juce::Time::getMillisecondCounter() < deadline;
         ++round)
    {
        auto& next = round % 2 == 0 ? a : b;
        auto& previous = round % 2 == 0 ? b : a;
        next.attached = true;
        engine.SetDedicatedInputListener (&next);
        // Setting the next listener also detaches the previous one, so its flag may fall as soon
        // as that call returns.
        previous.attached = false;
        // Now and then the new listener is removed straight away, so the following round attaches
        // to an engine without one.
        if (round % 7 == 0)
        {
            engine.RemoveDedicatedInputListener (&next);
            next.attached = false;
        }
        std::this_thread::yield();
    }

    engine.RemoveDedicatedInputListener (&a);
    engine.RemoveDedicatedInputListener (&b);
    a.attached = false;
    b.attached = false;
    // The device thread stops only after both listeners are detached and their flags lowered, so a
    // late block would still be counted.
    running = false;
    deviceThread.join();

    EXPECT_EQ (a.lateBlocks.load(), 0);
    EXPECT_EQ (b.lateBlocks.load(), 0);
    // Without enough blocks the zero counts above would prove little.
    EXPECT_GE (a.blocks.load() + b.blocks.load(), 300);
}

// The device callback shares no lock with the message thread: the device's name can be read while a block is
// inside its listener, and detaching that listener returns only once the block has left it.
TEST_F (DedicatedInput, TheDeviceCallbackSharesNoLockAndDetachingWaitsItOut)
{
    ASSERT_TRUE (Mount());
    auto* device = script->device;

    struct StallingListener : DedicatedAudioInput
    {
        void DedicatedDeviceRateChanged (int32_t) override {}
        void DedicatedAudioBlock (int32_t, const float* const*, int32_t, int32_t) override
        {
            entered.signal();
            release.wait();
            // Taken at the very end of the block: if detaching had already returned by now, the
            // flag would be set and the test would fail.
            detachedBeforeTheBlockEnded = detached.load();
        }
        juce::WaitableEvent entered, release;
        std::atomic<bool> detached { false };
        bool detachedBeforeTheBlockEnded = false;
    } stalling;

    engine.SetDedicatedInputListener (&stalling);
    std::thread deviceThread ([&] { device->Deliver(); });
    ASSERT_TRUE (stalling.entered.wait (5000.0));

    // The name is read on another thread, so a shared lock shows up as a timeout with a message
    // and not as a hang in the test itself.
    auto name = std::async (std::launch::async, [&] { return engine.GetDedicatedInputDeviceName(); });
    ASSERT_EQ (name.wait_for (std::chrono::seconds (5)), std::future_status::ready) << "waited for the device callback";
    EXPECT_EQ (name.get(), "Fake In");

    juce::WaitableEvent detaching;
    std::thread detacher ([&]
    {
        detaching.signal();
        engine.RemoveDedicatedInputListener (&stalling);
        // Set only after the removal has returned, which must not happen while the block is still
        // inside the listener.
        stalling.detached = true;
    });
    // Makes sure the detaching thread is running before the block is let go.
    ASSERT_TRUE (detaching.wait (5000.0));
    stalling.release.signal();
    deviceThread.join();
    detacher.join();

    // The plain bool can be read here, because the device thread that wrote it has been joined.
    EXPECT_FALSE (stalling.detachedBeforeTheBlockEnded);
    EXPECT_TRUE (stalling.detached.load());
}

TEST_F (DedicatedInput, UnmountingFromAnotherThreadHappensOnTheMessageThread)
{
    struct ThreadCheckingListener : DedicatedAudioInput
    {
        void DedicatedDeviceRateChanged (int32_t rate) override
        {
            // Attaching already reports 48000, so only the 0 from unmounting is checked for its
            // thread.
            if (rate == 0)
                stoppedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        }
        void DedicatedAudioBlock (int32_t, const float* const*, int32_t, int32_t) override {}
        std::atomic<bool> stoppedOnMessageThread { false };
    } listener;

    ASSERT_TRUE (Mount());
    engine.SetDedicatedInputListener (&listener);

    std::atomic<bool> done { false };
    std::thread unmounting ([&]
    {
        engine.UnMountDedicatedInputDevice();
        done = true;
    });
    // The message thread has to keep handling messages while the other thread unmounts. Joining
    // right away would block the very thread that must do the work.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return done.load(); }, 5000));
    unmounting.join();

    EXPECT_TRUE (listener.stoppedOnMessageThread.load());
    EXPECT_EQ (script->device, nullptr);
    EXPECT_TRUE (log.Contains ("Notify:Dedicated input unmounted"));
    engine.RemoveDedicatedInputListener (&listener);
}

TEST_F (DedicatedInput, WithoutATypeTheAlsaDevicesAreAsked)
{
    // An empty pointer makes the engine create a type itself. The name is not listed, so the mount
    // fails and the new type stays with the caller, where its name can be checked.
    std::unique_ptr<juce::AudioIODeviceType> none;
    EXPECT_FALSE (engine.MountDedicatedInputDevice ("No such device", Channels (0, 1), none));
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->getTypeName(), "ALSA");
}
