/*
 * Feeds the phase analyser synthetic tones and noise in 128-sample hops and checks the candidates
 * it returns: which notes get one, how long their run is, when evidence appears and how sounding
 * notes share a partial. The helpers keep one convention: push a hop's samples first, then analyse
 * a frame whose header is the sample count reached. Run length and evidence depend on earlier
 * hops, so a test either carries one analyser through successive hops or builds a fresh one per
 * case.
 */
#include "tracker_engine/stages/phasetrack/PartialPhaseAnalyser.h"

#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/live/NoteFrequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    using phasetrack::PartialPhaseAnalyser;

    TrackerFrame Frame (uint64_t header, const std::vector<float>& pitches)
    {
        TrackerFrame frame;
        frame.header = header;
        for (const float pitch : pitches)
        {
            // The count is read before it is raised, so keys run 100, 101, ... in list order. The
            // list must fit into frame.notes.
            frame.notes[frame.count] = { 100u + static_cast<uint64_t> (frame.count), pitch,
                                         static_cast<float> (live::NoteFrequency (pitch)) };
            ++frame.count;
        }
        return frame;
    }

    // Feeds hop after hop of signal (from sample 0) and analyses each with the same notes; returns the last set.
    uppermotion::UpperCandidateSet FeedHops (PartialPhaseAnalyser& analyser, const std::vector<float>& signal, int32_t hops,
                                        const std::vector<float>& pitches, int32_t firstHop = 1)
    {
        uppermotion::UpperCandidateSet set;
        for (int32_t hop = firstHop; hop < firstHop + hops; ++hop)
        {
            for (int32_t i = 0; i < 128; ++i)
            {
                // Hops count from 1: hop 3 covers samples 256 to 383 and is stamped 384. Past the
                // end of the signal the analyser gets silence.
                const auto t = static_cast<size_t> ((hop - 1) * 128 + i);
                analyser.PushSample (t < signal.size() ? signal[t] : 0.0f);
            }
            set = analyser.AnalyseHop (Frame (128 * static_cast<uint64_t> (hop), pitches));
        }
        return set;
    }

    // Exact comparison, so even a tiny score counts as moved, and so does NaN.
    bool AllZero (const std::array<float, 6>& values)
    {
        for (const float v : values)
            if (v != 0.0f)
                return false;
        return true;
    }
}

TEST (PartialPhaseAnalyser, WindowLengthsFollowTheNoteAndRate)
{
    // The window keeps its duration across rates: about 7.75 ms for note 40 (342 / 44100, 372 /
    // 48000) and 2 ms for note 66.
    const PartialPhaseAnalyser at44 (44100), at48 (48000);
    EXPECT_EQ (at44.WindowLength (40), 342);
    EXPECT_EQ (at44.WindowLength (66), 88);
    EXPECT_EQ (at48.WindowLength (40), 372);
    EXPECT_EQ (at48.WindowLength (66), 96);
}

TEST (PartialPhaseAnalyser, OneCandidatePerRoundedPitchInRange)
{
    PartialPhaseAnalyser analyser (44100);
    // 39 and 67 lie outside the range 40 to 66, 45.2 and 44.8 both round to 45 and give one
    // candidate, and 66.4 rounds down to 66, which is still inside. That leaves 45, 50 and 66.
    const auto frame = Frame (128, { 39.0f, 45.2f, 44.8f, 67.0f, 50.0f, 66.4f });
    const auto set = analyser.AnalyseHop (frame);
    ASSERT_EQ (set.count, 3);
    EXPECT_EQ (set.candidates[0].lowerPitch, 45);
    EXPECT_EQ (set.candidates[1].lowerPitch, 50);
    EXPECT_EQ (set.candidates[2].lowerPitch, 66);
    // Compares every byte of the frame, so the set must carry the input whole, including the notes
    // that got no candidate.
    EXPECT_EQ (std::memcmp (&set.frame, &frame, sizeof frame), 0);
    for (int32_t i = 0; i < set.count; ++i)
    {
        EXPECT_EQ (set.candidates[static_cast<size_t> (i)].analysedHops, 1);
        EXPECT_TRUE (AllZero (set.candidates[static_cast<size_t> (i)].shortEvidence));
        EXPECT_TRUE (AllZero (set.candidates[static_cast<size_t> (i)].longEvidence));
    }
    EXPECT_EQ (analyser.AnalyseHop (Frame (256, { 39.0f, 67.0f, 127.0f, -3.0f })).count, 0);
}

// On noise every score moves; the 4-hop scores only from the 12th consecutive hop, the 8-hop ones from the 16th.
TEST (PartialPhaseAnalyser, ScoresNeedTheirHistory)
{
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> signal (128 * 40);
    for (auto& x : signal)
        x = noise (random);
    PartialPhaseAnalyser analyser (44100);
    bool shortMoved = false, longMoved = false;
    for (int32_t hop = 1; hop <= 30; ++hop)
    {
        const auto set = FeedHops (analyser, signal, 1, { 52.0f }, hop);
        const auto& c = set.candidates[0];
        EXPECT_EQ (c.analysedHops, hop);
        // Reads as "before hop 12 all scores are zero"; from hop 12 on it demands nothing, which
        // is why shortMoved is tracked as well.
        EXPECT_TRUE (hop >= 12 || AllZero (c.shortEvidence)) << hop;
        EXPECT_TRUE (hop >= 16 || AllZero (c.longEvidence)) << hop;
        shortMoved = shortMoved || ! AllZero (c.shortEvidence);
        longMoved = longMoved || ! AllZero (c.longEvidence);
    }
    EXPECT_TRUE (shortMoved);
    EXPECT_TRUE (longMoved);
}

TEST (PartialPhaseAnalyser, ARunRestartsAfterAGapAnAbsenceOrReset)
{
    const auto signal = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f } }, 128 * 60, 44100);
    PartialPhaseAnalyser analyser (44100);
    EXPECT_EQ (FeedHops (analyser, signal, 20, { 45.0f }).candidates[0].analysedHops, 20);
    // Hop 21 is skipped: the note restarts in hop 22.
    EXPECT_EQ (FeedHops (analyser, signal, 1, { 45.0f }, 22).candidates[0].analysedHops, 1);
    // Hop 22 counted 1, so hops 23 to 25 bring the run to 4.
    EXPECT_EQ (FeedHops (analyser, signal, 3, { 45.0f }, 23).candidates[0].analysedHops, 4);
    // Absent from hop 26's frame, back in hop 27.
    FeedHops (analyser, signal, 1, { 50.0f }, 26);
    EXPECT_EQ (FeedHops (analyser, signal, 1, { 45.0f }, 27).candidates[0].analysedHops, 1);
    // Reset: the next analysis restarts even when its stamp would continue the run.
    FeedHops (analyser, signal, 5, { 45.0f }, 28);
    analyser.Reset();
    // Hop 27 restarted the run and hops 28 to 32 took it to 6, so without the reset this stamp
    // would give 7.
    EXPECT_EQ (analyser.AnalyseHop (Frame (128 * 33, { 45.0f })).candidates[0].analysedHops, 1);
}

// A pure partial at twice the frequency of note 50 is even harmonic 2 of it, and harmonic 3 of note 43 (2.997 times
// its frequency): a sounding note 7 semitones below weighs it 0.2, a note an octave above (or the note itself) does not.
TEST (PartialPhaseAnalyser, NotesWhoseHarmonicsCoincideLowerTheUnsharedShare)
{
    EXPECT_EQ (PartialPhaseAnalyser (44100).MaskWeight (50, 43, 0), 0.2f);
    std::vector<float> signal (128 * 20);
    const double f = 2.0 * live::NoteFrequency (50);
    for (size_t t = 0; t < signal.size(); ++t)
        signal[t] = static_cast<float> (0.2 * std::cos (2.0 * std::numbers::pi * f * static_cast<double> (t) / 44100.0));

    struct Case
    {
        std::vector<float> pitches;
        float share;
    };
    for (const Case& c : { Case { { 50.0f }, 1.0f }, Case { { 50.0f, 62.0f }, 1.0f }, Case { { 50.0f, 43.0f }, 0.2f },
                           Case { { 43.0f, 50.0f }, 0.2f } })
    {
        PartialPhaseAnalyser analyser (44100);
        const auto set = FeedHops (analyser, signal, 20, c.pitches);
        // Notes 43 and 62 are in range too and get candidates of their own. Candidates follow the
        // frame's order, so note 50 is at index 1 only when 43 is listed first.
        const auto& candidate = set.candidates[c.pitches[0] == 50.0f ? 0 : 1];
        ASSERT_EQ (candidate.lowerPitch, 50);
        EXPECT_NEAR (candidate.unsharedShare, c.share, 0.03f) << c.pitches.size();
        // The share alone could look right with nothing measured; the level shows that the partial
        // was really found.
        EXPECT_GT (candidate.upperLevel, 0.05f);
    }
}

// A steady low note shows no evidence of its octave; the octave entering 100 ms in does, within a few hops.
TEST (PartialPhaseAnalyser, AnEnteringOctaveRaisesTheEvidence)
{
    const int32_t rate = 44100;
    const auto steady = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f } }, 128 * 60, rate);
    const auto octave = RenderHarmonicTones ({ { 45, 0.3f, 0, 3.0f }, { 57, 0.2f, rate / 10, 3.0f } }, 128 * 60, rate);
    auto quiet = std::make_unique<PartialPhaseAnalyser> (rate);
    auto entering = std::make_unique<PartialPhaseAnalyser> (rate);
    float steadyMost = 0.0f, enteringMost = 0.0f;
    for (int32_t hop = 1; hop <= 60; ++hop)
    {
        const auto a = FeedHops (*quiet, steady, 1, { 45.0f }, hop).candidates[0];
        const auto b = FeedHops (*entering, octave, 1, { 45.0f }, hop).candidates[0];
        steadyMost = std::max (steadyMost, a.shortEvidence[5]);
        // The octave enters at sample 4410. Hops 1 to 34 end at 4352 or earlier, where both
        // signals are identical, so the scores must match exactly.
        if (hop * 128 < rate / 10)
        {
            EXPECT_EQ (b.shortEvidence[5], a.shortEvidence[5]) << hop;
        }
        else if (hop * 128 < rate / 10 + 128 * 8)
            enteringMost = std::max (enteringMost, b.shortEvidence[5]);
    }
    // The steady maximum covers all 60 hops, the entering one just hops 35 to 42 (samples 4480 to
    // 5376), so the rise must come within eight hops of the entry.
    EXPECT_LT (steadyMost, 0.1f);
    EXPECT_GT (enteringMost, 1.5f);
}
