/*
 * Times reed voices directly, without the node around them: one voice of each kind with its taps
 * cached or rebuilt, and eight voices together against the length of a block. Voices are set up by
 * hand and played for a second before timing, so the figures are for held notes and not for their
 * start.
 */
#include "instruments/reeds/ReedVoice.h"

#include "bench/support/FlushToZero.h"
#include "bench/support/HopTimer.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr const char* names[6] = { "English horn", "bassoon", "oboe", "clarinet in Bb", "bass clarinet", "clarinet in Eb" };
    // Indexed by the voice's kind, like the names above, so both tables must keep the same order.
    constexpr double pitches[6] = { 65.0, 45.0, 72.0, 62.0, 48.0, 70.0 };

    // Returns a voice already sounding. The slot is also added to the pitch in semitones, so
    // voices of one kind in different slots play different notes.
    std::unique_ptr<reeds::ReedVoice> Playing (uint32_t kind, int32_t slot)
    {
        auto v = std::make_unique<reeds::ReedVoice>();
        v->Prepare (slot, rate);
        v->kind = kind;
        // Setting both pitches alike starts the voice on its note, with no glide towards it.
        v->targetPitch = v->smoothedPitch = pitches[kind] + slot;
        v->gate = v->active = true;
        // The swell takes 6 ms, which is 288 samples at 48 kHz, so the step is 1/288 per sample.
        v->swellRate = 1.0 / (0.006 * rate);
        v->attackStrength = 0.7;
        v->UpdateControls();
        for (int i = 0; i < (int) rate; ++i)
            v->RenderSample (0.0, 0.0);
        return v;
    }

    // ns per sample of one voice, 128 samples a hop, flush-to-zero on as in the host's callback; range(1) forces a
    // tap rebuild at every control update by moving the pitch a little each hop.
    void ReedRenderSample (benchmark::State& state)
    {
        const FlushToZero ftz (true);
        const auto kind = (uint32_t) state.range (0);
        const bool rebuild = state.range (1) != 0;
        state.SetLabel (std::string (names[kind]) + (rebuild ? ", taps rebuilt" : ", taps cached"));
        auto v = Playing (kind, 0);
        float out[128];
        HopTimer timer;
        int64_t hop = 0;
        for (auto _ : state)
        {
            timer.Time ([&] {
                for (int32_t i = 0; i < 128; ++i)
                {
                    // Four times in 128 samples the pitch flips between the base and 0.01 semitone
                    // above it. Here hop counts these moves and not the timed hops.
                    if (rebuild && i % 32 == 0)
                        v->targetPitch = v->smoothedPitch = pitches[kind] + 0.01 * (double) (++hop % 2);
                    out[i] = v->RenderSample (0.0, 0.0);
                }
            });
            benchmark::DoNotOptimize (out[0]);
        }
        timer.Report (state);
        // The timer's report must come first, as it fills in mean_ns; reading a counter that is
        // not there would give zero.
        state.counters["ns_per_sample"] = state.counters["mean_ns"] / 128.0;
    }

    // Eight clarinets and bassoons, 128 samples each: the share of a 2.67 ms block at 48 kHz.
    void ReedEightVoices (benchmark::State& state)
    {
        const FlushToZero ftz (true);
        std::vector<std::unique_ptr<reeds::ReedVoice>> voices;
        for (int32_t k = 0; k < 8; ++k)
            voices.push_back (Playing (k % 2 == 0 ? reeds::ClarinetBb : reeds::Bassoon, k));
        float out[128];
        HopTimer timer;
        for (auto _ : state)
        {
            timer.Time ([&] {
                for (auto& v : voices)
                    for (int32_t i = 0; i < 128; ++i)
                        out[i] += v->RenderSample (0.0, 0.0);
            });
            benchmark::DoNotOptimize (out[0]);
        }
        timer.Report (state);
        // The mean covers all eight voices, and the block lasts about 2666667 ns, so a mean of
        // 266667 ns reads as 0.1.
        state.counters["share_of_block"] = state.counters["mean_ns"] / (128.0 / rate * 1e9);
    }
}

BENCHMARK (ReedRenderSample)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 } });
BENCHMARK (ReedEightVoices);
