#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/attack/AttackStream.h"
#include "tracker_engine/stages/identity/IdentityStream.h"
#include "tracker_engine/stages/repick/RepickStream.h"
#include "tracker_engine/stages/sustain/SustainStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>
#include <vector>

using attack::AttackAnalysisRecord;
using attack::AttackRefiner;
using attack::AttackSettings;
using octave_test::Frame;

namespace
{
    constexpr uint64_t kFirstAttackKey = AttackRefiner::kKeyFlag + 1;
    constexpr uint64_t kHop = live::kHopLength;

    // A re-attack that looks borrowed from a rival: rival present, strong, growing, not dominant.
    attack::AttackNoteRecord Borrowed (float strength = 1.0f)
    {
        return { 2.0f, 0.5f, strength, 1 };
    }

    // The hop's record as the analysis would give it when the sustain logic changed no key.
    AttackAnalysisRecord Record (const TrackerFrame& inner)
    {
        AttackAnalysisRecord record;
        record.frame = inner;
        return record;
    }

    // A repick candidate for key that passes the first confirmation rule against any level up to 9.
    void AddConfirmation (AttackAnalysisRecord& record, uint64_t key)
    {
        auto& r = record.sustain.records[static_cast<size_t> (record.sustain.count++)];
        r.candidate.key = key;
        r.candidate.strength = 1.4f;
        r.candidate.measurement.growth = 2.1f;
        r.withContext.onsetScore = 2.0f;
        r.withContext.freshFraction = 0.5f;
        r.withContext.freshShare = 0.3f;
    }

    // Note 50 sounds under key 1 from hop 1; at hop 20 the inner engine re-keys it to 2 and the attack analysis
    // measures the re-attack. confirmAfter: hops after the re-attack at which a candidate confirms it (0: never).
    // Returns the out key of every hop from 1 to last.
    std::vector<uint64_t> RunReattack (const AttackSettings& settings, attack::AttackNoteRecord reattack,
                                       int32_t confirmAfter, int32_t last = 40, int32_t rate = 44100)
    {
        AttackRefiner refiner (rate);
        std::vector<uint64_t> keys;
        for (int32_t hop = 1; hop <= last; ++hop)
        {
            const auto inner = Frame (static_cast<uint64_t> (hop) * kHop, { { hop < 20 ? 1 : 2, 50.0f }, { 9, 62.0f } });
            auto record = Record (inner);
            if (hop == 20)
            {
                record.measured[0] = 1;
                record.notes[0] = reattack;
            }
            if (confirmAfter > 0 && hop == 20 + confirmAfter)
                AddConfirmation (record, 2);
            TrackerFrame out;
            refiner.Refine (out, inner, record, settings);
            EXPECT_EQ (out.count, 2);
            EXPECT_EQ (out.notes[1].key, 9u);
            EXPECT_EQ (out.notes[0].pitch, 50.0f);
            keys.push_back (out.notes[0].key);
        }
        return keys;
    }

    // Key of hop h in the result of RunReattack.
    uint64_t At (const std::vector<uint64_t>& keys, int32_t hop) { return keys[static_cast<size_t> (hop - 1)]; }
}

// At 44100 Hz the window of 46 ms is 2028.6 samples: 15 hops after the re-attack lie within it, 16 do not.
TEST (AttackRefiner, DefaultSettingsHoldTheOldKeyUntilARepickCandidateConfirms)
{
    const AttackSettings defaults;
    const auto never = RunReattack (defaults, Borrowed(), 0);
    for (int32_t hop = 1; hop <= 40; ++hop)
        EXPECT_EQ (At (never, hop), 1u) << hop;

    const auto confirmed = RunReattack (defaults, Borrowed(), 15);
    EXPECT_EQ (At (confirmed, 34), 1u);
    for (int32_t hop = 35; hop <= 40; ++hop)
        EXPECT_EQ (At (confirmed, hop), 2u) << hop;

    const auto late = RunReattack (defaults, Borrowed(), 16);
    for (int32_t hop = 20; hop <= 40; ++hop)
        EXPECT_EQ (At (late, hop), 1u) << hop;

    // A re-attack that does not look borrowed goes out at once: no rival, too weak, not growing, or dominant.
    for (const auto& plain : { attack::AttackNoteRecord { 2.0f, 0.5f, 1.0f, 0 }, attack::AttackNoteRecord { 2.0f, 0.5f, 0.44f, 1 },
                               attack::AttackNoteRecord { 0.99f, 0.5f, 1.0f, 1 }, attack::AttackNoteRecord { 2.0f, 0.71f, 1.0f, 1 } })
    {
        const auto keys = RunReattack (defaults, plain, 0);
        EXPECT_EQ (At (keys, 19), 1u);
        EXPECT_EQ (At (keys, 20), 2u);
        EXPECT_EQ (At (keys, 40), 2u);
    }
}

TEST (AttackRefiner, ModesDecideHeldPendingAndFreshKeys)
{
    struct Case
    {
        int profile;
        float strength;
        int32_t confirmAfter;
        uint64_t atReattack;
        uint64_t afterConfirmation; // at hop 20 + confirmAfter, or at hop 40 when never confirmed
    };
    const Case cases[] = {
        { 5, 1.0f, 3, 2, kFirstAttackKey }, // mode 1: new key out, a fresh one on confirmation
        { 5, 1.0f, 0, 2, 2 },
        { 6, 1.0f, 3, 1, 2 }, // mode 3, weak: held, then let through
        { 6, 1.0f, 0, 1, 1 },
        { 6, 1.2f, 3, 2, 2 }, // mode 3, strong: out at once, nothing pending
        { 7, 0.0f, 3, 2, kFirstAttackKey }, // mode 4: every re-attack pending, whatever it looks like
        { 7, 0.0f, 0, 2, 2 },
        { 8, 1.0f, 3, 1, 2 }, // mode 5: held until confirmed, or until the window passes
        { 8, 1.0f, 0, 1, 2 },
        { 4, 1.0f, 3, 1, 2 }, // mode 2
    };
    for (const auto& c : cases)
    {
        const auto keys = RunReattack (attack::SettingsForProfile (c.profile), Borrowed (c.strength), c.confirmAfter);
        EXPECT_EQ (At (keys, 20), c.atReattack) << c.profile << " " << c.confirmAfter;
        EXPECT_EQ (At (keys, c.confirmAfter > 0 ? 20 + c.confirmAfter : 40), c.afterConfirmation)
            << c.profile << " " << c.confirmAfter;
        EXPECT_EQ (At (keys, 40), c.afterConfirmation) << c.profile << " " << c.confirmAfter;
    }
}

TEST (AttackRefiner, ConfirmationLevelsFollowTheProfile)
{
    // Rule 2 alone: strength 1.6, share 0.5, sqrt(0.25) · 2 = 1 ≥ 0.85; ratio (0.35 + 0.25) / (0.25 + 0.25) = 1.2.
    const auto ruleTwo = [] (AttackAnalysisRecord& record) {
        auto& r = record.sustain.records[static_cast<size_t> (record.sustain.count++)];
        r.candidate.key = 2;
        r.candidate.strength = 1.6f;
        r.withContext.onsetScore = 0.35f;
        r.withContext.rivalOnsetScore = 0.25f;
        r.withContext.freshShare = 0.5f;
        r.withContext.freshFraction = 0.25f;
        r.withContext.orthogonalScore = 2.0f;
    };
    // Rule 1 with a ratio of 0.62: (0.87 + 0.25) / (1.556 + 0.25); passes 0.6 but not the fixed 0.65.
    const auto lowRatio = [] (AttackAnalysisRecord& record) {
        auto& r = record.sustain.records[static_cast<size_t> (record.sustain.count++)];
        r.candidate.key = 2;
        r.candidate.strength = 1.4f;
        r.candidate.measurement.growth = 2.0f;
        r.withContext.onsetScore = 0.87f;
        r.withContext.rivalOnsetScore = 1.5564f;
        r.withContext.freshShare = 0.3f;
        r.withContext.freshFraction = 1.0f;
    };
    struct Case
    {
        int profile;
        void (*confirm) (AttackAnalysisRecord&);
        bool confirmed;
    };
    const Case cases[] = { { 4, ruleTwo, true },  { 9, ruleTwo, false }, { 10, ruleTwo, true },
                           { 4, lowRatio, true }, { 10, lowRatio, false } };
    for (const auto& c : cases)
    {
        AttackRefiner refiner (48000);
        uint64_t key = 0;
        for (int32_t hop = 1; hop <= 24; ++hop)
        {
            const auto inner = Frame (static_cast<uint64_t> (hop) * kHop, { { hop < 20 ? 1 : 2, 50.0f } });
            auto record = Record (inner);
            if (hop == 20)
            {
                record.measured[0] = 1;
                record.notes[0] = Borrowed();
            }
            if (hop == 22)
                c.confirm (record);
            TrackerFrame out;
            refiner.Refine (out, inner, record, attack::SettingsForProfile (c.profile));
            key = out.notes[0].key;
        }
        EXPECT_EQ (key, c.confirmed ? 2u : 1u) << c.profile;
    }
}

TEST (AttackRefiner, FollowsTheSustainLogicAndForgetsOnReset)
{
    AttackRefiner refiner (44100);
    const AttackSettings settings;
    // The sustain logic re-keys note 50 (inner key 1) at hop 2: the re-keyed key goes out.
    auto inner = Frame (kHop, { { 1, 50.0f } });
    TrackerFrame out;
    refiner.Refine (out, inner, Record (inner), settings);
    inner.header = 2 * kHop;
    auto record = Record (inner);
    record.frame.notes[0].key = repick::RepickRefiner::kKeyFlag + 1;
    refiner.Refine (out, inner, record, settings);
    EXPECT_EQ (out.notes[0].key, repick::RepickRefiner::kKeyFlag + 1);

    // A confirmed attack in mode 4, then a reset: the first key after it is again 2^59 + 1.
    const auto settings4 = attack::SettingsForProfile (7);
    for (int round = 0; round < 2; ++round)
    {
        refiner.Reset();
        uint64_t key = 0;
        for (int32_t hop = 1; hop <= 4; ++hop)
        {
            const auto frame = Frame (static_cast<uint64_t> (hop) * kHop, { { hop < 2 ? 1 : 2, 50.0f } });
            auto reattack = Record (frame);
            reattack.measured[0] = hop == 2 ? 1 : 0;
            if (hop == 4)
                AddConfirmation (reattack, 2);
            refiner.Refine (out, frame, reattack, settings4);
            key = out.notes[0].key;
        }
        EXPECT_EQ (key, kFirstAttackKey) << round;
    }
}

TEST (AttackStage, FactoryAnswersByProfileAndRate)
{
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    // Delegations: 3 at any rate is sustain's 3, 0 and 2 sustain's own, 1 and any profile at an inexact rate sustain's
    // 1 or 3 (both the identity stage there).
    EXPECT_NE (dynamic_cast<sustain::Stream*> (attack::Create (3, "", 44100.0).get()), nullptr);
    for (const int profile : { 0, 2 })
        EXPECT_EQ (typeOf (attack::Create (profile, "", 48000.0)), typeOf (sustain::Create (profile, "", 48000.0)));
    for (const int profile : { 1, 4, 7, -3 })
        EXPECT_EQ (typeOf (attack::Create (profile, "", 44100.25)), typeOf (repick::Create (1, "", 44100.25))) << profile;
    EXPECT_NE (dynamic_cast<identity::Stream*> (attack::Create (1, "", 44100.0).get()), nullptr);

    struct Case
    {
        int profile;
        int32_t mode;
        bool altConfirm;
        bool adaptive;
    };
    const Case cases[] = { { 5, 1, true, true }, { 6, 3, true, true },  { 7, 4, true, true },  { 8, 5, true, true },
                           { 9, 2, false, true }, { 10, 2, true, false }, { 4, 2, true, true }, { 11, 2, true, true },
                           { -1, 2, true, true } };
    for (const auto& c : cases)
    {
        const auto engine = attack::Create (c.profile, "", c.profile % 2 == 0 ? 44100.0 : 48000.0);
        const auto* stream = dynamic_cast<const attack::Stream*> (engine.get());
        ASSERT_NE (stream, nullptr) << c.profile;
        const auto& s = stream->Settings();
        EXPECT_EQ (s.mode, c.mode) << c.profile;
        EXPECT_EQ (s.altConfirm, c.altConfirm) << c.profile;
        EXPECT_EQ (s.adaptiveDominance, c.adaptive) << c.profile;
        EXPECT_EQ (s.minGrowth, 1.0f);
        EXPECT_EQ (s.maxDominance, 0.7f);
        EXPECT_EQ (s.confirmStrength, 0.85f);
        EXPECT_EQ (s.confirmWindowMs, 46);
        EXPECT_EQ (s.minStrength, 0.45f);
    }
    for (const int profile : { 0, 1, 3, 4 })
        EXPECT_THROW (attack::Create (profile, "", 44000.0), std::invalid_argument) << profile;
}

namespace
{
    // Note 57 rings from 0.1 s; at 0.5 s either note 64, whose second harmonic lies on 57's third, is struck on
    // another string, or 57 is plucked again. The script restarts 57 two hops after that moment and adds 64 in the
    // neighbour case.
    struct Neighbour
    {
        int32_t rate;
        bool repluck;

        std::vector<float> Audio() const
        {
            PluckedGuitar guitar (rate, 5);
            PluckedNote note;
            note.onset = 0.1;
            note.duration = 0.9;
            note.pitch = 57.0;
            note.string = 3;
            note.sound.decaySeconds = 2.0;
            guitar.Add (note);
            note.onset = 0.5;
            if (! repluck)
            {
                note.pitch = 64.0;
                note.string = 5;
            }
            guitar.Add (note);
            return guitar.Play (0.9).mono;
        }

        std::vector<ScriptedNote> Script() const
        {
            const auto restart = static_cast<int32_t> (repick_test::HopAt (rate, 0.5)) + 2;
            std::vector<ScriptedNote> script { { static_cast<int32_t> (repick_test::HopAt (rate, 0.1)) + 2, restart - 1, 57.0f },
                                               { restart, 1000, 57.0f } };
            if (! repluck)
                script.push_back ({ restart, 1000, 64.0f });
            return script;
        }

        std::vector<TrackerFrame> Run (int profile) const
        {
            attack::Stream stage (attack::SettingsForProfile (profile), rate,
                                  std::make_unique<ScriptedTrackerEngine> (Script()));
            const auto audio = Audio();
            return StageInvariants::Run (stage, audio.data(), audio.size(), 512);
        }
    };

    // The key of note 57 in the last frame.
    uint64_t LastKeyOf57 (const std::vector<TrackerFrame>& frames)
    {
        const auto& last = frames.back();
        for (int32_t n = 0; n < last.count; ++n)
            if (last.notes[n].pitch == 57.0f)
                return last.notes[n].key;
        return 0;
    }
}

TEST (AttackStage, ANeighboursAttackKeepsTheRingingKeyAndARepluckGivesANewOne)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        EXPECT_EQ (LastKeyOf57 (Neighbour { rate, false }.Run (4)), ScriptedTrackerEngine::KeyOf (0)) << rate;
        EXPECT_NE (LastKeyOf57 (Neighbour { rate, true }.Run (4)), ScriptedTrackerEngine::KeyOf (0)) << rate;
    }
}

TEST (AttackStage, KeepsEveryInvariantOfAStage)
{
    const Neighbour scene { 44100, false };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<attack::Stream> (AttackSettings {}, 44100, std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}
