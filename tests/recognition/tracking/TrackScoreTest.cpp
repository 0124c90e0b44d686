/*
 * Checks the offline scoring code on small hand-made note lists whose results can be worked out on
 * paper; no audio is rendered and no tracker runs. ScoreTracking pairs played with heard notes,
 * and FormatSummaryLine and FormatJson turn its result into text. TrackedNoteCollector builds
 * heard notes out of frames of voices, while ParseNoteList and FormatNoteList read and write the
 * played ones. Figures that cannot be measured stay empty rather than zero, so the tests ask
 * whether a value is there as well as what it is.
 */
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TruthNotes.h"

#include "rack_api/SkelmorFrame.h"

#include <gtest/gtest.h>

namespace
{
    // A negative offset means the note lasts 0.4 s. The empty pitch list leaves the score without
    // pitch errors unless a test fills it in.
    TrackedNote Heard (int32_t nid, int32_t key, double onset, double offset = -1.0)
    {
        return { nid, key, 50.0f, onset, offset < 0.0 ? onset + 0.4 : offset, {} };
    }
}

TEST (TrackScore, MatchesNotesOfTheSameKeyWithinTheOnsetWindow)
{
    const std::vector<TruthNote> played = { { 1.0, 1.5, 60, 60.0, std::nullopt }, { 2.0, 2.5, 62, 62.0, std::nullopt }, { 3.0, 3.5, 64, 64.0, std::nullopt } };
    const std::vector<TrackedNote> heard = {
        Heard (1, 60, 1.03),
        Heard (2, 62, 2.07),  // too late
        Heard (3, 76, 3.01),  // an octave above a sounding note
        Heard (4, 71, 3.02),  // a fifth above it
        Heard (5, 59, 3.04),  // nothing to do with it
        Heard (6, 64, 3.045),
    };
    // The notes heard at 1.03 and 3.045 match, 30 and 45 ms late, while 70 ms is out of the
    // window. The other four count as false, the octave (64 + 12 = 76) and the fifth (64 + 7 = 71)
    // among them, which over half a minute makes 8 a minute.
    const auto score = ScoreTracking (played, heard, 30.0);
    EXPECT_EQ (score.matched, 2);
    EXPECT_DOUBLE_EQ (score.precision, 2.0 / 6.0);
    EXPECT_DOUBLE_EQ (score.recall, 2.0 / 3.0);
    EXPECT_NEAR (score.f1, 2.0 * (1.0 / 3.0) * (2.0 / 3.0) / (1.0 / 3.0 + 2.0 / 3.0), 1e-12);
    EXPECT_EQ (score.octaveErrors, 1);
    EXPECT_EQ (score.fifthErrors, 1);
    EXPECT_DOUBLE_EQ (score.falseNotesPerMinute, 4.0 / 0.5);
    ASSERT_TRUE (score.latencyMedianMs.has_value());
    // With two latencies the nearest rank of the median is the first, so it is 30 and not the mean
    // of 37.5; the 90th percentile takes the second.
    EXPECT_NEAR (*score.latencyMedianMs, 30.0, 1e-9);
    EXPECT_NEAR (*score.latencyP90Ms, 45.0, 1e-9);
}

TEST (TrackScore, CountsMatchedNotesHeardOnTheirString)
{
    std::vector<TruthNote> played = { { 1.0, 1.5, 45, 45.0, std::nullopt, 1 }, { 1.0, 1.5, 50, 50.0, std::nullopt, 2 },
                                      { 2.0, 2.5, 55, 55.0, std::nullopt, 3 }, { 3.0, 3.5, 59, 59.0, std::nullopt } };
    auto onString = [] (TrackedNote note, int32_t string) { note.string = string; return note; };
    const std::vector<TrackedNote> heard = { onString (Heard (1, 45, 1.01), 1), onString (Heard (2, 50, 1.02), 1),
                                             onString (Heard (3, 55, 2.01), 3), onString (Heard (4, 59, 3.01), 4),
                                             onString (Heard (5, 62, 3.02), 4) };
    // Keys 45, 50, 55 and 59 match. The truth for 59 names no string and 62 has no partner, so
    // three notes count, and 50 was heard on string 1 instead of 2.
    const auto score = ScoreTracking (played, heard, 10.0);
    ASSERT_TRUE (score.stringAccuracy.has_value());
    EXPECT_DOUBLE_EQ (*score.stringAccuracy, 2.0 / 3.0) << "only matched notes whose string is known count";
    EXPECT_NE (FormatSummaryLine (score).find (" strings 0.667"), std::string::npos);

    std::vector<TrackedNote> unnamed = heard;
    for (auto& note : unnamed)
        note.string = -1;
    EXPECT_FALSE (ScoreTracking (played, unnamed, 10.0).stringAccuracy.has_value()) << "a tracker that names no strings";
    for (auto& note : played)
        note.string.reset();
    EXPECT_FALSE (ScoreTracking (played, heard, 10.0).stringAccuracy.has_value());
}

TEST (TrackScore, MatchesEachNoteOnceClosestFirst)
{
    const std::vector<TruthNote> played = { { 1.0, 1.2, 60, 60.0, std::nullopt }, { 1.04, 1.5, 60, 60.0, std::nullopt } };
    // 1.035 lies 35 ms after the first onset and 5 ms before the second, so both could claim it.
    // The latency keeps its sign, which shows that a note heard slightly early still matches.
    const auto score = ScoreTracking (played, { Heard (1, 60, 1.035) }, 60.0);
    EXPECT_EQ (score.matched, 1);
    EXPECT_NEAR (*score.latencyMedianMs, -5.0, 1e-9) << "matched to the second note, the nearer one";
}

TEST (TrackScore, TakesPercentilesByNearestRank)
{
    std::vector<TruthNote> played;
    std::vector<TrackedNote> heard;
    for (int i = 0; i < 10; ++i)
    {
        // Heard 1 to 10 ms after the onset; the last five notes become audible only 2 ms after their onsets.
        played.push_back ({ i * 1.0, i * 1.0 + 0.5, 60, 60.0, i < 5 ? std::nullopt : std::optional (i * 1.0 + 0.002) });
        heard.push_back (Heard (i, 60, i * 1.0 + 0.001 * (i + 1)));
    }
    const auto score = ScoreTracking (played, heard, 10.0);
    // Of ten sorted latencies the fifth and the ninth are taken; interpolating would give 5.5 and
    // 9.1 instead.
    EXPECT_NEAR (*score.latencyMedianMs, 5.0, 1e-6);
    EXPECT_NEAR (*score.latencyP90Ms, 9.0, 1e-6);
    // From the attacks: 1, 2, 3, 4, 5, then 4, 5, 6, 7, 8 ms.
    EXPECT_NEAR (*score.attackLatencyMedianMs, 4.0, 1e-6);
    EXPECT_NEAR (*score.attackLatencyP90Ms, 7.0, 1e-6);
    ASSERT_EQ (score.latenciesMs.size(), 10u);
    EXPECT_NEAR (score.attackLatenciesMs[9], 8.0, 1e-6);
    EXPECT_NE (FormatJson (score).find ("\"attack_latencies_ms\": [1.00, 2.00, 3.00, 4.00, 5.00, 4.00,"), std::string::npos);
    EXPECT_EQ (score.f1, 1.0);
    EXPECT_EQ (score.falseNotesPerMinute, 0.0);
}

TEST (TrackScore, MeasuresPitchOnceTheNoteHasSettled)
{
    auto note = Heard (1, 60, 1.01, 1.5);
    // The points at 1.01 and 1.05 come before the pitch has settled and the one at 1.6 after the
    // played note ends, so none of them counts. The rest are 4, 2 and 2 cents off: maximum 4,
    // median 2.
    note.pitch = { { 1.01, 60.9f }, { 1.05, 60.5f }, { 1.11, 60.04f }, { 1.2, 59.98f }, { 1.3, 60.02f }, { 1.6, 62.0f } };
    const std::vector<TruthNote> played = { { 1.0, 1.5, 60, 60.0, std::nullopt } };
    const auto score = ScoreTracking (played, { note }, 2.0);
    ASSERT_TRUE (score.pitchErrorMaxCents.has_value());
    EXPECT_NEAR (*score.pitchErrorMaxCents, 4.0, 1e-3);
    EXPECT_NEAR (*score.pitchErrorMedianCents, 2.0, 1e-3);

    const std::vector<TruthNote> bent = { { 1.0, 1.5, 60, std::nullopt, std::nullopt } };
    EXPECT_FALSE (ScoreTracking (bent, { note }, 2.0).pitchErrorMaxCents.has_value());
}

TEST (TrackScore, CountsNoteIdsWithinEachPlayedNote)
{
    const std::vector<TruthNote> played = { { 1.0, 2.0, 60, 60.0, std::nullopt }, { 3.0, 4.0, 62, 62.0, std::nullopt } };
    const std::vector<TrackedNote> heard = { Heard (1, 60, 1.02, 1.4), Heard (2, 60, 1.41, 2.2), Heard (3, 62, 3.02, 4.0) };
    // The first note is covered by ids 1 and 2 and the second by id 3: one split note, and (2 + 1)
    // / 2 ids per note.
    const auto score = ScoreTracking (played, heard, 5.0);
    EXPECT_EQ (score.splitNotes, 1);
    EXPECT_DOUBLE_EQ (score.idsPerNote, 1.5);
}

TEST (TrackScore, ScoresSilenceAsPerfectAndNotesInItAsFalse)
{
    // With nothing played and nothing heard the ratios would be 0 / 0; a silent tracker on silence
    // has to score 1.
    const auto silent = ScoreTracking ({}, {}, 10.0);
    EXPECT_EQ (silent.f1, 1.0);
    EXPECT_FALSE (silent.latencyMedianMs.has_value());

    const auto noisy = ScoreTracking ({}, { Heard (1, 40, 1.0), Heard (2, 41, 4.0) }, 30.0);
    EXPECT_EQ (noisy.precision, 0.0);
    EXPECT_EQ (noisy.f1, 0.0);
    EXPECT_DOUBLE_EQ (noisy.falseNotesPerMinute, 4.0);
}

TEST (TrackScore, WritesOneSummaryLineAndJson)
{
    const std::vector<TruthNote> played = { { 1.0, 1.5, 60, 60.0, std::nullopt } };
    const auto score = ScoreTracking (played, { Heard (1, 60, 1.02) }, 60.0);
    const auto line = FormatSummaryLine (score);
    EXPECT_EQ (line.find ('\n'), std::string::npos);
    EXPECT_NE (line.find ("F1 1.000"), std::string::npos) << line;
    EXPECT_NE (line.find ("latency 20.0/20.0 ms"), std::string::npos) << line;

    const auto json = FormatJson (score);
    EXPECT_NE (json.find ("\"f1\": 1.0000,"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"pitch_error_median_cents\": null,"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"latency_p90_ms\": 20.00,"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"attack_latencies_ms\": [20.00]\n}"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"cpu_seconds_per_second\": null,"), std::string::npos) << json;

    auto timed = score;
    timed.cpuSecondsPerSecond = 0.0625;
    EXPECT_NE (FormatSummaryLine (timed).find ("latency 20.0/20.0 ms cpu 0.0625 s/s"), std::string::npos);
    EXPECT_NE (FormatJson (timed).find ("\"cpu_seconds_per_second\": 0.06250,"), std::string::npos);
}

TEST (TrackedNoteCollector, FollowsVoicesByNoteId)
{
    SkelmorFrame frame;
    TrackedNoteCollector collector;
    const auto voice = [&] (int32_t index, int32_t nid, int32_t key, float pitch) {
        auto& v = frame.voices[index];
        InitVoice (v, nid, key, false, -1, pitch, 40.0f, 0.5f);
    };
    frame.count = 1;
    voice (0, 7, 60, 60.1f);
    collector.AddFrame (frame, 0.1);
    frame.count = 2;
    voice (1, 8, 64, 64.0f);
    collector.AddFrame (frame, 0.2);
    // Voice 8 moves from slot 1 to slot 0 here, while its old entry stays behind beyond the count.
    // The collector has to follow the id and not the slot, and must not read past the count.
    frame.count = 1;
    voice (0, 8, 64, 64.2f);
    collector.AddFrame (frame, 0.3);
    frame.count = 1;
    voice (0, 7, 60, 60.0f);
    collector.AddFrame (frame, 0.4);

    // A note's offset is the time of the last frame that held it, so note 7 ends at 0.2 although
    // its absence shows at 0.3. The third note is still sounding and is listed already.
    const auto& notes = collector.Notes();
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].nid, 7);
    EXPECT_EQ (notes[0].onset, 0.1);
    EXPECT_EQ (notes[0].offset, 0.2);
    EXPECT_EQ (notes[0].strike, 40.0f);
    EXPECT_EQ (notes[1].nid, 8);
    EXPECT_EQ (notes[1].onset, 0.2);
    EXPECT_EQ (notes[1].offset, 0.3);
    ASSERT_EQ (notes[1].pitch.size(), 2u);
    EXPECT_EQ (notes[1].pitch[1].pitch, 64.2f);
    EXPECT_EQ (notes[2].nid, 7) << "an id that comes back after a gap is another note";
    EXPECT_EQ (notes[2].onset, 0.4);
}

TEST (NoteList, ReadsWhatTheOfflineHostAndTheGeneratorsWrite)
{
    std::string error;
    const auto notes = ParseNoteList ("# played\n0.250000\t0.700000\t40\n\n0.75\t1.2\t45\t45.1000\r\n1.0\t1.5\t50\t-\n"
                                      "2.0\t2.5\t52\t52.0\t2.004\n3.0\t3.5\t55\t55.0\t-\t3\n",
                                      error);
    ASSERT_TRUE (notes.has_value()) << error;
    ASSERT_EQ (notes->size(), 5u);
    EXPECT_EQ ((*notes)[0].onset, 0.25);
    EXPECT_EQ ((*notes)[0].key, 40);
    EXPECT_EQ ((*notes)[0].pitch, 40.0) << "three columns: the note sounds at its key";
    EXPECT_EQ ((*notes)[1].pitch, 45.1);
    EXPECT_FALSE ((*notes)[2].pitch.has_value());
    EXPECT_FALSE ((*notes)[2].attack.has_value());
    EXPECT_EQ ((*notes)[3].attack, 2.004);
    EXPECT_FALSE ((*notes)[3].string.has_value());
    EXPECT_FALSE ((*notes)[4].attack.has_value());
    EXPECT_EQ ((*notes)[4].string, 3) << "a sixth column names the string";

    // The comparisons below are exact, so the text must hold enough digits to give back values
    // such as 45.1 and 2.004.
    const auto again = ParseNoteList (FormatNoteList (*notes), error);
    ASSERT_TRUE (again.has_value()) << error;
    for (size_t i = 0; i < notes->size(); ++i)
    {
        EXPECT_EQ ((*again)[i].key, (*notes)[i].key);
        EXPECT_EQ ((*again)[i].pitch, (*notes)[i].pitch);
        EXPECT_EQ ((*again)[i].offset, (*notes)[i].offset);
        EXPECT_EQ ((*again)[i].attack, (*notes)[i].attack);
        EXPECT_EQ ((*again)[i].string, (*notes)[i].string);
    }
}

TEST (NoteList, RefusesMalformedLines)
{
    // Each text breaks one rule: too few columns, an attack before the onset, string 6, a seventh
    // column, string -1, a time that is no number, an offset before the onset, key 128, a pitch of
    // nan, and spaces in place of tabs.
    for (const char* text : { "0.1\t0.2\n", "0.1\t0.2\t40\t41\t0.05\n", "0.1\t0.2\t40\t41\t0.15\t6\n",
                              "0.1\t0.2\t40\t41\t0.15\t1\t2\n", "0.1\t0.2\t40\t41\t-\t-1\n", "0.1\tx\t40\n", "0.5\t0.2\t40\n",
                              "0.1\t0.2\t128\n", "0.1\t0.2\t40\tnan\n", "0.1 0.2 40\n" })
    {
        std::string error;
        EXPECT_FALSE (ParseNoteList (std::string ("0\t1\t40\n") + text, error).has_value()) << text;
        EXPECT_EQ (error.rfind ("line 2", 0), 0u) << error;
    }
}
