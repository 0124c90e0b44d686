/*
 * Checks four kernel banks and a phase table against closed formulas, and some kernels also by
 * running them over synthetic tones. The banks are built once for each rate and shared read-only,
 * while the phase table is built where it is tested. Two tone tests come first and confirm the
 * phase and level that a kernel delivers; the rest compare sizes, taps and rotations entry by
 * entry. Tap j of a kernel stands 4j + 1 samples before the newest one, and that spacing runs
 * through the expected angles.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DetunePhaseTable.h"
#include "tracker_engine/decision/HarmonicKernelBank.h"
#include "tracker_engine/decision/ModulationKernelBank.h"
#include "tracker_engine/decision/SplitKernelBank.h"
#include "tracker_engine/decision/ThreeBinKernelBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

using namespace kernel_checks;
using decision73::DecimatedKernel;

namespace
{

    struct Banks
    {
        explicit Banks (int rate) : harmonic (rate), threeBin (rate), split (rate), modulation (rate) {}

        decision73::HarmonicKernelBank harmonic;
        decision73::ThreeBinKernelBank threeBin;
        decision73::SplitKernelBank split;
        decision73::ModulationKernelBank modulation;
    };

    // Built once per rate for the whole program.
    const Banks& BanksAt (int rate)
    {
        // Both sets are built on the first call, whichever rate is asked for, and every rate other
        // than 44100 gets the 48000 Hz set. Tests hold references into them, so the banks must
        // stay unchanged: a test that wrote to one would alter what later tests see.
        static const auto at44 = std::make_unique<Banks> (44100);
        static const auto at48 = std::make_unique<Banks> (48000);
        return rate == 44100 ? *at44 : *at48;
    }

    // Index 4 is the unturned kernel and each index is 10 cents: index 0 gives -40 cents, a ratio
    // of about 0.9772, and index 8 gives +40 cents.
    double ModulationRatio (int detuning) { return std::exp2 (10.0 * (detuning - 4) / 1200.0); }
}

// Kernels are applied newest first, so a steady partial's value turns forwards with the end position and carries
// the phase the partial has at the newest sample.
TEST (DecisionKernelBanksTest, SteadyToneTurnsForwardsWithTheEndPosition)
{
    struct Case
    {
        const char* name;
        int rate;
        // A function is stored instead of a kernel so that the table can be written without
        // knowing which bank a row uses until its rate is looked up.
        std::function<const DecimatedKernel& (const Banks&)> kernel;
        double frequencyHz;
        int delta;
    };
    // Indexing differs between banks. The harmonic bank takes the note and harmonic numbers as
    // they are, while the others start at note 49 and harmonic 1, so split 60/5 is
    // notes[11].harmonics[4]. subOctave[3] is harmonic 7 of the note an octave lower. Each
    // frequency must be the one its kernel is tuned to, or the level check below would see
    // leakage.
    const Case cases[] {
        { "harmonic 69/1", 44100, [] (const Banks& b) -> const DecimatedKernel& { return b.harmonic.notes[69][1].kernel; },
          440.0, 128 },
        { "harmonic 40/3", 48000, [] (const Banks& b) -> const DecimatedKernel& { return b.harmonic.notes[40][3].kernel; },
          3.0 * TrueNoteHz (40), 772 },
        { "split 60/5", 44100, [] (const Banks& b) -> const DecimatedKernel& { return b.split.notes[60 - 49].harmonics[4]; },
          5.0 * TrueNoteHz (60), 256 },
        { "sub-octave 49/7", 48000, [] (const Banks& b) -> const DecimatedKernel& { return b.split.notes[0].subOctave[3]; },
          7.0 * TrueNoteHz (37), 100 },
        { "three-bin 78/6 +1", 44100,
          [] (const Banks& b) -> const DecimatedKernel& { return b.threeBin.kernels[78 - 49][5][2]; },
          6.0 * TrueNoteHz (78) + 44100.0 / 1060.0, 128 },
        { "detuned 55/2 -40 c", 48000,
          [] (const Banks& b) -> const DecimatedKernel& { return b.modulation.notes[55 - 49][1].detuned[0]; },
          2.0 * TrueNoteHz (55) * ModulationRatio (0), 300 },
        { "short 70/4", 44100,
          [] (const Banks& b) -> const DecimatedKernel& { return b.modulation.notes[70 - 49][3].shortKernel; },
          4.0 * TrueNoteHz (70), 64 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& kernel = c.kernel (BanksAt (c.rate));
        const double amplitude = 0.8;
        const double phase = 0.3;
        const auto ring = ToneRing (c.frequencyHz, c.rate, amplitude, phase, 10000);
        // The end position is exclusive: the newest sample used is end - 1, which is why the
        // absolute phase below is taken there.
        const uint64_t end = 8000;
        const auto now = Apply (kernel, *ring, end);
        const auto later = Apply (kernel, *ring, end + static_cast<uint64_t> (c.delta));

        const double omega = 2.0 * std::numbers::pi * c.frequencyHz / c.rate;
        // Multiplying by the conjugate subtracts the two phases and cancels the tone's starting
        // phase. The advance can exceed a turn: 440 Hz over 128 samples at 44100 Hz turns about
        // 8.02 rad, so it is compared as an angle.
        EXPECT_NEAR (AngleBetween (std::arg (later * std::conj (now)), omega * c.delta), 0.0, 2e-3);
        EXPECT_NEAR (AngleBetween (std::arg (now), omega * static_cast<double> (end - 1) + phase), 0.0, 2e-3);
        // A real tone splits evenly between its positive and negative frequency and the kernel
        // picks up one of them, so amplitude 0.8 reads as 0.4 before the smoothing gain is
        // counted.
        EXPECT_NEAR (std::abs (now) / (0.5 * amplitude * SmoothingGain (c.frequencyHz, c.rate)), 1.0, 1e-3);
    }
}

// A tone meets its own kernel at full level and the neighbouring kernels at the Hann window's leakage.
TEST (DecisionKernelBanksTest, ToneAgainstOwnAndNeighbouringKernels)
{
    struct Case
    {
        const char* name;
        int rate;
        std::function<const DecimatedKernel& (const Banks&)> kernel;
        double kernelHz;
        double toneHz;
        // The window's length in input samples.
        int span;
    };
    // The numbers are captured by value because the returned function is stored in the case table
    // and called after this lambda's parameters are gone.
    const auto harmonic = [] (int note, int h)
    { return [note, h] (const Banks& b) -> const DecimatedKernel& { return b.harmonic.notes[static_cast<size_t> (note)][static_cast<size_t> (h)].kernel; }; };
    const auto threeBin = [] (int note, int h, int offset)
    {
        // The explicit reference return type is needed. Without it the lambda would return a copy,
        // and the std::function would hand out a reference to a temporary that has already been
        // destroyed.
        return [=] (const Banks& b) -> const DecimatedKernel&
        { return b.threeBin.kernels[static_cast<size_t> (note - 49)][static_cast<size_t> (h - 1)][static_cast<size_t> (offset + 1)]; };
    };
    const double a4 = 440.0;
    const Case cases[] {
        { "own 69", 44100, harmonic (69, 1), a4, a4, 4 * 353 },
        { "semitone above", 44100, harmonic (70, 1), TrueNoteHz (70), a4, 4 * 353 },
        { "semitone below", 44100, harmonic (68, 1), TrueNoteHz (68), a4, 4 * 353 },
        { "three semitones above", 44100, harmonic (72, 1), TrueNoteHz (72), a4, 4 * 353 },
        { "second harmonic, whole tone", 48000, harmonic (67, 2), 2.0 * TrueNoteHz (67), 2.0 * a4, 4 * 384 },
        { "bin centre", 48000, threeBin (60, 2, 0), 2.0 * TrueNoteHz (60), 2.0 * TrueNoteHz (60), 1156 },
        { "bin below", 48000, threeBin (60, 2, -1), 2.0 * TrueNoteHz (60) - 48000.0 / 1156, 2.0 * TrueNoteHz (60), 1156 },
        { "bin above", 44100, threeBin (75, 4, 1), 4.0 * TrueNoteHz (75) + 44100.0 / 1060, 4.0 * TrueNoteHz (75), 1060 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ring = ToneRing (c.toneHz, c.rate, 1.0, 1.1, 6000);
        const auto value = Apply (c.kernel (BanksAt (c.rate)), *ring, 5000);
        // The distance is measured in bins of the kernel's own window. For the semitone above,
        // (440 - 466.16)·1412 / 44100 is about -0.84 bins. The bin-below and bin-above rows come
        // out at one whole bin, where a Hann window passes half the level.
        const double bins = (c.toneHz - c.kernelHz) * c.span / c.rate;
        EXPECT_NEAR (std::abs (value) / (0.5 * SmoothingGain (c.toneHz, c.rate)), HannLeakage (bins), 2e-3) << bins;
    }
}

// Three note ranges behave differently: below 37 there is nothing, from 37 to 68 all ten harmonics
// are present, and from 69 up the count depends on the note and the rate.
TEST (DecisionKernelBanksTest, HarmonicKernelsCoverNotes37To78BelowTheCeiling)
{
    struct Case
    {
        int rate, taps;
        // Harmonics of notes 69 to 78.
        int counts[10];
    };
    // The counts place the ceiling at a different height for each rate. At 44100 Hz the highest
    // kernel kept is 7·659.26, about 4615 Hz, and the lowest one left out is 10·466.16, about 4662
    // Hz. At 48000 Hz 9·554.37, about 4989 Hz, is kept and 7·739.99, about 5180 Hz, is not.
    const Case cases[] { { 44100, 353, { 10, 9, 9, 8, 8, 7, 7, 7, 6, 6 } }, { 48000, 384, { 10, 10, 10, 9, 9, 8, 8, 7, 7, 6 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto& bank = BanksAt (c.rate).harmonic;
        EXPECT_EQ (bank.taps, c.taps);
        EXPECT_EQ (bank.cacheGeneration, 1);
        for (int n = 0; n < decision73::HarmonicKernelBank::kNotes; ++n)
        {
            SCOPED_TRACE (n);
            const int expected = n < 37 ? 0 : n < 69 ? 10 : c.counts[n - 69];
            // A frequency of exactly 0 marks a note without kernels, so the division below is made
            // only from note 37 up.
            EXPECT_EQ (bank.noteHz[static_cast<size_t> (n)] == 0.0f, n < 37);
            if (n >= 37)
            {
                EXPECT_NEAR (bank.noteHz[static_cast<size_t> (n)] / TrueNoteHz (n), 1.0, 1e-6);
            }
            const auto& slots = bank.notes[static_cast<size_t> (n)];
            // Slot 0 stays empty so that a harmonic's number can serve directly as its index.
            EXPECT_TRUE (slots[0].kernel.empty());
            for (int h = 1; h <= 10; ++h)
            {
                const auto& slot = slots[static_cast<size_t> (h)];
                // A harmonic above the ceiling keeps its slot but has an empty kernel, so code
                // that walks the slots must test for that before reading taps.
                EXPECT_EQ (slot.kernel.empty(), h > expected) << h;
                if (h <= expected)
                {
                    ExpectKernel (slot.kernel, c.taps, h * TrueNoteHz (n), c.rate);
                }
                // The bank starts at generation 1 and no cache entry may carry that number yet, or
                // an entry that was never filled would match the current generation.
                for (const auto& entry : slot.cache)
                    EXPECT_NE (entry.generation, bank.cacheGeneration);
            }
        }
    }

    // Note 69, harmonic 1 at 44.1 kHz, spelt out.
    const auto& a4 = BanksAt (44100).harmonic.notes[69][1].kernel;
    // The window is sampled at half-tap offsets, so its ends are small but not zero, unlike the
    // note grid's window. Tap 176 is the middle of 353, where (176 + 0.5) / 353 is one half and
    // the magnitude peaks at 2 / 353.
    for (const int j : { 0, 1, 176, 352 })
    {
        EXPECT_NEAR (std::abs (a4[static_cast<size_t> (j)]), (1.0 - std::cos (2.0 * std::numbers::pi * (j + 0.5) / 353)) / 353, 1e-9);
        // The angle grows with 4j + 1 because the kernel runs back in time from the newest sample:
        // turning each tap forwards by its age brings all of them to the same phase.
        EXPECT_NEAR (AngleBetween (std::arg (a4[static_cast<size_t> (j)]), 440.0 * 2.0 * std::numbers::pi * (4 * j + 1) / 44100), 0.0, 1e-4);
    }
}

TEST (DecisionKernelBanksTest, DetuneRotationsShiftHarmonicsAroundColumn32)
{
    const auto& rotations = BanksAt (48000).harmonic.detuneRotations;
    for (size_t h = 0; h < rotations.size(); ++h)
    {
        // Column 32 is the undetuned centre and must be exactly 1. Lower columns turn forwards and
        // higher ones backwards.
        EXPECT_EQ (rotations[h][32], std::complex<float> (1.0f, 0.0f));
        for (size_t c = 0; c < rotations[h].size(); ++c)
        {
            EXPECT_NEAR (std::abs (rotations[h][c]), 1.0, 1e-6);
            // Each column is 0.052 rad for each harmonic number, so harmonic 1 in column 0 turns
            // 0.052·32 = 1.664 rad. The tolerance grows with the angle, as its rounding error
            // does.
            const double angle = 0.052 * static_cast<double> (h) * (32.0 - static_cast<double> (c));
            EXPECT_NEAR (AngleBetween (std::arg (rotations[h][c]), angle), 0.0, 1e-6 * std::abs (angle) + 1e-6);
        }
    }
    // Row 0 belongs to harmonic number 0, whose angle is zero in every column. Rows are therefore
    // indexed by the harmonic number itself, without subtracting 1.
    EXPECT_EQ (rotations[0][0], std::complex<float> (1.0f, 0.0f));
    EXPECT_NEAR (std::arg (rotations[1][0]), 1.664, 1e-6);
}

TEST (DecisionKernelBanksTest, ThreeBinKernelsAndWindowResponse)
{
    struct Case
    {
        int rate, taps, windowSpan, spanSamples;
        float binHz;
    };
    // windowSpan is four samples per tap (4·265 = 1060, 4·289 = 1156) and sets the bin width,
    // 44100 / 1060 = 41.60 Hz. spanSamples is a separate, shorter length, and the two must not be
    // swapped.
    const Case cases[] { { 44100, 265, 1060, 708, 41.6037750f }, { 48000, 289, 1156, 772, 41.5224915f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto& bank = BanksAt (c.rate).threeBin;
        EXPECT_EQ (bank.taps, c.taps);
        EXPECT_EQ (bank.windowSpan, c.windowSpan);
        EXPECT_EQ (bank.spanSamples, c.spanSamples);
        EXPECT_FLOAT_EQ (bank.binHz, c.binHz);

        // A Hann window: 1 at its centre, 1/2 one bin off, nothing at whole bins beyond.
        const auto response = [&bank] (int steps) { return std::abs (std::complex<double> (bank.windowResponse[static_cast<size_t> (384 + steps)])); };
        EXPECT_NEAR (bank.windowResponse[384].real(), 1.0, 1e-6);
        EXPECT_NEAR (bank.windowResponse[384].imag(), 0.0, 1e-7);
        // The table has 64 steps to a bin with its centre at index 384, so six bins either way
        // reach indices 0 and 768.
        for (const int bins : { -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6 })
            EXPECT_NEAR (response (64 * bins), std::abs (bins) == 1 ? 0.5 : 0.0, 1e-6) << bins;
        // These steps mostly fall between whole bins, where the response is not zero: 16 is a
        // quarter of a bin and 383 is just inside the sixth.
        for (const int steps : { -300, -100, -32, 16, 50, 200, 383 })
            EXPECT_NEAR (response (steps), HannLeakage (steps / 64.0), 2e-3) << steps;
        // Phase measured from the start of the stretch: the symmetric window turns the response as a delay to its
        // middle tap, input sample 4·(taps - 1)/2 + 1.
        for (const int steps : { 1, 50, -90 })
        {
            // The delay is 2·264 + 1 = 529 samples out of 1060 at 44100 Hz, so each bin adds
            // almost half a turn. Fifty steps give 50/64·2π·529/1060, about 2.45 rad.
            const double turn = steps / 64.0 * 2.0 * std::numbers::pi * (2.0 * (c.taps - 1) + 1.0) / c.windowSpan;
            EXPECT_NEAR (AngleBetween (std::arg (bank.windowResponse[static_cast<size_t> (384 + steps)]), turn), 0.0, 1e-5) << steps;
        }

        // The last index runs from the bin below to the bin above, with the harmonic itself at 1.
        // The offset is a fixed number of hertz, not a ratio, so it is the same for every note and
        // harmonic.
        for (int n = 49; n <= 78; ++n)
            for (int h = 1; h <= 6; ++h)
                for (int o = -1; o <= 1; ++o)
                    ExpectKernel (bank.kernels[static_cast<size_t> (n - 49)][static_cast<size_t> (h - 1)][static_cast<size_t> (o + 1)],
                                  c.taps, o * static_cast<double> (c.rate) / c.windowSpan + h * TrueNoteHz (n), c.rate);

        for (int k = 1; k <= 6; ++k)
        {
            // Column 1 is the unturned one, and the columns beside it turn by equal and opposite
            // amounts. The largest angle is 0.14·6 = 0.84 rad, below half a turn, so std::arg can
            // be compared directly.
            EXPECT_EQ (bank.lagRotations[static_cast<size_t> (k - 1)][1], std::complex<float> (1.0f, 0.0f));
            EXPECT_NEAR (std::arg (bank.lagRotations[static_cast<size_t> (k - 1)][0]), -0.14 * k, 1e-6);
            EXPECT_NEAR (std::arg (bank.lagRotations[static_cast<size_t> (k - 1)][2]), 0.14 * k, 1e-6);
        }
    }
}

TEST (DecisionKernelBanksTest, SplitKernelsAtHarmonicsAndTheOddHarmonicsAnOctaveBelow)
{
    struct Case
    {
        int rate, shortTaps, longTaps;
    };
    const Case cases[] { { 44100, 199, 287 }, { 48000, 217, 313 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto& bank = BanksAt (c.rate).split;
        EXPECT_EQ (bank.shortTaps, c.shortTaps);
        EXPECT_EQ (bank.longTaps, c.longTaps);
        for (int n = 49; n <= 78; ++n)
        {
            const auto& note = bank.notes[static_cast<size_t> (n - 49)];
            // These use the shorter window and the sub-octave kernels below the longer one, so the
            // two sets differ in length as well as in frequency.
            for (int h = 1; h <= 6; ++h)
                ExpectKernel (note.harmonics[static_cast<size_t> (h - 1)], c.shortTaps, h * TrueNoteHz (n), c.rate);
            // Only the odd harmonics of the lower note are kept. Its even ones fall on the upper
            // note's own harmonics (harmonic 2 of note n - 12 is harmonic 1 of note n) and could
            // not tell the two notes apart.
            for (int j = 0; j < 4; ++j)
                ExpectKernel (note.subOctave[static_cast<size_t> (j)], c.longTaps, (2 * j + 1) * TrueNoteHz (n - 12), c.rate);
        }

        // Note 49's sub-octave kernels, read back as frequencies from the turn between neighbouring taps, against
        // their values to two decimals.
        const double expected[] { 69.30, 207.89, 346.48, 485.07 };
        for (size_t j = 0; j < 4; ++j)
        {
            const auto& kernel = bank.notes[0].subOctave[j];
            // Neighbouring taps are four samples apart, so the turn is 8π·f / rate and can be
            // solved for f. Even 485.07 Hz at 44100 Hz turns only about 0.28 rad, far from the
            // half turn where the reading would become ambiguous. Taps near the middle are used
            // because the window is large there.
            const auto turn = std::arg (std::complex<double> (kernel[144]) * std::conj (std::complex<double> (kernel[143])));
            // The tolerance covers the expected values being rounded to two decimals, up to 0.005
            // Hz, with a little left for the single-precision taps.
            EXPECT_NEAR (turn * c.rate / (8.0 * std::numbers::pi), expected[j], 0.008) << j;
        }
    }
}

TEST (DecisionKernelBanksTest, DetunePhasesAreTheConjugateAdvanceOverOneSpan)
{
    struct Case
    {
        int rate, span;
    };
    for (const Case c : { Case { 44100, 708 }, Case { 48000, 772 } })
    {
        SCOPED_TRACE (c.rate);
        // The span is an argument of the table, not derived by it, so the caller has to pass the
        // length that belongs to the rate.
        const auto table = std::make_unique<decision73::DetunePhaseTable> (c.rate, c.span);
        EXPECT_EQ (table->spanSamples, c.span);
        for (int n = 0; n < 30; ++n)
            for (int cents = -36; cents <= 36; ++cents)
                for (int k = 1; k <= 6; ++k)
                {
                    const auto value = table->phases[static_cast<size_t> (n)][static_cast<size_t> (cents + 36)][static_cast<size_t> (k - 1)];
                    // The minus sign makes each entry the conjugate of the partial's advance, so
                    // multiplying a later value by it cancels the turn over one span and leaves
                    // only the deviation.
                    const double angle = -2.0 * std::numbers::pi * TrueNoteHz (49 + n) * std::exp2 (cents / 1200.0) * k * c.span / c.rate;
                    // ASSERT is used because there are 13140 combinations for each rate: the first
                    // failure ends the test instead of printing thousands of lines.
                    ASSERT_NEAR (std::abs (value), 1.0, 1e-6);
                    ASSERT_NEAR (AngleBetween (std::arg (value), angle), 0.0, 1e-6 * std::abs (angle) + 1e-6)
                        << n << " " << cents << " " << k;
                }
        // Row 2 is the unturned one, with two rows on either side in steps of 0.11 rad for each
        // harmonic number.
        for (int row = 0; row < 5; ++row)
            for (int k = 1; k <= 6; ++k)
                EXPECT_NEAR (std::arg (table->lagRotations[static_cast<size_t> (row)][static_cast<size_t> (k - 1)]), 0.11 * (row - 2) * k, 1e-6);
        for (const auto& value : table->lagRotations[2])
            EXPECT_EQ (value, std::complex<float> (1.0f, 0.0f));
    }

    const auto table = std::make_unique<decision73::DetunePhaseTable> (44100, 708);
    // Column 36 is zero cents, so A4 over 708 samples at 44100 Hz gives back its advance of 44.384
    // rad with the sign reversed.
    EXPECT_NEAR (AngleBetween (std::arg (table->phases[69 - 49][36][0]), -44.384), 0.0, 1e-3);
    EXPECT_NEAR (table->lagRotations[0][0].real(), 0.9758974f, 1e-7);
    EXPECT_NEAR (table->lagRotations[0][0].imag(), -0.2182296f, 1e-7);
    // The last row and harmonic turn by 0.11·2·6 = 1.32 rad, the largest angle in this table and
    // still below half a turn.
    EXPECT_NEAR (std::arg (table->lagRotations[4][5]), 1.32, 1e-6);
}

// The stored basis is four cosine and sine shapes with their constant, linear and quadratic parts
// removed under the window's weighting. A partial whose level merely drifts along such a smooth
// curve thus gives no response. The raw shapes are kept beside it and checked separately.
TEST (DecisionKernelBanksTest, ModulationBasisIsFreeOfSmoothParts)
{
    struct Case
    {
        int rate, taps, shortTaps, blockCount;
    };
    for (const Case c : { Case { 44100, 441, 199, 7 }, Case { 48000, 481, 217, 8 } })
    {
        SCOPED_TRACE (c.rate);
        const auto& bank = BanksAt (c.rate).modulation;
        EXPECT_EQ (bank.taps, c.taps);
        EXPECT_EQ (bank.shortTaps, c.shortTaps);
        EXPECT_EQ (bank.blockCount, c.blockCount);
        // The sizes are asserted, not just expected, because the loops below index up to taps and
        // would read past the end of a shorter vector.
        ASSERT_EQ (bank.window.size(), static_cast<size_t> (c.taps));
        ASSERT_EQ (bank.basis.size(), static_cast<size_t> (c.taps));
        ASSERT_EQ (bank.rawBasis.size(), static_cast<size_t> (c.taps));

        double windowSum = 0.0;
        for (const float w : bank.window)
            windowSum += w;
        EXPECT_NEAR (windowSum, 1.0, 1e-6);

        // The columns come in pairs of a cosine and a sine at the same rate: 1.6 cycles across the
        // window for columns 0 and 1, and 3 cycles for columns 2 and 3.
        const double cycles[] { 1.6, 1.6, 3.0, 3.0 };
        for (int m = 0; m < 4; ++m)
        {
            SCOPED_TRACE (m);
            double power = 0.0;
            double moments[3] {};
            double smoothPower[3] {};
            for (int l = 0; l < c.taps; ++l)
            {
                // Time runs from just above -0.5 to just below 0.5 with zero on the middle tap.
                // This symmetry makes the cosines even and the sines odd.
                const double t = (l + 0.5) / c.taps - 0.5;
                const double w = bank.window[static_cast<size_t> (l)];
                const double value = bank.basis[static_cast<size_t> (l)][static_cast<size_t> (m)];
                const double raw = m % 2 == 0 ? std::cos (2.0 * std::numbers::pi * cycles[m] * t) : std::sin (2.0 * std::numbers::pi * cycles[m] * t);
                EXPECT_NEAR (bank.rawBasis[static_cast<size_t> (l)][static_cast<size_t> (m)], raw, 1e-6);
                power += w * value * value;
                for (int p = 0; p < 3; ++p)
                {
                    // Each moment is the window-weighted inner product of the basis column with 1,
                    // t or t², and it must vanish. The powers gathered alongside are needed only
                    // to scale the result.
                    moments[p] += w * value * std::pow (t, p);
                    smoothPower[p] += w * std::pow (t, 2 * p);
                }
            }
            // A column that was zero everywhere would pass the orthogonality check for nothing,
            // and the division below would have no meaning, so this comes first.
            ASSERT_GT (power, 1e-3);
            // Dividing by both norms turns each moment into a correlation between -1 and 1, so a
            // single bound works for all powers and columns whatever their scale.
            for (int p = 0; p < 3; ++p)
                EXPECT_NEAR (moments[p] / std::sqrt (power * smoothPower[p]), 0.0, 1e-6) << "t^" << p;
        }
        // Both tap counts are odd, so a middle tap exists. At 44100 Hz it is tap 220, where 220.5
        // / 441 - 0.5 is zero and the cosine is exactly 1.
        EXPECT_EQ (bank.rawBasis[static_cast<size_t> ((c.taps - 1) / 2)][0], 1.0f);
    }
}

TEST (DecisionKernelBanksTest, ModulationOffsetsAndDetunedKernels)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto& bank = BanksAt (rate).modulation;
        // The 50 offsets are two blocks of 25, the negative ones first, each moving away from zero
        // from 23 to 119 Hz in steps of 4. The values are whole numbers that a float holds
        // exactly, so equality is the right test.
        EXPECT_EQ (bank.offsets[0].offsetHz, -23.0f);
        EXPECT_EQ (bank.offsets[24].offsetHz, -119.0f);
        EXPECT_EQ (bank.offsets[25].offsetHz, 23.0f);
        EXPECT_EQ (bank.offsets[49].offsetHz, 119.0f);

        for (size_t d = 0; d < bank.offsets.size(); ++d)
        {
            SCOPED_TRACE (d);
            const auto& offset = bank.offsets[d];
            // The subtraction d - 25 is unsigned and would wrap for the first block, but it is
            // evaluated only once d has reached 25.
            EXPECT_EQ (offset.offsetHz, d < 25 ? -(23.0f + 4.0f * d) : 23.0f + 4.0f * (d - 25));
            // The projections of the windowed exponential onto the stored basis, in double precision; the single-
            // precision phases and sums are good to a few parts in a million of the summed magnitudes.
            double energy = 0.0;
            for (size_t m = 0; m < 4; ++m)
            {
                std::complex<double> sum;
                double magnitudes = 0.0;
                for (int l = 0; l < bank.taps; ++l)
                {
                    // The sign is negative and the time is again 4l + 1 samples, so the
                    // projections follow the same tap timing as the kernels they are used with.
                    const double phase = -2.0 * std::numbers::pi * offset.offsetHz * (4 * l + 1) / rate;
                    const double weight = static_cast<double> (bank.basis[static_cast<size_t> (l)][m]) * bank.window[static_cast<size_t> (l)];
                    sum += weight * std::polar (1.0, phase);
                    magnitudes += std::abs (weight);
                }
                energy += std::norm (sum);
                // The sum can cancel to almost nothing, so the error is judged against the summed
                // magnitudes of its terms, which govern the rounding, and not against the result.
                EXPECT_NEAR (std::abs (std::complex<double> (offset.projections[m]) - sum), 0.0, 1e-5 * magnitudes) << m;
            }
            // The small absolute term keeps the bound usable where the energy itself is close to
            // zero.
            EXPECT_NEAR (offset.energy, energy, 1e-4 * energy + 1e-10);
            // Offsets of opposite sign give conjugate projections.
            const auto& mirror = bank.offsets[(d + 25) % 50];
            // The mirror is 25 places on, wrapping at 50: entry 3 is -35 Hz and entry 28 is +35
            // Hz. The basis is real, so reversing the offset only conjugates the sum, and the
            // match must be exact to the last bit.
            for (size_t m = 0; m < 4; ++m)
                EXPECT_EQ (offset.projections[m], std::conj (mirror.projections[m]));
            EXPECT_EQ (offset.energy, mirror.energy);
        }

        for (int n = 49; n <= 78; ++n)
            for (int h = 1; h <= 6; ++h)
            {
                const auto& slot = bank.notes[static_cast<size_t> (n - 49)][static_cast<size_t> (h - 1)];
                ExpectKernel (slot.shortKernel, bank.shortTaps, h * TrueNoteHz (n), rate);
                // The nine detuned kernels run from -40 to +40 cents and use the long window,
                // while the short kernel is stored only at the harmonic itself. Index 4 has ratio
                // 1, which is why its magnitudes can be compared with the bare window below.
                for (int c = 0; c < 9; ++c)
                    ExpectKernel (slot.detuned[static_cast<size_t> (c)], bank.taps, ModulationRatio (c) * h * TrueNoteHz (n), rate);
                // The unturned kernel is the window times the harmonic's exponential.
                for (int l = 0; l < bank.taps; l += 55)
                    EXPECT_FLOAT_EQ (std::abs (slot.detuned[4][static_cast<size_t> (l)]), bank.window[static_cast<size_t> (l)]);
            }
    }
}
