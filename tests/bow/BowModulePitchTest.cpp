#include "instruments/bow/BowModule.h"

#include "tests/bow/BowPitch.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    struct BowedFamily
    {
        const char* name;
        const char* lineup; // the lineup selector's value
        int lowest, highest; // MIDI, the family's range
    };

    constexpr BowedFamily bowedFamilies[] = {
        { "double bass", "0", 28, 67 }, { "cello", "0.25", 36, 81 }, { "viola", "0.5", 48, 93 }, { "violin", "0.75", 55, 100 }
    };

    // The Dynamics knob set by hand, and following each note's pressure (a negative value here).
    constexpr double dynamicsSettings[] = { 0.3, 0.5, 0.7, 0.9, -1.0 };

    constexpr double noteSeconds = 2.0;
    constexpr double gapSeconds = 0.6;
    constexpr float notePressure = 100.0f;

    double KeyFrequency (double midi) { return 440.0 * std::exp2 ((midi - 69.0) / 12.0); }

    std::string SectionLines (const BowedFamily& family, double dynamics, const char* players)
    {
        std::string lines = std::string ("players : ") + players + "\nlineup : " + family.lineup + "\n";
        if (dynamics >= 0.0)
            return lines + "dynamics : " + std::to_string (dynamics) + "\n";
        return lines + "dynamics : 0.5\ndynamicsPressure : 1\n";
    }

    // The level a guitar's tracker hands on for a plucked note, block by block: the project's plucked string's RMS
    // over the 1024 samples up to each block's end, 1 at its loudest.
    std::vector<float> PluckedLevel (int rate, int key, int blocks)
    {
        PluckedGuitar guitar (rate, 3);
        PluckedNote note;
        note.duration = noteSeconds;
        note.string = 1;
        note.pitch = key;
        guitar.Add (note);
        const auto recording = guitar.Play ((blocks + 1.0) * SynthRig::blockSize / rate);
        std::vector<float> level;
        for (int b = 0; b < blocks; ++b)
        {
            const int end = (b + 1) * SynthRig::blockSize;
            const int from = std::max (end - 1024, 0);
            level.push_back ((float) AudioMeasurement::Rms (recording.mono.data() + from, end - from));
        }
        const float loudest = *std::max_element (level.begin(), level.end());
        for (auto& l : level)
            l /= loudest;
        return level;
    }

    struct BowedNote
    {
        int key;
        bool plucked; // the pressure decays as a plucked note's level does; else it is held
    };

    struct SectionRender
    {
        std::vector<float> out;
        std::vector<int> landing; // per note, the sample at which the first player's bow met the string
    };

    // The notes one after another, each noteSeconds long and gapSeconds after the one before, through a Bow
    // Section whose state holds the lines given.
    SectionRender PlaySection (const std::string& lines, const std::vector<BowedNote>& notes, int rate)
    {
        SynthState state (lines);
        SynthRig rig ("Bow Section", state.data, rate);
        const double blockSeconds = (double) SynthRig::blockSize / rate;
        const auto noteBlocks = (int) std::ceil (noteSeconds / blockSeconds);
        const auto stepBlocks = noteBlocks + (int) std::ceil (gapSeconds / blockSeconds);
        std::vector<NoteRow> rows;
        std::vector<int> onsets;
        for (std::size_t n = 0; n < notes.size(); ++n)
        {
            const int onset = (int) n * stepBlocks;
            onsets.push_back (onset);
            const auto level = PluckedLevel (rate, notes[n].key, noteBlocks);
            for (int a = 0; a < noteBlocks; ++a)
            {
                const float pressure = notes[n].plucked ? notePressure * level[(std::size_t) a] : notePressure;
                rows.push_back ({ onset + a, (int32_t) n + 1, a + 1, 0, notes[n].key, (float) notes[n].key, pressure,
                                  notePressure });
            }
        }
        SectionRender render;
        const auto& bow = rig.GetModule<BowModule>();
        const int blocks = (int) notes.size() * stepBlocks;
        std::size_t next = 0;
        for (int b = 0; b < blocks; ++b)
        {
            rig.Play (rows, b, 1);
            const auto* ensemble = bow.Ensemble();
            const bool landed = ensemble->activePlayers[0] != nullptr && ensemble->activePlayers[0]->instrument.cello.lastNormalForce > 0.0;
            if (next < notes.size() && b >= onsets[next] && landed)
            {
                render.landing.push_back (b * SynthRig::blockSize);
                ++next;
            }
        }
        render.out = rig.Left();
        return render;
    }

    // The sample at which the nth note of a section's notes ends.
    int NoteEnd (std::size_t n, int rate)
    {
        const auto step = (int) std::ceil (noteSeconds * rate / SynthRig::blockSize)
                          + (int) std::ceil (gapSeconds * rate / SynthRig::blockSize);
        return (int) n * step * SynthRig::blockSize + (int) (noteSeconds * rate);
    }

    // The 50 ms frames of the notes from 60 ms after each landing to the note's end, read by YIN with room for an
    // octave, a twelfth and a double octave above.
    struct FrameTally
    {
        int frames = 0;
        int onNote = 0;       // within 50 cents of the played note
        int octaveOrAbove = 0; // more than half an octave sharp: the string slipping two or more times a period
        std::string offFrames; // the frames off the note, for the failure's message

        void Add (const FrameTally& other)
        {
            frames += other.frames;
            onNote += other.onNote;
            octaveOrAbove += other.octaveOrAbove;
            offFrames += other.offFrames;
        }
    };

    FrameTally TallyFrames (const SectionRender& render, const std::vector<BowedNote>& notes, int rate, const std::string& what)
    {
        FrameTally tally;
        if (render.landing.size() != notes.size())
        {
            ADD_FAILURE() << what << ": " << render.landing.size() << " of " << notes.size() << " notes bowed";
            return tally;
        }
        const auto frame = (int) (0.05 * rate);
        for (std::size_t n = 0; n < notes.size(); ++n)
        {
            const int noteEnd = NoteEnd (n, rate);
            const double f = KeyFrequency (notes[n].key);
            const auto lag = (int) std::ceil (rate / (0.75 * f));
            for (int at = render.landing[n] + (int) (0.06 * rate); at + frame + lag < noteEnd; at += frame)
            {
                const double pitch = AudioMeasurement::YinF0 (render.out.data() + at, frame + lag + 1, rate, 0.75 * f, 4.5 * f);
                const double cents = pitch > 0.0 ? 1200.0 * std::log2 (pitch / f) : 9999.0;
                ++tally.frames;
                tally.onNote += std::abs (cents) <= 50.0 ? 1 : 0;
                tally.octaveOrAbove += cents > 600.0 ? 1 : 0;
                if (std::abs (cents) > 50.0)
                    tally.offFrames += " [" + what + ", key " + std::to_string (notes[n].key) + (notes[n].plucked ? " plucked" : " held")
                                       + ", " + std::to_string ((double) (at - render.landing[n]) / rate) + " s: "
                                       + std::to_string (std::lround (cents)) + " cents]";
            }
        }
        return tally;
    }

    // Bistable as a bowed string is, a few frames of the thousands still leave the note (and the viola's C#4, in
    // its body's notch, reads its octave); the floors hold every family to one slip a period nearly everywhere.
    void ExpectFramesOnTheirNotes (const FrameTally& tally)
    {
        ASSERT_GT (tally.frames, 0);
        std::printf ("frames %d, within 50 cents %d, half an octave or more sharp %d\n", tally.frames, tally.onNote,
                     tally.octaveOrAbove);
        EXPECT_LE (tally.octaveOrAbove, 0.01 * tally.frames) << tally.offFrames;
        EXPECT_GE (tally.onNote, 0.98 * tally.frames) << tally.offFrames;
    }
}

// Every note of each family's range through a solo Bow Section at each Dynamics setting: in a sequence of 2 s notes
// 0.6 s apart, held and plucked inputs taking turns, and each note alone from silence once; from 60 ms after the bow
// lands to the note's end the string slips once a period, so the frames stay on the played note.
class BowModulePitch : public testing::TestWithParam<std::size_t>
{
};

TEST_P (BowModulePitch, EveryNoteOfTheRangeStaysOnItsNoteInSequenceAtEveryDynamics)
{
    constexpr int rate = 48000;
    const auto& family = bowedFamilies[GetParam()];
    FrameTally tally;
    for (std::size_t d = 0; d < std::size (dynamicsSettings); ++d)
    {
        std::vector<BowedNote> sequence;
        for (int key = family.lowest; key <= family.highest; ++key)
            sequence.push_back ({ key, (key + (int) d) % 2 == 1 });
        tally.Add (TallyFrames (PlaySection (SectionLines (family, dynamicsSettings[d], "0"), sequence, rate), sequence, rate,
                                "dynamics " + std::to_string (dynamicsSettings[d])));
    }
    ExpectFramesOnTheirNotes (tally);
}

TEST_P (BowModulePitch, EveryNoteOfTheRangeStaysOnItsNoteAlone)
{
    constexpr int rate = 48000;
    const auto& family = bowedFamilies[GetParam()];
    FrameTally tally;
    for (int key = family.lowest; key <= family.highest; ++key)
    {
        const double dynamics = dynamicsSettings[(std::size_t) key % std::size (dynamicsSettings)];
        const std::vector<BowedNote> alone { { key, key % 2 == 1 } };
        tally.Add (TallyFrames (PlaySection (SectionLines (family, dynamics, "0"), alone, rate), alone, rate,
                                "alone at dynamics " + std::to_string (dynamics)));
    }
    ExpectFramesOnTheirNotes (tally);
}

// The same at the other rates the section plays at, and with a full section: each family's lowest notes and a note
// two octaves up, held and plucked, in sequence, at a dynamics by hand and following pressure.
TEST_P (BowModulePitch, NotesStayOnTheirNoteAtEveryRateAndPlayerCount)
{
    struct Case
    {
        int rate;
        const char* players;
    };
    const auto& family = bowedFamilies[GetParam()];
    FrameTally tally;
    for (const Case c : { Case { 44100, "0" }, Case { 88200, "0" }, Case { 96000, "0" }, Case { 176400, "0" },
                          Case { 192000, "0" }, Case { 48000, "0.428571" }, Case { 48000, "1" } })
        for (const double dynamics : { 0.7, -1.0 })
        {
            const std::vector<BowedNote> notes { { family.lowest, false }, { family.lowest + 4, true },
                                                 { family.lowest + 24, false }, { family.lowest + 1, true } };
            tally.Add (TallyFrames (PlaySection (SectionLines (family, dynamics, c.players), notes, c.rate), notes, c.rate,
                                    std::to_string (c.rate) + " Hz, players " + c.players + ", dynamics " + std::to_string (dynamics)));
        }
    ExpectFramesOnTheirNotes (tally);
}

// The violin's top notes, C7, D7, D#7 and E7, plucked one after another as a guitar's C6 to E6 behind a Transpose of
// an octave: on these short stopped lengths the force that keeps an open string slipping once a period flattened
// the notes, so from half a second after each landing to the note's end each sounds within 10 cents of its note.
TEST (BowModulePitchTop, TheViolinsTopNotesPlayInTuneAtEveryDynamics)
{
    constexpr int rate = 48000;
    const auto& violin = bowedFamilies[3];
    const std::vector<BowedNote> notes { { 96, true }, { 98, true }, { 99, true }, { 100, true } };
    for (const double dynamics : { 0.3, 0.7, 0.9 })
    {
        const auto render = PlaySection (SectionLines (violin, dynamics, "0"), notes, rate);
        ASSERT_EQ (render.landing.size(), notes.size());
        for (std::size_t n = 0; n < notes.size(); ++n)
        {
            const int from = render.landing[n] + rate / 2;
            const int noteEnd = NoteEnd (n, rate);
            const double f = KeyFrequency (notes[n].key);
            const double cents = Cents (PitchNear (render.out, from, noteEnd - from, f, rate), f);
            std::printf ("key %d at dynamics %.1f: %.1f cents\n", notes[n].key, dynamics, cents);
            EXPECT_NEAR (cents, 0.0, 10.0) << "key " << notes[n].key << " at dynamics " << dynamics;
        }
    }
}

std::string FamilyName (const testing::TestParamInfo<std::size_t>& info)
{
    std::string name;
    for (const char* c = bowedFamilies[info.param].name; *c != 0; ++c)
        if (*c != ' ')
            name += name.empty() || c[-1] == ' ' ? (char) std::toupper (*c) : *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P (BowedFamilies, BowModulePitch, testing::Range<std::size_t> (0, std::size (bowedFamilies)), FamilyName);
