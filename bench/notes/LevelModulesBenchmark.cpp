/*
 * Times per-note level modules on 128-frame blocks at 48 kHz, with a fake module API standing in
 * for the rack. One template drives the gain and dynamics processors over an eight-channel block,
 * while the compressor reads a record of separate string signals. In both, the input is rebuilt
 * before each timed call, so a result written over it does not feed the next block.
 */
#include "modules/notes/DynamicsModule.h"
#include "modules/notes/GainModule.h"
#include "modules/notes/HalvekCompressorModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr int host = 6;

    // Eight channels of a plucked-like tone with six notes, one per string.
    void FillEightChannels (AudioBlock& block, SkelmorFrame& notes, float& phase)
    {
        // The pair index shifts the phase, forwards on the left and backwards on the right, so the
        // channels do not all carry the same samples.
        auto* plane = block.EightChannelPlane();
        plane->count = 128;
        for (int p = 0; p < MultiChannelBuffer::pairCount; ++p)
        {
            plane->pairs[p].count = 128;
            for (int i = 0; i < 128; ++i)
            {
                plane->pairs[p].left[i] = 0.1f * std::sin (phase + 0.3f * (float) i + (float) p);
                plane->pairs[p].right[i] = 0.1f * std::sin (phase + 0.2f * (float) i - (float) p);
            }
        }
        // 38.4 is 128 steps of 0.3, so the left channels carry on exactly where the last block
        // ended.
        phase += 38.4f;
        std::vector<NoteRow> rows;
        // Keys 40, 45 and so on to 65, one per string, with the same note ids in each block, so
        // the notes are held ones.
        for (int s = 0; s < 6; ++s)
            rows.push_back ({ 0, 1 + s, 5, s, 40 + 5 * s, 40.0f + 5.0f * (float) s, 40.0f, 60.0f });
        notes = ScriptedFrame (rows, 0);
    }

    template <typename Processor>
    void EightChannelBlock (benchmark::State& state)
    {
        // Declared before the processor that is given it, so it is destroyed after it.
        CabledModuleAPI api { host };
        Processor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        // The gain processors run with the parameters they start with; the dynamics one has its
        // swell set halfway first.
        if constexpr (std::is_same_v<Processor, DynamicsProcessor>)
            api.SetParameterValue (host, DynamicsModule::swellParameter, 0.5f);
        AudioBlock block (AudioBlock::eightChannels, 128);
        SkelmorFrame notes;
        bool extra = false;
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            FillEightChannels (block, notes, phase);
            // Both stages are timed: ProcessNotes is an argument, so it finishes before
            // ProcessBlock starts.
            timer.Time ([&] { processor.ProcessBlock (block, processor.ProcessNotes (&notes), &extra); });
        }
        timer.Report (state);
    }

    // Six-string records with a note on each of eight entries, the stream continuing from block to block.
    void CompressorBlock (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        HalvekCompressorProcessor processor (api, host, LoadData {});
        processor.PrepareModule (48000, 128);
        StringBuffer record;
        record.rate = 48000.0;
        record.count = 128;
        AudioBlock block (AudioBlock::sixStrings, 128);
        SkelmorFrame frame;
        bool extra = false;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int k = 0; k < StringBuffer::stringCount; ++k)
            {
                // The id stays the same and age counts the samples already played, so the sine
                // goes on where it stopped: the second block starts at age 128. Loudness and pitch
                // both grow with k, which keeps the entries distinct.
                auto& entry = record.strings[k];
                entry.id = (uint64_t) k + 1;
                entry.count = 128;
                for (int i = 0; i < 128; ++i)
                    entry.entries[i].sample = 0.01f * (float) (k + 1) * std::sin (0.05f * (float) (entry.age + i) * (float) (k + 1));
                entry.age += 128;
            }
            // The processor gets the block by reference, so the layout and the pointer to the
            // record are set again before each call.
            block.layout = AudioBlock::sixStrings;
            block.stringPlane = &record;
            timer.Time ([&] { processor.ProcessBlock (block, &frame, &extra); });
            record.position += 128;
        }
        timer.Report (state);
    }
}

BENCHMARK (EightChannelBlock<GainProcessor>)->Name ("GainEightChannelBlock");
BENCHMARK (EightChannelBlock<StringGainProcessor>)->Name ("StringGainEightChannelBlock");
BENCHMARK (EightChannelBlock<DynamicsProcessor>)->Name ("DynamicsSwellEightChannelBlock");
BENCHMARK (CompressorBlock)->Name ("HalvekCompressorEightEntries");
