/*
 * Removes the continuation of sounding notes from the input and looks in the residual for fresh
 * energy belonging to a low note rather than to the note above it. PushSample feeds one residual
 * to both analysers; ScoreCandidates then advances the hop analysis, filters the frame's notes by
 * age and spacing, and calls Score for those that remain. Note ages carry over between hops in
 * previousNotes.
 */
#include "tracker_engine/stages/octave/OctaveEvidence.h"

#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace octave
{
    namespace
    {
        constexpr int32_t kLowestCandidate = 40;
        constexpr int32_t kHighestCandidate = 64;
    }

    OctaveEvidence::OctaveEvidence (int32_t sampleRate)
        : rate (sampleRate),
          canceller (sampleRate, 0),
          bands (sampleRate),
          source (sampleRate)
    {
    }

    void OctaveEvidence::Reset() noexcept
    {
        canceller.Reset();
        bands.Reset();
        source.Reset();
        previousNotes = {};
    }

    float OctaveEvidence::PushSample (float x) noexcept
    {
        const float residual = canceller.PushSample (x);
        bands.PushSample (residual);
        source.PushSample (residual);
        return residual;
    }

    // The source comparison decides and the band comparison only tilts the result, since its
    // exponent is 0.15 and the added 0.25 keeps a zero difference from erasing the score. With own
    // 4, other 2 and no band difference, t is 2.3 and the score about 1.95.
    float OctaveEvidence::Score (int32_t lower, int32_t upper) const noexcept
    {
        const auto [own, other] = source.Compare (lower, upper);
        const float t = std::max (own - 0.85f * other, 0.0f);
        if (! (t > 1.0f))
            return 0.0f;
        const auto b = bands.Compare (lower, upper);
        float score = std::pow (t + 0.5f, 0.85f) * std::pow (std::max (b.shortF - b.shortA, 0.0f) + 0.25f, 0.15f);
        if (score > 4.0f)
        {
            // A strong score must also look like the low note itself: its octave's harmonics or its own period.
            const float octave = source.Compare (lower, lower + 12).first;
            const auto b12 = bands.Compare (lower, lower + 12);
            // The larger factor wins, so either proof alone keeps the full score; with neither, it
            // can drop to 0.
            score *= std::max (std::clamp ((octave / (own + 0.25f) - 0.055f) / 0.31f, 0.0f, 1.0f),
                               std::clamp (b12.shortF / 2.3f, 0.0f, 1.0f));
        }
        return score;
    }

    OctaveCandidateList OctaveEvidence::ScoreCandidates (const TrackerFrame& frame) noexcept
    {
        canceller.AnalyseHop (frame);
        source.AnalyseHop();

        const int32_t count = std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes);
        std::array<NoteAgeEntry, TrackerFrame::kMaximumNotes> ages {};
        std::array<int32_t, TrackerFrame::kMaximumNotes> rounded {};
        for (int32_t i = 0; i < count; ++i)
        {
            const auto& note = frame.notes[i];
            rounded[i] = stages::NoteNumber (note.pitch);
            // Age restarts at this frame unless both key and rounded note match the previous hop,
            // so a re-pitched note must wait again.
            ages[i] = { note.key, frame.header, rounded[i] };
            for (const auto& previous : previousNotes)
                if (previous.key == note.key && previous.note == rounded[i])
                {
                    ages[i].firstTime = previous.firstTime;
                    break;
                }
        }

        OctaveCandidateList list;
        const double minimumAge = 0.091 * rate;
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t n = rounded[i];
            if (n < kLowestCandidate || n > kHighestCandidate)
                continue;
            if (static_cast<double> (frame.header - ages[i].firstTime) < minimumAge)
                continue;
            int32_t near = 0;
            int32_t upper = -1;
            for (int32_t j = 0; j < count; ++j)
            {
                // The candidate counts itself here, so a near of 2 means another note shares its
                // pitch and the two cannot be told apart. The lowest note in range becomes upper:
                // 45 under 50 and 57 is compared with 50.
                if (std::abs (frame.notes[j].pitch - static_cast<float> (n)) <= 0.5f)
                    ++near;
                if (rounded[j] >= n + 3 && rounded[j] <= n + 14 && (upper < 0 || rounded[j] < upper))
                    upper = rounded[j];
            }
            if (near != 1 || upper < 0)
                continue;
            list.candidates[static_cast<size_t> (list.count++)] = { frame.notes[i].key, n, upper, Score (n, upper) };
        }

        // Replacing the whole array forgets notes absent from this frame; if they return, their
        // age starts at zero.
        previousNotes = ages;
        return list;
    }
}
