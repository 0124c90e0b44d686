#include "modules/amps/nam/NAMModule.h"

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
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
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

    // A device's audio thread runs at real-time priority, above the worker's, where the system grants it.
    class DevicePriority
    {
    public:
        DevicePriority()
        {
            pthread_getschedparam (pthread_self(), &policy, &saved);
            const sched_param device { 70 };
            granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &device) == 0;
        }
        ~DevicePriority()
        {
            if (granted)
                pthread_setschedparam (pthread_self(), policy, &saved);
        }

        bool granted = false;

    private:
        int policy = SCHED_OTHER;
        sched_param saved {};
    };

    // Sixty seconds of audio played at the pace of a real audio device (a block every 2.67 ms, never catching up after
    // a late one): blocks the worker left without a result after the first ten, and how many of them came right
    // after the device thread itself had woken late.
    void NeuralAmpRealTime (benchmark::State& state)
    {
        for (auto _ : state)
        {
            const DevicePriority device;
            state.counters["realtime_device"] = device.granted ? 1.0 : 0.0;
            Player player (static_cast<int> (state.range (0)));
            const int blocks = static_cast<int> (60.0 * rate / blockFrames);
            const auto period = std::chrono::nanoseconds (static_cast<int64_t> (1e9 * blockFrames / rate));
            auto next = std::chrono::steady_clock::now();
            auto previousCall = next;
            int64_t warmUp = 0, afterLateCall = 0;
            for (int b = 0; b < blocks; ++b)
            {
                player.Fill();
                const auto call = std::chrono::steady_clock::now();
                const auto before = player.node.GetNeuralAmp().GetUnderflowCount();
                player.Play();
                // An underflow right after a call that came less than three quarters of a block after the one
                // before: the device thread woke late, and the worker had that much less time.
                if (b > 9 && player.node.GetNeuralAmp().GetUnderflowCount() != before && call - previousCall < period * 3 / 4)
                    ++afterLateCall;
                previousCall = call;
                if (b == 9)
                    warmUp = player.node.GetNeuralAmp().GetUnderflowCount();
                // A device that calls late does not call twice as fast afterwards.
                next = std::max (next + period, std::chrono::steady_clock::now());
                std::this_thread::sleep_until (next);
            }
            state.counters["underflows_after_warm_up"] = static_cast<double> (player.node.GetNeuralAmp().GetUnderflowCount() - warmUp);
            state.counters["of_them_after_a_late_device_call"] = static_cast<double> (afterLateCall);
        }
    }
}

BENCHMARK (NeuralAmpBlock)->ArgNames ({ "wavenet" })->Arg (0)->Arg (1);
BENCHMARK (NeuralAmpRealTime)->ArgNames ({ "wavenet" })->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);
