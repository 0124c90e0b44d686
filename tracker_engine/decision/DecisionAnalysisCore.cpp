/*
 * Decides which evidence notes pass on to the unvetoed frame. Each frame, notes are first matched
 * to blocks that remember when they began, then to ring tracks that add neighbouring notes and an
 * onset, and last to candidate records held per pitch. A candidate with an earlier note an octave
 * below is fitted once around its onset and tested again on later frames. Its watch turns those
 * results into a lasting veto, which keeps the note out until the candidate is reset.
 */
#include "tracker_engine/decision/DecisionAnalysisCore.h"

#include "tracker_engine/decision/SourceTestSets.h"
#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        int EvidenceNoteCount (const TrackerFrame& frame) noexcept
        {
            // The per-note arrays have kEvidenceNotes entries, so a count outside that range is
            // cut to fit.
            return std::clamp (frame.count, 0, kEvidenceNotes);
        }

        // Guards the tables that are indexed by pitch; notes that fail it get no block.
        bool IsMidiPitch (int32_t pitch) noexcept { return pitch >= 0 && pitch < DecisionAnalysisCore::kPitches; }
    }

    // Continuing notes claim their blocks in a first pass, before new notes take free ones; in a
    // single pass a new note could take the block of a note further down the frame.
    void ShortRingAnalysis::Analyse (const TrackerFrame& evidence) noexcept
    {
        const int count = EvidenceNoteCount (evidence);
        evidenceBlock.fill (-1);
        std::array<bool, kEvidenceNotes> taken {};
        std::array<int32_t, kEvidenceNotes> pitches {};
        for (int i = 0; i < count; ++i)
        {
            pitches[static_cast<size_t> (i)] = stages::NoteNumber (evidence.notes[i].pitch);
            if (! IsMidiPitch (pitches[static_cast<size_t> (i)]))
                continue;
            for (size_t k = 0; k < blocks.size(); ++k)
            {
                // The taken flag gives two notes with equal key and pitch separate blocks. A note
                // whose number changes under the same key does not match and starts anew.
                if (! taken[k] && blocks[k].key == evidence.notes[i].key && blocks[k].pitch == pitches[static_cast<size_t> (i)])
                {
                    taken[k] = true;
                    evidenceBlock[static_cast<size_t> (i)] = static_cast<int32_t> (k);
                    break;
                }
            }
        }
        for (int i = 0; i < count; ++i)
        {
            if (evidenceBlock[static_cast<size_t> (i)] >= 0 || ! IsMidiPitch (pitches[static_cast<size_t> (i)]))
                continue;
            // At most kEvidenceNotes notes claim one block each, so a free one remains for every
            // note that reaches this line.
            const auto k = static_cast<size_t> (std::find (taken.begin(), taken.end(), false) - taken.begin());
            taken[k] = true;
            // The start position is the ring's written count when the note is first seen, and
            // stays as long as the block is matched.
            blocks[k] = { evidence.notes[i].key, shortSampleRing.written, pitches[static_cast<size_t> (i)] };
            evidenceBlock[static_cast<size_t> (i)] = static_cast<int32_t> (k);
        }
        for (size_t k = 0; k < blocks.size(); ++k)
        {
            // Without its key the block no longer matches, so a note that returns with a nonzero
            // key after a gap gets a new start position.
            if (! taken[k])
                blocks[k].key = 0;
        }
    }

    void LongRingAnalysis::Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base) noexcept
    {
        // Must run first: it assigns the blocks and evidenceBlock entries that everything below
        // reads.
        shortAnalysis.Analyse (evidence);
        const int count = EvidenceNoteCount (evidence);
        const auto& blocks = shortAnalysis.blocks;
        const auto onsetReach = static_cast<uint64_t> (static_cast<float> (sampleRate) * 0.042f);
        for (int i = 0; i < count; ++i)
        {
            const int32_t v = shortAnalysis.evidenceBlock[static_cast<size_t> (i)];
            evidenceTrack[static_cast<size_t> (i)] = v;
            if (v < 0)
                continue;
            const auto& block = blocks[static_cast<size_t> (v)];
            auto& track = ringTracks[static_cast<size_t> (v)];
            // The start position is part of the identity, so a key that comes back after a gap
            // also drops the old onset.
            if (track.key != block.key || track.pitch != block.pitch || track.startPosition != block.startPosition)
            {
                track = RingTrack {};
                track.key = block.key;
                track.startPosition = block.startPosition;
                track.pitch = block.pitch;
            }

            const int32_t p = track.pitch;
            bool octaveBelowEarlier = false;
            int32_t neighbours = 0;
            std::array<int32_t, 2> first { -1, -1 };
            // Pitches outside 49..78 skip the search and stay unpaired.
            for (int j = 0; j < count && p >= 49 && p <= 78; ++j)
            {
                const int32_t w = shortAnalysis.evidenceBlock[static_cast<size_t> (j)];
                if (w < 0)
                    continue;
                const auto& other = blocks[static_cast<size_t> (w)];
                const int32_t q = other.pitch;
                if (q == p - 12 && other.startPosition < block.startPosition)
                    octaveBelowEarlier = true;
                const int32_t distance = std::abs (q - p);
                // The distance limits leave out the note itself, its semitone neighbours and the
                // octave. All matches are counted, but only the first two are kept.
                if (q >= 52 && q <= 78 && distance >= 2 && distance <= 10)
                {
                    if (neighbours < 2)
                        first[static_cast<size_t> (neighbours)] = q;
                    ++neighbours;
                }
            }
            // Needs an octave-below note that started earlier and at most two neighbours, of
            // different pitch. For 64 with an earlier 52 and also 59 and 67, the neighbours are 59
            // and 67; 52 is too far away to count.
            const bool paired = p >= 49 && p <= 78 && octaveBelowEarlier
                                && (neighbours <= 1 || (neighbours == 2 && first[0] != first[1]));
            track.nearNeighbour = -1;
            track.farNeighbour = -1;
            // -1 means unpaired and keeps the core from evaluating the note, whereas 0 is a paired
            // note without neighbours.
            track.neighbourCount = paired ? neighbours : -1;
            if (paired && neighbours == 1)
                track.nearNeighbour = first[0];
            if (paired && neighbours == 2)
            {
                const int32_t d0 = std::abs (first[0] - p);
                const int32_t d1 = std::abs (first[1] - p);
                // The nearer pitch comes first and a tie goes to the lower: 59 and 67 around 64
                // give near 67, far 59, while 60 and 68 give near 60.
                const bool firstNearer = d0 < d1 || (d0 == d1 && first[0] < first[1]);
                track.nearNeighbour = firstNearer ? first[0] : first[1];
                track.farNeighbour = firstNearer ? first[1] : first[0];
            }

            // An onset once found is kept for the life of the track, so later frames do not move
            // the point the fits are built on.
            if (! paired || track.onsetPosition != 0)
                continue;
            const auto& onset = base.confirmations[static_cast<size_t> (p)];
            // A confirmation counts only if it was queried at or up to 256 samples before the
            // start; testing the order first keeps the unsigned difference from wrapping.
            if (onset.queryTime != 0 && track.startPosition >= onset.queryTime && track.startPosition - onset.queryTime <= 256)
                track.onsetPosition = onset.analysisTime;
            // Otherwise the onset is put 42 ms before the start, about 2016 samples at 48 kHz. A
            // start no later than that leaves it at 0, meaning unknown, and the next frame tries
            // again.
            if (track.onsetPosition == 0 && track.startPosition > onsetReach)
                track.onsetPosition = track.startPosition - onsetReach;
        }
    }

    // Sets the veto after two steady cells in a row, each within reach of the latest growth. With
    // a reach of 5760, growth at 10000 followed by steady cells at 10256 and 10512 is enough; a
    // cell that is not steady in between restarts the count.
    void VariantWatch::Observe (const TrackCell& cell, uint64_t now, uint64_t reach) noexcept
    {
        if (IsGrowth (cell))
            eventPosition = now;
        // The veto is never withdrawn here; only replacing the whole watch clears it.
        if (veto)
            return;
        const bool afterGrowth = eventPosition != 0 && now - eventPosition <= reach;
        counter = afterGrowth && IsSteady (cell) ? counter + 1 : 0;
        if (counter >= 2)
            veto = true;
    }

    uint64_t DecisionAnalysisCore::Samples (float seconds) const noexcept
    {
        return static_cast<uint64_t> (static_cast<float> (sampleRate) * seconds);
    }

    void DecisionAnalysisCore::Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base,
                                        TrackerFrame& unvetoed) noexcept
    {
        // Brings the tracks up to date before the candidates copy from them.
        ringAnalysis.Analyse (evidence, base);
        for (auto& cells : trackCells)
            cells.fill (TrackCell {});
        evidenceScore.fill (0.0f);
        evidenceVerdict.fill (0);
        // Notes are appended from unvetoed.count on, and the count is not reset here, so the
        // caller passes a frame without notes.
        unvetoed.header = evidence.header;

        const uint64_t now = longSampleRingB.written;
        const int count = EvidenceNoteCount (evidence);
        for (int i = 0; i < count; ++i)
        {
            const auto index = static_cast<size_t> (i);
            const int32_t v = ringAnalysis.evidenceTrack[index];
            // Notes without a track cannot be tested and pass through unchanged.
            if (v < 0)
            {
                evidenceCandidate[index] = -1;
                unvetoed.notes[unvetoed.count++] = evidence.notes[i];
                continue;
            }
            const auto& track = ringAnalysis.ringTracks[static_cast<size_t> (v)];
            evidenceCandidate[index] = track.pitch;
            auto& candidate = candidates[static_cast<size_t> (track.pitch)];
            // A new key or start position at this pitch is a new note, so fits and veto of the
            // previous one must not carry over.
            if (candidate.key != track.key || candidate.startPosition != track.startPosition
                || candidate.pitch != track.pitch)
            {
                candidate = CandidateRecord {};
                candidate.pitch = track.pitch;
                candidate.key = track.key;
                candidate.startPosition = track.startPosition;
            }
            // The fits and the watch hold only for the neighbours and onset they were made with. A
            // change to any of these discards them, which also lifts an existing veto.
            if (candidate.nearNeighbour != track.nearNeighbour || candidate.farNeighbour != track.farNeighbour
                || candidate.onsetPosition != track.onsetPosition || candidate.neighbourCount != track.neighbourCount)
            {
                candidate.nearNeighbour = track.nearNeighbour;
                candidate.farNeighbour = track.farNeighbour;
                candidate.onsetPosition = track.onsetPosition;
                candidate.neighbourCount = track.neighbourCount;
                candidate.gridFit = PartialMotion {};
                candidate.kernelFit = SourceModel {};
                candidate.variantWatch.fill (VariantWatch {});
            }
            // The onset and the 0.13 s after it must still lie in the ring.
            if (candidate.neighbourCount >= 0 && candidate.onsetPosition != 0 && now >= candidate.onsetPosition
                && now - candidate.startPosition <= Samples (0.32f)
                && now - candidate.onsetPosition + Samples (0.13f) <= InputRing::kMask)
                EvaluateCandidate (candidate, i);
            // Checked after the evaluation, so a veto reached in this frame already applies. It
            // also holds once the note is older than 0.32 s and is no longer evaluated.
            if (! candidate.variantWatch[kWatchedVariant].veto)
                unvetoed.notes[unvetoed.count++] = evidence.notes[i];
        }
    }

    void DecisionAnalysisCore::EvaluateCandidate (CandidateRecord& candidate, int noteIndex) noexcept
    {
        const uint64_t now = longSampleRingB.written;
        // Position 0 marks a fit not yet made, so each fit is normally computed once and reused;
        // one that comes back with position 0 is tried again at the next evaluation.
        if (candidate.gridFit.position == 0)
            candidate.gridFit = FitPartialMotion (noteGrid, candidate.pitch, candidate.nearNeighbour,
                                                  candidate.farNeighbour, candidate.onsetPosition, longSampleRingB);
        if (candidate.kernelFit.position == 0)
            candidate.kernelFit = FitNeighbourSources (harmonicKernels, noteGrid, candidate.pitch, candidate.nearNeighbour,
                                                       candidate.farNeighbour, candidate.onsetPosition, longSampleRingB);
        const auto sets = EvaluateSourceTests (harmonicKernels, noteGrid, candidate.gridFit, candidate.kernelFit,
                                               candidate.nearNeighbour, candidate.farNeighbour, now, longSampleRingB);
        // Without a strong peak the watch does not see this step at all: its steady count is
        // neither raised nor reset.
        if (sets.strongPeaks == 0)
            return;
        const auto index = static_cast<size_t> (noteIndex);
        evidenceScore[index] = sets.modelScore;
        evidenceVerdict[index] = sets.strongPeaks;
        // The cell is filed under the note's place in this frame, while the watch belongs to the
        // candidate and so survives a change of order between frames.
        const auto& cell = trackCells[index][kWatchedVariant] = SummarizeDeviation (sets.sourceBlend, sets.reference.value);
        candidate.variantWatch[kWatchedVariant].Observe (cell, now, Samples (0.12f));
    }

    // evidenceBlock needs no clearing, since Analyse refills it before use.
    void ShortRingAnalysis::Reset() noexcept
    {
        shortSampleRing.Clear();
        std::fill (blocks.begin(), blocks.end(), ShortRingBlock {});
    }

    void LongRingAnalysis::Reset() noexcept
    {
        shortAnalysis.Reset();
        longSampleRingA.Clear();
        std::fill (ringTracks.begin(), ringTracks.end(), RingTrack {});
        for (auto& cells : trackCells)
            cells.fill (TrackCell {});
    }

    DecisionAnalysisCore::DecisionAnalysisCore (int rate, int analysisMode)
        : sampleRate (rate),
          mode (analysisMode),
          ringAnalysis (rate, 0),
          noteGrid (rate, kGridMilliseconds),
          harmonicKernels (rate)
    {
        // Row 0 leaves the harmonics unturned; the other rows pair opposite angles. Harmonic k
        // turns k times as far: row 1 at k = 3 turns by 0.48 rad, giving about (0.887, 0.462).
        constexpr std::array<float, kLags> turns { 0.0f, 0.16f, -0.16f, 0.32f, -0.32f, 0.52f, -0.52f };
        for (size_t row = 0; row < turns.size(); ++row)
        {
            for (int k = 1; k <= kHarmonics; ++k)
            {
                const float angle = turns[row] * static_cast<float> (k);
                lagRotations[row][static_cast<size_t> (k - 1)] = { std::cos (angle), std::sin (angle) };
            }
        }
    }

    // The candidates store ring positions, so they are cleared together with the rings. The lag
    // rotations stay, as they do not depend on the input.
    void DecisionAnalysisCore::Reset() noexcept
    {
        ringAnalysis.Reset();
        harmonicKernels.AdvanceCacheGeneration();
        longSampleRingB.Clear();
        std::fill (candidates.begin(), candidates.end(), CandidateRecord {});
        for (auto& cells : trackCells)
            cells.fill (TrackCell {});
        evidenceScore.fill (0.0f);
        evidenceVerdict.fill (0);
    }
}
