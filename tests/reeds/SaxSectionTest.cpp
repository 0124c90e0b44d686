/*
 * Tests the section that shares notes out among eight saxophone voices. The first tests call its
 * free functions on hand-built slots: which saxophone reaches a pitch, which voice takes a note,
 * and where the lead ends up. The later ones run a whole SaxSection in blocks of 128 samples
 * through Player, whose section keeps its voices and pick detector from block to block. They
 * follow one note through a change of saxophone, a pick that comes before its note, and small
 * moves around the edge of a range.
 */
#include "instruments/reeds/SaxSection.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using reeds::ChooseInstrument;
using reeds::NoteControl;
using reeds::SaxInstrument;
using reeds::SaxSection;
using reeds::SlotView;

TEST (SaxSection, ChooseInstrumentWalksToTheNextSaxophoneThatReaches)
{
    // The tenor's upper edge lies between 76.4 and 76.6. From the baritone, 90 passes over the
    // tenor and alto to the soprano; from the alto, 40 passes below the tenor to the baritone. A
    // pitch beyond the whole family, 20 or 100, stays with the outermost saxophone.
    const struct { int32_t preferred; double pitch; int32_t expected; } cases[] = {
        { SaxInstrument::tenor, 77.0, SaxInstrument::alto },
        { SaxInstrument::tenor, 76.4, SaxInstrument::tenor },
        { SaxInstrument::tenor, 76.6, SaxInstrument::alto },
        { SaxInstrument::baritone, 90.0, SaxInstrument::soprano },
        { SaxInstrument::soprano, 30.0, SaxInstrument::baritone },
        { SaxInstrument::alto, 40.0, SaxInstrument::baritone },
        { SaxInstrument::baritone, 20.0, SaxInstrument::baritone },
        { SaxInstrument::soprano, 100.0, SaxInstrument::soprano },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ChooseInstrument (c.preferred, c.pitch), c.expected) << c.preferred << " " << c.pitch;
}

TEST (SaxSection, ChooseVoiceCases)
{
    auto note = [] (double pitch, int32_t string, bool legato)
    {
        NoteControl n;
        n.pitch = pitch;
        n.string = string;
        n.legato = legato;
        return n;
    };
    // The fields are sounding, held, seconds since the release, level, pitch and string.
    const SlotView idle {};
    const SlotView heldA { true, true, 0.0, 0.5, 60.0, 2 };
    const SlotView heldB { true, true, 0.0, 0.3, 64.0, 3 };
    const SlotView fading { true, false, 0.2, 0.1, 62.0, 2 };
    // At 0.05 s this slot is still inside the 65 ms in which a released voice can be slurred; the
    // fading one above, at 0.2 s, is past it.
    const SlotView justReleased { true, false, 0.05, 0.4, 50.0, 4 };
    const SlotView loud { true, true, 0.0, 1e9, 55.0, 1 };
    const SlotView broken { true, true, 0.0, std::nan (""), 57.0, 5 };
    const double inf = std::numeric_limits<double>::infinity();
    const SlotView unmeasurable { true, true, 0.0, 5e9, 59.0, 0 };
    const SlotView infinite { true, true, 0.0, inf, 59.0, 0 };
    const struct
    {
        const char* what;
        SlotView slots[8];
        bool taken[8];
        NoteControl note;
        // Slurs are tried before idle slots, and idle slots before stealing. A note on string 3
        // takes the voice on that string though slot 1 is idle. A legato note at 63 goes to 64
        // rather than 60, unless its own string is the one at 60. With all eight sounding, level
        // 0.1 loses its voice to the new note before 0.3 and 0.5. In the last case no level is
        // below 1e9 and slot 0 is taken, so slot 1 is the answer.
        int32_t expected;
    } cases[] = {
        { "first idle slot", { heldA, idle, idle, idle, idle, idle, idle, idle }, {}, note (65, 1, false), 1 },
        { "same string slurs", { heldA, idle, heldB, idle, idle, idle, idle, idle }, {}, note (66, 3, false), 2 },
        { "released within 65 ms still slurs", { idle, justReleased, idle, idle, idle, idle, idle, idle }, {}, note (52, 4, false), 1 },
        { "legato nearest pitch", { heldA, heldB, idle, idle, idle, idle, idle, idle }, {}, note (63, -1, true), 1 },
        { "legato prefers its string", { heldA, heldB, idle, idle, idle, idle, idle, idle }, {}, note (63, 2, true), 0 },
        { "no string, no slur", { heldA, heldB, idle, idle, idle, idle, idle, idle }, {}, note (60, -1, false), 2 },
        { "steal the quietest", { heldA, heldB, fading, heldA, heldB, heldA, heldB, heldA }, {}, note (70, -1, false), 2 },
        { "taken slots are skipped", { heldA, idle, idle, idle, idle, idle, idle, idle }, { false, true }, note (70, -1, false), 2 },
        { "a non-finite level counts as 0", { heldA, heldB, broken, heldA, heldB, heldA, heldB, heldA }, {}, note (70, -1, false), 2 },
        { "an infinite level too", { heldA, heldB, heldA, infinite, heldB, heldA, heldB, heldA }, {}, note (70, -1, false), 3 },
        { "levels of 1e9 never win: the first free slot",
          { loud, loud, loud, unmeasurable, loud, loud, loud, loud }, { true, false }, note (70, -1, false), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (reeds::ChooseVoice (c.slots, c.note, c.taken), c.expected) << c.what;
}

TEST (SaxSection, AssignVoicesNeverLeavesTheLeadOutsideTheSlots)
{
    SlotView slots[8];
    // The slots' ids are all 0 and the notes carry 10 to 12, so no note finds a voice already
    // playing it.
    const uint64_t ids[8] {};
    NoteControl notes[3];
    for (int32_t n = 0; n < 3; ++n)
        notes[n].noteId = 10 + (uint64_t) n;
    int32_t lead = 5;
    int32_t assignment[8];
    // Without notes there is nothing to lead, and the lead must stay where it was instead of
    // becoming an invalid index.
    reeds::AssignVoices (slots, ids, notes, 0, true, lead, assignment);
    EXPECT_EQ (lead, 5);
    reeds::AssignVoices (slots, ids, notes, 3, true, lead, assignment);
    EXPECT_EQ (lead, 0);
    EXPECT_EQ (assignment[0], 0);
    EXPECT_EQ (assignment[1], 1);
    EXPECT_EQ (assignment[2], 2);
    // The assignment inside the call sets the lead to 4 and passes that same variable by
    // reference. In mono the lead's slot takes the note, so entry 4, indexed by slot, holds note
    // 0.
    reeds::AssignVoices (slots, ids, notes, 1, false, lead = 4, assignment);
    EXPECT_EQ (lead, 4);
    EXPECT_EQ (assignment[4], 0);
}

namespace
{
    struct Player
    {
        explicit Player (double fs) : section (std::make_unique<SaxSection>()), rate (fs) { section->Prepare (fs); }

        // One block with at most one note; mono is the block's pick input or null.
        std::vector<float> Block (const NoteControl* note, int32_t preferred, const float* mono = nullptr,
                                  double pickAttack = 0.0, bool poly = false)
        {
            std::vector<float> out (128, 0.0f);
            SaxSection::Block b;
            b.notes = note;
            b.noteCount = note != nullptr ? 1 : 0;
            b.poly = poly;
            b.preferredInstrument = preferred;
            b.pickAttack = note != nullptr ? note->pickAttack : pickAttack;
            b.out = out.data();
            b.count = 128;
            b.monoPick = mono;
            section->StartBlock (b);
            section->FinishBlock (b);
            return out;
        }

        std::unique_ptr<SaxSection> section;
        double rate;
    };

    // The fields not set here keep their defaults, the string and crescendo among them. Age is 1
    // in a note's first block and must rise with each further block under the same id.
    NoteControl Note (uint64_t id, double pitch, int32_t age)
    {
        NoteControl n;
        n.noteId = id;
        n.pitch = pitch;
        n.strike = 0.7;
        n.breath = 0.65;
        n.embouchure = 0.5;
        n.tongue = 0.55;
        n.vibrato = 0.3;
        n.age = age;
        return n;
    }
}

TEST (SaxSection, TheAltoPlaysInTuneAndASwitchToTheTenorMidNoteDoesNotClick)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        Player player (fs);
        std::vector<float> out;
        // At 48 kHz this is 450 blocks, with the change of saxophone at block 225, 0.6 s in. The
        // tuning is measured from 0.5 s up to that point, on the alto alone.
        const int32_t blocks = (int32_t) (1.2 * fs / 128);
        for (int32_t b = 0; b < blocks; ++b)
        {
            auto n = Note (3, 61.0, b + 1);
            const auto y = player.Block (&n, b < blocks / 2 ? SaxInstrument::alto : SaxInstrument::tenor);
            out.insert (out.end(), y.begin(), y.end());
        }
        const int from = (int) (0.5 * fs);
        const int half = (blocks / 2) * 128;
        const double f = AudioMeasurement::ToneFrequency (out.data() + from, half - from, 277.18, fs);
        EXPECT_NEAR (1200.0 * std::log2 (f / (440.0 * std::exp2 ((61.0 - 69.0) / 12.0))), 0.0, 15.0) << fs;
        EXPECT_EQ (player.section->slots[0].voice.instrument, SaxInstrument::tenor);
        EXPECT_EQ (player.section->slots[0].voice.TenorWeight(), 1.0);
        // The largest step between samples while the voices glide is of the size of the steady tone's.
        double steady = 0.0, across = 0.0;
        for (int i = from; i < half; ++i)
            steady = std::max (steady, (double) std::abs (out[(size_t) i] - out[(size_t) i - 1]));
        // The first step compares the last sample before the change with the first one after it,
        // so a jump right at the block boundary counts too.
        for (int i = half; i < half + (int) (0.05 * fs); ++i)
            across = std::max (across, (double) std::abs (out[(size_t) i] - out[(size_t) i - 1]));
        EXPECT_LT (across, 1.5 * steady) << fs;
    }
}

TEST (SaxSection, APickHeardBeforeTheNoteAdvancesTheSwellAndSoundsAtTwentySevenPercent)
{
    const double fs = 48000.0;
    Player player (fs);
    // A second detector gets the same input in the same order as the section's own, so before the
    // note the section's output can be compared with it exactly, sample by sample.
    reeds::PickDetector twin;
    twin.Prepare (fs);
    struct : reeds::PickArticulation { void PickHeard (double, bool) override {} } ignore;

    // A burst of pick noise 20 ms before the note: a decaying click.
    const int32_t early = (int32_t) (0.02 * fs);
    const int32_t noteBlock = 10;
    std::vector<float> pick ((size_t) (noteBlock + 1) * 128, 0.0f);
    // The burst starts at sample 1280 - 960 = 320 and ends 200 samples later, well before the
    // note's block at 1280.
    const int32_t onset = noteBlock * 128 - early;
    for (int32_t i = 0; i < 200; ++i)
        pick[(size_t) (onset + i)] = (float) (0.5 * std::exp (-i / 40.0) * std::sin (0.9 * i));

    for (int32_t b = 0; b < noteBlock; ++b)
    {
        const auto out = player.Block (nullptr, SaxInstrument::alto, pick.data() + b * 128, 0.65);
        twin.SelectSource (reeds::PickDetector::leadMono, 0.65, 0, false, pick.data() + b * 128, nullptr, 128);
        twin.EndNoteLogic (0);
        for (int32_t i = 0; i < 128; ++i)
        {
            const double e = twin.ProcessSample (i, ignore).excitation;
            ASSERT_EQ (out[(size_t) i], (float) (0.27 * e)) << b << " " << i;
        }
    }
    auto n = Note (5, 61.0, 1);
    n.pickAttack = 0.65;
    n.crescendo = 0.5 * 0.408248290463863;
    player.Block (&n, SaxInstrument::alto, pick.data() + noteBlock * 128);
    const auto& v = player.section->slots[0].voice;
    const auto& d = player.section->leadDetector;
    EXPECT_EQ (d.armedId, 5u);
    // The swell took the pick's 20 ms of a 125 ms crescendo (3·(0.5/√6)²), scaled by the pick's strength.
    const double strength = std::min (1.6 * 0.65, 1.0) * std::min (d.peakLevel / 0.036, 1.0);
    const double swellTime = std::max (3.0 * n.crescendo * n.crescendo, 0.006);
    EXPECT_GT (v.s.swell, 0.0);
    // At full strength the head start is 961 / 48000 / 0.125, about 0.160, and the note's first
    // block adds 128 / 6000, about 0.021.
    EXPECT_NEAR (v.s.swell, std::min ((early + 1) / fs / swellTime, 1.0) * strength + 128.0 / (swellTime * fs), 0.02);
}

TEST (SaxSection, AHeldNoteKeepsItsSaxophoneWithinThreeTwentiethsOfASemitone)
{
    Player player (48000.0);
    int32_t age = 0;
    // Each call is one more block of the same note, id 9, with a rising age. That is what makes
    // the section treat the pitches as one held note, not as fresh ones that would choose without
    // memory.
    auto play = [&] (double pitch, int32_t preferred)
    {
        auto n = Note (9, pitch, ++age);
        player.Block (&n, preferred);
        return player.section->slots[(size_t) player.section->leadVoice].voice.instrument;
    };
    // An edge at 76.5 with a margin of 0.15 fits these steps: the tenor holds up to 76.65 and
    // gives way at 77.0, then the alto holds down to 76.35 and gives way at 76.2.
    EXPECT_EQ (play (76.4, SaxInstrument::tenor), SaxInstrument::tenor);
    EXPECT_EQ (play (76.6, SaxInstrument::tenor), SaxInstrument::tenor);
    EXPECT_EQ (play (76.4, SaxInstrument::tenor), SaxInstrument::tenor);
    EXPECT_EQ (play (77.0, SaxInstrument::tenor), SaxInstrument::alto);
    EXPECT_EQ (play (76.6, SaxInstrument::tenor), SaxInstrument::alto);
    EXPECT_EQ (play (76.4, SaxInstrument::tenor), SaxInstrument::alto);
    EXPECT_EQ (play (76.2, SaxInstrument::tenor), SaxInstrument::tenor);
    // A move of the instrument knob lifts the hysteresis for that block.
    EXPECT_EQ (play (76.6, SaxInstrument::tenor), SaxInstrument::tenor);
    // The preferred saxophone differs from the block before, so the plain edges apply: neither
    // baritone nor tenor reaches 76.6 and the alto takes over, where an unchanged knob would have
    // kept the tenor.
    EXPECT_EQ (play (76.6, SaxInstrument::baritone), SaxInstrument::alto);
}
