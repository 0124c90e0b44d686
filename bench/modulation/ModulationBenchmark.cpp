#include "modules/framework/ModulationSource.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    const std::vector<float>& WobbleTable()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t (ModulationSource::wobbleTableLength);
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
        for (auto _ : state)
            for (auto& voice : voices)
                for (const auto& knob : knobs)
                    benchmark::DoNotOptimize (EvaluateModulationSourceForNote (&knob, &voice, out, 128, 5120, 48000.0f, 3.0f));
    }
}

BENCHMARK (EvaluateForNote)->ArgsProduct ({ { 0, 1, 3, 20, 21, 25, 28, 110 }, { 1, 128 } });
BENCHMARK (EightVoicesTwentyKnobs);
