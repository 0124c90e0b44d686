// The standalone's own ALSA devices against a sound server of the test's own, reached as a desktop reaches it: through
// ALSA's default device and the sound server's ALSA plug-in. The device records a sink that stands for the guitar's
// interface, on a clock of its own, and plays into the server's output, whose monitor the test records. The tests kill
// and freeze that server as a desktop's may die or hang, and start it again.
#include "shell/AlsaAudioDevice.h"
#include "shell/AlsaDeviceType.h"
#include "shell/AlsaPcm.h"
#include "tests/support/ChangeSignal.h"
#include "tests/support/SoundServer.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    // The only rate a direction takes, for the tests of a device whose directions differ; 0 where it takes any.
    std::atomic<unsigned int> playbackOnly { 0 }, captureOnly { 0 };
    // How much slower than the rate it says the capture's clock runs, as a card's own clock beside another's; 0
    // where it runs at the rate it says. The server resamples the capture, so that what plays is as written.
    std::atomic<double> captureSlower { 0.0 };

    unsigned int OnlyRate (snd_pcm_t* pcm)
    {
        return snd_pcm_stream (pcm) == SND_PCM_STREAM_PLAYBACK ? playbackOnly.load() : captureOnly.load();
    }

    template <typename Entry>
    Entry Real (const char* name)
    {
        return reinterpret_cast<Entry> (dlsym (RTLD_NEXT, name));
    }
}

// ALSA's own entry points for a stream's rate, which the device calls, answer as a device that takes one rate only
// would, and otherwise as ALSA does.
extern "C" int snd_pcm_hw_params_set_rate_near (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* value,
                                                int* direction)
{
    static const auto real = Real<int (*) (snd_pcm_t*, snd_pcm_hw_params_t*, unsigned int*, int*)> (
        "snd_pcm_hw_params_set_rate_near");
    if (const auto only = OnlyRate (pcm); only != 0)
        *value = only;
    const double slower = captureSlower.load();
    if (slower == 0.0 || snd_pcm_stream (pcm) != SND_PCM_STREAM_CAPTURE)
        return real (pcm, params, value, direction);
    unsigned int runs = (unsigned int) std::lround (*value * (1.0 - slower));
    return real (pcm, params, &runs, direction);
}

extern "C" int snd_pcm_hw_params_test_rate (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int value,
                                            int direction)
{
    static const auto real = Real<int (*) (snd_pcm_t*, snd_pcm_hw_params_t*, unsigned int, int)> (
        "snd_pcm_hw_params_test_rate");
    if (const auto only = OnlyRate (pcm); only != 0 && value != only)
        return -EINVAL;
    return real (pcm, params, value, direction);
}

namespace
{
    constexpr int rate = 44100;
    constexpr int blockFrames = 128;
    const juce::String serverWentAway = "The sound server went away";
    const juce::String serverIsBack = "The sound server is back";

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

    // Plays a steady level and counts its blocks.
    class SteadyLevel final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount,
                                               int frames, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < outputCount; ++c)
                std::fill (outputs[c], outputs[c] + frames, 0.25f);
            blocks.fetch_add (1);
            counted.Notify();
        }

        bool WaitForBlocks (size_t more)
        {
            const size_t target = blocks.load() + more;
            return counted.WaitUntil ([&] { return blocks.load() >= target; });
        }

        std::atomic<size_t> blocks { 0 };
        ChangeSignal counted;
    };

    // Plays a sawtooth of 97 samples a tooth, whose periods of 128 never repeat, and counts its blocks.
    class Sawtooth final : public juce::AudioIODeviceCallback
    {
    public:
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount,
                                               int frames, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < frames; ++i, ++sample)
                for (int c = 0; c < outputCount; ++c)
                    outputs[c][i] = 0.5f * ((float) (sample % 97) / 97.0f - 0.5f);
            blocks.fetch_add (1);
            counted.Notify();
        }

        bool WaitForBlocks (size_t more)
        {
            const size_t target = blocks.load() + more;
            return counted.WaitUntil ([&] { return blocks.load() >= target; });
        }

    private:
        long sample = 0;
        std::atomic<size_t> blocks { 0 };
        ChangeSignal counted;
    };

    // What the devices told, in order.
    class Reports
    {
    public:
        AlsaAudioDevice::Reporter Reporter()
        {
            return [this] (bool playing, const juce::String& text)
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    told.push_back ({ playing, text });
                }
                changed.Notify();
            };
        }

        bool WaitFor (bool playing, const juce::String& text)
        {
            return changed.WaitUntil ([&]
            {
                const std::lock_guard<std::mutex> lock (mutex);
                return std::find (told.begin(), told.end(), std::pair { playing, text }) != told.end();
            });
        }

    private:
        std::mutex mutex;
        std::vector<std::pair<bool, juce::String>> told;
        ChangeSignal changed;
    };

    // The type's default device for both directions, made and not opened.
    std::unique_ptr<juce::AudioIODevice> DefaultDevice (AlsaDeviceType& type)
    {
        type.scanForDevices();
        const auto outputs = type.getDeviceNames (false);
        const auto inputs = type.getDeviceNames (true);
        if (outputs.isEmpty() || inputs.isEmpty())
            return nullptr;
        return std::unique_ptr<juce::AudioIODevice> (type.createDevice (outputs[type.getDefaultDeviceIndex (false)],
                                                                        inputs[type.getDefaultDeviceIndex (true)]));
    }

    juce::BigInteger Channels (int count)
    {
        juce::BigInteger channels;
        channels.setRange (0, count, true);
        return channels;
    }

    template <typename Step>
    double SecondsTaken (Step&& step)
    {
        const auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // The share of the samples after the first sound that are silent.
    double SilentShare (const std::vector<float>& samples)
    {
        const auto first = std::find_if (samples.begin(), samples.end(), [] (float s) { return s != 0.0f; });
        if (first == samples.end())
            return 1.0;
        return (double) std::count (first, samples.end(), 0.0f) / (double) (samples.end() - first);
    }

    // Runs of silence after the first sound.
    int Holes (const std::vector<float>& samples)
    {
        int holes = 0;
        bool silent = false;
        for (auto sample = std::find_if (samples.begin(), samples.end(), [] (float s) { return s != 0.0f; });
             sample != samples.end(); ++sample)
        {
            holes += *sample == 0.0f && ! silent ? 1 : 0;
            silent = *sample == 0.0f;
        }
        return holes;
    }

    // Runs of a period or more that are the period before them again.
    int RepeatedPeriods (const std::vector<float>& samples)
    {
        int repeats = 0;
        size_t run = 0;
        for (size_t i = blockFrames; i < samples.size(); ++i)
        {
            run = samples[i] == samples[i - blockFrames] && samples[i] != 0.0f ? run + 1 : 0;
            repeats += run == (size_t) blockFrames ? 1 : 0;
        }
        return repeats;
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
    auto device = DefaultDevice (type);
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (Channels (1), Channels (2), rate, blockFrames), "");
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

// A sound server that dies (as in a crash: PulseAudio's plug-in may then lock up for good inside the device's next
// call) or freezes while the device plays duplex is noticed without a call into its streams, said (isPlaying, the
// error, the device's report), and never holds the caller: stop and close return within a second, said or not yet.
// Before, the device went on saying it played, and its close waited for ever on the locked-up stream.
TEST_F (AlsaDevice, AServerThatGoesAwayIsSaidAndNeverHoldsStopOrClose)
{
    struct Case
    {
        const char* name;
        bool killed;
        bool closedOnceSaid;
    };
    const Case cases[] = {
        { "killed, closed at once", true, false },
        { "killed, closed once said", true, true },
        { "frozen, closed once said", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Reports reports;
        AlsaDeviceType type (reports.Reporter());
        auto device = DefaultDevice (type);
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (Channels (1), Channels (2), rate, blockFrames), "");
        SteadyLevel callback;
        device->start (&callback);
        ASSERT_TRUE (callback.WaitForBlocks (100));
        EXPECT_TRUE (device->isPlaying());
        EXPECT_EQ (device->getLastError(), "");

        if (c.killed)
            server->Kill();
        else
            server->Freeze();
        if (c.closedOnceSaid)
        {
            EXPECT_TRUE (reports.WaitFor (false, serverWentAway));
            EXPECT_FALSE (device->isPlaying());
            EXPECT_FALSE (device->isOpen());
            EXPECT_EQ (device->getLastError(), serverWentAway);
        }
        const double stopping = SecondsTaken ([&] { device->stop(); });
        const double closing = SecondsTaken ([&] { device->close(); });
        const double deleting = SecondsTaken ([&] { device.reset(); });
        std::printf ("%s: stop %.3f s, close %.3f s, delete %.3f s\n", c.name, stopping, closing, deleting);
        EXPECT_LT (stopping, 1.0);
        EXPECT_LT (closing, 1.0);
        EXPECT_LT (deleting, 1.0);

        if (c.killed)
            ASSERT_TRUE (server->StartAgain (std::chrono::seconds (30))) << "pulseaudio did not start again";
        else
            server->Thaw();
    }
}

// When the server comes back, started again or let go on, the device opens its streams again by itself, says so, and
// the sound plays again. Before, it stayed silent saying it played until a changed set-up opened it anew.
TEST_F (AlsaDevice, TheSoundComesBackWithTheServerAndSaysSo)
{
    for (const bool killed : { true, false })
    {
        SCOPED_TRACE (killed ? "killed and started again" : "frozen and let go on");
        Reports reports;
        AlsaDeviceType type (reports.Reporter());
        auto device = DefaultDevice (type);
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (Channels (1), Channels (2), rate, blockFrames), "");
        SteadyLevel callback;
        device->start (&callback);
        ASSERT_TRUE (callback.WaitForBlocks (100));

        if (killed)
            server->Kill();
        else
            server->Freeze();
        ASSERT_TRUE (reports.WaitFor (false, serverWentAway));
        if (killed)
            ASSERT_TRUE (server->StartAgain (std::chrono::seconds (30))) << "pulseaudio did not start again";
        else
            server->Thaw();
        EXPECT_TRUE (reports.WaitFor (true, serverIsBack));
        EXPECT_TRUE (device->isPlaying());
        EXPECT_TRUE (device->isOpen());
        EXPECT_EQ (device->getLastError(), "");
        EXPECT_TRUE (callback.WaitForBlocks (100));
        const auto played = RecordOutput (*server, 1.0);
        ASSERT_FALSE (played.empty()) << "the output's monitor could not be recorded";
        EXPECT_LT (SilentShare (played), 0.05);
        device->stop();
        device->close();
    }
}

// Both directions of a device run at one rate, which it reports: where the playback takes only another rate than the
// one asked, both run at the playback's (the device's blocks come at its pace); where the directions take no rate in
// common, the open fails and says both. Only the rates both take are offered. Before, a playback at 48 kHz ran beside a
// capture at 44.1 kHz while the device reported 44.1 kHz.
TEST_F (AlsaDevice, BothDirectionsRunAtOneRateThatTheDeviceReports)
{
    struct Case
    {
        const char* name;
        unsigned int playback, capture;
        // Among the rates offered, or all of them.
        juce::Array<double> offered;
        bool onlyThose;
        double runs;
        const char* error;
    };
    const Case cases[] = {
        { "both take any rate", 0, 0, { 44100, 48000, 96000 }, false, 44100, "" },
        { "the playback takes 48 kHz only", 48000, 0, { 48000 }, true, 48000, "" },
        { "the playback takes 48 kHz, the capture 32 kHz", 48000, 32000, {}, true, 0,
          "take no sample rate in common: the input runs at 32000 Hz, the output at 48000 Hz." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        playbackOnly.store (c.playback);
        captureOnly.store (c.capture);
        AlsaDeviceType type;
        auto device = DefaultDevice (type);
        ASSERT_NE (device, nullptr);
        for (const double offered : c.offered)
            EXPECT_TRUE (device->getAvailableSampleRates().contains (offered)) << offered;
        if (c.onlyThose)
            EXPECT_EQ (device->getAvailableSampleRates(), c.offered);
        const auto error = device->open (Channels (1), Channels (2), rate, blockFrames);
        if (c.runs == 0)
            EXPECT_TRUE (error.endsWith (c.error)) << error;
        else
        {
            ASSERT_EQ (error, "");
            EXPECT_EQ (device->getCurrentSampleRate(), c.runs);
            SteadyLevel callback;
            device->start (&callback);
            ASSERT_TRUE (callback.WaitForBlocks (50));
            const auto start = std::chrono::steady_clock::now();
            const size_t first = callback.blocks.load();
            ASSERT_TRUE (callback.WaitForBlocks (500));
            const double pace = (double) (callback.blocks.load() - first) * blockFrames
                                / std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            std::printf ("%s: runs at %.0f Hz, its blocks come at %.0f frames a second\n", c.name,
                         device->getCurrentSampleRate(), pace);
            EXPECT_NEAR (pace, c.runs, 0.03 * c.runs);
            device->stop();
        }
        device->close();
    }
    playbackOnly.store (0);
    captureOnly.store (0);
}

// An output device named that cannot open (JACK's, with no JACK server) is an open error that names it, where the
// device ran its input alone and played nothing, unsaid; the same device with an output that opens plays.
TEST_F (AlsaDevice, AnOutputThatCannotOpenIsAnOpenErrorThatNamesIt)
{
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    for (const char* output : { "default", "jack" })
    {
        SCOPED_TRACE (output);
        AlsaAudioDevice device ("test device", AlsaDeviceType::typeName, "default", output);
        const auto error = device.open (Channels (1), Channels (2), rate, blockFrames);
        if (juce::String (output) == "default")
        {
            EXPECT_EQ (error, "");
            EXPECT_EQ (device.getActiveOutputChannels(), Channels (2));
        }
        else
            EXPECT_TRUE (error.contains ("\"jack\"")) << error;
        device.close();
    }
    ::unsetenv ("JACK_NO_START_SERVER");
}

// A capture whose clock runs 1 % slower than the playback's (two cards' clocks never quite agree) leaves the playback
// a period short about every hundred. The device plays a period twice for each, never more, and the margin is back:
// no more holes than beside a capture on the playback's clock, where the queue ran dry and the output broke up into
// hundreds. What a busy machine costs both alike (the sound server kept from its streams) is the control's.
TEST_F (AlsaDevice, AnInputOnASlowerClockCostsOnePeriodPlayedTwiceForEachPeriodLost)
{
    constexpr double slower = 0.01;
    constexpr double seconds = 4.0;
    int holes[2] {}, repeats[2] {};
    for (const bool drifting : { false, true })
    {
        SCOPED_TRACE (drifting ? "capture 1 % slower" : "one clock");
        captureSlower.store (drifting ? slower : 0.0);
        AlsaDeviceType type;
        auto device = DefaultDevice (type);
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (Channels (1), Channels (2), rate, blockFrames), "");
        captureSlower.store (0.0);
        Sawtooth callback;
        device->start (&callback);
        ASSERT_TRUE (callback.WaitForBlocks (2 * rate / blockFrames));
        const auto played = RecordOutput (*server, seconds);
        device->stop();
        device->close();
        ASSERT_FALSE (played.empty()) << "the output's monitor could not be recorded";
        holes[drifting] = Holes (played);
        repeats[drifting] = RepeatedPeriods (played);
    }
    const double lost = seconds * slower * rate / blockFrames;
    std::printf ("one clock: %d repeated, %d holes; capture 1 %% slower: %.1f periods lost, %d repeated, %d holes\n",
                 repeats[false], holes[false], lost, repeats[true], holes[true]);
    EXPECT_LE (repeats[false], 1);
    EXPECT_LE (repeats[true], lost + 3.0);
    EXPECT_LE (holes[true], holes[false] + lost / 2.0);
}
