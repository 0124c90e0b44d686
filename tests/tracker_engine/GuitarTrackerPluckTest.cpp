/*
 * Plays synthesised guitar recordings through the whole tracker and compares the frames it
 * delivers with the truth that comes with each recording. Track cuts a recording into blocks, and
 * its callback gathers the notes of the frames by key, so a note that is split or missed changes
 * the length of the list. Mode 1 is tested on the audio alone, while mode 2 gets its scorer notes
 * from an oracle that must be attached before the first block. Frame times count samples and are
 * divided by the rate before they are compared with the truth in seconds.
 */
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // One note of the tracker's frames, gathered by key.
    struct HeardNote
    {
        // The first and last times are those of the first and last frames carrying the key. Both
        // mark the end of a hop, so they can lie up to 128 samples after the event they report.
        uint64_t key = 0;
        uint64_t first = 0;
        uint64_t last = 0;
        // Pitch at the end of each hop from the first on.
        std::vector<float> pitch;
    };

    // Returns the notes in the order in which their keys first appear, which lets the tests match
    // entry i with the i-th pluck. The block size is free: the callback runs per hop, however the
    // samples are cut.
    std::vector<HeardNote> Track (GuitarTracker& tracker, const std::vector<float>& samples, size_t block)
    {
        struct Run
        {
            std::vector<HeardNote> notes;
        } run;
        const auto collect = [] (void* context, const CoreFrame* frame) {
            auto& notes = static_cast<Run*> (context)->notes;
            for (int32_t i = 0; i < frame->count; ++i)
            {
                const auto& note = frame->notes[i];
                // The key alone identifies a note. A pitch that moves under the same key extends
                // the entry, and a new key at the same pitch opens another one.
                auto known = std::find_if (notes.begin(), notes.end(), [&] (const HeardNote& h) { return h.key == note.key; });
                if (known == notes.end())
                    known = notes.insert (notes.end(), { note.key, frame->time, frame->time, {} });
                known->last = frame->time;
                known->pitch.push_back (note.pitch);
            }
        };
        for (size_t first = 0; first < samples.size(); first += block)
            tracker.Process (samples.data() + first, std::min (block, samples.size() - first), collect, &run);
        return run.notes;
    }

    // The pluck scale: each note rings 0.8 s, is damped, and the next follows 0.2 s later.
    PluckedRecording Scale (int rate)
    {
        static constexpr int kNotes[] { 40, 45, 50, 55, 59, 64, 69, 76, 88 };
        PluckedGuitar guitar (rate, 7);
        double onset = 0.2;
        for (const int key : kNotes)
        {
            PluckedNote note;
            note.onset = onset;
            note.duration = 0.8;
            note.pitch = key;
            note.string = 5;
            // The search goes down from the highest string index and stops at the first open
            // string not above the key. With open strings at 40, 45, 50, 55, 59 and 64, the first
            // six keys are open strings, and 69, 76 and 88 fall on frets 5, 12 and 24 of the last
            // one.
            for (int s = PluckedGuitar::kStrings - 1; s >= 0; --s)
                if (key >= PluckedGuitar::kStandardTuning[static_cast<size_t> (s)])
                {
                    note.string = s;
                    break;
                }
            guitar.Add (note);
            onset += 1.0;
        }
        // The onsets run from 0.2 s to 8.2 s and the variable ends at 9.2, so the recording lasts
        // 9.5 s and leaves half a second after the last damping for its end to be tracked.
        return guitar.Play (onset + 0.3);
    }
}

// The parameter is the sample rate in Hz. The fixture holds no state, so each test builds its own
// tracker.
class GuitarTrackerPluckTest : public testing::TestWithParam<int>
{
};

// Single notes in monophonic mode: one id per pluck, the played pitch, a prompt start and end, nothing between.
TEST_P (GuitarTrackerPluckTest, TracksEachPluckOfAScaleAsOneNote)
{
    const int rate = GetParam();
    const auto recording = Scale (rate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 1, 0.9f, 1.1f);
    const auto heard = Track (*tracker, recording.mono, 512);

    // Stops the test on a mismatch, since the loop below indexes the truth by the position of the
    // heard note.
    ASSERT_EQ (heard.size(), recording.truth.size());
    for (size_t i = 0; i < heard.size(); ++i)
    {
        const auto& played = recording.truth[i];
        const auto& note = heard[i];
        SCOPED_TRACE (played.key);
        EXPECT_EQ (note.key, i + 1);
        const double start = note.first / static_cast<double> (rate) - played.onset;
        const double end = note.last / static_cast<double> (rate) - played.offset;
        EXPECT_GE (start, 0.0);
        // Low notes get more time because their periods are longer: one period of key 40 lasts
        // about 12 ms, one of key 64 about 3 ms.
        EXPECT_LE (start, played.key >= 64 ? 0.015 : 0.035);
        EXPECT_LE (end, 0.060);
        EXPECT_GE (end, -0.100);
        // While the string is held: the damping retunes the loop a little in the note's last hops.
        float worst = 0.0f;
        // The first two hops are left out while the pitch settles. Entry h belongs to the time
        // first + h * 128 as long as the note is in every frame, which is why the index can be
        // compared with the played offset.
        for (size_t h = 2; h < note.pitch.size() && note.first + h * 128 <= played.offset * rate; ++h)
            worst = std::max (worst, std::abs (note.pitch[h] - static_cast<float> (played.key)));
        EXPECT_LE (worst, 0.1f);
    }
}

TEST_P (GuitarTrackerPluckTest, HearsNothingInLowNoiseAndHum)
{
    const int rate = GetParam();
    auto bed = NoiseBeds::PinkNoise (rate, 4.0, -70.0, 5);
    NoiseBeds::Mix (bed, NoiseBeds::MainsHum (rate, 4.0, -70.0, 50.0));
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 1, 0.9f, 1.1f);
    EXPECT_TRUE (Track (*tracker, bed, 128).empty());
}

// With the scorer's pass fed by the truth, mode 2 follows each pluck as one voice from its strike to its damping.
TEST_P (GuitarTrackerPluckTest, FollowsTheTruthFedScorerAsOneVoicePerPluck)
{
    const int rate = GetParam();
    const auto recording = Scale (rate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 2, 0.9f, 1.1f);
    OracleScorer oracle (recording.truth);
    oracle.Attach (tracker->scorer);
    // A block of 300 is no multiple of 128, so hops span calls here; the expected times stay the
    // same.
    const auto heard = Track (*tracker, recording.mono, 300);

    ASSERT_EQ (heard.size(), recording.truth.size());
    for (size_t i = 0; i < heard.size(); ++i)
    {
        const auto& played = recording.truth[i];
        SCOPED_TRACE (played.key);
        EXPECT_EQ (heard[i].key, i + 1);
        // One and a half hops are 192 samples, 4 ms at 48 kHz: enough for rounding to the hop
        // grid, too little for a start or end that is two hops off.
        EXPECT_NEAR (heard[i].first / static_cast<double> (rate), played.onset, 1.5 * 128 / rate);
        EXPECT_NEAR (heard[i].last / static_cast<double> (rate), played.offset, 1.5 * 128 / rate);
    }
}

// Chords and arpeggios with the truth-fed scorer: every played note is heard under one key, never a second one (a
// monophonic candidate doubling a scorer note, an octave or twelfth ghost taken for a note), and never more than six.
TEST_P (GuitarTrackerPluckTest, FollowsChordsWithoutSplittingANote)
{
    const int rate = GetParam();
    for (const auto& fixture : GuitarPhrases::PluckedChordFixtures (rate))
    {
        SCOPED_TRACE (fixture.name);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 2, 0.9f, 1.1f);
        OracleScorer oracle (fixture.truth);
        oracle.Attach (tracker->scorer);
        struct Run
        {
            const std::vector<TruthNote>* truth;
            double rate;
            // One list of distinct keys per truth note. An empty list means the note was missed,
            // two keys mean it was split.
            std::vector<std::vector<uint64_t>> keys;
            int32_t most = 0;
        } run { &fixture.truth, static_cast<double> (rate), std::vector<std::vector<uint64_t>> (fixture.truth.size()) };
        const auto collect = [] (void* context, const CoreFrame* frame) {
            auto& r = *static_cast<Run*> (context);
            // Taken before the truth is consulted, so frames between the played notes count
            // towards the maximum too.
            r.most = std::max (r.most, frame->count);
            const double seconds = static_cast<double> (frame->time) / r.rate;
            for (size_t t = 0; t < r.truth->size(); ++t)
            {
                const auto& played = (*r.truth)[t];
                if (seconds < played.onset || seconds >= played.offset)
                    continue;
                for (int32_t i = 0; i < frame->count; ++i)
                {
                    auto& keys = r.keys[t];
                    // Less than half a semitone ties a heard note to a played one: 60.4 counts for
                    // 60, while 60.5 does not.
                    if (std::abs (frame->notes[i].pitch - played.SteadyPitch()) < 0.5
                        && std::find (keys.begin(), keys.end(), frame->notes[i].key) == keys.end())
                        keys.push_back (frame->notes[i].key);
                }
            }
        };
        for (size_t first = 0; first < fixture.mono.size(); first += 256)
            tracker->Process (fixture.mono.data() + first, std::min<size_t> (256, fixture.mono.size() - first), collect, &run);
        EXPECT_LE (run.most, 6);
        for (size_t t = 0; t < fixture.truth.size(); ++t)
            EXPECT_EQ (run.keys[t].size(), 1u) << "note " << fixture.truth[t].key << " at " << fixture.truth[t].onset;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, GuitarTrackerPluckTest, testing::Values (44100, 48000));
