/*
 * Times the modules that drop, choose or retune notes, on 64 prepared blocks of 16 voices played
 * round and round. Run calls a filter module's ProcessNotes directly, RunRetuning does the same
 * for the two tuning modes, and RunSelection goes through a whole processor with its audio step.
 * The blocks are built before the loop, so only the module's work is timed.
 */
#include "modules/notes/BassFilterModule.h"
#include "modules/notes/ChordWheelProcessor.h"
#include "modules/notes/LegatoModule.h"
#include "modules/notes/PitchFilterModule.h"
#include "modules/notes/RetuningModule.h"
#include "modules/notes/ScaleFilterModule.h"
#include "modules/notes/StrikeFilterModule.h"
#include "modules/notes/StringFilterModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/notes/NoteTestAPI.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace
{
    // Blocks of 16 voices: 8 that started in the block before and 8 that start now.
    std::vector<SkelmorFrame> Blocks (int32_t count)
    {
        // Voices 0 to 7 start in block b with ids from 8b + 1, and voices 8 to 15 repeat the ids
        // of the block before: block 1 starts 9 to 16 and holds 1 to 8. Block 0 has no block
        // before it, so its held voices carry ids -7 to 0, which no block starts.
        std::vector<SkelmorFrame> frames ((size_t) count);
        for (int32_t b = 0; b < count; ++b)
            for (int32_t i = 0; i < 16; ++i)
            {
                const bool fresh = i < 8;
                const int32_t nid = 1 + 8 * (fresh ? b : b - 1) + i % 8;
                const float strike = 30.0f + 10.0f * (float) (i % 8);
                frames[(size_t) b].voices[frames[(size_t) b].count++] = ScriptedVoice (
                    { b, nid, fresh ? 1 : 2, i % 6, 40 + 3 * (i % 8), 40.0f + 3.0f * (float) (i % 8), strike, strike });
            }
        return frames;
    }

    // Works for a module built from an API and load data whose ProcessNotes takes a frame; the API
    // outlives the module because it is declared first.
    template <typename Module>
    void Run (benchmark::State& state)
    {
        NoteTestAPI api;
        api.instrument = 17;
        const LoadData none;
        Module module (api, none);
        // Strings 1 and 4 off, keys 45..60, strike threshold 0.5: each filter drops some of the new notes.
        StoreModulationValue (api.sources[2], 0.0f);
        StoreModulationValue (api.sources[5], 0.0f);
        api.Publish();
        // Compiled for the pitch filter alone, so the other modules need no key setters. The
        // voices' keys run 40, 43, 46 and so on to 61, so the range keeps 46 to 58 and leaves out
        // 40, 43 and 61.
        if constexpr (std::is_same_v<Module, PitchFilterModule>)
        {
            module.SetFromKey (45);
            module.SetToKey (60);
        }
        auto frames = Blocks (64);
        HopTimer timer;
        size_t b = 0;
        for (auto _ : state)
        {
            timer.Time ([&] { benchmark::DoNotOptimize (module.ProcessNotes (&frames[b])); });
            // After block 63 comes block 0 again, so note ids start over from the beginning every
            // 64 iterations.
            b = (b + 1) % frames.size();
        }
        timer.Report (state);
    }

    // Retuning over eight sounding notes (16 input voices, half of them starting), in 19-step equal mode with degrees
    // moving every block, or in Scala mode.
    void RunRetuning (benchmark::State& state)
    {
        NoteTestAPI api;
        const LoadData none;
        RetuningModule module (api, none);
        const bool scala = state.range (0) != 0;
        if (scala)
        {
            const std::string text = "cents 1 : 63.16\ncents 2 : 126.32\ncents 3 : 1200.00\n";
            TextTreePool pool;
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            // This state hides the benchmark's own inside the branch. The parser works from the
            // pool, which ends with the branch, so LoadState has to be called before the closing
            // brace.
            LoadData state;
            state.state = parser.ParseNode (nullptr);
            module.LoadState (state);
        }
        else
            module.SetNotesInScale (18);
        auto frames = Blocks (64);
        HopTimer timer;
        size_t b = 0;
        for (auto _ : state)
        {
            module.sources[b % 18].value = (float) (b % 3) * 0.5f;
            timer.Time ([&] { benchmark::DoNotOptimize (module.ProcessNotes (&frames[b])); });
            b = (b + 1) % frames.size();
        }
        timer.Report (state);
    }
}

namespace
{
    // A note-selection module's block through its processor, over the same 16-voice blocks.
    void RunSelection (benchmark::State& state, std::unique_ptr<VSTHostProcessor> processor)
    {
        auto frames = Blocks (64);
        // Blocks leaves this field alone, so it is filled in here: 128 frames at 44.1 kHz last
        // about 2.9 ms.
        for (auto& frame : frames)
            frame.msPerStep = 128.0f * 1000.0f / 44100.0f;
        AudioBlock block (AudioBlock::mono, 128);
        bool extra = false;
        HopTimer timer;
        size_t b = 0;
        for (auto _ : state)
        {
            // The note step runs first, as an argument, and its result goes into the audio step;
            // both are timed.
            timer.Time ([&] {
                benchmark::DoNotOptimize (processor->ProcessBlock (block, processor->ProcessNotes (&frames[b]), &extra));
            });
            b = (b + 1) % frames.size();
        }
        timer.Report (state);
    }

    void RunBassist (benchmark::State& state)
    {
        // The API stays in this function while the processor moves into RunSelection and is
        // destroyed there, so the API outlives it. The melody, scale and legato runs rely on the
        // same order.
        NoteTestAPI api;
        RunSelection (state, std::make_unique<BassFilterProcessor> (api, 4, LoadData {}));
    }

    void RunMelody (benchmark::State& state)
    {
        NoteTestAPI api;
        RunSelection (state, std::make_unique<MelodyFilterProcessor> (api, 4, LoadData {}));
    }

    void RunScaleFilter (benchmark::State& state)
    {
        NoteTestAPI api;
        RunSelection (state, std::make_unique<ScaleFilterProcessor> (api, 4, LoadData {}));
    }

    void RunLegato (benchmark::State& state)
    {
        NoteTestAPI api;
        // Kept in a variable first because legato has to be switched on and its extending value
        // set before RunSelection takes ownership.
        auto legato = std::make_unique<LegatoProcessor> (api, 4, LoadData {});
        api.Set (LegatoModule::enableParameter, 1.0f);
        legato->GetLegato().SetExtending (100);
        RunSelection (state, std::move (legato));
    }

    void RunChordWheel (benchmark::State& state)
    {
        // This processor takes no API, host number or load data, so it runs just as it is
        // constructed.
        RunSelection (state, std::make_unique<ChordWheelProcessor>());
    }
}

BENCHMARK (RunBassist)->Name ("BM_AutoBassistBlock");
BENCHMARK (RunMelody)->Name ("BM_AutoMelodyBlock");
BENCHMARK (RunScaleFilter)->Name ("BM_ScaleFilterBlock");
BENCHMARK (RunLegato)->Name ("BM_LegatoBlock");
BENCHMARK (RunChordWheel)->Name ("BM_ChordWheelBlock");
BENCHMARK (Run<StringFilterModule>)->Name ("BM_StringFilterBlock");
BENCHMARK (Run<PitchFilterModule>)->Name ("BM_PitchFilterBlock");
BENCHMARK (Run<StrikeFilterModule>)->Name ("BM_StrikeFilterBlock");
// Argument 0 is the equal-step mode and 1 the Scala mode.
BENCHMARK (RunRetuning)->Name ("BM_RetuningBlock")->Arg (0)->Arg (1);
