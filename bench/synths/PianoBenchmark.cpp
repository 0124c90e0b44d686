/*
 * Times two piano engines at full polyphony, calling them directly with no node or note frame
 * around them. Each timed hop first strikes notes until the voice limit is reached and then
 * renders, so the cost of striking again counts too.
 */
#include "modules/synths/ported/PianoEngine.h"
#include "modules/synths/ported/mdaEPiano.h"

#include "bench/support/HopTimer.h"

#include <array>

namespace
{
    // One 128-frame block at 48 kHz of each piano engine with all 32 voices sounding (fading voices struck again),
    // on the program given as the argument.
    void PianoEngineBlock (benchmark::State& state)
    {
        PianoEngine engine;
        engine.currentProgram = (int32_t) state.range (0);
        engine.SetSampleRate (48000);
        std::array<float, 128> left {}, right {};
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] {
                // From no active voices this strikes keys 36 to 67; with 30 still active it
                // strikes 66 and 67. The loop ends only because HandleNote raises activeVoices.
                for (int32_t key = 36 + engine.activeVoices; engine.activeVoices < PianoEngine::voiceCount; ++key)
                    engine.HandleNote (key, 90);
                engine.Render (left.data(), right.data(), 128);
            });
        benchmark::DoNotOptimize (left);
        timer.Report (state);
    }

    void EPianoEngineBlock (benchmark::State& state)
    {
        mdaEPiano engine;
        engine.currentProgram = (int32_t) state.range (0);
        engine.sampleRate = 48000.0f;
        engine.inverseRate = 1.0f / 48000.0f;
        engine.UpdateParameters();
        const juce::MidiBuffer none;
        std::array<float, 128> left {}, right {};
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] {
                // The second argument varies with the key between 30 and 123: key 36 gives 42, key
                // 63 gives 123, key 64 gives 30.
                for (int32_t key = 36 + engine.activeVoices; engine.activeVoices < mdaEPiano::voiceCount; ++key)
                    engine.HandleNote (key, 30 + 3 * (key % 32));
                engine.RenderBlock (left.data(), right.data(), 128, none);
            });
        benchmark::DoNotOptimize (left);
        timer.Report (state);
    }
}

BENCHMARK (PianoEngineBlock)->Arg (0)->Arg (4);
BENCHMARK (EPianoEngineBlock)->Arg (0)->Arg (4);
