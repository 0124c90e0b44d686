/*
 * Checks the stage that gives a ringing note a new key when its string is plucked again. The
 * StringTimeKeys tests feed hand-written hints and onset estimates, hop by hop, straight into
 * StringTimeKeyState, so each threshold can be hit exactly. The StringTimeStage tests run the
 * whole stream on synthetic guitar audio over a scripted inner engine and compare its frames with
 * those of the odd-partial stage. The last test covers which engine and settings the factory
 * returns for a profile and rate. Key state builds up over hops, so the hops of one run must be
 * fed in rising order.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/oddpartial/OddPartialStream.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>

using stringtime::OnsetEstimate;
using stringtime::StringTimeHop;
using stringtime::StringTimeKeyState;
using stringtime::StringTimeSettings;

namespace
{
    constexpr uint64_t kHop = live::kHopLength;
    constexpr uint64_t kFirstKey = StringTimeKeyState::kKeyFlag + 1;

    // An onset age samples before the hop that passes the default check with or without hints.
    OnsetEstimate Onset (int32_t age, float tailGain = 0.5f)
    {
        // Both lags get the same age, so the odd and even onsets agree unless a script shifts one
        // of them. 0.6 and 0.3 also clear the stricter 0.38 and 0.12 asked of a check that starts
        // on hint 4 alone.
        return { 0.6f, 0.3f, 0.1f, age, age, tailGain };
    }

    // What the analysis delivers for note 45 at one hop. An empty estimate means that no analysis
    // was made there, which is not the same as an estimate that fails the check.
    struct Step
    {
        // A bit set: the profiles' hintMask decides which bits may start a search, so 8 is ignored
        // under mask 7 and 4 is ignored under mask 3.
        int32_t hints = 0;
        std::optional<OnsetEstimate> estimate;
    };

    // Note 45 (inner key keyAt(hop), entry 0) beside 57 (key 9), at hop h the record script(h); returns the note's
    // output key of every hop 1..last.
    std::vector<uint64_t> RunKeys (const StringTimeSettings& settings, int32_t last,
                                   const std::function<Step (int32_t)>& script,
                                   const std::function<uint64_t (int32_t)>& keyAt = [] (int32_t) { return 1u; },
                                   int32_t rate = 44100)
    {
        // One state object serves the whole run, because a key needs evidence from earlier hops
        // and the note's start is the first hop that shows its key.
        StringTimeKeyState keys (rate);
        std::vector<uint64_t> out;
        for (int32_t h = 1; h <= last; ++h)
        {
            StringTimeHop hop;
            hop.mergeFrame = octave_test::Frame (static_cast<uint64_t> (h) * kHop, { { keyAt (h), 45.0f }, { 9, 57.0f } });
            const Step step = script (h);
            hop.notes[0].hints = step.hints;
            hop.notes[0].valid = step.estimate.has_value();
            // The joint, aligned and odd-only results all carry the scripted estimate, so one
            // script works whichever of them the settings' mode reads.
            hop.notes[0].result.joint = step.estimate.value_or (OnsetEstimate {});
            hop.notes[0].result.aligned = hop.notes[0].result.joint;
            hop.notes[0].result.oddOnly = hop.notes[0].result.joint;
            const auto frame = keys.Refine (hop, settings);
            // Apart from the key of note 45 the refinement must leave the frame alone: the octave
            // keeps key 9 and the pitch stays exactly 45.
            EXPECT_EQ (frame.count, 2);
            EXPECT_EQ (frame.notes[1].key, 9u);
            EXPECT_EQ (frame.notes[0].pitch, 45.0f);
            out.push_back (frame.notes[0].key);
        }
        return out;
    }

    // Hops count from 1 and the vector from 0.
    uint64_t At (const std::vector<uint64_t>& keys, int32_t hop) { return keys[static_cast<size_t> (hop - 1)]; }

    // A hint at hop `hinted`, then the onset of sample `onset` seen from every hop in [from, to].
    std::function<Step (int32_t)> PluckAt (int32_t hinted, int32_t from, int32_t to, int32_t hints = 1,
                                           int64_t onset = 0, float tailGain = 0.5f)
    {
        return [=] (int32_t h) {
            Step step;
            if (h == hinted)
                step.hints = hints;
            // An onset of 0 selects the default, 900 samples before the hinted hop. For a hint at
            // hop 20 that is 2560 - 900 = 1660, seen with age 900 at hop 20 and 1028 at hop 21.
            // The age must grow by 128 per hop for the checks to point at one fixed onset.
            const int64_t at = onset != 0 ? onset : static_cast<int64_t> (hinted) * 128 - 900;
            if (h >= from && h <= to)
                step.estimate = Onset (static_cast<int32_t> (h * 128 - at), tailGain);
            return step;
        };
    }

    // A hint at hop 20, then failing checks until hop `passing`, from which the onset of sample 1660 passes.
    std::function<Step (int32_t)> FailingUntil (int32_t passing)
    {
        return [=] (int32_t h) {
            // Estimates end at passing + 1, so exactly two checks pass. The earlier ones have
            // aboveEven 0.1, under the floor of 0.14: they fail but leave the search open, whereas
            // a missing estimate would end it.
            Step step = PluckAt (20, 20, passing + 1) (h);
            if (step.estimate && h < passing)
                step.estimate->aboveEven = 0.1f;
            return step;
        };
    }
}

// At 44100 Hz: 44 ms is 1940 samples (15.2 hops), 22 ms 970 (7.6 hops), 24 ms 1058 (8.3 hops).
TEST (StringTimeKeys, TwoConsistentPassingChecksGiveANewKey)
{
    const StringTimeSettings defaults;
    // The hint and first passing check fall on hop 20 and the confirming one on hop 21, so the old
    // key is still reported at 20. The second pluck repeats this at hops 40 and 41 with its onset
    // at 5120 - 900 = 4220.
    auto keys = RunKeys (defaults, 60, [] (int32_t h) {
        return h < 40 ? PluckAt (20, 20, 21) (h) : PluckAt (40, 40, 41) (h);
    });
    EXPECT_EQ (At (keys, 20), 1u);
    for (int32_t h = 21; h <= 40; ++h)
        EXPECT_EQ (At (keys, h), kFirstKey) << h;
    // The second pluck comes 19 hops after the first key: the next count.
    EXPECT_EQ (At (keys, 41), kFirstKey + 1);
    EXPECT_EQ (At (keys, 60), kFirstKey + 1);

    // Cases come in pairs on both sides of a limit. The note starts at hop 1, so a hint at hop 16
    // is 15 hops or 1920 samples later, short of 1940, while hop 17 gives 2048 and is accepted.
    // Likewise a confirmation 7 hops after the hint (896 samples) is within 970 and one 8 hops
    // after (1024) is not.
    struct Case
    {
        const char* name;
        std::function<Step (int32_t)> script;
        int32_t keyedAt; // 0: never
    };
    const Case cases[] = {
        { "one check", PluckAt (20, 20, 20), 0 },
        { "hint 15 hops after the start", PluckAt (16, 16, 17), 0 },
        { "hint 16 hops after the start", PluckAt (17, 17, 18), 18 },
        { "second check 7 hops after the hint", FailingUntil (26), 27 },
        { "second check 8 hops after the hint", FailingUntil (27), 0 },
        { "a hop without analysis drops it", [] (int32_t h) { return h == 21 ? Step { 0, {} } : PluckAt (20, 20, 22) (h); }, 0 },
        { "onset at the note's start", PluckAt (20, 20, 21, 1, 128), 0 },
        { "tail gain below 0.04", PluckAt (20, 20, 21, 1, 0, 0.03f), 0 },
        { "hint 4 only, hinted floor", PluckAt (20, 20, 21, 4), 21 },
        { "hint 8 is no hint", PluckAt (20, 20, 21, 8), 0 },
        { "onsets 257 samples apart",
          [] (int32_t h) {
              Step step { h == 20 ? 1 : 0, {} };
              // The age at hop 21 should be 900 + 128 = 1028. With 1285 the onset moves from 1660
              // to 2688 - 1285 = 1403, one sample more than the tolerance of 256.
              if (h == 20 || h == 21)
                  step.estimate = Onset (h == 20 ? 900 : 900 + 128 + 257);
              return step;
          },
          0 },
        { "onsets 256 samples apart",
          [] (int32_t h) {
              Step step { h == 20 ? 1 : 0, {} };
              if (h == 20 || h == 21)
                  step.estimate = Onset (h == 20 ? 900 : 900 + 128 + 256);
              return step;
          },
          21 },
    };
    for (const auto& c : cases)
    {
        // Thirty hops reach past the latest confirmation in the table, hop 27, and comparing each
        // hop also catches a key that comes too early or is lost again.
        const auto result = RunKeys (defaults, 30, c.script);
        for (int32_t h = 1; h <= 30; ++h)
            EXPECT_EQ (At (result, h), c.keyedAt != 0 && h >= c.keyedAt ? kFirstKey : 1u) << c.name << " hop " << h;
    }
}

TEST (StringTimeKeys, UnhintedChecksNeedTheMarginAndConsistentEvenOnsets)
{
    const StringTimeSettings defaults;
    // Hint 4 alone: aboveEven must reach 0.38 and aboveOdd 0.12.
    const auto weak = [] (float aboveEven, float aboveOdd, int32_t evenShift) {
        // Builds a pluck hinted by bit 4 alone, with checks at hops 20 and 21 and its odd onset
        // fixed at sample 1660, so that one quantity at a time can be moved across its limit.
        return [=] (int32_t h) {
            Step step { h == 20 ? 4 : 0, {} };
            if (h == 20 || h == 21)
            {
                auto e = Onset (h * 128 - 1660);
                e.aboveEven = aboveEven;
                e.aboveOdd = aboveOdd;
                // Only the second even lag is shifted: the odd onsets still agree, so a refusal at
                // 257 must come from comparing the even ones.
                e.evenLag += h == 21 ? evenShift : 0;
                step.estimate = e;
            }
            return step;
        };
    };
    // 0.38 is the sum of the default onsetFloor 0.14 and unhintedMargin 0.24. Values exactly on
    // the limits pass, and the next two lines lower one of them by 0.01 at a time.
    EXPECT_EQ (At (RunKeys (defaults, 22, weak (0.38f, 0.12f, 0)), 22), kFirstKey);
    EXPECT_EQ (At (RunKeys (defaults, 22, weak (0.37f, 0.12f, 0)), 22), 1u);
    EXPECT_EQ (At (RunKeys (defaults, 22, weak (0.38f, 0.11f, 0)), 22), 1u);
    EXPECT_EQ (At (RunKeys (defaults, 22, weak (0.38f, 0.12f, 257)), 22), 1u);
    // The odd-only check (mode 2) needs no odd margin.
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (7), 22, weak (0.38f, 0.0f, 0)), 22), kFirstKey);
    // Profile 8 starts on the refinements' hints only, profile 9 on the octave's only.
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (8), 22, weak (0.38f, 0.12f, 0)), 22), 1u);
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (9), 22, weak (0.38f, 0.12f, 0)), 22), kFirstKey);
    // The same pluck that is keyed under the defaults stays unkeyed here, because its hint 1 is
    // not in profile 9's mask of 4.
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (9), 22, PluckAt (20, 20, 21)), 22), 1u);
}

TEST (StringTimeKeys, ProfilesTenAndElevenAndNaNEvidence)
{
    // Profile 10 has confirmHops 1, so the key appears at the hinted hop itself without a second
    // check.
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (10), 22, PluckAt (20, 20, 20)), 20), kFirstKey);
    // A tail gain of -2 meets profile 11's floor of -2, since the limit is inclusive. The defaults
    // with their floor of 0.04 refuse the same pluck.
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (11), 22, PluckAt (20, 20, 21, 1, 0, -2.0f)), 22), kFirstKey);
    EXPECT_EQ (At (RunKeys (StringTimeSettings {}, 22, PluckAt (20, 20, 21, 1, 0, -2.0f)), 22), 1u);
    // Comparisons with NaN are false, so a check written as "reject when below the floor" would
    // let it through. Profile 10 is the strictest place to test this, as a single passing check
    // there would be enough.
    const auto nan = [] (int32_t h) {
        Step step = PluckAt (20, 20, 21) (h);
        if (step.estimate)
            step.estimate->aboveEven = std::numeric_limits<float>::quiet_NaN();
        return step;
    };
    EXPECT_EQ (At (RunKeys (stringtime::SettingsForProfile (10), 22, nan), 22), 1u);
}

TEST (StringTimeKeys, TheInnerChainsOwnNewKeyForThePluckKeepsTheStagesKey)
{
    const StringTimeSettings defaults;
    for (const int32_t later : { 8, 9 })
    {
        // The stage's key comes at hop 21 and the inner key changes from 1 to 2 at hop 29 or 30,
        // which is 1024 or 1152 samples later. Looking again at hop 40 shows that the choice made
        // at the change holds for the rest of the note.
        const auto keys = RunKeys (defaults, 40, PluckAt (20, 20, 21), [=] (int32_t h) { return h < 21 + later ? 1u : 2u; });
        // 1058 samples: 8 hops after the key the new inner key keeps it, 9 hops after it does not.
        EXPECT_EQ (At (keys, 21 + later), later == 8 ? kFirstKey : 2u) << later;
        EXPECT_EQ (At (keys, 40), later == 8 ? kFirstKey : 2u) << later;
    }
    // A new inner key without a pluck reported before is its own.
    EXPECT_EQ (At (RunKeys (defaults, 30, [] (int32_t) { return Step {}; }, [] (int32_t h) { return h < 25 ? 1u : 2u; }), 25),
               2u);
}

TEST (StringTimeKeys, TwoNotesAtOneKeyAreNeverRekeyedAndResetStartsTheCountAgain)
{
    StringTimeKeyState keys (48000);
    const StringTimeSettings defaults;
    for (int32_t h = 1; h <= 40; ++h)
    {
        StringTimeHop hop;
        // 45.0 and 45.3 round to the same key, so the evidence for that key cannot be assigned to
        // one of the two notes.
        hop.mergeFrame = octave_test::Frame (static_cast<uint64_t> (h) * kHop, { { 1, 45.0f }, { 2, 45.3f }, { 9, 57.0f } });
        for (size_t n = 0; n < 2; ++n)
        {
            hop.notes[n].hints = 1;
            hop.notes[n].valid = true;
            // The age stays at 900, so the onset moves by 128 samples from one hop to the next.
            // That is within the tolerance of 256, so it is not inconsistent onsets that hold the
            // keys back.
            hop.notes[n].result.joint = Onset (900);
        }
        const auto frame = keys.Refine (hop, defaults);
        EXPECT_EQ (frame.notes[0].key, 1u);
        EXPECT_EQ (frame.notes[1].key, 2u);
    }
    EXPECT_EQ (keys.KeysIssued(), 0u);

    // After the reset, headers begin again at hop 1, and the note must be taken as newly started
    // there for the hint at hop 20 to count.
    keys.Reset();
    uint64_t last = 0;
    for (int32_t h = 1; h <= 22; ++h)
    {
        StringTimeHop hop;
        hop.mergeFrame = octave_test::Frame (static_cast<uint64_t> (h) * kHop, { { 1, 45.0f } });
        const Step step = PluckAt (20, 20, 21) (h);
        hop.notes[0] = { {}, step.hints, step.estimate.has_value() };
        hop.notes[0].result.joint = step.estimate.value_or (OnsetEstimate {});
        last = keys.Refine (hop, defaults).notes[0].key;
    }
    EXPECT_EQ (last, kFirstKey);
}

namespace
{
    // Low note 45 and its octave 57 plucked at 0.1 s on two strings; the low string plucked again, harder and darker,
    // at `again` seconds (none when 0) under its ringing octave. The script keeps both keys throughout: the inner stages miss the pluck.
    struct Repluck
    {
        int32_t rate;
        double again;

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
            if (again > 0.0)
            {
                // The note still holds the octave's pitch and string from the loop, so both must
                // be set back before the low string is plucked again. Duration and decay carry
                // over on purpose of the shared struct.
                note.onset = again;
                note.pitch = 45.0;
                note.string = 1;
                note.velocity = 1.0f;
                note.sound.brightness = 0.3;
                guitar.Add (note);
            }
            return guitar.Play (0.8).mono;
        }

        std::vector<ScriptedNote> Script() const
        {
            // Both notes begin four hops after the hop of the pluck and last 1000 hops, beyond the
            // 0.8 s of audio, which is 300 hops at 48000 Hz. A key change in the output can
            // therefore not come from the script.
            const auto start = static_cast<int32_t> (repick_test::HopAt (rate, 0.1)) + 4;
            return { { start, 1000, 45.0f }, { start, 1000, 57.0f } };
        }

        std::vector<TrackerFrame> Run (const StringTimeSettings& settings) const
        {
            stringtime::Stream stage (settings, rate, std::make_unique<ScriptedTrackerEngine> (Script()));
            const auto audio = Audio();
            return StageInvariants::Run (stage, audio.data(), audio.size(), 300);
        }
    };

    // The keys of note 45 with the header of the first frame that has each.
    std::map<uint64_t, uint64_t> KeysOf45 (const std::vector<TrackerFrame>& frames)
    {
        // emplace leaves an existing entry alone, so later frames do not overwrite the first
        // header. Pitches are compared exactly because the stage passes the scripted 45.0 through
        // unchanged.
        std::map<uint64_t, uint64_t> keys;
        for (const auto& f : frames)
            for (int32_t n = 0; n < f.count; ++n)
                if (f.notes[n].pitch == 45.0f)
                    keys.emplace (f.notes[n].key, f.header);
        return keys;
    }
}

TEST (StringTimeStage, APluckOfARingingLowNoteGetsOneNewKeyAndTheRingingNoteNone)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto replucked = KeysOf45 (Repluck { rate, 0.3 }.Run ({}));
        ASSERT_EQ (replucked.size(), 2u) << rate;
        EXPECT_EQ (replucked.count (ScriptedTrackerEngine::KeyOf (0)), 1u);
        // This must be an ASSERT, since the at() below throws when the key is missing.
        ASSERT_EQ (replucked.count (kFirstKey), 1u) << rate;
        // Confirmed within 22 ms of a hint that comes at the earliest some 20 ms after the pluck.
        const double seconds = static_cast<double> (replucked.at (kFirstKey)) / rate;
        EXPECT_GT (seconds, 0.3) << rate;
        EXPECT_LT (seconds, 0.36) << rate;

        // Same notes without the second pluck: the beating of the low note with its octave must
        // not be taken for an onset.
        const auto ringing = KeysOf45 (Repluck { rate, 0.0 }.Run ({}));
        EXPECT_EQ (ringing.size(), 1u) << rate;
    }
}

// Apart from re-plucked notes' keys the stage reports what the odd-partial stage reports with merges only.
TEST (StringTimeStage, ReportsTheMergeRefinementOfTheOddPartialStage)
{
    const Repluck scene { 44100, 0.3 };
    const auto audio = scene.Audio();
    oddpartial::Stream reference (oddpartial::SettingsForProfile (5), 44100,
                                  std::make_unique<ScriptedTrackerEngine> (scene.Script()));
    const auto expected = StageInvariants::Run (reference, audio.data(), audio.size(), 300);
    auto actual = scene.Run ({});
    ASSERT_EQ (actual.size(), expected.size());
    // Mapping the new key back to the scripted one removes the single difference allowed, so any
    // other change in the frames makes the comparison fail.
    for (auto& frame : actual)
        for (int32_t n = 0; n < frame.count; ++n)
            if (frame.notes[n].key == kFirstKey)
                frame.notes[n].key = ScriptedTrackerEngine::KeyOf (0);
    EXPECT_TRUE (StageInvariants::SameFrames (expected, actual));
}

TEST (StringTimeStage, KeepsEveryInvariantOfAStage)
{
    // The scene's rate has to match the rate given to the stream below, because both script and
    // audio are laid out for it.
    const Repluck scene { 48000, 0.3 };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<stringtime::Stream> (StringTimeSettings {}, 48000,
                                                                                 std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}

TEST (StringTimeStage, FactoryAnswersByProfileAndRate)
{
    // typeid of the dereferenced pointer gives the dynamic type of the engine, so this tells
    // stages apart but not their settings.
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    struct Delegation
    {
        int profile;
        double rate;
        int oddPartialProfile;
    };
    // Profiles 0 to 4 are handed to the odd-partial factory under another numbering, for example 2
    // becomes 5. Profile 7 at 44100.25 Hz goes there too, because the stage takes just the exact
    // rates 44100 and 48000.
    for (const auto& d : { Delegation { 0, 44100.0, 0 }, Delegation { 1, 48000.0, 1 }, Delegation { 2, 44100.0, 5 },
                           Delegation { 3, 44100.0, 4 }, Delegation { 4, 48000.0, 3 }, Delegation { 7, 44100.25, 5 } })
        EXPECT_EQ (typeOf (stringtime::Create (d.profile, "", d.rate)), typeOf (oddpartial::Create (d.oddPartialProfile, "", d.rate)))
            << d.profile << " at " << d.rate;
    // Equal types would not reveal a wrong profile number, so the mode of the engine handed over
    // is read as well.
    const auto handed = stringtime::Create (3, "", 44100.0);
    ASSERT_NE (dynamic_cast<const oddpartial::Stream*> (handed.get()), nullptr);
    EXPECT_EQ (dynamic_cast<const oddpartial::Stream&> (*handed).Settings().mode, 1);
    EXPECT_THROW (stringtime::Create (7, "", 32000.0), std::invalid_argument);

    struct Row
    {
        int profile;
        StringTimeSettings settings;
    };
    // Profiles 5 to 11 each vary the row of profile 5 in at most one value. Profile 12 raises the
    // onset floor to 0.22 but lowers the margin to 0.16, so their sum stays 0.38. The unknown
    // profile -1 gets the values of profile 5.
    const Row rows[] = { { 5, { 0, 0.14f, 0.035f, 0.24f, 2, 7, 256, 0.04f } },  { 6, { 1, 0.14f, 0.035f, 0.24f, 2, 7, 256, 0.04f } },
                         { 7, { 2, 0.14f, 0.035f, 0.24f, 2, 7, 256, 0.04f } },  { 8, { 0, 0.14f, 0.035f, 0.24f, 2, 3, 256, 0.04f } },
                         { 9, { 0, 0.14f, 0.035f, 0.24f, 2, 4, 256, 0.04f } },  { 10, { 0, 0.14f, 0.035f, 0.24f, 1, 7, 256, 0.04f } },
                         { 11, { 0, 0.14f, 0.035f, 0.24f, 2, 7, 256, -2.0f } }, { 12, { 1, 0.22f, 0.055f, 0.16f, 2, 3, 256, 0.04f } },
                         { -1, { 0, 0.14f, 0.035f, 0.24f, 2, 7, 256, 0.04f } } };
    for (const auto& r : rows)
    {
        // Even profiles are built at 48000 Hz and odd ones at 44100 Hz; -1 % 2 is -1 in C++, so -1
        // counts as odd.
        const auto engine = stringtime::Create (r.profile, "", r.profile % 2 == 0 ? 48000.0 : 44100.0);
        const auto* stream = dynamic_cast<const stringtime::Stream*> (engine.get());
        ASSERT_NE (stream, nullptr) << r.profile;
        const auto& s = stream->Settings();
        const auto& e = r.settings;
        EXPECT_TRUE (s.mode == e.mode && s.onsetFloor == e.onsetFloor && s.secondFloor == e.secondFloor
                     && s.unhintedMargin == e.unhintedMargin && s.confirmHops == e.confirmHops
                     && s.hintMask == e.hintMask && s.lagTolerance == e.lagTolerance && s.tailFloor == e.tailFloor)
            << r.profile;
    }
}
