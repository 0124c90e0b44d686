/*
 * Fills all kernels once at construction, so that each note has a short set at its own harmonics
 * and a long set at the octave below's odd harmonics.
 */
#include "tracker_engine/decision/SplitKernelBank.h"

#include <cmath>

namespace decision73
{
    // Lengths are a quarter of the full-rate sample count, made odd by the lowest bit: at 48000,
    // 216 becomes 217 and 312 becomes 313.
    SplitKernelBank::SplitKernelBank (int rate)
        : sampleRate (rate),
          shortTaps (static_cast<int32_t> (std::lround (0.018f * static_cast<float> (rate) * 0.25f)) | 1),
          longTaps (static_cast<int32_t> (std::lround (static_cast<float> (rate) * 0.026f * 0.25f)) | 1)
    {
        for (int n = 0; n < kNotes; ++n)
        {
            auto& note = notes[static_cast<size_t> (n)];
            const float f = NoteHz (kFirstNote + n);
            for (int h = 1; h <= kHarmonics; ++h)
                FillDecimatedKernel (note.harmonics[static_cast<size_t> (h - 1)], shortTaps, static_cast<float> (h) * f, rate);
            // Even harmonics of this lower note would fall on the note's own harmonics, so only
            // odd ones tell the two apart.
            const float below = NoteHz (kFirstNote + n - 12);
            for (int j = 0; j < kSubOctaveKernels; ++j)
                FillDecimatedKernel (note.subOctave[static_cast<size_t> (j)], longTaps,
                                     static_cast<float> (2 * j + 1) * below, rate);
        }
    }
}
