#include "modules/media/RecorderBackingMediaModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "shell/media/AppleTapImplementation.h"
#include "state/LoadData.h"
#include "tests/support/EngineModuleAPI.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int host = 9;
    constexpr int serverRate = 44100;
    constexpr int recorderRate = 48000;

    // Points the process's sound clients at a server for as long as it lives.
    class ServerAddress
    {
    public:
        explicit ServerAddress (const std::string& address)
        {
            if (const char* previous = std::getenv ("PULSE_SERVER"))
                kept = previous;
            ::setenv ("PULSE_SERVER", address.c_str(), 1);
        }
        ~ServerAddress()
        {
            if (kept.has_value())
                ::setenv ("PULSE_SERVER", kept->c_str(), 1);
            else
                ::unsetenv ("PULSE_SERVER");
        }

    private:
        std::optional<std::string> kept;
    };

    // Plays frames of the two channels into the server's default output, as any program would; false when it could
    // not.
    bool Play (const SoundServer& server, const std::vector<float>& left, const std::vector<float>& right)
{
        const pa_sample_spec format { PA_SAMPLE_FLOAT32NE, (uint32_t) serverRate, 2 };
        int error = 0;
        pa_simple* player = pa_simple_new (server.Address().c_str(), "tone", PA_STREAM_PLAYBACK, nullptr, "tone", &format,
                                           nullptr, nullptr, &error);
        if (player == nullptr)
            return false;
        std::vector<float> interleaved;
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved.push_back (left[i]);
            interleaved.push_back (right[i]);
        }
        const bool played = pa_simple_write (player, interleaved.data(), interleaved.size() * sizeof (float), &error) == 0
                            && pa_simple_drain (player, &error) == 0;
        pa_simple_free (player);
        return played;
    }

    // The system tap the recorder gets, counting the frames it hands on, so that the test's audio blocks run when
    // capture has come instead of at a guessed pace.
    class CountingTap final : public AppleTap
    {
    public:
        explicit CountingTap (void* recorder) : owner (recorder), inner (AppleTapImplementation::Make (this)) {}

        static std::unique_ptr<AppleTap> Make (void* recorder) { return std::make_unique<CountingTap> (recorder); }

        int32_t Start (uint32_t targetRate, Callback callback) override
        {
            forward = callback;
            return inner != nullptr ? inner->Start (targetRate, &Count) : -1;
        }
        void Stop() override
        {
            if (inner != nullptr)
                inner->Stop();
        }
        std::string FailureText() const override { return inner != nullptr ? inner->FailureText() : "no system tap"; }

        // The frames handed on so far, once there are more than `seen` or the deadline has passed.
        static int64_t WaitForMoreThan (int64_t seen, std::chrono::steady_clock::time_point deadline)
        {
            std::unique_lock lock (mutex);
            delivered.wait_until (lock, deadline, [seen] { return frames > seen; });
            return frames;
        }

    private:
        static void Count (void* self, const float* first, const float* second, int32_t frameCount)
        {
            auto* tap = static_cast<CountingTap*> (self);
            tap->forward (tap->owner, first, second, frameCount);
            {
                const std::scoped_lock lock (mutex);
                frames += frameCount;
            }
            delivered.notify_all();
        }

        static inline std::mutex mutex;
        static inline std::condition_variable delivered;
        static inline int64_t frames = 0;
        void* owner;
        Callback forward = nullptr;
        std::unique_ptr<AppleTap> inner;
    };

    std::vector<float> Tone (double frequency, double amplitude, int frames)
    {
        std::vector<float> tone ((size_t) frames);
        AudioMeasurement::FillSine (tone.data(), frames, amplitude, frequency, serverRate);
        return tone;
    }

    // One silent block of the chain through the recorder: the two channels it leaves, appended.
    void RunBlock (RecorderBackingMediaModule& recorder, std::vector<float>& left, std::vector<float>& right)
    {
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono()->count = 128;
        std::fill (std::begin (block.GetMono()->samples), std::end (block.GetMono()->samples), 0.0f);
        SkelmorFrame frame;
        recorder.Process (&block, &frame, nullptr);
        const StereoBuffer* out = block.GetStereo();
        left.insert (left.end(), out->left, out->left + 128);
        right.insert (right.end(), out->right, out->right + 128);
    }
}

// Another program plays two tones into the system's output; recording "Record Any System Audio" takes them from the
// sound server's monitor at the recorder's own rate, left and right apart, at their pitch and level.
TEST (RecorderSystemSound, TakesWhatTheSystemPlays)
{
    SoundServer server (serverRate);
    ASSERT_TRUE (server.WaitUntilReady (std::chrono::seconds (30))) << "pulseaudio did not start";
    const ServerAddress address (server.Address());
    RecorderBackingMediaModule::systemAudioTaps = CountingTap::Make;

    EngineModuleAPI api (host, recorderRate);
    RecorderProcessor processor (api, host, LoadData {});
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    recorder.Prepare (false, recorderRate, 128);
    ASSERT_EQ (recorder.GetRecordingInput(), RecorderTake::recordSystem);
    // The switch turned on: the audio thread's next block starts the capture.
    StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], 1.0f);
    std::vector<float> left, right;
    RunBlock (recorder, left, right);
    ASSERT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
    ASSERT_EQ (recorder.CaptureFailure(), "");

    const int toneFrames = 2 * serverRate;
    std::thread program ([&server, toneFrames] {
        EXPECT_TRUE (Play (server, Tone (440.0, 0.5, toneFrames), Tone (660.0, 0.25, toneFrames)));
    });
    // The audio thread's blocks drain the capture as it comes while the tones play; the take begins with their sound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    int64_t drained = 0;
    while (recorder.GetTake().Length() < recorderRate && std::chrono::steady_clock::now() < deadline)
    {
        const int64_t captured = CountingTap::WaitForMoreThan (drained, deadline);
        for (; drained < captured; drained += 128)
            RunBlock (recorder, left, right);
    }
    program.join();
    ASSERT_GE (recorder.GetTake().Length(), recorderRate);
    EXPECT_EQ (AudioMeasurement::Peak (left.data(), (int) left.size()), 0.0) << "silent while it records the system";
    StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], 0.0f);
    EXPECT_NE (recorder.GetTake().CaptureSum(), 0.0);

    // The take played back, a quarter of a second in.
    left.clear();
    right.clear();
    for (int b = 0; b < 300; ++b)
        RunBlock (recorder, left, right);
    constexpr int start = recorderRate / 4, count = 16384;
    ASSERT_GE ((int) left.size(), start + count);
    EXPECT_NEAR (AudioMeasurement::ToneFrequency (left.data() + start, count, 440.0, recorderRate), 440.0, 0.5);
    EXPECT_NEAR (AudioMeasurement::ToneFrequency (right.data() + start, count, 660.0, recorderRate), 660.0, 0.5);
    EXPECT_NEAR (AudioMeasurement::GoertzelAmplitude (left.data() + start, count, 440.0, recorderRate), 0.5, 0.03);
    EXPECT_NEAR (AudioMeasurement::GoertzelAmplitude (right.data() + start, count, 660.0, recorderRate), 0.25, 0.015);
    EXPECT_LT (AudioMeasurement::GoertzelAmplitude (left.data() + start, count, 660.0, recorderRate), 0.01);
}

// Where no sound server answers, recording the system's sound records nothing and the recorder has the reason for its
// status line.
TEST (RecorderSystemSound, WithoutASoundServerTheRecorderSaysWhy)
{
    TempFolder nowhere;
    const ServerAddress address ("unix:" + nowhere.GetChild ("native").getFullPathName().toStdString());
    RecorderBackingMediaModule::systemAudioTaps = AppleTapImplementation::Make;

    EngineModuleAPI api (host, recorderRate);
    RecorderProcessor processor (api, host, LoadData {});
    RecorderBackingMediaModule& recorder = processor.GetRecorder();
    recorder.Prepare (false, recorderRate, 128);
    StoreModulationValue (api.own[RecorderBackingMediaModule::recordSwitch], 1.0f);
    std::vector<float> left, right;
    RunBlock (recorder, left, right);
    ASSERT_TRUE (recorder.WaitForCapture (std::chrono::seconds (30)));
    EXPECT_EQ (recorder.CaptureFailure(), "No sound server was found: system sound cannot be recorded");
    RunBlock (recorder, left, right);
    EXPECT_EQ (recorder.GetTake().Length(), 0);
}
