/*
 * Finds notes that keep their number but change their key between two hops, and measures each such
 * re-attack. The sustain analysis is asked twice, from 8 ms and from 32 ms back, and the two
 * answers are combined into strength, growth and dominance. The previous frame is the only state
 * kept, so Analyse must run on every hop.
 */
#include "tracker_engine/stages/attack/ReattackAnalysis.h"

#include "tracker_engine/stages/FrameQueries.h"

#include <algorithm>
#include <cmath>

namespace attack
{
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
        std::array<int32_t, TrackerFrame::kMaximumNotes> entries {};
        std::array<int32_t, TrackerFrame::kMaximumNotes> numbers {};
        int32_t count = 0;
        for (int32_t k = 0; k < stages::ValidCount (inner); ++k)
        {
            const int32_t n = stages::NoteNumber (inner.notes[k].pitch);
            // A number held by two entries is skipped, as its old and new keys could not be
            // paired.
            if (n < kLowestNote || n > kHighestNote || stages::SoleEntryWithNumber (inner, n) != k)
                continue;
            const int32_t before = stages::SoleEntryWithNumber (previousFrame, n);
            if (before < 0)
                continue;
            // Only a number whose old key has gone and whose new key is new is a re-attack.
            if (stages::HasKey (previousFrame, inner.notes[k].key) || stages::HasKey (inner, previousFrame.notes[before].key))
                continue;
            // Earlier than this, t - longDelay would wrap below zero; at 44100 Hz both are 1411
            // samples.
            if (t < firstMeasured)
                continue;
            result.measured[static_cast<size_t> (k)] = 1;
            entries[static_cast<size_t> (count)] = k;
            numbers[static_cast<size_t> (count++)] = n;
        }
        // Stored before the early return, so that the next hop compares with this one even when
        // nothing was measured.
        previousFrame = inner;
        if (count == 0)
            return result;

        std::array<sustain::SustainCandidateMeasure, TrackerFrame::kMaximumNotes> early {};
        std::array<sustain::SustainCandidateMeasure, TrackerFrame::kMaximumNotes> late {};
        sustain.MeasureCandidates (numbers.data(), count, t - shortDelay, true, early.data());
        sustain.MeasureCandidates (numbers.data(), count, t - longDelay, true, late.data());
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& m8 = early[static_cast<size_t> (i)];
            const auto& m32 = late[static_cast<size_t> (i)];
            const float strength = std::sqrt (m8.freshFraction) * m8.onsetScore * m8.freshShare;
            // Measures are packed while results follow the frame: if only entry 2 qualifies,
            // entries[0] is 2.
            auto& note = result.notes[static_cast<size_t> (entries[static_cast<size_t> (i)])];
            // The 0.2 keeps the quotient finite when the late product is zero. Strength 0.6
            // against a late share of 0.1 (raised to 0.15), fraction 1 and score 2 gives 0.6 / 0.5
            // = 1.2.
            note.growth = strength
                / (std::max (m32.freshShare, 0.15f) * std::sqrt (m32.freshFraction) * m32.onsetScore + 0.2f);
            note.dominance = (m8.onsetScore + 0.25f) / (m8.rivalOnsetScore + 0.25f);
            note.strength = strength;
            note.rival = m8.rivalNote >= 0 ? 1 : 0;
        }
        return result;
    }
}
