#pragma once

#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"

#include <array>
#include <cstdint>

// One hop's single-pitch estimate.
struct MonophonicPitchEstimate
{
    // Samples fed when the hop ended.
    uint64_t time = 0;
    // Fractional MIDI note number, 0 when no period was chosen.
    float pitch = 0.0f;
    // Interpolated height of the chosen similarity peak; a clean tone gives about 1, possibly a little more.
    float clarity = 0.0f;
    // RMS of the newest decimated samples over the chosen period (at least 6 ms), or over 6 ms without a period.
    float windowLevel = 0.0f;
    // RMS of the hop's clamped input.
    float hopLevel = 0.0f;
    // Chosen period in decimated samples.
    float period = 0.0f;
    // Highest local maximum of the similarity over the lag range.
    float peak = 0.0f;
    // Share of the newest samples' energy in the sinusoid at the period, 0..1.
    float harmonicity = 0.0f;
    // A period was chosen and its pitch lies within half a semitone of the configured note range.
    bool voiced = false;
};

// A single-pitch detector: a fourth-order low-pass, decimation to about 12 kHz and, once per hop, a mean-removed
// normalised autocorrelation over the periods of the configured notes, gated by level. Everything lives in the
// object; Process allocates nothing.
class MonophonicPitchTracker
{
public:
    static constexpr int32_t kRingLength = 2048;
    static constexpr int32_t kRecentLength = 512;

    // Reads rate, note range, hop and level floor of a completed configuration. Throws std::invalid_argument
    // "Unsupported monophonic configuration" outside rates 32000..96000, notes 40..88, hops 32..1024 and floors
    // -120..0 dB, and "Monophonic lag capacity" when the longest period would not fit the recent samples.
    explicit MonophonicPitchTracker (const GuitarTrackerConfig& configuration);

    // Clears the signal state and the estimate; coefficients, lags and windows stay.
    void Reset() noexcept;

    // Feeds count samples (null for silence) and replaces the estimate at every completed hop.
    void Process (const float* samples, uint64_t count) noexcept;

    // The first local maximum in minimumLag + 1..maximumLag - 1 that reaches max(0.93 · strongest, 0.78), where
    // strongest (written to strongest, -1 without any) is the highest local maximum there; -1 when none qualifies.
    static int32_t ChooseLag (const float* similarity, int32_t minimumLag, int32_t maximumLag, float& strongest) noexcept;

    struct Section
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };

    GuitarTrackerConfig configuration;
    Section section1;
    Section section2;
    std::array<float, kRingLength> ring {};
    // The newest decimated samples, newest first, rebuilt every hop.
    std::array<float, kRecentLength> recent {};
    std::array<float, kRecentLength> similarity {};
    int32_t decimation = 1;
    int32_t decimationPhase = 0;
    int32_t ringWrite = 0;
    int32_t hopPhase = 0;
    int32_t minimumLag = 0;
    int32_t maximumLag = 0;
    // 6 ms in decimated samples.
    int32_t shortWindow = 0;
    double decimatedRate = 0.0;
    double hopEnergy = 0.0;
    // Hann window of 12 ms in decimated samples: the first windowLength entries are used.
    std::array<double, kRecentLength> window {};
    int32_t windowLength = 0;
    double windowSum = 0.0;
    uint64_t samplesFed = 0;
    MonophonicPitchEstimate estimate;

private:
    void AnalyseHop() noexcept;
};
