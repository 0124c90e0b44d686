#pragma once

#include "tracker_engine/scorer/SinusoidFit.h"

#include <array>
#include <cstdint>

// The monophonic pitch of the last 32 hops, newest at writeIndex - 1; an absent entry holds 0.
struct MonoPitchHistory
{
    static constexpr int32_t kEntries = 32;

    std::array<float, kEntries> values {};
    std::array<bool, kEntries> present {};
    int32_t writeIndex = 0;
    int32_t filled = 0;

    void Push (float value, bool isPresent) noexcept;
};

// A straight line through the recent monophonic pitch: slope in semitones per second, the pitch range and the
// residual in semitones, fitQuality as r squared. ok: a clean, plausible glide (or a steady pitch).
struct MonoTrendFit
{
    bool ok = false;
    float slope = 0.0f;
    float range = 0.0f;
    float fitQuality = 0.0f;
    float residual = 0.0f;
};

// The newest 12 ms of the ring against itself one and two periods earlier, at the constant period of the pitch and
// along a period that follows the measured glide.
struct GlideCoherence
{
    bool ok = false;
    double energyRatio1 = 1.0;
    double correlation1 = 0.0;
    double difference1 = 0.0;
    double energyRatio2 = 1.0;
    double correlation2 = 0.0;
    double difference2 = 0.0;
    double glideEnergyRatio1 = 1.0;
    double glideCorrelation1 = 0.0;
    double glideDifference1 = 0.0;
    double glideEnergyRatio2 = 1.0;
    double glideCorrelation2 = 0.0;
    double glideDifference2 = 0.0;
    // How far the log energies of the signal and its two glide-following echoes depart from a straight line.
    double decayCurvature = 0.0;
};

// Files the hop's pitch (present when current and the pitch lies in 39.4..88.6) and fits a line to the newest 40 ms;
// all zero until enough of them are present.
MonoTrendFit FitMonoPitchTrend (MonoPitchHistory& history, bool current, int32_t hop, float pitch,
                                double sampleRate) noexcept;

enum class MonoGlide
{
    undecided = 0,
    steady = 1,
    glide = 2
};

// Files the hop's pitch (present when current and finite) and decides whether the newest window seconds glide by
// more than minimumRange semitones along a line that explains at least minimumFit of the spread.
MonoGlide DetectMonoGlide (MonoPitchHistory& history, bool current, int32_t hop, float pitch, double sampleRate,
                           double window, float minimumRange, float minimumFit) noexcept;

// Measures the ring at fractional MIDI pitch gliding at slope semitones per second; not ok when the pitch lies
// outside 39.4..88.6, the slope is not finite or above 40, the ring is too short or the newest 12 ms are below the
// level floor's range.
GlideCoherence MeasureGlideCoherence (const SampleRingView& ring, double sampleRate, float pitch, float slope,
                                      float levelFloor) noexcept;

// The scorer's view of the monophonic part at the start of each hop: the trend and glide histories, the glide mark
// held for 80 ms after a clear glide, and the run of hops in which the single held note stays periodic along the
// monophonic pitch.
class MonophonicContext
{
public:
    struct Hop
    {
        bool learnedPath = false;
        // The monophonic result is this hop's and voiced.
        bool monoCurrent = false;
        float monoPitch = 0.0f;
        float monoConfidence = 0.0f;
        // The held notes: their count, and the key, pitch and age since attack of the highest one.
        int32_t heldCount = 0;
        uint64_t heldKey = 0;
        float heldPitch = 0.0f;
        uint64_t heldAge = 0;
        SampleRingView ring;
        double sampleRate = 0.0;
        int32_t hopSize = 0;
        float levelFloor = 0.0f;
    };

    void Reset() noexcept;
    void Update (const Hop& hop) noexcept;

    // The cap of stableHops: 10 ms in hops.
    static int32_t StableCap (double sampleRate, int32_t hopSize) noexcept;

    MonoPitchHistory trendHistory;
    MonoPitchHistory glideHistory;
    uint64_t lastScannedKey = 0;
    int32_t stableHops = 0;
    int32_t glideHold = 0;
    // This hop's fit and glide decision.
    MonoTrendFit trend;
    MonoGlide glide = MonoGlide::undecided;
};
