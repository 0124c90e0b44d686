/*
 * Checks how a valve block turns a pitch into a partial and a set of pressed valves, and how the
 * valves travel when a slur changes that set. Each test calls Prepare with an instrument and a
 * rate before Finger, which returns the partial and leaves the fingered note, the target mask and
 * the transposition on the block. A note from silence puts the valves in place at once, while a
 * slur to another fingering leaves them moving until repeated Glide calls bring them home.
 */
#include "instruments/brass/ValveBlock.h"

#include <gtest/gtest.h>

#include <cmath>

using brass::ValveBlock;
using brass::ValvedInstrument;

namespace
{
    // Only a valve at exactly 1.0 counts, so one still in travel reads as up. Bit i stands for
    // valve i + 1: mask 9 is valves 1 and 4.
    uint32_t Pressed (const ValveBlock& v)
    {
        uint32_t mask = 0;
        for (int32_t i = 0; i < v.valveCount; ++i)
            mask |= v.position[i] == 1.0 ? 1u << i : 0u;
        return mask;
    }

    // The fingered note is a whole number and can differ from the pitch, through rounding, a slur
    // that keeps its fingering, or the limits of the range.
    struct FingeringCase
    {
        const char* name;
        const ValvedInstrument* instrument;
        // A note played before, or -1 for a note from silence.
        double before;
        double pitch;
        int32_t fingered;
        int32_t partial;
        uint32_t mask;
    };
}

TEST (BrassValves, FingeringCases)
{
    const FingeringCase cases[] {
        { "trumpet 55 from silence: valves 1+2", &brass::trumpetValves, -1, 55.0, 55, 2, 3 },
        { "trumpet 58.4 slurred from 58 keeps the open fingering", &brass::trumpetValves, 58.0, 58.4, 58, 2, 0 },
        { "trumpet 59.7 slurred from 58 takes 60 on valves 1+3", &brass::trumpetValves, 58.0, 59.7, 60, 3, 5 },
        { "trumpet 90 is fingered as 82, open", &brass::trumpetValves, -1, 90.0, 82, 8, 0 },
        { "flugelhorn 52 is all three valves", &brass::flugelhornValves, -1, 52.0, 52, 2, 7 },
        { "horn 77 is partial 16, open", &brass::hornValves, -1, 77.0, 77, 16, 0 },
        { "horn 35 is partial 2 on all three", &brass::hornValves, -1, 35.0, 35, 2, 7 },
        { "horn 20 is clamped to 35", &brass::hornValves, -1, 20.0, 35, 2, 7 },
        { "tuba 22 is the pedal, open", &brass::tubaValves, -1, 22.0, 22, 1, 0 },
        { "tuba 20 is the pedal on valve 1", &brass::tubaValves, -1, 20.0, 20, 1, 1 },
        { "tuba 27 is partial 2 on valves 1+4", &brass::tubaValves, -1, 27.0, 27, 2, 9 },
        { "tuba 64 is partial 12 on valve 2", &brass::tubaValves, -1, 64.0, 64, 12, 2 },
        { "tuba 27.5 slurred from 27 keeps its fingering", &brass::tubaValves, 27.0, 27.5, 27, 2, 9 },
        { "tuba 27.7 slurred from 27 takes 28", &brass::tubaValves, 27.0, 27.7, 28, 2, 10 },
        { "cimbasso 34 is partial 2 on valves 4+5", &brass::cimbassoValves, -1, 34.0, 34, 2, 24 },
        { "cimbasso 28 is the pedal on valve 2", &brass::cimbassoValves, -1, 28.0, 28, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ValveBlock v;
        v.Prepare (*c.instrument, 48000.0);
        // The earlier note is itself played from silence, so the slur starts from a settled
        // fingering.
        if (c.before >= 0.0)
            v.Finger (*c.instrument, c.before, false, true);
        const int32_t partial = v.Finger (*c.instrument, c.pitch, c.before >= 0.0, c.before < 0.0);
        EXPECT_EQ (v.fingeredNote, c.fingered);
        EXPECT_EQ (partial, c.partial);
        EXPECT_EQ (v.targetMask, c.mask);
        // After a slur the valves may still be on their way to the mask, so their positions are
        // compared only for notes from silence.
        if (c.before < 0.0)
        {
            EXPECT_EQ (v.moving, 0);
            EXPECT_EQ (Pressed (v), c.mask);
        }
    }

    ValveBlock v;
    v.Prepare (brass::trumpetValves, 44100.0);
    v.Finger (brass::trumpetValves, 55.0, false, true);
    // Valves 1 and 2 multiply the length by 2^(2/12) and 2^(1/12), together 2^(3/12), which is 3
    // semitones.
    EXPECT_NEAR (v.valveTranspose, 12.0 * std::log2 (std::pow (2.0, 1.0 / 12.0) * std::pow (2.0, 2.0 / 12.0)), 1e-7);
    EXPECT_NEAR (v.highModeGain, 3.45 / 1.041, 1e-12);

    // The tuba's valves each lower the horn they are given: 1 and 4 make a whole tone and a fourth, 7 semitones. The
    // cimbasso's tubing adds: 4 and 5 together give 1 + (2^(5/12) - 1) + (2^(2.5/12) - 1), 6.906 semitones.
    v.Prepare (brass::tubaValves, 48000.0);
    v.Finger (brass::tubaValves, 27.0, false, true);
    EXPECT_NEAR (v.valveTranspose, 12.0 * std::log2 (1.1224620483 * 1.3348398542), 1e-9);
    EXPECT_NEAR (v.valveTranspose, 7.0, 1e-7);
    v.Prepare (brass::cimbassoValves, 48000.0);
    v.Finger (brass::cimbassoValves, 34.0, false, true);
    EXPECT_NEAR (v.valveTranspose, 12.0 * std::log2 (std::exp2 (5.0 / 12.0) + std::exp2 (2.5 / 12.0) - 1.0), 1e-9);
    EXPECT_NEAR (v.valveTranspose, 6.906, 0.001);
    EXPECT_NEAR (v.highModeGain, 3.15 / (1.0 + 0.063 + 0.034), 1e-12);
    // Each valve has three bits, 7 when fully down: the fourth valve's begin at bit 9 and the
    // fifth's at bit 12.
    EXPECT_EQ (v.KeyState(), 7u << 9 | 7u << 12);
}

// Every note in range, fingered from silence, sounds its partial of the open horn lowered by the valves: within the
// natural harmonics' distance from equal temperament (at most 14 cents) of the note.
TEST (BrassValves, EveryNoteInRangeSoundsOnItsPartial)
{
    // The pedal is the pitch of partial 1 with no valve pressed.
    struct Horn
    {
        const ValvedInstrument* instrument;
        double pedal;
    };
    for (const Horn h : { Horn { &brass::trumpetValves, 46.0 }, Horn { &brass::flugelhornValves, 46.0 },
                          Horn { &brass::hornValves, 29.0 }, Horn { &brass::tubaValves, 22.0 } })
        for (int32_t n = h.instrument->lowNote; n <= h.instrument->highNote; ++n)
        {
            SCOPED_TRACE (n);
            ValveBlock v;
            v.Prepare (*h.instrument, 48000.0);
            const int32_t partial = v.Finger (*h.instrument, n, false, true);
            // These partials lie about 31 to 49 cents from equal temperament, too far for the
            // tolerance below. Partial 5, about 14 cents flat, still fits.
            EXPECT_NE (partial, 7);
            EXPECT_NE (partial, 11);
            EXPECT_NE (partial, 13);
            EXPECT_NE (partial, 14);
            // Trumpet 55 is partial 2 with 3 semitones of valves: 46 + 12 - 3 = 55.
            EXPECT_NEAR (h.pedal + 12.0 * std::log2 ((double) partial) - v.valveTranspose, (double) n, 0.15);
        }
}

// A slur from 58 to 57 presses valve 2 over a few milliseconds: the transposition slides through the semitone and
// the glide reports movement on every update until the valve snaps down.
TEST (BrassValves, SlurGlidesThroughTheValveChange)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        ValveBlock v;
        v.Prepare (brass::trumpetValves, rate);
        v.Finger (brass::trumpetValves, 58.0, false, true);
        EXPECT_FALSE (v.Glide());
        v.Finger (brass::trumpetValves, 57.0, true, false);
        EXPECT_EQ (v.moving, 1);

        ASSERT_TRUE (v.Glide());
        // One update covers 16 samples of an exponential approach with a 2.2 ms time constant: at
        // 48000 Hz the valve first moves to about 0.141.
        EXPECT_NEAR (v.position[1], 1.0 - std::exp (-16.0 / (rate * 0.0022)), 1e-12);
        double last = v.valveTranspose;
        int32_t updates = 1;
        // The cap ends the loop if the valve never arrives; the duration check further down would
        // then fail.
        while (v.moving != 0 && updates < 1000)
        {
            EXPECT_GT (v.valveTranspose, 0.0);
            EXPECT_LT (v.valveTranspose, 1.0);
            ASSERT_TRUE (v.Glide());
            EXPECT_GE (v.valveTranspose, last);
            last = v.valveTranspose;
            ++updates;
        }
        // An exponential approach alone would still fall short here, so exact equality shows that
        // the last update snapped the valve to its end.
        EXPECT_EQ (v.position[1], 1.0);
        EXPECT_EQ (v.position[0], 0.0);
        EXPECT_EQ (v.position[2], 0.0);
        EXPECT_NEAR (v.valveTranspose, 1.0, 1e-8);
        // Within 1e-4 of the end after ln(1e-4)/(-16/(fs·T)) samples: about 20 ms.
        EXPECT_NEAR (updates * 16.0 / rate, std::log (1e-4) * -0.0022, 0.001);
        EXPECT_FALSE (v.Glide());
    }
}
