/*
 * Tests the path that captured system sound takes: split into two channels, resampled to the
 * target rate and handed to a callback. Most tests need no sound server, because they call the
 * static steps directly or set a tap's fields by hand and push buffers into it. A file-wide record
 * keeps the last delivery and is cleared whenever a new running tap is made. Only the start
 * failure test goes through Start, with the server address pointed at a socket that does not
 * exist.
 */
#include "shell/media/AppleTapImplementation.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    using Buffer = AppleTapImplementation::InputBuffer;

    struct Received
    {
        void* owner = nullptr;
        int calls = 0;
        std::vector<float> first, second;
    };

    // The callback is a plain function without captures, so it leaves its results in this shared
    // record.
    Received received;

    void Receive (void* owner, const float* first, const float* second, int32_t frames)
    {
        received.owner = owner;
        ++received.calls;
        received.first.assign (first, first + frames);
        received.second.assign (second, second + frames);
    }

    // Sets the fields directly instead of calling Start, so no server is needed. The owner is the
    // address of the shared record, which lets a test check that it reaches the callback
    // unchanged.
    std::unique_ptr<AppleTapImplementation> RunningTap (uint32_t channels, double tapRate, uint32_t targetRate)
    {
        auto tap = std::make_unique<AppleTapImplementation> (&received);
        tap->tapChannels = channels;
        tap->tapRate = tapRate;
        tap->targetRate = targetRate;
        tap->callback = &Receive;
        tap->running = 1;
        received = {};
        return tap;
    }
}

TEST (AppleTap, WithoutASoundServerStartFailsAndSaysSo)
{
    TempFolder folder;
    const std::string nowhere = "unix:" + folder.GetChild ("native").getFullPathName().toStdString();
    const char* previous = std::getenv ("PULSE_SERVER");
    // The old value is copied, because the pointer from getenv may no longer be valid once setenv
    // has run.
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv ("PULSE_SERVER", nowhere.c_str(), 1);
    auto tap = std::make_unique<AppleTapImplementation> (nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ (tap->Start (48000, &Receive), -1);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "No sound server was found: system sound cannot be recorded\n");
    EXPECT_EQ (tap->FailureText(), "No sound server was found: system sound cannot be recorded");

    // Stop must be harmless after a failed start, and also when it is called twice.
    tap->Stop();
    tap->Stop();
    EXPECT_EQ (tap->running.load(), 0);
    EXPECT_EQ (tap->callback.load(), nullptr);
    // An unset variable is removed again rather than left empty. The checks above are all EXPECT,
    // so a failing one still reaches this restore.
    if (previous != nullptr)
        ::setenv ("PULSE_SERVER", kept.c_str(), 1);
    else
        ::unsetenv ("PULSE_SERVER");
}

TEST (AppleTap, ResamplingFrom48000To44100CarriesThePhase)
{
    std::vector<float> a (512), b (512), outA (AppleTapImplementation::maxFrames), outB (outA.size());
    // The position is kept across the calls. Starting each block from zero would give 471 frames
    // every time.
    double readPosition = 0.0;
    std::vector<int> counts;
    for (int call = 0; call < 10; ++call)
        counts.push_back (AppleTapImplementation::Resample (a.data(), b.data(), 512, 48000.0 / 44100.0, readPosition,
                                                            outA.data(), outB.data(), (int) outA.size()));

    // 512 input frames make 512 x 44100 / 48000 = 470.4 output frames, so the counts switch
    // between 470 and 471. After five calls the exact total is a whole 2352, yet the list adds up
    // to 2353, so it also pins how the position is rounded at such a boundary.
    EXPECT_EQ (counts, (std::vector<int> { 471, 470, 471, 470, 471, 470, 470, 471, 470, 471 }));
}

TEST (AppleTap, ResamplingInterpolatesLinearly)
{
    // A ramp stays a ramp: frame k lands at input position k * step.
    constexpr int n = 64;
    std::vector<float> a (n), b (n), outA (200), outB (200);
    for (int i = 0; i < n; ++i)
    {
        a[(size_t) i] = (float) i;
        b[(size_t) i] = -2.0f * (float) i;
    }

    double readPosition = 0.25;
    const double step = 0.75;
    const int k = AppleTapImplementation::Resample (a.data(), b.data(), n, step, readPosition, outA.data(), outB.data(), 200);

    // Frames are made while 0.25 + 0.75 k is below 64, so k runs from 0 to 84.
    ASSERT_EQ (k, 85);
    for (int i = 0; i < k; ++i)
    {
        const double p = 0.25 + i * step;
        // The last frame lands at 63.25, past the last sample, where there is no right neighbour
        // to blend with; it must hold the value 63.
        const double expected = std::min (p, (double) (n - 1));
        EXPECT_NEAR (outA[(size_t) i], expected, 1e-4) << i;
        EXPECT_NEAR (outB[(size_t) i], -2.0 * expected, 1e-4) << i;
    }
    // The position is handed on relative to the next block: 0.25 + 63.75 - 64 = 0.
    EXPECT_NEAR (readPosition, 0.25 + 85 * step - n, 1e-12);
}

TEST (AppleTap, EqualRatesPassEveryFrameUnchanged)
{
    auto tap = RunningTap (2, 44100.0, 44100);
    std::vector<float> left (300), right (300);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin (0.1f * (float) i);
        right[i] = std::cos (0.3f * (float) i);
    }
    // Here each channel has its own buffer, so nothing has to be pulled apart from interleaved
    // frames.
    const Buffer buffers[] = { { left.data(), 300 }, { right.data(), 300 } };

    tap->DeliverTapInput (buffers, 2);

    EXPECT_EQ (received.calls, 1);
    EXPECT_EQ (received.owner, &received);
    // Exact equality is intended: equal rates must not add even a rounding error.
    EXPECT_EQ (received.first, left);
    EXPECT_EQ (received.second, right);
}

TEST (AppleTap, ChannelSplitByStreamLayout)
{
    // Interleaved three-channel frames: channels 0 and 1 are kept, channel 2 is ignored.
    std::vector<float> interleaved;
    for (int frame = 0; frame < 4; ++frame)
        for (int channel = 0; channel < 3; ++channel)
            interleaved.push_back ((float) (frame * 10 + channel));
    // Twelve samples in three channels make four frames.
    const Buffer single[] = { { interleaved.data(), (int32_t) interleaved.size() } };

    float a[8] {}, b[8] {};
    ASSERT_EQ (AppleTapImplementation::SplitChannels (single, 1, 3, a, b, 8), 4);
    EXPECT_EQ ((std::vector<float> (a, a + 4)), (std::vector<float> { 0, 10, 20, 30 }));
    EXPECT_EQ ((std::vector<float> (b, b + 4)), (std::vector<float> { 1, 11, 21, 31 }));

    // Fewer samples than channels: no frame.
    const Buffer tooShort[] = { { interleaved.data(), 2 } };
    EXPECT_EQ (AppleTapImplementation::SplitChannels (tooShort, 1, 3, a, b, 8), 0);

    // A mono stream feeds both channels, whatever the number of buffers.
    const float mono[] = { 0.5f, -0.25f, 0.125f };
    // With one channel only the first buffer counts, so the result is 3 frames and not the 12 of
    // the second.
    const Buffer monoBuffers[] = { { mono, 3 }, { interleaved.data(), 12 } };
    ASSERT_EQ (AppleTapImplementation::SplitChannels (monoBuffers, 2, 1, a, b, 8), 3);
    EXPECT_EQ ((std::vector<float> (b, b + 3)), (std::vector<float> (mono, mono + 3)));
    EXPECT_EQ ((std::vector<float> (a, a + 3)), (std::vector<float> (mono, mono + 3)));

    // Never more than the room given.
    EXPECT_EQ (AppleTapImplementation::SplitChannels (monoBuffers, 1, 1, a, b, 2), 2);
}

TEST (AppleTap, NothingIsDeliveredWhileStoppedOrWithoutInput)
{
    auto tap = RunningTap (2, 48000.0, 44100);
    const float samples[] = { 1.0f, 2.0f };

    tap->running = 0;
    const Buffer buffers[] = { { samples, 2 } };
    tap->DeliverTapInput (buffers, 1);
    EXPECT_EQ (received.calls, 0);

    tap->running = 1;
    tap->DeliverTapInput (nullptr, 0);
    // Three kinds of missing input follow each other: no buffers, a buffer with no samples, and a
    // count without data.
    const Buffer empty[] = { { samples, 0 } };
    tap->DeliverTapInput (empty, 1);
    const Buffer missing[] = { { nullptr, 2 } };
    tap->DeliverTapInput (missing, 1);
    EXPECT_EQ (received.calls, 0);

    // The buffer that was refused while stopped now gets through, so the silence above came from
    // the conditions and not from the data.
    tap->DeliverTapInput (buffers, 1);
    EXPECT_EQ (received.calls, 1);
}
