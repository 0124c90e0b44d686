/*
 * Times the evaluation of modulation sources: single kinds for a note, a busy block of many voices
 * and knobs, and modulators reached through a cable. It also times the building of the noise table
 * the modulators read. Sources hold plain pointers to their tables, inputs and targets, so the
 * tables are function statics and the linked sources are locals that outlive the loop.
 */
#include "rack_api/ModulationSource.h"
#include "modules/sequencing/ModulatorsModule.h"
#include "modules/sequencing/PadSynthTable.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    const std::vector<float>& WobbleTable()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t (ModulationSource::wobbleTableLength);
            // Scattered but repeatable values from 0 to 0.999, the same in every run; entry 1 is
            // 761 / 1000 = 0.761.
            for (size_t i = 0; i < t.size(); ++i)
                t[i] = (float) ((i * 2654435761u) % 1000) / 1000.0f;
            return t;
        }();
        return table;
    }

    ModulationSource SourceOfKind (int32_t kind)
    {
        ModulationSource s;
        s.kind = kind;
        s.value = 0.5f;
        s.floor = 0.2f;
        s.ceil = 0.8f;
        s.curve = 0.3f;
        s.wobbleTable = WobbleTable().data();
        return s;
    }

    // Per kind, for one value and for a whole 128-sample block.
    void EvaluateForNote (benchmark::State& state)
    {
        const auto source = SourceOfKind ((int32_t) state.range (0));
        const auto n = (int32_t) state.range (1);
        SkelmorFrame::Voice voice;
        voice.age = 12;
        voice.strike = 90.0f;
        float out[128];
        int32_t offset = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (EvaluateModulationSourceForNote (&source, &voice, out, n, offset, 48000.0f, 3.0f));
            // Moves by a whole block even when one value is asked for, and returns to exactly 0
            // after 750 iterations, as 96000 is a multiple of 128.
            offset = (offset + 128) % 96000;
        }
    }

    // A busy block: 8 voices, 20 note-driven knobs each.
    void EightVoicesTwentyKnobs (benchmark::State& state)
    {
        std::vector<ModulationSource> knobs;
        for (int i = 0; i < 20; ++i)
            knobs.push_back (SourceOfKind (i % 2 == 0 ? ModulationSource::ADSR : ModulationSource::Pressure));
        SkelmorFrame::Voice voices[8];
        for (auto& voice : voices)
            voice.age = 40;
        float out[128];
        // One iteration is 8 * 20 = 160 evaluations, so the reported time is that of the whole
        // block. The offset 5120 is 40 blocks of 128 frames, in step with the age of 40.
        for (auto _ : state)
            for (auto& voice : voices)
                for (const auto& knob : knobs)
                    benchmark::DoNotOptimize (EvaluateModulationSourceForNote (&knob, &voice, out, 128, 5120, 48000.0f, 3.0f));
    }
}

namespace
{
    const std::vector<float>& NoiseTable()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t ((size_t) PadSynthTable::size);
            PadSynthTable builder;
            const PadHarmonic band { 1.0f, 0.001f, 1200.0f };
            // The two pointers bound a range of one harmonic, the second being its exclusive end.
            builder.Build (&band, &band + 1, t.data(), 172.265625, 1.0f, 1.0f, 1);
            return t;
        }();
        return table;
    }

    // The Modulators' noise table, as the module builds it once when it is made.
    void BuildModulatorsNoiseTable (benchmark::State& state)
    {
        // Buffer and builder are made once and reused, so the loop times Build without the
        // allocation of the table.
        std::vector<float> table ((size_t) PadSynthTable::size);
        PadSynthTable builder;
        const PadHarmonic band { 1.0f, 0.001f, 1200.0f };
        for (auto _ : state)
        {
            builder.Build (&band, &band + 1, table.data(), 172.265625, 1.0f, 1.0f, 1);
            benchmark::DoNotOptimize (table.data());
        }
    }

    // A knob cabled to a modulator of each kind, its four inputs unset, for one value and for a 128-sample block.
    void ModulatorThroughCable (benchmark::State& state)
    {
        ModulationSource inputs[4];
        for (auto& input : inputs)
            input.kind = ModulationSource::Unset;
        ModulationSource modulator = ModulatorDefaults ((int32_t) state.range (0), NoiseTable().data());
        // The chain runs from knob to modulator to inputs by address, so none of these may be
        // moved or copied elsewhere after linking.
        for (int i = 0; i < 4; ++i)
            modulator.inputs[i] = &inputs[i];
        ModulationSource knob;
        knob.kind = ModulationSource::Cable;
        knob.target = &modulator;
        const auto n = (int32_t) state.range (1);

        SkelmorFrame::Voice voice;
        voice.age = 12;
        voice.strike = 90.0f;
        float out[128];
        int32_t offset = 0;
        float time = 3.0f;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (EvaluateModulationSourceForNote (&knob, &voice, out, n, offset, 48000.0f, time));
            // Evaluated a second time without a note; the reported time is the sum of both calls.
            benchmark::DoNotOptimize (EvaluateModulationSource (&knob, time));
            offset = (offset + 128) % 96000;
            // Brought back to 3 because a float left to grow would stand still at 262144, where
            // neighbouring values lie 0.03125 apart and adding 0.01 rounds away.
            time = time < 1000.0f ? time + 0.01f : 3.0f;
        }
    }
}

BENCHMARK (BuildModulatorsNoiseTable)->Unit (benchmark::kMillisecond);
// The first list is the kind, the second the number of values, which must not exceed the 128
// floats of the output array. Here 13 kinds by 2 lengths give 26 runs.
BENCHMARK (ModulatorThroughCable)->ArgsProduct ({ { 0, 1, 2, 3, 5, 10, 20, 21, 22, 28, 29, 30, 31 }, { 1, 128 } });
BENCHMARK (EvaluateForNote)->ArgsProduct ({ { 0, 1, 3, 20, 21, 25, 28, 110 }, { 1, 128 } });
BENCHMARK (EightVoicesTwentyKnobs);
