/*
 * Feeds the key tracker hand-written voice lists, one Update per block, and compares the key
 * events it sends to its listener. The tracker keeps its keys between updates, so the calls within
 * a test form one performance and their order matters. Claiming of trigger events is tested first
 * by direct calls on a ring of events, then through presses and releases.
 */
#include "modules/synths/keyboards/KeyboardKeyTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    using Voice = KeyboardKeyTracker::Voice;

    struct KeyEventRecord
    {
        int32_t key;
        uint8_t held;
        bool claimed;
        bool operator== (const KeyEventRecord&) const = default;
    };

    struct Recorder : KeyboardKeyTracker::Listener
    {
        void KeyEvent (int32_t key, TriggerEvent* claimed) override
        {
            // The listener gets an index into keys, and firstKey turns it back into a note number.
            // Reading held here also demands that the tracker updates the key before it sends the
            // event.
            events.push_back ({ key + KeyboardKeyTracker::firstKey, tracker->keys[(size_t) key].held, claimed != nullptr });
        }
        KeyboardKeyTracker* tracker = nullptr;
        std::vector<KeyEventRecord> events;
    };

    struct TrackerRig
    {
        // The recorder points at its sibling member, so a copied rig would still read the first
        // rig's tracker.
        TrackerRig() { recorder.tracker = &tracker; }

        // Answers the events of this update alone, while the tracker itself carries over from
        // earlier runs.
        std::vector<KeyEventRecord> Run (std::vector<Voice> voices, TriggerEventSource* source = nullptr,
                                         uint32_t now = 0, bool allowUnassigned = false)
        {
            recorder.events.clear();
            tracker.Update (voices.data(), (int32_t) voices.size(), source, now, allowUnassigned, recorder);
            return recorder.events;
        }

        KeyboardKeyTracker tracker;
        Recorder recorder;
    };

    Voice Note (int32_t id, int32_t age, double pitch, float level = 1.0f, uint8_t legato = 0)
    {
        return { id, age, pitch, 0.5f, legato, level };
    }
}

TEST (KeyboardKeyTracker, BendKeepsTheKeyWithinTheHysteresisAndMovesInOneBlockBeyondIt)
{
    TrackerRig rig;
    EXPECT_EQ (rig.Run ({ Note (7, 1, 59.0) }), (std::vector<KeyEventRecord> { { 59, 1, false } }));
    EXPECT_TRUE (rig.Run ({ Note (7, 2, 59.3) }).empty());
    EXPECT_TRUE (rig.Run ({ Note (7, 3, 59.6) }).empty()) << "59.6 rounds to 60 but stays within 0.64 of key 59";
    // 59.7 is 0.7 from key 59, beyond the 0.64 limit, so one update releases 59 and then presses
    // 60, in that order.
    EXPECT_EQ (rig.Run ({ Note (7, 4, 59.7) }), (std::vector<KeyEventRecord> { { 59, 0, false }, { 60, 1, false } }));
    // 59.45 would round to 59, but it is 0.55 from key 60 and so stays there.
    EXPECT_TRUE (rig.Run ({ Note (7, 5, 59.45) }).empty()) << "now held on 60, within 0.64 of it";
    EXPECT_EQ (rig.Run ({}), (std::vector<KeyEventRecord> { { 60, 0, false } }));
}

TEST (KeyboardKeyTracker, ANewNoteOnAHeldKeyRestrikesUnlessItIsLegatoOrAnotherVoiceContinues)
{
    struct Case
    {
        const char* name;
        std::vector<Voice> second;
        size_t events;
    };
    // A restrike is a single event with held still 1; no release comes before it.
    const std::vector<Case> cases {
        { "new id replaces the old", { Note (2, 1, 64.0) }, 1 },
        { "legato replacement", { Note (2, 1, 64.0, 1.0f, 1) }, 0 },
        { "old voice continues beside a new one", { Note (1, 2, 64.1), Note (2, 1, 63.9) }, 0 },
    };
    for (const Case& c : cases)
    {
        TrackerRig rig;
        rig.Run ({ Note (1, 1, 64.0) });
        const auto events = rig.Run (c.second);
        ASSERT_EQ (events.size(), c.events) << c.name;
        if (c.events == 1)
            EXPECT_EQ (events[0], (KeyEventRecord { 64, 1, false })) << c.name;
    }
}

TEST (KeyboardKeyTracker, LevelsAndInvalidVoices)
{
    TrackerRig rig;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two of these voices count. Id 0, the non-finite pitches and the pitches beyond either end of
    // the keyboard are dropped without an event: 23.4 rounds to 23, one below the first key.
    rig.Run ({ Note (1, 1, 60.0, 0.3f), Note (2, 1, 60.2, 0.8f), Note (0, 1, 62.0), Note (3, 1, nan),
               Note (4, 1, std::numeric_limits<double>::infinity()), Note (5, 1, 23.4), Note (6, 1, 96.5) });
    // Index 36 is note 60, as the keys start at 24.
    EXPECT_FLOAT_EQ (rig.tracker.keys[36].level, 0.8f) << "two voices on one key: the larger level";
    EXPECT_EQ (rig.tracker.entryCount, 2);
    // held is a flag and not a count of voices, so two voices on one key still add up to 1.
    int32_t held = 0;
    for (const auto& key : rig.tracker.keys)
        held += key.held;
    EXPECT_EQ (held, 1);

    std::vector<Voice> many;
    // Pitches 30 to 49 give each voice a key of its own, so a seventeenth accepted voice would
    // show as a seventeenth event.
    for (int32_t v = 0; v < 20; ++v)
        many.push_back (Note (100 + v, 1, 30.0 + v));
    TrackerRig crowded;
    EXPECT_EQ (crowded.Run (many).size(), 16u) << "only the first 16 voices count";
}

TEST (KeyboardKeyTracker, ClaimsTheNewestPendingEventOfTheNoteWithinTheMaximumAge)
{
    // Times just below 2^31 and across the 32-bit wrap: ages are unsigned differences.
    for (const uint32_t base : { 0x7fffff00u, 0xffffff80u })
    {
        TriggerEventSource source;
        source.maximumAge = 100;
        source.currentValue = 288;
        // Advances head before writing, so head is the index of the newest event. With the second
        // base, an event at base + 200 is stamped 0x48, past the wrap.
        auto add = [&] (int64_t id, uint32_t time) {
            source.head = (source.head + 1) % TriggerEventSource::eventCount;
            source.events[source.head] = { id, time, 0.1f, 0.2f, TriggerEvent::pending };
            return &source.events[source.head];
        };
        TriggerEvent* older = add (9, base);
        TriggerEvent* newer = add (9, base + 40);
        EXPECT_EQ (ClaimTriggerEvent (source, 9, false, base + 100), newer) << "of two pending events the newer";
        // The newer event is no longer pending, so the same call now reaches the older one, whose
        // age of 100 equals the maximum and still counts.
        EXPECT_EQ (ClaimTriggerEvent (source, 9, false, base + 100), older) << "exactly at the maximum age";
        EXPECT_EQ (source.claimCount, 2);
        // A claim records the event's own time, not the base + 100 at which it was claimed,
        // together with the source's currentValue.
        EXPECT_EQ (source.claims[0].time, base + 40);
        EXPECT_EQ (source.claims[0].value, 288);

        TriggerEvent* late = add (5, base);
        EXPECT_EQ (ClaimTriggerEvent (source, 5, false, base + 101), nullptr) << "one unit older is expired";
        // The failed claim also retires the expired event.
        EXPECT_EQ (late->state, TriggerEvent::inactive);

        // Id 0 marks an event with no note. As a fallback the oldest of these is taken, the
        // reverse of the newest-first rule for matching ids.
        TriggerEvent* firstFree = add (0, base + 200);
        add (0, base + 210);
        EXPECT_EQ (ClaimTriggerEvent (source, 6, false, base + 220), nullptr) << "no exact match, no fallback";
        EXPECT_EQ (ClaimTriggerEvent (source, 6, true, base + 220), firstFree) << "the oldest unassigned one";
    }
}

TEST (KeyboardKeyTracker, PressesAndReleasesClaimThroughTheirNotes)
{
    TriggerEventSource source;
    source.maximumAge = 1000;
    source.head = 1;
    source.events[1] = { 3, 10, 0.1f, 0.1f, TriggerEvent::pending };
    source.events[2] = { 0, 15, 0.1f, 0.1f, TriggerEvent::pending };
    TrackerRig rig;
    EXPECT_EQ (rig.Run ({ Note (3, 1, 50.0) }, &source, 20), (std::vector<KeyEventRecord> { { 50, 1, true } }));
    // Index 26 is note 50. The key keeps the time passed to the update, 20, not the claimed
    // event's 10.
    EXPECT_EQ (rig.tracker.keys[26].eventTime, 20u);
    // The press used up note 3's event, so the release can be served by the unassigned event in
    // slot 2, and just because this run allows it.
    source.head = 2;
    EXPECT_EQ (rig.Run ({}, &source, 30, true), (std::vector<KeyEventRecord> { { 50, 0, true } }))
        << "a release offers the note of its last voice";
    EXPECT_EQ (rig.tracker.keys[26].allowUnassigned, 1);
    // Without a source the press is still reported, with no claim.
    EXPECT_EQ (rig.Run ({ Note (4, 1, 52.0) }, nullptr, 40), (std::vector<KeyEventRecord> { { 52, 1, false } }));
}
