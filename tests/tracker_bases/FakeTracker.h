/*
 * Gives the tests trackers whose analysis is scripted, so that threads, queues and ages can be
 * checked without real signal work. FillBlock writes a code into the audio, the tracker under test
 * carries it to Analyse on whichever thread does the analysis, and Named reads the code back from
 * the delivered frame. The two tracker classes join this script to the module with and without a
 * dedicated input. Atomics let the test steer and watch an analysis on another thread.
 */
#pragma once

#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "modules/framework/tracker/ThreadedSkelmorModule.h"
#include "tests/framework/FrameworkFakes.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

// A scripted analysis of fixed cost. Channel 0's first sample of a hop names the result: v = 10 * nid + variant,
// so 10 and 11 are the same note with new values, 20 another note, 0 no note.
struct FakeAnalysis
{
    static void FillBlock (AudioBlock& block, float value, int32_t layout = AudioBlock::mono)
    {
        // Set to none first because SetChannelCount leaves the samples alone when the layout
        // already fits. Of several channels just the first is filled, the one that Analyse takes
        // its code from.
        block.layout = AudioBlock::none;
        block.count = 128;
        block.SetChannelCount (layout == AudioBlock::mono ? 1 : layout == AudioBlock::stereo ? 2 : 8);
        if (layout == AudioBlock::mono)
            std::fill (std::begin (block.monoPlane->samples), std::end (block.monoPlane->samples), value);
        else if (layout == AudioBlock::stereo)
            std::fill (std::begin (block.stereoPlane->left), std::end (block.stereoPlane->left), value);
        else
            std::fill (std::begin (block.eightChannelPlane->pairs[0].left), std::end (block.eightChannelPlane->pairs[0].left), value);
    }

    static int32_t Named (const SkelmorFrame& frame)
    {
        // Code 27 comes back as nid 2 times 10 plus a newest pressure of 7. Codes 1 to 9 make no
        // voice and read as 0.
        return frame.count == 0 ? 0 : frame.voices[0].nid * 10 + (int32_t) std::lround (frame.voices[0].NewestPressure());
    }

    SkelmorFrame* Analyse (AudioBlock& hop)
    {
        // Counted on entry: a count of n says that analysis n has begun, not that its result is
        // out.
        analyseCount.fetch_add (1);
        lastHopLayout = hop.layout;
        if (hop.layout == AudioBlock::mono)
            std::copy (hop.monoPlane->samples, hop.monoPlane->samples + 128, lastHop[0]);
        else if (hop.layout == AudioBlock::eightChannels)
            for (int c = 0; c < 8; ++c)
            {
                const auto& pair = hop.eightChannelPlane->pairs[c / 2];
                std::copy (c % 2 == 0 ? pair.left : pair.right, (c % 2 == 0 ? pair.left : pair.right) + 128, lastHop[c]);
            }

        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (costMicroseconds);
        while (std::chrono::steady_clock::now() < until || blocked.load())
            std::this_thread::yield();

        const float v = hop.layout == AudioBlock::mono ? hop.monoPlane->samples[0]
                      : hop.layout == AudioBlock::stereo ? hop.stereoPlane->left[0]
                      : hop.eightChannelPlane->pairs[0].left[0];
        const int32_t code = (int32_t) std::lround (v);
        if (code == throwOnCode)
            throw std::runtime_error ("scripted failure");
        result.Reset();
        if (code >= 10)
        {
            result.count = 1;
            InitVoice (result.voices[0], code / 10, 60, false, 0, 60.0f, 1.0f, 0.0f);
            PushHistory (result.voices[0].pressure, result.voices[0].pressureHead, (float) (code % 10));
            // Ages seen by the host start at 1, so a 999 in a delivered frame would mean that the
            // analysis's own age had slipped through.
            result.voices[0].age = 999;
        }
        return &result;
    }

    // One frame serves all hops, so the next analysis overwrites what the returned pointer refers
    // to.
    SkelmorFrame result;
    // This and throwOnCode are plain values read by the analysing thread; the tests set them
    // before Prepare.
    int costMicroseconds = 0;
    int32_t throwOnCode = -1;
    std::atomic<bool> blocked { false };
    std::atomic<int> analyseCount { 0 };
    std::atomic<int> configureCount { 0 };
    std::atomic<int> releaseCount { 0 };
    std::atomic<int> configuredRate { 0 };
    int32_t lastHopLayout = 0;
    // Of a 256 hop the first 128 samples are kept, and a stereo hop is not copied at all.
    float lastHop[8][128] {};
};

class FakeTracker : public ThreadedSkelmorModule, public FakeAnalysis
{
public:
    FakeTracker (ModuleAPI& api, int32_t channels, bool worker, int32_t hop = 128)
        : ThreadedSkelmorModule (api, channels, worker), hopLength (hop) {}
    // Stops the worker while the overrides and the FakeAnalysis members still exist. By the time
    // the module's own destructor runs, both are gone.
    ~FakeTracker() override { Shutdown(); }

    int32_t GetHopSize() override { return hopLength; }
    void Configure (int32_t rate) override { configureCount.fetch_add (1); configuredRate.store (rate); }
    void ReleaseAnalysis() override { releaseCount.fetch_add (1); }
    SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override { return Analyse (hop); }
    SkelmorFrame* AnalyseHop256 (AudioBlock& hop) override { return Analyse (hop); }
    bool IsNonRealtime() override { return offline.load(); }

    int32_t ResultsWaiting() const { return outputRing.Used(); }
    // Results held back for later host blocks. The count is read on the thread that calls Process.
    int32_t Pending() const { return pendingCount; }

    int32_t hopLength;
    std::atomic<bool> offline { false };
};

// Has no offline switch of its own: the tests set the engine to non-realtime instead.
class FakeDirectTracker : public DirectInputThreadedSkelmorModule, public FakeAnalysis
{
public:
    FakeDirectTracker (ModuleAPI& api, DedicatedInputSource& input, int32_t channels)
        : DirectInputThreadedSkelmorModule (api, input, channels) {}
    ~FakeDirectTracker() override { Shutdown(); }

    int32_t GetHopSize() override { return 128; }
    void Configure (int32_t rate) override { configureCount.fetch_add (1); configuredRate.store (rate); }
    void ReleaseAnalysis() override { releaseCount.fetch_add (1); }
    SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override { return Analyse (hop); }

    int32_t ResultsWaiting() const { return outputRing.Used(); }
    int32_t Pending() const { return pendingCount; }
};

// The condition is tried before the deadline is looked at, so it runs at least once, on the
// calling thread. It may act as well as test: some callers send a host block on each try.
inline bool WaitFor (const std::function<bool()>& condition, int milliseconds = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return true;
}
