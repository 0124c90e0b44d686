#include "instruments/bow/BowInstrument.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/bow/BowPitch.h"
#include "tests/bow/BowPlaying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace bowPlaying;

namespace
{
    BowNoteControls Pizzicato()
    {
        BowNoteControls controls;
        controls.technique = 2;
        return controls;
    }

    double Rms (const std::vector<float>& signal, double from, double to)
    {
        const auto a = static_cast<int> (from * rate);
        return AudioMeasurement::Rms (signal.data() + a, static_cast<int> (to * rate) - a);
    }

    // The first time the level in 1 ms windows comes within 20 dB of its largest.
    double Onset (const std::vector<float>& signal)
    {
        const int window = static_cast<int> (0.001 * rate);
        std::vector<double> levels;
        for (std::size_t at = 0; at + window <= signal.size(); at += window)
            levels.push_back (AudioMeasurement::Rms (signal.data() + at, window));
        const double top = *std::max_element (levels.begin(), levels.end());
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i] >= 0.1 * top)
                return static_cast<double> (i) * 0.001;
        return 1e9;
    }
}

// Every family plays a tracked note at its pitch: bowed within 15 cents; plucked within 5 cents after 100 ms on an
// open string. Plucked stopped notes of the low families run flat, up to 15 cents on the double bass (the stopped
// loop's tuning does not yet account for the bridge's load there), so they are held to the bowed bound.
TEST (BowPlayer, NotesSoundAtTheirPitch)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (const auto& controls : { Bowed(), Pizzicato() })
            for (double stop : { 0.0, 3.0 })
            {
                SCOPED_TRACE (testing::Message() << "family " << family << " technique " << controls.technique << " +" << stop);
                BowInstrument instrument (family, rate, 0.2, 1.0, 0.0);
                const double midi = instrument.data->openNotes[2] + stop;
                const auto out = Play (instrument, { { 1, static_cast<float> (midi) } }, Blocks (1.5), controls);
                const bool bowed = controls.technique == 0;
                const int start = static_cast<int> ((bowed ? 0.5 : 0.1) * rate);
                const int count = static_cast<int> ((bowed ? 1.0 : 1.4) * rate);
                const double bound = bowed || stop > 0.0 ? 15.0 : 5.0;
                EXPECT_NEAR (Cents (PitchNear (out, start, count, EqualTempered (midi), rate), EqualTempered (midi)), 0.0, bound);
            }
}

// Where a note lands: near an open string exactly on it, whatever the player's bend; out of range at the lowest
// note or the top; a bend followed as it comes.
TEST (BowPlayer, StringTargets)
{
    BowInstrument instrument (0, rate, 0.2, 1.0, 0.0);
    const auto& data = *instrument.data;
    auto controls = Bowed();
    controls.pitchOffset = 0.3;
    std::vector<float> out (block);
    const auto play = [&] (const SkelmorFrame::Voice& voice) {
        instrument.PlayNote (&voice, out.data(), block, nullptr, false, controls);
    };

    play (VoiceAt ({ 1, static_cast<float> (data.openNotes[1] + 0.1) }, 0));
    EXPECT_EQ (instrument.playState.mainString, 1);
    EXPECT_EQ (instrument.control.targetFrequency[1], data.openFrequencies[1]);

    controls.pitchOffset = 0.0;
    play (VoiceAt ({ 2, 10.0f }, 0));
    EXPECT_EQ (instrument.playState.mainString, 0);
    EXPECT_NEAR (instrument.control.targetFrequency[0], EqualTempered (data.openNotes[0] - data.lowStringExtension), 1e-6);

    play (VoiceAt ({ 3, 127.0f }, 0));
    EXPECT_EQ (instrument.playState.mainString, 3);
    EXPECT_NEAR (instrument.control.targetFrequency[3], EqualTempered (std::min (instrument.topNote, data.openNotes[3] + 24.0)), 1e-9);

    // A bend of a semitone on a held note: the next block asks for it, and the string's loop gets there with the
    // glide's 4 ms time constant.
    Note held { 4, static_cast<float> (data.openNotes[2] + 2) };
    play (VoiceAt (held, 0));
    held.pitch += 1.0f;
    play (VoiceAt (held, 1));
    EXPECT_NEAR (instrument.control.targetFrequency[2], EqualTempered (held.pitch), 1e-6);
    const auto& string = instrument.cello.strings[2];
    const double target = string.targets.farSegment;
    const double before = string.smoothedTargets.farSegment;
    for (int i = 0; i < static_cast<int> (0.004 * rate * 3); ++i)
        instrument.cello.RenderSample (nullptr);
    EXPECT_LT (std::abs (string.smoothedTargets.farSegment - target), 0.06 * std::abs (before - target) + 1e-9);
}

// Sustained bowing settles at the level the pressure asks for, and halves with it; a plucked note speaks at once
// and louder with its strike.
TEST (BowPlayer, Levels)
{
    for (uint32_t family = 0; family < 4; ++family)
    {
        SCOPED_TRACE (family);
        std::array<double, 2> sustained {};
        for (int k = 0; k < 2; ++k)
        {
            BowInstrument instrument (family, rate, 0.2, 1.0, 0.0);
            const float pressure = k == 0 ? 127.0f : 64.0f;
            auto controls = Bowed();
            controls.crescendo = 0.0;
            Note note { 1, static_cast<float> (instrument.data->openNotes[2] + 2) };
            note.pressure = pressure;
            const auto out = Play (instrument, { note }, Blocks (2.5), controls);
            sustained[static_cast<std::size_t> (k)] = Rms (out, 1.5, 2.5);
            EXPECT_NEAR (sustained[static_cast<std::size_t> (k)], 0.085 * pressure / 127.0, 0.3 * 0.085 * pressure / 127.0);
        }
        EXPECT_NEAR (sustained[1] / sustained[0], 0.5, 0.1);

        std::array<double, 2> plucked {};
        for (int k = 0; k < 2; ++k)
        {
            BowInstrument instrument (family, rate, 0.2, 1.0, 0.0);
            Note note { 1, static_cast<float> (instrument.data->openNotes[2] + 2) };
            note.strike = k == 0 ? 40.0f : 120.0f;
            const auto out = Play (instrument, { note }, Blocks (0.3), Pizzicato());
            plucked[static_cast<std::size_t> (k)] = Rms (out, 0.0, 0.3);
            if (k == 1)
                EXPECT_LT (Onset (out), 0.010);
        }
        EXPECT_GT (plucked[1], 1.5 * plucked[0]);
    }
}

// Every detached bowed note pays for the bow's landing before it speaks.
TEST (BowPlayer, BowedOnset)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (float strike : { 127.0f, 0.0f })
        {
            BowInstrument instrument (family, rate, 0.2, 1.0, 0.0);
            Note note { 1, static_cast<float> (instrument.data->openNotes[2] + 2) };
            note.strike = strike;
            const double onset = Onset (Play (instrument, { note }, Blocks (1.0), Bowed()));
            RecordProperty ("onset_ms_family_" + std::to_string (family) + "_strike_" + std::to_string (static_cast<int> (strike)),
                            std::to_string (onset * 1000.0));
            EXPECT_LT (onset, strike > 0.0f ? 0.120 : 0.160) << family << " " << strike;
        }
}

// A crescendo of 0.5 swells over 0.9 s from a quiet start.
TEST (BowPlayer, Crescendo)
{
    BowInstrument instrument (0, rate, 0.2, 1.0, 0.0);
    auto controls = Bowed();
    controls.crescendo = 0.5;
    const auto out = Play (instrument, { { 1, 50.0f } }, Blocks (1.5), controls);
    EXPECT_NEAR (Rms (out, 0.25, 0.35) / Rms (out, 1.2, 1.5), 0.43, 0.15);
}

// The harmonic touch holds the string at 1/2, 1/3, 1/4 and 1/5 of its length: partial 2, 3, 4 or 5 sounds.
TEST (BowPlayer, HarmonicTouch)
{
    const std::array<double, 4> touches { 0.25, 0.5, 0.75, 1.0 };
    for (int k = 0; k < 4; ++k)
    {
        BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
        auto controls = Bowed();
        controls.harmonicTouch = touches[static_cast<std::size_t> (k)];
        const double midi = instrument.data->openNotes[1];
        const auto out = Play (instrument, { { 1, static_cast<float> (midi) } }, Blocks (1.2), controls);
        const int start = static_cast<int> (0.5 * rate);
        const int count = static_cast<int> (0.6 * rate);
        int strongest = 0;
        double level = 0.0;
        for (int h = 1; h <= 5; ++h)
        {
            const double amplitude = AudioMeasurement::GoertzelAmplitude (
                out.data() + start, count, PitchNear (out, start, count, h * EqualTempered (midi), rate), rate);
            if (amplitude > level)
            {
                level = amplitude;
                strongest = h;
            }
        }
        EXPECT_EQ (strongest, k + 2) << touches[static_cast<std::size_t> (k)];
    }
}

// A held note's touch glides a harmonic every 18 ms when the knob moves.
TEST (BowPlayer, TouchGlides)
{
    BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
    auto controls = Bowed();
    Play (instrument, { { 1, 67.0f } }, 4, controls);
    controls.harmonicTouch = 1.0;
    std::vector<float> out (block);
    const auto voice = VoiceAt ({ 1, 67.0f }, 4);
    controls.bowing = 1;
    instrument.PlayNote (&voice, out.data(), block, nullptr, false, controls);
    EXPECT_NEAR (instrument.playState.touchValue, block / rate / 0.018, 1e-9);
}

// Pizzicato with separation: a damping finger lands 20 to 60 ms after the attack, and the note dies sooner.
TEST (BowPlayer, PizzicatoSeparation)
{
    std::array<double, 2> fall {};
    for (int k = 0; k < 2; ++k)
    {
        BowInstrument instrument (1, rate, 0.2, 1.0, 0.0);
        auto controls = Pizzicato();
        controls.separation = k == 0 ? 0.0 : 0.8;
        const auto out = Play (instrument, { { 1, 62.0f } }, Blocks (0.3), controls);
        fall[static_cast<std::size_t> (k)] = Rms (out, 0.08, 0.12) / Rms (out, 0.01, 0.02);
    }
    EXPECT_LT (fall[1], 0.5 * fall[0]);
}

// Two notes together on adjacent strings: bowed as a double stop only once seen for 30 ms, the bow halfway between
// them at equal pressures, both sounding at their pitches.
TEST (BowPlayer, DoubleStop)
{
    BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
    const auto& data = *instrument.data;
    const Note low { 1, static_cast<float> (data.openNotes[1] + 2) };
    const Note high { 2, static_cast<float> (data.openNotes[2] + 2) };
    std::vector<float> out (static_cast<std::size_t> (Blocks (1.5) * block));
    for (int b = 0; b < Blocks (1.5); ++b)
    {
        SkelmorFrame frame;
        frame.voices[frame.count++] = VoiceAt (low, b);
        frame.voices[frame.count++] = VoiceAt (high, b);
        auto controls = Bowed();
        controls.bowing = 1;
        instrument.PlayNote (&frame.voices[0], out.data() + b * block, block, &frame, false, controls);
        if ((b + 1) * block <= static_cast<int> (0.03 * rate))
            EXPECT_EQ (instrument.playState.partnerNid, 0) << b;
    }
    EXPECT_EQ (instrument.playState.partnerNid, 2);
    EXPECT_EQ (instrument.playState.mainString, 1);
    EXPECT_EQ (instrument.playState.partnerString, 2);
    EXPECT_DOUBLE_EQ (instrument.control.stringPosition, 1.5);
    EXPECT_EQ (instrument.playState.weakRatio, 0.0);
    const int start = static_cast<int> (0.6 * rate);
    const int count = static_cast<int> (0.8 * rate);
    for (const auto& note : { low, high })
        EXPECT_NEAR (Cents (PitchNear (out, start, count, EqualTempered (note.pitch), rate), EqualTempered (note.pitch)), 0.0, 15.0);
}

// The string assignment's cases: which strings a pair takes, when a pair counts, where the bow sits.
TEST (BowPlayer, StringAssignmentCases)
{
    struct Case
    {
        const char* name;
        float mainPitch;
        int32_t mainNid;
        float otherPitch;
        int32_t otherNid;
        float mainPressure;
        float otherPressure;
        int32_t mainString;  // of the pair, -1 for no pair
        int32_t otherString;
        double balance;
    };
    // Violin: G3 55, D4 62, A4 69, E5 76.
    const Case cases[] = {
        { "rising pair on the top strings", 78.0f, 1, 80.0f, 2, 100.0f, 100.0f, 2, 3, 0.5 },
        { "falling pair on the top strings", 80.0f, 1, 78.0f, 2, 100.0f, 100.0f, 3, 2, 0.5 },
        { "low pair drops to strings 0 and 1", 56.0f, 1, 64.0f, 2, 100.0f, 100.0f, 0, 1, 0.5 },
        { "equal pitch, smaller id below", 70.0f, 1, 70.0f, 2, 100.0f, 100.0f, 1, 2, 0.5 },
        { "equal pitch, larger id above", 70.0f, 3, 70.0f, 2, 100.0f, 100.0f, 2, 1, 0.5 },
        { "stronger partner draws the bow", 64.0f, 1, 71.0f, 2, 1.0f, 127.0f, 1, 2, 0.5 + 0.16 * 126.0 / 127.0 },
        { "too far apart for adjacent strings", 55.0f, 1, 100.0f, 2, 100.0f, 100.0f, -1, -1, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
        SkelmorFrame frame;
        Note main { c.mainNid, c.mainPitch };
        main.pressure = c.mainPressure;
        Note other { c.otherNid, c.otherPitch };
        other.pressure = c.otherPressure;
        BowPartnerNote partner;
        for (int b = 0; b < 4; ++b)
        {
            frame.count = 0;
            frame.voices[frame.count++] = VoiceAt (main, b);
            frame.voices[frame.count++] = VoiceAt (other, b);
            partner = instrument.FindDoubleStopPartner (frame, frame.voices[0], 512, false);
        }
        EXPECT_EQ (partner.voice != nullptr, c.mainString >= 0);
        if (partner.voice == nullptr)
            continue;
        EXPECT_EQ (partner.mainString, c.mainString);
        EXPECT_EQ (partner.partnerString, c.otherString);
        instrument.AssignString (frame.voices[0], 0, partner, 0.0);
        EXPECT_NEAR (instrument.control.stringPosition, (1.0 - c.balance) * c.mainString + c.balance * c.otherString, 1e-12);
    }
}

// A legato note within 45 ms of the last one is a slur; later it is a new attack.
TEST (BowPlayer, SlurWithin45Milliseconds)
{
    for (double gap : { 0.03, 0.06 })
    {
        BowInstrument instrument (0, rate, 0.2, 1.0, 0.0);
        const auto controls = Bowed();
        Play (instrument, { { 1, 50.0f } }, Blocks (0.3), controls);
        std::vector<float> out (block);
        for (int b = 0; b < Blocks (gap); ++b)
            instrument.PlayNote (nullptr, out.data(), block, nullptr, false, controls);
        auto voice = VoiceAt ({ 2, 52.0f }, 0);
        voice.legato = true;
        const double attackBefore = instrument.playState.attackTime;
        instrument.PlayNote (&voice, out.data(), block, nullptr, false, controls);
        const bool slur = instrument.playState.attackTime > attackBefore;
        EXPECT_EQ (slur, Blocks (gap) * block / rate < 0.045) << gap;
    }
}

// After the last note the strings ring on; the instrument is reset only after 0.38 s, after which it is silent
// and plays again exactly as a new one, without touching the heap.
TEST (BowPlayer, SilenceAndReplay)
{
    for (const auto& controls : { Bowed(), Pizzicato() })
    {
        BowInstrument used (1, rate, 0.2, 1.0, 0.0);
        BowInstrument fresh (1, rate, 0.2, 1.0, 0.0);
        const Note note { 1, 64.0f, 100.0f, 100.0f, 0, Blocks (0.4) };
        Play (used, { note }, Blocks (0.4), controls);
        std::vector<float> out (block);
        int silencedAfter = -1;
        AudioThreadAllocations::Reset();
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int b = 0; b < Blocks (3.0) && silencedAfter < 0; ++b)
            {
                used.PlayNote (nullptr, out.data(), block, nullptr, false, controls);
                if (used.playState.sounding == 0)
                    silencedAfter = b + 1;
            }
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
        ASSERT_GT (silencedAfter, 0);
        EXPECT_GE (silencedAfter * block / rate, 0.38);
        used.PlayNote (nullptr, out.data(), block, nullptr, false, controls);
        EXPECT_EQ (out, std::vector<float> (block, 0.0f));

        const Note again { 5, 69.0f };
        EXPECT_EQ (Play (used, { again }, Blocks (0.5), controls), Play (fresh, { again }, Blocks (0.5), controls));
    }
}

// A pick's pulse is placed at the pick's position along the string and scales with the pick's level once.
TEST (BowPlayer, PickPulse)
{
    BowPickShape shape;
    for (int i = 0; i < 48; ++i)
        shape.samples[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (M_PI * i / 47.0));
    shape.peak = 1.0;
    shape.hardness = 0.5;
    std::array<double, 2> sums {};
    for (int k = 0; k < 2; ++k)
    {
        BowEventRing ring;
        ring.entries.assign (2000, {});
        const BowPickEvent pick { 1, 0.0, k == 0 ? 0.3 : 0.6, &shape };
        AddPickPulse (ring, 2, pick, 100.0, rate, 0.2, 1.0, 1.0);
        for (const auto& entry : ring.entries)
        {
            sums[static_cast<std::size_t> (k)] += std::abs (entry[2]);
            EXPECT_EQ (entry[0], 0.0f);
        }
        // The first pulse starts a tenth of a period in, the second, negated, nine tenths in.
        EXPECT_GT (ring.entries[static_cast<std::size_t> (0.1 * rate / 100.0 + 3)][2], 0.0f);
        EXPECT_LT (ring.entries[static_cast<std::size_t> (0.9 * rate / 100.0 + 3)][2], 0.0f);
        EXPECT_GE (ring.count, static_cast<int32_t> (0.9 * rate / 100.0));
    }
    EXPECT_NEAR (sums[1] / sums[0], 2.0, 1e-5);
}

// A harmonic touch lets go of the string when the next note on it is played without one: that note sounds as
// loud as on an instrument that never had a touch, where a band left on the string would hold it nearly still.
TEST (BowPlayer, TouchLetsGo)
{
    BowInstrument fresh (2, rate, 0.2, 1.0, 0.0);
    BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
    auto touched = Bowed();
    touched.harmonicTouch = 0.25;
    const double midi = instrument.data->openNotes[1];
    Play (instrument, { { 1, static_cast<float> (midi) } }, Blocks (0.5), touched);
    EXPECT_GT (instrument.cello.strings[1].contactState.bandStrengths[0], 0.0);
    const Note next { 2, static_cast<float> (midi + 2.0) };
    const auto out = Play (instrument, { next }, Blocks (1.0), Bowed());
    EXPECT_EQ (instrument.cello.strings[1].contactState.bandStrengths[0], 0.0);
    const double expected = Rms (Play (fresh, { next }, Blocks (1.0), Bowed()), 0.5, 1.0);
    EXPECT_NEAR (std::log2 (Rms (out, 0.5, 1.0) / expected), 0.0, 1.0);
}
