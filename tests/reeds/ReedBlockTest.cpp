/*
 * Tests the reed instruments from the choice of instrument up to the finished module. The first
 * tests hand one block of notes at a time to a ReedSection through StartBlock and FinishBlock and
 * read the lead voice's state afterwards, and one renders single voices without a section. The
 * later tests play note rows through a whole SynthRig and measure pitch, level and the silence
 * after the release. Blocks of 128 samples at 48 kHz last about 2.67 ms, so block counts stand for
 * times.
 */
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/ReedSection.h"
#include "tests/reeds/WindNoteRows.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace reeds;

TEST (ReedBlock, ChooseReedInstrumentStaysInTheFamily)
{
    // A pitch outside an instrument's range moves to a relative that can reach it, by more than
    // one step if need be: the clarinet in Bb gives way to the bass clarinet at 40 and to the
    // bassoon at 30. An unknown kind such as 9 starts from the English horn and still moves on at
    // 85 and 40.
    const struct { uint32_t kind; double pitch; uint32_t expected; } cases[] = {
        { ClarinetBb, 40.0, BassClarinet }, { ClarinetBb, 30.0, Bassoon }, { Oboe, 95.0, ClarinetEb },
        { Oboe, 50.0, Bassoon }, { Oboe, 55.0, EnglishHorn }, { Bassoon, 75.0, EnglishHorn }, { 9, 60.0, EnglishHorn }, { 9, 85.0, Oboe },
        { 9, 40.0, Bassoon }, { ClarinetBb, 86.4, ClarinetBb }, { ClarinetBb, 86.6, ClarinetEb },
        { BassClarinet, 80.0, ClarinetBb }, { ClarinetEb, 20.0, Bassoon },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ChooseReedInstrument (c.kind, c.pitch), c.expected) << c.kind << " " << c.pitch;
}

namespace
{
    struct Section
    {
        explicit Section (double fs = 48000.0) : section (std::make_unique<ReedSection>()) { section->Prepare (fs); }

        // The WindBlock points into vectors that live only for this call, so both halves have to
        // run before it returns.
        std::vector<float> Block (std::vector<NoteControl> notes, uint32_t kind, bool poly = true,
                                  const float* pick = nullptr)
        {
            std::vector<float> out (128, 0.0f);
            WindBlock b;
            b.notes = notes.data();
            b.noteCount = (int32_t) notes.size();
            b.poly = poly;
            b.preferredInstrument = (int32_t) kind;
            b.out = out.data();
            b.count = 128;
            b.monoPick = pick;
            section->StartBlock (b);
            section->FinishBlock (b);
            return out;
        }

        // Look this up again after each block: the lead voice may be in another slot by then.
        ReedVoice& Lead() { return section->slots[section->leadVoice].voice; }

        std::unique_ptr<ReedSection> section;
    };

    // The age counts blocks from 1, and a held note is the same id with a growing age. The
    // formulas checked below write out the strike 0.7, breath 0.65 and tongue 0.6 as numbers, so a
    // change here has to be made there too.
    NoteControl Note (uint64_t id, double pitch, int32_t age, bool legato = false)
    {
        NoteControl n;
        n.noteId = id;
        n.pitch = pitch;
        n.strike = 0.7;
        n.legato = legato;
        n.breath = 0.65;
        n.embouchure = 0.5;
        n.tongue = 0.6;
        n.vibrato = 0.32;
        n.age = age;
        return n;
    }
}

TEST (ReedBlock, AHeldClarinetGlidesPastItsTopUntil86Point7)
{
    Section s;
    int32_t age = 0;
    // A fresh choice at 86.6 gives the clarinet in Eb, but a note already held on the Bb clarinet
    // keeps it there and changes at 86.7, so a pitch wavering near the limit does not flip the
    // instrument.
    for (const auto& [pitch, kind] : { std::pair { 86.4, ClarinetBb }, { 86.6, ClarinetBb }, { 86.6, ClarinetBb },
                                        { 86.7, ClarinetEb } })
    {
        s.Block ({ Note (3, pitch, ++age) }, ClarinetBb);
        EXPECT_EQ (s.Lead().kind, (uint32_t) kind) << pitch;
    }
    // Leaving the bass clarinet clears its timbre filters.
    Section bass;
    for (int32_t b = 1; b <= 40; ++b)
        bass.Block ({ Note (4, 47.0, b) }, BassClarinet);
    ASSERT_GT (bass.Lead().cutMixTarget, 0.0);
    // 75 is above the bass clarinet's range. Its filter state has to be gone within this block, or
    // its colour would carry over into the clarinet.
    bass.Block ({ Note (4, 75.0, 41) }, BassClarinet);
    EXPECT_EQ (bass.Lead().kind, (uint32_t) ClarinetBb);
    EXPECT_EQ (bass.Lead().cutMix, 0.0);
    EXPECT_EQ (bass.Lead().combMix, 0.0);
    EXPECT_EQ (bass.Lead().combFill, 0);
}

TEST (ReedBlock, SlursKeepTheBreathAndFreshBreathsStartAnew)
{
    // In mono mode a new note on a request two frames old slurs: no new tongue stroke.
    {
        Section s;
        for (int32_t b = 1; b <= 20; ++b)
            s.Block ({ Note (1, 60.0, b) }, ClarinetBb, false);
        const double articulation = s.Lead().articulationTime;
        const double breath = s.Lead().breath;
        // The id and the pitch are new, but age 2 marks the request as no longer fresh. A new
        // tongue stroke would set articulationTime back, so its growth shows the slur.
        s.Block ({ Note (2, 62.0, 2) }, ClarinetBb, false);
        EXPECT_GT (s.Lead().articulationTime, articulation);
        EXPECT_GE (s.Lead().breath, 0.9 * breath);
    }
    // 50 ms after a release the voice's breath is reused; 70 ms after, a fresh breath starts.
    for (const auto& [gap, reused] : { std::pair { 0.05, true }, { 0.07, false } })
    {
        Section s;
        for (int32_t b = 1; b <= 30; ++b)
            s.Block ({ Note (1, 60.0, b) }, EnglishHorn, false);
        // Rounded to whole blocks: 19 blocks or 50.7 ms, and 26 blocks or 69.3 ms, one on each
        // side of the limit.
        const int32_t silent = (int32_t) std::lround (gap * 48000.0 / 128.0);
        for (int32_t b = 0; b < silent; ++b)
            s.Block ({}, EnglishHorn, false);
        const double breathTime = s.Lead().breathTime;
        s.Block ({ Note (2, 62.0, 1) }, EnglishHorn, false);
        EXPECT_EQ (s.Lead().breathTime > breathTime, reused) << gap;
    }
    // The crescendo knob: 7 ms at 0, half a second at full turn.
    for (const auto& [knob, seconds] : { std::pair { 0.0, 0.007 }, { 1.0, 0.5 } })
    {
        Section s;
        auto note = Note (1, 60.0, 1);
        note.crescendo = knob * 0.408248290463863;
        s.Block ({ note }, Oboe);
        // swellRate is a step per sample, so its inverse over the sample rate is the time: 7 ms is
        // 336 samples.
        EXPECT_NEAR (1.0 / (s.Lead().swellRate * 48000.0), seconds, 1e-9) << knob;
    }
}

TEST (ReedBlock, AFreshBreathSetsItsVibratoDelayAndPushesTheFundamental)
{
    const struct { uint32_t kind; double pitch; } cases[] = { { Oboe, 70.0 }, { ClarinetBb, 60.0 }, { ClarinetEb, 70.0 },
                                                               { BassClarinet, 45.0 }, { EnglishHorn, 60.0 }, { Bassoon, 40.0 } };
    for (const auto& c : cases)
    {
        Section s;
        s.Block ({ Note (1, c.pitch, 1) }, c.kind);
        const auto& v = s.Lead();
        const double A = v.attackStrength, w = c.pitch;
        // Smoothstep from 0 to 1. For the oboe at 70 it gives ss (9 / 24) = 0.316, so the delay is
        // 0.55 + 0.53 * 0.684 + 0.08 * 0.98 = 0.991.
        auto ss = [] (double x) { x = std::clamp (x, 0.0, 1.0); return x * x * (3.0 - 2.0 * x); };
        double expected;
        switch (c.kind)
        {
            case Oboe: expected = 0.55 + 0.53 * (1.0 - ss ((w - 61.0) / 24.0)) + 0.08 * A; break;
            case ClarinetBb: expected = 0.68 + 0.3 * (1.0 - ss ((w - 54.0) / 28.0)) + 0.1 * A; break;
            case ClarinetEb: expected = 0.68 + 0.3 * (1.0 - ss ((w - 59.0) / 28.0)) + 0.1 * A; break;
            case BassClarinet: expected = 0.72 + 0.29 * (1.0 - ss ((w - 40.0) / 24.0)) + 0.1 * A; break;
            default:
            {
                // English horn and bassoon share this branch. The bassoon at 40 has sv = 1, which
                // gives 0.65 + 0.32 + 0.32 * 0.98 = 1.284.
                const double sv = ss ((67.0 - w) / 10.0);
                expected = 0.65 + 0.32 * sv + (0.4 - 0.08 * sv) * A;
            }
        }
        EXPECT_NEAR (v.vibratoDelay, expected, 1e-12) << c.kind;
        // Strike 0.7 and tongue 0.6 give 0.784 * 1 / 0.8 = 0.98, just under the clamp.
        EXPECT_NEAR (A, std::clamp ((0.72 * 0.7 + 0.28) * (1.3 * 0.6 + 0.22) / 0.8, 0.0, 1.0), 1e-12);
    }
    // The push of the fundamental resonance before the first sample.
    ReedVoice v;
    v.Prepare (0, 48000.0);
    auto section = std::make_unique<ReedSection>();
    section->Prepare (48000.0);
    NoteControl n = Note (1, 60.0, 1);
    std::vector<float> out (1, 0.0f);
    WindBlock b;
    b.notes = &n;
    b.noteCount = 1;
    b.preferredInstrument = Oboe;
    b.out = out.data();
    // No samples are rendered, so the resonance still holds exactly what the attack put in.
    b.count = 0;
    section->StartBlock (b);
    // About 0.0778, from breath 0.65 and strike 0.7; the two states get 1.5 times this and its
    // negative.
    const double j = std::sqrt (0.65) * (0.095 * 0.7 + 0.03);
    EXPECT_NEAR (section->slots[0].voice.modes[0].ic1, 1.5 * j, 1e-12);
    EXPECT_NEAR (section->slots[0].voice.modes[0].ic2, -j, 1e-12);
}

TEST (ReedBlock, TheLeadWritesAndTheOthersAdd)
{
    ReedVoiceSlot slots[windVoiceSlots];
    for (int32_t k = 0; k < windVoiceSlots; ++k)
    {
        slots[k].voice.Prepare (k, 48000.0);
        slots[k].detector.Prepare (48000.0);
    }
    PickDetector shared;
    shared.Prepare (48000.0);
    const NoteControl first = Note (1, 60.0, 1), second = Note (2, 64.0, 1);
    std::vector<float> out (128, 5.0f);
    ReedBlockContext context;
    context.slots = slots;
    context.assignment[0] = &first;
    context.assignment[1] = &second;
    context.preferredInstrument = ClarinetBb;
    context.previousInstrument = ClarinetBb;
    context.out = out.data();
    context.count = 128;
    context.leadVoice = 0;
    context.leadDetector = &shared;
    for (int32_t block = 0; block < 20; ++block)
    {
        // The lead has to replace these fives. If it added to them, its output would stay near 5
        // and fail the bound of 1.
        std::fill (out.begin(), out.end(), 5.0f);
        RenderReedVoiceBlock (context, 0);
        const std::vector<float> lead = out;
        RenderReedVoiceBlock (context, 1);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_LT (std::abs (lead[i]), 1.0f) << block;
            // What the second voice added is its own sample, which its limiter holds below 0.99.
            ASSERT_LT (std::abs (out[i] - lead[i]), 0.99f) << block;
        }
        for (auto* c : { &first, &second })
            const_cast<NoteControl*> (c)->age++;
    }
    EXPECT_TRUE (slots[0].voice.active && slots[1].voice.active);
}

TEST (ReedBlock, APickOnAHeldNoteReArticulatesIt)
{
    Section s;
    std::vector<float> silence (128, 0.0f), pick (128, 0.0f);
    for (int i = 0; i < 80; ++i)
        pick[(size_t) i] = (float) (0.8 * std::exp (-i / 25.0) * std::sin (1.1 * i));
    auto note = [] (int32_t age)
    {
        auto n = Note (1, 62.0, age);
        n.pickAttack = 1.0;
        return n;
    };
    // 160 ms of silence let the first tongue stroke pass, and the buffer of zeros keeps the
    // detector on the mono pick.
    for (int32_t b = 1; b <= 60; ++b)
        s.Block ({ note (b) }, ClarinetBb, false, silence.data());
    const double articulation = s.Lead().articulationTime;
    ASSERT_FALSE (s.Lead().pickArticulated);
    // The same id goes on with age 61, so what sets articulationTime back is the pick and not a
    // new note.
    s.Block ({ note (61) }, ClarinetBb, false, pick.data());
    EXPECT_TRUE (s.Lead().pickArticulated);
    EXPECT_LT (s.Lead().articulationTime, articulation);
    EXPECT_GT (s.Lead().tongueStop, 0.0);
}

TEST (ReedBlock, TheReedModulePlaysTheClarinetInTuneAndFallsSilentAfterTheRelease)
{
    const int rate = 48000;
    SynthRig rig ("Reed", {}, rate);
    rig.api.SetParameterValue (SynthRig::host, ReedModule::instrument, 0.6f);
    rig.api.SetParameterValue (SynthRig::host, ReedModule::pickAttack, 0.0f);
    const int32_t noteBlocks = (int32_t) (0.8 * rate / 128);
    std::vector<NoteRow> rows;
    const float pitches[3] = { 60.0f, 64.0f, 67.0f };
    for (int32_t n = 0; n < 3; ++n)
    {
        const auto held = WindHeld (10 + n, pitches[n], n * noteBlocks, (n + 1) * noteBlocks - 2);
        rows.insert (rows.end(), held.begin(), held.end());
    }
    rig.Play (rows, 0, 3 * noteBlocks + (int32_t) (1.0 * rate / 128));
    // Playing must not allocate memory, since audio is rendered in real time.
    EXPECT_EQ (rig.Allocations(), 0);
    const auto& out = rig.Left();
    for (int32_t n = 0; n < 3; ++n)
    {
        // The window runs from 0.3 to 0.7 s of each 0.8 s note, clear of the attack and the
        // release.
        const int from = n * noteBlocks * 128 + (int) (0.3 * rate);
        const int count = (int) (0.4 * rate);
        const double expected = 440.0 * std::exp2 ((pitches[n] - 69.0) / 12.0);
        const double f = AudioMeasurement::ToneFrequency (out.data() + from, count, expected, rate);
        EXPECT_NEAR (1200.0 * std::log2 (f / expected), 0.0, 15.0) << pitches[n];
    }
    float peak = 0.0f;
    for (const float x : out)
        peak = std::max (peak, std::abs (x));
    EXPECT_LT (peak, 0.79f);
    const size_t end = (size_t) (3 * noteBlocks - 1) * 128;
    // After 0.4 s and two more blocks the tail has to be practically zero, not merely quiet.
    for (size_t i = end + (size_t) (0.4 * rate) + 256; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i]), 1e-6f) << i;
}

namespace
{
    struct HeldLevel
    {
        double rmsDb;  // of the held part, 0.4 to 1.2 s
        double peak;   // of the held part
    };

    // One note of the module's instrument row held for 1.2 s at a voice pressure, the pick off.
    HeldLevel PlayHeld (const char* module, float row, float pitch, float pressure)
    {
        SynthRig rig (module, {}, 48000);
        // The Sax module is driven with the same parameter numbers, so the two modules have to
        // agree on them.
        rig.api.SetParameterValue (SynthRig::host, ReedModule::instrument, row);
        rig.api.SetParameterValue (SynthRig::host, ReedModule::pickAttack, 0.0f);
        const int32_t blocks = (int32_t) (1.2 * 48000 / 128);
        auto rows = WindHeld (11, pitch, 0, blocks);
        for (auto& r : rows)
            r.pressure = pressure;
        rig.Play (rows, 0, blocks + 1);
        const auto held = rig.Segment (0.4, 0.8);
        return { AudioMeasurement::Db (AudioMeasurement::Rms (held.data(), (int) held.size())),
                 AudioMeasurement::Peak (held.data(), (int) held.size()) };
    }
}

// Every reed instrument and the baritone saxophone, low, middle and high in their ranges: a held mezzoforte note
// (voice pressure 64) sounds within 3 dB of the alto saxophone's and stays under its voice's knee (the reeds' soft
// clip is linear to 0.79, the saxophones' to 0.76), and the level follows the breath, at least 12 dB from pressure
// 16 to 127.
TEST (ReedBlock, HeldNotesSoundAtTheAltoSaxophonesLevelUnderTheKneeAndFollowTheBreath)
{
    double alto = 0.0;
    for (const float pitch : { 52.0f, 60.0f, 69.0f, 77.0f })
        alto += PlayHeld ("Sax", 2.0f / 3.0f, pitch, 64.0f).rmsDb / 4.0;
    // This pins the reference itself; without it all the instruments could drift together and
    // still agree.
    EXPECT_NEAR (alto, -24.5, 3.0);

    struct Instrument
    {
        const char* name;
        const char* module;
        float row;
        int low, high;
        double knee;
    };
    const Instrument instruments[] = {
        { "bassoon", "Reed", 0.0f, 22, 69, 0.79 },       { "English horn", "Reed", 0.2f, 52, 79, 0.79 },
        { "oboe", "Reed", 0.4f, 58, 89, 0.79 },          { "clarinet in Bb", "Reed", 0.6f, 50, 86, 0.79 },
        { "bass clarinet", "Reed", 0.8f, 34, 70, 0.79 }, { "clarinet in Eb", "Reed", 1.0f, 55, 91, 0.79 },
        { "baritone saxophone", "Sax", 0.0f, 36, 70, 0.76 },
    };
    for (const auto& in : instruments)
        for (const double place : { 0.1, 0.5, 0.9 })
        {
            // Places at 10, 50 and 90 % of the range, rounded to whole keys: 54, 68 and 82 for the
            // clarinet in Bb.
            const float pitch = (float) std::lround (in.low + place * (in.high - in.low));
            SCOPED_TRACE (testing::Message() << in.name << " " << pitch);
            const auto middle = PlayHeld (in.module, in.row, pitch, 64.0f);
            EXPECT_NEAR (middle.rmsDb, alto, 3.0);
            EXPECT_LT (middle.peak, in.knee);
            const auto soft = PlayHeld (in.module, in.row, pitch, 16.0f);
            const auto loud = PlayHeld (in.module, in.row, pitch, 127.0f);
            // 12 dB is a factor of 4 in amplitude.
            EXPECT_GE (loud.rmsDb - soft.rmsDb, 12.0);
        }
}
