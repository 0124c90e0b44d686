/*
 * Measures the organ engine's rendered sound against calculated pitch, harmonics, vibrato, release
 * and level. A rig creates an engine, sets its registration and renders voices in 128-sample
 * blocks into one growing buffer, which the tests then analyse. Successive Play calls go on with
 * the same engine, so a release or a change of registration is heard as it happens.
 */
#include "modules/synths/keyboards/ComboOrganEngine.h"

#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
    constexpr int organRate = 48000;
    using Voice = KeyboardKeyTracker::Voice;
    using namespace AudioMeasurement;

    constexpr int32_t flute8 = 1 << 2;

    // The plain registration the tests start from: booster off, no drive, full swell. Tests that
    // need the booster or the knee set them on the returned copy.
    ComboRegistration Tabs (int32_t mask, int32_t vibrato = 0)
    {
        ComboRegistration r;
        r.booster = 0;
        r.toneTabs = mask;
        r.vibrato = vibrato;
        r.swell = 1.0f;
        r.drive = 0.0f;
        return r;
    }

    struct ComboRig
    {
        // The default counter starts 5000 samples below 2^31, so a run longer than about 0.1 s
        // crosses the point where a signed 32-bit reading turns negative.
        explicit ComboRig (const ComboRegistration& registration, uint32_t counter = 0x80000000u - 5000u)
        {
            engine->Create (organRate);
            engine->Reset();
            // Set after Reset, so that the chosen start holds whatever Reset leaves there.
            engine->sampleCounter = counter;
            engine->SetRegistration (registration);
        }

        void Play (std::vector<Voice> voices, double seconds, const float* input = nullptr)
        {
            float l[128], r[128];
            // Time is rounded to whole blocks: 0.2 s is 9600 samples, exactly 75 blocks, while 0.3
            // s becomes 113 blocks or 14464 samples.
            const int blocks = (int) std::lround (seconds * organRate / 128);
            for (int b = 0; b < blocks; ++b)
            {
                engine->ProcessBlock (voices.data(), (int32_t) voices.size(), l, r, 128, nullptr,
                                      input != nullptr ? input + (size_t) (played / 128) * 128 : nullptr);
                // The left channel alone is kept for measuring.
                out.insert (out.end(), l, l + 128);
                played += 128;
                for (Voice& v : voices)
                    ++v.age;
            }
        }

        std::unique_ptr<ComboOrganEngine> engine = std::make_unique<ComboOrganEngine>();
        std::vector<float> out;
        int played = 0;
    };

    Voice OrganNote (int32_t id, double pitch)
    {
        return { id, 1, pitch, 0.5f, 0, 1.0f };
    }

    // The line's frequency offset from hz: the least-squares slope of its phase, one window every 10 ms.
    double FrequencyOffset (const std::vector<float>& out, double from, double hz)
    {
        // Rounded to whole samples, 109 at 440 Hz, which makes the phase window 872 samples long.
        const int period = (int) std::lround (organRate / hz);
        const auto phases = TonePhases (out.data() + (size_t) (from * organRate), (int) out.size() - (int) (from * organRate), hz,
                                        organRate, 8 * period, 480);
        const double n = (double) phases.size();
        double st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0;
        for (size_t i = 0; i < phases.size(); ++i)
        {
            // Must match the 480-sample step above, which is 10 ms at 48 kHz.
            const double t = 0.01 * (double) i;
            st += t;
            sp += phases[i];
            stt += t * t;
            stp += t * phases[i];
        }
        // The slope is in radians per second; a phase rising 0.0628 per window is 6.28 rad/s, or 1
        // Hz.
        return (n * stp - st * sp) / (n * stt - st * st) / (2.0 * std::numbers::pi);
    }
}

TEST (ComboOrganEngine, WithoutVibratoTheGeneratorsKeepExactEqualTemperament)
{
    // The generators' own table (C0 16.35348695106087 Hz, A0 27.5 Hz) times the octave.
    for (const auto [key, hz] : { std::pair { 69.0, 440.0 }, std::pair { 48.0, 8 * 16.35348695106087 } })
    {
        ComboRig rig (Tabs (flute8));
        rig.Play ({ OrganNote (1, key) }, 2.0);
        EXPECT_NEAR (FrequencyOffset (rig.out, 0.2, hz), 0.0, 0.01) << key;
        // One count per rendered sample; unsigned subtraction gives the right distance whatever
        // the start.
        EXPECT_EQ (rig.engine->sampleCounter - (0x80000000u - 5000u), (uint32_t) rig.out.size());
    }
}

TEST (ComboOrganEngine, PulseHarmonicsFollowTheDuty)
{
    // A3 at 48 kHz, through the band-limited pulse alone: harmonic n of a pulse of duty d is ∝ |sin(πnd)| / n.
    const float duty = 0.721f;
    const double hz = 220.0;
    const float dt = (float) (hz / organRate);
    // One second holds 220 whole cycles of the fundamental and whole cycles of its harmonics, so
    // they do not leak into each other's measurement.
    std::vector<float> wave ((size_t) organRate);
    double phase = 0.3;
    for (float& v : wave)
    {
        v = ComboOrganEngine::Pulse ((float) phase, duty, dt);
        phase += hz / organRate;
        phase -= std::floor (phase);
    }
    // Dividing by the fundamental's own duty factor leaves the scale the harmonics share. Harmonic
    // 2 is then expected at |sin(2π · 0.721)| / 2, about 0.49 of it.
    const double first = GoertzelAmplitude (wave.data(), organRate, hz, organRate) / std::abs (std::sin (std::numbers::pi * duty));
    for (int n = 2; n <= 6; ++n)
    {
        const double expected = first * std::abs (std::sin (std::numbers::pi * n * duty)) / n;
        EXPECT_NEAR (Db (GoertzelAmplitude (wave.data(), organRate, n * hz, organRate) / expected), 0.0, 1.0) << "harmonic " << n;
    }
    EXPECT_NEAR (first, 4.0 / std::numbers::pi, 0.05) << "a pulse between 1 - d and -d";
}

TEST (ComboOrganEngine, VibratoRatesAndDepths)
{
    struct Case
    {
        int32_t vibrato;
        double hz, cents;
    };
    for (const Case c : { Case { 3, 6.7, 9.2 }, Case { 2, 4.9, 22.0 }, Case { 4, 6.7, 22.0 } })
    {
        ComboRig rig (Tabs (flute8, c.vibrato));
        // The rate below is read from 4096 values 1 ms apart, which takes 4.1 s after the skipped
        // first half second.
        rig.Play ({ OrganNote (1, 69.0) }, 5.0);
        const auto phases = TonePhases (rig.out.data() + organRate / 2, (int) rig.out.size() - organRate / 2, 440.0, organRate, 109 * 8, 48);
        std::vector<float> hertz;
        for (size_t i = 1; i < phases.size(); ++i)
            hertz.push_back ((float) ((phases[i] - phases[i - 1]) / (2.0 * std::numbers::pi * 0.001)));
        const auto [low, high] = std::minmax_element (hertz.begin(), hertz.end());
        // A depth of 22 cents is a rise of about 5.6 Hz at 440 Hz; the tolerance is 8 % of the
        // depth, here 1.76 cents.
        EXPECT_NEAR (1200.0 * std::log2 ((440.0 + *high) / 440.0), c.cents, 0.08 * c.cents) << c.vibrato;
        EXPECT_NEAR (1200.0 * std::log2 ((440.0 + *low) / 440.0), -c.cents, 0.08 * c.cents) << c.vibrato;
        EXPECT_NEAR (PeakFrequency (hertz.data(), 4096, 1000.0, 2.0, 10.0), c.hz, 0.1) << c.vibrato;
    }
}

TEST (ComboOrganEngine, AReleasedKeyFadesWithA28MillisecondTimeConstant)
{
    ComboRig rig (Tabs (flute8));
    rig.Play ({ OrganNote (1, 69.0) }, 0.2);
    const size_t release = rig.out.size();
    // No voices are passed, which releases the key while the engine runs on.
    rig.Play ({}, 0.2);
    // Measured over 10 ms, from 2 ms after the release. The expected rate of 1 / 0.0028, about 357
    // per second, is a time constant of 2.8 ms, give or take 36 per second.
    EXPECT_NEAR (DecayRate (rig.out.data() + release + 96, 480, organRate, 48), 1.0 / 0.0028, 0.1 / 0.0028);
    // Exponential decay alone would still leave about 1e-31 after 0.2 s, so an exact 0 shows that
    // the key was dropped.
    EXPECT_EQ (rig.engine->Envelope (45), 0.0f) << "left the active list";
}

TEST (ComboOrganEngine, AnEmptyMaskSilencesTheNotesAndTheirPicks)
{
    PluckedString string (organRate);
    std::vector<float> input ((size_t) organRate / 2);
    string.Pluck (57.0, 0.8f, PluckedString::Settings {}, 5u);
    for (size_t i = 64; i < input.size(); ++i)
        input[i] = string.Next();
    for (const bool boosted : { false, true })
    {
        ComboRegistration registration = Tabs (0);
        registration.booster = boosted ? 1 : 0;
        registration.boosterTabs = 0;
        // With the booster on, all the tone tabs are drawn and the booster's own mask is empty:
        // silence then shows that the tone tabs do not sound in that mode.
        registration.toneTabs = boosted ? 511 : 0;
        ComboRig rig (registration);
        rig.Play ({ OrganNote (1, 57.0) }, 0.5, input.data());
        // Exactly 0, so not even a trace of the plucked input may come through.
        EXPECT_EQ (Peak (rig.out.data(), (int) rig.out.size()), 0.0) << boosted;
    }
}

TEST (ComboOrganEngine, KneeZeroClosesTheBoosterTreblePath)
{
    // The booster's 8′ footage feeds the same flute voice as the FLUTE 8′ tab; only the knee path differs.
    auto render = [] (bool boosted, float knee) {
        ComboRegistration registration = Tabs (flute8);
        registration.booster = boosted ? 1 : 0;
        registration.boosterTabs = 2;
        registration.knee = knee;
        ComboRig rig (registration);
        rig.Play ({ OrganNote (1, 57.0), OrganNote (2, 64.0) }, 0.3);
        return rig.out;
    };
    const auto tabs = render (false, 1.0f);
    const auto closed = render (true, 0.0f);
    const auto open = render (true, 1.0f);
    double difference = 0.0;
    for (size_t i = 0; i < tabs.size(); ++i)
        difference = std::max (difference, (double) std::abs (tabs[i] - closed[i]));
    // With the knee at 0 the boosted sound must match the plain tab sample by sample, apart from
    // rounding.
    EXPECT_LT (difference, 1e-6);
    const int n = 8192;
    const size_t from = (size_t) organRate / 10;
    // 1100 Hz is the fifth harmonic of key 57. Key 64 has its nearest harmonic at about 989 Hz,
    // far outside the 6 Hz bin width of 8192 samples, so it does not blur the comparison.
    EXPECT_GT (GoertzelAmplitude (open.data() + from, n, 5 * 220.0, organRate),
               2.0 * GoertzelAmplitude (closed.data() + from, n, 5 * 220.0, organRate));
}

TEST (ComboOrganEngine, AFullManualAtFullDriveStaysWithinFullScale)
{
    ComboRegistration registration = Tabs (511, 4);
    registration.drive = 1.0f;
    std::vector<Voice> chord;
    // Twelve notes a fourth apart, from key 36 to key 91.
    for (int32_t n = 0; n < 12; ++n)
        chord.push_back (OrganNote (1 + n, 36.0 + 5.0 * n));
    ComboRig rig (registration);
    rig.Play (chord, 0.5);
    registration.booster = 1;
    registration.boosterTabs = 15;
    registration.knee = 1.0f;
    // Changed on the running engine with the same notes held, so the peaks below cover both
    // registrations and the switch between them.
    rig.engine->SetRegistration (registration);
    rig.Play (chord, 0.5);
    EXPECT_LE (Peak (rig.out.data(), (int) rig.out.size()), 1.0);
    // The lower bound keeps a nearly silent engine from passing.
    EXPECT_GT (Peak (rig.out.data(), (int) rig.out.size()), 0.3);
}
