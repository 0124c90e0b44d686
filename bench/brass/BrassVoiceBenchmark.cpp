#include "instruments/brass/BassTrombone.h"
#include "instruments/brass/Cimbasso.h"
#include "instruments/brass/FrenchHornVoice.h"
#include "instruments/brass/TenorTromboneVoice.h"
#include "instruments/brass/TrumpetVoice.h"
#include "instruments/brass/TubaVoice.h"
#include "modules/framework/AudioBlock.h"
#include "tests/support/StringFrameGenerator.h"

#include "bench/support/FlushToZero.h"
#include "bench/support/HopTimer.h"
#include "bench/support/ThreadClock.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
    constexpr int blockSize = 128;
    constexpr double rate = 48000.0;

    brass::BrassNoteInput Note (uint64_t id, double pitch)
    {
        brass::BrassNoteInput note;
        note.noteId = id;
        note.pitch = pitch;
        note.strike = 0.8;
        note.breath = 0.7;
        note.embouchure = 0.5;
        note.tongue = 0.6;
        return note;
    }

    template <typename V>
    struct Player
    {
        Player()
        {
            voice->Prepare (rate);
            tracker.Prepare (rate);
        }
        void Render (const brass::BrassNoteInput& note) { voice->RenderBlock (tracker, out, blockSize, note); }

        std::unique_ptr<V> voice = std::make_unique<V>();
        brass::StringAttackTracker tracker;
        float out[blockSize] {};
    };
    using Voice = Player<brass::TenorTromboneVoice>;

    // Times a voice's hops of 128 samples of note after 300 hops to settle, with beforeHop (hop index, note) run
    // untimed before each; reports ns per sample.
    template <typename V, typename BeforeHop>
    void TimeHops (benchmark::State& state, Player<V>& v, brass::BrassNoteInput note, BeforeHop&& beforeHop)
    {
        for (int b = 0; b < 300; ++b)
            v.Render (note);
        HopTimer timer;
        int64_t hop = 0;
        for (auto _ : state)
        {
            beforeHop (hop++, note);
            timer.Time ([&] { v.Render (note); });
            benchmark::DoNotOptimize (v.out[0]);
        }
        timer.Report (state);
        state.counters["ns_per_sample"] = state.counters["mean_ns"] / blockSize;
    }

    // A slur between a and b every 10 ms (four hops).
    void Alternate (int64_t hop, brass::BrassNoteInput& note, double a, double b)
    {
        note.pitch = (hop / 4) % 2 == 0 ? a : b;
        note.legato = true;
    }

    enum TickCase { locked, unlocked, vibrato, crossfade };
    constexpr const char* tickCaseNames[] { "locked", "unlocked", "vibrato", "crossfade" };

    // ns per sample of a voice rendering 128 samples a hop.
    void BrassTick (benchmark::State& state)
    {
        const auto which = static_cast<TickCase> (state.range (0));
        state.SetLabel (tickCaseNames[which]);
        Voice v;
        auto note = Note (1, 50.0);
        note.vibrato = which == vibrato ? 1.0 : 0.0;
        TimeHops (state, v, note, [&] (int64_t hop, brass::BrassNoteInput& n) {
            if (which == unlocked)
            {
                // Held below the hold time, the tone never takes over.
                v.voice->tone.heldSamples = 0;
                v.voice->tone.blend = v.voice->tone.blendTarget = 0.0;
            }
            // Partials 3 and 4 alternating keep a partial change running.
            if (which == crossfade)
                Alternate (hop, n, 50.0, 57.0);
        });
    }

    enum ValvedCase { plain, extra, valvedVibrato, valveGlide };

    // The trumpet with its mute seated, the horn with the hand deep in the bell, as the extra case.
    struct TrumpetCase
    {
        using V = brass::TrumpetVoice;
        static constexpr const char* names[] { "plain", "mute", "vibrato", "valve glide" };
        // 58 is open, 57 valve 2.
        static constexpr double open = 58.0, fingered = 57.0;
        static void Extra (V& v, bool on) { v.muteTarget = on ? 1.0 : 0.0; }
    };
    struct HornCase
    {
        using V = brass::FrenchHornVoice;
        static constexpr const char* names[] { "hand 0.4", "hand 1", "vibrato", "valve glide" };
        // 53 is partial 4 open, 52 valve 2.
        static constexpr double open = 53.0, fingered = 52.0;
        static void Extra (V& v, bool on) { v.handTarget = on ? 1.0 : 0.4; }
    };

    // ns per sample of a valved voice rendering 128 samples a hop.
    template <typename Case>
    void ValvedTick (benchmark::State& state)
    {
        const auto which = static_cast<ValvedCase> (state.range (0));
        state.SetLabel (Case::names[which]);
        Player<typename Case::V> v;
        Case::Extra (*v.voice, which == extra);
        auto note = Note (1, Case::open);
        note.vibrato = which == valvedVibrato ? 1.0 : 0.0;
        // The open note and one a valve lowers alternating keep a valve moving.
        TimeHops (state, v, note, [&] (int64_t hop, brass::BrassNoteInput& n) {
            if (which == valveGlide)
                Alternate (hop, n, Case::open, Case::fingered);
        });
    }

    enum BassCase { bassLocked, pedal, rotorGlide };
    constexpr const char* bassCaseNames[] { "locked", "pedal", "rotor glide" };

    // ns per sample of a bass trombone voice rendering 128 samples a hop.
    void BassTromboneTick (benchmark::State& state)
    {
        const auto which = static_cast<BassCase> (state.range (0));
        state.SetLabel (bassCaseNames[which]);
        Player<brass::BassTrombone> v;
        // 46 (open) and 39 (F rotor) alternating keep a rotor moving and the intonation bent.
        TimeHops (state, v, Note (1, which == pedal ? 30.0 : 46.0), [&] (int64_t hop, brass::BrassNoteInput& n) {
            if (which == rotorGlide)
                Alternate (hop, n, 46.0, 39.0);
        });
    }

    enum TubaCase { tubaHeld, tubaValveGlide };
    constexpr const char* tubaCaseNames[] { "held", "valve glide" };

    // ns per sample of a tuba voice rendering 128 samples a hop.
    void TubaTick (benchmark::State& state)
    {
        const auto which = static_cast<TubaCase> (state.range (0));
        state.SetLabel (tubaCaseNames[which]);
        Player<brass::TubaVoice> v;
        // 34 (open) and 27 (valves 1 and 4) alternating keep two valves moving.
        TimeHops (state, v, Note (1, 34.0), [&] (int64_t hop, brass::BrassNoteInput& n) {
            if (which == tubaValveGlide)
                Alternate (hop, n, 34.0, 27.0);
        });
    }

    // ns per sample of a cimbasso voice on note 30, whose sixteen body bands all lie below their limit.
    void CimbassoTick (benchmark::State& state)
    {
        Player<brass::Cimbasso> v;
        state.SetLabel ("16 bands");
        TimeHops (state, v, Note (1, 30.0), [] (int64_t, brass::BrassNoteInput&) {});
        state.counters["bands"] = v.voice->body.activeBands;
    }

    // One block of a voice following a plucked string's note, watching the string plane for attacks.
    void BrassRenderBlock (benchmark::State& state)
    {
        const FlushToZero ftz (state.range (0) != 0);
        state.SetLabel (state.range (0) != 0 ? "ftz" : "no ftz");
        Voice v;
        StringFrameGenerator strings (rate);
        strings.Start ({ 1, 7, 146.83, 0.2, 6.0 });
        auto note = Note (7, 50.0);
        note.pickAttack = 0.8;
        HopTimer timer;
        for (auto _ : state)
        {
            const auto plane = strings.Next();
            note.strings = &plane;
            timer.Time ([&] { v.Render (note); });
            benchmark::DoNotOptimize (v.out[0]);
        }
        timer.ReportWithMicroseconds (state);
    }

    // Sixty seconds of silence after a note, flush-to-zero off: no block may cost much more than the usual one, as
    // it would if levels decayed into subnormals.
    void BrassSilence (benchmark::State& state)
    {
        const FlushToZero ftz (false);
        for (auto _ : state)
        {
            Voice v;
            std::vector<float> input (blockSize, 0.0f);
            input[0] = 0.5f;
            auto note = Note (3, 50.0);
            note.pickAttack = 1.0;
            note.monoIn = input.data();
            v.Render (note);
            input[0] = 0.0f;
            for (int b = 0; b < 200; ++b)
                v.Render (note);
            note.noteId = 0;
            // The release and the air die away first.
            for (int b = 0; b < (int) (rate / blockSize); ++b)
                v.Render (note);
            // Filled beforehand, so that no page is first touched while a block is timed.
            std::vector<double> nanoseconds ((size_t) (60.0 * rate / blockSize), 0.0);
            for (auto& ns : nanoseconds)
            {
                const double start = ThreadNanoseconds();
                v.Render (note);
                ns = ThreadNanoseconds() - start;
            }
            auto sorted = nanoseconds;
            std::nth_element (sorted.begin(), sorted.begin() + (ptrdiff_t) sorted.size() / 2, sorted.end());
            const double median = sorted[sorted.size() / 2];
            int64_t slow = 0;
            for (const double ns : nanoseconds)
                slow += ns > 5.0 * median ? 1 : 0;
            state.counters["median_ns"] = median;
            state.counters["blocks_over_5x_median"] = (double) slow;
            // A busy machine interrupts a few blocks anywhere; subnormal levels would slow every block from some
            // point on, which moves the 99th percentile.
            std::nth_element (sorted.begin(), sorted.begin() + (ptrdiff_t) (0.99 * (double) sorted.size()), sorted.end());
            state.counters["p99_over_median"] = sorted[(size_t) (0.99 * (double) sorted.size())] / median;
        }
    }
}

BENCHMARK (BrassTick)->DenseRange (locked, crossfade);
BENCHMARK (ValvedTick<TrumpetCase>)->Name ("TrumpetTick")->DenseRange (plain, valveGlide);
BENCHMARK (ValvedTick<HornCase>)->Name ("HornTick")->DenseRange (plain, valveGlide);
BENCHMARK (BassTromboneTick)->DenseRange (bassLocked, rotorGlide);
BENCHMARK (TubaTick)->DenseRange (tubaHeld, tubaValveGlide);
BENCHMARK (CimbassoTick);
BENCHMARK (BrassRenderBlock)->Arg (0)->Arg (1);
BENCHMARK (BrassSilence)->Iterations (1)->Unit (benchmark::kMillisecond);
