#include "modules/amps/nam/NAMModule.h"

#include "bench/support/DevicePriority.h"
#include "bench/support/HopTimer.h"
#include "common/SkelmorQueue.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/CabledModuleAPI.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int blockFrames = 128;
    constexpr double rate = 48000.0;

    class EngineAPI : public CabledModuleAPI
    {
    public:
        EngineAPI() : CabledModuleAPI (host) {}
        bool GetAudioFormat (int& r, int& b) override
        {
            r = static_cast<int> (rate);
            b = blockFrames;
            return true;
        }
        SkelmorQueue* CreateQueue (int count) override { return new JuceSkelmorQueue (count); }
    };

    // range(0): 0 a one-layer LSTM of 16 cells, 1 the common WaveNet shape (16 then 8 channels, 2 × 10 layers).
    std::filesystem::path WriteModel (int kind)
    {
        NamTestModels::ModelText model ("LSTM", R"({"num_layers": 1, "input_size": 1, "hidden_size": 16})",
                                        NamTestModels::SeededWeights (4 * 16 * 17 + 7 * 16 + 1, 2, 0.3f), rate);
        if (kind == 1)
        {
            std::vector<int> dilations;
            for (int d = 1; d <= 512; d *= 2)
                dilations.push_back (d);
            const std::vector<NamTestModels::WaveNetArray> arrays { { 1, 8, 16, 3, dilations, false, false },
                                                                    { 16, 1, 8, 3, dilations, false, true } };
            model = { "WaveNet", NamTestModels::WaveNetConfig (arrays),
                      NamTestModels::SeededWeights (NamTestModels::WaveNetWeightCount (arrays), 1, 0.2f), rate };
        }
        const auto path = std::filesystem::temp_directory_path()
                          / ("quorvane-neural-amp-" + std::to_string (getpid()) + "-" + std::to_string (kind) + ".nam");
        std::ofstream (path) << NamTestModels::ToJson (model);
        return path;
    }

    struct Player
    {
        explicit Player (int kind) : path (WriteModel (kind)), node (api, host, LoadData {}, path.string())
        {
            std::filesystem::remove (path);
            node.PrepareModule (static_cast<int> (rate), blockFrames);
        }

        JuceSkelmorQueue& Ring() { return static_cast<JuceSkelmorQueue&> (*node.GetNeuralAmp().queue); }

        void Fill()
        {
            for (auto& x : audio.GetMono()->samples)
            {
                x = 0.3f * static_cast<float> (std::sin (phase));
                phase += 2.0 * 3.14159265358979 * 220.0 / rate;
            }
            audio.count = blockFrames;
        }

        void Play()
        {
            bool extra = false;
            node.ProcessBlock (audio, &frame, &extra);
        }

        EngineAPI api;
        std::filesystem::path path;
        NAMProcessor node;
        AudioBlock audio { AudioBlock::mono, blockFrames };
        SkelmorFrame frame;
        double phase = 0.0;
    };

    double Percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        const auto at = values.begin() + static_cast<std::ptrdiff_t> (p * static_cast<double> (values.size() - 1));
        std::nth_element (values.begin(), at, values.end());
        return *at;
    }

    // The audio side's cost per block (one copy into the queue, one out) and the worker's turnaround: from the
    // block's samples entering the queue to its result waiting in the output ring.
    void NeuralAmpBlock (benchmark::State& state)
    {
        Player player (static_cast<int> (state.range (0)));
        HopTimer timer;
        std::vector<double> turnaround;
        turnaround.reserve (1 << 20);
        for (auto _ : state)
        {
            player.Fill();
            timer.Time ([&] { player.Play(); });
            const auto sent = std::chrono::steady_clock::now();
            while (player.Ring().GetOutputReady() < NAMModule::queueChannels * blockFrames)
                std::this_thread::yield();
            if (turnaround.size() < turnaround.capacity())
                turnaround.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - sent).count());
        }
        timer.Report (state);
        state.counters["turnaround_p50_us"] = Percentile (turnaround, 0.5);
        state.counters["turnaround_p99_us"] = Percentile (turnaround, 0.99);
    }

    // A thread of this process as the kernel's scheduler counts it: the time it ran and the time it waited for a
    // processor while ready to run (0 where the system keeps no such statistics).
    class ThreadSchedule
    {
    public:
        // The thread whose name starts with prefix, or none.
        explicit ThreadSchedule (const std::string& prefix)
        {
            for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
            {
                std::string name;
                std::getline (std::ifstream (task.path() / "comm"), name);
                if (name.rfind (prefix, 0) == 0)
                    path = task.path() / "schedstat";
            }
        }

        struct Times
        {
            int64_t ran = 0;
            int64_t waited = 0;
        };

        Times Read() const
        {
            Times times;
            if (! path.empty())
                std::ifstream (path) >> times.ran >> times.waited;
            return times;
        }

    private:
        std::filesystem::path path;
    };

    // The processors' time taken by the hypervisor for other guests, in the kernel's ticks.
    int64_t StolenTicks()
    {
        std::ifstream stat ("/proc/stat");
        std::string cpu;
        int64_t value = 0, stolen = 0;
        stat >> cpu;
        for (int field = 0; field < 8 && stat >> value; ++field)
            stolen = value;
        return stolen;
    }

    // Audio played at the pace of a real audio device (a block every 2.67 ms, never catching up after a late one),
    // for a minute or for QUORVANE_REALTIME_MINUTES: blocks the worker left without a result after the first ten, how
    // many came right after the device thread itself had woken late, and how the worker fared around them: the time
    // it waited for a processor while ready and the time it ran from the block before the one it missed to eight after, and the
    // processor time the hypervisor took meanwhile. With QUORVANE_REALTIME_TRACE set, every missed block is listed
    // on the standard error stream.
    void NeuralAmpRealTime (benchmark::State& state)
    {
        const char* minutesSetting = std::getenv ("QUORVANE_REALTIME_MINUTES");
        const double minutes = minutesSetting != nullptr ? std::max (0.1, std::atof (minutesSetting)) : 1.0;
        const bool trace = std::getenv ("QUORVANE_REALTIME_TRACE") != nullptr;
        for (auto _ : state)
        {
            const DevicePriority device;
            state.counters["realtime_device"] = device.granted ? 1.0 : 0.0;
            Player player (static_cast<int> (state.range (0)));
            const ThreadSchedule worker ("worker");
            const int blocks = static_cast<int> (minutes * 60.0 * rate / blockFrames);
            const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * blockFrames / rate));

            struct Block
            {
                double spacingMs = 0.0;
                ThreadSchedule::Times worker;
                int64_t stolen = 0;
                bool missed = false;
            };
            std::vector<Block> record ((size_t) blocks);
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            auto previousCall = next;
            for (int b = 0; b < blocks; ++b)
            {
                player.Fill();
                const auto call = std::chrono::steady_clock::now();
                const auto before = player.node.GetNeuralAmp().GetUnderflowCount();
                player.Play();
                auto& entry = record[(size_t) b];
                entry.missed = player.node.GetNeuralAmp().GetUnderflowCount() != before;
                entry.spacingMs = std::chrono::duration<double, std::milli> (call - previousCall).count();
                entry.worker = worker.Read();
                entry.stolen = StolenTicks();
                previousCall = call;
                // A device that calls late does not call twice as fast afterwards.
                next = std::max (next + period, std::chrono::steady_clock::now());
                std::this_thread::sleep_until (next);
            }

            int64_t missed = 0, afterLateCall = 0, workerWaited = 0, withSteal = 0;
            for (int b = 10; b + 8 < blocks; ++b)
            {
                const auto& entry = record[(size_t) b];
                if (! entry.missed)
                    continue;
                ++missed;
                // A call that came less than three quarters of a block after the one before: the device thread
                // woke late for the one before, and the worker had that much less time.
                const bool late = entry.spacingMs < 0.75e-6 * (double) period.count();
                const auto& from = record[(size_t) b - 1];
                const auto& to = record[(size_t) b + 8];
                const double waitedMs = (double) (to.worker.waited - from.worker.waited) / 1e6;
                const double ranMs = (double) (to.worker.ran - from.worker.ran) / 1e6;
                const int64_t stolen = to.stolen - from.stolen;
                afterLateCall += late ? 1 : 0;
                workerWaited += waitedMs > 0.5 ? 1 : 0;
                withSteal += stolen > 0 ? 1 : 0;
                if (trace)
                    std::fprintf (stderr, "missed block %d at %.3f s: %.3f ms after the call before; from the block before to eight "
                                          "after, the worker waited %.3f ms for a processor and ran %.3f ms, %lld "
                                          "ticks stolen\n",
                                  b, (double) b * period.count() / 1e9, entry.spacingMs, waitedMs, ranMs,
                                  (long long) stolen);
            }
            state.counters["minutes"] = minutes;
            state.counters["underflows_after_warm_up"] = static_cast<double> (missed);
            state.counters["of_them_after_a_late_device_call"] = static_cast<double> (afterLateCall);
            state.counters["of_them_with_the_worker_kept_waiting"] = static_cast<double> (workerWaited);
            state.counters["of_them_with_stolen_time"] = static_cast<double> (withSteal);
        }
    }
}

BENCHMARK (NeuralAmpBlock)->ArgNames ({ "wavenet" })->Arg (0)->Arg (1);
BENCHMARK (NeuralAmpRealTime)->ArgNames ({ "wavenet" })->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);
