#include "bench/support/HopTimer.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/RecordingStageChain.h"
#include "tracker_engine/evidence/EvidenceTracker.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // Notes entering one after another and held, reported by the stand-in chain from their onsets, so that the
    // chord and upper layers run.
    std::unique_ptr<agreement57::Tracker> ChordTracker (int32_t rate, std::vector<float>& samples)
    {
        samples = RenderHarmonicTones ({ { 45, 0.2f, 0 }, { 57, 0.2f, rate / 10 }, { 64, 0.2f, rate / 5 },
                                         { 69, 0.2f, rate * 3 / 10 } },
                                       rate, rate);
        const auto hop = [rate] (double seconds) { return static_cast<int32_t> (seconds * rate / 128) + 2; };
        return std::make_unique<agreement57::Tracker> (
            rate, agreement57::kBuiltInConfiguration,
            RecordingStageChain::Builder ({ { hop (0.0), 1 << 30, 45.0f }, { hop (0.1), 1 << 30, 57.0f },
                                            { hop (0.2), 1 << 30, 64.0f }, { hop (0.3), 1 << 30, 69.0f } }));
    }

    void CountHop (void* hops, const TrackerFrame*) { ++*static_cast<int64_t*> (hops); }

    struct StackProbe
    {
        agreement57::Tracker* tracker;
        const std::vector<float>* samples;
    };

    void* RunHops (void* argument)
    {
        auto& probe = *static_cast<StackProbe*> (argument);
        int64_t hops = 0;
        for (size_t first = 0; first + 128 <= probe.samples->size(); first += 128)
            probe.tracker->Process (probe.samples->data() + first, 128, CountHop, &hops);
        return nullptr;
    }
}

// The evidence side of the kind-1 engine per hop: the sample ring, the analysers' input, a stand-in stage chain that
// plays the chord's notes, and the evidence combination with its chord and upper layers and the evidence model.
static void EvidenceTrackerHop (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    std::vector<float> samples;
    const auto tracker = ChordTracker (rate, samples);
    int64_t hops = 0;
    size_t first = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        if (first + 128 > samples.size())
        {
            first = 0;
            tracker->Reset();
        }
        const float* hop = samples.data() + first;
        first += 128;
        timer.Time ([&] { tracker->Process (hop, 128, CountHop, &hops); });
    }
    timer.Report (state);
}
BENCHMARK (EvidenceTrackerHop)->Arg (44100)->Arg (48000);

// The deepest stack a second of hops reaches: the hops run on a thread whose painted stack is read afterwards.
static void EvidenceTrackerStack (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    std::vector<float> samples;
    const auto tracker = ChordTracker (rate, samples);
    constexpr size_t kStack = 1 << 20;
    constexpr unsigned char kPaint = 0xa5;
    std::vector<unsigned char> stack (kStack, kPaint);
    size_t deepest = 0;
    for (auto _ : state)
    {
        std::memset (stack.data(), kPaint, kStack);
        tracker->Reset();
        StackProbe probe { tracker.get(), &samples };
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstack (&attributes, stack.data(), kStack);
        pthread_t thread;
        pthread_create (&thread, &attributes, RunHops, &probe);
        pthread_join (thread, nullptr);
        pthread_attr_destroy (&attributes);
        size_t untouched = 0;
        while (untouched < kStack && stack[untouched] == kPaint)
            ++untouched;
        deepest = std::max (deepest, kStack - untouched);
    }
    state.counters["stack_bytes"] = static_cast<double> (deepest);
}
BENCHMARK (EvidenceTrackerStack)->Arg (44100)->Arg (48000)->Iterations (3);
