#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

class FFT;

// Speaker-cabinet responses made from a 64-bit seed: 485 samples at 44100 Hz of exponentially decaying noise from a
// fixed linear congruential sequence, through a nonlinear four-pole ladder low-pass at 5 kHz, normalised to a peak of
// 1. The same seed gives the same response on every machine, so a patch stores only the seed.
namespace CabinetResponse
{
    constexpr int kLength = 485;
    constexpr int kRate = 44100;
    constexpr int kCurveBins = 256;
    constexpr int kTransformSize = 512;
    constexpr int kBatch = 100;
    constexpr int64_t kDefaultSeed = 7208130393260858084;

    using Curve = std::array<float, kCurveBins>;

    // A buffer of one channel and more than 484 samples keeps its length (zeros after the response); any other
    // becomes one channel of 485 samples.
    void Generate (int64_t seed, juce::AudioBuffer<float>& response);

    // The spectral fingerprint of the first min(count, 512) samples: the magnitudes of bins 0 to 254 of a 512-point
    // transform (rectangular window), bin 255 zero, scaled to sum to 1 unless all are zero. fft is 512 points.
    void ComputeCurve (FFT& fft, int count, const float* samples, Curve& curve);

    // How far a candidate's curve lies from the liked one: only bins 0 to 127 count, the lowest the most.
    float Distance (const Curve& candidate, const Curve& liked);

    // "Evolve Similar": draws positive seeds from random in batches of 100 until budgetSeconds have passed (at least
    // one batch; a set stop flag ends it before the next batch) and returns the one whose curve lies nearest the
    // liked curve (the first on ties), leaving its response in response (one channel of 512 samples). evaluated
    // receives the number of candidates tried.
    int64_t FindSimilarSeed (const Curve& liked, juce::AudioBuffer<float>& response, juce::Random& random,
                             double budgetSeconds, const std::atomic<bool>& stop, int& evaluated);
}
