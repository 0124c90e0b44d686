/*
 * Checks which notes OctaveEvidence lists as candidates and how it scores them. A candidate pairs
 * a held low note with a note above it; the caller pushes samples and passes a frame of notes to
 * ScoreCandidates whenever it wants the list. The table test feeds silence, so that the choice of
 * notes is seen apart from the scores. The last test plays a synthetic guitar and follows the
 * score of the low note across a second pluck.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/octave/OctaveEvidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <vector>

using octave::OctaveEvidence;
using octave_test::Frame;

namespace
{
    using Notes = std::vector<std::pair<uint64_t, float>>;
    using Candidates = std::vector<std::tuple<uint64_t, int32_t, int32_t>>;

    // Leaves out the score, so that the choice of notes can be compared exactly with a table row.
    // Entries at or beyond count are not read.
    Candidates Listed (const octave::OctaveCandidateList& list)
    {
        Candidates out;
        for (int32_t i = 0; i < list.count; ++i)
            out.emplace_back (list.candidates[i].key, list.candidates[i].lower, list.candidates[i].upper);
        return out;
    }
}

TEST (OctaveEvidence, FailsOnlyThroughItsAnalysers)
{
    EXPECT_THROW (OctaveEvidence (22050), std::invalid_argument);
    EXPECT_NO_THROW (OctaveEvidence (44100));
}

TEST (OctaveEvidence, ChoosesHeldLowNotesWithOneNoteAFewSemitonesAbove)
{
    constexpr int32_t rate = 48000;
    // 91 ms and 90 ms at this rate.
    constexpr uint64_t oldEnough = 4368;
    // Exactly 90 ms must still be refused, so the age limit lies above 4320 samples and no higher
    // than 4368.
    constexpr uint64_t tooYoung = 4320;
    struct Case
    {
        const char* name;
        // The notes of the first frame; those in now follow age samples later, and only the second
        // frame's list is checked.
        Notes before;
        Notes now;
        uint64_t age;
        Candidates expected;
    };
    // Pitches count by their nearest semitone: 45.3 is still 45 and keeps its age, while 45.0 and
    // 45.4 share a semitone and neither is listed. In the row with 45, 60 and 57, note 45 takes 57
    // (12 above) because 60 is 15 above, and 57 is itself a low note that takes 60 (3 above).
    const std::vector<Case> cases {
        { "E2 under E3", { { 1, 40.0f }, { 2, 52.0f } }, { { 1, 40.0f }, { 2, 52.0f } }, oldEnough, { { 1, 40, 52 } } },
        { "E4 is the highest low note", { { 1, 64.0f }, { 2, 76.0f } }, { { 1, 64.0f }, { 2, 76.0f } }, oldEnough, { { 1, 64, 76 } } },
        { "39 is too low", { { 1, 39.0f }, { 2, 51.0f } }, { { 1, 39.0f }, { 2, 51.0f } }, oldEnough, {} },
        { "65 is too high", { { 1, 65.0f }, { 2, 77.0f } }, { { 1, 65.0f }, { 2, 77.0f } }, oldEnough, {} },
        { "90 ms is too young", { { 1, 45.0f }, { 2, 57.0f } }, { { 1, 45.0f }, { 2, 57.0f } }, tooYoung, {} },
        { "a fraction of a semitone keeps the age", { { 1, 45.0f }, { 2, 57.0f } }, { { 1, 45.3f }, { 2, 57.0f } }, oldEnough, { { 1, 45, 57 } } },
        { "a new semitone starts a new age", { { 1, 44.0f }, { 2, 57.0f } }, { { 1, 45.0f }, { 2, 57.0f } }, oldEnough, {} },
        { "a new key starts a new age", { { 1, 45.0f }, { 2, 57.0f } }, { { 3, 45.0f }, { 2, 57.0f } }, oldEnough, {} },
        { "two notes within half a semitone", { { 1, 45.0f }, { 3, 45.4f }, { 2, 57.0f } },
          { { 1, 45.0f }, { 3, 45.4f }, { 2, 57.0f } }, oldEnough, {} },
        { "the nearest note 3 to 14 above is the upper one", { { 1, 45.0f }, { 2, 60.0f }, { 3, 57.0f } },
          { { 1, 45.0f }, { 2, 60.0f }, { 3, 57.0f } }, oldEnough, { { 1, 45, 57 }, { 3, 57, 60 } } },
        { "15 above is too far", { { 1, 45.0f }, { 2, 60.0f } }, { { 1, 45.0f }, { 2, 60.0f } }, oldEnough, {} },
        { "14 above is near enough", { { 1, 45.0f }, { 2, 59.0f } }, { { 1, 45.0f }, { 2, 59.0f } }, oldEnough, { { 1, 45, 59 } } },
        { "2 above is too near, 3 above will do", { { 1, 45.0f }, { 2, 47.0f }, { 3, 48.0f } },
          { { 1, 45.0f }, { 2, 47.0f }, { 3, 48.0f } }, oldEnough, { { 1, 45, 48 } } },
    };

    OctaveEvidence evidence (rate);
    for (const auto& c : cases)
    {
        // The rows reuse the same keys and the same start position, so ages left from the row
        // before would spoil the next one.
        evidence.Reset();
        constexpr uint64_t start = 100000;
        for (uint64_t t = 0; t < 40 * live::kHopLength; ++t)
            evidence.PushSample (0.0f);
        // No samples are pushed between the two frames, so a note's age can come only from their
        // positions, for example 104368 - 100000 = 4368.
        evidence.ScoreCandidates (Frame (start, c.before));
        const auto list = evidence.ScoreCandidates (Frame (start + c.age, c.now));
        EXPECT_EQ (Listed (list), c.expected) << c.name;
        // Silence gives no evidence, yet every chosen note is listed.
        for (int32_t i = 0; i < list.count; ++i)
            EXPECT_EQ (list.candidates[i].score, 0.0f) << c.name;
    }
}

TEST (OctaveEvidence, ScoresALowNotePluckedAgainUnderARingingUpperNote)
{
    // E2 and E3 ring together; a second later the low E string is either plucked again or left ringing. The inner
    // stage reports both as unbroken notes.
    for (const int32_t rate : { 44100, 48000 })
    {
        // Returns the largest score of the low note before 1.0 s and from 1.0 s on. The two calls
        // differ in the second pluck alone.
        const auto scoreAround = [rate] (bool pluckAgain)
        {
            PluckedGuitar guitar (rate, 5);
            guitar.Add ({ .onset = 0.05, .duration = 3.0, .string = 0, .pitch = 40.0 });
            guitar.Add ({ .onset = 0.05, .duration = 3.0, .string = 2, .pitch = 52.0, .velocity = 0.7f });
            if (pluckAgain)
                guitar.Add ({ .onset = 1.0, .duration = 1.0, .string = 0, .pitch = 40.0 });
            const auto recording = guitar.Play (1.3);

            OctaveEvidence evidence (rate);
            float before = 0.0f;
            float after = 0.0f;
            const auto& samples = recording.mono;
            for (size_t i = 0; i < samples.size(); ++i)
            {
                evidence.PushSample (samples[i]);
                // Frames come at whole hops, and i + 1 is the number of samples pushed so far, so
                // the frame's position agrees with the audio heard.
                if ((i + 1) % live::kHopLength != 0)
                    continue;
                const double seconds = static_cast<double> (i + 1) / rate;
                // Both notes appear just after their onset at 0.05 s and keep keys 1 and 2 to the
                // end, so the second pluck can be noticed in the audio alone.
                const Notes notes = seconds > 0.06 ? Notes { { 1, 40.0f }, { 2, 52.0f } } : Notes {};
                const auto list = evidence.ScoreCandidates (Frame (i + 1, notes));
                // The conditional yields a reference, so the maximum is written to whichever of
                // before and after was selected. A frame at exactly 1.0 s counts as after.
                for (int32_t c = 0; c < list.count; ++c)
                    if (list.candidates[c].key == 1)
                        (seconds < 1.0 ? before : after) = std::max (seconds < 1.0 ? before : after, list.candidates[c].score);
            }
            return std::pair { before, after };
        };
        const auto [ringingBefore, ringing] = scoreAround (false);
        const auto [pluckedBefore, plucked] = scoreAround (true);
        std::printf ("%d Hz: E2 left ringing %.2f, plucked again %.2f (largest before the second pluck %.2f)\n", rate,
                     ringing, plucked, std::max (ringingBefore, pluckedBefore));
        // The floor of 1 matters beside the ratio below: with two scores close to zero, a factor
        // of two would prove little.
        EXPECT_GT (plucked, 1.0f) << rate;
        EXPECT_GT (plucked, 2.0f * ringing) << rate;
    }
}
