/*
 * Times PlayNote for one player, with a single voice whose age and id are advanced by hand before
 * each block. The same closure serves the warm-up and the timed loop, so the measurement continues
 * a note already sounding.
 */
#include "instruments/bow/BowInstrument.h"

#include "bench/support/HopTimer.h"

#include <vector>

namespace
{
    constexpr const char* familyNames[] = { "Cello", "Viola", "Violin", "DoubleBass" };

    // One player's block of 128 samples at 48 kHz holding a tracked note, bowed or plucked, with its eight
    // sub-blocks' string targets; the note is plucked again every second.
    void BowRenderBlock (benchmark::State& state)
    {
        const auto family = static_cast<uint32_t> (state.range (0));
        const bool plucked = state.range (1) != 0;
        state.SetLabel (std::string (familyNames[family]) + (plucked ? " pizzicato" : " bowed"));
        BowInstrument instrument (family, 48000.0, 0.2, 1.0, 0.0);
        BowNoteControls controls;
        controls.technique = plucked ? 2 : 0;
        controls.bowing = plucked ? 0 : 1;
        SkelmorFrame::Voice voice;
        voice.nid = 1;
        voice.strike = 100.0f;
        voice.pitch[0] = static_cast<float> (instrument.data->openNotes[2] + 3);
        voice.pressure[0] = 100.0f;
        std::vector<float> out (128);
        int64_t blocks = 0;
        const auto play = [&] {
            // 375 blocks of 128 samples are exactly one second at 48 kHz. Block 374 has age 375
            // and id 1; block 375 has age 1 and id 2, which presents a new note.
            voice.age = static_cast<int32_t> (blocks % 375) + 1;
            voice.nid = static_cast<int32_t> (blocks / 375) + 1;
            ++blocks;
            instrument.PlayNote (&voice, out.data(), 128, nullptr, false, controls);
        };
        // About 0.27 s of playing, so the timed loop starts at age 101, past the first onset.
        for (int b = 0; b < 100; ++b)
            play();
        HopTimer timer;
        for (auto _ : state)
            timer.Time (play);
        timer.Report (state);
    }
}

BENCHMARK (BowRenderBlock)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
