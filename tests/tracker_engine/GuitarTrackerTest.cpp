/*
 * Tests the tracker from its constructor to the frames it hands out, reading its fields directly.
 * Process cuts the input into hops of 128 samples; depending on the mode, a hop runs the scorer,
 * the monophonic analysis and decision, or both, with the scorer's notes then published as voices.
 * Most tests replace a stage by a script: a function in the scorer's hopStep supplies notes, or an
 * estimate is written by hand before the monophonic decision is called. Scripts must be attached
 * before the first hop and stay alive while the tracker runs.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    // The stock level floor, -60 dB.
    constexpr float F = 0.001f;

    // The defaults give the configuration in which the tracker sets its stock flag. A learned
    // floor of 1.0 instead of 1.1 is enough to clear that flag, which several tests use to compare
    // the two behaviours.
    std::unique_ptr<GuitarTracker> Stock (double rate, int32_t mode = 2, float learnedFloor = 1.1f)
    {
        return std::make_unique<GuitarTracker> (StockConfig (rate), mode, 0.9f, learnedFloor);
    }

    // Returns the message of the failed check, or an empty string if construction succeeds. Any
    // other exception type passes through and fails the test.
    std::string ConstructionError (const GuitarTrackerConfig& config, int32_t mode, float fast, float learned)
    {
        try
        {
            GuitarTracker tracker (config, mode, fast, learned);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        return "";
    }

    // Every frame a tracker hands its callback, copied.
    struct Frames
    {
        // The pointers show which frame object was delivered, the copies what it held at that
        // moment. The tracker reuses its frame for every hop, so reading through an old pointer
        // would give the latest contents.
        std::vector<const CoreFrame*> pointers;
        std::vector<CoreFrame> copies;

        static void Keep (void* context, const CoreFrame* frame)
        {
            auto& self = *static_cast<Frames*> (context);
            self.pointers.push_back (frame);
            self.copies.push_back (*frame);
        }
    };

    // Compares each slot and not just the first count of them, so a stale note left behind the
    // last valid one is found too. Floats are compared exactly: both trackers are expected to do
    // the same arithmetic.
    void ExpectSameFrame (const CoreFrame& a, const CoreFrame& b)
    {
        EXPECT_EQ (a.time, b.time);
        EXPECT_EQ (a.count, b.count);
        EXPECT_EQ (a.hopLevel, b.hopLevel);
        for (int32_t i = 0; i < CoreFrame::kMaximumNotes; ++i)
        {
            EXPECT_EQ (a.notes[i].key, b.notes[i].key);
            EXPECT_EQ (a.notes[i].note, b.notes[i].note);
            EXPECT_EQ (a.notes[i].pitch, b.notes[i].pitch);
            EXPECT_EQ (a.notes[i].frequency, b.notes[i].frequency);
            EXPECT_EQ (a.notes[i].level, b.notes[i].level);
            EXPECT_EQ (a.notes[i].confidence, b.notes[i].confidence);
            EXPECT_EQ (a.notes[i].startTime, b.notes[i].startTime);
        }
    }

    // Builds a note with a consistent number and frequency from its pitch: 52.2 gives note 52, and
    // 69 gives 440 Hz. The start time stays 0, so a start time seen in the output must come from
    // the tracker.
    CoreNote ScorerNote (uint64_t key, float pitch)
    {
        return { key, static_cast<int32_t> (std::lround (pitch)), pitch, 440.0f * std::exp2 ((pitch - 69.0f) / 12.0f),
                 0.1f, 0.9f, 0 };
    }
}

TEST (GuitarTrackerTest, ConstructionChecksInOrderAndDerivesItsFlags)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each variant changes one field. Writing out 3072 or 4 must still count as stock, so the flag
    // depends on the resulting values and not on whether a field was set.
    const auto bigWindow = [] { auto c = StockConfig (48000.0); c.windowSize = 4096; return c; }();
    const auto stockWindow = [] { auto c = StockConfig (48000.0); c.windowSize = 3072; return c; }();
    const auto stockConfirm = [] { auto c = StockConfig (48000.0); c.confirmHops = 4; return c; }();
    const auto tooManyNotes = [] { auto c = StockConfig (48000.0); c.maxNotes = 7; return c; }();
    const auto lowE = [] { auto c = StockConfig (48000.0); c.lowestNote = 30; return c; }();

    struct Case
    {
        const char* name;
        GuitarTrackerConfig config;
        int32_t mode;
        float fast, learned;
        const char* error;
        bool stock = false;
        bool history = false;
    };
    // Rows with two faults fix the order of the checks: configuration before mode (mode 3, 7
    // notes), mode before fast floor (mode 7, fast NaN), fast floor before learned floor (learned
    // 0, fast NaN). The nextafter rows try the smallest float above a limit, so 1.0 and 1.1 are
    // themselves allowed. Negative zero passes because it compares equal to zero.
    const Case cases[] {
        { "stock 44.1 kHz", StockConfig (44100.0), 2, 0.9f, 1.1f, "", true },
        { "stock 48 kHz", StockConfig (48000.0), 2, 0.9f, 1.1f, "", true },
        { "learned floor 1.0", StockConfig (48000.0), 2, 0.9f, 1.0f, "", false, true },
        { "window 4096", bigWindow, 2, 0.9f, 1.1f, "", false },
        { "window 3072 given", stockWindow, 2, 0.9f, 1.1f, "", true },
        { "confirm hops 4 given", stockConfirm, 2, 0.9f, 1.1f, "", true },
        { "mode 1", StockConfig (48000.0), 1, 0.9f, 1.1f, "" },
        { "mode 0", StockConfig (48000.0), 0, 0.9f, 1.1f, "" },
        { "fast floor 0.8", StockConfig (48000.0), 2, 0.8f, 1.1f, "" },
        { "mode 3", StockConfig (48000.0), 3, 0.9f, 1.1f, "Invalid tracking mode" },
        { "mode -1", StockConfig (48000.0), -1, 0.9f, 1.1f, "Invalid tracking mode" },
        { "mode 3, 7 notes", tooManyNotes, 3, 0.9f, 1.1f, "Invalid guitar tracker configuration" },
        { "fast NaN", StockConfig (48000.0), 2, nan, 1.1f, "Invalid fast admission floor" },
        { "fast infinite", StockConfig (48000.0), 2, inf, 1.1f, "Invalid fast admission floor" },
        { "fast -0.5", StockConfig (48000.0), 2, -0.5f, 1.1f, "Invalid fast admission floor" },
        { "fast above 1", StockConfig (48000.0), 2, std::nextafter (1.0f, 2.0f), 1.1f, "Invalid fast admission floor" },
        { "fast -0.0", StockConfig (48000.0), 2, -0.0f, 1.1f, "" },
        { "fast 1.0", StockConfig (48000.0), 2, 1.0f, 1.1f, "" },
        { "mode 7, fast NaN", StockConfig (48000.0), 7, nan, 1.1f, "Invalid tracking mode" },
        { "learned above 1.1", StockConfig (48000.0), 2, 0.9f, std::nextafter (1.1f, 2.0f),
          "Invalid learned admission score floor" },
        { "learned NaN", StockConfig (48000.0), 2, 0.9f, nan, "Invalid learned admission score floor" },
        { "learned 0, fast NaN", StockConfig (48000.0), 2, nan, 0.0f, "Invalid fast admission floor" },
        { "lowest 30, mode 0", lowE, 0, 0.9f, 1.1f, "" },
        { "lowest 30, mode 1", lowE, 1, 0.9f, 1.1f, "Unsupported monophonic configuration" },
        { "lowest 30, mode 2", lowE, 2, 0.9f, 1.1f, "Unsupported monophonic configuration" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ConstructionError (c.config, c.mode, c.fast, c.learned), c.error);
        // A rejected configuration would throw again below, outside the helper that catches it.
        if (*c.error != '\0')
            continue;
        const auto tracker = std::make_unique<GuitarTracker> (c.config, c.mode, c.fast, c.learned);
        EXPECT_EQ (tracker->stockConfiguration, c.stock);
        EXPECT_EQ (tracker->scorer.trackerStockConfiguration, c.stock);
        EXPECT_EQ (tracker->scorer.stockConfiguration, c.stock);
        EXPECT_EQ (tracker->scorer.monoGuided, c.mode == 2);
        EXPECT_EQ (tracker->monoAnalysis.has_value(), c.mode != 0);
        EXPECT_EQ (tracker->history.has_value(), c.history);
        EXPECT_EQ (tracker->levelFloor, 0.001f);
        // Both factors equal exp (-128 / (0.07 * rate)): the decay of one hop depends on the rate
        // so that the decay per second does not. For 48 kHz that is exp (-0.0381) = 0.96262.
        EXPECT_FLOAT_EQ (tracker->levelDecay, c.config.sampleRate == 44100.0 ? 0.9593837f : 0.9626213f);
        EXPECT_EQ (tracker->nextMonoNoteId, 1u);
        EXPECT_EQ (tracker->nextVoiceId, 1u);
    }
}

// Pieces never cross a hop boundary, a hop may span calls, and each mode hands on its own frame.
TEST (GuitarTrackerTest, CutsBlocksAtHopsAndDeliversEachModesFrame)
{
    // 300 samples hold two hops and 44 samples of a third. The next call brings the missing 84,
    // and the third frame arrives at sample 384.
    const std::vector<float> zeros (300, 0.0f);
    for (const int32_t mode : { 1, 2 })
    {
        SCOPED_TRACE (mode);
        auto tracker = Stock (48000.0, mode);
        Frames frames;
        tracker->Process (zeros.data(), 300, &Frames::Keep, &frames);
        EXPECT_EQ (frames.copies.size(), 2u);
        EXPECT_EQ (tracker->samplesInHop, 44);
        // The callback and its context are dropped when Process returns, so the tracker keeps no
        // pointer into a caller's stack between calls.
        EXPECT_EQ (tracker->callback, nullptr);
        EXPECT_EQ (tracker->context, nullptr);
        tracker->Process (zeros.data(), 84, &Frames::Keep, &frames);
        ASSERT_EQ (frames.copies.size(), 3u);
        EXPECT_EQ (tracker->samplesInHop, 0);
        EXPECT_EQ (tracker->monoAnalysis->estimate.time, 384u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (frames.pointers[i], &tracker->output);
            EXPECT_EQ (frames.copies[i].time, 128u * (i + 1));
        }
        EXPECT_EQ (&tracker->LatestFrame(), &tracker->output);
        // Mode 1 never feeds the scorer, so its sample count stays at zero.
        EXPECT_EQ (tracker->scorer.sampleCount, mode == 2 ? 384u : 0u);
    }

    // Mode 0: the scorer alone, its own frame straight to the caller.
    auto scorerOnly = Stock (48000.0, 0);
    Frames frames;
    scorerOnly->Process (zeros.data(), 300, &Frames::Keep, &frames);
    ASSERT_EQ (frames.pointers.size(), 2u);
    EXPECT_EQ (frames.pointers[1], &scorerOnly->scorer.frame);
    EXPECT_EQ (&scorerOnly->LatestFrame(), &scorerOnly->scorer.frame);
    // The tracker's own hop counter and frames stay untouched in this mode, although 44 samples of
    // a hop are pending.
    EXPECT_EQ (scorerOnly->samplesInHop, 0);
    EXPECT_EQ (scorerOnly->output.time, 0u);
    EXPECT_EQ (scorerOnly->monoFrame.time, 0u);
}

TEST (GuitarTrackerTest, MonophonicModeDeliversTheDecisionOncePerHopEvenInOneSampleBlocks)
{
    const auto tone = RenderHarmonicTones ({ { 57, 0.3f, 256, 2.0f } }, 128 * 40, 48000);
    auto tracker = Stock (48000.0, 1);
    Frames frames;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const auto before = frames.copies.size();
        tracker->Process (tone.data() + i, 1, &Frames::Keep, &frames);
        // Sample index 127 completes the first hop, so a frame is due when i + 1 is a multiple of
        // 128. The assertion ends the test at the first wrong sample instead of reporting
        // thousands.
        ASSERT_EQ (frames.copies.size(), before + ((i + 1) % 128 == 0 ? 1 : 0)) << i;
        if (frames.copies.size() > before)
            ExpectSameFrame (frames.copies.back(), tracker->monoFrame);
    }
    EXPECT_EQ (frames.copies.back().count, 1);
    EXPECT_EQ (frames.copies.back().notes[0].key, 1u);
    EXPECT_NEAR (frames.copies.back().notes[0].pitch, 57.0f, 0.05f);
    EXPECT_EQ (tracker->scorer.frame.time, 0u);
    EXPECT_EQ (tracker->scorer.sampleCount, 0u);
}

// What the scorer's pass reads in mode 2: the hint from the previous output and the monophonic fields of the very hop.
TEST (GuitarTrackerTest, GuidesTheScorerWithThePreviousSingleNoteOnlyInTheStockConfiguration)
{
    struct Seen
    {
        uint64_t hintKey;
        int32_t hintNote;
        float hintPitch;
        uint64_t monoTime;
    };
    struct Probe
    {
        // The number of notes the scripted pass returns in each hop. The step from two notes to
        // none ends both voices, so the single note of hop 3 needs a new voice.
        std::vector<int32_t> counts { 1, 2, 0, 1, 1 };
        std::vector<Seen> seen;
    };
    // Stands in for the scorer's pass. It records the inputs first and then writes the notes, so
    // what is recorded for a hop depends on the output of the hop before.
    const auto pass = [] (void* context, LearnedAdmissionScorer& scorer) {
        auto& probe = *static_cast<Probe*> (context);
        const auto hop = probe.seen.size();
        probe.seen.push_back ({ scorer.hintKey, scorer.hintNote, scorer.hintPitch, scorer.monoTime });
        const int32_t count = hop < probe.counts.size() ? probe.counts[hop] : 0;
        for (int32_t i = 0; i < count; ++i)
            scorer.frame.notes[i] = ScorerNote (100 + static_cast<uint64_t> (i), 52.2f + 5.0f * i);
        scorer.frame.count = count;
    };
    const std::vector<float> zeros (128 * 5, 0.0f);
    for (const float learnedFloor : { 1.1f, 1.0f })
    {
        SCOPED_TRACE (learnedFloor);
        auto tracker = Stock (44100.0, 2, learnedFloor);
        Probe probe;
        tracker->scorer.hopStep = { pass, &probe };
        tracker->Process (zeros.data(), zeros.size(), nullptr, nullptr);
        ASSERT_EQ (probe.seen.size(), 5u);
        // The hint holds the voice's id, not the scorer's key. Hop 0 turns scorer key 100 into
        // voice 1, hop 1 adds voice 2 for key 101, and hop 2 ends both. Key 100 returns in hop 3
        // as voice 3, which is the hint for hop 4.
        const bool stock = learnedFloor > 1.0f;
        // Hop 0 follows nothing, hop 1 a single note (voice 1), hop 2 two notes, hop 3 none, hop 4 one (voice 3).
        const std::optional<uint64_t> expected[] { {}, 1u, {}, {}, 3u };
        for (size_t hop = 0; hop < 5; ++hop)
        {
            SCOPED_TRACE (hop);
            const auto& seen = probe.seen[hop];
            // The monophonic time is already that of the current hop, so the monophonic analysis
            // must run before the scorer's pass, while the hint still describes the previous
            // frame.
            EXPECT_EQ (seen.monoTime, 128u * (hop + 1));
            if (stock && expected[hop])
            {
                EXPECT_EQ (seen.hintKey, *expected[hop]);
                EXPECT_EQ (seen.hintNote, 52);
                EXPECT_EQ (seen.hintPitch, 52.2f);
            }
            else
            {
                // Without a hint the fields hold 0, -1 and 0, so a key left from an earlier hop
                // would be noticed.
                EXPECT_EQ (seen.hintKey, 0u);
                EXPECT_EQ (seen.hintNote, -1);
                EXPECT_EQ (seen.hintPitch, 0.0f);
            }
        }
    }
}

TEST (GuitarTrackerTest, TellsTheScorerOfTheHighestVoiceCarryingTheMonophonicNote)
{
    struct Seen
    {
        bool continues = false;
        float pitch = 0.0f;
    };
    for (const float learnedFloor : { 1.1f, 1.0f })
    {
        SCOPED_TRACE (learnedFloor);
        auto tracker = Stock (48000.0, 2, learnedFloor);
        // Sets up the state by hand: monophonic note 5 is sounding, and several voices claim to
        // carry it.
        tracker->monoFrame.count = 1;
        tracker->monoFrame.notes[0] = ScorerNote (5, 60.0f);
        // Highest means the highest slot, not the highest pitch. Slots 1 and 3 both qualify, and
        // the expected 59.9 is the lower pitch of the two, from slot 3. A search that stopped at
        // the first match would give 60.2.
        tracker->voices[1] = { .key = 3, .pitch = 60.2f, .monoNoteId = 5 };
        tracker->voices[3] = { .key = 4, .pitch = 59.9f, .monoNoteId = 5 };
        // Follows a scorer note, or carries another monophonic note.
        tracker->voices[4] = { .key = 6, .pitch = 60.1f, .sourceKey = 9, .monoNoteId = 5 };
        tracker->voices[5] = { .key = 7, .pitch = 60.3f, .monoNoteId = 8 };
        Seen seen;
        tracker->scorer.hopStep = { [] (void* context, LearnedAdmissionScorer& scorer) {
                                       *static_cast<Seen*> (context) = { scorer.monoContinuesVoice, scorer.monoVoicePitch };
                                   },
                                    &seen };
        // One hop of silence is enough to run the scorer's pass once.
        tracker->Process (nullptr, 128, nullptr, nullptr);
        EXPECT_EQ (seen.continues, learnedFloor > 1.0f);
        EXPECT_EQ (seen.pitch, learnedFloor > 1.0f ? 59.9f : 0.0f);
    }
}

// Null samples are silence, and a caller without a callback finds the same frames in output.
TEST (GuitarTrackerTest, NullSamplesAndANullCallbackChangeNothing)
{
    const auto tone = RenderHarmonicTones ({ { 64, 0.3f, 0, 0.3f } }, 128 * 30, 44100);
    // The scripted notes cover hops 3 to 24, so the comparison spans a start, a held pair, an end
    // and hops without notes.
    std::vector<ScriptedScorerHop> script (40);
    for (size_t hop = 3; hop < 25; ++hop)
        script[hop].notes = { ScorerNote (1, 64.0f), ScorerNote (2, 76.1f) };

    auto withCallback = Stock (44100.0);
    auto withZeros = Stock (44100.0);
    // Each tracker gets its own scorer object, so neither run can advance the other's script.
    ScriptedScorer first (script), second (script);
    first.Attach (withCallback->scorer);
    second.Attach (withZeros->scorer);
    Frames frames;
    const std::vector<float> zeros (128 * 10, 0.0f);
    for (size_t hop = 0; hop < 40; ++hop)
    {
        // From hop 30 on, one tracker gets a null pointer and the other real zeros. Before that
        // both read the same tone, so that the silence meets equal states with some history in
        // them.
        const auto* block = hop < 30 ? tone.data() + hop * 128 : nullptr;
        withCallback->Process (block, 128, &Frames::Keep, &frames);
        withZeros->Process (hop < 30 ? block : zeros.data(), 128, nullptr, nullptr);
        ExpectSameFrame (withZeros->output, frames.copies.back());
        ExpectSameFrame (withZeros->monoFrame, withCallback->monoFrame);
        EXPECT_EQ (withZeros->scorer.frame.hopLevel, withCallback->scorer.frame.hopLevel);
    }
    EXPECT_EQ (withZeros->monoAnalysis->estimate.windowLevel, withCallback->monoAnalysis->estimate.windowLevel);
    // Makes sure that the frames compared above did contain notes; two trackers that put out
    // nothing would agree as well.
    EXPECT_EQ (frames.copies[20].count, 2);
    EXPECT_EQ (frames.copies.back().time, 40u * 128);
}

// Scorer notes become voices: a voice follows its scorer note's key, keeps its id and start, and takes up the
// strike and the monophonic link of the hop; output carries the voices and nothing past them.
TEST (GuitarTrackerTest, PublishesOneVoicePerScorerNote)
{
    const auto tone = RenderHarmonicTones ({ { 60, 0.3f, 0, 2.0f } }, 128 * 16, 48000);
    std::vector<ScriptedScorerHop> script (16);
    // Hops 0 to 9 hold five notes, hops 10 to 14 keep keys 11 and 15 and add key 12, and hop 15 is
    // empty.
    for (size_t hop = 0; hop < 10; ++hop)
        script[hop].notes = { ScorerNote (10, 60.0f), ScorerNote (11, 64.0f), ScorerNote (13, 72.0f),
                              ScorerNote (14, 76.0f), ScorerNote (15, 79.0f) };
    script[0].struck = { 60, 64 };
    for (size_t hop = 10; hop < 15; ++hop)
        script[hop].notes = { ScorerNote (11, 64.1f), ScorerNote (12, 67.0f), ScorerNote (15, 79.0f) };
    script[12].struck = { 79 };

    auto tracker = Stock (48000.0);
    ScriptedScorer scorer (script);
    scorer.Attach (tracker->scorer);
    struct Hop
    {
        CoreFrame output;
        std::array<VoiceRecord, 6> voices;
        CoreFrame mono;
    };
    struct Run
    {
        // The callback receives just the frame, so it needs the tracker itself to copy the voices
        // and the monophonic frame as they stand at the end of that hop.
        GuitarTracker* tracker;
        std::vector<Hop> hops;
    } run { tracker.get(), {} };
    tracker->Process (tone.data(), tone.size(), [] (void* context, const CoreFrame* frame) {
        auto& r = *static_cast<Run*> (context);
        r.hops.push_back ({ *frame, r.tracker->voices, r.tracker->monoFrame });
    }, &run);
    ASSERT_EQ (run.hops.size(), 16u);

    const auto& ringing = run.hops[9];
    ASSERT_EQ (ringing.output.count, 5);
    ASSERT_EQ (ringing.mono.count, 1);
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (ringing.output.notes[i].key, static_cast<uint64_t> (i + 1));
        // Times mark the end of a hop: a note first seen in hop 0 starts at 128.
        EXPECT_EQ (ringing.output.notes[i].startTime, 128u);
        // The first two notes were scripted as struck in hop 0. The others were never struck by
        // then, which leaves their strike time at 0.
        EXPECT_EQ (ringing.voices[static_cast<size_t> (i)].strikeTime, i < 2 ? 128u : 0u);
        // The tone is MIDI 60, so the voice at that pitch is the one linked to the monophonic
        // note. The others hold 0 for no link.
        EXPECT_EQ (ringing.voices[static_cast<size_t> (i)].monoNoteId, i == 0 ? ringing.mono.notes[0].key : 0u);
    }
    EXPECT_EQ (ringing.voices[0].sourceKey, 10u);

    // Fewer notes: voice 2 goes on under its id and start, the new note is voice 6, the rest is cleared.
    const auto& fewer = run.hops[12];
    // Voices change slots but not identity. Voice 2 moves from slot 1 to slot 0 when its neighbour
    // ends, so code that follows a note must go by its key and not by its index.
    ASSERT_EQ (fewer.output.count, 3);
    EXPECT_EQ (fewer.output.notes[0].key, 2u);
    EXPECT_EQ (fewer.output.notes[0].startTime, 128u);
    EXPECT_EQ (fewer.output.notes[0].pitch, 64.1f);
    EXPECT_EQ (fewer.voices[0].strikeTime, 128u);
    // Ids 1 to 5 are used up, and those of ended voices are not given out again.
    EXPECT_EQ (fewer.output.notes[1].key, 6u);
    EXPECT_EQ (fewer.output.notes[1].startTime, 11u * 128);
    EXPECT_EQ (fewer.output.notes[2].key, 5u);
    // Voice 5 began without a strike. The strike scripted in hop 12 is dated to the end of that
    // hop, 13 * 128 = 1664, under the same id.
    EXPECT_EQ (fewer.voices[2].strikeTime, 13u * 128);
    for (int32_t i = 3; i < 6; ++i)
    {
        EXPECT_EQ (fewer.output.notes[i].key, 0u);
        EXPECT_EQ (fewer.voices[static_cast<size_t> (i)].key, 0u);
    }

    const auto& silent = run.hops[15];
    EXPECT_EQ (silent.output.count, 0);
    EXPECT_EQ (silent.output.time, 16u * 128);
    // An empty frame still carries time and level. The tone sounds to the end of the signal, so
    // the level stays above zero although the scorer reports no notes.
    EXPECT_EQ (silent.output.hopLevel, tracker->scorer.frame.hopLevel);
    EXPECT_GT (silent.output.hopLevel, 0.0f);
    for (int32_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (silent.output.notes[i].key, 0u);
        EXPECT_EQ (silent.voices[static_cast<size_t> (i)].key, 0u);
    }
}

TEST (GuitarTrackerTest, ResetRestartsIdsAndTimeAndKeepsTheConfiguration)
{
    const auto tone = RenderHarmonicTones ({ { 55, 0.3f, 0, 2.0f } }, 128 * 12, 48000);
    // Every scripted hop is the same, so it makes no difference where the script stands when the
    // second run begins.
    std::vector<ScriptedScorerHop> script (24);
    for (auto& hop : script)
        hop.notes = { ScorerNote (1, 55.0f) };
    auto tracker = Stock (48000.0);
    ScriptedScorer scorer (script);
    scorer.Attach (tracker->scorer);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        if (run == 1)
        {
            // The reset falls in the middle of a hop. The scorer is not attached again, so its
            // hook has to survive for the second run to find a voice.
            tracker->Reset();
            EXPECT_EQ (tracker->LatestFrame().time, 0u);
            EXPECT_EQ (tracker->monoFrame.count, 0);
            EXPECT_EQ (tracker->voices[0].key, 0u);
        }
        // 1536 - 7 = 1529 samples are 11 hops and 121 samples. Had the first run's 121 samples
        // survived the reset, the second run would complete 12 hops and end with 114 pending.
        tracker->Process (tone.data(), tone.size() - 7, nullptr, nullptr);
        EXPECT_EQ (tracker->output.time, 11u * 128);
        EXPECT_EQ (tracker->output.notes[0].key, 1u);
        EXPECT_EQ (tracker->monoFrame.notes[0].key, 1u);
        EXPECT_EQ (tracker->samplesInHop, 121);
    }
    EXPECT_TRUE (tracker->stockConfiguration);
    EXPECT_EQ (tracker->levelFloor, 0.001f);
    EXPECT_FLOAT_EQ (tracker->levelDecay, 0.9626213f);
}

// The single-note decision on scripted estimates, one hop every 128 samples at 48 kHz (20 ms = 7.5 hops, 40 ms = 15).
TEST (GuitarTrackerTest, MonophonicDecisionStartsFollowsAndEndsNotes)
{
    // The values of an estimate that a case can vary. A repeat count above 1 stands for that many
    // equal hops, each with its own entry in the case's list of keys.
    struct Hop
    {
        float pitch, clarity, harmonicity, hopLevel, windowLevel;
        int repeat;
    };
    const auto at = [] (float pitch, float clarity = 0.95f, float harmonicity = 0.5f, float hopLevel = 2 * F) {
        return Hop { pitch, clarity, harmonicity, hopLevel, 2 * F, 1 };
    };
    // Clarity 0.5 is what makes a hop weak. Its level is variable because a quiet weak hop ends a
    // note sooner: the second at 0.1 F ends it, while at 2 F it takes three.
    const auto weak = [] (float hopLevel) { return Hop { 60.0f, 0.5f, 0.5f, hopLevel, 2 * F, 1 }; };
    // Varies the window level and leaves pitch and clarity strong, for the cases on decay and
    // re-attack. The note starts at hop 2. At 0.1 F it lasts until hop 11, nine hops or 24 ms
    // later. In the re-attack case, the rise from F to 2 F at hop 12 comes 26.7 ms after the start
    // and is ignored, while the one at hop 18 comes after 42.7 ms, and the new id appears at hop
    // 19.
    const auto level = [] (float windowLevel, int repeat) { return Hop { 60.0f, 0.95f, 0.5f, 2 * F, windowLevel, repeat }; };
    const Hop plain = at (60.0f);
    const Hop faint = weak (2 * F);
    // Clear and loud enough to start a note without a second hop. Lowering the harmonicity from
    // 0.4 to 0.3 is enough to lose that, as one of the cases shows.
    const Hop sharp = at (60.0f, 0.995f, 0.4f, 3.5f * F);
    struct Case
    {
        const char* name;
        std::vector<Hop> hops;
        // The note's key after each hop, 0 for none (one entry per hop, repeats spelled out).
        std::vector<uint64_t> keys;
        // The optional values are compared after the last hop, and one left empty is not checked.
        std::optional<float> pitch {};
        std::optional<int32_t> note {};
        std::optional<float> confidence {};
        std::optional<bool> quick {};
    };
    // A followed note moves 0.7 of the way to the new estimate: from 60.4 towards 60.6 gives 60.4
    // + 0.7 * 0.2 = 60.54. The hop after a sharp start takes the estimate whole, hence 60.3 in the
    // first case. Stability is measured between neighbouring hops: 60.0 to 60.5 is too far, but
    // 60.5 to 60.9 starts a note. A distance of 0.7 or more holds the old pitch for one hop, and a
    // second hop near the new pitch makes a new note.
    const Case cases[] {
        { .name = "sharp attack starts at once, the next hop takes its pitch", .hops = { sharp, at (60.3f) },
          .keys = { 1, 1 }, .pitch = 60.3f, .note = 60 },
        { .name = "sharp attack is quick", .hops = { sharp }, .keys = { 1 }, .quick = true },
        { .name = "weaker fundamental waits for a second hop", .hops = { at (60.0f, 0.995f, 0.3f, 3.5f * F), at (60.2f) },
          .keys = { 0, 1 }, .pitch = 60.2f, .quick = false },
        { .name = "two stable hops, then followed", .hops = { plain, at (60.4f), at (60.6f) }, .keys = { 0, 1, 1 },
          .pitch = 60.54f },
        { .name = "half a semitone apart starts nothing", .hops = { plain, at (60.5f), at (60.9f) }, .keys = { 0, 0, 1 },
          .pitch = 60.9f },
        { .name = "a jump of 0.7 waits at the old pitch", .hops = { plain, plain, at (60.7f) }, .keys = { 0, 1, 1 },
          .pitch = 60.0f },
        { .name = "a jump of 0.69 is followed", .hops = { plain, plain, at (60.69f) }, .keys = { 0, 1, 1 },
          .pitch = 60.0f + 0.7f * 0.69f },
        { .name = "a moved pitch is a new note on its second hop", .hops = { plain, plain, at (62.0f), at (62.1f) },
          .keys = { 0, 1, 1, 2 }, .pitch = 62.1f },
        { .name = "weak hops end the note on the third", .hops = { plain, plain, faint, faint, faint },
          .keys = { 0, 1, 1, 1, 0 } },
        { .name = "a quiet second weak hop ends it", .hops = { plain, plain, faint, weak (0.1f * F) }, .keys = { 0, 1, 1, 0 } },
        { .name = "a strong hop resets the weak count", .hops = { plain, plain, faint, faint, plain, faint, faint },
          .keys = { 0, 1, 1, 1, 1, 1, 1 } },
        { .name = "clarity above 1 is reported as 1", .hops = { at (60.0f, 1.02f, 0.4f, 3.5f * F) }, .keys = { 1 },
          .note = 60, .confidence = 1.0f },
        { .name = "half a semitone rounds up", .hops = { at (60.5f), at (60.5f) }, .keys = { 0, 1 }, .pitch = 60.5f,
          .note = 61 },
        { .name = "just under rounds down", .hops = { at (60.49f), at (60.49f) }, .keys = { 0, 1 }, .note = 60 },
        { .name = "no decay end in the first 20 ms", .hops = { plain, plain, level (0.1f * F, 9) },
          .keys = { 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0 } },
        { .name = "no re-attack in the first 40 ms, one after",
          .hops = { plain, plain, level (F, 9), level (2 * F, 1), level (F, 5), level (2 * F, 1), plain },
          .keys = { 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tracker = Stock (48000.0, 1);
        // The decision is called directly and not through Process, so no analysis overwrites the
        // estimate written here.
        auto& estimate = tracker->monoAnalysis->estimate;
        std::vector<uint64_t> keys;
        uint64_t now = 0;
        for (const auto& hop : c.hops)
            for (int r = 0; r < hop.repeat; ++r)
            {
                now += 128;
                // The window level comes before the hop level here, the reverse of their order in
                // Hop. Both are floats, so swapping them would compile and test the wrong thing.
                estimate = { now, hop.pitch, hop.clarity, hop.windowLevel, hop.hopLevel, 0.0f, hop.clarity, hop.harmonicity, true };
                const bool sounding = tracker->DecideMonophonicNote();
                EXPECT_EQ (sounding, tracker->monoFrame.count == 1);
                EXPECT_EQ (tracker->monoFrame.time, now);
                // Slot 0 is read even when nothing sounds; it then holds key 0 because an ended
                // note's entry is cleared.
                keys.push_back (tracker->monoFrame.notes[0].key);
            }
        EXPECT_EQ (keys, c.keys);
        const auto& note = tracker->monoFrame.notes[0];
        if (c.pitch)
        {
            EXPECT_FLOAT_EQ (note.pitch, *c.pitch);
        }
        if (c.note)
        {
            EXPECT_EQ (note.note, *c.note);
        }
        if (c.confidence)
        {
            EXPECT_EQ (note.confidence, *c.confidence);
        }
        if (c.quick)
        {
            EXPECT_EQ (tracker->monoQuickStart, *c.quick);
        }
        if (note.key == 0)
        {
            EXPECT_EQ (tracker->monoFrame.count, 0);
            EXPECT_EQ (note.pitch, 0.0f);
            EXPECT_EQ (note.startTime, 0u);
        }
    }
}

TEST (GuitarTrackerTest, MonophonicNoteCarriesItsStartLevelAndFrequency)
{
    auto tracker = Stock (44100.0, 1);
    auto& estimate = tracker->monoAnalysis->estimate;
    // Clarity 0.96 is not enough for a start at once. This hop only prepares the note, which is
    // why its start time below is 256, the hop that confirms it.
    estimate = { 128, 69.0f, 0.96f, 0.004f, 0.003f, 0.0f, 0.96f, 0.5f, true };
    tracker->DecideMonophonicNote();
    estimate = { 256, 69.0f, 0.97f, 0.005f, 0.003f, 0.0f, 0.97f, 0.5f, true };
    tracker->DecideMonophonicNote();
    const auto& note = tracker->monoFrame.notes[0];
    EXPECT_EQ (note.key, 1u);
    EXPECT_EQ (note.startTime, 256u);
    EXPECT_EQ (tracker->monoOnsetTime, 256u);
    EXPECT_EQ (note.frequency, 440.0f);
    // The note's level is the window level of the latest estimate, while the hop level of 0.003
    // goes to the frame.
    EXPECT_EQ (note.level, 0.005f);
    EXPECT_EQ (note.confidence, 0.97f);
    EXPECT_EQ (tracker->monoFrame.hopLevel, 0.003f);
    for (int32_t i = 1; i < CoreFrame::kMaximumNotes; ++i)
        EXPECT_EQ (tracker->monoFrame.notes[i].key, 0u);

    // The note ends, its entry is cleared, its start time stays behind; the next note takes id 2.
    for (uint64_t t = 384; t <= 640; t += 128)
    {
        estimate = { t, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false };
        tracker->DecideMonophonicNote();
    }
    EXPECT_EQ (tracker->monoFrame.count, 0);
    EXPECT_EQ (tracker->monoOnsetTime, 256u);
    // Clarity 0.995 at four times the level floor starts the note in a single hop, so one call is
    // enough to see the next id.
    estimate = { 768, 64.0f, 0.995f, 0.004f, 0.004f, 0.0f, 0.995f, 0.5f, true };
    tracker->DecideMonophonicNote();
    EXPECT_EQ (tracker->monoFrame.notes[0].key, 2u);
}
