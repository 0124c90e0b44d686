/*
 * Checks how the ensemble turns a lineup choice and a count into seated players, which family
 * takes a note in the mixed lineup, and how knobs and a note combine into note controls. The first
 * two tests work on a BowEnsemble alone and read its state after SelectPlayers. The last one goes
 * through a BowProcessor with a scripted module API, because EvaluateNoteControls reads the
 * module's audio sources. No audio is rendered; the voices are built by hand from a note id and a
 * pitch.
 */
#include "instruments/bow/BowEnsemble.h"
#include "instruments/bow/BowModule.h"

#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
    SkelmorFrame::Voice VoiceOf (int32_t nid, float pitch, int32_t age = 5)
    {
        return ScriptedVoice ({ 0, nid, age, 0, (int32_t) std::lround (pitch), pitch, 90.0f, 90.0f });
    }
}

TEST (BowEnsemble, SeatsPlayersByLineupAndCount)
{
    BowEnsemble e (48000.0);
    ASSERT_EQ (e.players.size(), 32u);
    // At 48 kHz the cellos and basses of seats 1 to 7 play at half the rate; seat 0 of every family at the full rate.
    for (const BowPlayer& p : e.players)
    {
        // The players lie in one array with eight seats per family, so the index modulo 8 is the
        // seat: index 17 is seat 1 of the third family.
        const auto seat = (int32_t) (&p - e.players.data()) % 8;
        const bool low = p.family == BowFamily::Cello || p.family == BowFamily::DoubleBass;
        EXPECT_EQ (p.halfRate.has_value(), low && seat != 0);
        EXPECT_EQ (p.instrument.sampleRate, low && seat != 0 ? 24000.0 : 48000.0);
        if (seat == 0)
        {
            EXPECT_EQ (p.gainLeft, 1.0f);
            EXPECT_EQ (p.gainRight, 1.0f);
            EXPECT_EQ (p.entryDelay.size(), 2u);
        }
    }
    BowEnsemble slow (32000.0);
    for (const BowPlayer& p : slow.players)
        EXPECT_FALSE (p.halfRate.has_value());

    struct Case
    {
        int32_t choice, count, expectedCount;
        std::array<int32_t, 4> familyCounts; // cello, viola, violin, bass
    };
    // Counts are brought into 1 to 8: 0 gives one player and 12 gives eight. Choices and families
    // are numbered differently, so choice 0 fills the last entry, the basses.
    const Case cases[] {
        { 1, 0, 1, { 1, 0, 0, 0 } },
        { 3, 12, 8, { 0, 0, 8, 0 } },
        { 4, 3, 3, { 1, 1, 1, 0 } },
        { 4, 8, 8, { 2, 2, 3, 1 } },
        { 0, 4, 4, { 0, 0, 0, 4 } },
    };
    for (const auto& c : cases)
    {
        e.SelectPlayers (c.choice, c.count);
        EXPECT_EQ (e.playerCount, c.expectedCount) << c.choice << " " << c.count;
        EXPECT_EQ (e.familyCounts, c.familyCounts) << c.choice << " " << c.count;
    }
    // Mixed with three: the cello of seat 0, the violin of seat 1, the viola of seat 2.
    e.SelectPlayers (4, 3);
    // The seat is the chair's own index, not a count within the family: the only violin here plays
    // from violin seat 1, and violin seat 0 stays out.
    EXPECT_EQ (e.activePlayers[0], &e.PlayerAt (BowFamily::Cello, 0));
    EXPECT_EQ (e.activePlayers[1], &e.PlayerAt (BowFamily::Violin, 1));
    EXPECT_EQ (e.activePlayers[2], &e.PlayerAt (BowFamily::Viola, 2));

    // The same choice again changes nothing, not even the chord latch; fewer players clear the chairs they leave.
    e.SelectPlayers (1, 6);
    for (auto& chair : e.chairState)
        chair = { 9, 3 };
    e.chordLatch = 1;
    // Chair 4 exists with six players but not with two, so the later change to two has to bring
    // the focus back to 0.
    e.focusChair = 4;
    e.SelectPlayers (1, 6);
    EXPECT_EQ (e.chordLatch, 1);
    e.SelectPlayers (1, 2);
    EXPECT_EQ (e.chordLatch, 0);
    EXPECT_EQ (e.focusChair, 0);
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ (e.chairState[(size_t) k].nid, k < 2 ? 9 : 0) << k;
}

TEST (BowEnsemble, MixedNotesGoToTheFamiliesThatPlayThemAndCandidatesSortByPitch)
{
    BowEnsemble e (48000.0);
    e.SelectPlayers (4, 4); // cello, violin, viola, bass
    struct Case
    {
        float pitch;
        std::optional<BowFamily> avoid;
        const SkelmorFrame::Voice* other;
        std::optional<BowFamily> family;
    };
    const auto held = VoiceOf (70, 50.0f);
    const Case cases[] {
        { 40.0f, std::nullopt, nullptr, BowFamily::Cello },
        { 33.0f, std::nullopt, nullptr, BowFamily::DoubleBass },
        { 55.0f, std::nullopt, nullptr, BowFamily::Violin },
        { 50.0f, std::nullopt, nullptr, BowFamily::Viola },
        // A second note below a held cello note, the cello avoided: the bass takes it.
        { 40.0f, BowFamily::Cello, &held, BowFamily::DoubleBass },
        { 20.0f, std::nullopt, nullptr, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ChooseMixedFamily (e, VoiceOf (1, c.pitch), c.other, c.avoid), c.family) << c.pitch;

    const auto a = VoiceOf (5, 60.0f), b = VoiceOf (6, 60.0f), c = VoiceOf (7, 62.0f);
    // Higher pitches come first. At equal pitch and age the larger note id does, so 6 goes before
    // 5.
    EXPECT_TRUE (VoicePitchOrder (b, a));
    EXPECT_FALSE (VoicePitchOrder (a, b));
    EXPECT_TRUE (VoicePitchOrder (c, b));
    // A NaN pitch is less than nothing and greater than nothing, so neither voice may claim to
    // come before the other.
    const auto n = VoiceOf (8, NAN);
    EXPECT_FALSE (VoicePitchOrder (n, a));
    EXPECT_FALSE (VoicePitchOrder (a, n));
}

TEST (BowEnsemble, NoteControlsComeFromTheKnobsAndTheNote)
{
    constexpr int host = 5;
    CabledModuleAPI api { host };
    BowProcessor processor (api, host, LoadData {}, 48000);
    BowModule& bow = processor.GetInstrument();
    // No block is processed in this test, so the source that the API holds after the change is
    // copied into the module by hand; EvaluateNoteControls would otherwise work from the old
    // value.
    const auto set = [&] (int32_t knob, float v) {
        api.SetParameterValue (host, knob, v);
        bow.audioSources[knob] = api.own[knob];
    };
    const auto voice = VoiceOf (3, 50.0f);
    set (BowModule::technique, 0.74f);
    EXPECT_EQ (bow.EvaluateNoteControls (&voice, true, false).technique, 0);
    // The knob switches at 0.75 itself, and the plucked technique is reported as 2, not 1.
    set (BowModule::technique, 0.75f);
    EXPECT_EQ (bow.EvaluateNoteControls (&voice, true, false).technique, 2);

    // Without a voice: the record's defaults, the bowing flag clear, the crescendo the knob's only when bowed.
    set (BowModule::technique, 0.0f);
    set (BowModule::crescendo, 0.3f);
    const auto idle = bow.EvaluateNoteControls (nullptr, false, false);
    EXPECT_EQ (idle.dynamics, 0.66);
    EXPECT_EQ (idle.weight, 0.5);
    EXPECT_EQ (idle.contact, 0.5);
    EXPECT_EQ (idle.level, 1.0);
    EXPECT_EQ (idle.harmonicTouch, 0.0);
    EXPECT_EQ (idle.bowing, 0);
    EXPECT_NEAR (idle.crescendo, 0.3, 1e-6);
    set (BowModule::technique, 1.0f);
    // The knob still stands at 0.3, yet the plucked technique answers with the fixed 0.5.
    EXPECT_EQ (bow.EvaluateNoteControls (nullptr, false, true).crescendo, 0.5);

    // A plain contact knob follows the note's brightness; another source leaves it alone.
    set (BowModule::technique, 0.0f);
    set (BowModule::contact, 0.5f);
    // Full brightness moves the knob's 0.5 up by 0.22 and zero brightness moves it down by 0.22; a
    // brightness of -1 counts as zero.
    for (const auto& [brightness, contact] : { std::pair { 1.0f, 0.72 }, std::pair { 0.0f, 0.28 }, std::pair { -1.0f, 0.28 } })
    {
        auto bright = voice;
        bright.brightness[bright.brightnessHead] = brightness;
        EXPECT_NEAR (bow.EvaluateNoteControls (&bright, true, false).contact, contact, 1e-6) << brightness;
    }
    bow.audioSources[BowModule::contact] = NoteDrivenSource (ModulationSource::Strike);
    // Value, floor and ceiling are all 0.5, so the source itself can only give 0.5 and a different
    // contact could only come from the brightness.
    bow.audioSources[BowModule::contact].value = 0.5f;
    bow.audioSources[BowModule::contact].floor = 0.5f;
    bow.audioSources[BowModule::contact].ceil = 0.5f;
    auto bright = voice;
    bright.brightness[bright.brightnessHead] = 1.0f;
    EXPECT_NEAR (bow.EvaluateNoteControls (&bright, true, false).contact, 0.5, 1e-6);
}
