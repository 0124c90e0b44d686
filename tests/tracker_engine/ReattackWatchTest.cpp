/*
 * Feeds scripted network scores to a ReattackWatch one hop at a time and checks on which hop a
 * held note is declared struck again. Watched bundles the watch with its hop and note inputs: a
 * test adjusts those, Run sets one score per hop, and Step advances the clock and returns the
 * decision. The watch keeps its counters and latches between steps, so the order of the scores
 * matters and a second Run continues from the first. Most scripts have the same shape, three low
 * hops that set a latch and then two high ones. The last test runs a whole LearnedAdmissionScorer
 * on audio and looks at the note keys instead.
 */
#include "tests/support/tracker_engine/ScorerTestWeights.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/ReattackWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // At this rate 50 ms is 2205 samples, so kSettled clears that age by 95.
    constexpr double kRate = 44100.0;
    // An attack this many samples back is older than 50 ms.
    constexpr uint64_t kSettled = 2300;

    // One note watched hop by hop; each Step advances the clock by one hop.
    struct Watched
    {
        ReattackWatch watch;
        ReattackHop hop;
        ReattackNote note;
        // Counts how often the watch calls back for the harmonic recheck, so tests can tell "not
        // asked" from "asked and answered no".
        int32_t unsteadyAsks = 0;
        bool unsteadyAnswer = false;

        explicit Watched (bool capture = false, bool learned = false)
        {
            // The clock starts well above kSettled because the times are unsigned and the attack
            // is placed by subtraction.
            hop.now = 100000;
            hop.sampleRate = kRate;
            hop.captureEnabled = capture;
            hop.learnedPath = learned;
            hop.singleNoteCap = 17;
            note.pitch = 57.0f;
            note.attackAt = hop.now - kSettled;
            note.referenceAt = note.attackAt;
            note.secondScore = 0.95f;
            // A repeat score of 0.5 is neutral: it is not low enough to latch. A test that moves
            // one score therefore leaves the repeat watch quiet.
            note.repeatScore = 0.5f;
            note.learnedRepeatScore = 0.5f;
            note.attackScore = 0.5f;
        }

        ReattackDecision Step()
        {
            hop.now += 128;
            // The lambda captures nothing, so the fixture reaches it through the void pointer. The
            // check is rebuilt on each step and points at the Watched being stepped.
            const ReattackWatch::UnsteadyCheck check { [] (void* self)
                                                       {
                                                           auto& w = *static_cast<Watched*> (self);
                                                           ++w.unsteadyAsks;
                                                           return w.unsteadyAnswer;
                                                       },
                                                       this };
            return watch.Step (hop, note, check);
        }

        // The decisions of one hop per value of the field.
        std::vector<ReattackDecision> Run (float ReattackNote::*field, std::vector<float> values)
        {
            std::vector<ReattackDecision> out;
            for (const float v : values)
            {
                // The field keeps its last value after Run returns, so later steps see that score
                // until something overwrites it.
                note.*field = v;
                out.push_back (Step());
            }
            return out;
        }

        // A lone note with the monophonic part confidently on it, in the learned path with capture.
        void MakeSolo()
        {
            // 17 equals singleNoteCap set in the constructor; one hop fewer and the note does not
            // yet count as alone.
            hop.singleNoteHops = 17;
            hop.monoCurrent = true;
            // Copied at the time of the call, so a test that changes note.pitch afterwards has to
            // set monoPitch itself if the two are to differ on purpose.
            hop.monoPitch = note.pitch;
            hop.monoConfidence = 0.99f;
            hop.monoUnsettled = true;
            note.attackScored = true;
            note.repeatScored = true;
        }
    };

    int32_t Restarts (const std::vector<ReattackDecision>& decisions)
    {
        // Counts restart alone. A decision with only learnedRestart set adds nothing, which the
        // young-attack test on the learned path relies on.
        int32_t n = 0;
        for (const auto& d : decisions)
            n += d.restart ? 1 : 0;
        return n;
    }
}

TEST (ReattackWatchTest, AFadeOfThreeHopsThenTwoHighHopsRestartsTheNote)
{
    Watched w;
    // Hops 0 to 2 latch the fade, hop 3 is the first high one and hop 4 the second, so the restart
    // falls on index 4 and clears both the latch and the return count.
    const auto d = w.Run (&ReattackNote::secondScore, { 0.3f, 0.3f, 0.3f, 0.95f, 0.95f });
    EXPECT_EQ (Restarts (d), 1);
    EXPECT_TRUE (d[4].restart);
    EXPECT_FALSE (d[4].retrigger);
    EXPECT_FALSE (d[4].learnedRestart);
    EXPECT_TRUE (w.watch.fadeLatched == false && w.watch.returnHops == 0);

    // Three low hops are needed for the latch.
    Watched two;
    EXPECT_EQ (Restarts (two.Run (&ReattackNote::secondScore, { 0.3f, 0.3f, 0.95f, 0.95f, 0.95f })), 0);
    EXPECT_FALSE (two.watch.fadeLatched);

    // A note attacked less than 50 ms ago does not count its return.
    Watched young;
    // Five steps are 640 samples, about 15 ms, so the note stays young for the whole run. The
    // latch survives, since no return was counted to use it up.
    young.note.attackAt = young.note.referenceAt = young.hop.now;
    EXPECT_EQ (Restarts (young.Run (&ReattackNote::secondScore, { 0.3f, 0.3f, 0.3f, 0.95f, 0.95f })), 0);
    EXPECT_TRUE (young.watch.fadeLatched);
}

TEST (ReattackWatchTest, OnTheLearnedPathAYoungAttackRestartsOnlyTheLearnedIdentity)
{
    Watched young (false, true);
    // Only attackAt moves; referenceAt stays 2300 samples back. The settled case below differs in
    // nothing else, so the age of the attack is what withholds restart while learnedRestart still
    // comes.
    young.note.attackAt = young.hop.now;
    const auto d = young.Run (&ReattackNote::secondScore, { 0.3f, 0.3f, 0.3f, 0.95f, 0.95f });
    EXPECT_EQ (Restarts (d), 0);
    EXPECT_TRUE (d[4].learnedRestart);

    Watched settled (false, true);
    const auto e = settled.Run (&ReattackNote::secondScore, { 0.3f, 0.3f, 0.3f, 0.95f, 0.95f });
    EXPECT_TRUE (e[4].restart && e[4].learnedRestart);
    EXPECT_FALSE (e[4].retrigger);
}

TEST (ReattackWatchTest, WithoutCaptureOnlyTheFadeAndReturnAct)
{
    Watched w (false, false);
    // All the solo conditions are met here, so capture being off is the one thing that keeps the
    // repeat, attack and monophonic counters at 0.
    w.MakeSolo();
    const auto d = w.Run (&ReattackNote::repeatScore, { 0.1f, 0.1f, 0.1f, 0.999f, 0.999f, 0.999f });
    EXPECT_EQ (Restarts (d), 0);
    w.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f, 0.99f, 0.99f });
    EXPECT_EQ (w.watch.repeatLowHops, 0);
    EXPECT_EQ (w.watch.attackLowHops, 0);
    EXPECT_EQ (w.watch.monoReattackHops, 0);
    EXPECT_EQ (w.unsteadyAsks, 0);
}

TEST (ReattackWatchTest, ARepeatScoreDipAndReturnRestartsAndRetriggers)
{
    Watched w (true, false);
    const auto d = w.Run (&ReattackNote::repeatScore, { 0.1f, 0.1f, 0.1f, 0.999f, 0.999f });
    EXPECT_TRUE (d[4].restart);
    EXPECT_TRUE (d[4].retrigger);
    EXPECT_FALSE (w.watch.repeatLowLatched);

    // In the learned path the learned network's score is the one that counts.
    Watched learned (true, true);
    // Low on every hop, yet nothing latches, because the learned path reads learnedRepeatScore and
    // that stays at 0.5 until it rises.
    learned.note.repeatScore = 0.05f;
    const auto e = learned.Run (&ReattackNote::learnedRepeatScore, { 0.5f, 0.5f, 0.5f, 0.999f, 0.999f });
    EXPECT_EQ (Restarts (e), 0);
    EXPECT_FALSE (learned.watch.repeatLowLatched);
}

// A repeat return on a hop where the attack network, asked about the same note, says no attack is an octave picked over
// the note, not a re-pluck; a withdrawn attack score still speaks, and an unasked network does not.
TEST (ReattackWatchTest, ARepeatReturnTheAttackNetworkDeniesIsNoRestart)
{
    struct Case
    {
        bool asked;
        float attack;
        bool restarts;
    };
    // The unasked row carries 0.0, lower than the denied 0.18, to show that attackAsked decides
    // whether the score is read as a denial.
    for (const Case c : { Case { true, 0.18f, false }, Case { true, 0.86f, true }, Case { false, 0.0f, true } })
    {
        SCOPED_TRACE (testing::Message() << "asked " << c.asked << ", attack score " << c.attack);
        Watched w (true, true);
        w.note.attackAsked = c.asked;
        w.note.attackScore = c.attack;
        const auto d = w.Run (&ReattackNote::learnedRepeatScore, { 0.1f, 0.1f, 0.1f, 0.9f, 0.9f });
        EXPECT_EQ (Restarts (d), c.restarts ? 1 : 0);
        EXPECT_EQ (d[4].retrigger, c.restarts);
    }
}

TEST (ReattackWatchTest, AStrongOtherPitchSilencesTheSoloCountersAndZeroesTheRepeatScores)
{
    Watched w (true, true);
    w.MakeSolo();
    w.note.otherStrong = true;
    // Low enough to start the solo repeat count if that were running, so the zero checked below
    // comes from otherStrong.
    w.note.repeatScore = 0.05f;
    w.note.learnedRepeatScore = 0.999f;
    const auto d = w.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f, 0.99f, 0.99f });
    EXPECT_EQ (Restarts (d), 0);
    EXPECT_EQ (w.watch.attackLowHops, 0);
    EXPECT_FALSE (w.watch.attackLowLatched);
    EXPECT_EQ (w.watch.monoReattackHops, 0);
    EXPECT_EQ (w.watch.soloRepeatLowHops, 0);
    EXPECT_EQ (w.watch.soloReturnHops, 0);
    // Its high learned repeat score counts as 0: the low run climbs to its cap and latches.
    EXPECT_EQ (w.watch.repeatLowHops, 3);
    EXPECT_TRUE (w.watch.repeatLowLatched);
}

TEST (ReattackWatchTest, TheAttackScoresDipAndTheMonophonicAgreementRestartAndRetrigger)
{
    Watched w (true, true);
    w.MakeSolo();
    const auto d = w.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f, 0.99f, 0.99f });
    EXPECT_TRUE (w.watch.attackLowLatched == false);
    EXPECT_EQ (Restarts (d), 1);
    EXPECT_TRUE (d[4].restart && d[4].retrigger);
    // A re-attack found by the attack score sets restart and retrigger but not learnedRestart. A
    // fade and return on the learned path does the reverse: restart and learnedRestart, no
    // retrigger.
    EXPECT_FALSE (d[4].learnedRestart);

    // Once the lone note has settled against the monophonic part, or while a glide is marked, nothing restarts.
    for (const int32_t variant : { 0, 1, 2 })
    {
        // A fresh fixture for each variant, so no latch carries over and each run breaks exactly
        // one condition.
        Watched v (true, true);
        v.MakeSolo();
        if (variant == 0)
            v.hop.monoUnsettled = false;
        if (variant == 1)
            v.hop.glideHold = 3;
        if (variant == 2)
            v.hop.singleNoteHops = 16;
        EXPECT_EQ (Restarts (v.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f, 0.99f, 0.99f, 0.99f })), 0) << variant;
    }
}

TEST (ReattackWatchTest, AGlideMarkClearsTheSoloLatches)
{
    Watched w (true, true);
    w.MakeSolo();
    // The solo repeat latch follows repeatScore even on the learned path. Holding it low here lets
    // both solo latches set during the same three hops.
    w.note.repeatScore = 0.1f;
    w.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f });
    ASSERT_TRUE (w.watch.attackLowLatched);
    ASSERT_TRUE (w.watch.soloRepeatLowLatched);
    w.hop.glideHold = 1;
    // The attack score is still 0.1 on this hop, so a count of 0 afterwards means the glide hop
    // itself was not counted as low.
    w.Step();
    EXPECT_FALSE (w.watch.attackLowLatched);
    EXPECT_FALSE (w.watch.soloRepeatLowLatched);
    EXPECT_EQ (w.watch.attackLowHops, 0);
}

TEST (ReattackWatchTest, TheSoloRepeatReturnRestartsWithTheMonophonicPart)
{
    Watched w (true, true);
    w.MakeSolo();
    w.note.attackScore = 0.6f;
    // Held at 0.5 so the ordinary repeat latch cannot set; the restart has to come from the solo
    // repeat watch.
    w.note.learnedRepeatScore = 0.5f;
    const auto d = w.Run (&ReattackNote::repeatScore, { 0.1f, 0.1f, 0.1f, 0.97f, 0.97f });
    EXPECT_EQ (Restarts (d), 1);
    EXPECT_TRUE (d[4].retrigger);
    EXPECT_FALSE (d[4].learnedRestart);
    EXPECT_FALSE (w.watch.soloRepeatLowLatched);
}

TEST (ReattackWatchTest, TheHarmonicRecheckIsAskedOnlyForARecentlyReconfirmedLatchedSoloNote)
{
    Watched w (true, true);
    w.MakeSolo();
    w.note.pitch = 69.0f;
    // 69 against 57 is twelve semitones, so the pitches no longer agree directly and
    // octaveAboveMono carries the relation.
    w.hop.monoPitch = 57.0f;
    w.note.octaveAboveMono = true;
    w.note.reconfirmedAt = w.hop.now;
    w.unsteadyAnswer = true;
    w.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f });
    // The answer would already be yes, but low hops do not ask; the question waits for the return
    // after the latch.
    EXPECT_EQ (w.unsteadyAsks, 0);
    // An octave above the monophonic note only the recent unsteadiness lets the re-attack count.
    const auto d = w.Run (&ReattackNote::attackScore, { 0.9995f, 0.9995f });
    // One question for each of the two return hops.
    EXPECT_EQ (w.unsteadyAsks, 2);
    EXPECT_TRUE (d[1].restart && d[1].retrigger);

    Watched steady (true, true);
    steady.MakeSolo();
    steady.note.pitch = 69.0f;
    steady.hop.monoPitch = 57.0f;
    steady.note.octaveAboveMono = true;
    steady.note.reconfirmedAt = steady.hop.now;
    steady.Run (&ReattackNote::attackScore, { 0.1f, 0.1f, 0.1f });
    // The same script with the answer left at no, and one more return hop to rule out a restart
    // that is merely late.
    EXPECT_EQ (Restarts (steady.Run (&ReattackNote::attackScore, { 0.9995f, 0.9995f, 0.9995f })), 0);
    EXPECT_EQ (steady.watch.unsteadyAt, 0u);
}

// The presence network follows the hop level, so a quiet stretch fades every note's second score and a loud one
// brings it back; the fast network admits every pitch.
TEST (ReattackWatchTest, TheScorerGivesFadedAndReturnedNotesNewKeysWithoutARetrigger)
{
    ScorerTestWeights weights;
    weights.Constant (ScorerTestWeights::fast, 10.0f);
    weights.Probe (ScorerTestWeights::presence, 292, -10.0f, 20.0f);
    const GuitarTrackerConfig config { kRate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    auto scorer = std::make_unique<LearnedAdmissionScorer> (config, false, weights.Weights());

    std::vector<uint64_t> firstKeys;
    // Shared by all calls of play, so the sine keeps its phase when the amplitude changes and no
    // jump in the waveform is added.
    int32_t hops = 0;
    const auto play = [&] (float amplitude, int32_t count)
    {
        std::vector<float> block (128);
        for (int32_t h = 0; h < count; ++h, ++hops)
        {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = amplitude * static_cast<float> (std::sin (0.05 * static_cast<double> (hops * 128 + i)));
            scorer->Process (block.data(), block.size(), nullptr, nullptr);
        }
    };
    // 25 hops are 3200 samples, about 73 ms at this rate, so the loud opening outlasts the 50 ms
    // age limit.
    play (0.4f, 25);
    ASSERT_EQ (scorer->frame.count, 6);
    for (int32_t n = 0; n < 6; ++n)
        firstKeys.push_back (scorer->frame.notes[n].key);
    play (0.01f, 4);
    // A single loud hop is only the first of the two high hops needed, so the keys must still be
    // the old ones.
    play (0.4f, 1);
    for (int32_t n = 0; n < 6; ++n)
        EXPECT_EQ (scorer->frame.notes[n].key, firstKeys[static_cast<size_t> (n)]);
    play (0.4f, 1);
    ASSERT_EQ (scorer->frame.count, 6);
    for (int32_t n = 0; n < 6; ++n)
    {
        // All six notes are renewed on the same hop, each taking one new key. First keys of 1 to 6
        // would become 7 to 12, in the same order.
        EXPECT_EQ (scorer->frame.notes[n].key, firstKeys[static_cast<size_t> (n)] + 6);
        // The new notes start at the beginning of the 128-sample hop just processed.
        EXPECT_EQ (scorer->frame.notes[n].startTime, scorer->sampleCount - 128);
        // The strike time stays 0 because a fade and return gives a new key without a retrigger.
        EXPECT_EQ (scorer->noteStrikeTimes[static_cast<size_t> (scorer->frame.notes[n].note)], 0u);
    }
}
