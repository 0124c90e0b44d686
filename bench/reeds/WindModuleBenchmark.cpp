/*
 * Times the wind instruments as the rack runs them, a whole block through the node's processor
 * with eight held notes, and the pick detector on its own. The node benchmarks keep a master note
 * frame, hand the processor a copy for each block and then age the master, all but the processing
 * untimed. Their figures are given in microseconds and as a share of the block's length, so 1.0
 * would use up the whole block.
 */
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/SaxModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/NoteFrameScript.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
    // The node's index, which the processor and the parameter calls must share for the instrument
    // setting to reach it.
    constexpr int host = 5;
    constexpr double blockMicroseconds = 128.0 / 48000.0 * 1e6;

    // One 128-frame block at 48 kHz through the "Sax" node with eight held notes on the tenor (range(0) 0) or the
    // baritone (1), a fresh pick attack on the guitar's mono input every tenth block.
    void SaxProcess (benchmark::State& state)
    {
        const bool baritone = state.range (0) != 0;
        state.SetLabel (baritone ? "8 baritones" : "8 tenors");
        CabledModuleAPI api { host };
        SaxProcessor processor (api, host, LoadData {}, 48000);
        // The knob holds four instruments at steps of a third: 0 is the baritone and 1/3 the
        // tenor.
        api.SetParameterValue (host, SaxModule::instrument, baritone ? 0.0f : 1.0f / 3.0f);
        AudioBlock block (AudioBlock::mono, 128);
        std::vector<NoteRow> rows;
        // Keys 45, 47 and so on up to 59, each with its own id from 4001 to 4008, the same chord
        // as the eight-tenors comparison. The fourth field wraps at six, so the last two notes
        // share 0 and 1 with the first two.
        for (int32_t n = 0; n < 8; ++n)
            rows.push_back ({ 0, 4001 + n, 1, n % 6, 45 + 2 * n, 45.0f + 2.0f * (float) n, 64.0f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        bool extra = false;
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            // The processor works on this same block in place, so it is set back to one channel
            // before the input is written.
            block.SetChannelCount (1);
            MonoBuffer* in = block.GetMono();
            for (int32_t i = 0; i < 128; ++i)
                in->samples[i] = ++blocks % 10 == 0 && i < 64 ? 0.3f * (float) ((i * 7919) % 13 - 6) / 6.0f : 0.0f;
            // ProcessBlock takes the frame by a pointer it may write through; the copy keeps the
            // master as scripted. Only the ages change between blocks, so the notes go on as held
            // ones and do not start anew.
            SkelmorFrame notes = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &notes, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        timer.Report (state);
        // These are worked out from mean_ns and p99_ns, which the report above puts among the
        // counters, so the order matters.
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
        state.counters["mean_share_of_block"] = state.counters["mean_us"] / blockMicroseconds;
        state.counters["p99_share_of_block"] = state.counters["p99_us"] / blockMicroseconds;
        // The per-sample cost of one voice with its pick detector.
        state.counters["ns_per_voice_sample"] = state.counters["mean_ns"] / (8.0 * 128.0);
    }

    // One block of the "Reed" node with eight held clarinets in Bb.
    void ReedProcess (benchmark::State& state)
    {
        state.SetLabel ("8 clarinets in Bb");
        CabledModuleAPI api { host };
        ReedProcessor processor (api, host, LoadData {}, 48000);
        // 0.6 is 3/5, the fourth of the knob's six instruments, the clarinet in Bb.
        api.SetParameterValue (host, ReedModule::instrument, 0.6f);
        AudioBlock block (AudioBlock::mono, 128);
        std::vector<NoteRow> rows;
        // Keys 55 to 69 in whole tones, the same chord as the eight-clarinets comparison.
        for (int32_t n = 0; n < 8; ++n)
            rows.push_back ({ 0, 4001 + n, 1, n % 6, 55 + 2 * n, 55.0f + 2.0f * (float) n, 64.0f, 100.0f });
        SkelmorFrame frame = ScriptedFrame (rows, 0);
        bool extra = false;
        HopTimer timer;
        for (auto _ : state)
        {
            block.SetChannelCount (1);
            SkelmorFrame notes = frame;
            timer.Time ([&] { processor.ProcessBlock (block, &notes, &extra); });
            for (int32_t v = 0; v < frame.count; ++v)
                ++frame.voices[v].age;
        }
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
        state.counters["mean_share_of_block"] = state.counters["mean_us"] / blockMicroseconds;
    }

    // Takes the detector's callbacks and drops them, so that no voice's response to a pick is
    // counted in the detector's cost.
    struct Ignore final : reeds::PickArticulation
    {
        void PickHeard (double, bool) override {}
    };

    // ns per sample of the lead's pick detector, a pick every tenth block: on the mono pick (range(0) 0) or on a
    // string plane of eight entries (1).
    void PickDetectorSample (benchmark::State& state)
    {
        const bool strings = state.range (0) != 0;
        state.SetLabel (strings ? "string plane, 8 entries" : "mono");
        reeds::PickDetector detector;
        detector.Prepare (48000.0);
        Ignore voice;
        float pick[128] {};
        auto plane = std::make_unique<StringBuffer>();
        plane->rate = 48000.0;
        plane->count = 128;
        for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
        {
            // The ids start at 7, so the first string carries the id that SelectSource and
            // EndNoteLogic are given below.
            plane->strings[s].id = 7 + (uint64_t) s;
            plane->strings[s].count = 128;
        }
        int64_t blocks = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int32_t i = 0; i < 128; ++i)
                pick[i] = ++blocks % 10 == 0 && i < 64 ? 0.3f * (float) ((i * 7919) % 13 - 6) / 6.0f : 0.0f;
            if (strings)
            {
                // The plane carries the pick signal as its mix and half of it on every string, so
                // all strings have the same input.
                std::copy (pick, pick + 128, plane->mix);
                for (auto& record : plane->strings)
                    for (int32_t i = 0; i < 128; ++i)
                        record.entries[i].sample = 0.5f * pick[i];
            }
            // Exactly one of the two sources is passed and the other is null, which is how the two
            // cases of the benchmark differ.
            detector.SelectSource (reeds::PickDetector::leadMono, 0.65, 7, false, strings ? nullptr : pick,
                                   strings ? plane.get() : nullptr, 128);
            // The plane's position moves on by the block's 128 samples, so successive blocks
            // follow one another without a gap.
            plane->position += 128;
            detector.EndNoteLogic (7);
            // Only the per-sample calls are timed; filling the input and choosing the source are
            // left out.
            timer.Time ([&] {
                for (int32_t i = 0; i < 128; ++i)
                    benchmark::DoNotOptimize (detector.ProcessSample (i, voice));
            });
        }
        timer.Report (state);
        state.counters["ns_per_sample"] = state.counters["mean_ns"] / 128.0;
    }
}

BENCHMARK (SaxProcess)->Arg (0)->Arg (1);
BENCHMARK (PickDetectorSample)->Arg (0)->Arg (1);
BENCHMARK (ReedProcess);
