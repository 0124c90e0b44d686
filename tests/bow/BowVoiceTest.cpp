#include "instruments/bow/BowFriction.h"
#include "instruments/bow/BowHairTexture.h"
#include "instruments/bow/BowInstrument.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/bow/BowPitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <time.h>

namespace
{
    constexpr double rate = 48000.0;

    double EqualTempered (double midi)
    {
        return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
    }

    // A steady stroke as a player holds it: the hand's spring pressing the bow a little into the strings, the
    // pressing force and the bow's speed.
    struct Stroke
    {
        double force = 0.5;       // N
        double restHeight = -0.002; // m, negative below the strings' rest line
        double velocity = 0.25;   // m/s
    };

    // The weight a player puts on the bow, about 0.3 N of pressing and the hand's spring holding the bow below the
    // strings' rest line: 3 mm for a violin (0.6 N in all), 4 mm for a viola, 6 mm for a cello (1 N), 15 mm for a
    // double bass (2.3 N), whose thick strings need it. Much more force flattens the high stopped notes, much less
    // breaks the stroke into several slips a period.
    Stroke StrokeFor (uint32_t family)
    {
        switch (family)
        {
            case 1: return { 0.3, -0.004, 0.25 };
            case 2: return { 0.3, -0.003, 0.3 };
            case 3: return { 0.3, -0.015, 0.3 };
            default: return { 0.3, -0.006, 0.3 };
        }
    }

    BowControl Bowing (const BowInstrument& instrument, double stringPosition, const Stroke& stroke)
    {
        auto control = MakeDefaultBowControl (*instrument.data);
        control.stringPosition = stringPosition;
        control.bowVelocity = stroke.velocity;
        control.bowForce = stroke.force;
        control.restHeight = stroke.restHeight;
        control.handStiffness = 225.0;
        control.bowOnString = 1;
        return control;
    }

    std::vector<float> Render (BowedCello& cello, int count)
    {
        std::vector<float> out (static_cast<std::size_t> (count));
        for (auto& sample : out)
            sample = static_cast<float> (cello.RenderSample (nullptr).output);
        return out;
    }

    // The force a string puts on the bridge: in Helmholtz motion a sawtooth, whatever the body makes of it.
    std::vector<float> RenderDrive (BowedCello& cello, int string, int count)
    {
        std::vector<float> drive (static_cast<std::size_t> (count));
        for (auto& sample : drive)
            sample = static_cast<float> (cello.RenderSample (nullptr).drives[static_cast<std::size_t> (string)]);
        return drive;
    }

    double LevelDb (const std::vector<float>& signal, int start, int count, double frequency)
    {
        return AudioMeasurement::Db (AudioMeasurement::GoertzelAmplitude (signal.data() + start, count, frequency, rate));
    }
}

// Every family, on its lowest and highest string, open and stopped a fourth up, settles on the note asked for and
// moves in Helmholtz motion: one slip per period, so nothing below the fundamental or between its partials, and a
// steady period.
TEST (BowVoice, SteadyStrokeSoundsTheNoteInHelmholtzMotion)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (int string : { 0, 3 })
            for (int semitones : { 0, 5 })
            {
                SCOPED_TRACE (testing::Message() << "family " << family << " string " << string << " +" << semitones);
                BowInstrument instrument (family, rate, 0.1, 1.0, 0.0);
                auto control = Bowing (instrument, string, StrokeFor (family));
                const double expected = EqualTempered (instrument.data->openNotes[string] + semitones);
                control.targetFrequency[string] = expected;
                instrument.cello.UpdateStringTargets (control);
                const auto out = RenderDrive (instrument.cello, string, static_cast<int> (1.5 * rate));

                const int start = static_cast<int> (0.4 * rate);
                const int count = static_cast<int> (1.1 * rate);
                const double pitch = PitchNear (out, start, count, expected, rate);
                EXPECT_NEAR (Cents (pitch, expected), 0.0, 15.0);

                const double fundamental = LevelDb (out, start, count, pitch);
                EXPECT_LT (LevelDb (out, start, count, pitch / 2.0), fundamental - 25.0);
                EXPECT_LT (LevelDb (out, start, count, pitch * 1.5), fundamental - 25.0);

                // The period over every eight periods, from the advance of the fundamental's phase.
                const double period = rate / pitch;
                const int hop = static_cast<int> (8.0 * period);
                const auto phases = AudioMeasurement::TonePhases (out.data() + start, count, pitch, rate,
                                                                  static_cast<int> (8.0 * period), hop);
                double sumSquares = 0.0;
                for (std::size_t w = 1; w < phases.size(); ++w)
                {
                    const double local = pitch + (phases[w] - phases[w - 1]) * rate / (2.0 * M_PI * hop);
                    sumSquares += Cents (local, pitch) * Cents (local, pitch);
                }
                EXPECT_LT (std::sqrt (sumSquares / static_cast<double> (phases.size() - 1)), 5.0);
            }
}

// A bow held above the strings, however fast it travels, leaves a plucked string to ring exactly as it would
// without a bow: no friction, no pressure, no slip.
TEST (BowVoice, LiftedBowAddsNothing)
{
    const auto play = [] (double bowVelocity) {
        BowInstrument instrument (0, rate, 0.5, 1.0, 0.0);
        auto control = Bowing (instrument, 2.0, { 0.0, 0.03, bowVelocity });
        instrument.cello.UpdateStringTargets (control);
        std::vector<float> out;
        const std::array<float, 4> pluck { 0.0f, 0.0f, 2.0f, 0.0f };
        for (int i = 0; i < 24000; ++i)
        {
            const auto sample = instrument.cello.RenderSample (i == 0 ? &pluck : nullptr);
            out.push_back (static_cast<float> (sample.output));
            EXPECT_EQ (instrument.cello.lastNormalForce, 0.0);
            for (const auto& contact : instrument.cello.rosin.contacts)
            {
                EXPECT_EQ (contact.frictionForce, 0.0);
                EXPECT_EQ (contact.slipDirection, 0);
            }
        }
        return out;
    };
    const auto still = play (0.0);
    EXPECT_EQ (play (0.3), still);
    EXPECT_GT (AudioMeasurement::Rms (still.data() + 12000, 12000), 1e-4);
}

// The bow's place across the strings: an integer puts it on one string, a half on the two beside it, both of which
// then sound.
TEST (BowVoice, StringPositionChoosesTheBowedStrings)
{
    for (double position : { 0.0, 3.0, 1.5 })
    {
        SCOPED_TRACE (position);
        BowInstrument instrument (0, rate, 0.1, 1.0, 0.0);
        const auto control = Bowing (instrument, position, StrokeFor (0));
        instrument.cello.UpdateStringTargets (control);
        std::array<double, 4> friction {};
        std::vector<float> out;
        for (int i = 0; i < static_cast<int> (1.2 * rate); ++i)
        {
            out.push_back (static_cast<float> (instrument.cello.RenderSample (nullptr).output));
            for (int s = 0; s < 4; ++s)
                friction[s] += std::abs (instrument.cello.rosin.contacts[s].frictionForce);
        }
        for (int s = 0; s < 4; ++s)
        {
            const bool bowed = std::abs (position - s) < 1.0;
            EXPECT_EQ (friction[s] > 0.0, bowed) << s;
        }
        if (position == 1.5)
        {
            const int start = static_cast<int> (0.4 * rate);
            const int count = static_cast<int> (0.8 * rate);
            for (int s : { 1, 2 })
            {
                const double open = instrument.data->openFrequencies[s];
                const double pitch = PitchNear (out, start, count, open, rate);
                EXPECT_NEAR (Cents (pitch, open), 0.0, 15.0) << s;
                // A line of its own, well above the spectrum between the two notes.
                EXPECT_GT (LevelDb (out, start, count, pitch), LevelDb (out, start, count, open * 1.22) + 20.0) << s;
            }
        }
    }
}

// The hair runs out at the tip and at the frog: the bow then stands, whatever speed the player asks.
TEST (BowVoice, HairStopsAtItsEnds)
{
    for (double velocity : { 1.5, -1.5 })
    {
        BowInstrument instrument (2, rate, 0.5, 1.0, 0.0);
        auto control = Bowing (instrument, 3.0, { 0.3, -0.001, velocity });
        instrument.cello.UpdateStringTargets (control);
        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
            instrument.cello.RenderSample (nullptr);
        EXPECT_EQ (instrument.cello.bow.hairPosition, velocity > 0.0 ? DynamicBow::hairLength : 0.0);
        EXPECT_EQ (instrument.cello.bowSpeed, 0.0);
    }
}

// The hair's noise lattice and the rosin's friction coefficient against their defining formulas.
TEST (BowVoice, HairTextureAndRosinCoefficient)
{
    EXPECT_NEAR (BowHairLattice (0, 3150825472u), -0.168533817865, 1e-12);
    EXPECT_NEAR (BowHairLattice (1, 3150825472u), 0.575153747108, 1e-12);
    EXPECT_NEAR (BowHairLattice (0, 3731767296u), 0.673818849958, 1e-12);
    EXPECT_NEAR (BowHairLattice (1, 3731767296u), -0.222460911144, 1e-12);
    // At a lattice point the texture is the two lattice values, and no texture leaves the grip alone.
    EXPECT_NEAR (BowHairTexture (0.0, 1.0), 1.0 + 0.085 * -0.168533817865 + 0.045 * 0.673818849958, 1e-12);
    EXPECT_EQ (BowHairTexture (0.3, 0.0), 1.0);

    EXPECT_NEAR (RosinCoefficient (20.0), 1.092263499630147, 1e-15);
    for (double hot : { 62.0, 80.0, 300.0 })
        EXPECT_DOUBLE_EQ (RosinCoefficient (hot), 0.28);
    for (double cold : { 16.0, 0.0, -40.0 })
        EXPECT_DOUBLE_EQ (RosinCoefficient (cold), 1.11);
}

// A rosin cell left alone for n ticks and then advanced at once holds what n single ticks give, and what the two
// heat equations give integrated finely.
TEST (BowVoice, RosinCellAdvancesLazilyByTheExactSolution)
{
    BowRosinHeat rosin (1.0 / rate, 20.0);
    for (int first : { 0, 2048 + 5 })
        for (uint64_t n : { 1u, 10u, 480u })
        {
            SCOPED_TRACE (testing::Message() << first << " " << n);
            const auto& params = rosin.ParamsOf (first);
            RosinCell lazy { 3.0, 1.0, 0.0, 0.0, 100 };
            RosinCell stepped = lazy;
            rosin.now = 100 + n;
            rosin.Advance (lazy, params);
            for (uint64_t t = 1; t <= n; ++t)
            {
                rosin.now = 100 + t;
                rosin.Advance (stepped, params);
            }
            EXPECT_NEAR (lazy.surface, stepped.surface, 1e-12 * 3.0);
            EXPECT_NEAR (lazy.bulk, stepped.bulk, 1e-12 * 3.0);
            EXPECT_EQ (lazy.temperature, lazy.surface);

            // Runge-Kutta on dy1/dt = k12·(y2 - y1), dy2/dt = k21·(y1 - y2) - k2·y2.
            double y1 = 3.0, y2 = 1.0;
            const int steps = 2000;
            const double h = static_cast<double> (n) * params.tickTime / steps;
            const auto slope = [&] (double a, double b) {
                return std::array<double, 2> { params.surfaceFromBulk * (b - a),
                                               params.bulkFromSurface * (a - b) - params.bulkLoss * b };
            };
            for (int i = 0; i < steps; ++i)
            {
                const auto k1 = slope (y1, y2);
                const auto k2 = slope (y1 + h / 2 * k1[0], y2 + h / 2 * k1[1]);
                const auto k3 = slope (y1 + h / 2 * k2[0], y2 + h / 2 * k2[1]);
                const auto k4 = slope (y1 + h * k3[0], y2 + h * k3[1]);
                y1 += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]);
                y2 += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]);
            }
            EXPECT_NEAR (lazy.surface, y1, 1e-9);
            EXPECT_NEAR (lazy.bulk, y2, 1e-9);
        }
}

// Every family at every rate stays finite and bounded under extreme and broken controls, and plays the same twice.
TEST (BowVoice, ExtremeControlsStayBoundedAtEveryRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (uint32_t family = 0; family < 4; ++family)
        for (double fs : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int extreme = 0; extreme < 3; ++extreme)
            {
                SCOPED_TRACE (testing::Message() << "family " << family << " rate " << fs << " case " << extreme);
                const auto play = [&] {
                    BowInstrument instrument (family, fs, 0.5, 1.0, 0.0);
                    auto control = MakeDefaultBowControl (*instrument.data);
                    control.handStiffness = 650.0;
                    control.bowOnString = 1;
                    if (extreme == 0)
                    {
                        control.bowVelocity = 1.5;
                        control.bowForce = 5.0;
                        control.restHeight = -0.025;
                        control.bowBridgeDistance = 0.0;
                        control.bowTilt = 60.0;
                        control.stringPosition = 1.5;
                        control.targetFrequency = { 1e6, 1e6, 1e6, 1e6 };
                    }
                    else
                    {
                        const double bad = extreme == 1 ? nan : inf;
                        control.bowVelocity = bad;
                        control.bowForce = bad;
                        control.restHeight = bad;
                        control.bowTilt = bad;
                        control.stringPosition = bad;
                        control.bowTexture = bad;
                        control.handStiffness = bad;
                        control.bowBridgeDistance = bad;
                        control.targetFrequency = { bad, 0.0, -bad, bad };
                    }
                    control.strokeBlock = { 1, extreme == 0 ? 0.2 : nan, extreme == 0 ? 1.0 : nan, nan, 1 };
                    std::vector<double> out;
                    const int count = static_cast<int> (0.4 * fs);
                    const std::array<float, 4> kick { 2.0f, -2.0f, 2.0f, -2.0f };
                    for (int i = 0; i < count; ++i)
                    {
                        if (i % 128 == 0)
                            instrument.cello.UpdateStringTargets (control);
                        out.push_back (instrument.cello.RenderSample (i == count / 2 ? &kick : nullptr).output);
                    }
                    return out;
                };
                const auto first = play();
                double largest = 0.0;
                bool finite = true;
                for (double y : first)
                {
                    finite = finite && std::isfinite (y);
                    largest = std::max (largest, std::abs (y));
                }
                EXPECT_TRUE (finite);
                EXPECT_LT (largest, 4.0);
                EXPECT_EQ (play(), first);
            }
}

// A restarted instrument, whatever it played before, plays exactly as a new one, and a played sample allocates
// nothing.
TEST (BowVoice, RestartedInstrumentPlaysAsANewOne)
{
    BowInstrument fresh (1, rate, 0.3, 1.0, 0.0);
    BowInstrument used (1, rate, 0.3, 1.0, 0.0);
    auto control = Bowing (used, 2.5, StrokeFor (1));
    control.pointBlocks[3] = { 0.5, 2.0, 0.01, 0.1, 0, 1 };
    control.bowTilt = 20.0;
    used.cello.UpdateStringTargets (control);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int i = 0; i < 20000; ++i)
            used.cello.RenderSample (nullptr);
        used.cello.Restart();
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    const auto again = Bowing (fresh, 1.0, StrokeFor (1));
    fresh.cello.UpdateStringTargets (again);
    used.cello.UpdateStringTargets (again);
    EXPECT_EQ (Render (used.cello, 20000), Render (fresh.cello, 20000));
}

// Decaying tails, body modes and rosin cells go subnormal over a long release; the model flushes them, so the last
// second of a 20 s release costs what the first did, even for a caller that leaves subnormals on.
TEST (BowVoice, LongReleaseDoesNotSlowDown)
{
    BowInstrument instrument (0, rate, 0.2, 1.0, 0.0);
    auto control = Bowing (instrument, 2.0, StrokeFor (0));
    instrument.cello.UpdateStringTargets (control);
    Render (instrument.cello, static_cast<int> (0.5 * rate));
    control.bowVelocity = 0.0;
    control.bowForce = 0.0;
    control.restHeight = 0.028;
    instrument.cello.UpdateStringTargets (control);

    const auto cpuNow = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
    };
    const int blocks = static_cast<int> (20.0 * rate / 128.0);
    std::vector<double> times;
    for (int b = 0; b < blocks; ++b)
    {
        const double begin = cpuNow();
        for (int i = 0; i < 128; ++i)
            instrument.cello.RenderSample (nullptr);
        times.push_back (cpuNow() - begin);
    }
    const auto median = [] (std::vector<double> part) {
        std::nth_element (part.begin(), part.begin() + static_cast<long> (part.size() / 2), part.end());
        return part[part.size() / 2];
    };
    const int second = static_cast<int> (rate / 128.0);
    const double early = median ({ times.begin(), times.begin() + second });
    const double late = median ({ times.end() - second, times.end() });
    EXPECT_LT (late, 5.0 * early);
}

// The bow as a body: at rest it stays at rest; pressed steadily on resting strings it pushes with the hand's spring
// and force; off the hair it cannot touch; at the hair's ends only the floor of its compliance holds it.
TEST (BowVoice, DynamicBowStep)
{
    DynamicBow bow;
    bow.Restart (rate, 0.5, 0.01);
    const auto atRest = bow;
    EXPECT_EQ (bow.Step (0.0, 0.0, 0.0, 0.0, 0.0), 0.0);
    bow.finiteGap = atRest.finiteGap;
    bow.previousHairPosition = atRest.previousHairPosition;
    bow.lastShapes = atRest.lastShapes;
    EXPECT_EQ (bow, atRest);

    // Settled into the strings under a spring and a force, the contact force balances both.
    bow.handStiffness = 225.0;
    bow.restPosition = 0.004;
    double force = 0.0;
    for (int i = 0; i < static_cast<int> (12.0 * rate); ++i)
        force = bow.Step (0.4, 0.0, 0.0, 0.0, 0.0);
    const double contactHeight = (bow.previousHairPosition + 0.035) * bow.tilt + bow.height;
    EXPECT_NEAR (force, 225.0 * (0.004 - contactHeight) + 0.4, 1e-3);
    EXPECT_GT (force, 0.4);

    for (double beyond : { DynamicBow::hairLength + 1e-6, -1e-6 })
    {
        auto off = bow;
        off.hairPosition = beyond;
        EXPECT_EQ (off.Step (0.4, 0.0, 0.0, 0.0, 0.0), 0.0);
        EXPECT_GT (off.finiteGap, 0.0);
    }
}

// The rosin's windows: built on the first call, loaded twice by a second call in the same tick; a contact below the
// string's first cell uses the first cells.
TEST (BowVoice, RosinWindows)
{
    BowRosinHeat rosin (1.0 / rate, 20.0);
    const std::array<double, 5> weights { 0.0, 0.0, 1.0, 0.0, 0.0 };
    rosin.now = 1;
    rosin.Step (1, weights, 0.1, -0.01, 4.0, 0.0);
    const auto& contact = rosin.contacts[1];
    EXPECT_EQ (contact.tapCount, 24);
    EXPECT_DOUBLE_EQ (contact.gain, 0.024);
    const int base = BowRosinHeat::hairCellCount + BowRosinHeat::stringCellCount;
    const auto& middle = contact.taps[12];
    EXPECT_EQ (middle.cell, base);
    EXPECT_EQ (contact.taps[13].cell, base);
    EXPECT_EQ (contact.taps[14].cell, base + 1);
    EXPECT_EQ (contact.taps[15].cell, base + 2);
    const double once = rosin.cells[static_cast<std::size_t> (contact.taps[14].cell)].load;
    EXPECT_GT (once, 0.0);
    rosin.Step (1, weights, 0.1, -0.01, 4.0, 0.0);
    EXPECT_DOUBLE_EQ (rosin.cells[static_cast<std::size_t> (contact.taps[14].cell)].load, 2.0 * once);

    // The hair window repeats every 1.024 m of travel.
    rosin.Step (0, weights, 0.3, 0.05, 1.0, 0.0);
    const auto first = rosin.hairWindow;
    rosin.Step (0, weights, 0.3 + 1.024, 0.05, 1.0, 0.0);
    for (std::size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (rosin.hairWindow[k].cell, first[k].cell);
        EXPECT_NEAR (rosin.hairWindow[k].weight, first[k].weight, 1e-9);
    }
}

// The two friction laws against their curves: the hyperbolic law at 20 °C holds up to 0.82 of the normal force and
// slides towards 0.28; the linear law at 62 °C and above gives way at 0.28 plus 0.025 per m/s of slip.
TEST (BowVoice, FrictionLaws)
{
    const double a = 0.5; // Z/q: a velocity f takes a force 2a·f
    const double normal = 0.01; // small enough for the viscous part to vanish against the rest
    const double c = RosinCoefficient (20.0);
    int32_t slip = 0;
    const double staticLimit = 0.82 * normal / (2.0 * a);
    EXPECT_EQ (FrictionVelocity (0.99 * staticLimit, normal, c, a, 1, slip), 0.99 * staticLimit);
    EXPECT_EQ (slip, 0);
    const double fast = 50.0 * staticLimit;
    const double sliding = FrictionVelocity (fast, normal, c, a, 1, slip);
    EXPECT_EQ (slip, 1);
    const double v = fast - sliding;
    EXPECT_NEAR (2.0 * a * sliding / normal, 0.28 + 0.54 * 0.045 / (v + 0.045) + 0.025 * v, 1e-9);
    // Slipping goes on below the static limit while the curve allows it.
    EXPECT_LT (FrictionVelocity (-0.9 * fast, normal, c, a, 1, slip), 0.0);
    EXPECT_EQ (slip, -1);
    EXPECT_EQ (FrictionVelocity (0.0, normal, c, a, 1, slip), 0.0);
    EXPECT_EQ (slip, 0);

    const double hot = RosinCoefficient (70.0);
    for (double dv : { 0.01, 0.2, 1.0 })
    {
        const double f = FrictionVelocity (dv, 1.0, hot, a, 0, slip);
        EXPECT_EQ (slip, 0);
        if (1.0 * hot >= 2.0 * a * dv)
            EXPECT_EQ (f, dv);
        else
            EXPECT_NEAR (2.0 * a * f, 0.28 + 0.025 * (dv - f), 1e-12);
    }
}

// A damper band across the middle of a string holds its torsional modes there too: once the bow has left, the
// first mode, which moves most at the middle, dies far sooner under the band than the free string's.
TEST (BowVoice, DamperBandHoldsTheTorsionalModes)
{
    const auto remaining = [] (bool band) {
        BowInstrument instrument (2, rate, 0.2, 1.0, 0.0);
        auto control = Bowing (instrument, 1.0, StrokeFor (2));
        instrument.cello.UpdateStringTargets (control);
        for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
            instrument.cello.RenderSample (nullptr);
        control.bowForce = 0.0;
        control.restHeight = 0.03;
        if (band)
            control.pointBlocks[1] = { 0.5, 12.0, 0.006, 0.0, 0, 1 };
        instrument.cello.UpdateStringTargets (control);
        const auto& modes = instrument.cello.torsionBanks[1].modes;
        const auto energy = [&] (int samples) {
            double sum = 0.0;
            for (int i = 0; i < samples; ++i)
            {
                instrument.cello.RenderSample (nullptr);
                sum += modes.velocity[0] * modes.velocity[0];
            }
            return sum;
        };
        const double early = energy (static_cast<int> (0.002 * rate));
        energy (static_cast<int> (0.008 * rate));
        return energy (static_cast<int> (0.002 * rate)) / early;
    };
    EXPECT_LT (remaining (true), 0.1 * remaining (false));
}
