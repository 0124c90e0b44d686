/*
 * Renders saxophone voices sample by sample and holds them to numbers for pitch, spectrum, timing
 * and internal state. The usual path is to build a SaxPlayer for a rate and an instrument, start a
 * note, render, and then read either the returned samples or the voice's own fields, so what is
 * read depends on how much was rendered before. The spectral tests do not analyse the voice's
 * output: KernelOutput recomputes the kernel stage from the flow and pressure rings, and
 * KernelTarget gives the level to compare it with. The last tests run long or random sessions on
 * one voice, to catch values that grow without limit or linger as subnormals.
 */
#include "tests/reeds/SaxPlayer.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <random>

using reeds::SaxInstrument;
using reeds::SaxVoice;

namespace
{
    // Pitch 69 gives 440 Hz and 57 gives 220 Hz; fractional pitches are valid, which the tests of
    // gliding and mid-range notes rely on.
    double EqualTemperament (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }
    // Positive when f is sharp of the reference; an octave is 1200 and a semitone 100. Both
    // frequencies must be above zero.
    double Cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }
    // Indexed by instrument id for the failure messages, so the order must follow the ids, as must
    // the cut-off table in KernelTarget.
    const char* const names[4] = { "tenor", "baritone", "alto", "soprano" };
}

TEST (SaxVoice, EverySaxophoneSpeaksInTuneOverItsRange)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (int32_t id = 0; id < SaxInstrument::count; ++id)
        {
            const auto& record = SaxInstrument::Get (id);
            for (int32_t note = record.lowest; note <= record.highest; ++note)
            {
                SaxPlayer player (fs, id);
                player.Start (note);
                double largestCorrection = 0.0;
                std::vector<float> out;
                for (int32_t i = 0; i < player.Samples (1.0); ++i)
                {
                    out.push_back (player.voice->RenderSample (0.0, 0.0));
                    // The largest correction is taken over the whole second, attack included, so a
                    // lock that swings far and then settles still fails the 75 cent limit below.
                    largestCorrection = std::max (largestCorrection, std::abs (player.voice->pitchCorrection));
                }
                // The pitch is measured on the second half only, after the attack has settled; the
                // expected frequency goes in as the starting point of the measurement.
                const int32_t from = player.Samples (0.5);
                const double f = AudioMeasurement::ToneFrequency (out.data() + from, (int) out.size() - from,
                                                                  EqualTemperament (note), fs);
                EXPECT_NEAR (Cents (f, EqualTemperament (note)), 0.0, 15.0) << names[id] << " " << note << " at " << fs;
                EXPECT_LE (largestCorrection, 75.0) << names[id] << " " << note;
                float peak = 0.0f;
                // The peak covers the attack too. The upper bound is the limiter's ceiling, and
                // the lower one makes a note that does not speak fail even if a frequency was
                // found in it.
                for (const float x : out)
                {
                    ASSERT_TRUE (std::isfinite (x));
                    peak = std::max (peak, std::abs (x));
                }
                EXPECT_LE (peak, 0.98f);
                EXPECT_GT (peak, 0.01f) << names[id] << " " << note;
            }
        }
}

namespace
{
    // The documented target of the kernel's output: gain·level·h^-0.5 / sqrt(1 + (h·f0/fc)^4) with
    // fc = cut-off · (0.7 + 0.65·level) · (1.5 attack, 1.2 transition, 1 steady), the gain 0.13 (the baritone 0.095).
    double KernelTarget (int32_t id, double f0, int harmonic, double level, int phase)
    {
        // Indexed by instrument id, in Hz.
        const double cutoff[4] = { 1000.0, 800.0, 1500.0, 2000.0 };
        const double gain = id == SaxInstrument::baritone ? 0.095 : 0.13;
        const double brightness[3] = { 1.5, 1.2, 1.0 };
        // Harmonic frequency over the effective cut-off. For the tenor at level 0.55 in the steady
        // phase the cut-off is 1000 · 1.0575 = 1057.5 Hz, so the fifth harmonic of 220 Hz gives x
        // = 1.04.
        const double x = harmonic * f0 / (cutoff[id] * (0.7 + 0.65 * level) * brightness[phase]);
        // The harmonic number inside the root supplies the h^-0.5 slope. The example above ends at
        // 0.0715 / sqrt (5 · 2.17) = 0.0217.
        return gain * level / std::sqrt (harmonic * (1.0 + x * x * x * x));
    }

    // The kernel's output over the last count samples of the sound path's rings, through the current taps.
    std::vector<float> KernelOutput (const SaxVoice& v, int32_t count)
    {
        std::vector<float> out;
        // Only the current table is applied, even to samples that were rendered with earlier taps,
        // so the result describes the bore as it is now and leaves out a crossfade still running.
        const auto& table = v.tables[v.s.currentTable];
        for (int32_t n = count; n > 0; --n)
        {
            // The newest sample lies at ringIndex - 1, which n = 1 reaches. The count plus the
            // longest tap delay must fit into the ring, or the oldest samples read here have
            // already been overwritten.
            const int32_t i = v.s.ringIndex - n;
            double sum = 0.0;
            for (const auto& tap : table)
            {
                // The mask wraps negative indices as well, which holds only while ringSize is a
                // power of two. j1 is one sample older than j0, so the two weights of a pair place
                // a tap between samples.
                const int32_t j0 = (i - tap.delay) & (SaxVoice::ringSize - 1), j1 = (j0 - 1) & (SaxVoice::ringSize - 1);
                sum += tap.w[0] * v.flowRing[j0] + tap.w[1] * v.flowRing[j1] + tap.w[2] * v.pressureRing[j0]
                       + tap.w[3] * v.pressureRing[j1];
            }
            out.push_back ((float) sum);
        }
        return out;
    }
}

TEST (SaxVoice, TheKernelStageFollowsTheConicalBoreTarget)
{
    const double fs = 48000.0;
    for (int32_t id = 0; id < SaxInstrument::count; ++id)
    {
        const auto& record = SaxInstrument::Get (id);
        for (int32_t note = record.lowest; note <= record.highest; note += 4)
            for (const double level : { 0.2, 0.55, 0.94 })
            {
                SaxPlayer player (fs, id);
                player.voice->embouchure = 0.5;
                player.Start (note, level, 0.0);
                // Long enough for the steady phase, whose brightness factor of 1 is the phase 2
                // passed to KernelTarget below.
                player.Render (player.Samples (2.5));
                const auto k = KernelOutput (*player.voice, 2048);
                // The voice's own f0 is used instead of the note's nominal frequency, so a small
                // pitch correction does not shift the harmonics away from where they are measured.
                const double f0 = player.voice->f0;
                const auto h = AudioMeasurement::HarmonicLevels (k.data(), (int) k.size(), f0, fs, 8);
                // Harmonics count from 1 and the vector from 0. The loop ends at the vector's size
                // because the number of levels returned may be below the 8 asked for.
                for (int harmonic = 1; harmonic <= (int) h.size(); ++harmonic)
                    EXPECT_NEAR (AudioMeasurement::Db (h[harmonic - 1] / KernelTarget (id, f0, harmonic, level, 2)),
                                 0.0, 3.0)
                        << names[id] << " " << note << " level " << level << " harmonic " << harmonic;
            }
    }
}

TEST (SaxVoice, BreathBrightensTheToneAndTheAttackIsBrighterThanTheSteadyTone)
{
    const double fs = 48000.0;
    for (int32_t id = 0; id < SaxInstrument::count; ++id)
    {
        const auto& record = SaxInstrument::Get (id);
        // The middle of the range, which may fall half way between two semitones.
        const double note = 0.5 * (record.lowest + record.highest);
        double previous = 0.0;
        for (const double breath : { 0.2, 0.55, 0.94 })
        {
            SaxPlayer player (fs, id);
            player.Start (note, breath, 0.0);
            player.Render (player.Samples (0.12));
            // 4096 samples are 85 ms, so this window covers about 35 to 120 ms after the start. It
            // has to be taken before the next Render, which moves the rings on.
            const auto attack = KernelOutput (*player.voice, 4096);
            player.Render (player.Samples (2.4));
            const auto steady = KernelOutput (*player.voice, 4096);
            const double attackCentroid = AudioMeasurement::SpectralCentroid (attack.data(), 4096, fs);
            const double steadyCentroid = AudioMeasurement::SpectralCentroid (steady.data(), 4096, fs);
            EXPECT_GT (attackCentroid, steadyCentroid) << names[id] << " breath " << breath;
            EXPECT_GT (steadyCentroid, previous) << names[id] << " breath " << breath;
            // Carries the centroid to the next, stronger breath. It starts at 0, so the first
            // breath level has nothing to beat and the rise is tested twice per instrument.
            previous = steadyCentroid;
        }
    }
}

TEST (SaxVoice, ExactValues)
{
    // The limiter.
    EXPECT_NEAR (SaxVoice::SoftClip (1.5), 0.76 + 0.22 * 0.74 / 0.96, 1e-15);
    // The expected value is 0.76 plus 0.22 times the excess over 0.76 divided by that excess plus
    // 0.22: for 1.5 the excess is 0.74, and 0.74 / 0.96 leads to 0.9296.
    EXPECT_NEAR (SaxVoice::SoftClip (1.5), 0.9296, 5e-5);
    EXPECT_EQ (SaxVoice::SoftClip (-0.5), -0.5);
    // The largest inputs show that the ceiling of 0.98 holds without an overflow on the way: 1e300
    // squared, for example, would be infinite.
    for (const double x : { 0.98, 2.0, 100.0, 1e12, 1e300 })
    {
        EXPECT_LE (SaxVoice::SoftClip (x), 0.98) << x;
        EXPECT_GE (SaxVoice::SoftClip (-x), -0.98) << x;
    }

    // An idle voice returns exactly 0.27 times the pick, and so it does again from the reset 0.44 s after the
    // release; the release counts to the reset exactly.
    for (const double fs : { 44100.0, 48000.0 })
    {
        SaxPlayer player (fs);
        for (const double pick : { 0.0, 0.3, -0.91, 1e-30 })
            EXPECT_EQ (player.voice->RenderSample (pick, 0.5), (float) (0.27 * pick));
        player.Start (60.0);
        player.Render (player.Samples (0.3));
        player.Release();
        int32_t samples = 0;
        // The sample bound ends the loop if the voice never resets; the count then misses the
        // expected 19404 samples at 44.1 kHz or 21120 at 48 kHz.
        while (player.voice->sounding && samples < 100000)
        {
            player.voice->RenderSample (0.0, 0.0);
            ++samples;
        }
        EXPECT_NEAR (samples, 0.44 * fs, 1.0) << fs;
        EXPECT_EQ (player.voice->RenderSample (0.4, 0.0), (float) (0.27 * 0.4));
        // No real frequency is negative, so these fields can no longer match a note, and nothing
        // of the old one is taken over by the next.
        EXPECT_EQ (player.voice->s.kernelF0, -999.0);
        EXPECT_EQ (player.voice->s.modePitch, -999.0);
        EXPECT_EQ (player.voice->s.combF0, -1.0);
        EXPECT_EQ (player.voice->radiation.notePosition, -100.0);

        // The first refresh after the reset takes its taps at once; a later one crossfades over 32 samples.
        player.Start (62.0);
        player.voice->RenderSample (0.0, 0.0);
        EXPECT_EQ (player.voice->s.crossfade, 0);
        player.Render (player.Samples (0.05));
        // The pitch is moved on the sounding voice without a new start, so the taps change under a
        // running note and have to be crossfaded.
        player.voice->targetPitch = 65.0;
        bool crossfaded = false;
        // 64 samples span two control periods, so a refresh falls inside them wherever in its
        // period the change was made.
        for (int32_t i = 0; i < 64 && ! crossfaded; ++i)
        {
            player.voice->RenderSample (0.0, 0.0);
            // A crossfade of 32 samples has 31 left once its first sample is rendered.
            crossfaded = player.voice->s.crossfade == 31;
        }
        EXPECT_TRUE (crossfaded);
    }
}

TEST (SaxVoice, ASteadyNoteComputesItsCombOnceAndItsModesOnlyForTheIntonationLock)
{
    for (int32_t id = 0; id < SaxInstrument::count; ++id)
    {
        SaxPlayer player (48000.0, id);
        const auto& record = SaxInstrument::Get (id);
        player.Start (record.lowest + 9, 0.6, 0.0);
        // From 4 s on the accent's note gesture adds no pitch.
        player.Render (player.Samples (4.0));
        auto& v = *player.voice;
        const auto combs = v.combComputations;
        // The lock's correction is the only input of the modes that still moves.
        const double untuned = v.s.modePitch - v.pitchCorrection / 100.0;
        const double f0 = v.f0;
        // 1500 control periods of 32 samples make one second.
        for (int32_t tick = 0; tick < 1500; ++tick)
        {
            const auto modes = v.modeComputations;
            // Holds the mode pitch from before this control period, to measure how far a
            // recomputation moved it.
            const double correction = v.s.modePitch;
            player.Render (SaxVoice::controlPeriod);
            // Two rules hold for a recomputation: without the lock's correction, converted from
            // cents to semitones, the mode pitch is unchanged, and the step exceeds 0.004
            // semitones. A smaller drift must not cost a recomputation.
            if (v.modeComputations != modes)
            {
                EXPECT_NEAR (v.s.modePitch - v.pitchCorrection / 100.0, untuned, 0.004) << names[id];
                EXPECT_GT (std::abs (v.s.modePitch - correction), 0.004) << names[id];
            }
        }
        EXPECT_EQ (v.combComputations, combs) << names[id];
        EXPECT_NEAR (v.f0, f0, 1e-4 * f0) << names[id];
    }
}

TEST (SaxVoice, TheLowModeSpeaksOnlyAboveTheReferencePitch)
{
    for (int32_t id = 0; id < SaxInstrument::count; ++id)
    {
        const double ref = SaxInstrument::Get (id).refPitch;
        for (const auto& [offset, weight] : { std::pair { -2.0, 0.0 }, { 0.0, 0.0 }, { 0.15, 0.5 }, { 0.3, 1.0 },
                                              { 3.0, 1.0 } })
        {
            SaxPlayer player (48000.0, id);
            // FreshAttack is called directly and no sample is rendered, so the target pitch has to
            // be set first and the weight is read before anything can smooth it.
            player.voice->targetPitch = ref + offset;
            player.voice->FreshAttack (0.5, 0.0, 0.0, 0.0, 0.0);
            EXPECT_NEAR (player.voice->octaveKey, weight, 1e-9) << names[id] << " " << offset;
            // The weight scales the mode's strength: 0.15 semitones above the reference gives 0.5
            // · 1.15 / 4.8 = 0.12, and from 0.3 on the full 0.24.
            EXPECT_NEAR (player.voice->s.modes[10].D, weight * 1.15 / 4.8, 1e-9) << names[id] << " " << offset;
        }
    }
}

TEST (SaxVoice, InstrumentsGlideInEighteenMilliseconds)
{
    const double fs = 48000.0;
    SaxPlayer player (fs, SaxInstrument::tenor);
    player.Start (60.0);
    player.Render (player.Samples (0.3));
    player.SetInstrument (SaxInstrument::alto);
    int32_t ticks = 0;
    while (player.voice->altoWeight < 1.0 && ticks < 1000)
    {
        const double before = player.voice->altoWeight;
        player.Render (SaxVoice::controlPeriod);
        // A control period adds 32 / 48000 / 0.018 = 1/27 of the way; the last step is cut to what
        // remains, so the weight ends at 1 without passing it.
        EXPECT_NEAR (player.voice->altoWeight - before, std::min (32.0 / fs / 0.018, 1.0 - before), 1e-12);
        ++ticks;
    }
    EXPECT_EQ (ticks, (int32_t) std::ceil (0.018 * fs / 32.0));
    EXPECT_EQ (player.voice->TenorWeight(), 0.0);
}

TEST (SaxVoice, RandomControlsStayFiniteAndWithinTheLimiter)
{
    // A fixed seed, so a failing step comes back when the same build runs again.
    std::mt19937 random (160);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (const double fs : { 44100.0, 48000.0 })
    {
        SaxPlayer player (fs, SaxInstrument::baritone, 3);
        // The pitch whose period is 4094 samples, about 6.24 at 48 kHz and 4.77 at 44.1 kHz. One
        // of the branches below draws pitches within half a semitone of it, on both sides.
        const double lowest = 69.0 + 12.0 * std::log2 (fs / 4094.0 / 440.0);
        for (int32_t step = 0; step < 400; ++step)
        {
            auto& v = *player.voice;
            // One draw selects the action: an instrument change in 20 % of the steps, a jump of
            // the pitch in 25 %, a new note in 15 %, a release in 10 % and otherwise new control
            // values. The voice is never rebuilt, so the effects pile up over the 400 steps.
            const double r = unit (random);
            if (r < 0.2)
                player.SetInstrument ((int32_t) (unit (random) * 4.0) % 4);
            else if (r < 0.35)
                v.targetPitch = -40.0 + 200.0 * unit (random);
            else if (r < 0.45)
                v.targetPitch = lowest + unit (random) - 0.5;
            else if (r < 0.6)
                player.Start (20.0 + 90.0 * unit (random), unit (random), unit (random), unit (random));
            else if (r < 0.7)
                player.Release();
            else
            {
                // Reaches 1.2, beyond the 0 to 1 of the other controls.
                v.breath = 1.2 * unit (random);
                v.embouchure = unit (random);
                v.tongue = unit (random);
                v.vibrato = unit (random);
            }
            for (int32_t i = 0; i < 1000; ++i)
            {
                const float x = v.RenderSample (unit (random) - 0.5, 2.0 * unit (random) - 1.0);
                ASSERT_TRUE (std::isfinite (x)) << step;
                ASSERT_LE (std::abs (x), 0.98f) << step;
            }
        }
    }
}

// The tongue's closure of the reed and its noise die away to exactly zero on a held note, not to the smallest
// subnormal number, which every product would stay on, many times slower, on a thread that does not flush them.
TEST (SaxVoice, DecayedLevelsEndAtZeroWithoutFlushToZero)
{
    const unsigned int mxcsr = _mm_getcsr();
    // Clears flush-to-zero (bit 15) and denormals-are-zero (bit 6), so subnormals survive on this
    // thread and a level that sticks at one is seen.
    _mm_setcsr (mxcsr & ~0x8040u);
    SaxPlayer player (44100.0);
    player.Start (50.0, 0.8);
    player.Render (player.Samples (10.0));
    EXPECT_EQ (player.voice->s.reedClosure, 0.0);
    EXPECT_EQ (player.voice->s.tongueNoise, 0.0);
    // Later tests on this thread get their old mode back. The checks above are EXPECT and not
    // ASSERT, since an early return would skip this line.
    _mm_setcsr (mxcsr);
}

TEST (SaxVoice, ASilenceAfterANoteHoldsNoSubnormalState)
{
    for (int32_t id : { SaxInstrument::tenor, SaxInstrument::baritone })
    {
        SaxPlayer player (44100.0, id);
        player.Start (50.0, 0.8);
        player.Render (player.Samples (1.0));
        player.Release();
        // Counts subnormals in raw memory. The flag must match the element type of the block,
        // which may hold nothing else: bytes of another type would be read as numbers.
        auto subnormals = [] (const void* data, size_t bytes, bool isFloat)
        {
            int count = 0;
            if (isFloat)
                for (size_t i = 0; i < bytes / sizeof (float); ++i)
                    count += std::fpclassify (((const float*) data)[i]) == FP_SUBNORMAL;
            else
                for (size_t i = 0; i < bytes / sizeof (double); ++i)
                    count += std::fpclassify (((const double*) data)[i]) == FP_SUBNORMAL;
            return count;
        };
        // At most a minute, 20671 blocks; the loop normally leaves as soon as the voice stops
        // sounding.
        for (int32_t block = 0; block < (int32_t) (60.0 * 44100.0 / 128.0); ++block)
        {
            player.Render (128);
            const auto& v = *player.voice;
            // Scanning whole rings is slow, so it is done on every sixteenth block, and also on
            // the block in which the voice falls silent.
            if (block % 16 == 0 || ! v.sounding)
            {
                ASSERT_EQ (subnormals (&v.s.modes, sizeof (v.s.modes), false), 0) << block;
                ASSERT_EQ (subnormals (v.flowRing, sizeof (v.flowRing), true), 0) << block;
                ASSERT_EQ (subnormals (v.combRing, sizeof (v.combRing), true), 0) << block;
                ASSERT_EQ (subnormals (v.radiation.soundRing, sizeof (v.radiation.soundRing), true), 0) << block;
            }
            if (! v.sounding)
                break;
        }
        EXPECT_FALSE (player.voice->sounding);
    }
}
