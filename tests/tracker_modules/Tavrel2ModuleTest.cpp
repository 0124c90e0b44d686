/*
 * Plays synthetic audio through a RecordingTavrel and compares its recorded frames, hops and
 * levels with a reference processor fed by hand. The reference path repeats the module's input
 * steps, offset removal and scaling, so most comparisons can demand exact equality. Other tests
 * switch models during playback while counting allocations, feed non-finite samples, and offer
 * hops the module must refuse. The last one checks the summary that condenses a frame into the
 * newest values of its voices.
 */
#include "tests/tracker_modules/RecordingTavrel.h"

#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/modules/OutputNoteSummary.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // A strum at 0.1 s, then single notes at 1.0, 1.35, 1.7 and 2.05 s with pitches 52, 55, 58 and
    // 61. Each lasts 0.3 s, which leaves 50 ms before the next onset, and the last one ends at
    // 2.35 s, inside the 2.5 s played.
    std::vector<float> Phrase (int rate)
    {
        PluckedGuitar guitar (rate, 7);
        guitar.Strum (0.1, { -1, 0, 2, 2, 1, 0 }, 0.03, 0.8);
        for (int i = 0; i < 4; ++i)
        {
            PluckedNote note;
            note.onset = 1.0 + 0.35 * i;
            note.duration = 0.3;
            note.string = 2 + i % 3;
            note.pitch = 52 + 3 * i;
            guitar.Add (note);
        }
        return guitar.Play (2.5).mono;
    }

    struct Fixture : ::testing::Test
    {
        // The flag belongs to the class and not to one module, so it is set before a test body
        // makes a module and cleared after that module is gone; left set, it would carry over into
        // later tests.
        Fixture() { ThreadedSkelmorModule::forceNormalPriorityWorker.store (true); }
        ~Fixture() override { ThreadedSkelmorModule::forceNormalPriorityWorker.store (false); }

        // The order matters: the constructor writes the knobs, so they are stored after it, and
        // Prepare comes last so that the first processor is already the requested model. The
        // default gain knob of 0 is a factor of 1.
        std::unique_ptr<RecordingTavrel> Make (float modelKnob, int rate, bool offline, float gainKnob = 0.0f)
        {
            engine.SetNonRealtime (offline);
            auto module = std::make_unique<RecordingTavrel> (api, engine);
            StoreModulationValue (api.sources[1], modelKnob);
            StoreModulationValue (api.sources[2], gainKnob);
            module->Prepare (false, rate, 128);
            return module;
        }

        TavrelTestAPI api;
        SkelmorEngine engine;
    };
}

// Each hop's frame is the one its processor makes of the gained input, free of offset, times 0.1 (harmonic levels squared in the
// monophonic model), marked as a "Tavrel 3" frame with the hop's duration.
TEST_F (Fixture, HopFramesAreTheProcessorFramesOfTheModel)
{
    struct Case
    {
        float knob;
        TrackerKind kind;
        bool squared;
    };
    for (const int rate : { 44100, 48000 })
        // The expressive model's frames are the highway tracker's (TrackingFixture compares them).
        for (const Case c : { Case { 0.0f, TrackerKind::Monophonic, true }, Case { 0.5f, TrackerKind::Polyphonic, false } })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, knob " << c.knob);
            const auto samples = Phrase (rate);
            auto module = Make (c.knob, rate, true);
            Play (*module, samples);
            // The module removes the input's offset before analysing, so the reference must do the
            // same or the exact comparisons below would fail.
            auto heard = samples;
            TrackerInputDcBlocker offsetFree;
            offsetFree.Prepare (rate);
            offsetFree.Process (0, heard.data(), (int32_t) heard.size());

            auto processor = CreateTracker (c.kind, rate);
            auto frame = std::make_unique<SkelmorFrame>();
            // The two sides may number their notes differently. The first sighting of a module id
            // records its partner, and later sightings must show the same one.
            std::map<int32_t, int32_t> ids;
            size_t next = 0;
            int voices = 0;
            float hop[256];
            // Only whole hops are analysed; a remainder shorter than 256 samples is left out.
            for (size_t first = 0, index = 0; first + 256 <= samples.size(); first += 256, ++index)
            {
                // The product is formed in double and then rounded to float; scaling by a float
                // 0.1f could change the last bit and break the equality checks.
                for (int i = 0; i < 256; ++i)
                    hop[i] = (float) (heard[first + (size_t) i] * 0.1);
                RecognitionReport report;
                // The processor may give no frame for a hop. The module must then have recorded
                // none either, so next stays where it is while index moves on.
                if (! processor->Process (hop, 256, *frame, report))
                    continue;
                ASSERT_LT (next, module->results.size());
                const auto& [at, out] = module->results[next++];
                ASSERT_EQ (at, (int32_t) index);
                EXPECT_EQ (out.flags, 2);
                // At 48000 Hz this is about 5.33 ms, at 44100 Hz about 5.80 ms.
                EXPECT_EQ (out.msPerStep, (float) (256.0 / rate * 1000.0));
                ASSERT_EQ (out.count, frame->count) << index;
                for (int32_t v = 0; v < out.count; ++v)
                {
                    const auto& mine = out.voices[v];
                    const auto& theirs = frame->voices[v];
                    EXPECT_EQ (ids.try_emplace (mine.nid, theirs.nid).first->second, theirs.nid);
                    EXPECT_EQ (mine.key, theirs.key);
                    EXPECT_EQ (mine.age, theirs.age);
                    EXPECT_EQ (mine.NewestPitch(), theirs.NewestPitch());
                    EXPECT_EQ (mine.NewestPressure(), theirs.NewestPressure());
                    for (int h = 0; h < SkelmorFrame::harmonicCount; ++h)
                    {
                        const auto& level = theirs.harmonics[h].level;
                        EXPECT_EQ (mine.harmonics[h].level, c.squared ? level * level : level);
                        EXPECT_EQ (mine.harmonics[h].rawLevel, theirs.harmonics[h].rawLevel);
                    }
                    ++voices;
                }
            }
            // Catches extra frames that the module made after or beyond those of the processor.
            EXPECT_EQ (next, module->results.size());
            // Without this, a run of empty frames would pass, as the voice loop would have nothing
            // to compare.
            EXPECT_GT (voices, 100);
        }
}

TEST_F (Fixture, InputGainScalesTheHopAndTheLevel)
{
    // Sixteen hops of 256 samples, so the last recorded hop is exactly the end of the tone.
    std::vector<float> tone (4096);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) (0.01 * std::sin (twoPi * 440.0 * (double) i / 48000.0));

    for (const auto& [knob, factor] : { std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 10.0f } })
    {
        SCOPED_TRACE (knob);
        auto module = Make (1.0f, 48000, true, knob);
        Play (*module, tone);
        auto heard = tone;
        TrackerInputDcBlocker offsetFree;
        offsetFree.Prepare (48000);
        offsetFree.Process (0, heard.data(), (int32_t) heard.size());
        const size_t first = tone.size() - 256;
        for (size_t i = 0; i < 256; ++i)
            ASSERT_EQ (module->lastHop[i], knob == 0.0f ? heard[first + i] : heard[first + i] * module->GetInputGain()) << i;
        // A sine of amplitude 0.01 has an RMS of about 0.00707; with the gain knob at 1 the level
        // must read about 0.0707, and the tolerance grows by the same factor.
        EXPECT_NEAR (module->GetInputRms(), factor * 0.01 / std::sqrt (2.0), 2e-4 * factor);
    }
}

// Changing the model or the lowest string while notes sound: the new processors are built elsewhere and swapped in
// at a hop boundary, and the hops and reconfigurations in between allocate and free nothing.
TEST_F (Fixture, ModelAndTuningChangesWhilePlayingAllocateNothingWhereTheAnalysisRuns)
{
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "host thread" : "worker");
        const auto samples = Phrase (44100);
        auto module = Make (0.5f, 44100, offline);
        ASSERT_EQ (module->GetAppliedModel(), 2);
        // Half a second is played before counting starts, so first-time work isn't part of the
        // count.
        Play (*module, samples, 0, 44100 / 2);
        // Storing a frame for each hop would itself need memory and spoil the count.
        module->keepResults = false;

        AudioThreadAllocations::Reset();
        size_t position = 44100 / 2;
        // Feeds blocks of 128 samples until the condition holds or ten seconds pass, and returns
        // the condition itself, so a timeout fails the caller's check instead of hanging. The
        // phrase repeats; taking the position modulo size minus 128 keeps a whole block available
        // to copy.
        const auto playUntil = [&] (const std::function<bool()>& done)
        {
            AudioBlock block;
            block.count = 128;
            block.SetChannelCount (1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! done() && std::chrono::steady_clock::now() < until)
            {
                std::copy_n (samples.begin() + (std::ptrdiff_t) (position % (samples.size() - 128)), 128,
                             block.monoPlane->samples);
                position += 128;
                {
                    // Covers only Process; copying the input, waiting and sleeping stay outside
                    // the marked section.
                    AudioThreadAllocations::ScopedAudioThread audio;
                    module->Process (&block, nullptr, nullptr);
                }
                module->WaitForAnalysis();
                // Leaves real time for the new processors to be finished, as they are built away
                // from this loop.
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
            return done();
        };

        StoreModulationValue (api.sources[1], 0.0f);
        EXPECT_TRUE (playUntil ([&] { return module->GetAppliedModel() == 1; }));
        // The tuning and the model change together, and the wait ends only when both have been
        // applied.
        api.tuning[0] = 38;
        StoreModulationValue (api.sources[1], 1.0f);
        EXPECT_TRUE (playUntil ([&] { return module->GetAppliedModel() == 3 && module->GetAppliedLowestNote() == 38; }));
        // Asks for a rebuild with no setting changed, then plays at least 41 more hops so that the
        // swap falls inside the counted stretch.
        module->RequestReconfigure();
        const int32_t before = module->hops.load();
        EXPECT_TRUE (playUntil ([&] { return module->hops.load() > before + 40; }));
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    }
}

TEST_F (Fixture, NonFiniteInputLeavesTheTrackerWorking)
{
    auto samples = Phrase (44100);
    // The index alternates between even and odd, so NaN and infinity take turns. The damage ends
    // at about 0.09 s, before the strum at 0.1 s, so the notes are intact and any failure comes
    // from state left behind in the filter or tracker.
    for (size_t i = 0; i < 4000; i += 7)
        samples[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    auto module = Make (0.5f, 44100, true);
    Play (*module, samples);
    int voices = 0;
    for (const auto& result : module->results)
        voices += result.frame.count;
    EXPECT_GT (voices, 100);
    EXPECT_TRUE (std::isfinite (module->GetInputRms()));
}

TEST_F (Fixture, OnlyWholeHopsOfAConfiguredModuleAreAnalysed)
{
    auto module = Make (0.5f, 44100, true);
    AudioBlock hop (AudioBlock::none, 128);
    hop.SetChannelCount (1);
    // The qualified name bypasses any override in RecordingTavrel and calls the module's own
    // method. A hop of 128 samples is too short for it.
    EXPECT_EQ (module->Tavrel2Module::AnalyseHop256 (hop), nullptr);
    EXPECT_EQ (module->AnalyseHop128 (hop), nullptr);

    module->ReleaseAnalysis();
    AudioBlock full (AudioBlock::none, 256);
    full.SetChannelCount (1);
    // A full hop this time, so the null can come only from the released analysis; the applied
    // model then reads 0.
    EXPECT_EQ (module->Tavrel2Module::AnalyseHop256 (full), nullptr);
    EXPECT_EQ (module->GetAppliedModel(), 0);
}

TEST (OutputNoteSummary, TakesTheNewestValuesOfUpToSixVoices)
{
    SkelmorFrame frame;
    frame.count = 8;
    for (int v = 0; v < 8; ++v)
    {
        auto& voice = frame.voices[v];
        voice.age = 10 + v;
        voice.pitchHead = v;
        voice.pitch[v] = 40.0f + (float) v;
        // The slot before the head holds an older value that must not be picked. For voice 0 the
        // index wraps to 19, the end of the ring of 20.
        voice.pitch[(v + 19) % 20] = 1.0f;
        voice.pressureHead = 19 - v;
        voice.pressure[19 - v] = v % 2 == 0 ? 0.5f : 3.0f;
    }

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &frame);
    ASSERT_EQ (summary.count, 6);
    for (int v = 0; v < 6; ++v)
    {
        EXPECT_EQ (summary.age[v], 10 + v);
        EXPECT_EQ (summary.pitch[v], 40.0f + (float) v);
        // Pressure has a lower limit of 1: 0.5 is raised to 1.0, while 3.0 passes unchanged.
        EXPECT_EQ (summary.pressure[v], v % 2 == 0 ? 1.0f : 3.0f);
    }
    EXPECT_EQ (summary.pitch[6], 0.0f);

    frame.count = -2;
    SummarizeOutputNotes (summary, &frame);
    // A negative count is passed on as it is and no voice is written, so the earlier ages remain.
    EXPECT_EQ (summary.count, -2);
    EXPECT_EQ (summary.age[0], 10);
    SummarizeOutputNotes (summary, nullptr);
    // A null frame clears only the count. Old values stay in the arrays, so a reader must go by
    // the count.
    EXPECT_EQ (summary.count, 0);
    EXPECT_EQ (summary.pitch[1], 41.0f);
}
