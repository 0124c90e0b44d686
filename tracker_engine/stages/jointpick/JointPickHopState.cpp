/*
 * Counts each inner note's age in hops by matching its key against the keys of the hop before,
 * then gathers evidence for young low notes and their octaves. The analyser must take its hop step
 * before any pair is evaluated. The stored keys and ages are replaced at the end of each call, so
 * ages are right only with one call per hop.
 */
#include "tracker_engine/stages/jointpick/JointPickHopState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>

namespace jointpick
{
    // Both limits are in samples, cut to whole numbers: 44100 Hz gives 3175 and 2116.
    JointPickHopState::JointPickHopState (int32_t rate)
        : analyser (std::make_unique<JointPickAnalyser> (rate)),
          youngLimit (static_cast<uint64_t> (rate * 0.072)),
          octaveYoungLimit (static_cast<uint64_t> (rate * 0.048))
    {
    }

    JointPickAnalysis JointPickHopState::Analyse (const TrackerFrame& inner) noexcept
    {
        analyser->AnalyseHop();

        JointPickAnalysis result;
        result.frame = inner;
        const int32_t count = stages::ValidCount (inner);
        std::array<int32_t, TrackerFrame::kMaximumNotes> age {};
        std::array<int32_t, TrackerFrame::kMaximumNotes> midi {};
        for (size_t i = 0; i < static_cast<size_t> (count); ++i)
        {
            age[i] = 1;
            for (size_t k = 0; k < keys.size(); ++k)
                if (inner.notes[i].key == keys[k])
                {
                    // Ages stop at 1000, so a long note cannot overflow the counter.
                    age[i] = std::min (ages[k], 999) + 1;
                    break;
                }
            midi[i] = stages::MidiKey (inner.notes[i].pitch);
        }

        const auto hops = [] (int32_t n) { return static_cast<uint64_t> (n) * live::kHopLength; };
        for (size_t i = 0; i < static_cast<size_t> (count); ++i)
        {
            const int32_t p = midi[i];
            if (p < LowNoteSpectra::kLowestNote || p > LowNoteSpectra::kHighestNote || hops (age[i]) > youngLimit)
                continue;
            const auto octave = std::find (midi.begin(), midi.begin() + count, p + 12);
            const bool hasOctave = octave != midi.begin() + count;
            // Without a match this equals count, which in a full frame lies past the arrays, so it
            // is read only under hasOctave.
            const auto o = static_cast<size_t> (octave - midi.begin());
            if (hasOctave && hops (age[o]) < octaveYoungLimit)
                continue;
            result.candidates[static_cast<size_t> (result.count++)]
                = { analyser->EvaluatePair (p, inner), inner.notes[i].key, hasOctave ? inner.notes[o].key : 0, age[i],
                    hasOctave ? age[o] : 0 };
        }

        // Ended notes are forgotten here, so a key that returns after a gap starts again at age 1.
        keys.fill (0);
        ages.fill (0);
        for (size_t i = 0; i < static_cast<size_t> (count); ++i)
        {
            keys[i] = inner.notes[i].key;
            ages[i] = age[i];
        }
        return result;
    }

    void JointPickHopState::Reset() noexcept
    {
        analyser->Reset();
        keys.fill (0);
        ages.fill (0);
    }
}
