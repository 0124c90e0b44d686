/*
 * Times one block of the sequencer, arpeggiator, shredder and keyboard modules with eight voices
 * held at the input. The input is a loop of 256 frames made beforehand, so building notes is never
 * part of a measurement. The three grid modules share Run, which fills their grid, moves the
 * transport on and times ProcessNotes; the keyboard has a loop of its own that times ProcessBlock.
 */
#include "modules/sequencing/ArpeggiatorModule.h"
#include "modules/sequencing/KeyboardModule.h"
#include "modules/sequencing/SequencerModule.h"
#include "modules/sequencing/ShredderModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    constexpr int host = 6;

    // Eight held voices, each struck again every 64 blocks at its own moment, bending slowly.
    std::vector<SkelmorFrame> Blocks (int32_t count)
    {
        std::vector<SkelmorFrame> frames ((size_t) count);
        for (int32_t b = 0; b < count; ++b)
            for (int32_t i = 0; i < 8; ++i)
            {
                // The offset of 8 blocks per voice spreads the strikes out: one voice is struck
                // every 8 blocks instead of all eight together. Voice 1 at block 55 has since 63
                // and nid 2; at block 56 since is 0 and nid is 10. Adding 8 per strike keeps the
                // ids of different voices apart.
                const int32_t since = (b + 8 * i) % 64;
                const int32_t nid = 1 + i + 8 * ((b + 8 * i) / 64);
                // Rises by 0.02 a block, up to 1.26 above the voice's own pitch, and drops back at
                // the next strike.
                const float pitch = 40.0f + 4.0f * (float) i + 0.02f * (float) since;
                frames[(size_t) b].voices[frames[(size_t) b].count++] =
                    ScriptedVoice ({ b, nid, since + 1, i % 6, 40 + 4 * i, pitch, 60.0f, 60.0f });
            }
        return frames;
    }

    // Every row active in every other step, so the sequencer starts and ends eight notes at most steps, and the
    // arpeggiator and the shredder change their figure at every step.
    template <typename Module>
    void FillGrid (Module& module)
    {
        for (int32_t r = 0; r < Module::rows; ++r)
            for (int32_t s = r % 2; s < Module::steps; s += 2)
                module.SetEditCell (0, r, s, 1);
    }

    // Both types are deduced from the getter passed in, so a caller names just the processor's
    // member function.
    template <typename Processor, typename Module>
    void Run (benchmark::State& state, Module& (Processor::*get)() const)
    {
        TransportAPI<CabledModuleAPI> api (host);
        Processor processor (api, host, LoadData {});
        FillGrid ((processor.*get)());
        auto frames = Blocks (256);
        AudioBlock audio (AudioBlock::mono, 128);
        bool extra = false;
        // One block goes through before timing starts, so the work of a first call stays out of
        // the figures.
        processor.ProcessBlock (audio, processor.ProcessNotes (&frames[0]), &extra);
        HopTimer timer;
        int32_t b = 0;
        for (auto _ : state)
        {
            api.PlayBlock (b);
            // The transport gets the growing b while the frames repeat. 256 is four times the 64
            // blocks between strikes, so the voices' phases run on across the wrap, though their
            // ids start over.
            auto& frame = frames[(size_t) (b % 256)];
            timer.Time ([&] { benchmark::DoNotOptimize (processor.ProcessNotes (&frame)); });
            ++b;
        }
        timer.Report (state);
    }

    void Sequencer (benchmark::State& state) { Run (state, &SequencerProcessor::GetSequencer); }
    void Arpeggiator (benchmark::State& state) { Run (state, &ArpeggiatorProcessor::GetArpeggiator); }
    void Shredder (benchmark::State& state) { Run (state, &ShredderProcessor::GetShredder); }

    // The keyboard's block with chord naming on, a mouse note pressed and released now and then.
    void Keyboard (benchmark::State& state)
    {
        TransportAPI<CabledModuleAPI> api (host);
        KeyboardProcessor processor (api, host, LoadData {});
        auto& keyboard = processor.GetKeyboard();
        keyboard.SetType (KeyboardModule::guitarScales);
        auto frames = Blocks (256);
        AudioBlock audio (AudioBlock::mono, 128);
        bool extra = false;
        HopTimer timer;
        int32_t b = 0;
        for (auto _ : state)
        {
            if (b % 50 == 0)
                keyboard.PushMouseNote ({ 60 + b % 7, 60.0f, b % 100 == 0 ? 64.0f : 0.0f, 0.5f });
            auto& frame = frames[(size_t) (b % 256)];
            // The whole ProcessBlock is timed here, where Run times the note step alone.
            timer.Time ([&] { benchmark::DoNotOptimize (processor.ProcessBlock (audio, &frame, &extra)); });
            ++b;
        }
        timer.Report (state);
    }
}

BENCHMARK (Sequencer);
BENCHMARK (Arpeggiator);
BENCHMARK (Shredder);
BENCHMARK (Keyboard);
