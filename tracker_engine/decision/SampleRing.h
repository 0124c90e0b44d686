#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace decision73
{
    // The newest Size input samples (Size a power of two) with the running count of samples ever written; the sample
    // with running index j sits at j AND (Size - 1), so every recent stretch can be read without copying.
    template <size_t Size>
    struct SampleRing
    {
        static_assert ((Size & (Size - 1)) == 0, "the ring length must be a power of two");
        static constexpr uint64_t kMask = Size - 1;

        uint64_t written = 0;
        std::array<float, Size> samples {};

        static constexpr size_t Index (uint64_t running) noexcept { return static_cast<size_t> (running & kMask); }

        // Appends count samples; null samples stand for count zeros.
        void Append (const float* input, size_t count) noexcept
        {
            for (size_t i = 0; i < count; ++i)
                samples[Index (written + i)] = input != nullptr ? input[i] : 0.0f;
            written += count;
        }

        float At (uint64_t running) const noexcept { return samples[Index (running)]; }

        void Clear() noexcept
        {
            written = 0;
            samples.fill (0.0f);
        }
    };

    // The ring the measurements read: the newest 32768 input samples.
    using InputRing = SampleRing<32768>;
}
