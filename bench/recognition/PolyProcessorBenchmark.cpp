/*
 * Times the guitar recogniser hop by hop on a steady synthetic signal, one benchmark for each kind
 * of input. The input is built before the loop, so only the call to the processor is timed. The
 * processor and the frame live through all iterations of a run, so each hop continues from the
 * state the hop before it left.
 */
#include "bench/support/HopTimer.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
    using namespace RecognitionFixtures;

    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = 256;

    // Chooses the signal; BENCHMARK_CAPTURE below binds one value to each registered benchmark.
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
                // The fixed seed gives repeated runs the same noise, so their figures can be
                // compared.
                std::mt19937 random (7);
                std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
                std::vector<float> samples (length);
                for (auto& sample : samples)
                    sample = uniform (random);
                return samples;
            }
        }
        // Each enumerator returns above; this only gives the function a value on its remaining
        // path.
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
        HopTimer timer;
        size_t position = 0;

        for (auto _ : state)
        {
            RecognitionReport report;
            timer.Time ([&]
                        { benchmark::DoNotOptimize (processor->Process (input.data() + position, kHop, *frame, report)); });
            // Moves on one hop, or back to the start when the next hop would not fit whole. With
            // 441000 samples the last hop starts at 440576, since 440576 + 512 passes the end; a
            // pass is 1722 hops and the last 168 samples are not read.
            position = position + 2 * kHop <= input.size() ? position + kHop : 0;
        }

        timer.Report (state);
    }
}

BENCHMARK_CAPTURE (ProcessHop, silence, Silence);
BENCHMARK_CAPTURE (ProcessHop, six_note_chord, SixNoteChord);
BENCHMARK_CAPTURE (ProcessHop, dense_noise, DenseNoise);
