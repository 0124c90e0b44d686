/*
 * Measures one block of string detection for a single voice at key 45, either as a continuing note
 * or as a new note in every block. Both benchmarks share Run, which builds the audio and the frame
 * once and then rewrites only the voice's age and nid before each call.
 */
#include "trackers/modules/StringDetectionModule.h"

#include "tools/track_offline/OfflineModuleAPI.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{
    class GuitarAPI : public OfflineModuleAPI
    {
    public:
        int32_t GetStringTuning (int string) override
        {
            // Index 1 holds 45, the key of the voice below; an index outside 0 to 5 gets 40.
            static constexpr int32_t keys[6] = { 40, 45, 50, 55, 59, 64 };
            return string >= 0 && string < 6 ? keys[string] : 40;
        }
    };

    void Run (benchmark::State& state, bool noteStarts)
    {
        GuitarAPI api;
        StringDetectionModule module (api);
        module.Prepare (false, 48000, 128);

        AudioBlock block (AudioBlock::mono, 128);
        MonoBuffer* mono = block.GetMono();
        mono->count = 128;
        // 110 Hz is the pitch of key 45. The 128 samples span about 0.29 of a cycle and repeat
        // unchanged, so the phase restarts with each block.
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = 0.3f * (float) std::sin (2.0 * std::numbers::pi * 110.0 * i / 48000.0);

        auto frame = std::make_unique<SkelmorFrame>();
        auto& voice = frame->voices[0];
        voice.key = 45;
        PushHistory (voice.pitch, voice.pitchHead, 45.0f);
        PushHistory (voice.pressure, voice.pressureHead, 50.0f);
        frame->count = 1;
        int32_t nid = 1;
        for (auto _ : state)
        {
            // A start is age 1 with a fresh nid (1, 2, 3 and so on); otherwise age 2 and nid 1
            // repeat.
            voice.age = noteStarts ? 1 : 2;
            voice.nid = noteStarts ? nid++ : 1;
            benchmark::DoNotOptimize (module.Process (&block, frame.get(), nullptr));
        }
    }

    void BM_StringDetectionBlock (benchmark::State& state) { Run (state, false); }
    void BM_StringDetectionNoteStart (benchmark::State& state) { Run (state, true); }
}

BENCHMARK (BM_StringDetectionBlock);
BENCHMARK (BM_StringDetectionNoteStart);
