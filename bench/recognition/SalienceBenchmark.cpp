/*
 * Times the two stages of the salience analysis apart: the analysis of a spectrum, then the map
 * computed from its record. Both benchmarks take the same argument pair and build their spectrum
 * before the loop, so synthesis and transform stay out of the figures. Each reuses one record for
 * all its iterations.
 */
#include "tests/recognition/support/RecognitionFixtures.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/analysis/SalienceMap.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
    using namespace RecognitionFixtures;

    // The hop spectra a recogniser meets: a six-note open E chord, and noise (the most peaks).
    std::vector<float> ChordSpectrum (int32_t rate)
    {
        // The length is fixed in samples, so it covers about 186 ms at 44100 Hz and 171 ms at
        // 48000 Hz.
        std::vector<float> samples (8192, 0.0f);
        for (const int32_t note : { 40, 47, 52, 56, 59, 64 })
        {
            const auto tone = HarmonicTone (NoteFrequency (note), rate, samples.size(), FallingHarmonics (12, 0.01));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] += tone[i];
        }
        return GuitarSpectrum (samples, rate);
    }

    std::vector<float> NoiseSpectrum (int32_t rate)
    {
        // A fixed seed, so that every call at the same rate analyses the same noise.
        std::mt19937 random (5);
        std::uniform_real_distribution<float> uniform (-0.01f, 0.01f);
        std::vector<float> samples (8192);
        for (auto& sample : samples)
            sample = uniform (random);
        return GuitarSpectrum (samples, rate);
    }

    // The first argument is the sample rate; the second picks the chord when it is 0 and the noise
    // otherwise.
    std::vector<float> Spectrum (const benchmark::State& state)
    {
        const auto rate = static_cast<int32_t> (state.range (0));
        return state.range (1) == 0 ? ChordSpectrum (rate) : NoiseSpectrum (rate);
    }

    void Analyse (benchmark::State& state)
    {
        const auto rate = static_cast<int32_t> (state.range (0));
        const auto spectrum = Spectrum (state);
        auto analysis = EmptyRecord();
        for (auto _ : state)
        {
            analysis->Analyse (spectrum.data(), rate, 8, 1.5f);
            benchmark::DoNotOptimize (analysis->regionPeakTotal);
        }
    }

    void SalienceMap (benchmark::State& state)
    {
        const auto rate = static_cast<int32_t> (state.range (0));
        auto analysis = EmptyRecord();
        const auto spectrum = Spectrum (state);
        // The map reads what the analysis leaves in the record, so this must run once before the
        // loop; it is not timed.
        analysis->Analyse (spectrum.data(), rate, 8, 1.5f);
        // There is one function for each base rate. Any rate other than 48000 would get the 44100
        // one, so a new rate in the argument list needs its own case here.
        const auto compute = rate == 48000 ? ComputeSalienceMap48000 : ComputeSalienceMap44100;
        for (auto _ : state)
        {
            compute (*analysis, analysis->sharpened);
            benchmark::DoNotOptimize (analysis->salience);
        }
    }
}

// Arguments: base rate, spectrum (0 chord, 1 noise).
BENCHMARK (Analyse)->ArgsProduct ({ { 44100, 48000 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (SalienceMap)->ArgsProduct ({ { 44100, 48000 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
