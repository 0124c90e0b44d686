/*
 * Measures the processor's cost per 128-frame block while six notes stay held and a matching chord
 * comes in as audio. The note frame and one second of chord are built once; each iteration then
 * copies the next slice into the block, hands over a fresh copy of the frame, times only
 * ProcessBlock and ages the voices by one block.
 */
#include "modules/synths/splitter/HalvekSawModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    // One 128-frame block at 48 kHz through the Halvek Synth node with six held voices, one per string, each below
    // 2.5 kHz so that all eight harmonics are separated and synthesised, over a guitar-like chord of their notes.
    void HalvekSynthBlock (benchmark::State& state)
    {
        constexpr int host = 5;
        constexpr int rate = 48000;
        CabledModuleAPI api { host };
        HalvekSynthProcessor processor (api, host, LoadData {});
        processor.PrepareModule (rate, 128);
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();
        block.EightChannelPlane();

        const float pitches[6] = { 40.0f, 45.0f, 50.0f, 55.0f, 59.0f, 64.0f };
        std::vector<NoteRow> rows;
        for (int32_t s = 0; s < 6; ++s)
            rows.push_back ({ 0, 4001 + s, 1, s, (int32_t) pitches[s], pitches[s], 0.5f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        for (int32_t v = 0; v < frame.count; ++v)
            frame.voices[v].inputPitch = frame.voices[v].NewestPitch();

        std::vector<float> chord (rate);
        // Pitch 69 is 440 Hz, so pitch 40 comes out near 82.4 Hz. Six sines at 0.1 each keep the
        // sum within 0.6 of zero.
        for (int32_t i = 0; i < rate; ++i)
            for (float p : pitches)
                chord[(size_t) i] += 0.1f * (float) std::sin (2.0 * std::numbers::pi * 440.0 * std::pow (2.0, (p - 69.0) / 12.0) * i / rate);

        bool extra = false;
        size_t position = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            auto* mono = block.GetMono();
            std::copy_n (chord.data() + position, 128, mono->samples);
            // The modulus is 47872, or 374 blocks, so position stays a multiple of 128, goes from
            // 47744 back to 0, and the copy never runs past the chord's end.
            position = (position + 128) % (chord.size() - 128);
            SkelmorFrame in = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &in, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        timer.Report (state);
    }
}

BENCHMARK (HalvekSynthBlock);
