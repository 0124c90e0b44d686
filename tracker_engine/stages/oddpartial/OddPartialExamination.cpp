/*
 * Examines, once per hop, low notes that may be confused with a note twelve numbers higher, and
 * fills one record per frame entry. AnalyseHop makes two passes: the first stamps presence and
 * onset times by note number, the second uses those stamps to choose which notes to measure and
 * then scores them. Stamps, score rings and the previous frame carry over between calls, so hops
 * must come in time order.
 */
#include "tracker_engine/stages/oddpartial/OddPartialExamination.h"

#include "tracker_engine/stages/FrameQueries.h"

#include <algorithm>

namespace oddpartial
{
    namespace
    {
        // Unexplained energy in an even partial with little of it in the odd ones.
        float EvenOnsetScore (const OddPartialEvidence& e) noexcept
        {
            // Squaring makes odd energy count heavily against the score: evenBest 4 gives 3.24 at
            // oddShare 0.1 but only 1 at oddShare 0.5.
            const float odd = 1.0f - e.oddShare;
            return e.evenBest * odd * odd;
        }
    }

    // The spans are cut to whole samples: 529 and 837 at 44100 Hz.
    OddPartialExamination::OddPartialExamination (int32_t rate)
        : analysis (rate),
          upperPresentSpan (static_cast<uint64_t> (rate * 0.012)),
          upperOnsetSpan (static_cast<uint64_t> (rate * 0.019))
    {
    }

    void OddPartialExamination::Reset() noexcept
    {
        analysis.Reset();
        lastPresent.fill (0);
        lastOnset.fill (0);
        lastExamined.fill (0);
        for (auto& ring : scoreRing)
            ring.fill (0.0f);
        previousFrame = {};
    }

    OddPartialNoteRecords OddPartialExamination::AnalyseHop (const TrackerFrame& inner,
                                                             const TrackerFrame& analysed) noexcept
    {
        OddPartialNoteRecords records {};
        const uint64_t t = inner.header;
        const int32_t count = stages::ValidCount (inner);
        const int32_t previousCount = stages::ValidCount (previousFrame);
        std::array<int32_t, TrackerFrame::kMaximumNotes> numbers {};
        for (int32_t i = 0; i < count; ++i)
            numbers[static_cast<size_t> (i)] = stages::NoteNumber (inner.notes[i].pitch);

        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t n = numbers[static_cast<size_t> (i)];
            if (n < 0 || n >= kNumbers)
                continue;
            // Stamped before the second pass starts, since the upper octave may stand after its
            // low note in the frame. A stamp of 0 means never.
            lastPresent[static_cast<size_t> (n)] = t;
            // New unless the previous hop had this key on this number: a bend past a semitone is new too.
            bool continued = false;
            for (int32_t j = 0; j < previousCount; ++j)
                continued = continued
                         || (previousFrame.notes[j].key == analysed.notes[i].key
                             && stages::NoteNumber (previousFrame.notes[j].pitch) == n);
            if (!continued)
                lastOnset[static_cast<size_t> (n)] = t;
        }

        const uint64_t block = t / OddPartialAnalysis::kBlockLength;
        const auto slot = static_cast<size_t> ((t / live::kHopLength) % kScoreSlots);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t n = numbers[static_cast<size_t> (i)];
            if (n < OddPartialAnalysis::kLowestNote || n > OddPartialAnalysis::kHighestNote
                || stages::SoleEntryWithNumber (inner, n) != i)
                continue;
            // n is at most 66 here, so n + 12 stays inside the 128-entry tables.
            const uint64_t upperPresent = lastPresent[static_cast<size_t> (n + 12)];
            if (upperPresent == 0 || t - upperPresent > upperPresentSpan)
                continue;

            auto& record = records[static_cast<size_t> (i)];
            record.examined = 1;
            record.current = analysis.MeasureNote (n, block, inner);
            // Block 0 has no predecessor; block - 1 would wrap round.
            if (block > 0)
                record.previous = analysis.MeasureNote (n, block - 1, inner);

            auto& ring = scoreRing[static_cast<size_t> (n)];
            // A hop overwrites only its own slot, so after a gap the other slots would still hold
            // scores from before it.
            if (t - lastExamined[static_cast<size_t> (n)] > live::kHopLength)
                ring.fill (0.0f);
            lastExamined[static_cast<size_t> (n)] = t;
            ring[slot] = std::max (EvenOnsetScore (record.current), EvenOnsetScore (record.previous));
            record.evenOnsetScore = *std::max_element (ring.begin(), ring.end());

            const uint64_t upperOnset = lastOnset[static_cast<size_t> (n + 12)];
            record.upperOnsetRecent = upperOnset != 0 && t - upperOnset <= upperOnsetSpan ? 1 : 0;
        }
        // Keeps the re-keyed frame, so that next hop a changed key on the same number counts as an
        // onset.
        previousFrame = analysed;
        return records;
    }
}
