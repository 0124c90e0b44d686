#include "instruments/bow/BowModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <malloc.h>

#include <chrono>
#include <vector>

namespace
{
    constexpr int host = 5;

    enum SectionCase { solo, unisonQuartet, mixedDivisi, eightViolins };
    constexpr const char* sectionCaseNames[] { "solo cello", "quartet of cellos in unison", "Mixed quartet in divisi",
                                               "8 violins with vibrato" };

    // One 128-frame block of the "Bow Section" node at the rate given, once the notes have sounded for a second: a
    // solo cello on one note; four cellos in unison on one note; the Mixed quartet on a three-note chord in divisi;
    // eight violins on one note, loose (tightness 0), so that every chair's vibrato and variation runs.
    void BowProcess (benchmark::State& state)
    {
        const auto which = static_cast<SectionCase> (state.range (0));
        const auto rate = (int32_t) state.range (1);
        state.SetLabel (sectionCaseNames[which]);
        CabledModuleAPI api { host };
        BowProcessor processor (api, host, LoadData {}, rate);
        const auto knob = [&] (int32_t index, float value) { api.SetParameterValue (host, index, value); };
        switch (which)
        {
            case solo: knob (BowModule::lineup, 0.25f); knob (BowModule::players, 0.0f); break;
            case unisonQuartet: knob (BowModule::lineup, 0.25f); knob (BowModule::divisi, 0.0f); break;
            case mixedDivisi: break;
            case eightViolins: knob (BowModule::lineup, 0.75f); knob (BowModule::players, 1.0f); knob (BowModule::tightness, 0.0f); break;
        }
        std::vector<NoteRow> rows;
        if (which == mixedDivisi)
            for (int32_t n = 0; n < 3; ++n)
                rows.push_back ({ 0, 4001 + n, 1, n, 36 + 12 * n, 36.0f + 12.0f * (float) n + (n == 2 ? 7.0f : 0.0f), 90.0f, 90.0f });
        else
            rows.push_back ({ 0, 4001, 1, 0, which == eightViolins ? 74 : 50, which == eightViolins ? 74.0f : 50.0f, 90.0f, 90.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        AudioBlock block (AudioBlock::mono, 128);
        block.GetMono();
        block.GetStereo();
        bool extra = false;
        const auto run = [&] {
            block.SetChannelCount (1);
            SkelmorFrame in = frame;
            processor.ProcessBlock (block, &in, &extra);
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        };
        for (int32_t b = 0; b < rate / 128; ++b)
            run();
        HopTimer timer;
        for (auto _ : state)
            timer.Time (run);
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
        state.counters["share_of_2.67ms"] = state.counters["mean_ns"] / 2.667e6;
    }

    // Building the section of 32 players for a new rate, off the audio thread, and the heap it keeps.
    void BowPrepare (benchmark::State& state)
    {
        CabledModuleAPI api { host };
        BowProcessor processor (api, host, LoadData {}, 22050);
        const auto rate = (int32_t) state.range (0);
        for (auto _ : state)
        {
            state.PauseTiming();
            processor.PrepareModule (16000, 128); // no section
            const auto before = mallinfo2().uordblks;
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            processor.PrepareModule (rate, 128);
            state.counters["prepare_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            state.counters["section_MB"] = (double) ((long) mallinfo2().uordblks - (long) before) / 1.0e6;
        }
    }
}

BENCHMARK (BowProcess)->ArgsProduct ({ { solo, unisonQuartet, mixedDivisi, eightViolins }, { 44100, 48000 } });
BENCHMARK (BowPrepare)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (3);
