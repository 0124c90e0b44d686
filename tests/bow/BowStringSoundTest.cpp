#include "StringLoop.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    double Cents (double measured, double expected)
    {
        return 1200.0 * std::log2 (measured / expected);
    }

    // The 60 dB decay time of the line at frequency: the level of windows of a few periods, fitted by a line in dB.
    double DecayTime (const std::vector<float>& signal, int start, double frequency, double sampleRate)
    {
        const int window = 4096;
        std::vector<double> times;
        std::vector<double> levels;
        for (int at = start; at + window <= static_cast<int> (signal.size()); at += window / 2)
        {
            times.push_back ((at + window / 2) / sampleRate);
            levels.push_back (20 * std::log10 (AudioMeasurement::GoertzelAmplitude (signal.data() + at, window, frequency, sampleRate)));
        }
        double meanT = 0, meanL = 0;
        for (std::size_t i = 0; i < times.size(); ++i)
        {
            meanT += times[i] / times.size();
            meanL += levels[i] / times.size();
        }
        double covariance = 0, variance = 0;
        for (std::size_t i = 0; i < times.size(); ++i)
        {
            covariance += (times[i] - meanT) * (levels[i] - meanL);
            variance += (times[i] - meanT) * (times[i] - meanT);
        }
        return -60.0 / (covariance / variance);
    }

    // The level of partial h: the strongest line within 3 % of h times the fundamental.
    double PartialDb (const std::vector<float>& signal, int start, int count, double fundamental, int h, double rate)
    {
        const double peak = AudioMeasurement::PeakFrequency (signal.data() + start, count, rate, h * fundamental * 0.97,
                                                             h * fundamental * 1.03);
        return AudioMeasurement::Db (AudioMeasurement::GoertzelAmplitude (signal.data() + start, count, peak, rate));
    }

    // What one period does to a string's fundamental: the far end's reflectance and one-pole loss filter, and the
    // bridge, which moves under the string's force with the body's mobility (its modes' resonators and a constant
    // part, shared with the other strings' loads): it takes energy and delays the wave.
    struct LoopResponse
    {
        double decaySeconds;
        double frequency; // the note the loop was tuned to, moved by the bridge's delay
    };

    LoopResponse PredictLoop (const BowedCello& cello, int s, double frequency)
    {
        const auto& string = cello.strings[s];
        const double omega = 2 * M_PI * frequency / cello.sampleRate;
        const auto z1 = std::polar (1.0, -omega);
        std::complex<double> mobility = 0.0015;
        for (const auto& filter : cello.bodyFilters)
            mobility += filter.gain * (1.0 - z1 * z1) / (1.0 + filter.feedback1 * z1 + filter.feedback2 * z1 * z1);
        const auto bridge = 1.0 - 2.0 * cello.scaledImpedance[s] * mobility / (1.0 + cello.impedanceSum * mobility);
        const double loss = std::abs ((1.0 - string.lossPole) / (1.0 - string.lossPole * z1));
        const double perPeriod = string.targets.lossPerPeriod * loss * std::abs (bridge);
        return { -6.907755278982137 / (frequency * std::log (perPeriod)), frequency / (1.0 - std::arg (bridge) / (2 * M_PI)) };
    }

    // A note within a body mode's bandwidth trades its energy with the body: its decay is not one line's.
    bool NearABodyMode (const BowInstrument& instrument, double frequency)
    {
        for (const auto& mode : instrument.data->bodyModes)
            if (std::abs (frequency / (mode.frequency * instrument.cello.bodyScale) - 1.0) < 1.5 / mode.q)
                return true;
        return false;
    }

    BowInstrument Build (uint32_t family, double rate)
    {
        return BowInstrument (family, rate, 0.48, 1.0, 0.0);
    }

    const char* const familyNames[] = { "cello", "viola", "violin", "double bass" };
}

TEST (BowStringSound, SilenceStaysExactlyZero)
{
    auto instrument = Build (0, 48000);
    const auto before = instrument.cello;
    const std::array<double, 4> nothing {};
    for (int i = 0; i < 2000; ++i)
    {
        const auto sample = StepStrings (instrument.cello, &nothing);
        ASSERT_EQ (sample.output, 0.0);
        ASSERT_EQ (sample.lateralBridgeForce, 0.0);
    }
    for (int s = 0; s < 4; ++s)
        for (const auto& lines : instrument.cello.strings[s].lineSets)
            for (double value : lines.plainRing2.samples)
                ASSERT_EQ (value, 0.0);
    EXPECT_EQ (instrument.cello.bodyFilters, before.bodyFilters);
}

// Each body mode, struck through the bridge alone (no string loading it, no output band), resonates at its
// frequency times the seat's body scale, over the bandwidth its Q gives.
TEST (BowStringSound, TheBodyResonatesAtItsModes)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (double scale : { 1.0, 0.967 })
        {
            const double rate = 48000;
            const auto instrument = BowInstrument (family, rate, 0.48, scale, 0.0);
            for (int k = 0; k < bowBodyModeCount; ++k)
            {
                SCOPED_TRACE (testing::Message() << familyNames[family] << ", scale " << scale << ", mode " << k);
                auto body = instrument.cello;
                body.impedanceSum = 0.0;
                body.bridgeSolve = { 1.0, 0.0, 1.0, 0.0, 0.0, 0.0 };
                body.outputHighPass = 0.0;
                body.outputLowPass = 1.0;
                for (int other = 0; other < bowBodyModeCount; ++other)
                    if (other != k)
                        body.bodyFilters[other].gain = 0.0;
                const std::array<BowedCello::StringTaps, 4> silent {};
                std::vector<float> response (static_cast<std::size_t> (rate));
                for (std::size_t i = 0; i < response.size(); ++i)
                    response[i] = static_cast<float> (body.RunBridgeAndBody (i == 0 ? 1.0 : 0.0, 0.0, silent).output);
                response[0] -= 0.16f; // the bridge's own share of the strike

                const auto& mode = instrument.data->bodyModes[k];
                const double centre = mode.frequency * scale;
                const auto level = [&] (double f)
                { return std::abs (AudioMeasurement::FrequencyResponse (response.data(), static_cast<int> (response.size()), f, rate)); };
                const double peak = level (centre);
                EXPECT_NEAR (peak, std::abs (mode.radiation), 1e-3 * std::abs (mode.radiation));
                EXPECT_LT (level (centre * 0.995), peak);
                EXPECT_LT (level (centre * 1.005), peak);
                // The half-power points, on either side.
                const auto edge = [&] (double inside, double outside)
                {
                    for (int step = 0; step < 20; ++step)
                    {
                        const double middle = 0.5 * (inside + outside);
                        (level (middle) > peak / std::sqrt (2.0) ? inside : outside) = middle;
                    }
                    return 0.5 * (inside + outside);
                };
                const double width = edge (centre, centre * 2) - edge (centre, centre / 2);
                // Bilinear warping narrows the bands that reach high; below a tenth of Nyquist they are the analog ones.
                if (centre * (1 + 1 / mode.q) < 0.05 * rate)
                    EXPECT_NEAR (width, centre / mode.q, 0.02 * centre / mode.q);
            }
        }
}

// A string struck at its bridge end rings at its tuned pitch and dies away over its decay time; stopped a fourth up
// it rings at the stopped pitch over 57 % of it.
TEST (BowStringSound, StringsRingAtTheirPitchOverTheirDecayTime)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (double rate : { 44100.0, 48000.0 })
            for (int string : { 0, 3 })
                for (bool stopped : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << familyNames[family] << " at " << rate << ", string " << string
                                                     << (stopped ? ", stopped" : ", open"));
                    auto instrument = Build (family, rate);
                    auto& cello = instrument.cello;
                    auto control = MakeDefaultBowControl (*instrument.data);
                    const double factor = stopped ? std::exp2 (2 / 12.0) : 1.0;
                    control.targetFrequency[string] *= factor;
                    cello.UpdateStringTargets (control);
                    for (int i = 0; i < 2000; ++i)
                        StepStrings (cello);

                    const int count = 1 << 17;
                    const auto force = BridgeForceAfterImpulse (cello, string, 0.1, count);
                    const double tuned = cello.tunedFrequency[string] * factor;
                    const auto loop = PredictLoop (cello, string, tuned);
                    const int start = static_cast<int> (0.1 * rate);
                    const double measured = AudioMeasurement::PeakFrequency (force.data() + start, 1 << 16, rate,
                                                                             tuned * 0.9, tuned * 1.1);
                    if (NearABodyMode (instrument, tuned))
                        continue;
                    EXPECT_NEAR (Cents (measured, loop.frequency), 0.0, stopped ? 3.0 : 2.0);
                    EXPECT_NEAR (DecayTime (force, start, measured, rate), loop.decaySeconds, 0.1 * loop.decaySeconds);
                    // The far end alone would decay by 60 dB over the string's decay time, over 57 % of it stopped.
                    const double ownDecay = instrument.data->strings[string].decaySeconds * (stopped ? 0.57 : 1.0);
                    EXPECT_NEAR (std::pow (cello.strings[string].targets.lossPerPeriod, tuned * ownDecay), 1e-3, 1e-9);
                }
}

// Harmonics with a node where the string is plucked are not excited.
TEST (BowStringSound, APluckAtAThirdLeavesOutHarmonicsThreeAndSix)
{
    for (uint32_t family = 0; family < 4; ++family)
        for (double rate : { 44100.0, 48000.0 })
            for (int string : { 1, 3 })
            {
                SCOPED_TRACE (testing::Message() << familyNames[family] << " at " << rate << ", string " << string);
                auto instrument = Build (family, rate);
                auto& cello = instrument.cello;
                auto control = MakeDefaultBowControl (*instrument.data);
                control.pluckBlock[string] = { 1.0 / 3.0, 0.2, 1.0, 1 };
                cello.UpdateStringTargets (control);
                std::vector<float> force (1 << 14);
                for (auto& value : force)
                    value = static_cast<float> (StepStrings (cello).lateralBridgeForce);
                // The finger has let go within the first 20 ms.
                EXPECT_EQ (cello.strings[string].lateralPluck.mode, 0);

                const int start = static_cast<int> (0.02 * rate);
                const int count = 1 << 12;
                const double f0 = cello.tunedFrequency[string];
                for (int h : { 3, 6 })
                {
                    const double node = PartialDb (force, start, count, f0, h, rate);
                    EXPECT_LT (node, PartialDb (force, start, count, f0, h - 1, rate) - 15) << h;
                    EXPECT_LT (node, PartialDb (force, start, count, f0, h + 1, rate) - 15) << h;
                }
            }
}

// A damper band on a node lets the partials that have a node there ring on and damps the others.
TEST (BowStringSound, ADamperBandKeepsThePartialsWithANodeUnderIt)
{
    struct Touch
    {
        double position;
        int kept;
    };
    for (uint32_t family : { 0u, 1u, 3u })
        for (double rate : { 44100.0, 48000.0 })
            for (const Touch touch : { Touch { 0.5, 2 }, Touch { 1.0 / 3.0, 3 } })
            {
                SCOPED_TRACE (testing::Message() << familyNames[family] << " at " << rate << ", band at " << touch.position);
                auto instrument = Build (family, rate);
                auto& cello = instrument.cello;
                auto control = MakeDefaultBowControl (*instrument.data);
                control.pointBlocks[2] = { touch.position, 1.5, 0.006, 0.0, 0, 1 };
                cello.UpdateStringTargets (control);
                const auto force = BridgeForceAfterImpulse (cello, 2, 0.1, 1 << 16);

                const int start = static_cast<int> (0.2 * rate);
                const int count = 1 << 14;
                const double f0 = cello.tunedFrequency[2];
                const double kept = PartialDb (force, start, count, f0, touch.kept, rate);
                for (int h = 1; h <= 5; h += (touch.kept == 2 ? 2 : 1))
                    if (h != touch.kept)
                    {
                        EXPECT_GT (kept, PartialDb (force, start, count, f0, h, rate) + (touch.kept == 2 ? 20 : 10)) << h;
                    }
            }
}

TEST (BowStringSound, StringsRingWithoutAllocating)
{
    auto instrument = Build (2, 48000);
    auto& cello = instrument.cello;
    auto control = MakeDefaultBowControl (*instrument.data);
    control.pointBlocks[0] = { 0.5, 1, 0.006, 0.1, 0, 1 };
    control.secondPointBlocks[0] = { 0.3, 1, 0.004, 0, 0, 1 };
    control.pluckBlock[1] = { 0.4, 0.2, 1, 1 };
    cello.UpdateStringTargets (control);
    const std::array<double, 4> event { 0.1, 0.1, 0.1, 0.1 };
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int i = 0; i < 4800; ++i)
            StepStrings (cello, i % 1000 == 0 ? &event : nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
