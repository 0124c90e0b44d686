/*
 * Runs whole melodies through the module and through the bare processors, and requires identical
 * notes from both. Each melody, synthesised or rendered from samples, carries its true notes, so
 * the result can also be scored for how many were found. Check runs every model three ways: the
 * processor alone, the module analysing on the host's thread, and the module using its worker.
 * Frames become notes through a collector, which needs each frame's time to match the one the bare
 * run uses.
 */
#include "tests/tracker_modules/RecordingTavrel.h"

#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/track_offline/ExpressiveTracker.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    struct Recording
    {
        std::string name;
        int rate = 0;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // Eight notes, 0.4 s apart and 0.35 s long, the last ending at 3.35 s of 3.8 s. The string
    // follows the key: 45 goes to string 1, 52, 55 and 57 to string 3, and 60 and above to string
    // 5.
    Recording Plucked (int rate)
    {
        PluckedGuitar guitar (rate, 11);
        const int keys[] = { 45, 52, 57, 60, 64, 67, 62, 55 };
        for (int i = 0; i < 8; ++i)
        {
            PluckedNote note;
            note.onset = 0.2 + 0.4 * i;
            note.duration = 0.35;
            note.string = keys[i] < 50 ? 1 : keys[i] < 59 ? 3 : 5;
            note.pitch = keys[i];
            guitar.Add (note);
        }
        auto played = guitar.Play (3.8);
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        return { "plucked", rate, std::move (played.mono), std::move (played.truth) };
    }

    // On failure the result is empty and the reason is in error; the caller decides whether that
    // means a skip or a failed test.
    std::optional<Recording> Sampled (int rate, std::string& error)
    {
        std::vector<SampledGuitar::PhraseNote> phrase;
        const int keys[] = { 48, 52, 55, 60, 59, 55, 52 };
        for (int i = 0; i < 7; ++i)
            phrase.push_back ({ 0.2 + 0.4 * i, 0.35, keys[i], 100 });
        auto rendered = SampledGuitar::Render (phrase, SampledGuitar::kNylonGuitar, rate, error);
        if (! rendered)
            return std::nullopt;
        NoiseBeds::NormalisePeak (rendered->mono, -6.0);
        return Recording { "sampled", rate, std::move (rendered->mono), std::move (rendered->truth) };
    }

    struct ModelCase
    {
        float knob;
        TrackerKind kind;
    };

    // Compares without tolerance, because both sides should have done the same arithmetic. The
    // size checks come first, since the loops index both lists by the length of the first.
    bool SameNotes (const std::vector<TrackedNote>& a, const std::vector<TrackedNote>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (a[i].key != b[i].key || a[i].onset != b[i].onset || a[i].offset != b[i].offset
                || a[i].pitch.size() != b[i].pitch.size())
                return false;
            for (size_t p = 0; p < a[i].pitch.size(); ++p)
                if (a[i].pitch[p].pitch != b[i].pitch[p].pitch)
                    return false;
        }
        return true;
    }

    struct TrackingFixture : ::testing::Test
    {
        TrackingFixture() { ThreadedSkelmorModule::forceNormalPriorityWorker.store (true); }
        ~TrackingFixture() override { ThreadedSkelmorModule::forceNormalPriorityWorker.store (false); }

        // Makes a fresh API, engine and module for each run, so no knob or tracker state passes
        // from one model to the next. The engine is told whether it is offline before the module
        // exists.
        std::vector<TrackedNote> TrackThroughModule (const Recording& recording, float knob, bool offline)
        {
            TavrelTestAPI api;
            SkelmorEngine engine;
            engine.SetNonRealtime (offline);
            RecordingTavrel module (api, engine);
            StoreModulationValue (api.sources[1], knob);
            module.Prepare (false, recording.rate, 128);
            // Holds for both values of offline: the mode stays the same, and only the thread that
            // does the analysis differs.
            EXPECT_EQ (module.GetMode(), ThreadedSkelmorModule::workerMode);
            Play (module, recording.mono);

            TrackedNoteCollector collector;
            for (const auto& [hop, frame] : module.results)
                collector.AddFrame (frame, (hop + 1) * 256.0 / recording.rate);
            return collector.Notes();
        }

        void Check (const Recording& recording)
        {
            for (const ModelCase model : { ModelCase { 0.0f, TrackerKind::Monophonic },
                                           ModelCase { 0.5f, TrackerKind::Polyphonic },
                                           ModelCase { 1.0f, TrackerKind::Expressive } })
            {
                SCOPED_TRACE (testing::Message() << recording.name << " at " << recording.rate << " Hz, model knob "
                                                 << model.knob);
                std::vector<TrackedNote> alone;
                // The expressive tracker has its own factory; the other two kinds come from
                // CreateTracker.
                if (model.kind == TrackerKind::Expressive)
                    alone = RunTracker (*ExpressiveTracker::Create (recording.rate), recording.mono, recording.rate);
                else
                    alone = RunTracker (*CreateTracker (model.kind, recording.rate), recording.mono, recording.rate);
                const auto onHostThread = TrackThroughModule (recording, model.knob, true);
                const auto onWorker = TrackThroughModule (recording, model.knob, false);

                EXPECT_TRUE (SameNotes (onHostThread, alone));
                // Together with the check above, this ties the worker's notes to the bare
                // processor too, so scoring one of the three lists is enough.
                EXPECT_TRUE (SameNotes (onWorker, onHostThread));

                ScoreOptions options;
                options.onsetWindow = 0.1;
                const double seconds = (double) recording.mono.size() / recording.rate;
                const auto score = ScoreTracking (recording.truth, onWorker, seconds, options);
                // How many false notes each processor adds is held by its own baselines.
                EXPECT_GE (score.recall, 0.75) << FormatSummaryLine (score);
            }
        }
    };
}

// Every tracking model hears a plucked melody through the module as its processor hears it alone, whether the hops
// are analysed on the host's thread (offline) or on the worker.
TEST_F (TrackingFixture, PluckedMelodyInEveryModelAndMode)
{
    for (const int rate : { 44100, 48000 })
        Check (Plucked (rate));
}

TEST_F (TrackingFixture, SampledGuitarInEveryModelAndMode)
{
    std::string error;
    const auto recording = Sampled (44100, error);
    // Skips only where the instrument samples aren't installed. If they are installed and
    // rendering still fails, the assertion below reports it as an error.
    if (! recording && ! SampledGuitar::Installed())
        GTEST_SKIP() << error;
    ASSERT_TRUE (recording) << error;
    Check (*recording);
}
