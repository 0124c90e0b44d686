#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One partial of a PADsynth table: a Gaussian band around ratio × the base frequency.
struct PadHarmonic
{
    float ratio = 1.0f;
    float amplitude = 0.0f;
    float bandwidthCents = 0.0f;
};

// The work set of PADsynth builds: the half spectrum, the inverse real transform and the magnitude profile. One set
// can serve several builds in turn; it is heavy (about 1.5 MB and an FFT plan), so callers build it off the audio
// thread. A build's phases come from the seed it is given and from nothing else: a table never depends on the builds
// made before it in the process, whose number and order a busy machine changes, so a patch sounds the same however
// and whenever it is loaded.
class PadSynthTable
{
public:
    static constexpr int32_t size = 1 << 18;
    static constexpr int32_t bins = size / 2;

    PadSynthTable();
    ~PadSynthTable();
    PadSynthTable (const PadSynthTable&) = delete;
    PadSynthTable& operator= (const PadSynthTable&) = delete;

    // Fills table[0 .. size-1] with a seamless loop: each harmonic spread into a Gaussian band of width
    // (2^(cents/1200) − 1) · f · ratio^exponent Hz at random phases, normalised to a peak of 1/1.4142. rate is table
    // samples per second of the modelled signal, f the base frequency in the same unit. Builds of different seeds draw
    // different phases.
    void Build (const PadHarmonic* begin, const PadHarmonic* end, float* table, double rate, float f, float exponent,
                uint32_t seed);

    // The magnitude profile of the last build, bins 0 .. bins-1.
    const std::vector<float>& Magnitudes() const { return magnitudes; }

private:
    struct Plan;
    std::unique_ptr<Plan> plan;
    std::vector<float> magnitudes;
};
