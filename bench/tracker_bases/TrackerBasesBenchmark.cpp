/*
 * Measures what the threaded tracker base costs around an analysis: the wait for a worker's
 * result, the merging of many results in one block, and the device thread's path. A stub tracker
 * stands in for real analysis. Fill writes a constant into a block, AnalyseHop128 turns that
 * constant into voice ids, and Named gets it back from an output frame, which is how the latency
 * benchmark recognises the hop it is waiting for.
 */
#include "interface/SecretModuleAPI.h"
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"
#include "shell/engine/SkelmorEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // A host with nothing behind it: queries answer null, zero or false. Only CreateSlotAPI builds
    // something, a heap object constructed from this API, so the benchmarks declare the API before
    // the tracker and it is destroyed after it.
    class BenchModuleAPI final : public ModuleAPI
    {
    public:
        float GetParameterValue (int, int, bool) override { return 0.0f; }
        ModulationSource* SetParameterValue (int, int, float) override { return nullptr; }
        Style* GetStyle() override { return nullptr; }
        Texture* CreateTexture (int) override { return nullptr; }
        PluginHostID GetHostId() override { return 0; }
        bool GetHoveredParameter (int&, int&) override { return false; }
        void SetParameterHelpText (int, int, const std::string&) override {}
        ModulationSource* GetParameterSources (int) override { return nullptr; }
        ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
        bool ConnectCable (int, int, int, int) override { return false; }
        bool GetCableSource (const ModulationSource*, int&, int&) override { return false; }
        void ReservedNotify (int64_t, int64_t, int64_t) override {}
        void HideUndrawnTextures() override {}
        ModuleAPI* CreateSlotAPI (PluginHostID hostId) override { return new SecretModuleAPI (*this, hostId); }
    };

    // Eight voices per result, named by the hop's first sample, at a fixed analysis cost.
    class BenchTracker final : public DirectInputThreadedSkelmorModule
    {
    public:
        BenchTracker (ModuleAPI& api, SkelmorEngine& engine) : DirectInputThreadedSkelmorModule (api, engine, 1) {}
        // Shutdown belongs in this destructor: by the time the base destructor runs, result and
        // the AnalyseHop128 override are gone, and an analysis still in progress would need both.
        ~BenchTracker() override { Shutdown(); }

        int32_t GetHopSize() override { return 128; }
        void Configure (int32_t) override {}

        SkelmorFrame* AnalyseHop128 (AudioBlock& hop) override
        {
            // Spins instead of sleeping, so the analysis occupies its core for the whole cost as
            // real work would. A cost of zero leaves at the first check.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (costMicroseconds);
            while (std::chrono::steady_clock::now() < until)
            {
            }
            // The sample value becomes the hop's name. A hop filled with 5 gives voice ids 40 to
            // 47, and Named divides the first by 8 to get 5 again.
            const auto code = (int32_t) std::lround (hop.monoPlane->samples[0]);
            result.Reset();
            result.count = 8;
            for (int32_t v = 0; v < 8; ++v)
                InitVoice (result.voices[v], code * 8 + v, 40 + v, false, v % 6, 40.0f + (float) v, 1.0f, 0.5f);
            // The same member is returned for every hop, so the next analysis overwrites what this
            // pointer shows.
            return &result;
        }

        int32_t ResultsWaiting() const { return outputRing.Used(); }

        SkelmorFrame result;
        // A plain int that the analysis reads without a lock, so it is set before Prepare. The
        // benchmarks that leave it at zero measure the machinery around the analysis alone.
        int costMicroseconds = 0;
    };

    // An empty frame and a hop of silence both give 0, so a hop that has to be recognised needs a
    // non-zero value.
    int32_t Named (const SkelmorFrame& frame) { return frame.count == 0 ? 0 : frame.voices[0].nid / 8; }

    void Fill (AudioBlock& block, float value)
    {
        block.layout = AudioBlock::none;
        block.count = 128;
        block.SetChannelCount (1);
        std::fill (std::begin (block.monoPlane->samples), std::end (block.monoPlane->samples), value);
    }

    // Sorts its own copy and picks one element without interpolating: for 300 values, p 0.5 takes
    // index 150 and p 0.99 index 297. The cap keeps p 1.0 on the last element. The vector must not
    // be empty.
    double Percentile (std::vector<double> values, double p)
    {
        std::sort (values.begin(), values.end());
        return values[(size_t) std::min<double> ((double) values.size() - 1, p * (double) values.size())];
    }
}

// The host calls the tracker once per 128-frame period at 48 kHz; a result counts one block when the call that queued
// its frame already returns it.
static void ModeTwoHandOffLatency (benchmark::State& state)
{
    // A static flag that outlives this benchmark, so it is raised before the tracker exists and
    // lowered again at the end for the benchmarks that follow.
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    BenchModuleAPI api;
    SkelmorEngine engine;
    auto tracker = std::make_unique<BenchTracker> (api, engine);
    tracker->costMicroseconds = (int) state.range (0);
    tracker->Prepare (false, 48000, 128);

    AudioBlock block;
    // 128 samples at 48 kHz last 2666.7 microseconds.
    const auto period = std::chrono::microseconds (2667);
    std::vector<double> blocks;
    std::vector<double> microseconds;
    int32_t code = 1;
    auto next = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        ++code;
        // Deadlines are added up from the start, not taken from the current time, so a late
        // wake-up does not shift the later periods.
        next += period;
        std::this_thread::sleep_until (next);
        const auto queued = std::chrono::steady_clock::now();
        Fill (block, (float) code);
        int32_t waited = 1;
        tracker->Process (&block, nullptr, nullptr);
        // Only looks at the ring and leaves the result in it for a later Process call. The wait
        // gives up at the next deadline, so an analysis slower than one period is recorded as
        // roughly a period.
        while (tracker->ResultsWaiting() == 0 && std::chrono::steady_clock::now() < next + period)
            std::this_thread::yield();
        microseconds.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - queued).count());

        // Silent blocks keep the host running until the named frame comes out; their name 0 cannot
        // match, as codes start at 2. If the call after the queuing one delivers it, waited is 2
        // and 1 is recorded. The limit of 64 ends the wait for a result that never arrives.
        while (Named (tracker->outputFrame) != code && waited < 64)
        {
            next += period;
            std::this_thread::sleep_until (next);
            Fill (block, 0.0f);
            tracker->Process (&block, nullptr, nullptr);
            ++waited;
        }
        blocks.push_back (waited - 1);
    }

    state.counters["blocks_p50"] = Percentile (blocks, 0.5);
    state.counters["blocks_p99"] = Percentile (blocks, 0.99);
    state.counters["handoff_us_p50"] = Percentile (microseconds, 0.5);
    state.counters["handoff_us_p99"] = Percentile (microseconds, 0.99);
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}
// The loop mostly sleeps, so real time is the meaningful clock; CPU time would leave out the
// waiting.
BENCHMARK (ModeTwoHandOffLatency)->Arg (50)->Arg (500)->Iterations (300)->UseRealTime();

// Sixteen new results of eight voices each in one block: one is delivered, fifteen are kept as pending frames; the
// next block plays out the first pending one.
static void MergeSixteenResults (benchmark::State& state)
{
    BenchModuleAPI api;
    SkelmorEngine engine;
    auto tracker = std::make_unique<BenchTracker> (api, engine);
    tracker->Prepare (false, 48000, 128);
    tracker->DedicatedDeviceRateChanged (44100);

    AudioBlock block;
    Fill (block, 0.0f);
    // Hop i is filled with i + 1, so the sixteen results carry the distinct names 1 to 16 and none
    // is mistaken for silence.
    std::vector<float> samples (128 * 16);
    for (int i = 0; i < 16; ++i)
        std::fill_n (samples.begin() + i * 128, 128, (float) (i + 1));
    const float* pointers[] = { samples.data() };

    for (auto _ : state)
    {
        state.PauseTiming();
        // The two timed calls play out only two of the sixteen results, so this untimed reset
        // comes before the next sixteen are queued; leftovers would otherwise carry over between
        // iterations.
        tracker->RequestReconfigure();
        tracker->Process (&block, nullptr, nullptr);
        tracker->DedicatedAudioBlock (44100, pointers, 1, 128 * 16);
        state.ResumeTiming();

        benchmark::DoNotOptimize (tracker->Process (&block, nullptr, nullptr));
        benchmark::DoNotOptimize (tracker->Process (&block, nullptr, nullptr));
    }
}
BENCHMARK (MergeSixteenResults);

// The device thread's path for one 128-frame frame in mode 3: assembly, a free analysis and the publication.
static void DeviceFrame (benchmark::State& state)
{
    BenchModuleAPI api;
    SkelmorEngine engine;
    auto tracker = std::make_unique<BenchTracker> (api, engine);
    tracker->Prepare (false, 48000, 128);
    tracker->DedicatedDeviceRateChanged ((int32_t) state.range (0));

    AudioBlock block;
    Fill (block, 0.0f);
    std::vector<float> samples (128, 3.0f);
    const float* pointers[] = { samples.data(), samples.data() };

    for (auto _ : state)
    {
        tracker->DedicatedAudioBlock ((int32_t) state.range (0), pointers, 2, 128);
        state.PauseTiming();
        // Collects the published result outside the timing, so that results do not pile up in the
        // ring over the iterations.
        tracker->Process (&block, nullptr, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK (DeviceFrame)->Arg (44100)->Arg (48000);
