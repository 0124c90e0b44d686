#include "shell/engine/SkelmorEngine.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace
{
    // What the fake device type offers and how its devices behave; shared by the test, the type and its devices.
    struct DeviceScript
    {
        juce::StringArray names { "Fake In" };
        juce::Array<double> rates { 44100.0, 48000.0 };
        juce::Array<int> failingRates;
        bool createNothing = false;
        bool alreadyOpen = false;
        bool neverPlays = false;
        bool throwOnOpen = false;
        std::vector<int> openAttempts;
        class FakeDevice* device = nullptr;
    };

    // Behaves like JUCE's ALSA device: the callback gets only the active inputs, lowest first.
    class FakeDevice final : public juce::AudioIODevice
    {
    public:
        FakeDevice (std::shared_ptr<DeviceScript> s, const juce::String& name)
            : juce::AudioIODevice (name, "Fake"), script (std::move (s))
        {
            script->device = this;
        }

        ~FakeDevice() override
        {
            if (script->device == this)
                script->device = nullptr;
        }

        juce::StringArray getOutputChannelNames() override { return {}; }
        juce::StringArray getInputChannelNames() override
        {
            juce::StringArray names;
            for (int i = 0; i < 16; ++i)
                names.add ("In " + juce::String (i));
            return names;
        }
        juce::Array<double> getAvailableSampleRates() override { return script->rates; }
        juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
        int getDefaultBufferSize() override { return 128; }

        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double rate, int) override
        {
            script->openAttempts.push_back ((int) rate);
            if (script->throwOnOpen)
                throw std::runtime_error ("driver fault");
            if (script->failingRates.contains ((int) rate))
                return "open failed at " + juce::String ((int) rate);
            opened = true;
            currentRate = rate;
            active = inputs;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return script->alreadyOpen || opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! opened || newCallback == nullptr)
                return;
            newCallback->audioDeviceAboutToStart (this);
            callback = newCallback;
            playing = ! script->neverPlays;
        }

        void stop() override
        {
            auto* old = std::exchange (callback, nullptr);
            playing = false;
            if (old != nullptr)
                old->audioDeviceStopped();
        }

        bool isPlaying() override { return playing; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 128; }
        double getCurrentSampleRate() override { return currentRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return {}; }
        juce::BigInteger getActiveInputChannels() const override { return active; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        // One callback whose every sample on an input holds the device channel number.
        void Deliver (float* output = nullptr, int numSamples = 128)
        {
            std::vector<std::vector<float>> channels;
            std::vector<const float*> pointers;
            for (int bit = active.findNextSetBit (0); bit >= 0; bit = active.findNextSetBit (bit + 1))
                channels.emplace_back ((size_t) numSamples, (float) bit);
            for (auto& channel : channels)
                pointers.push_back (channel.data());
            lastInputArray = pointers.data();

            float* outputs[] = { output };
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (pointers.data(), (int) pointers.size(),
                                                             output != nullptr ? outputs : nullptr,
                                                             output != nullptr ? 1 : 0, numSamples, {});
        }

        const float* const* lastInputArray = nullptr;

    private:
        std::shared_ptr<DeviceScript> script;
        juce::AudioIODeviceCallback* callback = nullptr;
        bool opened = false;
        bool playing = false;
        double currentRate = 0.0;
        juce::BigInteger active;
    };

    class FakeDeviceType final : public juce::AudioIODeviceType
    {
    public:
        explicit FakeDeviceType (std::shared_ptr<DeviceScript> s) : juce::AudioIODeviceType ("Fake"), script (std::move (s)) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            return wantInputNames ? script->names : juce::StringArray();
        }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
        bool hasSeparateInputsAndOutputs() const override { return true; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String& inputName) override
        {
            return script->createNothing ? nullptr : new FakeDevice (script, inputName);
        }

    private:
        std::shared_ptr<DeviceScript> script;
    };

    // Records the rates it is told and the blocks it receives.
    class RecordingListener : public DedicatedAudioInput
    {
    public:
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
            for (int i = 0; i < channelCount; ++i)
                lastChannels.push_back (channels != nullptr && channels[i] != nullptr ? channels[i][sampleCount - 1] : -1.0f);
        }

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

    juce::BigInteger Channels (int first, int count)
    {
        juce::BigInteger bits;
        bits.setRange (first, count, true);
        return bits;
    }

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
        EXPECT_EQ (type, nullptr);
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
        EXPECT_EQ (log.Lines(), (std::vector<std::string> { "Notify:Mounting dedicated input Fake In", "Notify:" + c.message }));
        EXPECT_EQ (script->device, nullptr) << c.message;
        EXPECT_EQ (type, nullptr);
        EXPECT_EQ (engine.GetDedicatedInputRate(), 0);
        EXPECT_TRUE (engine.GetDedicatedInputDeviceName().isEmpty());
    }
}

TEST_F (DedicatedInput, AnUnlistedNameFailsQuietlyAndTheCallerKeepsItsType)
{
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
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0 }));

    ASSERT_TRUE (Mount());
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0, 48000 }));

    script->device->Deliver();
    EXPECT_EQ (first.blocks, 1);
    EXPECT_EQ (first.lastRate, 48000);

    engine.SetDedicatedInputListener (&second);
    EXPECT_EQ (first.Rates(), (std::vector<int32_t> { 0, 48000, 0 }));
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000 }));

    engine.RemoveDedicatedInputListener (&first);
    script->device->Deliver();
    EXPECT_EQ (second.blocks, 1);

    engine.RemoveDedicatedInputListener (&second);
    script->device->Deliver();
    EXPECT_EQ (second.blocks, 1);
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000 }));

    engine.SetDedicatedInputListener (&second);
    log.Clear();
    engine.UnMountDedicatedInputDevice();
    EXPECT_EQ (second.Rates(), (std::vector<int32_t> { 48000, 48000, 0 }));
    EXPECT_TRUE (engine.GetDedicatedInputDeviceName().isEmpty());
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "Notify:Dedicated input unmounted" }));

    log.Clear();
    engine.UnMountDedicatedInputDevice();
    EXPECT_TRUE (log.Lines().empty());
    engine.RemoveDedicatedInputListener (&second);
}

TEST_F (DedicatedInput, DeliversTheLowestEightActiveInputs)
{
    struct Case
    {
        juce::BigInteger inputs;
        std::vector<float> channels;
    };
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
        ASSERT_TRUE (Mount (c.inputs));
        float output[128];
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
    ASSERT_TRUE (Mount (juce::BigInteger()));

    EXPECT_EQ (engine.GetDedicatedInputRate(), 0);
    script->device->Deliver();
    EXPECT_EQ (listener.blocks, 0);
    EXPECT_EQ (listener.Rates(), (std::vector<int32_t> { 0, 0 }));
    engine.RemoveDedicatedInputListener (&listener);
}

TEST_F (DedicatedInput, OfflineRenderingTellsTheListenerZero)
{
    RecordingListener listener, late;
    ASSERT_TRUE (Mount());
    engine.SetDedicatedInputListener (&listener);

    engine.SetNonRealtime (true);
    engine.SetNonRealtime (true);
    EXPECT_EQ (listener.Rates(), (std::vector<int32_t> { 48000, 0 }));

    engine.SetDedicatedInputListener (&late);
    EXPECT_EQ (late.Rates(), (std::vector<int32_t> { 0 }));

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

    std::thread attaching ([&] { engine.SetDedicatedInputListener (&blocking); });
    ASSERT_TRUE (blocking.entered.wait (5000.0));

    RecordingListener prepared;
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
    for (int round = 0; (round < 300 || a.blocks + b.blocks < 300) && juce::Time::getMillisecondCounter() < deadline;
         ++round)
    {
        auto& next = round % 2 == 0 ? a : b;
        auto& previous = round % 2 == 0 ? b : a;
        next.attached = true;
        engine.SetDedicatedInputListener (&next);
        previous.attached = false;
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
    running = false;
    deviceThread.join();

    EXPECT_EQ (a.lateBlocks.load(), 0);
    EXPECT_EQ (b.lateBlocks.load(), 0);
    EXPECT_GE (a.blocks.load() + b.blocks.load(), 300);
}

TEST_F (DedicatedInput, UnmountingFromAnotherThreadHappensOnTheMessageThread)
{
    struct ThreadCheckingListener : DedicatedAudioInput
    {
        void DedicatedDeviceRateChanged (int32_t rate) override
        {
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
    EXPECT_TRUE (PumpMessagesUntil ([&] { return done.load(); }, 5000));
    unmounting.join();

    EXPECT_TRUE (listener.stoppedOnMessageThread.load());
    EXPECT_EQ (script->device, nullptr);
    EXPECT_TRUE (log.Contains ("Notify:Dedicated input unmounted"));
    engine.RemoveDedicatedInputListener (&listener);
}

TEST_F (DedicatedInput, WithoutATypeTheAlsaDevicesAreAsked)
{
    std::unique_ptr<juce::AudioIODeviceType> none;
    EXPECT_FALSE (engine.MountDedicatedInputDevice ("No such device", Channels (0, 1), none));
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->getTypeName(), "ALSA");
}
