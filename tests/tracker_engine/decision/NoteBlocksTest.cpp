/*
 * Feeds LongRingAnalysis hand-built frames hop by hop and checks which block and track each note
 * gets, which neighbours it is paired with and where its onset is placed. Each hop moves the ring
 * on by 128 samples before the frame is analysed, so the expected start positions are sums of the
 * samples appended so far. Blocks and tracks carry over from one hop to the next, which makes the
 * order of the hops part of each test.
 */
#include "tracker_engine/decision/DecisionAnalysisCore.h"
#include "tracker_engine/evidence/BaseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using decision73::LongRingAnalysis;

namespace
{
    struct Note
    {
        uint64_t key;
        float pitch;
    };

    // A count of zero or more goes through as given, even above the number of notes; a negative
    // one means the size of the list. At most six notes are copied.
    TrackerFrame FrameOf (const std::vector<Note>& notes, int32_t count = -1)
    {
        TrackerFrame frame;
        frame.count = count >= 0 ? count : static_cast<int32_t> (notes.size());
        for (size_t i = 0; i < notes.size() && i < 6; ++i)
            frame.notes[i] = { notes[i].key, notes[i].pitch, 0.0f };
        return frame;
    }

    struct Rig
    {
        explicit Rig (int rate = 44100)
            : analysis (std::make_unique<LongRingAnalysis> (rate, 0)), base (std::make_unique<agreement57::BaseAnalysis> (rate, 7, 2.5f))
        {
        }

        // One hop of 128 samples, then the analysis of the frame.
        void Hop (const std::vector<Note>& notes, int32_t count = -1)
        {
            // The append comes first so that the analysis sees the end of this hop: a note new in
            // the first hop starts at 128, not at 0.
            analysis->shortAnalysis.shortSampleRing.Append (nullptr, 128);
            analysis->Analyse (FrameOf (notes, count), *base);
        }

        // Valid just for a note tracked in the last hop. An untracked note has -1 in
        // evidenceTrack, which the cast would turn into a huge index.
        const decision73::RingTrack& TrackOf (int note) const
        {
            return analysis->ringTracks[static_cast<size_t> (analysis->evidenceTrack[static_cast<size_t> (note)])];
        }

        std::unique_ptr<LongRingAnalysis> analysis;
        std::unique_ptr<agreement57::BaseAnalysis> base;
    };
}

TEST (NoteBlocksTest, NotesKeepTheirBlocksAndStartOverAfterAMissingHop)
{
    Rig rig;
    rig.Hop ({ { 5, 64.2f }, { 5, 63.8f }, { 9, 52.0f } });
    const auto& s = rig.analysis->shortAnalysis;
    EXPECT_EQ (s.evidenceBlock[0], 0);
    EXPECT_EQ (s.evidenceBlock[1], 1) << "same key and rounded pitch: the second takes a fresh block";
    EXPECT_EQ (s.evidenceBlock[2], 2);
    EXPECT_EQ (s.blocks[1].startPosition, 128u);

    // evidenceBlock is indexed by place in the frame, so the swapped order swaps the entries. Key
    // 9 at 52.4 still rounds to 52 and keeps block 2.
    rig.Hop ({ { 9, 52.4f }, { 5, 64.0f } });
    EXPECT_EQ (s.evidenceBlock[0], 2);
    EXPECT_EQ (s.evidenceBlock[1], 0);
    EXPECT_EQ (s.blocks[1].key, 0u) << "released";
    EXPECT_EQ (s.blocks[0].startPosition, 128u) << "kept";

    // This hop lacks key 5, which frees block 0. The next one ends at 4 · 128 = 512, the new
    // start.
    rig.Hop ({ { 9, 52.0f } });
    rig.Hop ({ { 9, 52.0f }, { 5, 64.0f } });
    EXPECT_EQ (s.evidenceBlock[1], 0);
    EXPECT_EQ (s.blocks[0].startPosition, 512u) << "a note missing one hop starts over";
    EXPECT_EQ (rig.TrackOf (1).startPosition, 512u);
}

TEST (NoteBlocksTest, PairingWithAnEarlierOctaveBelowAndUpToTwoNeighbours)
{
    struct Case
    {
        const char* name;
        std::vector<Note> later;
        bool lowFirst;
        // A count of 0 is a pairing without neighbours, -1 is no pairing.
        int32_t nearNeighbour, farNeighbour, count;
    };
    // Distances are from note 64: 67 is nearer than 60 (3 against 4), a tie at 3 puts the lower
    // note first, and 54 at ten semitones counts while 75 at eleven does not.
    const Case cases[] {
        { "60 and 67", { { 2, 60.0f }, { 3, 67.0f } }, true, 67, 60, 2 },
        { "61 and 67 at equal distance", { { 3, 67.0f }, { 2, 61.0f } }, true, 61, 67, 2 },
        { "no neighbour", {}, true, -1, -1, 0 },
        { "one neighbour", { { 3, 70.1f } }, true, 70, -1, 1 },
        { "the octave below started later", { { 2, 60.0f } }, false, -1, -1, -1 },
        { "three neighbours", { { 2, 60.0f }, { 3, 62.0f }, { 4, 67.0f } }, true, -1, -1, -1 },
        { "two at one pitch", { { 2, 60.0f }, { 3, 60.0f } }, true, -1, -1, -1 },
        { "51 is no neighbour, 75 too far", { { 2, 54.0f }, { 3, 75.0f } }, true, 54, -1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        std::vector<Note> notes { { 1, 64.0f } };
        // With lowFirst, note 52 starts at 128 and note 64 at 256; otherwise it is the other way
        // round.
        if (c.lowFirst)
            rig.Hop ({ { 7, 52.0f } });
        else
            rig.Hop (notes);
        notes.push_back ({ 7, 52.0f });
        notes.insert (notes.end(), c.later.begin(), c.later.end());
        rig.Hop (notes);
        const auto& track = rig.TrackOf (0);
        EXPECT_EQ (track.pitch, 64);
        EXPECT_EQ (track.nearNeighbour, c.nearNeighbour);
        EXPECT_EQ (track.farNeighbour, c.farNeighbour);
        EXPECT_EQ (track.neighbourCount, c.count);
        // Two hops put the start at 128 or 256, below 1852, so the onset is expected to stay 0 in
        // each case.
        EXPECT_EQ (track.onsetPosition != 0, c.count >= 0 && track.startPosition > 1852);
    }
}

TEST (NoteBlocksTest, TheOnsetComesFromTheEvidenceRecordUpTo256SamplesBeforeTheStart)
{
    struct Case
    {
        int rate;
        uint64_t recordedBefore;
        bool fromRecord;
    };
    for (const Case c : { Case { 44100, 256, true }, Case { 44100, 257, false }, Case { 48000, 257, false },
                          Case { 44100, 0, true } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " " << c.recordedBefore);
        Rig rig (c.rate);
        // Leaves room for three hops, so that note 64, new in the third, starts at exactly 4000.
        rig.analysis->shortAnalysis.shortSampleRing.Append (nullptr, 4000 - 3 * 128);
        rig.Hop ({ { 7, 52.0f } });
        rig.Hop ({ { 7, 52.0f } });
        const uint64_t start = 4000;
        // The record is filed under pitch 64 and must be in place before the hop in which that
        // note starts; 3333 is the onset it offers.
        rig.base->confirmations[64] = { start - c.recordedBefore, 3333, 52 };
        rig.Hop ({ { 7, 52.0f }, { 1, 64.0f } });
        ASSERT_EQ (rig.TrackOf (1).startPosition, start);
        // Without a usable record the onset is a fixed 42 ms before the start: 4000 - 1852 = 2148
        // at 44100 Hz, 4000 - 2016 = 1984 at 48000 Hz.
        EXPECT_EQ (rig.TrackOf (1).onsetPosition, c.fromRecord ? 3333u : start - (c.rate == 44100 ? 1852u : 2016u));

        rig.base->confirmations[64] = { start, 3999, 52 };
        rig.Hop ({ { 7, 52.0f }, { 1, 64.0f } });
        EXPECT_EQ (rig.TrackOf (1).onsetPosition, c.fromRecord ? 3333u : start - (c.rate == 44100 ? 1852u : 2016u))
            << "estimated once";
    }
}

TEST (NoteBlocksTest, NotesWithoutAMidiPitchAndCountsAboveSixAreUntracked)
{
    Rig rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -0.6 and 127.6 round to -1 and 128, just outside the MIDI range. The fifth note still gets
    // block 0, since rejected notes use up no block.
    rig.Hop ({ { 1, nan }, { 2, 1.0e9f }, { 3, -0.6f }, { 4, 127.6f }, { 5, 64.0f }, { 6, INFINITY } }, 1000);
    const auto& s = rig.analysis->shortAnalysis;
    const std::array<int32_t, 6> blocks { -1, -1, -1, -1, 0, -1 };
    EXPECT_EQ (s.evidenceBlock, blocks);
    EXPECT_EQ (rig.analysis->evidenceTrack, blocks);
    EXPECT_EQ (s.blocks[0].key, 5u);
    EXPECT_EQ (s.blocks[1].key, 0u);

    auto negative = FrameOf ({ { 5, 64.0f } });
    // Set by hand because FrameOf replaces a negative count with the list's size.
    negative.count = -3;
    rig.analysis->Analyse (negative, *rig.base);
    EXPECT_EQ (s.blocks[0].key, 0u) << "a negative count holds no notes";
}
