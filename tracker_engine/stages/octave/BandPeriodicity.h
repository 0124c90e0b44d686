#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace octave
{
    struct BandPeriodicityResult
    {
        float shortF = 0.0f;
        float shortA = 0.0f;
    };

    // Compares two candidate periods in the time domain, in five bands of the quarter-rate signal: how much of the
    // newest 14 ms is predicted one period of note f back beyond what one period of note a back predicts (and the
    // reverse), measured against the same amounts 35 and 61 ms earlier. Allocates at construction only.
    class BandPeriodicity
    {
    public:
        static constexpr int32_t kBands = 5;
        static constexpr int32_t kRingLength = 2048;
        static constexpr int32_t kLowestNote = 32;
        static constexpr int32_t kHighestNote = 84;
        static constexpr int32_t kSamplesBeforeAnswers = 1100;

        struct LagEnergy
        {
            float uniqueF = 0.0f;
            float uniqueA = 0.0f;
            float energy = 0.0f;
        };

        explicit BandPeriodicity (int32_t rate);

        void Reset() noexcept;
        // Per input sample; every fourth is filtered and stored.
        void PushSample (float x) noexcept;
        // Zero sums for equal notes, notes outside 32..84, or before 1100 quarter-rate samples were stored.
        BandPeriodicityResult Compare (int32_t f, int32_t a) const noexcept;

        // Over every second sample of the n ending just before end in a doubled ring: the energy the lag pf predicts
        // beyond what the lag pa predicts, the reverse, and the window's energy. Lags are interpolated linearly.
        static LagEnergy UniqueLagEnergy (const float* ring, int32_t end, int32_t n, float pf, float pa) noexcept;

        // The period of a note in quarter-rate samples; 0 outside 32..84.
        float Period (int32_t note) const noexcept;
        const float* Ring (int32_t band) const noexcept { return bands[static_cast<size_t> (band)].ring.data(); }
        int32_t WriteIndex() const noexcept { return writeIndex; }

    private:
        struct BandFilter
        {
            float b0 = 0.0f;
            float a1 = 0.0f;
            float a2 = 0.0f;
            float state1 = 0.0f;
            float state2 = 0.0f;
            std::vector<float> ring;
        };

        std::array<BandFilter, kBands> bands;
        int32_t writeIndex = 0;
        int32_t decimationPhase = 0;
        int32_t filled = 0;
        int32_t rate;
        std::array<float, kHighestNote + 1> period {};
        int32_t shortWindow;
        int32_t longWindow;
        int32_t firstDelay;
        int32_t secondDelay;
    };
}
