// The standalone's own ALSA devices against a sound server of the test's own, reached as a desktop reaches it: through
// ALSA's default device and the sound server's ALSA plug-in. The device records a sink that stands for the guitar's
// interface, on a clock of its own, and plays into the server's output, whose monitor the test records.
#include "shell/AlsaAudioDevice.h"
#include "shell/AlsaDeviceType.h"
#include "tests/support/ChangeSignal.h"
#include "tests/support/SoundServer.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    constexpr int rate = 44100;
    constexpr int blockFrames = 128;

    class AlsaDevice : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            server = std::make_unique<SoundServer> (rate, "guitar");
            ready = server->WaitUntilReady (std::chrono::seconds (30));
            // Every sound client of the process, ALSA's plug-in among them, finds the server and its default devices
            // by these.
            if (ready)
            {
                ::setenv ("PULSE_SERVER", server->Address().c_str(), 1);
                ::setenv ("PULSE_SINK", "test_output", 1);
                ::setenv ("PULSE_SOURCE", "guitar.monitor", 1);
            }
        }
        static void TearDownTestSuite()
        {
            for (const char* name : { "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE" })
                ::unsetenv (name);
            server.reset();
        }
        void SetUp() override { ASSERT_TRUE (ready) << "pulseaudio did not start"; }

        static std::unique_ptr<SoundServer> server;
        static bool ready;
    };
    std::unique_ptr<SoundServer> AlsaDevice::server;
    bool AlsaDevice::ready = false;

    // Plays a steady level and keeps one block, the one a second in, late by the given time; notes when each block
    // came.
    class LateBlock final : public juce::AudioIODeviceCallback
    {
    public:
        LateBlock (std::chrono::milliseconds late, int blockCount) : lateness (late), times ((size_t) blockCount) {}

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount,
                                               int frames, const juce::AudioIODeviceCallbackContext&) override
        {
            const size_t block = blocks.load();
            if (block == 0)
            {
                sched_param parameter {};
                policy = sched_getscheduler (0);
                sched_getparam (0, &parameter);
                priority = parameter.sched_priority;
            }
            for (int c = 0; c < outputCount; ++c)
                std::fill (outputs[c], outputs[c] + frames, 0.25f);
            if (block < times.size())
                times[block] = std::chrono::steady_clock::now();
            // The fault under test, not a wait for anything: the audio thread held up as a busy machine holds it.
            if (block == (size_t) (rate / blockFrames))
                std::this_thread::sleep_for (lateness);
            blocks.store (block + 1);
            if (block + 1 == times.size())
                done.Notify();
        }

        // The longest and the shortest time from one block to the next, from the second after the first on.
        double LongestGapSeconds() const
        {
            std::chrono::duration<double> longest {};
            for (size_t i = 2; i < times.size(); ++i)
                longest = std::max<std::chrono::duration<double>> (longest, times[i] - times[i - 1]);
            return longest.count();
        }
        double ShortestGapSeconds() const
        {
            std::chrono::duration<double> shortest { 1.0 };
            for (size_t i = 2; i < times.size(); ++i)
                shortest = std::min<std::chrono::duration<double>> (shortest, times[i] - times[i - 1]);
            return shortest.count();
        }

        const std::chrono::milliseconds lateness;
        std::vector<std::chrono::steady_clock::time_point> times;
        std::atomic<size_t> blocks { 0 };
        int policy = -1;
        int priority = -1;
        ChangeSignal done;
    };

    // What the server's output played, from its monitor, for the seconds given.
    std::vector<float> RecordOutput (const SoundServer& sound, double seconds)
    {
        const pa_sample_spec format { PA_SAMPLE_FLOAT32NE, (uint32_t) rate, 1 };
        int error = 0;
        pa_simple* recorder = pa_simple_new (sound.Address().c_str(), "output", PA_STREAM_RECORD, "test_output.monitor",
                                             "output", &format, nullptr, nullptr, &error);
        std::vector<float> samples ((size_t) (seconds * rate));
        if (recorder == nullptr || pa_simple_read (recorder, samples.data(), samples.size() * sizeof (float), &error) < 0)
            samples.clear();
        if (recorder != nullptr)
            pa_simple_free (recorder);
        return samples;
    }

    // The longest run of silence after the first sound.
    double LongestSilenceSeconds (const std::vector<float>& samples)
    {
        size_t longest = 0, run = 0;
        for (auto sample = std::find_if (samples.begin(), samples.end(), [] (float s) { return s != 0.0f; });
             sample != samples.end(); ++sample)
        {
            run = *sample == 0.0f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        return (double) longest / rate;
    }

    // The priority JUCE gives a real-time thread of the rack's workers, and whether this system grants one.
    int WorkersPriority()
    {
        const int least = sched_get_priority_min (SCHED_RR), most = sched_get_priority_max (SCHED_RR);
        return juce::jmap (5, 0, 10, least, most);
    }

    bool RealtimeGranted()
    {
        struct Probe final : juce::Thread
        {
            Probe() : juce::Thread ("realtime probe") {}
            void run() override {}
        } probe;
        const bool granted = probe.startRealtimeThread (juce::Thread::RealtimeOptions { 5, 0 });
        probe.stopThread (1000);
        return granted;
    }
}

// A saved set-up names its devices by what JUCE's ALSA type called them: the standalone's lists the same names in the
// same order, the sound server's default device first, so a set-up saved before names the same device now.
TEST_F (AlsaDevice, ListsTheDevicesAsJucesAlsaTypeDoes)
{
    std::unique_ptr<juce::AudioIODeviceType> juces (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    ASSERT_NE (juces, nullptr);
    juces->scanForDevices();
    AlsaDeviceType ours;
    ours.scanForDevices();
    EXPECT_EQ (ours.getTypeName(), juces->getTypeName());
    for (const bool input : { true, false })
    {
        SCOPED_TRACE (input ? "inputs" : "outputs");
        EXPECT_FALSE (ours.getDeviceNames (input).isEmpty());
        EXPECT_EQ (ours.getDeviceNames (input), juces->getDeviceNames (input));
        EXPECT_EQ (ours.getDefaultDeviceIndex (input), juces->getDefaultDeviceIndex (input));
    }
}

// Through the sound server's plug-in a block late by 60 ms under-runs the server's stream. JUCE's ALSA device fell
// silent for two seconds after that (the plug-in built its stream anew, and JUCE's thread waited out its time-out in
// one wait); the standalone's loses about the time the block was late, and plays on. The blocks the input held
// meanwhile come half a block's time apart at least, where they came back to back. Its block thread runs at a
// real-time priority above the rack's workers wherever the system grants one.
TEST_F (AlsaDevice, ABlockLateBy60MillisecondsCostsAboutThatAndTheSoundPlaysOn)
{
    AlsaDeviceType type;
    type.scanForDevices();
    const auto outputs = type.getDeviceNames (false);
    const auto inputs = type.getDeviceNames (true);
    ASSERT_FALSE (outputs.isEmpty());
    ASSERT_FALSE (inputs.isEmpty());
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice (outputs[type.getDefaultDeviceIndex (false)],
                                                                    inputs[type.getDefaultDeviceIndex (true)]));
    ASSERT_NE (device, nullptr);
    juce::BigInteger mono, stereo;
    mono.setBit (0);
    stereo.setRange (0, 2, true);
    ASSERT_EQ (device->open (mono, stereo, rate, blockFrames), "");
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), blockFrames);
    EXPECT_EQ (device->getCurrentSampleRate(), rate);

    constexpr double seconds = 4.0;
    LateBlock callback (std::chrono::milliseconds (60), (int) (seconds * rate / blockFrames));
    device->start (&callback);
    const auto played = RecordOutput (*server, seconds);
    EXPECT_TRUE (callback.done.WaitUntil ([&] { return callback.blocks.load() >= callback.times.size(); }));
    device->stop();
    device->close();

    ASSERT_FALSE (played.empty()) << "the output's monitor could not be recorded";
    const auto first = std::find_if (played.begin(), played.end(), [] (float s) { return s != 0.0f; });
    ASSERT_LT (first - played.begin(), rate) << "nothing played came within a second";
    std::printf ("a block 60 ms late: %.0f ms of sound lost; between blocks at most %.0f ms, at least %.2f ms\n",
                 1000.0 * LongestSilenceSeconds (played), 1000.0 * callback.LongestGapSeconds(),
                 1000.0 * callback.ShortestGapSeconds());
    EXPECT_LT (LongestSilenceSeconds (played), 0.2);
    EXPECT_LT (callback.LongestGapSeconds(), 0.2);
    // The block was late by its time, and the device played on after it.
    EXPECT_GE (callback.LongestGapSeconds(), 0.06);
    EXPECT_GE (callback.ShortestGapSeconds(), 0.45 * blockFrames / rate);
    EXPECT_NE (played.back(), 0.0f);

    const auto* alsa = dynamic_cast<AlsaAudioDevice*> (device.get());
    ASSERT_NE (alsa, nullptr);
    EXPECT_EQ (alsa->IsRealtime(), RealtimeGranted());
    if (alsa->IsRealtime())
    {
        EXPECT_EQ (callback.policy, SCHED_RR);
        EXPECT_GT (callback.priority, WorkersPriority());
    }
}
