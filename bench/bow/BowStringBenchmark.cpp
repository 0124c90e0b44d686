/*
 * Times two inner parts of the string model separately, each at one sample per timed call. The
 * first steps one polarisation of one string and feeds its output back into the delay lines, so
 * the string goes on ringing between calls. The second drives the bridge and body with made-up
 * arriving waves, without stepping the strings first.
 */
#include "instruments/bow/BowInstrument.h"
#include "instruments/bow/StringWaveguide.h"

#include "bench/support/HopTimer.h"

#include <cmath>

namespace
{
    // The lateral polarisation of a ringing cello D string at 48 kHz with no contact, one damper band, two bands,
    // or the pluck pulling it.
    void BowPolarisationStep (benchmark::State& state)
    {
        const auto contacts = state.range (0);
        const char* labels[] = { "no band", "one band, 3 points", "two bands, 6 points", "pluck" };
        state.SetLabel (labels[contacts]);
        BowInstrument instrument (0, 48000, 0.48, 1.0, 0.0);
        auto& cello = instrument.cello;
        auto control = MakeDefaultBowControl (*instrument.data);
        // Case 2 needs both bands, so it takes this branch and the next one. Index 2 is the string
        // stepped below.
        if (contacts == 1 || contacts == 2)
            control.pointBlocks[2] = { 0.5, 2, 0.006, 0.1, 0, 1 };
        if (contacts == 2)
            control.secondPointBlocks[2] = { 0.3, 1, 0.004, 0, 0, 1 };
        if (contacts == 3)
            control.pluckBlock[2] = { 0.4, 0.2, 1000, 1 };
        cello.UpdateStringTargets (control);
        // Runs the glide towards the new targets before the loop, so its cost stays out of the
        // timing.
        for (int i = 0; i < 2000; ++i)
            cello.GlideStrings();
        auto& string = cello.strings[2];
        auto& lines = string.lineSets[0];
        // Fills the delay lines with two different sines, since the step would otherwise start on
        // silence.
        for (int i = 0; i < 2000; ++i)
        {
            lines.railA.Write (std::sin (0.05 * i));
            lines.plainRing1.Write (std::sin (0.03 * i));
        }
        const double dt = 1 / 48000.0;
        int64_t n = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // The finger is caught again and again: it never lets go of a string it pulls with 1000 N.
            auto* pluck = contacts == 3 ? &string.lateralPluck : nullptr;
            timer.Time ([&] {
                const auto taps = StringPolarisationStep (lines, string.contactParams, string.contactState, pluck, nullptr,
                                                          string.lossPole, string.dispersionCoefficient, 0.0,
                                                          cello.scaledImpedance[2], dt, false);
                // Closes the loop by hand: each output goes into the opposite line, and the factor
                // 0.999 takes a little energy out on every pass. These writes are part of the
                // timed work.
                lines.railA.Write (0.999 * taps.plainRing2);
                lines.plainRing1.Write (taps.returning);
                benchmark::DoNotOptimize (taps);
            });
            // Sets the pluck afresh every 4096 steps, about 85 ms of sound, outside the timed
            // call.
            if (++n % 4096 == 0 && contacts == 3)
                string.lateralPluck = { 1, 1.0, 0.2, 1000, 0.0, 0.0, 0.0 };
        }
        timer.Report (state);
    }

    // One sample of the bridge solve, the write-back into the four strings and the 19 body modes.
    void BowBridgeAndBody (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        BowInstrument instrument (family, 48000, 0.48, 1.0, 0.0);
        auto& cello = instrument.cello;
        std::array<BowedCello::StringTaps, 4> arriving {};
        int64_t n = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            const double drive = std::sin (0.01 * static_cast<double> (n++));
            // Only the lateral wave varies; the other taps stay at the zero they were initialised
            // with.
            for (auto& taps : arriving)
                taps.lateral.plainRing1 = 0.01 * drive;
            timer.Time ([&] { benchmark::DoNotOptimize (cello.RunBridgeAndBody (drive, 0.3 * drive, arriving)); });
        }
        timer.Report (state);
    }
}

// The argument picks the contact case here, but the instrument family in the line below.
BENCHMARK (BowPolarisationStep)->DenseRange (0, 3)->Unit (benchmark::kNanosecond);
BENCHMARK (BowBridgeAndBody)->DenseRange (0, 3)->Unit (benchmark::kNanosecond);
