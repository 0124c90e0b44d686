#pragma once

#include "tracker_engine/decision/DecimatedKernel.h"

#include <array>
#include <cstdint>

// For MIDI notes 49 to 78: 18-ms kernels at harmonics 1 to 6 and 26-ms kernels at the odd harmonics 1, 3, 5 and 7
// of the note an octave below.
namespace decision73
{
    class SplitKernelBank
    {
    public:
        static constexpr int kFirstNote = 49;
        static constexpr int kNotes = 30;
        static constexpr int kHarmonics = 6;
        static constexpr int kSubOctaveKernels = 4;

        struct Note
        {
            std::array<DecimatedKernel, kHarmonics> harmonics;
            // Harmonic 2j + 1 of note - 12.
            std::array<DecimatedKernel, kSubOctaveKernels> subOctave;
        };

        explicit SplitKernelBank (int sampleRate);

        int32_t sampleRate;
        int32_t shortTaps;
        int32_t longTaps;
        // Note 49 + index.
        std::array<Note, kNotes> notes;
    };
}
