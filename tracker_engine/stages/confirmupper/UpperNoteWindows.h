#pragma once

#include "tracker_engine/stages/FiniteSample.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace confirmupper
{
    // The newest 4096 input samples (stored twice, so any recent window is contiguous) and, for every upper note
    // (MIDI 52..78), Hann-windowed cosine and sine rows that demodulate its first five harmonics over 3.4 periods
    // (kept within 13 to 29 ms), with the phase referred to the window's last sample. Allocates at construction only.
    class UpperNoteWindows
    {
    public:
        static constexpr int32_t kFirstNote = 52;
        static constexpr int32_t kNotes = 27;
        static constexpr int32_t kHarmonics = 5;
        static constexpr int32_t kRingLength = 4096;

        explicit UpperNoteWindows (int32_t rate);

        void PushSample (float x) noexcept
        {
            const auto i = static_cast<size_t> (sampleCount % kRingLength);
            ring[i] = ring[i + kRingLength] = stages::FiniteSample (x);
            ++sampleCount;
        }

        void Reset() noexcept;

        static bool Covers (int32_t note) noexcept { return note >= kFirstNote && note < kFirstNote + kNotes; }

        uint64_t SampleCount() const noexcept { return sampleCount; }
        int32_t WindowLength (int32_t note) const noexcept { return lengths[static_cast<size_t> (note - kFirstNote)]; }
        // Radians per sample of harmonic 1..5 of the note.
        double HarmonicStep (int32_t note, int32_t harmonic) const noexcept;

        using Harmonics = std::array<std::complex<float>, kHarmonics>;

        // Harmonics 1..5 of the note over the window that ends just before running sample end; the window must lie
        // within the newest 4096 samples.
        Harmonics Demodulate (int32_t note, uint64_t end) const noexcept;
        // Mean square of the note's window that ends just before running sample end.
        float MeanSquare (int32_t note, uint64_t end) const noexcept;

    private:
        const float* Window (int32_t length, uint64_t end) const noexcept
        {
            return &ring[static_cast<size_t> ((end - static_cast<uint64_t> (length)) % kRingLength)];
        }

        int32_t rate;
        std::array<int32_t, kNotes> lengths {};
        std::vector<std::vector<float>> rows; // per note and window sample: cosine and sine weight of each harmonic
        std::vector<float> ring;
        uint64_t sampleCount = 0;
    };

    // The steady course of a harmonic fitted on three windows two hops apart (oldest first): the two-hop rotation,
    // clamped to a plausible decay and phase step, the course's starting point at the newest of the three, and the
    // noise level that departures from the course are measured against. meanSquare is the input's level before
    // the windows.
    struct SteadyCourse
    {
        std::complex<float> rotation;
        float magnitude = 0.0f;
        float angle = 0.0f;
        std::complex<float> step;
        std::complex<float> base;
        float noise = 0.0f;
    };

    SteadyCourse FitSteadyCourse (std::complex<float> x0, std::complex<float> x1, std::complex<float> x2,
                                  float meanSquare) noexcept;
}
