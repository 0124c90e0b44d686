/*
 * Times bowed string instruments at two scales: one instrument sample by sample, over families,
 * scenarios and rates, and a section of eight over a whole block. Both benchmarks get their
 * control records from ControlFor, hand them to UpdateStringTargets outside the timed part, and
 * time RenderSample through a HopTimer. The single instrument keeps a running sample counter that
 * decides when its record is refreshed and when it is kicked, while the section sets its records
 * once before the loop.
 */
#include "instruments/bow/BowInstrument.h"

#include "bench/support/HopTimer.h"

#include <array>
#include <memory>
#include <vector>

namespace
{
    constexpr const char* familyNames[] = { "Cello", "Viola", "Violin", "DoubleBass" };
    // Indexed by the Scenario value, so the order here must follow the enum.
    constexpr const char* scenarioNames[] = { "ringing", "bowed", "double stop", "harmonic touch", "pluck" };

    enum Scenario
    {
        ringing,
        bowed,
        doubleStop,
        harmonicTouch,
        pluck
    };

    // The control record of a scenario, for the block that starts at a sample.
    BowControl ControlFor (const BowInstrument& instrument, int scenario, int64_t sample, double rate)
    {
        auto control = MakeDefaultBowControl (*instrument.data);
        control.handStiffness = 225.0;
        control.stringPosition = 2.0;
        if (scenario == ringing || scenario == pluck)
        {
            // Returns before the bow settings below, so ringing and pluck keep the bow fields of
            // the default record.
            control.restHeight = 0.028;
            // A pluck of 20 ms every half second.
            const auto phase = sample % static_cast<int64_t> (0.5 * rate);
            // The phase is tested only at block starts, so a pluck lasts whole blocks. At 48 kHz
            // the period is 24000 samples and the window 960: the first pluck covers the blocks
            // starting at 0 to 896, eight of them, the second those at phases 64 to 832, seven.
            if (scenario == pluck && phase < static_cast<int64_t> (0.02 * rate))
                control.pluckBlock[2] = { 0.6, 0.25, 1.0, 1 };
            return control;
        }
        control.bowOnString = 1;
        control.bowVelocity = 0.3;
        control.bowForce = 0.3;
        control.restHeight = -0.004;
        control.bowTilt = 8.0;
        if (scenario == doubleStop)
            control.stringPosition = 1.5;
        if (scenario == harmonicTouch)
            control.pointBlocks[2] = { 0.5, 2.0, 0.008, 0.0, 0, 1 };
        return control;
    }

    // One sample of one player's instrument, its block's control record applied every 128 samples outside the
    // timing; a ringing instrument gets a pick pulse every half second.
    void BowRenderSample (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        const auto scenario = static_cast<int> (state.range (1));
        const auto rate = static_cast<double> (state.range (2));
        state.SetLabel (std::string (familyNames[family]) + " " + scenarioNames[scenario]);
        BowInstrument instrument (family, rate, 0.1, 1.0, 0.0);
        const std::array<float, 4> pulse { 0.0f, 0.0f, 1.0f, 0.0f };
        const auto period = static_cast<int64_t> (0.5 * rate);
        int64_t sample = 0;
        // Must run exactly once before each rendered sample, in the warm-up too, since it advances
        // the counter. The kick is decided before the increment, so sample 0 gets a pulse.
        const auto step = [&] {
            if (sample % 128 == 0)
                instrument.cello.UpdateStringTargets (ControlFor (instrument, scenario, sample, rate));
            const bool kick = scenario == ringing && sample % period == 0;
            ++sample;
            return kick;
        };
        // Plays 0.3 s untimed, 14400 samples at 48 kHz. The counter carries on from there, so the
        // first timed refresh of the controls comes 64 samples later, at 14464.
        for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
            benchmark::DoNotOptimize (instrument.cello.RenderSample (step() ? &pulse : nullptr));
        HopTimer timer;
        for (auto _ : state)
        {
            const bool kick = step();
            timer.Time ([&] { benchmark::DoNotOptimize (instrument.cello.RenderSample (kick ? &pulse : nullptr)); });
        }
        timer.Report (state);
    }

    // A block of 128 samples of eight bowing violins at 48 kHz, the time the host gives it being 2.67 ms.
    void BowEightViolinsBlock (benchmark::State& state)
    {
        std::vector<std::unique_ptr<BowInstrument>> section;
        for (int p = 0; p < 8; ++p)
        {
            section.push_back (std::make_unique<BowInstrument> (2, 48000.0, 0.1 + 0.1 * p, 1.0, 0.0));
            auto control = ControlFor (*section.back(), bowed, 0, 48000.0);
            // Replaces the position ControlFor set, spreading the players over 0 to 3, two on
            // each.
            control.stringPosition = p % 4;
            section.back()->cello.UpdateStringTargets (control);
        }
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] {
                for (auto& player : section)
                    for (int i = 0; i < 128; ++i)
                        benchmark::DoNotOptimize (player->cello.RenderSample (nullptr));
            });
        timer.Report (state);
        // Read after Report, which supplies mean_ns. The block lasts about 2,666,667 ns, so a mean
        // of 266,667 ns gives 0.1, and 1 would use up all the time there is.
        state.counters["block_share"] = state.counters["mean_ns"] / (128.0 / 48000.0 * 1e9);
    }
}

// The lists follow the order of state.range: family, scenario, rate. That makes 4 x 5 x 2 = 40
// runs.
BENCHMARK (BowRenderSample)
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { ringing, bowed, doubleStop, harmonicTouch, pluck }, { 48000, 24000 } })
    ->Unit (benchmark::kNanosecond);
BENCHMARK (BowEightViolinsBlock)->Unit (benchmark::kMicrosecond);
