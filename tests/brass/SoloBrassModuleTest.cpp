#include "instruments/brass/SoloBrassModule.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * rate / SynthRig::blockSize); }
    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }

    NoteRow Row (int32_t block, int32_t nid, int32_t age, float pitch)
    {
        return { block, nid, age, 0, (int32_t) pitch, pitch, 64.0f, 90.0f };
    }

    // Blocks first to last of note nid at pitch, its age counting from 1 at first.
    void Hold (std::vector<NoteRow>& rows, int32_t nid, float pitch, int32_t first, int32_t last, int32_t firstAge = 1)
    {
        for (int32_t b = first; b <= last; ++b)
            rows.push_back (Row (b, nid, b - first + firstAge, pitch));
    }

    bool Contains (const std::string& text, const std::string& line) { return text.find (line) != std::string::npos; }
}

// Which note the solo module follows: none releases the voice; a tenor holding 60 ignores a new 75 outside its range
// but follows its own note bent to 71; when the followed note ends it slurs to the older note still held; a new
// note's restrike; a bass trombone an octave down plays 72 as 60 and ignores it at concert pitch.
TEST (SoloBrassModule, FollowsTheNewestNoteInItsRange)
{
    {
        SynthRig rig ("Tenor Trombone", {}, rate);
        auto& m = rig.GetModule<SoloTenorTromboneModule>();
        rig.Play ({}, 0, 4);
        EXPECT_EQ (m.followedNoteId, 0);
        EXPECT_EQ ((m.displayWord.load() >> 20) & 0x7fu, 0u);
        EXPECT_FALSE (m.voice->IsActive());

        std::vector<NoteRow> rows;
        Hold (rows, 1, 60.0f, 4, 30);
        Hold (rows, 2, 75.0f, 10, 30);
        rig.Play (rows, 4, 27);
        EXPECT_EQ (m.followedNoteId, 1);
        EXPECT_EQ ((m.displayWord.load() >> 20) & 0x7fu, 60u);

        rows.clear();
        Hold (rows, 1, 71.0f, 31, 40, 28);
        Hold (rows, 3, 55.0f, 31, 40);
        rig.Play (rows, 31, 1);
        // Note 3 is newer and in range: it takes over; note 1's bend alone would have kept it.
        EXPECT_EQ (m.followedNoteId, 3);
    }
    {
        SynthRig rig ("Tenor Trombone", {}, rate);
        auto& m = rig.GetModule<SoloTenorTromboneModule>();
        std::vector<NoteRow> rows;
        Hold (rows, 1, 60.0f, 0, 20);
        for (int32_t b = 21; b <= 30; ++b)
            rows.push_back (Row (b, 1, b + 1, 60.0f + (float) (b - 20) * 1.1f));
        rig.Play (rows, 0, 31);
        EXPECT_EQ (m.followedNoteId, 1);
        EXPECT_NEAR (m.voice->targetPitch, 70.499, 1e-9);
        EXPECT_GT (AudioMeasurement::Rms (rig.Left().data() + 25 * 128, 5 * 128), 0.001);
    }
    {
        SynthRig rig ("Tenor Trombone", {}, rate);
        auto& m = rig.GetModule<SoloTenorTromboneModule>();
        std::vector<NoteRow> rows;
        Hold (rows, 1, 50.0f, 0, 30);
        Hold (rows, 2, 55.0f, 10, 20);
        rig.Play (rows, 0, 21);
        EXPECT_EQ (m.followedNoteId, 2);
        rows.clear();
        Hold (rows, 1, 50.0f, 21, 22, 22);
        rig.Play (rows, 21, 1);
        EXPECT_EQ (m.followedNoteId, 1);
        // The slur carried the breath: the voice kept its note going.
        EXPECT_TRUE (m.voice->IsActive());
        EXPECT_EQ (m.voice->noteId, 1u);
    }
    {
        SynthRig rig ("Bass Trombone", {}, rate);
        auto& m = rig.GetModule<SoloBassTromboneModule>();
        std::vector<NoteRow> rows;
        Hold (rows, 1, 72.0f, 0, 10);
        rig.Play (rows, 0, 11);
        EXPECT_EQ (m.followedNoteId, 0);
        SetKnob (rig, 6, 0.5f);
        rows.clear();
        Hold (rows, 2, 72.0f, 11, 20);
        rig.Play (rows, 11, 10);
        EXPECT_EQ (m.followedNoteId, 2);
        EXPECT_EQ (m.octaveShift, -1);
        EXPECT_NEAR (m.voice->targetPitch, 60.0, 1e-6);
        EXPECT_FLOAT_EQ (m.knobValues[6].load(), 0.5f);
    }
}

// Octave knob values below 0.25 are two octaves down, up to 0.75 one, above concert pitch; a value that is not a
// number is concert pitch, as it saves and draws.
TEST (SoloBrassModule, OctaveSteps)
{
    for (const auto& [v, shift] : std::vector<std::pair<float, int32_t>> { { 0.0f, -2 }, { 0.24f, -2 }, { 0.25f, -1 },
                                                                           { 0.74f, -1 }, { 0.75f, 0 }, { 1.0f, 0 },
                                                                           { std::nanf (""), 0 } })
        EXPECT_EQ (SoloTubaModule::OctaveShift (v), shift) << v;
}

// Switched off the module passes the audio through and silences its voice without preparing it again; switched on,
// a note held all along starts afresh rather than slurring.
TEST (SoloBrassModule, SwitchedOffItPassesTheAudioThrough)
{
    SynthRig rig ("Tenor Trombone", {}, rate);
    auto& m = rig.GetModule<SoloTenorTromboneModule>();
    rig.SetInputLevel (0.25f);
    std::vector<NoteRow> rows;
    Hold (rows, 5, 50.0f, 0, 40);
    rig.Play (rows, 0, 20);
    EXPECT_TRUE (m.running);
    SetKnob (rig, 0, 0.49f);
    rig.Play (rows, 20, 10);
    EXPECT_FALSE (m.running);
    EXPECT_FALSE (m.voice->IsActive());
    EXPECT_EQ (m.followedNoteId, 0);
    EXPECT_EQ (m.displayWord.load(), 0u);
    EXPECT_EQ (rig.Allocations(), 0);
    for (size_t i = 20 * 128; i < rig.Left().size(); ++i)
        ASSERT_EQ (rig.Left()[i], 0.25f);
    SetKnob (rig, 0, 1.0f);
    rig.Play (rows, 30, 1);
    // A fresh start restarts the vibrato's clock.
    EXPECT_NEAR (m.voice->vibratoAge, 128.0 / rate, 16.0 / rate);
    rig.Play (rows, 31, 9);
    EXPECT_GT (AudioMeasurement::Peak (rig.Left().data() + 31 * 128, 9 * 128), 0.01);
}

// Rates outside 22050 to 192000 Hz leave the module silent; 22050 and 192000 play.
TEST (SoloBrassModule, RefusedRatesAreSilent)
{
    for (const int r : { 16000, 22050, 192000 })
    {
        SynthRig rig ("Tuba", {}, r);
        auto& m = rig.GetModule<SoloTubaModule>();
        std::vector<NoteRow> rows;
        Hold (rows, 1, 34.0f, 0, 40);
        rig.Play (rows, 0, 40);
        EXPECT_EQ (m.prepared, r != 16000) << r;
        const double peak = AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size());
        if (r == 16000)
            EXPECT_EQ (peak, 0.0);
        else
            EXPECT_GT (peak, 0.01) << r;
    }
}

// The crescendo knob at 1 passes 1 to the voice, which takes 3 s to reach the breath.
TEST (SoloBrassModule, AFullCrescendoTakesThreeSeconds)
{
    SynthRig rig ("French Horn", {}, rate);
    auto& m = rig.GetModule<SoloFrenchHornModule>();
    SetKnob (rig, 4, 1.0f);
    std::vector<NoteRow> rows;
    Hold (rows, 1, 60.0f, 0, Blocks (3.2));
    rig.Play (rows, 0, Blocks (1.5));
    EXPECT_NEAR (m.voice->breathRamp, 1.5 / 3.0, 0.01);
    rig.Play (rows, Blocks (1.5), Blocks (3.2) - Blocks (1.5));
    EXPECT_EQ (m.voice->breathRamp, 1.0);
}

// Saved at its defaults a tenor trombone writes its six knobs, then the breath's source; a trumpet its vibrato and
// mute too. The octave saves only its three steps. A state without the octave loads at concert pitch, one without
// the mute loads it open, one whose breath is plain loads it plain.
TEST (SoloBrassModule, ItsSettingsSaveAndLoad)
{
    SynthRig tenor ("Tenor Trombone", {}, rate);
    const std::string saved = tenor.Saved();
    size_t at = 0;
    for (const char* line : { "enable : 1.00", "breath : 0.50", "embouchure : 0.50", "tongue : 0.65", "crescendo : 0.00",
                              "pickAttack : 0.50", "breathPressure : 1" })
    {
        const size_t found = saved.find (line, at);
        ASSERT_NE (found, std::string::npos) << line << "\n" << saved;
        at = found;
    }
    SynthRig trumpet ("Bb Trumpet", {}, rate);
    EXPECT_TRUE (Contains (trumpet.Saved(), "vibrato : 0.00"));
    EXPECT_TRUE (Contains (trumpet.Saved(), "straightMute : 0.00"));

    SynthRig bass ("Bass Trombone", {}, rate);
    SetKnob (bass, 6, 0.6f);
    EXPECT_TRUE (Contains (bass.Saved(), "octave : 0.50")) << bass.Saved();

    SynthState withoutOctave ("octave : 0.00\n");
    SynthRig low ("Tuba", withoutOctave.data, rate);
    EXPECT_FLOAT_EQ (low.api.own[6].value, 0.0f);
    SynthState older ("enable : 1.00\n");
    SynthRig concert ("Tuba", older.data, rate);
    EXPECT_EQ (concert.api.own[6].kind, ModulationSource::Scalar);
    EXPECT_FLOAT_EQ (concert.api.own[6].value, 1.0f);
    SynthRig open ("Bb Trumpet", older.data, rate);
    EXPECT_FLOAT_EQ (open.api.own[7].value, 0.0f);
    SynthState plain ("breath : 0.30\nbreathPressure : 0\n");
    SynthRig plainBreath ("Flugelhorn", plain.data, rate);
    EXPECT_EQ (plainBreath.api.own[1].kind, ModulationSource::Scalar);
    EXPECT_FLOAT_EQ (plainBreath.api.own[1].value, 0.3f);
}

namespace
{
    template <typename Module>
    uint32_t WordOf (SynthRig& rig)
    {
        return rig.GetModule<Module>().displayWord.load();
    }
}

// The display word of every member on a held note: its mechanism (slide, slide and rotors, valves in eighths), its
// level, the note and the partial.
TEST (SoloBrassModule, TheDisplayWordShowsMechanismLevelNoteAndPartial)
{
    struct Case
    {
        const char* name;
        uint32_t (*word) (SynthRig&);
        float pitch;
        uint32_t mechanism;
        uint32_t partial;
    };
    // Tenor 58 is partial 4 with the slide closed; bass 22 the pedal on both rotors with the slide four semitones
    // out, (2 - 2^(8/12)) / (√2 - 1) of its travel; trumpet 55 valves 1 and 2; flugelhorn 70 open; horn 35 all three
    // valves; tuba 27 valves 1 and 4.
    const double bassSlide = (2.0 - std::exp2 (8.0 / 12.0)) / 0.41421356237;
    const Case cases[] {
        { "Tenor Trombone", WordOf<SoloTenorTromboneModule>, 58.0f, 0u, 4 },
        { "Bass Trombone", WordOf<SoloBassTromboneModule>, 22.0f, (uint32_t) std::lround (bassSlide * 1023.0) | 3u << 10, 1 },
        { "Bb Trumpet", WordOf<SoloTrumpetModule>, 55.0f, 7u | 7u << 3, 2 },
        { "Flugelhorn", WordOf<SoloFlugelhornModule>, 70.0f, 0u, 4 },
        { "French Horn", WordOf<SoloFrenchHornModule>, 35.0f, 7u | 7u << 3 | 7u << 6, 2 },
        { "Tuba", WordOf<SoloTubaModule>, 27.0f, 7u | 7u << 9, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SynthRig rig (c.name, {}, rate);
        std::vector<NoteRow> rows;
        Hold (rows, 1, c.pitch, 0, Blocks (0.5));
        rig.Play (rows, 0, Blocks (0.5));
        const uint32_t word = c.word (rig);
        EXPECT_NEAR ((double) (word & 0x3ffu), (double) (c.mechanism & 0x3ffu), 3.0);
        EXPECT_EQ (word & 0xc00u, c.mechanism & 0xc00u);
        EXPECT_GT ((word >> 12) & 0xffu, 20u);
        EXPECT_EQ ((word >> 20) & 0x7fu, (uint32_t) c.pitch);
        EXPECT_EQ (word >> 27, c.partial);
    }
}

// The face's texts: the caption, the knobs' value texts and the level bar's length.
TEST (SoloBrassModule, FaceTexts)
{
    const auto word = [] (uint32_t note, uint32_t partial) { return note << 20 | partial << 27; };
    EXPECT_EQ (SoloTenorTromboneModule::CaptionText (word (60, 4)), "C4   /   partial 4");
    EXPECT_EQ (SoloBassTromboneModule::CaptionText (word (34, 1)), "Bb1   /   pedal");
    EXPECT_EQ (SoloTenorTromboneModule::CaptionText (word (34, 1)), "Bb1   /   partial 1");
    EXPECT_EQ (SoloTenorTromboneModule::CaptionText (0), "Slide");
    EXPECT_EQ (SoloBassTromboneModule::CaptionText (0), "Slide + rotors");
    for (const std::string caption : { SoloTrumpetModule::CaptionText (0), SoloFlugelhornModule::CaptionText (0),
                                       SoloFrenchHornModule::CaptionText (0), SoloTubaModule::CaptionText (0) })
        EXPECT_EQ (caption, "Valves");

    EXPECT_EQ (SoloTenorTromboneModule::KnobText (4, 0.05f), "Natural");
    EXPECT_EQ (SoloTenorTromboneModule::KnobText (4, 1.0f), "3.00 s");
    EXPECT_EQ (SoloTrumpetModule::KnobText (6, 0.5f), "21 cents");
    EXPECT_EQ (SoloFlugelhornModule::KnobText (6, 0.5f), "16 cents");
    EXPECT_EQ (SoloTrumpetModule::KnobText (6, 0.01f), "Straight");
    EXPECT_EQ (SoloTrumpetModule::KnobText (7, 1.0f), "Seated");
    EXPECT_EQ (SoloTrumpetModule::KnobText (7, 0.0f), "Open");
    EXPECT_EQ (SoloTrumpetModule::KnobText (7, 0.37f), "37%");
    EXPECT_EQ (SoloFrenchHornModule::KnobText (6, 1.0f), "Covered");
    EXPECT_EQ (SoloTubaModule::KnobText (6, 0.1f), "-2 oct");
    EXPECT_EQ (SoloTubaModule::KnobText (6, 0.5f), "-1 oct");
    EXPECT_EQ (SoloTubaModule::KnobText (6, 0.8f), "Concert");


    EXPECT_STREQ (SoloTenorTromboneModule::HelpText (4),
                  "Time to reach the requested breath from silence, up to three seconds. Closely spaced notes continue the swell.");
    EXPECT_EQ (SoloTenorTromboneModule::parameterCount, 6);
    EXPECT_EQ (SoloTrumpetModule::parameterCount, 8);
    EXPECT_EQ (SoloTubaModule::parameterCount, 7);
}
