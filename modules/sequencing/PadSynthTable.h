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
// thread. The phases of every build come from one generator shared by the whole process and seeded once: two builds
// in one process differ, and a process that makes the same sequence of builds gets the same tables.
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
    // samples per second of the modelled signal, f the base frequency in the same unit.
    void Build (const PadHarmonic* begin, const PadHarmonic* end, float* table, double rate, float f, float exponent);

    // The magnitude profile of the last build, bins 0 .. bins-1.
    const std::vector<float>& Magnitudes() const { return magnitudes; }

private:
    struct Plan;
    std::unique_ptr<Plan> plan;
    std::vector<float> magnitudes;
};
