/*
 * Times engine kind 0 on synthetic guitar phrases, in 128-sample hops. The engine is run in two
 * ways: as a chain assembled here around a scorer that is given the played notes, and through the
 * library's handle functions with the built-in scorer. Two further benchmarks cover building the
 * engine and the chord refinement on its own. Rewinding the audio and resetting state happen
 * between timed hops.
 */
#include "bench/support/HopTimer.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/live/TrackerEngineHandle.h"
#include "tracker_engine/stages/chord/ChordState.h"
#include "tracker_engine/stages/movement/MovementStream.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <malloc.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
    // The order is part of the benchmark interface: the phrase arguments 0 to 4 are compared
    // directly with these values, so a new phrase belongs at the end and in the registered
    // argument lists.
    enum Phrase { silence, singleNote, strum, alternatePicking, slide };

    PluckedNote Pluck (double onset, double duration, int string, double pitch)
    {
        PluckedNote note;
        note.onset = onset;
        note.duration = duration;
        note.string = string;
        note.pitch = pitch;
        return note;
    }

    PluckedRecording Play (int32_t rate, int64_t phrase)
    {
        PluckedGuitar guitar (rate, 11);
        switch (phrase)
        {
            case singleNote:
                guitar.Add (Pluck (0.05, 1.8, 1, 52.0));
                break;
            case strum:
                guitar.Strum (0.05, { 0, 2, 2, 1, 0, 0 }, 0.02, 1.8);
                break;
            // Twelve notes 0.15 s apart, each 0.14 s long, leave 10 ms between neighbours. The
            // last starts at 0.05 + 11 * 0.15 = 1.70 s and ends at 1.84 s, inside the two seconds
            // rendered.
            case alternatePicking:
                for (int i = 0; i < 12; ++i)
                    guitar.Add (Pluck (0.05 + 0.15 * i, 0.14, 2, i % 2 == 0 ? 57.0 : 59.0));
                break;
            // A single pluck whose pitch is bent by two semitones, from 52 to 54, with no second
            // attack.
            case slide:
            {
                auto note = Pluck (0.05, 1.8, 1, 52.0);
                note.bendSemitones = 2.0;
                note.bendDelay = 0.4;
                note.bendSeconds = 0.1;
                guitar.Add (note);
                break;
            }
            // Silence adds no note, but the guitar is still rendered, so its recording is made the
            // same way as the others.
            default:
                break;
        }
        return guitar.Play (2.0);
    }

    // The kind-0 chain (neighbors around movement around the innermost stream of profile 1), its scorer reporting the
    // played notes.
    struct OracleKind0
    {
        explicit OracleKind0 (const PluckedRecording& recording) : oracle (recording.truth)
        {
            auto innermost = std::make_unique<trial::LegatoStream> (recording.sampleRate, 1);
            // The scorer has to be attached before the move below: afterwards innermost is null,
            // and chain offers only the engine interface, not the LegatoStream's tracker.
            oracle.Attach (innermost->Tracker().scorer);
            auto moving = std::make_unique<movement::Stream> (recording.sampleRate, std::move (innermost));
            chain = std::make_unique<neighbors::Stream> (recording.sampleRate, std::move (moving));
        }

        // Declared before chain and therefore destroyed after it, so the oracle outlives the
        // stream it is attached to.
        OracleScorer oracle;
        std::unique_ptr<live::TrackerEngine> chain;
    };
}

// One 128-sample hop of engine kind 0 with the oracle scorer; args: rate, phrase (0 silence, 1 single note, 2 strum,
// 3 alternate picking, 4 slide). The phrase starts over after a Reset, outside the timing.
static void BM_Kind0Chain (benchmark::State& state)
{
    const auto rate = static_cast<int32_t> (state.range (0));
    const auto recording = Play (rate, state.range (1));
    OracleKind0 engine (recording);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { engine.chain->Process (recording.mono.data() + position, 128, nullptr, nullptr); });
        position += 128;
        // Rewinds as soon as no whole hop is left: two seconds at 48000 are 96000 samples, so this
        // happens after hop 750. The reset goes with the rewind, so that each pass begins from a
        // fresh chain.
        if (position + 128 > recording.mono.size())
        {
            engine.chain->Reset();
            position = 0;
        }
    }
    timer.Report (state);
}
BENCHMARK (BM_Kind0Chain)->ArgNames ({ "rate", "phrase" })->ArgsProduct ({ { 44100, 48000 }, { 0, 1, 2, 3, 4 } });

// The library's own kind 0 (CreateTrackerEngine (0, 48000)) per 128-sample block, its built-in scorer included.
static void BM_Kind0ChainLibrary (benchmark::State& state)
{
    const auto recording = Play (48000, state.range (0));
    auto* handle = CreateTrackerEngine (0, 48000.0);
    size_t position = 0;
    HopTimer timer;
    for (auto _ : state)
    {
        timer.Time ([&] { ProcessTrackerEngine (handle, recording.mono.data() + position, 128, nullptr, nullptr); });
        // The next block would end at position + 256, so this wraps before reading past the
        // recording. Unlike the oracle benchmark there is no reset here: the engine carries its
        // state from the end of the phrase into the next pass.
        position = position + 256 > recording.mono.size() ? 0 : position + 128;
    }
    timer.Report (state);
    DestroyTrackerEngine (handle);
}
BENCHMARK (BM_Kind0ChainLibrary)->ArgName ("phrase")->DenseRange (0, 4);

// Building and destroying engine kind 0, with the heap it holds while it lives.
static void BM_Kind0Construction (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    double held = 0.0;
    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto* handle = CreateTrackerEngine (0, rate);
        // Taken between creation and destruction, both of which count towards the measured time;
        // the last pass sets the counter.
        held = static_cast<double> (mallinfo2().uordblks - before);
        DestroyTrackerEngine (handle);
    }
    state.counters["heap_bytes"] = held;
}
BENCHMARK (BM_Kind0Construction)->ArgName ("rate")->Arg (44100)->Arg (48000)->Unit (benchmark::kMillisecond);

// The chord refinement per hop over a three-note chord: idle (one transform, six estimates) and with its top note
// stepped (two transforms, the coherence and confirmation estimates).
static void BM_ChordRefineHop (benchmark::State& state)
{
    constexpr int32_t rate = 48000;
    const bool stepped = state.range (0) != 0;
    // The top note is six times as strong as the two below it. Both variants share every other
    // parameter, so only the step itself differs between them.
    const auto audio = RenderHarmonicTones ({ { 52, 0.05f, 0, 3.0f },
                                              { 56, 0.05f, 0, 3.0f },
                                              { 59, 0.3f, 0, 3.0f, stepped ? 1.0 : 0.0, 0.3, 0.03 } },
                                            rate, rate);
    chord::ChordState chordState (rate);
    TrackerFrame inner;
    inner.count = 3;
    const float pitches[3] { 52.0f, 56.0f, 59.0f };
    // The reported pitches stay at 52, 56 and 59 even when the audio's top note steps away, which
    // leaves the step for the chord state to find. Keys run from 1 to 3 because a SteppedKey of 0
    // is read below as no step held.
    for (int32_t i = 0; i < 3; ++i)
        inner.notes[i] = { static_cast<uint64_t> (i + 1), pitches[i],
                           static_cast<float> (live::NoteFrequency (pitches[i])) };
    size_t position = 0;
    const auto hop = [&] {
        for (size_t i = 0; i < 128; ++i)
            chordState.PushSample (audio[position + i]);
        position += 128;
        // Refine gets a fresh copy each hop, so whatever it changes in the frame does not reach
        // the next hop's input. The header counts the samples pushed since the last rewind: 128
        // after the first hop, 256 after the second.
        TrackerFrame frame = inner;
        frame.header = position;
        chordState.Refine (frame);
    };
    HopTimer timer;
    for (auto _ : state)
    {
        // Stepped: only the hops while the step is held are timed; the run starts over when it ends.
        while (stepped && chordState.SteppedKey() == 0)
        {
            // These untimed hops run until a step is held; if the audio ends first, state and
            // position start over together.
            if (position + 128 > audio.size())
            {
                chordState.Reset();
                position = 0;
            }
            hop();
        }
        // The idle case never enters the loop above, so it is rewound here, after the 375 hops of
        // its 48000 samples. In the stepped case the loop's last hop may also have used up the
        // audio.
        if (position + 128 > audio.size())
        {
            chordState.Reset();
            position = 0;
        }
        timer.Time (hop);
    }
    timer.Report (state);
}
BENCHMARK (BM_ChordRefineHop)->ArgName ("stepped")->Arg (0)->Arg (1);
