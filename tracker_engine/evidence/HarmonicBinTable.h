#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct TrackerFrame;

namespace agreement57
{
    class FftAnalyser;

    // The bins of harmonics 1..5 of MIDI 64..85, and from them each note's harmonic salience in the long spectrum.
    // Harmonics 1..5 of MIDI 64 + i are the even harmonics 2..10 of MIDI 52 + i, whose even-harmonic salience the
    // entry therefore is.
    class HarmonicBinTable
    {
    public:
        static constexpr int32_t kFirstNote = 64;
        static constexpr int32_t kNotes = 22;
        static constexpr int32_t kHarmonics = 5;

        explicit HarmonicBinTable (int32_t rate);

        // 0..1 per note MIDI 64..85; notes of the frame count as fully salient.
        std::array<float, kNotes> Salience (const FftAnalyser& analyser, const TrackerFrame& frame) const noexcept;

        int32_t Bin (int32_t note, int32_t harmonic) const noexcept
        {
            return bins[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (harmonic - 1)];
        }

    private:
        std::array<std::array<int32_t, kHarmonics>, kNotes> bins {};
    };
}
