/*
 * Runs a scripted engine offline over silence and checks the note list that RunTrackerEngine
 * builds from its frames: whole-number key, onset and offset in seconds, and one pitch value per
 * hop.
 */
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tools/track_offline/TrackerEngineRun.h"
#include "tracker_engine/live/TrackerEngineHandle.h"

#include <gtest/gtest.h>

TEST (TrackerEngineRunTest, FollowsTheEnginesNotesByKey)
{
    const auto build = [] (int, double) -> std::unique_ptr<live::TrackerEngine> {
        std::vector<ScriptedNote> script { { 0, 9, 64.2f }, { 3, 5, 40.0f }, { 0, 2, 1.2f } };
        for (int i = 0; i < 5; ++i)
            script.push_back ({ 7, 7, 70.0f + static_cast<float> (i) });
        return std::make_unique<ScriptedTrackerEngine> (std::move (script));
    };
    auto* engine = live::CreateTrackerEngineWith (1, 48000.0, build);
    ASSERT_NE (engine, nullptr);
    const std::vector<float> samples (10 * 128 + 50, 0.0f);
    const auto notes = RunTrackerEngine (engine, samples, 48000);
    // Destroyed before the first ASSERT on the result, so that a failure there cannot leak it.
    DestroyTrackerEngine (engine);

    ASSERT_EQ (notes.size(), 7u) << "pitch 1.2 never starts";
    const double hop = 128.0 / 48000.0;
    EXPECT_EQ (notes[0].key, 64);
    // A note is timed by the end of its hop: script hop 0 gives 1 hop, about 2.67 ms, and script
    // hops 3 to 5 below give 4 and 6.
    EXPECT_DOUBLE_EQ (notes[0].onset, hop);
    EXPECT_DOUBLE_EQ (notes[0].offset, 10 * hop) << "the partial last hop is left out";
    EXPECT_EQ (notes[0].pitch.size(), 10u);
    EXPECT_EQ (notes[1].key, 40);
    EXPECT_DOUBLE_EQ (notes[1].onset, 4 * hop);
    EXPECT_DOUBLE_EQ (notes[1].offset, 6 * hop);
    for (size_t i = 2; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].key, 70 + static_cast<int32_t> (i) - 2);
        EXPECT_DOUBLE_EQ (notes[i].onset, 8 * hop);
        EXPECT_DOUBLE_EQ (notes[i].offset, 8 * hop);
    }
}
