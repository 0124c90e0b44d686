/*
 * Feeds the onset confirmer sample by sample and checks its strength and later-attack measures
 * around a given moment. MeasureAfter builds a new confirmer for each question, pushes the samples
 * up to now and asks once, so measurements share no history. Other tests read the kernels and
 * single probes directly. Samples are averaged in blocks of 4 and kept in a ring of 2048 blocks,
 * which is why block arithmetic appears throughout.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/identity/OnsetConfirmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using identity::OnsetConfirmer;
using identity::OnsetMeasure;

namespace
{
    // Low E plucked at each onset (seconds), rendered for seconds.
    std::vector<float> Plucks (int32_t rate, const std::vector<double>& onsets, double seconds, int string = 0,
                               double pitch = 40.0)
    {
        PluckedGuitar guitar (rate, 11);
        for (const double onset : onsets)
        {
            PluckedNote note;
            note.onset = onset;
            // As long as the whole rendering, so no string stops within it and adds a change that
            // is not a pluck.
            note.duration = seconds;
            note.string = string;
            note.pitch = pitch;
            guitar.Add (note);
        }
        return guitar.Play (seconds).mono;
    }

    // A confirmer fed the first now samples, then asked about note at moment.
    OnsetMeasure MeasureAfter (int32_t rate, const std::vector<float>& input, uint64_t now, int32_t note,
                               uint64_t moment, uint64_t claimedNow = 0)
    {
        // The input must hold at least now samples. claimedNow is the sample count told to
        // Measure; 0 stands for the true count, so a claim of 0 itself cannot be tried.
        auto confirmer = std::make_unique<OnsetConfirmer> (rate);
        for (uint64_t i = 0; i < now; ++i)
            confirmer->PushSample (input[static_cast<size_t> (i)]);
        return confirmer->Measure (note, moment, claimedNow == 0 ? now : claimedNow);
    }

    // Cuts off the fraction: 85 ms at 44.1 kHz are 3748.5 samples and give 3748.
    uint64_t Samples (double seconds, int32_t rate) { return static_cast<uint64_t> (seconds * rate); }
}

// Pins the step counts for both rates and checks each kernel against the formula, then two lengths
// against plain numbers.
TEST (OnsetConfirmer, StepsAndKernelsFollowTheRate)
{
    struct Case
    {
        int32_t rate;
        int32_t before;
        int32_t baseline;
        int32_t window;
    };
    for (const auto& c : { Case { 44100, 36, 6, 25 }, Case { 48000, 39, 7, 28 } })
    {
        const auto confirmer = std::make_unique<OnsetConfirmer> (c.rate);
        EXPECT_EQ (confirmer->StepsBefore(), c.before) << c.rate;
        EXPECT_EQ (confirmer->BaselineSteps(), c.baseline) << c.rate;
        EXPECT_EQ (confirmer->WindowSteps(), c.window) << c.rate;
        // 1.65 periods of block means, at most 208: E2's period is 133.8 blocks at 44.1 kHz, E4's 36.4 at 48 kHz.
        for (const int32_t note : { 40, 52, 64 })
        {
            const auto& kernel = confirmer->KernelOf (note);
            const double period = c.rate / (4.0 * live::NoteFrequency (note));
            EXPECT_EQ (kernel.period, std::lround (period)) << note;
            // The length comes from the unrounded period. For note 52 at 44.1 kHz, 1.65 * 66.89
            // rounds to 110, while the rounded period 67 would give 111.
            EXPECT_EQ (kernel.length, std::min (std::lround (1.65 * period), 208L)) << note;
            // Half of length blocks of 4 samples, in milliseconds: 208 blocks at 44.1 kHz give
            // 9.43 ms.
            EXPECT_FLOAT_EQ (kernel.halfSpanMs, kernel.length * 2000.0f / c.rate);
        }
    }
    // The cap at work: 1.65 periods would be 221 blocks. The 60 below stays under it.
    EXPECT_EQ (std::make_unique<OnsetConfirmer> (44100)->KernelOf (40).length, 208);
    EXPECT_EQ (std::make_unique<OnsetConfirmer> (48000)->KernelOf (64).length, 60);
}

// 3000 blocks fill the ring once and overwrite slots 0 to 951, so the probes at negative positions
// read blocks of the first lap and those from 0 on read the second. The result must be zero on
// both sides of the wrap.
TEST (OnsetConfirmer, AStringVibratingUnchangedShowsNoAttackEnergy)
{
    constexpr int32_t rate = 44100;
    auto confirmer = std::make_unique<OnsetConfirmer> (rate);
    const auto& kernel = confirmer->KernelOf (50);
    // Block means that repeat every period blocks, whatever their shape.
    for (int32_t block = 0; block < 3000; ++block)
    {
        // Depends only on the place within the period, so blocks one period apart hold
        // bit-identical samples. That is what allows the exact comparison with zero below.
        const float value = 0.3f * std::sin (0.7f * static_cast<float> (block % kernel.period));
        for (int32_t i = 0; i < 4; ++i)
            confirmer->PushSample (value * (block % kernel.period == 3 ? -1.0f : 1.0f));
    }
    // The newest block is in slot 951; positions below 0 read from the end of the ring.
    for (int32_t position = -800; position <= 952; position += 16)
        EXPECT_EQ (confirmer->Probe (kernel, position).first, 0.0f) << position;
}

// Strength must tell a pluck near the moment from a string that has rung since 0.05 s, and
// laterAttack must tell one pluck from two.
TEST (OnsetConfirmer, MeasuresAnAttackAtTheMomentAndASecondOneAfterIt)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        // The moment of a re-strike comes a few hops after the pluck; the merge is asked about 22 to 55 ms later.
        const double pluck = 0.2;
        // Rounded down to a whole hop of 128 samples. At 44.1 kHz sample 9349 becomes 9344, and
        // now lies 12 hops later at 10880.
        const uint64_t moment = Samples (pluck + 0.012, rate) / 128 * 128;
        const uint64_t now = moment + Samples (0.035, rate) / 128 * 128;
        const auto once = MeasureAfter (rate, Plucks (rate, { pluck }, 0.4), now, 40, moment);
        // The second pluck, at sample 10143 for 44.1 kHz, falls between moment and now, so it
        // counts as later and has already been fed.
        const auto twice = MeasureAfter (rate, Plucks (rate, { pluck, pluck + 0.03 }, 0.4), now, 40, moment);
        const auto ringing = MeasureAfter (rate, Plucks (rate, { 0.05 }, 0.4), now, 40, moment);
        // Shows how far the measures lie from the limits asserted below; the result does not
        // depend on it.
        std::printf ("%d Hz: one pluck %.2f / %.2f, pluck and another 30 ms later %.2f / %.2f, ringing %.2f / %.2f "
                     "(strength / later attack)\n",
                     rate, once.strength, once.laterAttack, twice.strength, twice.laterAttack, ringing.strength,
                     ringing.laterAttack);
        EXPECT_GE (once.strength, 4.0f) << rate;
        EXPECT_LT (once.laterAttack, 0.8f) << rate;
        EXPECT_GE (twice.strength, 4.0f) << rate;
        EXPECT_GE (twice.laterAttack, 0.8f) << rate;
        EXPECT_LT (ringing.strength, 4.0f) << rate;
    }
}

// Each limit is tried on its last accepted and first refused value, with one argument changed at a
// time where possible. A question outside the limits gets zeros in both fields.
TEST (OnsetConfirmer, AnswersOnlyForItsNotesMomentsAndFeed)
{
    constexpr int32_t rate = 44100;
    // 85 ms are 3748 samples, 56 ms 2469.
    const uint64_t earliest = 3748;
    // The pluck at sample 3087 lies 15 ms before the earliest moment, so an accepted question has
    // an attack to find and strength above 0 marks an answer.
    const auto input = Plucks (rate, { 0.07 }, 0.4);
    struct Case
    {
        const char* name;
        int32_t note;
        uint64_t moment;
        uint64_t now;
        // 0 means the true count. Any other value that differs from now, ahead or behind, must be
        // refused.
        uint64_t claimedNow;
        bool answers;
    };
    const std::vector<Case> cases {
        { "answers", 40, earliest, earliest + 1000, 0, true },
        { "E4 is the highest note", 64, earliest, earliest + 1000, 0, true },
        { "39 is too low", 39, earliest, earliest + 1000, 0, false },
        { "65 is too high", 65, earliest, earliest + 1000, 0, false },
        { "less than 85 ms after the reset", 40, earliest - 1, earliest + 1000, 0, false },
        { "56 ms before now", 40, earliest, earliest + 2469, 0, true },
        { "more than 56 ms before now", 40, earliest, earliest + 2470, 0, false },
        { "a moment after now", 40, earliest + 200, earliest + 100, 0, false },
        { "samples skipped", 40, earliest, earliest + 1000, earliest + 1004, false },
        { "samples still to come", 40, earliest, earliest + 1000, earliest + 999, false },
    };
    for (const auto& c : cases)
    {
        const auto m = MeasureAfter (rate, input, c.now, c.note, c.moment, c.claimedNow);
        if (c.answers)
            EXPECT_GT (m.strength, 0.0f) << c.name;
        else
            EXPECT_TRUE (m.strength == 0.0f && m.laterAttack == 0.0f) << c.name;
    }
}

// The same sound must measure the same wherever it lies in the ring.
TEST (OnsetConfirmer, ReadsItsRingAcrossTheWrap)
{
    constexpr int32_t rate = 48000;
    const double pluck = 0.1;
    const auto input = Plucks (rate, { pluck, pluck + 0.03 }, 0.3);
    const uint64_t moment = Samples (pluck + 0.012, rate);
    const uint64_t now = moment + 1700;
    const auto plain = MeasureAfter (rate, input, now, 40, moment);
    // Without this, two refused questions would compare equal as zeros and the test would prove
    // nothing.
    EXPECT_GT (plain.laterAttack, 0.0f);

    // The same input later, so that the moment lies three blocks after the ring's start: every step before it reads
    // from before the wrap.
    const uint64_t shift = 4 * (2 * 2048 + 3) - moment / 4 * 4;
    std::vector<float> shifted (static_cast<size_t> (shift), 0.0f);
    shifted.insert (shifted.end(), input.begin(), input.end());
    const auto wrapped = MeasureAfter (rate, shifted, now + shift, 40, moment + shift);
    // Moment 5376 is shifted by 11020 to sample 16396, which is block 4099, slot 3. The shift is a
    // multiple of 4, so every block holds the same four samples as before and the measures can be
    // compared exactly.
    EXPECT_EQ ((moment + shift) / 4 % 2048, 3u);
    EXPECT_EQ (plain.strength, wrapped.strength);
    EXPECT_EQ (plain.laterAttack, wrapped.laterAttack);
}
