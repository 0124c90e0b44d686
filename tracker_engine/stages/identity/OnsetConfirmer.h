#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace identity
{
    struct OnsetMeasure
    {
        // How clearly an attack of the note began at the moment measured.
        float strength = 0.0f;
        // The strongest sign of a further attack after it.
        float laterAttack = 0.0f;
    };

    // Looks at the raw input around the moment a note was re-struck: how clearly a new attack of the note began there,
    // and whether a second one followed. It works on blocks of four samples, their means (low-passed and decimated)
    // and their mean squared second differences (pick noise); a note's attack is the energy of its harmonics 1, 3
    // and 5 in the block means minus themselves one period earlier, so a string that keeps vibrating unchanged shows
    // nothing. Allocates at construction only.
    class OnsetConfirmer
    {
    public:
        static constexpr int32_t kRingLength = 2048;
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 64;
        static constexpr int32_t kMaximumTaps = 208;

        // The note's quadrature kernels of harmonics 1, 3 and 5 under a normalised Hann window of about 1.65
        // periods, in blocks.
        struct Kernel
        {
            int32_t length = 0;
            int32_t period = 0;
            float halfSpanMs = 0.0f;
            std::vector<std::array<float, 6>> taps;
        };

        // rate is 44100 or 48000.
        explicit OnsetConfirmer (int32_t rate);

        void Reset() noexcept;
        // Per raw input sample; a non-finite one counts as 0.
        void PushSample (float x) noexcept;

        // The kernel's energy E in the block means ending just before block position (a ring position, taken modulo
        // the ring), and the root mean square H of the 32 blocks' curvature there.
        std::pair<float, float> Probe (const Kernel& kernel, int32_t position) const noexcept;
        // moment and now are frame times in input samples; zero unless the note lies in 40..64, moment is at least
        // 85 ms after the reset and at most 56 ms before now, and the confirmer has taken exactly the input up to now.
        OnsetMeasure Measure (int32_t note, uint64_t moment, uint64_t now) const noexcept;

        const Kernel& KernelOf (int32_t note) const noexcept
        {
            return kernels[static_cast<size_t> (note - kLowestNote)];
        }
        // Steps of 16 blocks: within 52 ms before the moment, in 9 ms (a rise's baseline), in 37 ms (the window
        // before the moment in which the attack is looked for).
        int32_t StepsBefore() const noexcept { return stepsBefore; }
        int32_t BaselineSteps() const noexcept { return baselineSteps; }
        int32_t WindowSteps() const noexcept { return windowSteps; }

    private:
        static constexpr int32_t kMaximumSteps = 96;

        int32_t blockPhase = 0;
        float previousSample = 0.0f;
        float previousDifference = 0.0f;
        float blockSum = 0.0f;
        float blockCurvature = 0.0f;
        uint64_t blocks = 0;
        std::array<float, kRingLength> blockMean {};
        std::array<float, kRingLength> blockCurvatureMean {};
        std::array<Kernel, kHighestNote - kLowestNote + 1> kernels;

        float stepMs;
        int32_t stepsBefore;
        int32_t baselineSteps;
        int32_t windowSteps;
        int32_t laterGapSteps;
        uint64_t longestWait;
        uint64_t earliestMoment;
    };
}
