/*
 * Tests how changes of motion turn into note keys, first in the key state alone and then in the
 * whole stage. The first half scripts one record per hop and reads back the key of one note, which
 * pins down the floors, the waiting times, the choice of estimate and the cases that keep an old
 * key. The second half runs synthetic guitar audio through the stage around a scripted engine and
 * compares its frames with those of a reference stage. The last test covers which engine and
 * settings a profile and rate produce.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <typeinfo>

using pluckmotion::MotionEstimate;
using pluckmotion::PluckKeyState;
using pluckmotion::PluckMotionHop;
using pluckmotion::PluckMotionSettings;
using pluckmotion::PluckNoteRecord;

namespace
{
    constexpr uint64_t kHop = live::kHopLength;
    // Issued keys carry the flag bit and count up from 1, so they can be told from the small inner
    // keys used here.
    constexpr uint64_t kFirstKey = PluckKeyState::kKeyFlag + 1;

    // A change 640 samples back that passes the default floors.
    MotionEstimate Change()
    {
        return { 0.5f, 0.2f, 0.2f, 0.3f, 640, 384 };
    }

    // Note 45 (inner key keyAt(hop), entry 0) beside 57 (key 9); at hop h entry 0's record is recordAt(h), its
    // estimate written to every kind. Returns the note's output key of every hop 1..last.
    std::vector<uint64_t> RunKeys (const PluckMotionSettings& settings, int32_t last,
                                   const std::function<PluckNoteRecord (int32_t)>& recordAt,
                                   const std::function<uint64_t (int32_t)>& keyAt = [] (int32_t) { return 1u; })
    {
        PluckKeyState keys (44100);
        std::vector<uint64_t> out;
        for (int32_t h = 1; h <= last; ++h)
        {
            PluckMotionHop hop;
            hop.mergeFrame = octave_test::Frame (static_cast<uint64_t> (h) * kHop, { { keyAt (h), 45.0f }, { 9, 57.0f } });
            hop.notes[0] = recordAt (h);
            const auto frame = keys.Refine (hop, settings);
            EXPECT_EQ (frame.count, 2);
            EXPECT_EQ (frame.notes[1].key, 9u);
            out.push_back (frame.notes[0].key);
        }
        return out;
    }

    // Hops count from 1 and the vector from 0: hop 20 is element 19.
    uint64_t At (const std::vector<uint64_t>& keys, int32_t hop) { return keys[static_cast<size_t> (hop - 1)]; }

    // At hop `at` the flags and the estimate (in every kind); nothing elsewhere.
    std::function<PluckNoteRecord (int32_t)> TriggeredAt (int32_t at, int32_t flags, MotionEstimate estimate = Change())
    {
        return [=] (int32_t h) {
            PluckNoteRecord record;
            if (h == at)
            {
                record.flags = flags;
                record.report = { estimate, estimate, estimate, estimate };
            }
            return record;
        };
    }

    MotionEstimate With (const std::function<void (MotionEstimate&)>& change)
    {
        auto e = Change();
        change (e);
        return e;
    }
}

// At 44100 Hz 44 ms is 1940 samples: a note that starts at hop 1 can take a new key from hop 17 (2048 samples on).
TEST (PluckKeys, ATriggeredChangeOfMotionGivesANewKey)
{
    const PluckMotionSettings defaults;
    // Each trigger lasts a single hop, yet the new key stays until the next one. The second comes
    // 20 hops (2560 samples) after the first, beyond the 1940 that must pass, and takes the next
    // number.
    const auto keys = RunKeys (defaults, 50, [] (int32_t h) { return h < 30 ? TriggeredAt (20, 1) (h) : TriggeredAt (40, 1) (h); });
    EXPECT_EQ (At (keys, 19), 1u);
    EXPECT_EQ (At (keys, 20), kFirstKey);
    EXPECT_EQ (At (keys, 39), kFirstKey);
    EXPECT_EQ (At (keys, 40), kFirstKey + 1);

    struct Case
    {
        const char* name;
        int32_t at;
        int32_t flags;
        MotionEstimate estimate;
        bool keyed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case alters one thing in a change that would otherwise pass at hop 20. In the boundary
    // case the note is 256 samples old at hop 3, so a change 384 samples back lies before its
    // start. The NaN cases require that a value which can't be compared refuses the key.
    const Case cases[] = {
        { "hint flags only", 20, 6, Change(), false },
        { "15 hops after the start", 16, 1, Change(), false },
        { "16 hops after the start", 17, 1, Change(), true },
        { "boundary beyond the note's age", 3, 1, With ([] (auto& e) { e.firstBoundary = 384; }), false },
        { "no boundary", 20, 1, With ([] (auto& e) { e.firstBoundary = 0; }), false },
        { "newest below 0.34", 20, 1, With ([] (auto& e) { e.advantageNewest = 0.33f; }), false },
        { "previous below 0.1", 20, 1, With ([] (auto& e) { e.advantagePrevious = 0.09f; }), false },
        { "partial level below 0.14", 20, 1, With ([] (auto& e) { e.partialLevel = 0.13f; }), false },
        { "NaN advantage", 20, 1, With ([=] (auto& e) { e.advantageNewest = nan; }), false },
        { "NaN partial level", 20, 1, With ([=] (auto& e) { e.partialLevel = nan; }), false },
    };
    // The run ends at the trigger hop, so the key has to change in that very hop and not later.
    for (const auto& c : cases)
        EXPECT_EQ (At (RunKeys (defaults, c.at, TriggeredAt (c.at, c.flags, c.estimate)), c.at) == kFirstKey, c.keyed) << c.name;

    // Profile 9 takes any triggered change with a boundary inside the note.
    const auto weak = With ([] (auto& e) {
        e.advantageNewest = -1.9f;
        e.advantagePrevious = -2.0f;
        e.partialLevel = 0.0f;
    });
    EXPECT_EQ (At (RunKeys (pluckmotion::SettingsForProfile (9), 20, TriggeredAt (20, 1, weak)), 20), kFirstKey);
    EXPECT_EQ (At (RunKeys (defaults, 20, TriggeredAt (20, 1, weak)), 20), 1u);
    // Profile 11 never issues a key.
    EXPECT_EQ (At (RunKeys (pluckmotion::SettingsForProfile (11), 20, TriggeredAt (20, 7)), 20), 1u);
}

TEST (PluckKeys, TheSettingsKindChoosesTheEstimate)
{
    const auto onlyKind = [] (size_t kind) {
        return [=] (int32_t h) {
            PluckNoteRecord record;
            if (h == 20)
            {
                record.flags = 1;
                record.report[kind] = Change();
            }
            return record;
        };
    };
    for (int profile = 5; profile <= 8; ++profile)
        for (size_t kind = 0; kind < 4; ++kind)
            EXPECT_EQ (At (RunKeys (pluckmotion::SettingsForProfile (profile), 20, onlyKind (kind)), 20) == kFirstKey,
                       static_cast<int> (kind) == profile - 5)
                << profile << " " << kind;
}

TEST (PluckKeys, NewInnerKeysThatFollowAKeyOrEchoTheOctaveKeepTheOldKey)
{
    const PluckMotionSettings defaults;
    // 24 ms is 1058 samples: 8 hops after the new key the new inner key keeps it, 9 hops after it does not.
    for (const int32_t later : { 8, 9 })
    {
        const auto keys = RunKeys (defaults, 40, TriggeredAt (20, 1), [=] (int32_t h) { return h < 20 + later ? 1u : 2u; });
        EXPECT_EQ (At (keys, 40), later == 8 ? kFirstKey : 2u) << later;
    }
    // A new note whose octave was new just before and whose motion says the old note goes on: profile 11 keeps the old
    // key below -0.55, the defaults only below -2.
    const auto echo = [] (float newest) {
        return [=] (int32_t h) {
            PluckNoteRecord record;
            if (h == 30)
            {
                record.isNew = true;
                record.octaveRecent = true;
                const auto e = With ([=] (auto& m) {
                    m.advantageNewest = newest;
                    m.advantagePrevious = 0.0f;
                });
                record.report = { e, e, e, e };
            }
            return record;
        };
    };
    const auto rekeyed = [] (int32_t h) { return h < 30 ? 1u : 2u; };
    // The old key is kept when the newest advantage is below minus the inherit limit. Profile 11's
    // limit is 0.55, so -0.6 keeps key 1 and -0.5 lets key 2 through; the defaults have 2, so they
    // need -2.1. Hop 31 has an empty record, so the kept key must hold beyond the hop that decided
    // it.
    EXPECT_EQ (At (RunKeys (pluckmotion::SettingsForProfile (11), 31, echo (-0.6f), rekeyed), 31), 1u);
    EXPECT_EQ (At (RunKeys (pluckmotion::SettingsForProfile (11), 31, echo (-0.5f), rekeyed), 31), 2u);
    EXPECT_EQ (At (RunKeys (defaults, 31, echo (-0.6f), rekeyed), 31), 2u);
    EXPECT_EQ (At (RunKeys (defaults, 31, echo (-2.1f), rekeyed), 31), 1u);
}

namespace
{
    // Low note 45 and its octave 57 plucked at 0.1 s; the low string plucked again, harder, darker and nearer the
    // middle, at 0.3 s. The script keeps both keys.
    struct Scene
    {
        int32_t rate;

        std::vector<float> Audio() const
        {
            PluckedGuitar guitar (rate, 3);
            PluckedNote note;
            note.duration = 1.0;
            note.sound.decaySeconds = 2.0;
            for (const auto& [onset, pitch, string] : { std::tuple { 0.1, 45.0, 1 }, std::tuple { 0.1, 57.0, 3 } })
            {
                note.onset = onset;
                note.pitch = pitch;
                note.string = string;
                guitar.Add (note);
            }
            // Assigning the whole note also puts its sound back to the defaults, so the 2 second
            // decay set above does not apply to this pluck. Pick position and brightness must
            // therefore be set afterwards.
            note = { 0.3, 1.0, 1, 45.0, 1.0f };
            note.sound.pickPosition = 0.3;
            note.sound.brightness = 0.3;
            guitar.Add (note);
            return guitar.Play (0.6).mono;
        }

        std::vector<ScriptedNote> Script() const
        {
            // Both notes start four hops after the hop of their onset. Nothing is listed for the
            // pluck at 0.3 s, so the scripted engine gives no new key for it and one can only come
            // from the stages around it.
            const auto start = static_cast<int32_t> (repick_test::HopAt (rate, 0.1)) + 4;
            return { { start, 1000, 45.0f }, { start, 1000, 57.0f } };
        }
    };
}

// The stage reports the string timing step's merge frame with only its own keys in place of the inner ones: the
// string timing stage's keys never reach the output.
TEST (PluckMotionStage, ReportsTheMergeFrameWithItsOwnKeysOnly)
{
    const Scene scene { 44100 };
    const auto audio = scene.Audio();
    // Runs on the same script and audio, and its frames serve as the expected merge frames.
    oddpartial::Stream reference (oddpartial::SettingsForProfile (5), 44100, std::make_unique<ScriptedTrackerEngine> (scene.Script()));
    const auto expected = StageInvariants::Run (reference, audio.data(), audio.size(), 300);
    for (const int profile : { 5, 9 })
    {
        pluckmotion::Stream stage (pluckmotion::SettingsForProfile (profile), 44100,
                                   std::make_unique<ScriptedTrackerEngine> (scene.Script()));
        auto actual = StageInvariants::Run (stage, audio.data(), audio.size(), 300);
        // The loops index both lists together, so a difference in length has to stop the test
        // here.
        ASSERT_EQ (actual.size(), expected.size());
        std::set<uint64_t> issued;
        uint64_t firstIssued = std::numeric_limits<uint64_t>::max();
        for (size_t f = 0; f < actual.size(); ++f)
            for (int32_t n = 0; n < actual[f].count; ++n)
            {
                auto& key = actual[f].notes[n].key;
                // Holds for every key in every frame, whether or not the pluck motion stage
                // replaced it.
                EXPECT_EQ (key & stringtime::StringTimeKeyState::kKeyFlag, 0u);
                if ((key & PluckKeyState::kKeyFlag) != 0)
                {
                    issued.insert (key);
                    firstIssued = std::min (firstIssued, actual[f].header);
                    // Puts the reference key back after noting the issued one, so the comparison
                    // below covers everything else in the frame. A changed key without the flag is
                    // left alone and fails there.
                    key = expected[f].notes[n].key;
                }
            }
        EXPECT_TRUE (StageInvariants::SameFrames (expected, actual)) << profile;
        // Profile 9 takes the re-pluck, which the string timing step confirmed, from the hop of its confirmation.
        if (profile == 9)
        {
            // A set holds a repeated key once, so this asks for exactly one issued key over the
            // whole run. It must first appear between samples 13230 and 15876, that is after the
            // re-pluck and less than 60 ms later. Profile 5 is not held to issuing any.
            EXPECT_EQ (issued, std::set<uint64_t> { kFirstKey });
            EXPECT_GT (firstIssued, static_cast<uint64_t> (0.3 * 44100));
            EXPECT_LT (firstIssued, static_cast<uint64_t> (0.36 * 44100));
        }
    }
}

TEST (PluckMotionStage, KeepsEveryInvariantOfAStage)
{
    const Scene scene { 48000 };
    // The lambda takes ownership of the inner engine it is given and wraps a new stage around it,
    // so no state passes from one call to the next. The declared return type turns the stage
    // pointer into the base type. Profile 9 has the lowest floors, so the checks run on a stage
    // that readily issues keys.
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<pluckmotion::Stream> (pluckmotion::SettingsForProfile (9), 48000,
                                                                                  std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}

TEST (PluckMotionStage, FactoryAnswersByProfileAndRate)
{
    // Gives the type of the object behind the base pointer, so the pointer must not be null.
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    struct Delegation
    {
        int profile;
        double rate;
        int stringTimeProfile;
    };
    // Low profiles pass to the string timing factory, but not under the same number: 3 becomes 5
    // and 4 becomes 3. Profile 5 would normally build this stage, yet at 44100.25 Hz it falls back
    // to string timing profile 2. Only the types are compared here, not the settings.
    for (const auto& d : { Delegation { 0, 44100.0, 0 }, Delegation { 1, 48000.0, 1 }, Delegation { 2, 44100.0, 2 },
                           Delegation { 3, 48000.0, 5 }, Delegation { 4, 44100.0, 3 }, Delegation { 5, 44100.25, 2 } })
        EXPECT_EQ (typeOf (pluckmotion::Create (d.profile, "", d.rate)), typeOf (stringtime::Create (d.stringTimeProfile, "", d.rate)))
            << d.profile << " at " << d.rate;
    EXPECT_NE (dynamic_cast<const stringtime::Stream*> (pluckmotion::Create (3, "", 44100.0).get()), nullptr);

    struct Row
    {
        int profile;
        PluckMotionSettings settings;
    };
    // Values in order: kind, newest floor, previous floor, partial floor, trigger mask, inherit
    // limit. The unknown profile -7 must give the same settings as 5.
    const Row rows[] = { { 5, { 0, 0.34f, 0.1f, 0.14f, 1, 2.0f } },   { 6, { 1, 0.34f, 0.1f, 0.14f, 1, 2.0f } },
                         { 7, { 2, 0.34f, 0.1f, 0.14f, 1, 2.0f } },   { 8, { 3, 0.34f, 0.1f, 0.14f, 1, 2.0f } },
                         { 9, { 0, -2.0f, -2.0f, 0.0f, 1, 2.0f } },   { 10, { 0, 0.34f, 0.1f, 0.03f, 1, 2.0f } },
                         { 11, { 1, 2.0f, 2.0f, 2.0f, 0, 0.55f } },   { 12, { 2, 0.46f, 0.16f, 0.14f, 1, 2.0f } },
                         { 13, { 3, 0.6f, 0.22f, 0.03f, 1, 2.0f } },  { -7, { 0, 0.34f, 0.1f, 0.14f, 1, 2.0f } } };
    for (const auto& r : rows)
    {
        // Even profiles run at 48 kHz and odd ones at 44.1 kHz, so both rates are covered; -7 % 2
        // is -1, which counts as odd.
        const auto engine = pluckmotion::Create (r.profile, "", r.profile % 2 == 0 ? 48000.0 : 44100.0);
        const auto* stream = dynamic_cast<const pluckmotion::Stream*> (engine.get());
        // Stops before the settings are read if the factory returned another kind of engine.
        ASSERT_NE (stream, nullptr) << r.profile;
        const auto& s = stream->Settings();
        const auto& e = r.settings;
        EXPECT_TRUE (s.kind == e.kind && s.newestFloor == e.newestFloor && s.previousFloor == e.previousFloor
                     && s.partialFloor == e.partialFloor && s.triggerMask == e.triggerMask
                     && s.inheritLimit == e.inheritLimit)
            << r.profile;
    }
}
