/*
 * Times the two articulation steps of a bowed instrument, pick analysis followed by body
 * excitation, without rendering its strings. A generator supplies the string signals and scripted
 * voices supply the matching notes. Both steps work on the same articulation object, which carries
 * its state from one block to the next, so they run in this order once per block.
 */
#include "instruments/bow/BowPickAnalyser.h"

#include "bench/support/HopTimer.h"
#include "tests/support/NoteFrameScript.h"
#include "tests/support/StringFrameGenerator.h"

#include <random>
#include <vector>

namespace
{
    // One 128-sample block of pick analysis and body excitation for a cello at 48 kHz: eight note parts of decaying
    // tones re-picked every 100 ms, each entry a tracked note, or no parts and noise alone in the mixed plane with
    // fret noise on.
    void BowPickBlock (benchmark::State& state)
    {
        const bool eightParts = state.range (0) == 1;
        state.SetLabel (eightParts ? "eight note parts" : "noise only");
        constexpr double rate = 48000.0;
        BowInstrument instrument (0, rate, 0.48, 1.0, 0.0);
        StringFrameGenerator generator (rate);
        std::vector<SkelmorFrame::Voice> voices;
        BowNoteEntries entries;
        entries.count = eightParts ? 8 : 1;
        for (int32_t k = 0; k < 8 && eightParts; ++k)
            voices.push_back (ScriptedVoice ({ 0, 100 + k, 1, k, 40 + 5 * k, 40.0f + 5.0f * (float) k, 90.0f, 90.0f }));
        // Entries hold pointers into voices, so all voices are added before this loop: a later
        // push_back could move them and leave the pointers dangling. The noise case has a single
        // entry with no voice.
        for (int32_t k = 0; k < entries.count; ++k)
            entries.entries[(size_t) k] = { eightParts ? &voices[(size_t) k] : nullptr, 1, 1.0, 0.2, 1.0 };
        std::mt19937 noise (3);
        std::uniform_real_distribution<float> u (-0.02f, 0.02f);
        std::vector<float> out (128);
        int64_t block = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // 37 blocks of 128 samples last 98.7 ms. Block 0 also matches, so the tones sound from
            // the first pass.
            if (eightParts && block % 37 == 0)
                for (int32_t k = 0; k < 8; ++k)
                    generator.Start ({ k, (uint64_t) (100 + k), 82.4 * (1.0 + 0.3 * k), 0.3, 20.0 });
            StringBuffer plane = generator.Next (128);
            // With eight parts the mixed plane is cleared, leaving the signal in the parts alone.
            for (auto& x : plane.mix)
                x = eightParts ? 0.0f : u (noise);
            for (auto& v : voices)
                ++v.age;
            timer.Time ([&] {
                BowPickEvent event;
                AnalyseArticulation (event, instrument.cello.articulation, &plane, entries, 128);
                RenderBodyExcitation (instrument.cello.articulation, instrument.cello, entries, out.data(), 1.0);
            });
            ++block;
        }
        timer.Report (state);
        // Report has to come first, because these lines read its nanosecond counters, and a
        // counter that is absent reads as 0.
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
    }
}

BENCHMARK (BowPickBlock)->Arg (1)->Arg (0);
