/*
 * Runs three pitch pedals in a row on one eight-channel block and then the output stage that
 * carries out their pitch requests, timed as a single unit. The notes returned by one processor
 * are the input of the next, and the last frame goes to ApplyPendingStringOps with the block.
 * Sound, pedal position and a fresh copy of the notes are made before the timer starts.
 */
#include "modules/notes/ChordShifterModule.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/VibratoModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/HalvekAmpWiring.h"
#include "shell/player/SkelmorPlayer.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int rate = 48000;

    // Overrides the instrument alone, so the chain sees a guitar with separated strings; the rest
    // is the cabled API's behaviour.
    class SeparatedGuitarAPI : public CabledModuleAPI
    {
    public:
        SeparatedGuitarAPI() : CabledModuleAPI (host) {}
        int32_t GetInstrument() override { return ChordShifterModule::separatedGuitar; }
    };

    // Chord Shifter (pedal gliding), Whammy and Vibrato in one chain over eight voices, then the output stage's six
    // string shifters carrying out the requests they left on the eight-channel block.
    void PedalChainBlock (benchmark::State& state)
    {
        SeparatedGuitarAPI api;
        ChordShifterProcessor shifter (api, host, LoadData {});
        HalvekWhammyProcessor whammy (api, host, LoadData {});
        VibratoProcessor vibrato (api, host, LoadData {});
        // The three processors share one API and one host number, so a value set here is not
        // addressed to one of them.
        api.SetParameterValue (host, 0, 1.0f);
        api.SetParameterValue (host, VibratoModule::onsetParameter, 0.0f);
        ModuleHostProcessor* chain[] = { &shifter, &whammy, &vibrato };
        for (auto* processor : chain)
            processor->PrepareModule (rate, 128);

        SkelmorEngine engine;
        engine.processingSampleRate.store (rate);
        auto player = std::make_shared<SkelmorPlayer> (engine, nullptr);
        HalvekAmpWiring wiring (nullptr);
        // Lives outside the loop so that what the string shifters keep carries over from block to
        // block.
        HalvekAmpWiring::ChainState strings;

        // Eight voices: one on each string and two more, held for the whole run.
        std::vector<NoteRow> rows;
        // The last two voices share strings 0 and 1 one key higher: voice 7 is on string 1 with
        // key 46, beside voice 1 with key 45.
        for (int v = 0; v < 8; ++v)
            rows.push_back ({ 0, 1 + v, 1, v % 6, 40 + 5 * (v % 6) + v / 6, 40.0f + 5.0f * (float) (v % 6), 40.0f, 60.0f });
        SkelmorFrame start = ScriptedFrame (rows, 0);
        // The same rows at age 2 make the held frame: the first block starts the notes and later
        // ones go on with them.
        for (auto& row : rows)
            row.age = 2;
        SkelmorFrame held = ScriptedFrame (rows, 0);

        AudioBlock block (AudioBlock::eightChannels, 128);
        auto& plane = *block.EightChannelPlane();
        plane.count = 128;
        float phase = 0.0f;
        bool extra = false;
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int p = 0; p < MultiChannelBuffer::pairCount; ++p)
            {
                plane.pairs[p].count = 128;
                for (int i = 0; i < 128; ++i)
                {
                    // The eight channels get the multiples 1 to 8 of one frequency, odd ones on
                    // the left and even ones on the right.
                    plane.pairs[p].left[i] = 0.1f * std::sin (phase + 0.05f * (float) ((2 * p + 1) * i));
                    plane.pairs[p].right[i] = 0.1f * std::sin (phase + 0.05f * (float) ((2 * p + 2) * i));
                }
            }
            phase += 1.3f;
            // Sweeps the pedal over its full 0 to 1 range, starting at 0.5. A cycle takes about
            // 628 blocks, or 1.7 s of sound.
            api.SetParameterValue (host, ChordShifterModule::pedalParameter, 0.5f + 0.5f * std::sin (0.01f * (float) blocks));
            // A copy, because the chain works through a pointer to it and may change the notes in
            // place.
            SkelmorFrame input = blocks++ == 0 ? start : held;
            timer.Time ([&] {
                SkelmorFrame* frame = &input;
                for (auto* processor : chain)
                    frame = processor->ProcessBlock (block, processor->ProcessNotes (frame), &extra);
                benchmark::DoNotOptimize (wiring.ApplyPendingStringOps (block, frame, strings, rate, *player, false));
            });
        }
        timer.Report (state);
        state.SetLabel ("one 128-frame block");
    }
}

BENCHMARK (PedalChainBlock)->Iterations (20000)->Unit (benchmark::kMicrosecond);
