#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/live/TrackerConstructionHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // The stock level floor, -60 dB.
    constexpr float kLevelFloor = 0.001f;
    // A hop time well past every window, at 48 kHz.
    constexpr uint64_t kNow = 128 * 1000;

    CoreNote Note (uint64_t key, float pitch, uint64_t start = 0)
    {
        return { key, static_cast<int32_t> (std::lround (pitch)), pitch, 440.0f * std::exp2 ((pitch - 69.0f) / 12.0f),
                 0.1f, 0.9f, start };
    }

    CoreFrame Frame (uint64_t time, std::vector<CoreNote> notes)
    {
        CoreFrame frame;
        frame.time = time;
        frame.count = static_cast<int32_t> (notes.size());
        for (size_t i = 0; i < notes.size(); ++i)
            frame.notes[i] = notes[i];
        return frame;
    }

    // A monophonic decision note with id key at pitch, started at start, confident enough to be admitted at once, and
    // an estimate that agrees with it; the scorer backs the note fully.
    void Decide (GuitarTracker& tracker, uint64_t key, float pitch, uint64_t start, uint64_t now = kNow)
    {
        tracker.monoFrame.time = now;
        tracker.monoFrame.count = 1;
        tracker.monoFrame.notes[0] = Note (key, pitch, start);
        tracker.monoFrame.notes[0].confidence = 0.99f;
        tracker.monoAnalysis->estimate = { now, pitch, 0.99f, 5 * kLevelFloor, 5 * kLevelFloor, 0.0f, 0.99f, 0.5f, true };
        tracker.scorer.noteScores[static_cast<size_t> (std::lround (pitch))] = { 1.0f, 1.0f, 0 };
    }

    int32_t FindKey (const CoreFrame& frame, uint64_t key)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key == key)
                return i;
        return -1;
    }
}

TEST (GuitarTrackerVoiceTest, ReleasedKeysAreHeldInPlaceAndPrunedByTheFrame)
{
    ReleasedKeys keys;
    keys.Insert (0);
    EXPECT_FALSE (keys.Contains (0));
    EXPECT_EQ (keys.keys[0], 0u);
    for (uint64_t key = 1; key <= 16; ++key)
        keys.Insert (key * 10);
    keys.Insert (170);
    EXPECT_FALSE (keys.Contains (170));
    EXPECT_TRUE (keys.Contains (160));
    EXPECT_FALSE (keys.Contains (0));

    // The frame still carries 10 and 30 (in any position): slot 1 and the rest are freed, and slot 1 is filled first.
    keys.Prune (Frame (128, { Note (30, 50.0f), Note (99, 52.0f), Note (10, 55.0f) }));
    EXPECT_EQ (keys.keys[0], 10u);
    EXPECT_EQ (keys.keys[1], 0u);
    EXPECT_EQ (keys.keys[2], 30u);
    keys.Insert (40);
    keys.Insert (50);
    EXPECT_EQ (keys.keys[1], 40u);
    EXPECT_EQ (keys.keys[3], 50u);
    EXPECT_EQ (keys.keys[2], 30u);

    keys.Prune (Frame (256, {}));
    for (const auto key : keys.keys)
        EXPECT_EQ (key, 0u);
}

// One hop of the per-frame analysis on a state set up by hand: the stock tracker at 48 kHz, silence in the monophonic
// tracker's signal (no release test hits, no shadow is recorded above the noise), and one scripted scorer frame.
TEST (GuitarTrackerVoiceTest, FollowsVoicesThroughScriptedHops)
{
    struct Case
    {
        const char* name;
        std::function<CoreFrame (GuitarTracker&)> setUp;
        std::function<void (const GuitarTracker&)> check;
        bool stock = true;
    };
    const auto voice = [] (uint64_t key, float pitch, uint64_t sourceKey, uint64_t monoNoteId, uint64_t start) {
        VoiceRecord v;
        v.key = key;
        v.note = static_cast<int32_t> (std::lround (pitch));
        v.pitch = pitch;
        v.startTime = start;
        v.sourceKey = sourceKey;
        v.monoNoteId = monoNoteId;
        return v;
    };
    const auto armed = [&] (uint64_t key, float pitch, uint64_t start) {
        auto v = voice (key, pitch, 0, 77, start);
        v.repickArmed = 1;
        return v;
    };
    // Carries key 3 and not key 9, as the only output notes.
    const auto continuedBy = [] (uint64_t voiceKey, uint64_t sourceKey) {
        return [=] (const GuitarTracker& t) {
            ASSERT_EQ (t.output.count, 1);
            EXPECT_EQ (t.output.notes[0].key, voiceKey);
            EXPECT_EQ (t.voices[0].sourceKey, sourceKey);
            EXPECT_EQ (t.voices[0].repickArmed, 0);
        };
    };
    const auto newVoice = [] (const GuitarTracker& t) {
        ASSERT_EQ (t.output.count, 1);
        EXPECT_EQ (t.output.notes[0].key, 10u);
    };
    const float justOver = std::nextafter (60.55f, 61.0f);

    const Case cases[] {
        { "a held key makes nothing, not even through its linked voice",
          [&] (GuitarTracker& t) {
              t.voices[0] = voice (3, 60.0f, 20, 0, kNow - 5000);
              t.releasedKeys.Insert (20);
              return Frame (kNow, { Note (20, 60.0f) });
          },
          [] (const GuitarTracker& t) {
              EXPECT_EQ (t.output.count, 0);
              EXPECT_TRUE (t.releasedKeys.Contains (20));
          } },
        { "a held key missing from the frame is forgotten",
          [&] (GuitarTracker& t) {
              t.releasedKeys.Insert (20);
              return Frame (kNow, { Note (21, 60.0f) });
          },
          [] (const GuitarTracker& t) { EXPECT_FALSE (t.releasedKeys.Contains (20)); } },
        { "the lower of two linked voices is followed",
          [&] (GuitarTracker& t) {
              t.voices[1] = voice (3, 60.0f, 20, 0, kNow - 5000);
              t.voices[4] = voice (4, 60.0f, 20, 0, kNow - 5000);
              return Frame (kNow, { Note (20, 60.1f) });
          },
          continuedBy (3, 20) },
        { "mono-guided: 0.55 below the decision pitch takes its voice",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 0, 77, kNow - 256);
              return Frame (kNow, { Note (20, 60.55f) });
          },
          continuedBy (3, 20) },
        { "mono-guided: the first float past 0.55 is a new voice",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 0, 77, kNow - 256);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, justOver) });
          },
          [] (const GuitarTracker& t) {
              // The new voice is at the decision pitch, so the carrier is not continued either.
              ASSERT_EQ (t.output.count, 1);
              EXPECT_EQ (t.output.notes[0].key, 10u);
          } },
        { "mono-guided: a voice whose own note is still in the frame is passed over",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 21, 77, kNow - 256);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.1f), Note (21, 60.2f) });
          },
          [] (const GuitarTracker& t) {
              ASSERT_EQ (t.output.count, 2);
              EXPECT_EQ (t.output.notes[0].key, 10u);
              EXPECT_EQ (t.output.notes[1].key, 3u);
          } },
        { "mono-guided: unless that note is held",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 21, 77, kNow - 256);
              t.releasedKeys.Insert (21);
              return Frame (kNow, { Note (20, 60.1f), Note (21, 60.2f) });
          },
          continuedBy (3, 20) },
        { "mono-guided: a scorer-linked voice 2304 samples old is taken",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 21, 77, kNow - 2304);
              return Frame (kNow, { Note (20, 60.1f) });
          },
          continuedBy (3, 20) },
        { "mono-guided: at 2432 samples it is not",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 21, 77, kNow - 2432);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.1f) });
          },
          newVoice },
        { "mono-guided: a voice without a scorer note qualifies at any age",
          [&] (GuitarTracker& t) {
              Decide (t, 77, 60.0f, kNow - 256);
              t.voices[0] = voice (3, 60.0f, 0, 77, kNow - 50000);
              return Frame (kNow, { Note (20, 60.1f) });
          },
          continuedBy (3, 20) },
        { "re-pick at 0.19",
          [&] (GuitarTracker& t) {
              t.voices[2] = armed (3, 60.0f, kNow - 2304);
              return Frame (kNow, { Note (20, 60.19f) });
          },
          continuedBy (3, 20) },
        { "no re-pick at 0.2",
          [&] (GuitarTracker& t) {
              t.voices[2] = armed (3, 60.0f, kNow - 2304);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.2f) });
          },
          newVoice },
        { "no re-pick at 2432 samples",
          [&] (GuitarTracker& t) {
              t.voices[2] = armed (3, 60.0f, kNow - 2432);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.1f) });
          },
          newVoice },
        { "no re-pick without the stock flag",
          [&] (GuitarTracker& t) {
              t.voices[2] = armed (3, 60.0f, kNow - 256);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.1f) });
          },
          newVoice, false },
        { "re-pick takes the lower slot, not the closer pitch, and once per frame",
          [&] (GuitarTracker& t) {
              t.voices[1] = armed (3, 60.15f, kNow - 256);
              t.voices[4] = armed (4, 60.0f, kNow - 256);
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.0f), Note (21, 60.0f), Note (22, 60.0f) });
          },
          [] (const GuitarTracker& t) {
              ASSERT_EQ (t.output.count, 3);
              EXPECT_EQ (t.output.notes[0].key, 3u);
              EXPECT_EQ (t.output.notes[1].key, 4u);
              EXPECT_EQ (t.output.notes[2].key, 10u);
          } },
        { "a voice with a scorer note is never re-picked",
          [&] (GuitarTracker& t) {
              t.voices[0] = armed (3, 60.0f, kNow - 256);
              t.voices[0].sourceKey = 30;
              t.nextVoiceId = 10;
              return Frame (kNow, { Note (20, 60.0f) });
          },
          newVoice },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
        tracker->stockConfiguration = c.stock;
        const auto frame = c.setUp (*tracker);
        tracker->AnalyseFrame (frame);
        c.check (*tracker);
    }
}

// The monophonic candidate on hand-set states: decision note 77 at 60.0, confident and backed by the scorer.
TEST (GuitarTrackerVoiceTest, AdmitsTheMonophonicNoteOnlyWhereNothingExplainsIt)
{
    struct Case
    {
        const char* name;
        std::function<CoreFrame (GuitarTracker&)> setUp;
        // The output's keys after the hop.
        std::vector<uint64_t> keys;
    };
    const auto struckVoice = [] (GuitarTracker& t, uint64_t age) {
        t.voices[0] = { .key = 3, .note = 60, .pitch = 60.1f, .startTime = kNow - 5000, .sourceKey = 20,
                        .strikeTime = kNow - age };
    };
    const auto carrier = [] (GuitarTracker& t) {
        t.voices[0] = { .key = 3, .note = 60, .pitch = 60.0f, .startTime = kNow - 5000, .monoNoteId = 77 };
    };
    const Case cases[] {
        { "a new voice", [] (GuitarTracker&) { return Frame (kNow, {}); }, { 10 } },
        { "a struck voice 2159 samples ago carries it",
          [&] (GuitarTracker& t) {
              struckVoice (t, 2159);
              return Frame (kNow, {});
          },
          { 3 } },
        { "2160 samples ago it does not",
          [&] (GuitarTracker& t) {
              struckVoice (t, 2160);
              return Frame (kNow, {});
          },
          { 10 } },
        { "polyphony 3360 samples ago still blocks",
          [] (GuitarTracker& t) {
              t.lastPolyphonicTime = kNow - 3360;
              return Frame (kNow, {});
          },
          {} },
        { "3361 samples ago it does not",
          [] (GuitarTracker& t) {
              t.lastPolyphonicTime = kNow - 3361;
              return Frame (kNow, {});
          },
          { 10 } },
        { "a candidate an octave and a half-semitone below blocks a new voice",
          [] (GuitarTracker&) { return Frame (kNow, { Note (20, 47.5f) }); }, { 10 } },
        { "but not the carrier", [&] (GuitarTracker& t) {
              carrier (t);
              return Frame (kNow, { Note (20, 47.5f) });
          },
          { 10, 3 } },
        { "a candidate 0.6 away stops a new voice",
          [] (GuitarTracker&) { return Frame (kNow, { Note (20, 60.6f) }); }, { 10 } },
        { "and the carrier", [&] (GuitarTracker& t) {
              carrier (t);
              return Frame (kNow, { Note (20, 60.6f) });
          },
          { 10 } },
        { "two scorer notes block a new voice",
          [] (GuitarTracker&) { return Frame (kNow, { Note (20, 52.0f), Note (21, 67.0f) }); }, { 10, 11 } },
        { "a full list takes not even the carrier",
          [&] (GuitarTracker& t) {
              carrier (t);
              return Frame (kNow, { Note (20, 40.0f), Note (21, 43.0f), Note (22, 47.0f), Note (23, 50.0f),
                                    Note (24, 53.0f), Note (25, 57.0f) });
          },
          { 10, 11, 12, 13, 14, 15 } },
        { "a carrier that followed a scorer note now gone is refused",
          [&] (GuitarTracker& t) {
              carrier (t);
              t.voices[0].sourceKey = 20;
              return Frame (kNow, {});
          },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
        tracker->nextVoiceId = 10;
        Decide (*tracker, 77, 60.0f, kNow - 256);
        tracker->AnalyseFrame (c.setUp (*tracker));
        std::vector<uint64_t> keys;
        for (int32_t i = 0; i < tracker->output.count; ++i)
            keys.push_back (tracker->output.notes[i].key);
        EXPECT_EQ (keys, c.keys);
        const int32_t taken = FindKey (tracker->output, 3);
        if (taken >= 0 && tracker->voices[static_cast<size_t> (taken)].sourceKey == 0
            && tracker->voices[static_cast<size_t> (taken)].strikeTime != 0)
        {
            EXPECT_EQ (tracker->voices[static_cast<size_t> (taken)].strikeInherited, 1);
            EXPECT_EQ (tracker->voices[static_cast<size_t> (taken)].strikeTime, kNow - 2159);
        }
    }
}

TEST (GuitarTrackerVoiceTest, ARefusedNoteStaysRefused)
{
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
    Decide (*tracker, 77, 60.0f, kNow - 256);
    tracker->voices[0] = { .key = 3, .note = 60, .pitch = 60.0f, .startTime = kNow - 5000, .sourceKey = 20,
                           .monoNoteId = 77 };
    for (uint64_t hop = 0; hop < 4; ++hop)
    {
        const uint64_t now = kNow + 128 * hop;
        Decide (*tracker, 77, 60.0f, kNow - 256, now);
        tracker->AnalyseFrame (Frame (now, {}));
        EXPECT_EQ (tracker->output.count, 0) << hop;
        EXPECT_EQ (tracker->refusedMonoNoteId, 77u);
    }
    // Another monophonic note is judged afresh.
    Decide (*tracker, 78, 60.0f, kNow + 512, kNow + 640);
    tracker->AnalyseFrame (Frame (kNow + 640, {}));
    EXPECT_EQ (tracker->output.count, 1);
}

TEST (GuitarTrackerVoiceTest, PullsALoneNoteTowardsACleanMonophonicPitch)
{
    struct Case
    {
        float delivered;
        uint64_t voiceMonoNote;
        float expected;
    };
    // |g| 0.3: full weight; |g| 0.7, allowed for the voice carrying the decision note: a quarter.
    const Case cases[] { { 59.7f, 0, 60.0f }, { 59.3f, 77, 59.3f + 0.25f * 0.7f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delivered);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
        Decide (*tracker, 77, 60.0f, kNow - 256);
        tracker->monoAnalysis->estimate.clarity = 0.98f;
        tracker->monoAnalysis->estimate.harmonicity = 0.4f;
        tracker->voices[0] = { .key = 3, .note = 59, .pitch = c.delivered, .startTime = kNow - 5000, .sourceKey = 20,
                               .monoNoteId = c.voiceMonoNote };
        tracker->AnalyseFrame (Frame (kNow, { Note (20, c.delivered) }));
        ASSERT_EQ (tracker->output.count, 1);
        EXPECT_FLOAT_EQ (tracker->output.notes[0].pitch, c.expected);
        EXPECT_EQ (tracker->output.notes[0].note, static_cast<int32_t> (std::lround (c.expected)));
        EXPECT_EQ (tracker->voices[0].pitch, c.delivered);
    }

    // Not while polyphony is recent, nor when the frame held two notes of which one was dropped.
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
    Decide (*tracker, 77, 60.0f, kNow - 256);
    tracker->voices[0] = { .key = 3, .note = 60, .pitch = 59.7f, .startTime = kNow - 5000, .sourceKey = 20 };
    tracker->releasedKeys.Insert (21);
    tracker->AnalyseFrame (Frame (kNow, { Note (20, 59.7f), Note (21, 64.0f) }));
    ASSERT_EQ (tracker->output.count, 1);
    EXPECT_EQ (tracker->output.notes[0].pitch, 59.7f);
    tracker->lastPolyphonicTime = kNow + 128 - 3360;
    Decide (*tracker, 77, 60.0f, kNow - 256, kNow + 128);
    tracker->AnalyseFrame (Frame (kNow + 128, { Note (20, 59.7f) }));
    ASSERT_EQ (tracker->output.count, 1);
    EXPECT_EQ (tracker->output.notes[0].pitch, 59.7f);
}

namespace
{
    struct HookCalls
    {
        bool refuse = true;
        struct Call
        {
            int32_t note, kind;
            uint64_t time;
            bool force;
        };
        std::vector<Call> calls;

        static bool Answer (void* context, int32_t note, int32_t kind, uint64_t time, bool force)
        {
            auto& self = *static_cast<HookCalls*> (context);
            self.calls.push_back ({ note, kind, time, force });
            const bool refuse = self.refuse;
            self.refuse = false;
            return refuse;
        }
    };
}

// The construction hook is asked only for a new voice from the decision note; a tracker built elsewhere has none.
TEST (GuitarTrackerVoiceTest, TheConstructionHookMayRefuseANewMonophonicVoice)
{
    HookCalls hook;
    auto& current = live::CurrentTrackerConstructionHook();
    const auto previous = current;
    current = { &hook, &HookCalls::Answer };
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
    std::unique_ptr<GuitarTracker> elsewhere;
    std::thread ([&] { elsewhere = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f); }).join();
    current = previous;

    std::vector<int32_t> counts;
    for (uint64_t hop = 0; hop < 3; ++hop)
    {
        const uint64_t now = kNow + 128 * hop;
        Decide (*tracker, 77, 60.4f, kNow - 256, now);
        tracker->AnalyseFrame (Frame (now, {}));
        counts.push_back (tracker->output.count);
    }
    // Refused, asked again and admitted, then carried without asking.
    EXPECT_EQ (counts, (std::vector<int32_t> { 0, 1, 1 }));
    ASSERT_EQ (hook.calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (hook.calls[i].note, 60);
        EXPECT_EQ (hook.calls[i].kind, 1);
        EXPECT_EQ (hook.calls[i].time, kNow + 128 * i);
        EXPECT_FALSE (hook.calls[i].force);
    }

    Decide (*elsewhere, 77, 60.4f, kNow - 256);
    elsewhere->AnalyseFrame (Frame (kNow, {}));
    EXPECT_EQ (elsewhere->output.count, 1);
    EXPECT_EQ (hook.calls.size(), 2u);
}

// The release test needs two hits in a row and at least three harmonics that had a real peak.
TEST (GuitarTrackerVoiceTest, ALoneQuietVoiceIsReleasedOnTheSecondHitWithThreeHarmonics)
{
    for (const int32_t harmonics : { 2, 3 })
    {
        SCOPED_TRACE (harmonics);
        auto tracker = std::make_unique<GuitarTracker> (StockConfig (48000.0), 2, 0.9f, 1.1f);
        VoiceRecord record { .key = 3, .note = 52, .pitch = 52.0f, .startTime = kNow - 5000, .sourceKey = 20,
                             .monoNoteId = 7, .peaksTime = kNow - 512, .windowLevelPeak = 10 * kLevelFloor };
        for (int32_t h = 0; h < harmonics; ++h)
            record.harmonicPeaks[static_cast<size_t> (h)] = 0.1f / static_cast<float> (h + 1);
        // Below 5 % of the largest peak: not counted.
        record.harmonicPeaks[10] = 0.004f;
        tracker->voices[0] = record;
        const auto incoming = Frame (kNow, { Note (20, 52.0f) });
        EXPECT_FALSE (tracker->IsVoiceReleased (record, incoming));
        EXPECT_EQ (record.releaseCount, harmonics == 3 ? 1 : 0);
        EXPECT_EQ (tracker->IsVoiceReleased (record, incoming), harmonics == 3);

        // Through the per-note loop, the second hit drops the note and holds its key.
        tracker->voices[0].releaseCount = 1;
        tracker->AnalyseFrame (incoming);
        EXPECT_EQ (tracker->output.count, harmonics == 3 ? 0 : 1);
        EXPECT_EQ (tracker->releasedKeys.Contains (20), harmonics == 3);
    }
}

// Shadows on real audio: the octave of a ringing E3 is explained by it until an E4 of its own is plucked.
TEST (GuitarTrackerVoiceTest, TheOctaveOfARingingNoteIsAShadowUntilItIsPlayed)
{
    constexpr int32_t kRate = 48000;
    constexpr int64_t kHops = 60;
    const auto ringing = RenderHarmonicTones ({ { 52, 0.3f, 0, 2.0f } }, 128 * kHops, kRate);
    const auto both = RenderHarmonicTones ({ { 52, 0.3f, 0, 2.0f }, { 64, 1.0f, 128 * 40, 2.0f } }, 128 * kHops, kRate);

    auto tracker = std::make_unique<GuitarTracker> (StockConfig (kRate), 2, 0.9f, 1.1f);
    std::vector<ScriptedScorerHop> script (40);
    for (auto& hop : script)
        hop.notes = { Note (1, 52.0f) };
    ScriptedScorer scorer (script);
    scorer.Attach (tracker->scorer);
    tracker->Process (ringing.data(), 128 * 40, nullptr, nullptr);

    const auto& shadow = tracker->partialShadows[64];
    EXPECT_EQ (shadow.time, 128u * 40);
    EXPECT_FLOAT_EQ (shadow.pitch, 64.0f);
    EXPECT_GT (shadow.partialLevel[0], 0.0f);
    EXPECT_EQ (tracker->partialShadows[71].time, 128u * 40);
    EXPECT_EQ (tracker->partialShadows[76].time, 128u * 40);
    EXPECT_TRUE (tracker->IsPartialShadow (128 * 40, 64.0f));
    // Older than 0.3 s it explains nothing.
    EXPECT_FALSE (tracker->IsPartialShadow (128 * 40 + 14500, 64.0f));

    // Only the monophonic tracker hears what follows, so the shadow recorded while E3 rang alone stays.
    tracker->monoAnalysis->Process (both.data() + 128 * 40, 128 * 4);
    EXPECT_FALSE (tracker->IsPartialShadow (128 * 44, 64.0f));
    EXPECT_EQ (shadow.time, 0u);
}

// A damped E3 while a G3 starts: the monophonic decision moves to G3, the scorer still reports E3, and E3's voice is
// let go on the second hop whose harmonics have collapsed.
TEST (GuitarTrackerVoiceTest, ADampedVoiceIsReleasedWhenAnotherMonophonicNoteTakesOver)
{
    constexpr int32_t kRate = 48000;
    constexpr int64_t kSwitch = 128 * 40;
    constexpr int64_t kLength = 128 * 60;
    auto samples = RenderHarmonicTones ({ { 52, 0.3f, 0, 2.0f } }, kSwitch, kRate);
    samples.resize (kLength, 0.0f);
    const auto g3 = RenderHarmonicTones ({ { 55, 0.3f, kSwitch, 2.0f } }, kLength, kRate);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] += g3[i];

    std::vector<ScriptedScorerHop> script (60);
    for (size_t hop = 0; hop < script.size(); ++hop)
    {
        script[hop].notes = { Note (1, 52.0f) };
        script[hop].scores = { { 52, { 0.5f, 0.5f, 0 } }, { 55, { hop >= 40 ? 0.95f : 0.0f, 0.0f, 0 } } };
    }
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (kRate), 2, 0.9f, 1.1f);
    ScriptedScorer scorer (script);
    scorer.Attach (tracker->scorer);

    struct Hop
    {
        bool present;
        int32_t releaseCount;
    };
    struct Run
    {
        GuitarTracker* tracker;
        std::vector<Hop> hops;
    } run { tracker.get(), {} };
    tracker->Process (samples.data(), samples.size(), [] (void* context, const CoreFrame* frame) {
        auto& r = *static_cast<Run*> (context);
        const int32_t at = FindKey (*frame, 1);
        r.hops.push_back ({ at >= 0, at >= 0 ? r.tracker->voices[static_cast<size_t> (at)].releaseCount : 0 });
    }, &run);

    ASSERT_EQ (run.hops.size(), 60u);
    for (size_t hop = 0; hop < 40; ++hop)
        ASSERT_TRUE (run.hops[hop].present) << hop;
    size_t dropped = 40;
    while (dropped < 60 && run.hops[dropped].present)
        ++dropped;
    ASSERT_LT (dropped, 50u);
    EXPECT_EQ (run.hops[dropped - 1].releaseCount, 1);
    for (size_t hop = dropped; hop < 60; ++hop)
        EXPECT_FALSE (run.hops[hop].present) << hop;
    EXPECT_TRUE (tracker->releasedKeys.Contains (1));
}
