#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/LockedTone.h"
#include "instruments/brass/ModeBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

using brass::BellPropagationBuffer;
using Bell = BellPropagationBuffer<16384, 2048>;

namespace
{
    // The delay by a plain scan of every stored entry: the newest entry whose time is at or before the one looked
    // for, interpolated within its span; past the oldest entry, the distance to it plus at most one sample.
    double BruteForceDelay (const Bell& bell, double age)
    {
        const int64_t a = bell.writeCount;
        const int64_t newest = a / 16;
        const int64_t oldest = std::max<int64_t> (newest - (Bell::entryCount - 1), 0);
        const double x = bell.time - age;
        const auto entry = [&] (int64_t e) { return bell.timeEntries[e % Bell::entryCount]; };
        if (entry (oldest).time > x)
            return std::min ((entry (oldest).time - x) * entry (oldest).samplesPerUnit, 1.0) + (double) (a - 16 * oldest);
        int64_t found = oldest;
        for (int64_t e = oldest; e <= newest; ++e)
            if (entry (e).time <= x)
                found = e;
        return (double) (a - 16 * found) - (x - entry (found).time) * entry (found).samplesPerUnit;
    }

    // A bell buffer written as a voice writes it: the newest sample is in place when the delays are looked up, and
    // the clock moves on before the next. The played frequency glides at random between 40 and 900 Hz.
    struct Glider
    {
        explicit Glider (uint32_t seed, double rate) : random (seed), fs (rate) {}

        void Glide (int samples)
        {
            std::uniform_real_distribution<double> target (40.0, 900.0);
            double goal = target (random);
            for (int i = 0; i < samples; ++i)
            {
                if (i % 700 == 0)
                    goal = target (random);
                if (started)
                    bell->Advance (frequency / fs);
                frequency += (goal - frequency) * 0.002;
                bell->Write ((float) std::sin (i * 0.01), fs / frequency);
                started = true;
            }
        }

        std::unique_ptr<Bell> bell = std::make_unique<Bell>();
        std::mt19937 random;
        double fs;
        double frequency = 200.0;
        bool started = false;
    };
}

TEST (BrassBellBuffer, FindDelayAgreesWithAScanOfEveryEntryOnRandomGlides)
{
    Glider glider (7, 48000.0);
    auto& bell = glider.bell;
    std::uniform_real_distribution<double> ages (0.0, 40.0);
    auto& random = glider.random;
    int64_t cursor = 0;
    for (int round = 0; round < 60; ++round)
    {
        glider.Glide (1 + (int) (random() % 3000));
        for (int k = 0; k < 20; ++k)
        {
            const double age = k == 0 ? 0.5 : ages (random);
            const double expected = std::min (BruteForceDelay (*bell, age), (double) Bell::historySamples - 2);
            EXPECT_NEAR (bell->FindDelay (age, cursor), expected, 1e-9) << "round " << round << " age " << age;
        }
    }
}

TEST (BrassBellBuffer, AStaleCursorIsClampedIntoTheStoredRange)
{
    Glider glider (3, 44100.0);
    glider.Glide (40000);
    auto& bell = glider.bell;
    for (const int64_t stale : { (int64_t) -5000, (int64_t) 0, (int64_t) 1 << 40 })
    {
        int64_t cursor = stale;
        EXPECT_NEAR (bell->FindDelay (3.0, cursor), BruteForceDelay (*bell, 3.0), 1e-9);
        EXPECT_GE (cursor, bell->writeCount / 16 - (Bell::entryCount - 1));
        EXPECT_LE (cursor, bell->writeCount / 16);
    }
}

TEST (BrassBellBuffer, AnAgeBeyondTheHistoryStopsShortOfTheNewestSample)
{
    Glider glider (11, 48000.0);
    glider.Glide (3 * Bell::historySamples + 5);
    // Reading N back would land on the newest sample again. The oldest entry lies up to N - 1 back, depending on
    // where the newest sample falls in its 16-sample span.
    int64_t cursor = 0;
    double longest = 0.0;
    for (int i = 0; i < 16; ++i)
    {
        glider.Glide (1);
        const double delay = glider.bell->FindDelay (1e6, cursor);
        EXPECT_LE (delay, Bell::historySamples - 2);
        longest = std::max (longest, delay);
    }
    EXPECT_EQ (longest, Bell::historySamples - 2);

    // Early on, an age older than what was written is the distance to the first entry plus at most one sample.
    Glider fresh (12, 48000.0);
    fresh.Glide (101);
    EXPECT_LE (fresh.bell->FindDelay (1e6, cursor), 101.0);
    EXPECT_GE (fresh.bell->FindDelay (1e6, cursor), 100.0);
}

TEST (BrassModeBank, HistoryThenCommitIsTheResonatorItDescribes)
{
    brass::ModeBank bank;
    std::mt19937 random (5);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    struct Direct
    {
        double y1 = 0, y2 = 0;
    } direct[16];
    for (int k = 0; k < 16; ++k)
    {
        const double r = 0.99 - 0.01 * k;
        const double theta = 0.02 * (k + 1);
        bank.modes[k] = { (1 + r) * std::cos (theta), -r, 0.5 * (1 - r), unit (random), 0, 0, 0 };
    }
    double u1 = 0, u2 = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const double u = unit (random);
        double expectedSum = 0.0, expectedPressure = 0.0;
        for (int k = 0; k < 16; ++k)
        {
            const auto& m = bank.modes[k];
            const double y = m.feedback1 * direct[k].y1 + m.feedback2 * direct[k].y2 + m.inputGain * (u - u2);
            expectedPressure += y - m.inputGain * u;
            direct[k].y2 = direct[k].y1;
            direct[k].y1 = y;
            expectedSum += m.outputWeight * y;
        }
        ASSERT_NEAR (bank.History (u2), expectedPressure, 1e-12);
        ASSERT_NEAR (bank.Commit (u), expectedSum, 1e-12);
        u2 = u1;
        u1 = u;
    }
}

TEST (BrassToneOscillator, IsTheScaledGeometricSumOfSines)
{
    for (const double a : { 0.05, 0.3, 0.8, 0.95 })
        for (double phi = 0.0; phi < 2.0 * std::numbers::pi; phi += 0.37)
        {
            double sum = 0.0;
            for (int k = 1; k < 2000; ++k)
                sum += std::pow (a, k) * std::sin (k * phi);
            EXPECT_NEAR (brass::LockedTone::ToneOscillator (std::sin (phi), std::cos (phi), a),
                         (1 - a) / a * sum, 1e-9)
                << "a " << a << " phi " << phi;
        }
}
