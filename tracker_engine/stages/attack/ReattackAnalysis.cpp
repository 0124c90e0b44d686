#include "tracker_engine/stages/attack/ReattackAnalysis.h"

#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace attack
{
    namespace
    {
        int32_t ValidCount (const TrackerFrame& frame) noexcept
        {
            return std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        }

        // The entry with note number n when exactly one entry has it, else -1.
        int32_t SoleEntry (const TrackerFrame& frame, int32_t n) noexcept
        {
            int32_t found = -1;
            for (int32_t i = 0; i < ValidCount (frame); ++i)
                if (stages::NoteNumber (frame.notes[i].pitch) == n)
                {
                    if (found >= 0)
                        return -1;
                    found = i;
                }
            return found;
        }

        bool HasKey (const TrackerFrame& frame, uint64_t key) noexcept
        {
            for (int32_t i = 0; i < ValidCount (frame); ++i)
                if (frame.notes[i].key == key)
                    return true;
            return false;
        }
    }

    ReattackAnalysis::ReattackAnalysis (int32_t sampleRate) noexcept
        : firstMeasured (static_cast<uint64_t> (sampleRate * 0.032)),
          shortDelay (static_cast<uint64_t> (std::lround (sampleRate * 0.008))),
          longDelay (static_cast<uint64_t> (std::lround (sampleRate * 0.032)))
    {
    }

    void ReattackAnalysis::Reset() noexcept { previousFrame = {}; }

    ReattackMeasures ReattackAnalysis::Analyse (const sustain::SustainAnalysis& sustain,
                                                const TrackerFrame& inner) noexcept
    {
        ReattackMeasures result;
        const uint64_t t = inner.header;
        for (int32_t k = 0; k < ValidCount (inner); ++k)
        {
            const int32_t n = stages::NoteNumber (inner.notes[k].pitch);
            if (n < kLowestNote || n > kHighestNote || SoleEntry (inner, n) != k)
                continue;
            const int32_t before = SoleEntry (previousFrame, n);
            if (before < 0)
                continue;
            // Only a number whose old key has gone and whose new key is new is a re-attack.
            if (HasKey (previousFrame, inner.notes[k].key) || HasKey (inner, previousFrame.notes[before].key))
                continue;
            if (t < firstMeasured)
                continue;

            result.measured[static_cast<size_t> (k)] = 1;
            const auto early = sustain.MeasureCandidate (n, t - shortDelay, true);
            const auto late = sustain.MeasureCandidate (n, t - longDelay, true);
            const float strength = std::sqrt (early.freshFraction) * early.onsetScore * early.freshShare;
            auto& note = result.notes[static_cast<size_t> (k)];
            note.growth = strength
                / (std::max (late.freshShare, 0.15f) * std::sqrt (late.freshFraction) * late.onsetScore + 0.2f);
            note.dominance = (early.onsetScore + 0.25f) / (early.rivalOnsetScore + 0.25f);
            note.strength = strength;
            note.rival = early.rivalNote >= 0 ? 1 : 0;
        }
        previousFrame = inner;
        return result;
    }
}
