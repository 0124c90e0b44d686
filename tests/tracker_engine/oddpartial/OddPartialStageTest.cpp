#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/attack/AttackStream.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>
#include <vector>

using octave_test::Frame;
using oddpartial::OddPartialEvidence;
using oddpartial::OddPartialHopRecord;
using oddpartial::OddPartialRefiner;
using oddpartial::OddPartialSettings;

namespace
{
    constexpr uint64_t kHop = live::kHopLength;
    constexpr uint64_t kFirstSplit = OddPartialRefiner::kKeyFlag + 1;

    // Evidence 6.25 in modes 1 to 3 (every odd measure high), 0 in mode 4.
    OddPartialEvidence Odd()
    {
        return { 10.0f, 10.0f, 10.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    }

    // Evidence 0 in modes 1 to 3, 6.25 in mode 4: fresh energy in the even partials only.
    OddPartialEvidence Even()
    {
        return { 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f };
    }

    // A hop whose analysed frame is the inner frame; entry 0 is examined with the given evidence when examined.
    OddPartialHopRecord Hop (const TrackerFrame& inner, bool examined, OddPartialEvidence current = {},
                             OddPartialEvidence previous = {}, float evenOnset = 0.0f, bool upperOnset = false)
    {
        OddPartialHopRecord hop;
        hop.attack.frame = inner;
        auto& note = hop.notes[0];
        note.examined = examined ? 1 : 0;
        if (examined)
        {
            note.current = current;
            note.previous = previous;
            note.evenOnsetScore = evenOnset;
            note.upperOnsetRecent = upperOnset ? 1 : 0;
        }
        return hop;
    }

    // Low note 45 (entry 0) under its octave 57 (key 9). keyAt(hop) is the low note's inner key and hopAt(hop, frame)
    // its hop record; returns the low note's output key of every hop 1..last.
    std::vector<uint64_t> RunLow (const OddPartialSettings& settings, int32_t last,
                                  const std::function<uint64_t (int32_t)>& keyAt,
                                  const std::function<OddPartialHopRecord (int32_t, const TrackerFrame&)>& hopAt)
    {
        OddPartialRefiner refiner (44100);
        std::vector<uint64_t> keys;
        for (int32_t h = 1; h <= last; ++h)
        {
            const auto inner = Frame (static_cast<uint64_t> (h) * kHop, { { keyAt (h), 45.0f }, { 9, 57.0f } });
            TrackerFrame out;
            refiner.Refine (out, inner, hopAt (h, inner), settings);
            EXPECT_EQ (out.count, 2);
            EXPECT_EQ (out.notes[0].pitch, 45.0f);
            EXPECT_EQ (out.notes[1].key, 9u);
            keys.push_back (out.notes[0].key);
        }
        return keys;
    }

    uint64_t At (const std::vector<uint64_t>& keys, int32_t hop) { return keys[static_cast<size_t> (hop - 1)]; }

    // Examined from hop `from` with weak evidence, then odd evidence in both blocks from hop `strong`.
    std::function<OddPartialHopRecord (int32_t, const TrackerFrame&)> WeakThenOdd (int32_t from, int32_t strong,
                                                                                   OddPartialEvidence odd = Odd())
    {
        return [=] (int32_t h, const TrackerFrame& inner) {
            if (h < from)
                return Hop (inner, false);
            return h < strong ? Hop (inner, true) : Hop (inner, true, odd, odd);
        };
    }
}

// At 44100 Hz a split needs 2513 samples since the note's start (hop 1) and 882 since its first examined hop.
TEST (OddPartialRefiner, SplitsAContinuingLowNoteWhoseOddPartialsTurnStrongAfterWeakHops)
{
    const auto one = [] (int32_t) { return uint64_t { 1 }; };
    const OddPartialSettings defaults;
    // Examined from hop 15 (weak), odd from hop 22: 7 hops (896 samples) after the first examination.
    auto keys = RunLow (defaults, 30, one, WeakThenOdd (15, 22));
    EXPECT_EQ (At (keys, 21), 1u);
    for (int32_t h = 22; h <= 30; ++h)
        EXPECT_EQ (At (keys, h), kFirstSplit) << h;
    // Strong already 6 hops (768 samples) after the first examination: the split waits for the 20 ms.
    keys = RunLow (defaults, 30, one, WeakThenOdd (15, 21));
    EXPECT_EQ (At (keys, 21), 1u);
    EXPECT_EQ (At (keys, 22), kFirstSplit);
    // One weak hop is not enough.
    keys = RunLow (defaults, 30, one, WeakThenOdd (20, 21));
    EXPECT_EQ (At (keys, 30), 1u);
    // Strong from hop 12 after weak hops from 5: the split waits until 57 ms after the start (hop 21).
    keys = RunLow (defaults, 30, one, WeakThenOdd (5, 12));
    EXPECT_EQ (At (keys, 20), 1u);
    EXPECT_EQ (At (keys, 21), kFirstSplit);
    // Strong in the current block only: the lower of the two blocks decides; without the previous block it splits.
    const auto currentOnly = [] (int32_t h, const TrackerFrame& inner) {
        return h < 15 ? Hop (inner, false) : h < 22 ? Hop (inner, true) : Hop (inner, true, Odd(), {});
    };
    EXPECT_EQ (At (RunLow (defaults, 30, one, currentOnly), 30), 1u);
    EXPECT_EQ (At (RunLow (oddpartial::SettingsForProfile (9), 30, one, currentOnly), 30), kFirstSplit);
    // splitLevel 0: no split.
    EXPECT_EQ (At (RunLow (oddpartial::SettingsForProfile (5), 30, one, WeakThenOdd (15, 22)), 30), 1u);

    // Each mode reads its own partials: the fundamental alone splits mode 2 only (mode 1 wants an upper odd partial
    // beside it); even partials split mode 4 only.
    OddPartialEvidence fundamental { 10.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f };
    struct Case
    {
        int profile;
        OddPartialEvidence evidence;
        bool splits;
    };
    const Case cases[] = { { 4, fundamental, false }, { 6, fundamental, true }, { 7, fundamental, false },
                           { 8, fundamental, false }, { 8, Even(), true }, { 4, Even(), false }, { 7, Odd(), true } };
    for (const auto& c : cases)
        EXPECT_EQ (At (RunLow (oddpartial::SettingsForProfile (c.profile), 30, one, WeakThenOdd (15, 22, c.evidence)), 30)
                       == kFirstSplit,
                   c.splits)
            << c.profile;
}

TEST (OddPartialRefiner, MergesANewLowKeyWhoseOnsetLiesInTheEvenPartials)
{
    const OddPartialSettings defaults;
    // Key 1 until hop 9, key 2 from hop 10, examined from hop 8.
    const auto rekeyed = [] (int32_t h) { return uint64_t { h < 10 ? 1u : 2u }; };
    const auto evenOnset = [] (bool upperOnset, float score, OddPartialEvidence e) {
        return [=] (int32_t h, const TrackerFrame& inner) {
            return h < 8 ? Hop (inner, false) : Hop (inner, true, e, e, h >= 10 ? score : 0.0f, h == 10 && upperOnset);
        };
    };
    // The upper octave began within 19 ms: the vanished note's key for good.
    auto keys = RunLow (defaults, 20, rekeyed, evenOnset (true, 2.8f, {}));
    for (int32_t h = 1; h <= 20; ++h)
        EXPECT_EQ (At (keys, h), 1u) << h;
    // Without it, a hold of 7 ms (308 samples): hops 10, 11 and 12 keep key 1, hop 13 (384 samples on) has its own.
    keys = RunLow (defaults, 20, rekeyed, evenOnset (false, 2.8f, {}));
    EXPECT_EQ (At (keys, 12), 1u);
    EXPECT_EQ (At (keys, 13), 2u);
    EXPECT_EQ (At (keys, 20), 2u);
    // Strong odd evidence or a score below 2.8: no merge. mergeScore 0 (profiles 10 and 11): none either.
    EXPECT_EQ (At (RunLow (defaults, 20, rekeyed, evenOnset (true, 2.8f, Odd())), 10), 2u);
    EXPECT_EQ (At (RunLow (defaults, 20, rekeyed, evenOnset (true, 2.79f, {})), 10), 2u);
    EXPECT_EQ (At (RunLow (oddpartial::SettingsForProfile (11), 20, rekeyed, evenOnset (true, 2.8f, {})), 10), 2u);
}

TEST (OddPartialRefiner, ANewKeyRightAfterASplitJoinsIt)
{
    const OddPartialSettings defaults;
    // Split at hop 22; the inner engine re-keys the note at hop 22 + later.
    for (const int32_t later : { 8, 9 })
    {
        const auto keyAt = [=] (int32_t h) { return uint64_t { h < 22 + later ? 1u : 2u }; };
        const auto keys = RunLow (defaults, 40, keyAt, WeakThenOdd (15, 22));
        // 25 ms is 1102 samples: 8 hops (1024) after the split the new key joins it, 9 hops (1152) after it does not.
        EXPECT_EQ (At (keys, 22 + later), later == 8 ? kFirstSplit : 2u) << later;
    }
    // Two notes of the number in the memory: no merge.
    OddPartialRefiner refiner (44100);
    TrackerFrame out;
    const auto both = Frame (kHop, { { 1, 45.0f }, { 3, 45.2f } });
    refiner.Refine (out, both, Hop (both, false), defaults);
    const auto rekeyed = Frame (2 * kHop, { { 2, 45.0f } });
    refiner.Refine (out, rekeyed, Hop (rekeyed, true, {}, {}, 5.0f, true), defaults);
    EXPECT_EQ (out.notes[0].key, 2u);
}

TEST (OddPartialRefiner, ModesSixAndUnexaminedFramesLeaveTheAttackRefinement)
{
    // A borrowed-looking re-attack of note 45 at hop 20: the attack refinement holds key 1; odd-partial evidence of 1
    // or more lets the new key through. Mode 6 reports the analysed frame whatever happens.
    const auto run = [] (const OddPartialSettings& settings, bool examined, OddPartialEvidence e) {
        OddPartialRefiner refiner (48000);
        attack::AttackRefiner reference (48000);
        uint64_t key = 0;
        for (int32_t h = 1; h <= 21; ++h)
        {
            const auto inner = Frame (static_cast<uint64_t> (h) * kHop, { { h < 20 ? 1u : 2u, 45.0f }, { 9, 57.0f } });
            auto hop = Hop (inner, examined && h >= 18, e, e);
            if (h == 20)
            {
                hop.attack.measured[0] = 1;
                hop.attack.notes[0] = { 2.0f, 0.5f, 1.0f, 1 };
            }
            TrackerFrame out;
            TrackerFrame expected;
            refiner.Refine (out, inner, hop, settings);
            reference.Refine (expected, inner, hop.attack, attack::AttackSettings {});
            if (! examined && settings.mode != 6)
                EXPECT_TRUE (StageInvariants::SameFrames ({ expected }, { out }));
            key = out.notes[0].key;
        }
        return key;
    };
    const OddPartialSettings defaults;
    EXPECT_EQ (run (defaults, false, {}), 1u);
    EXPECT_EQ (run (defaults, true, {}), 1u);
    const OddPartialEvidence one { 1.6f, 0.65f, 0.0f, 0.0f, 0.16f, 0.0f, 0.0f };
    EXPECT_EQ (run (defaults, true, one), 2u);
    EXPECT_EQ (run (oddpartial::SettingsForProfile (10), true, {}), 2u); // mode 5: every examined note counts as 2
    OddPartialSettings six;
    six.mode = 6;
    EXPECT_EQ (run (six, true, {}), 2u);
    OddPartialSettings zero;
    zero.mode = 0;
    EXPECT_EQ (run (zero, true, one), 1u);
}

TEST (OddPartialStage, FactoryAnswersByProfileAndRate)
{
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    struct Delegation
    {
        int profile;
        double rate;
        int attackProfile;
    };
    const Delegation delegations[] = { { 0, 44100.0, 0 }, { 2, 48000.0, 3 },     { 3, 44100.0, 4 },
                                       { 1, 44100.0, 1 }, { 1, 44100.25, 4 },    { 4, 44100.25, 4 },
                                       { -1, 47999.75, 4 }, { 2, 44100.25, 3 } };
    for (const auto& d : delegations)
        EXPECT_EQ (typeOf (oddpartial::Create (d.profile, "", d.rate)), typeOf (attack::Create (d.attackProfile, "", d.rate)))
            << d.profile << " at " << d.rate;
    EXPECT_NE (dynamic_cast<attack::Stream*> (oddpartial::Create (3, "", 48000.0).get()), nullptr);

    struct Row
    {
        int profile;
        int32_t mode;
        float splitLevel;
        bool usePreviousBlock;
        float mergeScore;
    };
    const Row rows[] = { { 4, 1, 2.5f, true, 2.8f },  { 5, 1, 0.0f, true, 2.8f },  { 6, 2, 2.5f, true, 2.8f },
                         { 7, 3, 2.5f, true, 2.8f },  { 8, 4, 2.5f, true, 2.8f },  { 9, 1, 2.5f, false, 2.8f },
                         { 10, 5, 0.0f, true, 0.0f }, { 11, 1, 2.5f, true, 0.0f }, { 12, 1, 2.5f, true, 2.8f },
                         { -1, 1, 2.5f, true, 2.8f } };
    for (const auto& r : rows)
    {
        const auto engine = oddpartial::Create (r.profile, "", r.profile % 2 == 0 ? 48000.0 : 44100.0);
        const auto* stream = dynamic_cast<const oddpartial::Stream*> (engine.get());
        ASSERT_NE (stream, nullptr) << r.profile;
        const auto& s = stream->Settings();
        EXPECT_EQ (s.mode, r.mode) << r.profile;
        EXPECT_EQ (s.splitLevel, r.splitLevel) << r.profile;
        EXPECT_EQ (s.usePreviousBlock, r.usePreviousBlock) << r.profile;
        EXPECT_EQ (s.mergeScore, r.mergeScore) << r.profile;
        EXPECT_EQ (s.leadScale, 1.6f);
        EXPECT_EQ (s.supportScale, 0.65f);
        EXPECT_EQ (s.shareScale, 0.16f);
        EXPECT_EQ (s.holdMs, 7);
    }
    for (const int profile : { 0, 1, 2, 3, 4 })
        EXPECT_THROW (oddpartial::Create (profile, "", 44000.0), std::invalid_argument) << profile;
}

namespace
{
    // Low note 45 and its octave 57 from 0.1 s. Either the low string is plucked again at 0.6 s under its ringing
    // octave (plucked strings; the script keeps its key: the inner stages miss the pluck), or the octave alone sounds
    // again at 0.6 s (harmonic tones; the script restarts both notes: the inner stages mistake the octave's onset for
    // one of the low note too).
    struct Octave
    {
        int32_t rate;
        bool lowAgain;

        std::vector<float> Audio() const
        {
            if (! lowAgain)
            {
                std::vector<octave_test::Partial> partials;
                const auto at = [this] (double seconds) { return static_cast<int64_t> (seconds * rate); };
                octave_test::AddHarmonics (partials, 45, 1, 10, 0.3, at (0.1), 1.5, 0.002);
                octave_test::AddHarmonics (partials, 57, 1, 5, 0.2, at (0.1), 1.5, 0.002);
                octave_test::AddHarmonics (partials, 57, 1, 5, 0.2, at (0.6), 1.5, 0.002);
                return octave_test::RenderPartials (partials, at (1.0), rate);
            }
            PluckedGuitar guitar (rate, 7);
            PluckedNote note;
            note.duration = 1.0;
            note.sound.decaySeconds = 2.0;
            for (const auto& [onset, pitch, string] :
                 { std::tuple { 0.1, 45.0, 1 }, std::tuple { 0.1, 57.0, 3 }, std::tuple { 0.6, 45.0, 1 } })
            {
                note.onset = onset;
                note.pitch = pitch;
                note.string = string;
                guitar.Add (note);
            }
            return guitar.Play (1.0).mono;
        }

        std::vector<ScriptedNote> Script() const
        {
            const auto start = static_cast<int32_t> (repick_test::HopAt (rate, 0.1)) + 4;
            if (lowAgain)
                return { { start, 1000, 45.0f }, { start, 1000, 57.0f } };
            // The inner stages report the octave's new onset about 17 ms after it.
            const auto again = static_cast<int32_t> (repick_test::HopAt (rate, 0.6)) + 6;
            return { { start, again - 1, 45.0f }, { start, again - 1, 57.0f }, { again, 1000, 45.0f }, { again, 1000, 57.0f } };
        }

        std::vector<TrackerFrame> Run (int profile) const { return Run (oddpartial::SettingsForProfile (profile)); }

        std::vector<TrackerFrame> Run (const OddPartialSettings& settings) const
        {
            oddpartial::Stream stage (settings, rate,
                                      std::make_unique<ScriptedTrackerEngine> (Script()));
            const auto audio = Audio();
            return StageInvariants::Run (stage, audio.data(), audio.size(), 384);
        }
    };

    std::set<uint64_t> KeysOf45 (const std::vector<TrackerFrame>& frames)
    {
        std::set<uint64_t> keys;
        for (const auto& f : frames)
            for (int32_t n = 0; n < f.count; ++n)
                if (f.notes[n].pitch == 45.0f)
                    keys.insert (f.notes[n].key);
        return keys;
    }
}

TEST (OddPartialStage, ALowNoteStruckUnderItsOctaveSplitsAndTheOctaveAloneDoesNot)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        EXPECT_EQ (KeysOf45 (Octave { rate, true }.Run (4)), (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0), kFirstSplit }))
            << rate;
        EXPECT_EQ (KeysOf45 (Octave { rate, false }.Run (4)), (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0) }))
            << rate;
        // The attack refinement alone lets the false new low note out.
        OddPartialSettings attackOnly;
        attackOnly.mode = 0;
        EXPECT_EQ (KeysOf45 (Octave { rate, false }.Run (attackOnly)),
                   (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0), ScriptedTrackerEngine::KeyOf (2) }))
            << rate;
        // Profile 5 merges but never splits.
        EXPECT_EQ (KeysOf45 (Octave { rate, true }.Run (5)), (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0) }))
            << rate;
        EXPECT_EQ (KeysOf45 (Octave { rate, false }.Run (5)), (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0) }))
            << rate;
    }
}

TEST (OddPartialStage, KeepsEveryInvariantOfAStage)
{
    const Octave scene { 48000, true };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<oddpartial::Stream> (OddPartialSettings {}, 48000, std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}
