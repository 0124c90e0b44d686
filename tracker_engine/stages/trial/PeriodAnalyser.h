#pragma once

#include <cstdint>

namespace trial
{
    // One precise pitch measurement near a hint pitch.
    struct PeriodEstimate
    {
        // Median of the pitches harmonics 1 to 6 give, fractional MIDI note.
        float pitch = 0.0f;
        float firstHarmonicPitch = 0.0f;
        // Share of the kept harmonics' pitches within 0.24 semitone of pitch.
        float agreement = 0.0f;
        // How far the last period differs from the one before, on the signal and on its 3-sample differences
        // (0 for a perfect repeat).
        float mismatch = 1.0f;
        float slopeMismatch = 1.0f;
        // RMS over both periods of the differences and of the signal.
        float slopeLevel = 0.0f;
        float level = 0.0f;
        // Harmonics kept, 0..6.
        int32_t count = 0;
    };

    // Magnitudes of harmonics 3 to 10 of the newer window.
    struct HarmonicLevels
    {
        float values[8] {};
    };

    // Keeps the last 4096 samples and measures the pitch near a hint from the phase advance of harmonics 1 to 6
    // between two windows one nominal period apart, the last three periods resampled to 32 points each.
    class PeriodAnalyser
    {
    public:
        static constexpr int32_t kRingLength = 4096;

        explicit PeriodAnalyser (int32_t rate);

        void Reset() noexcept;

        // Non-finite samples are kept as 0, the others clamped to -16..16.
        void PushSample (float x) noexcept;

        // Measures around hint (38..91; any other hint, NaN included, leaves the empty estimate). harmonics, when
        // given and cleared by the caller, receives harmonics 3 to 10 once the hint is accepted.
        void Estimate (PeriodEstimate& out, HarmonicLevels* harmonics, float hint) const noexcept;

    private:
        // The signal d >= 0 samples before the newest, interpolated linearly.
        float Interpolated (float d) const noexcept;

        int32_t rate;
        int32_t writeIndex = 0;
        float ring[kRingLength] {};
        float window[64] {};
        float cosine[6][32] {};
        float sine[6][32] {};
    };
}
