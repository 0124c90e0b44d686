#pragma once

#include "dsp/fft/FFT.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace octave
{
    // Asks, once per hop, whether the harmonics that belong to one of two sounding notes alone have gained new,
    // coherent energy in the last few hops, beyond what the continuation of the earlier hops explains. Keeps an 18 ms
    // and a 34 ms spectrum per hop for the last 32 hops. Allocates at construction only.
    class SourceModel
    {
    public:
        static constexpr int32_t kRingLength = 2048;
        static constexpr int32_t kHopSlots = 32;
        static constexpr int32_t kStoredBins = 256;
        static constexpr int32_t kHarmonics = 22;
        static constexpr int32_t kLowestNote = 34;
        static constexpr int32_t kHighestNote = 77;
        static constexpr int32_t kHopsBeforeAnswers = 25;

        // Throws std::runtime_error "Could not initialize the source model." when its transform cannot be set up.
        explicit SourceModel (int32_t rate);
        ~SourceModel();

        SourceModel (const SourceModel&) = delete;
        SourceModel& operator= (const SourceModel&) = delete;

        void Reset() noexcept;
        // Per input sample; non-finite samples count as 0.
        void PushSample (float x) noexcept;
        // Once per hop, after the hop's samples were pushed.
        void AnalyseHop() noexcept;
        // The fresh-excitation scores (x with y's harmonics set aside, y with x's set aside); (0, 0) for equal notes,
        // notes outside 34..77, or fewer than 25 hops analysed since the reset.
        std::pair<float, float> Compare (int32_t x, int32_t y) const noexcept;

        int32_t ShortLength() const noexcept { return shortLength; }
        int32_t LongLength() const noexcept { return longLength; }

    private:
        struct Harmonic
        {
            std::array<float, 4> weight {};
            int32_t firstBin = 0;
            float hopCos = 0.0f;
            float hopSin = 0.0f;
            float frequency = 0.0f;
        };

        float Excitation (int32_t x, int32_t y) const noexcept;
        const Harmonic& HarmonicOf (int32_t note, int32_t h) const noexcept;
        void Transform (int32_t length, const std::vector<float>& window, std::complex<float>* out) noexcept;

        int32_t rate;
        int32_t writeIndex = 0;
        int32_t hopSlot = 0;
        int32_t hopsAnalysed = 0;
        int32_t shortLength;
        int32_t longLength;
        std::unique_ptr<FFT> fft;
        std::vector<float> input;
        std::vector<float> shortWindow;
        std::vector<float> longWindow;
        std::vector<float> frame;
        std::vector<float> splitReal;
        std::vector<float> splitImag;
        std::vector<std::complex<float>> shortSpectra; // kHopSlots × kStoredBins
        std::vector<std::complex<float>> longSpectra;
        std::vector<Harmonic> harmonics; // notes 34..77, harmonics 1..22
        float level = 0.0f;
    };
}
