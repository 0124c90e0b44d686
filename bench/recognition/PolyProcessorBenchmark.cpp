#include "modules/framework/SkelmorFrame.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "tests/support/AudioThreadAllocations.h"
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{
    using namespace RecognitionFixtures;

    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = 256;

    enum Input
    {
        Silence,
        SixNoteChord,
        DenseNoise
    };

    // Ten seconds of input as the tracker module hands it to its primary processor.
    std::vector<float> MakeInput (Input input)
    {
        const size_t length = 10 * kRate;
        switch (input)
        {
            case Silence:
                return std::vector<float> (length, 0.0f);
            case SixNoteChord:
            {
                // An open E chord held.
                std::vector<float> samples (length, 0.0f);
                for (const int key : { 40, 47, 52, 56, 59, 64 })
                {
                    const auto tone = HarmonicTone (NoteFrequency (key), kRate, length, FallingHarmonics (12, 0.01));
                    for (size_t i = 0; i < length; ++i)
                        samples[i] += tone[i];
                }
                return samples;
            }
            case DenseNoise:
            {
                std::mt19937 random (7);
                std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
                std::vector<float> samples (length);
                for (auto& sample : samples)
                    sample = uniform (random);
                return samples;
            }
        }
        return {};
    }

    // One iteration is one 256-sample hop; reports the mean and 99th percentile time of a hop and the heap
    // allocations per hop.
    void ProcessHop (benchmark::State& state, Input kind)
    {
        const auto input = MakeInput (kind);
        auto processor = std::make_unique<GuitarRecognitionProcessor7> (StringTuning::Standard(), kRate);
        processor->SetAnalysisOptions (0, 0);
        auto frame = std::make_unique<SkelmorFrame>();
        std::vector<double> nanoseconds;
        nanoseconds.reserve (1 << 20);
        size_t position = 0;

        AudioThreadAllocations::Reset();
        for (auto _ : state)
        {
            RecognitionReport report;
            const auto start = std::chrono::steady_clock::now();
            {
                AudioThreadAllocations::ScopedAudioThread audioThread;
                benchmark::DoNotOptimize (processor->Process (input.data() + position, kHop, *frame, report));
            }
            const auto stop = std::chrono::steady_clock::now();
            if (nanoseconds.size() < nanoseconds.capacity())
                nanoseconds.push_back (std::chrono::duration<double, std::nano> (stop - start).count());
            position = position + 2 * kHop <= input.size() ? position + kHop : 0;
        }

        const auto hops = static_cast<double> (state.iterations());
        state.counters["allocations_per_hop"] = static_cast<double> (AudioThreadAllocations::Count()) / hops;
        if (! nanoseconds.empty())
        {
            double sum = 0.0;
            for (const double value : nanoseconds)
                sum += value;
            state.counters["mean_ns"] = sum / static_cast<double> (nanoseconds.size());
            const auto p99 = nanoseconds.begin() + static_cast<std::ptrdiff_t> (0.99 * static_cast<double> (nanoseconds.size() - 1));
            std::nth_element (nanoseconds.begin(), p99, nanoseconds.end());
            state.counters["p99_ns"] = *p99;
        }
    }
}

BENCHMARK_CAPTURE (ProcessHop, silence, Silence);
BENCHMARK_CAPTURE (ProcessHop, six_note_chord, SixNoteChord);
BENCHMARK_CAPTURE (ProcessHop, dense_noise, DenseNoise);
