#include "instruments/bow/BowRibbon.h"
#include "instruments/bow/ContactLaws.h"
#include "instruments/bow/StringContactSolver.h"
#include "instruments/bow/StringWaveguide.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    // A line of n samples with sums, filled by writes of random samples so that the write index sits at `written`.
    BowDelayLine RandomLine (std::size_t n, std::size_t written, std::mt19937& random)
    {
        BowDelayLine line;
        line.Size (n, true);
        std::uniform_real_distribution<double> value (-1.0, 1.0);
        for (std::size_t i = 0; i < n + written; ++i)
            line.Write (value (random));
        return line;
    }

    // The sample of delay k held over (k - 1, k], integrated over (a, b] one sample interval at a time.
    double BruteRangeSum (const BowDelayLine& line, double a, double b)
    {
        const std::size_t n = line.samples.size();
        double sum = 0.0;
        for (std::size_t k = 1; k < n; ++k)
        {
            const double low = std::max (a, static_cast<double> (k) - 1.0);
            const double high = std::min (b, static_cast<double> (k));
            if (high > low)
                sum += (high - low) * line.samples[(line.writeIndex + n - k) % n];
        }
        return sum;
    }
}

TEST (BowWaveguide, RailRangeSumIntegratesTheLine)
{
    std::mt19937 random (7);
    for (std::size_t written : { 0u, 5u, 31u, 32u, 200u, 299u })
    {
        const auto line = RandomLine (300, written, random);
        std::uniform_real_distribution<double> delay (1.0, 298.0);
        for (int trial = 0; trial < 200; ++trial)
        {
            double a = delay (random);
            double b = delay (random);
            if (a > b)
                std::swap (a, b);
            EXPECT_NEAR (RailRangeSum (line, a, b), BruteRangeSum (line, a, b), 1e-9) << written << ": " << a << ".." << b;
        }
        EXPECT_EQ (RailRangeSum (line, 17.25, 17.25), 0.0);
        // Within one sample interval: that sample times the span.
        EXPECT_NEAR (RailRangeSum (line, 17.25, 17.75), 0.5 * line.Read (18.0), 1e-12);
    }
}

TEST (BowWaveguide, WritesKeepTheBlockSums)
{
    std::mt19937 random (3);
    auto line = RandomLine (100, 13, random);
    line.Add (40, 0.5);
    line.Add (99, -0.25);
    for (std::size_t k = 0; k < line.blockSums.size(); ++k)
    {
        double sum = 0.0;
        for (std::size_t i = 32 * k; i < std::min<std::size_t> (32 * (k + 1), 100); ++i)
            sum += line.samples[i];
        EXPECT_NEAR (line.blockSums[k], sum, 1e-12) << k;
    }
}

TEST (BowWaveguide, WindowedEnergyWeighsTheRingsAndRails)
{
    BowLineSet lines;
    lines.Size (60, 80, true);
    for (int i = 0; i < 200; ++i)
    {
        lines.plainRing1.Write (1.0);
        lines.plainRing2.Write (2.0);
        lines.railA.Write (3.0);
        lines.railB.Write (4.0);
    }
    // Bridge side: (1 + 4)·10 over 10; rail A alone over the loop of 40, or both rails over half of it.
    EXPECT_DOUBLE_EQ (WindowedStringEnergy (lines, 10, 40, 0.25, 0.0), 0.25 * 5 + 0.75 * 9 * 40 / 20);
    EXPECT_DOUBLE_EQ (WindowedStringEnergy (lines, 10, 40, 0.25, 1.0), 0.25 * 5 + 0.75 * (9 + 16) * 20 / 20);
    EXPECT_DOUBLE_EQ (WindowedStringEnergy (lines, 10.5, 40, 1.0, 0.0), 5 * 10.5 / 10.5);
}

TEST (BowWaveguide, ContactSystemSolvesLikeADenseSolve)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int count : { 1, 3, 6, 7 })
        for (int trial = 0; trial < 20; ++trial)
        {
            // Overlaps of interpolation kernels: a Gram matrix, symmetric and positive semi-definite.
            Eigen::MatrixXd kernels = Eigen::MatrixXd::Random (count, count + 2).cwiseAbs();
            const Eigen::MatrixXd overlaps = 0.5 * kernels * kernels.transpose() / count;
            const double twoZ = 2 * (0.2 + unit (random));
            std::array<ContactSystem::Vector, ContactSystem::maxPoints> k {};
            ContactSystem::Vector g {};
            ContactSystem::Vector b {};
            Eigen::VectorXd rhs (count);
            Eigen::MatrixXd system = overlaps;
            for (int i = 0; i < count; ++i)
            {
                g[i] = 12 * unit (random) + 1e-3;
                b[i] = unit (random) - 0.5;
                rhs[i] = b[i];
                system (i, i) += twoZ / g[i];
                for (int j = 0; j < count; ++j)
                    k[i][j] = overlaps (i, j);
            }
            ContactSystem contacts;
            contacts.Factor (count, k, g, twoZ);
            const auto x = contacts.Solve (b);
            const Eigen::VectorXd expected = system.ldlt().solve (rhs);
            for (int i = 0; i < count; ++i)
                EXPECT_NEAR (x[i], expected[i], 1e-12) << count << " points, " << i;
        }

    // A point of no conductance drops out of the system and gets nothing.
    std::array<ContactSystem::Vector, ContactSystem::maxPoints> k {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            k[i][j] = i == j ? 1.0 : 0.25;
    ContactSystem contacts;
    contacts.Factor (3, k, { 2.0, 0.0, 3.0 }, 1.0);
    const auto x = contacts.Solve ({ 1.0, 1.0, 1.0 });
    EXPECT_EQ (x[1], 0.0);
    Eigen::Matrix2d reduced;
    reduced << 1.0 + 1.0 / 2.0, 0.25, 0.25, 1.0 + 1.0 / 3.0;
    const Eigen::Vector2d expected = reduced.inverse() * Eigen::Vector2d (1.0, 1.0);
    EXPECT_NEAR (x[0], expected[0], 1e-14);
    EXPECT_NEAR (x[2], expected[1], 1e-14);
}

// A damper pad of conductance g on a string of impedance Z, at a point on a sample of both rails: the string
// there moves at (2Z·v + g·u)/(2Z + g), v its free velocity and u the pad's, the velocity read across the injection.
TEST (BowWaveguide, APointBandPullsTheStringTowardsItsPad)
{
    std::mt19937 random (5);
    BowLineSet lines;
    lines.Size (300, 300, true);
    lines.samplesPerMetre = 400;
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    for (int i = 0; i < 400; ++i)
    {
        lines.railA.Write (value (random));
        lines.railB.Write (value (random));
    }
    StringContactParams params;
    params.loopLength = 200;
    params.bandCentres = { 40.0, 0.0 };
    StringContactState state;
    state.bandStrengths = { 3.0, 0.0 };
    state.bandDrives = { 0.3, 0.0 };
    const double z = 0.9;
    const auto velocity = [&] { return lines.railA.Read (40.0) + lines.railB.Read (60.0); };
    const double free = velocity();
    ResolveStringContacts (lines, params, state, nullptr, false, nullptr, z, 1 / 48000.0);
    EXPECT_NEAR (0.5 * (free + velocity()), (2 * z * free + 3.0 * 0.3) / (2 * z + 3.0), 1e-12);

    // The normal pass holds the string still whatever the pad's drive.
    const double again = velocity();
    ResolveStringContacts (lines, params, state, nullptr, true, nullptr, z, 1 / 48000.0);
    EXPECT_NEAR (0.5 * (again + velocity()), 2 * z * again / (2 * z + 3.0), 1e-12);
}

TEST (BowWaveguide, TwoBandsDampTheStringTogether)
{
    BowLineSet lines;
    lines.Size (300, 300, true);
    lines.samplesPerMetre = 400;
    for (int i = 0; i < 400; ++i)
    {
        lines.railA.Write (std::sin (0.05 * i));
        lines.railB.Write (std::cos (0.05 * i));
    }
    StringContactParams params;
    params.loopLength = 200;
    params.bandCentres = { 40.0, 43.0 };
    params.bandWidths = { 0.004, 0.0 };
    StringContactState state;
    state.bandStrengths = { 4.0, 2.0 };
    double before = 0.0;
    for (double x = 30; x <= 55; x += 1)
        before += std::pow (lines.railA.Read (x) + lines.railB.Read (100 - x), 2);
    ResolveStringContacts (lines, params, state, nullptr, false, nullptr, 0.5, 1 / 48000.0);
    double after = 0.0;
    for (double x = 30; x <= 55; x += 1)
        after += std::pow (lines.railA.Read (x) + lines.railB.Read (100 - x), 2);
    EXPECT_TRUE (std::isfinite (after));
    EXPECT_LT (after, before);
    // The sums follow every injection.
    for (const auto* line : { &lines.railA, &lines.railB })
        for (std::size_t k = 0; k < line->blockSums.size(); ++k)
        {
            double sum = 0.0;
            for (std::size_t i = 32 * k; i < std::min<std::size_t> (32 * (k + 1), line->samples.size()); ++i)
                sum += line->samples[i];
            EXPECT_NEAR (line->blockSums[k], sum, 1e-12);
        }
}

TEST (BowWaveguide, ContactLaws)
{
    const double T = 1 / 48000.0;
    // The toe: 900·x²/w up to x = w when K is 1800.
    EXPECT_NEAR (HuntCrossleyContact (T, 1800, 0.005, 0.0, 0.0, 0.01), 2.25, 1e-12);
    EXPECT_NEAR (HuntCrossleyContact (T, 5000, 0.05, 0.0, 0.0, 0.01), 5000 * (0.05 - 0.005), 1e-9);
    // Bodies parting faster than 0.625 m/s, or already apart at the end of the sample, touch with no force.
    EXPECT_EQ (HuntCrossleyContact (T, 1800, 0.005, -0.7, 0.0, 0.01), 0.0);
    EXPECT_EQ (LinearContact (T, 1800, 0.005, -0.7, 0.0), 0.0);
    EXPECT_EQ (HuntCrossleyContact (T, 1800, -0.001, 1.0, 0.1, 0.01), 0.0);
    // A mobility so large that the damping factor turns negative within the step: the step stops, never negative.
    for (double mu : { 10.0, 1e3, 1e6 })
    {
        const double f = HuntCrossleyContact (T, 1800, 0.02, 0.1, mu, 0.01);
        EXPECT_TRUE (std::isfinite (f)) << mu;
        EXPECT_GE (f, 0.0) << mu;
    }

    // Both forces agree with the motion they cause by the end of the sample.
    for (double mu : { 0.0, 0.05, 2.0 })
        for (double v : { -0.3, 0.0, 0.4 })
        {
            const double p0 = 0.004;
            const double f = HuntCrossleyContact (T, 3000, p0, v, mu, 0.01);
            const double u = v - mu * f;
            const double x = p0 + T * u;
            const double gamma = 1800.0 / 3000 - 1;
            const double knee = (gamma / 2 + 1) * 0.01;
            double stiffness = 0.0;
            if (x < knee)
            {
                // Invert the toe x = w·(r + γr²/2).
                const double r = (-1 + std::sqrt (1 + 2 * gamma * x / 0.01)) / gamma;
                stiffness = 900 * 0.01 * r * r;
            }
            else
                stiffness = 3000 * (x - 0.005);
            EXPECT_NEAR (f, stiffness * (1 + 1.6 * u), 1e-8) << mu << " " << v;

            const double linear = LinearContact (T, 3000, p0, v, mu);
            const double ul = v - mu * linear;
            EXPECT_NEAR (linear, 3000 * (p0 + T * ul) * (1 + 1.6 * ul), 1e-8) << mu << " " << v;
        }
}

TEST (BowWaveguide, PluckingFingerHoldsReleasesAndLetsGo)
{
    const double T = 1 / 48000.0;
    // Holding with a threshold of 0 releases at once, with the force of that sample still applied.
    PluckingFinger finger { 1, 1.0, 0.2, 0.0, 0.0, 0.0, 0.0 };
    const double force = finger.Update (T, 0.0, 0.01);
    EXPECT_GT (force, 0.0);
    EXPECT_EQ (finger.mode, 2);
    EXPECT_DOUBLE_EQ (finger.releaseTravel, 0.95 * force / 1300);

    // A holding force of exactly 0 at a threshold of 0 lets go.
    PluckingFinger slack { 1, 1.0, 0.0, 0.0, -0.001, 0.0, 0.0 };
    EXPECT_EQ (slack.Update (T, 0.0, 0.01), 0.0);
    EXPECT_EQ (slack.mode, 0);

    // Releasing ends in the sample its travel runs out, with no force.
    PluckingFinger releasing { 2, -1.0, 0.0, 1.0, 0.0, 0.5, 1e-6 };
    int samples = 0;
    double last = 0.0;
    while (releasing.mode == 2 && samples < 1000)
    {
        last = releasing.Update (T, 0.0, 0.01);
        ++samples;
    }
    EXPECT_EQ (releasing.mode, 0);
    EXPECT_EQ (last, 0.0);
    EXPECT_LT (samples, 1000);

    // A free finger gives its stored force times its gain.
    PluckingFinger free { 0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
    EXPECT_EQ (free.Update (T, 0.3, 0.01), -0.0);
}

TEST (BowWaveguide, TheRibbonPassesWavesAcrossTheHair)
{
    const BowRibbon ribbon (0.012, 500, 1 / 48000.0);
    BowRibbonBuffer buffer;
    auto clock = ribbon;
    std::vector<double> side1, side2, out1, out2;
    for (int i = 0; i < 300; ++i)
    {
        side1.push_back (std::sin (0.1 * i));
        side2.push_back (std::cos (0.07 * i));
        clock.ReadPoints (buffer, side1.back(), side2.back());
        const auto out = clock.ApplyForce (buffer, i == 20 ? 0.5 : 0.0);
        out1.push_back (out.towardsSide1);
        out2.push_back (out.towardsSide2);
        clock.Advance();
    }
    // From the 64th sample after the last force on, the section only delays the waves by its traversal.
    const int traversal = 2 * ribbon.halfTraversal;
    for (int i = 20 + 64; i < 300; ++i)
    {
        EXPECT_EQ (out1[i], side2[i - traversal]) << i;
        EXPECT_EQ (out2[i], side1[i - traversal]) << i;
    }
    EXPECT_EQ (buffer.activeCountdown, 0);
}

namespace
{
    struct FingerString
    {
        BowLineSet lines;
        StringContactParams params;
        StringContactState state;

        FingerString()
        {
            lines.Size (300, 300, true);
            lines.samplesPerMetre = 400;
            params.loopLength = 200;
            params.fingerPosition = 50;
            params.fingerboardGap = 0.0008;
            state.fingerPresent = 1;
        }

        void Ripple (int samples)
        {
            for (int i = 0; i < samples; ++i)
            {
                lines.railA.Write (0.01 * std::sin (0.05 * i));
                lines.railB.Write (0.01 * std::cos (0.05 * i));
            }
        }

        double VelocityAtFinger() const { return lines.railA.Read (50.0) + lines.railB.Read (50.0); }
    };
}

// The stopping finger, which no player engages yet, at the level of the solver.
TEST (BowWaveguide, AFingerAtRestStaysThere)
{
    FingerString string;
    StoppingFinger finger;
    finger.restOffset = 0.001;
    finger.position = -0.0018 + 1e-6;
    finger.padDeflection = 1e-5;
    finger.moving = 1;
    ResolveStringContacts (string.lines, string.params, string.state, &finger, true, nullptr, 0.5, 1 / 48000.0);
    EXPECT_EQ (finger.contactForce, 0.0);
    EXPECT_EQ (finger.fingerboardForce, 0.0);
    EXPECT_EQ (finger.position, -0.0018);
    EXPECT_EQ (finger.padDeflection, 0.0);
    EXPECT_EQ (finger.moving, 0);
}

TEST (BowWaveguide, APressedFingerStopsTheStringOnTheFingerboard)
{
    FingerString string;
    StoppingFinger finger;
    finger.pressingForce = 4.0;
    finger.moving = 1;
    const double T = 1 / 48000.0;
    for (int i = 0; i < 4800; ++i)
    {
        ResolveStringContacts (string.lines, string.params, string.state, &finger, true, nullptr, 0.5, T);
        string.lines.railA.Write (0.0);
        string.lines.railB.Write (0.0);
        ASSERT_TRUE (std::isfinite (finger.position)) << i;
    }
    EXPECT_GT (finger.contactForce, 0.0);
    EXPECT_GT (finger.fingerboardForce, 0.0);
    EXPECT_GT (finger.position, 0.0);

    // Pressed, its pad holds the string by friction: the string under it slows.
    string.Ripple (400);
    const double before = std::abs (string.VelocityAtFinger());
    ResolveStringContacts (string.lines, string.params, string.state, &finger, false, nullptr, 0.5, T);
    EXPECT_LT (std::abs (string.VelocityAtFinger()), before);
}

TEST (BowWaveguide, AFingerThatDoesNotTouchHoldsNothing)
{
    FingerString string;
    string.Ripple (400);
    StoppingFinger finger;
    finger.padDeflection = 1e-4;
    finger.lateralVelocity = 0.2;
    finger.moving = 1;
    const auto railA = string.lines.railA;
    const double T = 1 / 48000.0;
    ResolveStringContacts (string.lines, string.params, string.state, &finger, false, nullptr, 0.5, T);
    EXPECT_EQ (string.lines.railA, railA);
    EXPECT_DOUBLE_EQ (finger.padDeflection, 1e-4 * 2.4 / (2.4 + 85000 * T));
}

TEST (BowWaveguide, AFingerAndAPluckPullTogether)
{
    FingerString string;
    string.params.pluckPosition = 70;
    StoppingFinger finger;
    finger.contactForce = 3.0;
    finger.fingerboardForce = 1.0;
    finger.lateralVelocity = 0.05;
    finger.moving = 1;
    PluckingFinger pluck { 1, 1.0, 0.2, 0.3, 0.0, 0.0, 0.0 };
    const double T = 1 / 48000.0;
    int samples = 0;
    while (pluck.mode == 1 && samples < 48000)
    {
        ResolveStringContacts (string.lines, string.params, string.state, &finger, false, &pluck, 0.5, T);
        string.lines.railA.Write (string.lines.railA.Read (1.0));
        string.lines.railB.Write (string.lines.railB.Read (1.0));
        ASSERT_TRUE (std::isfinite (finger.padDeflection));
        ASSERT_LE (std::abs (finger.padDeflection), (0.48 * 3 + 0.52) / 85000 * 1.01);
        ++samples;
    }
    EXPECT_EQ (pluck.mode, 2);
    EXPECT_LT (samples, 48000);
}

TEST (BowWaveguide, TheStopBlendCrossesToTheTwoRailLoop)
{
    BowLineSet lines;
    lines.Size (300, 300, true);
    for (int i = 0; i < 400; ++i)
    {
        lines.railA.Write (std::sin (0.05 * i));
        lines.railB.Write (std::cos (0.03 * i));
    }
    StringContactParams params;
    params.loopLength = 200;
    params.reflectance = 0.99;
    StringContactState state;
    state.fingerPresent = 1;
    state.fingerEngaged = 1;
    const auto run = [&] (double blend)
    {
        auto copy = lines;
        state.stopBlend = blend;
        return StringPolarisationStep (copy, params, state, nullptr, nullptr, 0.5, 0.1, 0.0, 0.5, 1 / 48000.0, false).returning;
    };
    EXPECT_NEAR (run (0.5), 0.5 * (run (0.0) + run (1.0)), 1e-15);
    EXPECT_EQ (run (1.0), lines.railB.Read (100.0));

    // Without contacts the far end is the open loop's, and rail B is left alone.
    state.fingerPresent = 0;
    auto copy = lines;
    StringPolarisationStep (copy, params, state, nullptr, nullptr, 0.5, 0.1, 0.0, 0.5, 1 / 48000.0, false);
    EXPECT_EQ (copy.railB, lines.railB);
}
