/*
 * Pins down the arithmetic of voices and harmonics in a SkelmorFrame. Voices are made by
 * InitVoice, advanced by the update functions and read back through ring histories whose head
 * marks the newest entry. Spectra are plain ramps, so each expected level can be worked out by
 * hand. The later tests pass voices from a source frame to a target: FollowSourceVoices collects
 * the ids it has seen, and KeepListedVoices then drops the voices that are not in that list.
 */
#include "rack_api/SkelmorFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using Voice = SkelmorFrame::Voice;
    using Harmonic = SkelmorFrame::Harmonic;

    // The pitch starts equal to the key and the brightness at 0.5, so tests can tell later values
    // from the initial ones.
    Voice MakeVoice (int32_t nid, int32_t key = 64, int32_t string = 2, float pressure = 100.0f)
    {
        Voice voice;
        InitVoice (voice, nid, key, false, string, static_cast<float> (key), pressure, 0.5f);
        return voice;
    }

    // Writes at the current count and then raises it, with no bounds check. The caller must leave
    // room: a frame is full at 8 voices.
    void AddVoice (SkelmorFrame& frame, const Voice& voice) { frame.voices[frame.count++] = voice; }

    // Entry k stands for harmonic k + 1, so table[4] gets 500 Hz. Level and raw level start equal,
    // which lets a test see when an update treats them differently.
    void FillHarmonics (Harmonic (&table)[11], float level)
    {
        for (int k = 0; k < 11; ++k)
            table[k] = { 100.0 * (k + 1), level, level };
    }
}

// The counter is shared by the whole process and fetch_add returns the value before the increase.
// The expected numbers hold only if nothing has taken an id earlier, so this test has to run
// before such code.
TEST (NoteIds, FirstIdIs1001AndIdsAreTakenOneByOne)
{
    EXPECT_EQ (NextNoteId.fetch_add (1), 1001);
    EXPECT_EQ (NextNoteId.fetch_add (1), 1002);
}

TEST (Voices, InitVoiceFillsSixteenEntriesAndLeavesTheRestZero)
{
    const Voice voice = MakeVoice (7, 60, 3, 250.0f);

    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.nid, 7);
    EXPECT_EQ (voice.key, 60);
    EXPECT_EQ (voice.string, 3);
    EXPECT_FLOAT_EQ (voice.inputPitch, 0.0f);
    EXPECT_FLOAT_EQ (voice.strike, 250.0f);
    EXPECT_EQ (voice.pitchHead, 16);
    EXPECT_EQ (voice.auxHead, 16);
    // The head is the index of the newest entry, here 16, and the filled entries are 1 to 16.
    // Looking back 15 steps reaches entry 1, and 16 steps reaches the untouched entry 0.
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 60.0f);
    EXPECT_FLOAT_EQ (voice.NewestPressure(), 250.0f);
    EXPECT_FLOAT_EQ (voice.NewestBrightness(), 0.5f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 15), 60.0f);
    // Behind the sixteen filled entries lies entry 0.
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 16), 0.0f);
    for (int i : { 0, 17, 18, 19 })
        EXPECT_FLOAT_EQ (voice.pressure[i], 0.0f) << i;
    for (float value : voice.aux)
        EXPECT_FLOAT_EQ (value, 0.0f);
}

// Stored pitch is held to 1 to 127 and pressure to 0 to 1000, while a finite brightness passes
// unchanged. NaN must become 1, 0 and 0, because a plain comparison with NaN is false and could
// let it through.
TEST (Voices, UpdateVoiceClampsPitchAndPressureButNotBrightness)
{
    struct Case { float pitch, pressure, brightness, storedPitch, storedPressure, storedBrightness; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 0.5f, -3.0f, 7.5f, 1.0f, 0.0f, 7.5f },
        { 200.0f, 5000.0f, 0.0f, 127.0f, 1000.0f, 0.0f },
        { 64.25f, 500.0f, 2.0f, 64.25f, 500.0f, 2.0f },
        // Nothing non-finite outlives the block.
        { nan, nan, nan, 1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // A fresh voice for each case keeps the last checks fixed: one push moves the head from 16
        // to 17 and the age from 1 to 2.
        Voice voice = MakeVoice (1);
        UpdateVoice (voice, c.pitch, c.pitch, c.pressure, c.brightness);
        EXPECT_FLOAT_EQ (voice.NewestPitch(), c.storedPitch) << c.pitch;
        EXPECT_FLOAT_EQ (voice.NewestPressure(), c.storedPressure) << c.pressure;
        EXPECT_FLOAT_EQ (voice.NewestBrightness(), c.storedBrightness) << c.brightness;
        EXPECT_EQ (voice.pitchHead, 17);
        EXPECT_EQ (voice.age, 2);
    }
}

// The ring has 20 entries. From head 16, seven pushes land on 17, 18, 19, 0, 1, 2 and 3, so the
// last value, 76, sits in entry 3. Four steps back wraps to entry 19, which holds the third push,
// 72.
TEST (Voices, HistoryRingWrapsAfterTwentyPushes)
{
    Voice voice = MakeVoice (1);
    for (int i = 0; i < 7; ++i)
        UpdateVoice (voice, 0.0f, 70.0f + i, 0.0f, 0.0f);
    EXPECT_EQ (voice.pitchHead, 3);
    EXPECT_FLOAT_EQ (voice.pitch[3], 76.0f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 4), 72.0f);
}

// Age decides the rule: at 9 the measured table is copied as it is, at 10 a rise is limited. A
// level of 1.0 with 2.0 measured moves just to 1.03, while a fall from 3.0 to 2.0 happens in one
// step.
TEST (Voices, UpdateVoiceWithHarmonicsCopiesEarlyAndLimitsRisesLater)
{
    Harmonic measured[11];
    FillHarmonics (measured, 2.0f);

    Voice young = MakeVoice (1);
    young.age = 9;
    UpdateVoiceWithHarmonics (young, measured, 69.0f, 300.0f);
    EXPECT_FLOAT_EQ (young.harmonics[4].level, 2.0f);
    EXPECT_DOUBLE_EQ (young.harmonics[4].frequency, 500.0);
    EXPECT_EQ (young.age, 10);

    Voice old = MakeVoice (1);
    old.age = 10;
    FillHarmonics (old.harmonics, 1.0f);
    old.harmonics[2].level = 3.0f;
    UpdateVoiceWithHarmonics (old, measured, 69.0f, 300.0f);
    EXPECT_FLOAT_EQ (old.harmonics[0].level, 1.03f);
    // Levels fall at once.
    EXPECT_FLOAT_EQ (old.harmonics[2].level, 2.0f);
    // The raw level takes the measured value without the limit, so the true measurement stays
    // available next to the smoothed one.
    EXPECT_FLOAT_EQ (old.harmonics[0].rawLevel, 2.0f);
    // Frequencies follow the pitch argument: harmonic k of 440 Hz.
    EXPECT_NEAR (old.harmonics[2].frequency, 1320.0, 1e-3);
    EXPECT_FLOAT_EQ (old.inputPitch, 69.0f);
    EXPECT_EQ (old.age, 11);
}

TEST (Voices, BrightnessNeverRisesAfterTheTenthFrame)
{
    Voice voice = MakeVoice (1);
    voice.age = 12;
    UpdateVoice (voice, 60.0f, 60.0f, 100.0f, 0.25f);
    // The update above raised the age to 13. Setting it back keeps the harmonic update at a known
    // age past the tenth frame.
    voice.age = 12;

    // All energy in harmonic 11 would give 3.5.
    Harmonic bright[11] {};
    bright[10] = { 1100.0, 1.0f, 1.0f };
    UpdateVoiceWithHarmonics (voice, bright, 60.0f, 100.0f);
    // The table would give 3.5, but the previous value was 0.25 and the voice is old enough that a
    // rise is refused.
    EXPECT_FLOAT_EQ (voice.NewestBrightness(), 0.25f);
}

TEST (Voices, RestartVoiceTakesANewIdAndRefillsTheHistories)
{
    Voice voice = MakeVoice (1234, 40, 1, 80.0f);
    voice.legato = true;
    // Five updates bring the age to 6 and lower the newest pressure and brightness, so the reset
    // values below cannot be leftovers.
    for (int i = 0; i < 5; ++i)
        UpdateVoice (voice, 40.0f, 40.0f, 50.0f, 0.3f);

    Harmonic table[11] {};
    table[10] = { 1100.0, 1.0f, 1.0f };
    RestartVoice (voice, table, 64.5f, 2000.0f);

    EXPECT_EQ (voice.nid, 11234);
    // A half rounds away from zero: 64.5 gives key 65, and further down -0.5 gives -1. The key is
    // not clamped, unlike the newest pitch.
    EXPECT_EQ (voice.key, 65);
    EXPECT_EQ (voice.age, 1);
    EXPECT_FALSE (voice.legato);
    EXPECT_FLOAT_EQ (voice.strike, 2000.0f);
    EXPECT_FLOAT_EQ (voice.inputPitch, 64.5f);
    // The newest entry is clamped to 1000, and the sixteen entries behind it are a separate fill.
    EXPECT_FLOAT_EQ (voice.NewestPressure(), 1000.0f);
    // The sixteen refilled entries hold the strike unclamped.
    EXPECT_FLOAT_EQ (HistoryValue (voice.pressure, voice.pressureHead, 1), 2000.0f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pressure, voice.pressureHead, 16), 2000.0f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 16), 64.5f);
    // The restart may take a brightness far above the earlier 0.3, so the ban on rises does not
    // carry over from the old note.
    EXPECT_FLOAT_EQ (voice.NewestBrightness(), 3.5f);

    // A null table is allowed. The pitch of -0.5 shows the difference between the unclamped key
    // and the stored pitch, which is held at 1.
    RestartVoice (voice, nullptr, -0.5f, 10.0f);
    EXPECT_EQ (voice.key, -1);
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 1.0f);
}

// With f0 at 2500 Hz, harmonic 7 lies at 17500 Hz and is measured, while harmonic 8 lies at
// exactly 20000 Hz and gets level 0. Frequencies are filled in for all eleven.
TEST (Harmonics, MeasureHarmonicsSamplesBelowTwentyKilohertzOnly)
{
    // On a ramp spectrum the interpolated value equals the bin position, so each level is k · f0 · binsPerHz · scale.
    std::vector<float> ramp (4096);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i);

    Harmonic table[11];
    const float f0 = 2500.0f;
    const double binsPerHz = 0.0123;
    const float result = MeasureHarmonics (ramp.data(), table, f0, binsPerHz, 2.0);

    double sum = 0.0;
    for (int k = 1; k <= 11; ++k)
    {
        // Harmonic 1 falls on bin 2500 · 0.0123 = 30.75, between two bins, so interpolation is
        // really exercised. Scaled by 2 its level is 61.5.
        const double expected = k <= 7 ? k * 2500.0 * binsPerHz * 2.0 : 0.0;
        EXPECT_NEAR (table[k - 1].level, expected, 1e-3) << k;
        EXPECT_FLOAT_EQ (table[k - 1].rawLevel, table[k - 1].level);
        EXPECT_DOUBLE_EQ (table[k - 1].frequency, 2500.0 * k);
        sum += expected;
    }
    // The levels add up to 28 · 61.5 = 1722, and 200 times the root of that is about 8299.4.
    EXPECT_NEAR (result, 200.0 * std::sqrt (sum), 1e-2);
    // Passing no table skips the per-harmonic output but must return the same total.
    EXPECT_NEAR (MeasureHarmonics (ramp.data(), nullptr, f0, binsPerHz, 2.0), result, 1e-4);
}

TEST (Harmonics, MeasureVoiceHarmonicsUsesTheNewestPitch)
{
    std::vector<float> ramp (2048);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i);

    const Voice voice = MakeVoice (1, 69);
    Harmonic table[11];
    MeasureVoiceHarmonics (voice, ramp.data(), table, 0.1);
    EXPECT_NEAR (table[0].frequency, 440.0, 1e-3);
    // Pitch 69 is 440 Hz, so the second harmonic at 880 Hz falls on bin 88 at 0.1 bins per hertz,
    // and the ramp returns that number as the level.
    EXPECT_NEAR (table[1].level, 88.0, 1e-3);
}

// The expected values fit (centre - 4) / 2 with a floor at 0: energy in harmonic 6 gives 1.0 and
// in harmonic 11 gives 3.5, while harmonics 1 and 4 give 0. Case 0 leaves every harmonic silent
// and must also give 0 instead of dividing by nothing.
TEST (Harmonics, BrightnessFollowsTheWeightedHarmonicCentre)
{
    struct Case { int harmonic; float expected; };
    for (const Case c : { Case { 0, 0.0f }, Case { 1, 0.0f }, Case { 4, 0.0f }, Case { 6, 1.0f }, Case { 11, 3.5f } })
    {
        float bands[12] {};
        bands[0] = 1000.0f;  // entry 0 is not a harmonic
        if (c.harmonic > 0)
            bands[c.harmonic] = 16.0f;
        EXPECT_FLOAT_EQ (BandBrightness (bands), c.expected) << c.harmonic;
    }

    // Equal amplitudes centre on harmonic 6.
    Harmonic flat[11];
    // The mean of 1 to 11 is 66 / 11 = 6, and (6 - 4) / 2 gives 1.0.
    FillHarmonics (flat, 0.5f);
    EXPECT_FLOAT_EQ (HarmonicTableBrightness (flat), 1.0f);
}

// Keys 1 and 128 are refused, and so is string 6, while -1 counts as a voice without a string and
// is admitted. Too high a pressure refuses the voice, but a very low one is raised: 0.2 starts
// with a strike of 1.
TEST (FollowVoices, NewSourceVoicesAreAdmittedByTheSharedLimits)
{
    struct Case { const char* name; int32_t key; int32_t string; float pressure; bool added; float strike; };
    const Case cases[] = {
        { "plain", 64, 2, 300.0f, true, 300.0f },
        { "key 1", 1, 2, 300.0f, false, 0.0f },
        { "key 128", 128, 2, 300.0f, false, 0.0f },
        { "string 6", 64, 6, 300.0f, false, 0.0f },
        { "no string", 64, -1, 300.0f, true, 300.0f },
        { "pressure 20000", 64, 2, 20000.0f, false, 0.0f },
        { "pressure 0.2", 64, 2, 0.2f, true, 1.0f },
    };

    for (const auto& c : cases)
    {
        SkelmorFrame source;
        AddVoice (source, MakeVoice (500, c.key, c.string, c.pressure));
        SkelmorFrame target;
        std::vector<int32_t> ids;
        FollowSourceVoices (target, source, ids);

        ASSERT_EQ (target.count, c.added ? 1 : 0) << c.name;
        if (c.added)
        {
            const auto& voice = target.voices[0];
            EXPECT_FLOAT_EQ (voice.strike, c.strike) << c.name;
            EXPECT_EQ (voice.age, 1) << c.name;
            EXPECT_EQ (ids, std::vector<int32_t> { 500 });
        }
    }
}

TEST (FollowVoices, AFullTargetAddsNothing)
{
    SkelmorFrame target;
    // None of these ids is 999, so the source voice counts as new and would need a free place. Its
    // id must not be listed either, since it has no voice in the target.
    for (int i = 0; i < 8; ++i)
        AddVoice (target, MakeVoice (100 + i));
    SkelmorFrame source;
    AddVoice (source, MakeVoice (999));

    std::vector<int32_t> ids;
    FollowSourceVoices (target, source, ids);
    EXPECT_EQ (target.count, 8);
    EXPECT_TRUE (ids.empty());
}

// Voices are matched by nid. The two voices 42 differ in key, string and strike, so each check
// shows which side a value came from.
TEST (FollowVoices, FollowedVoicesTakeTheSourceValuesAndKeepKeyAndStrike)
{
    SkelmorFrame source;
    Voice played = MakeVoice (42, 50, 4, 200.0f);
    UpdateVoice (played, 50.3f, 50.3f, 0.5f, 1.25f);
    played.harmonics[3] = { 400.0, 0.7f, 0.8f };
    played.legato = true;
    AddVoice (source, played);

    SkelmorFrame target;
    Voice followed = MakeVoice (42, 52, 1, 90.0f);
    AddVoice (target, followed);
    AddVoice (target, MakeVoice (77));
    const Voice untouched = target.voices[1];

    // The 5 is there to show that ids are appended to the list and that earlier entries survive.
    std::vector<int32_t> ids { 5 };
    FollowSourceVoices (target, source, ids);

    const auto& voice = target.voices[0];
    EXPECT_EQ (voice.string, 4);
    EXPECT_FLOAT_EQ (voice.inputPitch, 50.3f);
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 50.3f);
    // Pressure is held up to 1.
    EXPECT_FLOAT_EQ (voice.NewestPressure(), 1.0f);
    EXPECT_FLOAT_EQ (voice.NewestBrightness(), 1.25f);
    EXPECT_EQ (voice.age, 2);
    EXPECT_TRUE (voice.legato);
    EXPECT_FLOAT_EQ (voice.harmonics[3].rawLevel, 0.8f);
    EXPECT_EQ (voice.key, 52);
    EXPECT_FLOAT_EQ (voice.strike, 90.0f);
    EXPECT_EQ (ids, (std::vector<int32_t> { 5, 42 }));

    EXPECT_EQ (target.voices[1].age, untouched.age);
    EXPECT_EQ (target.voices[1].pitchHead, untouched.pitchHead);

    // Voice 77 is not listed and goes. The listed 5 matches no voice and has no effect.
    KeepListedVoices (target, ids);
    ASSERT_EQ (target.count, 1);
    EXPECT_EQ (target.voices[0].nid, 42);
}

TEST (FollowVoices, ANewVoiceLeavesWithSixteenEntriesOfItsKeyAndTheCurrentValuesOnTop)
{
    SkelmorFrame source;
    Voice played = MakeVoice (8, 45, 0, 400.0f);
    // Changes just the newest pitch, so it differs from the key: 45.4 against 45. The new voice
    // must show 45.4 on top and sixteen entries of 45 below it.
    played.pitch[played.pitchHead] = 45.4f;
    AddVoice (source, played);

    SkelmorFrame target;
    std::vector<int32_t> ids;
    FollowSourceVoices (target, source, ids);

    ASSERT_EQ (target.count, 1);
    const auto& voice = target.voices[0];
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 45.4f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 1), 45.0f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 16), 45.0f);
    EXPECT_FLOAT_EQ (HistoryValue (voice.brightness, voice.brightnessHead, 1), 0.5f);
}

TEST (KeepVoices, KeepsListedVoicesInOrder)
{
    SkelmorFrame frame;
    for (int32_t nid : { 10, 20, 30, 40, 50 })
        AddVoice (frame, MakeVoice (nid));

    // Listed in reverse on purpose: the frame's order has to decide, not the list's. With 40, 20,
    // 50 listed below, the voices remain as 20, 40, 50.
    const std::vector<int32_t> all { 50, 40, 30, 20, 10 };
    KeepListedVoices (frame, all);
    ASSERT_EQ (frame.count, 5);

    KeepListedVoices (frame, std::vector<int32_t> { 40, 20, 50 });
    ASSERT_EQ (frame.count, 3);
    EXPECT_EQ (frame.voices[0].nid, 20);
    EXPECT_EQ (frame.voices[1].nid, 40);
    EXPECT_EQ (frame.voices[2].nid, 50);

    // An empty list means that no voice is kept, not that the filter is off.
    KeepListedVoices (frame, {});
    EXPECT_EQ (frame.count, 0);
}

TEST (Frames, CopyingAFrameCopiesItsControllers)
{
    SkelmorFrame frame;
    frame.controllers.push_back ({ 7, 100 });
    frame.controllers.push_back ({ 1, 64 });
    SkelmorFrame copy = frame;
    // Changed after the copy was made, so a copy that shared its controllers would show 0 instead
    // of 100.
    frame.controllers[0].value = 0;
    ASSERT_EQ (copy.controllers.size(), 2);
    EXPECT_EQ (copy.controllers[0].value, 100);

    frame.Reset();
    EXPECT_EQ (frame.program, -1);
    EXPECT_TRUE (frame.controllers.empty());
}
