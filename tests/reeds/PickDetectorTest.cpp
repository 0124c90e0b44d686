/*
 * Drives the pick detector with synthesised plucks and hand-made signals and reads its fields as
 * it runs. The full sequence for a block is SelectSource, then TakeAttack if a note starts, then
 * EndNoteLogic, then ProcessSample for each index in turn; tests that look at one stage leave out
 * the others. A trigger is recognised by a burst age of 1, and an age equal to the window length
 * means that no burst is running.
 */
#include "instruments/reeds/PickDetector.h"
#include "modules/framework/AudioBlock.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using reeds::PickDetector;

namespace
{
    constexpr int rate = 48000;
    constexpr int block = 128;

    // Takes the calls a voice would get from ProcessSample, so that a test can tell that no pick
    // was reported.
    struct Recorder final : reeds::PickArticulation
    {
        void PickHeard (double g, bool ofNote) override { heard.push_back ({ g, ofNote }); }
        std::vector<std::pair<double, bool>> heard;
    };

    // Short plucks (damped after 12 ms) at the given seconds on alternating strings.
    std::vector<float> Plucks (std::initializer_list<double> onsets, double seconds)
    {
        PluckedGuitar guitar (rate, 25);
        int string = 3;
        for (const double onset : onsets)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = 0.012;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[(size_t) string] + 5;
            note.velocity = 0.9f;
            guitar.Add (note);
            string = string == 3 ? 4 : 3;
        }
        return guitar.Play (seconds).mono;
    }

    // The samples at which the detector triggered while it listened to mono as the lead of a mono module with no note.
    std::vector<int> Triggers (const std::vector<float>& mono, double pick = 0.65)
    {
        PickDetector d;
        d.Prepare (rate);
        Recorder voice;
        std::vector<int> triggers;
        // A tail shorter than a block is dropped; 0.4 s is 19200 samples, exactly 150 blocks.
        for (size_t start = 0; start + block <= mono.size(); start += block)
        {
            d.SelectSource (PickDetector::leadMono, pick, 0, false, mono.data() + start, nullptr, block);
            d.EndNoteLogic (0);
            for (int i = 0; i < block; ++i)
            {
                d.ProcessSample (i, voice);
                // The sample that starts a burst leaves its age at 1 and later ones count on, so
                // each trigger is listed once.
                if (d.burstAge == 1)
                    triggers.push_back ((int) start + i);
            }
        }
        return triggers;
    }
}

TEST (PickDetector, PreparationLeavesNoBurstRunning)
{
    PickDetector d;
    d.Prepare (44100.0);
    EXPECT_EQ (d.burstAge, d.windowLength);
    // Lengths are cut to whole samples: 0.065 * 44100 = 2866.5 becomes 2866.
    EXPECT_EQ (d.windowLength, (int) (0.065 * 44100.0));
    EXPECT_EQ (d.holdOff, (int) (0.062 * 44100.0));
    EXPECT_EQ (d.noteSamples, 0);
    EXPECT_TRUE (d.ready);
    EXPECT_FALSE (d.armed);
    // The noise starts from a fixed state, so a run can be repeated.
    EXPECT_EQ (d.noiseState, 6461414u);
    // Silence after preparation gives no excitation at all.
    std::vector<float> silence (block, 0.0f);
    d.SelectSource (PickDetector::leadMono, 1.0, 0, false, silence.data(), nullptr, block);
    Recorder voice;
    for (int i = 0; i < block; ++i)
        EXPECT_EQ (d.ProcessSample (i, voice).excitation, 0.0);
}

TEST (PickDetector, ASecondPickNeedsTheHoldOffAndTheHighBand)
{
    // A first pick at 100 ms, then a second 30, 40 or 70 ms later.
    const auto single = Triggers (Plucks ({ 0.1 }, 0.4));
    ASSERT_EQ (single.size(), 1u);
    EXPECT_NEAR (single[0], 0.1 * rate, 0.002 * rate);
    EXPECT_TRUE (Triggers (Plucks ({ 0.1 }, 0.4), 0.0).empty());

    const auto at30 = Triggers (Plucks ({ 0.1, 0.13 }, 0.4));
    EXPECT_EQ (at30.size(), 1u);
    // A gap of 40 ms is shorter than the hold-off of 62 ms and still gives a second trigger, while
    // 30 ms does not. The triggers themselves stay at least 0.035 * 48000 = 1680 samples apart.
    for (const double gap : { 0.04, 0.07 })
    {
        const auto t = Triggers (Plucks ({ 0.1, 0.1 + gap }, 0.4));
        ASSERT_EQ (t.size(), 2u) << gap;
        EXPECT_GE (t[1] - t[0], (int) (0.035 * rate)) << gap;
        EXPECT_NEAR (t[1], (0.1 + gap) * rate, 0.003 * rate) << gap;
    }
}

TEST (PickDetector, APickBeforeTheNoteIsTakenWithItsAge)
{
    // A pick at the note itself is not heard yet when the note takes its attack, one 20 ms early
    // is inside the 65 ms window, and one 70 ms early (3360 samples against 3120) has run out of
    // it.
    for (const double early : { 0.0, 0.02, 0.07 })
    {
        const double note = 0.2;
        const auto mono = Plucks ({ note - early }, 0.4);
        PickDetector d;
        d.Prepare (rate);
        Recorder voice;
        int trigger = -1;
        PickDetector::Attack attack;
        const int noteBlock = (int) (note * rate) / block;
        for (int b = 0; (b + 1) * block <= (int) mono.size() && b <= noteBlock; ++b)
        {
            const bool start = b == noteBlock;
            d.SelectSource (PickDetector::leadMono, 0.65, start ? 9 : 0, start, mono.data() + b * block, nullptr, block);
            // The attack is taken before this block's samples are processed, so it can hold only
            // what earlier blocks heard.
            if (start)
                attack = d.TakeAttack (9, 0.65);
            d.EndNoteLogic (start ? 9 : 0);
            for (int i = 0; i < block; ++i)
            {
                d.ProcessSample (i, voice);
                if (d.burstAge == 1 && trigger < 0)
                    trigger = b * block + i;
            }
        }
        ASSERT_GE (trigger, 0) << early;
        const int taken = noteBlock * block;
        if (taken - trigger >= d.windowLength || taken <= trigger)
        {
            // Too old (or not yet heard): the note starts without it.
            EXPECT_EQ (attack.strength, 0.0) << early;
            continue;
        }
        // The trigger sample itself counts as one, hence the + 1: a trigger at 8650 for a note at
        // 9600 would give 951 samples.
        EXPECT_DOUBLE_EQ (attack.age, (taken - trigger + 1) / (double) rate) << early;
        EXPECT_GT (attack.strength, 0.0) << early;
        EXPECT_LE (attack.strength, 1.0) << early;
        EXPECT_GE (attack.brightness, 0.0);
        EXPECT_LE (attack.brightness, 1.0);
        EXPECT_EQ (d.armedId, 9u);
        EXPECT_FALSE (d.armed);
    }
}

TEST (PickDetector, TheStringPlaneIsReadOnlyAtItsRateAndAGapResets)
{
    const auto mono = Plucks ({ 0.01 }, 0.1);
    auto plane = std::make_unique<StringBuffer>();
    plane->rate = rate;
    plane->count = block;
    plane->position = 1000;
    PickDetector d;
    d.Prepare (rate);
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, mono.data(), plane.get(), block);
    EXPECT_EQ (d.mode, 2);
    // readPos is where the next plane has to begin, here 1128; the checks for a gap below rest on
    // it.
    EXPECT_EQ (d.readPos, 1000u + block);

    // A plane of another rate is not read: the mono mix stands in.
    plane->rate = 44100.0;
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, mono.data(), plane.get(), block);
    EXPECT_EQ (d.mode, 1);
    // Another voice has no mono pick.
    d.SelectSource (PickDetector::otherVoice, 0.65, 0, false, mono.data(), plane.get(), block);
    EXPECT_EQ (d.mode, 0);

    // A plane that skips resets the detector.
    plane->rate = rate;
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, nullptr, plane.get(), block);
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, nullptr, plane.get(), block);
    // Marks set by hand: they outlive a plane that begins at readPos and are wiped by one that
    // begins 128 samples later.
    d.burstAge = 3;
    d.armed = true;
    plane->position = d.readPos;
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, nullptr, plane.get(), block);
    EXPECT_EQ (d.burstAge, 3);
    EXPECT_TRUE (d.armed);
    plane->position = d.readPos + 128;
    d.SelectSource (PickDetector::leadMono, 0.65, 0, false, nullptr, plane.get(), block);
    EXPECT_EQ (d.burstAge, d.windowLength);
    EXPECT_FALSE (d.armed);
}

TEST (PickDetector, NonFiniteAndHugePicksAreTamed)
{
    std::vector<float> wild (block, 0.0f);
    wild[3] = std::numeric_limits<float>::quiet_NaN();
    wild[5] = std::numeric_limits<float>::infinity();
    wild[7] = 1e30f;
    PickDetector d;
    d.Prepare (rate);
    Recorder voice;
    d.SelectSource (PickDetector::leadMono, 1.0, 0, false, wild.data(), nullptr, block);
    for (int i = 0; i < block; ++i)
    {
        // The whole block is checked because a NaN that got into a filter would stay in its state
        // and spoil each later sample.
        const auto out = d.ProcessSample (i, voice);
        ASSERT_TRUE (std::isfinite (out.excitation)) << i;
        ASSERT_TRUE (std::isfinite (out.slope)) << i;
    }
    // The sample of 1e30 has to be limited before it reaches the peak level; a NaN level would
    // fail this as well.
    EXPECT_LE (d.peakLevel, 4.0);
}

TEST (PickDetector, AnotherVoiceHearsOnlyItsOwnStringAndNeverTheMix)
{
    auto plane = std::make_unique<StringBuffer>();
    plane->rate = rate;
    plane->count = block;
    // A loud burst on the mixed signal and on another note's string; this voice's string stays quiet.
    for (int i = 0; i < 60; ++i)
    {
        plane->mix[i] = (float) (0.8 * std::sin (0.9 * i));
        plane->strings[1].entries[i].sample = (float) (0.8 * std::sin (0.7 * i));
    }
    plane->strings[1].id = 4;
    plane->strings[1].count = block;
    plane->strings[2].id = 9;
    plane->strings[2].count = block;
    PickDetector d;
    d.Prepare (rate);
    Recorder voice;
    // The note id 9 selects the string. captures holds the index of that string in the plane, 2,
    // and not the id.
    d.SelectSource (PickDetector::otherVoice, 1.0, 9, false, nullptr, plane.get(), block);
    ASSERT_EQ (d.mode, 2);
    ASSERT_EQ (d.captureCount, 1);
    EXPECT_EQ (d.captures[0], 2);
    for (int i = 0; i < block; ++i)
        d.ProcessSample (i, voice);
    EXPECT_TRUE (voice.heard.empty());
    EXPECT_EQ (d.burstAge, d.windowLength);

    // A plane of more than 128 samples is not read.
    plane->count = 129;
    // There is no mono signal to fall back on either, so no source is left.
    d.SelectSource (PickDetector::leadMono, 1.0, 0, false, nullptr, plane.get(), 129);
    EXPECT_EQ (d.mode, 0);
}
