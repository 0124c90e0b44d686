/*
 * Tests the analysis, key assignment and complete stage that give a low note a new key when its
 * string is plucked again under a ringing octave. The analyser tests push synthetic plucks sample
 * by sample and query the results at 128-sample hop ends. The key tests bypass audio and hand
 * scripted evidence for each hop straight to the key state, so every threshold and timing can be
 * probed alone. The stage tests then run audio and a scripted inner engine together, and the last
 * test checks which engine and settings each profile yields.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

using stringorder::OnsetPairBlock;
using stringorder::OnsetPairBlocks;
using stringorder::OnsetPairResult;
using stringorder::StringOrderAnalyser;
using stringorder::StringOrderHop;
using stringorder::StringOrderKeyState;
using stringorder::StringOrderSettings;

namespace
{
    // Keeps one analyser per rate for the whole test run, built on first use, because each holds
    // roughly 12 MB. Every call resets the analyser it returns, so a second call for the same rate
    // wipes the history behind a reference obtained earlier. Any rate other than 44100 gets the
    // 48000 analyser.
    StringOrderAnalyser& Shared (int32_t rate)
    {
        static StringOrderAnalyser at44 (44100);
        static StringOrderAnalyser at48 (48000);
        auto& analyser = rate == 44100 ? at44 : at48;
        analyser.Reset();
        return analyser;
    }

    // Compares exactly, without a tolerance: an empty result is one whose fields were never filled
    // in, not one that is merely small. A NaN in any strength counts as not zero.
    bool IsZero (const OnsetPairResult& r)
    {
        return r.score == 0.0f && r.oddStrength == 0.0f && r.evenStrength == 0.0f && r.oddExcess == 0.0f && r.oddLag == 0
               && r.evenLag == 0;
    }

    bool IsZero (const OnsetPairBlocks& blocks)
    {
        for (const auto& b : blocks)
            if (! IsZero (b.group[0]) || ! IsZero (b.group[1]))
                return false;
        return true;
    }

    // Low note 45 and its octave 57 from 0.1 s; the low string plucked again at `again` seconds (none when 0).
    std::vector<float> LowUnderOctave (int32_t rate, double again, double seconds = 0.8)
    {
        // The guitar is built anew in each call with the same arguments, so calls differ only in
        // the second pluck and the length.
        PluckedGuitar guitar (rate, 5);
        PluckedNote note;
        note.duration = seconds;
        note.sound.decaySeconds = 2.0;
        for (const auto& [onset, pitch, string] : { std::tuple { 0.1, 45.0, 1 }, std::tuple { 0.1, 57.0, 3 } })
        {
            note.onset = onset;
            note.pitch = pitch;
            note.string = string;
            guitar.Add (note);
        }
        // The assignment replaces the whole note, including the 2 s decay set above, so the
        // brightness has to be set after it. String 1 is the string that already carries the 45,
        // which makes this a repeated pluck and not an additional voice.
        if (again > 0.0)
        {
            note = { again, seconds, 1, 45.0, 1.0f };
            note.sound.brightness = 0.3;
            guitar.Add (note);
        }
        return guitar.Play (seconds).mono;
    }
}

TEST (StringOrderAnalyser, RatesTablesAndHistory)
{
    // 44099 is one off a supported rate, which shows that the rate has to match exactly and is not
    // rounded to the nearest supported one.
    for (const int32_t rate : { 32000, 96000, 44099 })
    {
        try
        {
            // The constructor has to throw here; the next line is reached only when it accepts the
            // rate.
            StringOrderAnalyser analyser (rate);
            ADD_FAILURE() << rate;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Choose 44.1 or 48 kHz.");
        }
    }
    auto& analyser = Shared (44100);
    EXPECT_NEAR (static_cast<double> (analyser.Floats() * sizeof (float)), 11.9e6, 0.3e6);
    EXPECT_EQ (analyser.HalfWidth (40, false), 7); // lround(0.82 × 44100 / (64 × 82.4)) = 7
    // Note 66 is about 370 Hz, so the same formula gives 36162 / (64 × 370) = 1.53, rounded to 2:
    // the width shrinks as the pitch rises.
    EXPECT_EQ (analyser.HalfWidth (66, false), 2);
    EXPECT_EQ (analyser.HalfWidth (40, true), 14);

    // An abrupt tone: nothing before 7424 (pairs) and 8192 (octave test) samples.
    const auto audio = LowUnderOctave (44100, 0.15, 0.3);
    const OnsetPairBlocks none {};
    // The plucks at 0.1 s and 0.15 s fall at samples 4410 and 6615, inside this loop, so the empty
    // results come from too short a history and not from silence. The pair check last runs after
    // 7296 samples, 57 hops; the octave test must still answer false with all 8192 pushed.
    for (size_t i = 0; i < 8192; ++i)
    {
        analyser.PushSample (audio[i]);
        if ((i + 1) % 128 != 0)
            continue;
        EXPECT_FALSE (analyser.OctaveOnsetTest (45));
        if (i + 1 < 7424)
        {
            const auto pairs = analyser.AnalyseOnsetPairs (45, 7, 7, none);
            EXPECT_TRUE (IsZero (pairs.own) && IsZero (pairs.carried)) << i;
        }
    }
    // The second argument is a bit mask of the variants to analyse afresh, the third that of the
    // variants to follow from the previous pairs. With 8192 samples pushed, mask 7 yields pairs
    // and mask 0 none; notes 39 and 67, just outside 40 to 66, yield none even with every bit set.
    const auto pairs = analyser.AnalyseOnsetPairs (45, 7, 0, none);
    EXPECT_FALSE (IsZero (pairs.own));
    EXPECT_TRUE (IsZero (analyser.AnalyseOnsetPairs (45, 0, 0, none).own));
    EXPECT_TRUE (IsZero (analyser.AnalyseOnsetPairs (39, 7, 7, none).own));
    EXPECT_TRUE (IsZero (analyser.AnalyseOnsetPairs (67, 7, 7, none).own));
}

// A note that goes on without a new attack scores far below the same note plucked again under its octave, and its
// odd part never changes abruptly. (Partials leak into each other's short demodulation windows, so the novelty of a
// steady note is small rather than zero.)
TEST (StringOrderAnalyser, ASteadyNoteScoresFarBelowAnAttack)
{
    // Returns the highest score of any variant and group from sample `from` on, and sets onset if
    // the octave test fires at any hop there. Earlier samples are still pushed, since the analyser
    // needs them as history; only the queries are skipped.
    const auto best = [] (const std::vector<float>& audio, size_t from, bool& onset) {
        auto& analyser = Shared (48000);
        float most = 0.0f;
        for (size_t i = 0; i < audio.size(); ++i)
        {
            analyser.PushSample (audio[i]);
            if ((i + 1) % 128 != 0 || i < from)
                continue;
            for (const auto& block : analyser.AnalyseOnsetPairs (45, 7, 0, {}).own)
                most = std::max ({ most, block.group[0].score, block.group[1].score });
            onset = onset || analyser.OctaveOnsetTest (45);
        }
        return most;
    };
    bool steadyOnset = false;
    bool pluckOnset = false;
    // Both signals are measured from 0.4 s, well after the attack at 0.1 s that they share, so the
    // second pluck is the only difference between them.
    const float steady = best (LowUnderOctave (48000, 0.0), static_cast<size_t> (0.4 * 48000), steadyOnset);
    const float plucked = best (LowUnderOctave (48000, 0.4), static_cast<size_t> (0.4 * 48000), pluckOnset);
    // The best score starts at 0 and never falls, so the strict comparison also requires the
    // plucked score to be positive, even if the steady one is exactly 0.
    EXPECT_LT (steady * 10.0f, plucked);
    EXPECT_FALSE (steadyOnset);
    EXPECT_TRUE (pluckOnset);
}

TEST (StringOrderAnalyser, PickPeaksTakesTheLowerOfEqualMaximaAndKeepsPeaksApart)
{
    // With a distance of 3, 22 falls to its stronger neighbour 20, and 33 falls to 30 although it
    // is exactly 3 away: peaks must lie more than 3 apart. The negative value at 50 is not picked,
    // nor are the zeros in between, which leaves 20, 30 and 40.
    std::array<float, 72> values {};
    values[20] = 3.0f;
    values[30] = 3.0f;
    values[22] = 2.5f;
    values[33] = 2.0f;
    values[40] = 1.0f;
    values[50] = -1.0f;
    const auto peaks = StringOrderAnalyser::PickPeaks (values, 5, 60, 3);
    ASSERT_EQ (peaks.count, 3);
    EXPECT_EQ (peaks.positions[0], 20);
    EXPECT_EQ (peaks.positions[1], 30);
    EXPECT_EQ (peaks.positions[2], 40);
    // Outside [lo, hi) nothing is picked.
    EXPECT_EQ (StringOrderAnalyser::PickPeaks (values, 41, 60, 3).count, 0);
    // Eighteen equal peaks stand 4 apart, far enough for a distance of 1, yet only 7 come back:
    // that is the most one call returns.
    std::array<float, 72> many {};
    for (size_t i = 0; i < 72; i += 4)
        many[i] = 1.0f;
    EXPECT_EQ (StringOrderAnalyser::PickPeaks (many, 0, 72, 1).count, 7);
}

// Every pair scored lies inside the limits, and a carried analysis looks only near the previous pair: with group 1 at
// positions 10 and 14, only odd positions 10..14 below even positions 14..18.
TEST (StringOrderAnalyser, PairsStayInsideTheirLimitsAndCarriedPairsNearThePreviousOnes)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto& analyser = Shared (rate);
        const auto audio = LowUnderOctave (rate, 0.4);
        OnsetPairBlocks previous {};
        // A position p stands for the lag 64p + 15, so 10 and 14 become 655 and 911. Only variants
        // 0 and 2 get a previous pair, matching the carried mask 5 (bits 0 and 2) used below, and
        // only in group 1.
        previous[0].group[1] = { 1.0f, 1.0f, 1.0f, 1.0f, 64 * 10 + 15, 64 * 14 + 15 };
        previous[2] = previous[0];
        int32_t found = 0;
        int32_t carried = 0;
        for (size_t i = 0; i < audio.size(); ++i)
        {
            analyser.PushSample (audio[i]);
            if ((i + 1) % 128 != 0)
                continue;
            const auto pairs = analyser.AnalyseOnsetPairs (45, 7, 5, previous);
            for (const auto& block : pairs.own)
                for (size_t g = 0; g < 2; ++g)
                {
                    const auto& r = block.group[g];
                    if (IsZero (r))
                        continue;
                    ++found;
                    // Turns the lags back into positions, the inverse of 64p + 15.
                    const int32_t a = (r.oddLag - 15) / 64;
                    const int32_t b = (r.evenLag - 15) / 64;
                    // The group tells which onset is the more recent: group 1 has the smaller odd
                    // lag, group 0 the smaller even lag. Equal positions cannot occur, as the two
                    // must be at least 2 apart.
                    EXPECT_EQ (g, a < b ? 1u : 0u);
                    EXPECT_GE (std::abs (a - b), 2);
                    // At 44100 Hz the limits are 2513.7 and 2028.6 samples, so the positions lie
                    // at most 39 apart and the more recent onset is at position 31 or below.
                    EXPECT_LE (64.0 * std::abs (a - b), 0.057 * rate);
                    EXPECT_LE (64.0 * std::min (a, b), 0.046 * rate);
                    EXPECT_GT (r.score, 0.0f);
                }
            for (const size_t v : { size_t { 0 }, size_t { 2 } })
            {
                // Group 0 had no previous pair, so there is nothing to follow and it stays empty.
                EXPECT_TRUE (IsZero (pairs.carried[v].group[0]));
                const auto& r = pairs.carried[v].group[1];
                if (IsZero (r))
                    continue;
                ++carried;
                const int32_t a = (r.oddLag - 15) / 64;
                const int32_t b = (r.evenLag - 15) / 64;
                EXPECT_TRUE (a >= 10 && a <= 14 && b >= 14 && b <= 18 && a < b) << a << " " << b;
            }
            EXPECT_TRUE (IsZero (pairs.carried[1].group[0]) && IsZero (pairs.carried[1].group[1]));
        }
        // Empty results are skipped above, so without these counts the test would pass on an
        // analyser that finds nothing.
        EXPECT_GT (found, 0) << rate;
        EXPECT_GT (carried, 0) << rate;
    }
}

namespace
{
    constexpr uint64_t kHop = live::kHopLength;
    constexpr uint64_t kFirstKey = StringOrderKeyState::kKeyFlag + 1;

    // An odd onset `age` samples back that passes the default test in group `side` of every variant.
    OnsetPairBlocks Passing (int32_t age, size_t side = 1)
    {
        // For side 1 the even onset is 256 samples older than the odd one, for side 0 as much
        // younger, which agrees with the group each is put in: an age of 600 gives lags 600 and
        // 856 in group 1.
        OnsetPairBlocks blocks {};
        for (auto& block : blocks)
            block.group[side] = { 3.0f, 3.0f, 0.5f, 1.0f, age, age + 256 * (side == 1 ? 1 : -1) };
        return blocks;
    }

    // The evidence of one hop for the low note: flags and pairs found afresh, and those carried
    // over from the hop before. A default Step is a hop in which nothing happened.
    struct Step
    {
        int32_t flags = 0;
        int32_t carriedFlags = 0;
        OnsetPairBlocks own {};
        OnsetPairBlocks carried {};
    };

    // Note 45 (inner key keyAt(hop), entry 0) beside 57; returns the note's output key of every hop 1..last.
    std::vector<uint64_t> RunKeys (const StringOrderSettings& settings, int32_t last, const std::function<Step (int32_t)>& script,
                                   const std::function<float (int32_t)>& pitchAt = [] (int32_t) { return 45.0f; },
                                   const std::function<uint64_t (int32_t)>& keyAt = [] (int32_t) { return 1u; })
    {
        // Each run starts with a fresh key state, so the first new key is always kFirstKey and
        // runs cannot affect each other.
        StringOrderKeyState keys (44100);
        std::vector<uint64_t> out;
        for (int32_t h = 1; h <= last; ++h)
        {
            StringOrderHop hop;
            hop.frame = octave_test::Frame (static_cast<uint64_t> (h) * kHop, { { keyAt (h), pitchAt (h) }, { 9, 57.0f } });
            const Step step = script (h);
            hop.notes[0] = { step.flags, step.carriedFlags, step.own, step.carried };
            const auto frame = keys.Assign (hop, settings);
            // The octave gets no evidence, so its key must pass through untouched in every hop,
            // whatever happens to the note below it.
            EXPECT_EQ (frame.notes[1].key, 9u);
            out.push_back (frame.notes[0].key);
        }
        return out;
    }

    // Hops count from 1, as in RunKeys, while the vector starts at 0.
    uint64_t At (const std::vector<uint64_t>& keys, int32_t hop) { return keys[static_cast<size_t> (hop - 1)]; }

    // Captures by value, since the returned script outlives the arguments. The default flags of 8
    // match the default test mask, and every other hop is empty.
    std::function<Step (int32_t)> OnsetAt (int32_t at, OnsetPairBlocks own = Passing (600), int32_t flags = 8)
    {
        return [=] (int32_t h) { return h == at ? Step { flags, 0, own, {} } : Step {}; };
    }
}

// At 44100 Hz 44 ms is 1940 samples: a key that starts at hop 1 can change from hop 17.
TEST (StringOrderKeys, AnUnbalancedOddOnsetGivesANewKeyAfterTheKeysFirst44ms)
{
    const StringOrderSettings defaults;
    EXPECT_EQ (At (RunKeys (defaults, 20, OnsetAt (20)), 20), kFirstKey);
    // Hop 16 is 15 × 128 = 1920 samples after the key's start, just short of 1940; hop 17 is 2048
    // samples after it.
    EXPECT_EQ (At (RunKeys (defaults, 16, OnsetAt (16)), 16), 1u);
    EXPECT_EQ (At (RunKeys (defaults, 17, OnsetAt (17)), 17), kFirstKey);
    // Flags outside the test mask, an onset older than the key, a weak or shared odd onset: none.
    EXPECT_EQ (At (RunKeys (defaults, 20, OnsetAt (20, Passing (600), 7)), 20), 1u);
    // At hop 20 the key is 19 × 128 = 2432 samples old, so an onset 2600 samples back precedes it.
    EXPECT_EQ (At (RunKeys (defaults, 20, OnsetAt (20, Passing (2600))), 20), 1u);
    // Changes variant 0 alone and leaves the other variants passing, so a rejection comes from the
    // one altered value.
    const auto with = [] (const std::function<void (OnsetPairResult&)>& change) {
        auto blocks = Passing (600);
        change (blocks[0].group[1]);
        return blocks;
    };
    // Every ordered comparison with NaN is false, so a NaN must end in no new key; a check written
    // as "reject if below" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        OnsetPairBlocks own;
        bool keyed;
    };
    const Case cases[] = {
        { "odd strength below 2.02", with ([] (auto& r) { r.oddStrength = 2.0f; }), false },
        { "odd excess below 0.3", with ([] (auto& r) { r.oddExcess = 0.29f; }), false },
        { "odd share below 0.64", with ([] (auto& r) { r.evenStrength = 1.8f; }), false },
        { "odd onset older than 58 ms", with ([] (auto& r) { r.oddLag = 2600; }), false },
        { "NaN odd strength", with ([=] (auto& r) { r.oddStrength = nan; }), false },
        { "NaN odd excess", with ([=] (auto& r) { r.oddExcess = nan; }), false },
        { "NaN even strength", with ([=] (auto& r) { r.evenStrength = nan; }), false },
        { "narrow variant 5.5 ms away", [] {
              // 5.5 ms at 44100 Hz is 242.55 samples: variant 2 may differ from variant 0 by 242
              // samples but not by 243.
              auto b = Passing (600);
              b[2].group[1].oddLag = 600 + 243;
              return b;
          }(), false },
        { "narrow variant 5.5 ms away at most", [] {
              auto b = Passing (600);
              b[2].group[1].oddLag = 600 + 242;
              return b;
          }(), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (At (RunKeys (defaults, 20, OnsetAt (20, c.own)), 20) == kFirstKey, c.keyed) << c.name;
}

TEST (StringOrderKeys, CandidatesAreDecidedInTheHopAfter)
{
    // sideMode 3 (profile 8) records at hop 20 and decides at hop 21 through the carried evidence only.
    const auto settings = stringorder::SettingsForProfile (8);
    // The carried pairs have an age of 728, which is 600 plus one hop of 128: the same onset seen
    // one hop later.
    const auto carriedAt = [] (int32_t decide) {
        return [=] (int32_t h) {
            if (h == 20)
                return Step { 8, 0, Passing (600), {} };
            if (h == decide)
                return Step { 0, 8, {}, Passing (728) };
            return Step {};
        };
    };
    auto keys = RunKeys (settings, 22, carriedAt (21));
    EXPECT_EQ (At (keys, 20), 1u);
    EXPECT_EQ (At (keys, 21), kFirstKey);
    // The candidate of hop 20 lives for one hop only, so the same evidence arriving at hop 22
    // finds nothing to confirm.
    EXPECT_EQ (At (RunKeys (settings, 22, carriedAt (22)), 22), 1u);
    // Balanced groups under the default side mode 1 record a candidate too.
    auto balanced = Passing (600);
    // Group 0 scores 2.7 against 3.0 in group 1, too close to tell which onset came last, so hop
    // 20 leaves the key alone and the carried evidence at hop 21 settles it.
    for (auto& block : balanced)
        block.group[0] = { 2.7f, 3.0f, 0.5f, 1.0f, 900, 600 };
    const auto defaults = StringOrderSettings {};
    keys = RunKeys (defaults, 22, [&] (int32_t h) {
        if (h == 20)
            return Step { 8, 0, balanced, {} };
        return h == 21 ? Step { 0, 8, {}, Passing (728) } : Step {};
    });
    EXPECT_EQ (At (keys, 20), 1u);
    EXPECT_EQ (At (keys, 21), kFirstKey);
}

TEST (StringOrderKeys, APitchChangeKeepsTheKeyAndANewInnerKeyJoinsARecentOne)
{
    // At hop 20 the moved note is only 2 hops old, 256 samples, so that onset is ignored; at hop
    // 40 it is 22 hops old, 2816 samples, past the 1940 needed.
    const StringOrderSettings defaults;
    // The note moves from 45 to 46 at hop 18: same output key, and its 44 ms start again.
    const auto moved = RunKeys (defaults, 40, [] (int32_t h) { return h == 20 || h == 40 ? Step { 8, 0, Passing (600), {} } : Step {}; },
                                [] (int32_t h) { return h < 18 ? 45.0f : 46.0f; });
    EXPECT_EQ (At (moved, 18), 1u);
    EXPECT_EQ (At (moved, 20), 1u);
    EXPECT_EQ (At (moved, 40), kFirstKey);
    // The new key is given at hop 20 and the inner key changes 8 or 9 hops later. Up to 8 hops the
    // change is taken as the inner engine reporting the same pluck, and the output key stays; at 9
    // the inner key 2 comes through.
    for (const int32_t later : { 8, 9 })
    {
        const auto keys = RunKeys (defaults, 40, OnsetAt (20), [] (int32_t) { return 45.0f; },
                                   [=] (int32_t h) { return h < 20 + later ? 1u : 2u; });
        EXPECT_EQ (At (keys, 40), later == 8 ? kFirstKey : 2u) << later;
    }
}

namespace
{
    struct Scene
    {
        int32_t rate;

        std::vector<float> Audio() const { return LowUnderOctave (rate, 0.4); }

        std::vector<ScriptedNote> Script() const
        {
            // The scripted notes begin 4 hops, about 12 ms, after the hop of the pluck at 0.1 s.
            // The 1000 exceeds the 275 hops in 0.8 s of audio, so both sound to the end.
            const auto start = static_cast<int32_t> (repick_test::HopAt (rate, 0.1)) + 4;
            return { { start, 1000, 45.0f }, { start, 1000, 57.0f } };
        }
    };
}

TEST (StringOrderStage, KeepsEveryInvariantOfAStage)
{
    const Scene scene { 44100 };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<stringorder::Stream> (stringorder::SettingsForProfile (16), 44100,
                                                                                  std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}

// Profile 12 tests the pluck motion step's triggers: the low string plucked again under its octave at 0.4 s gets one
// new key right after; left ringing, none.
TEST (StringOrderStage, APluckUnderTheOctaveGetsOneNewKey)
{
    const Scene scene { 44100 };
    for (const double again : { 0.4, 0.0 })
    {
        stringorder::Stream stage (stringorder::SettingsForProfile (12), 44100,
                                   std::make_unique<ScriptedTrackerEngine> (scene.Script()));
        const auto audio = LowUnderOctave (44100, again);
        const auto frames = StageInvariants::Run (stage, audio.data(), audio.size(), 300);
        // Maps each key of the low note to the header of the first frame that shows it; emplace
        // leaves an existing entry alone, so later frames do not move it. The pitch test keeps the
        // octave's key out of the count.
        std::map<uint64_t, uint64_t> keys;
        for (const auto& f : frames)
            for (int32_t n = 0; n < f.count; ++n)
                if (f.notes[n].pitch == 45.0f)
                    keys.emplace (f.notes[n].key, f.header);
        EXPECT_EQ (keys.size(), again > 0.0 ? 2u : 1u) << again;
        if (again > 0.0)
        {
            // The assertion has to come first, since at() throws for a missing key. The new key
            // must then appear between samples 17640 and 19845, within 50 ms of the pluck.
            ASSERT_EQ (keys.count (kFirstKey), 1u);
            EXPECT_GT (keys.at (kFirstKey), static_cast<uint64_t> (0.4 * 44100));
            EXPECT_LT (keys.at (kFirstKey), static_cast<uint64_t> (0.45 * 44100));
        }
    }
}

TEST (StringOrderStage, FactoryAnswersByProfileAndRate)
{
    // Dereferencing gives the dynamic type of the engine behind the pointer. Only types are
    // compared, so this shows which kind of engine is built, not how it is set up.
    const auto typeOf = [] (const std::unique_ptr<live::TrackerEngine>& e) -> const std::type_info& { return typeid (*e); };
    struct Delegation
    {
        int profile;
        double rate;
        int pluckProfile;
    };
    // Profile 4 maps to pluck profile 5, not 4. Profile 9 has a stream of its own at a supported
    // rate, but 44100.25 is not exactly one, so it falls back to pluck profile 2.
    for (const auto& d : { Delegation { 0, 44100.0, 0 }, Delegation { 1, 48000.0, 1 }, Delegation { 2, 44100.0, 2 },
                           Delegation { 3, 48000.0, 3 }, Delegation { 4, 44100.0, 5 }, Delegation { 9, 44100.25, 2 } })
        EXPECT_EQ (typeOf (stringorder::Create (d.profile, "", d.rate)), typeOf (pluckmotion::Create (d.pluckProfile, "", d.rate)))
            << d.profile << " at " << d.rate;

    struct Row
    {
        int profile;
        int32_t variant;
        int32_t sideMode;
        uint32_t testMask;
        uint32_t analysisMask;
        bool carryFlags;
        float minOddStrength;
        float minOddExcess;
        float minOddShare;
        float balanceThreshold;
        bool lagCheck;
    };
    // The analysis mask holds the bit of the row's variant, plus bit 2 wherever the lag check
    // needs variant 2: 5 for variant 0, 6 for variant 1, and 4 for variant 2, where both are the
    // same bit. Profiles 12 and 16 have no lag check and analyse variant 0 alone. The unknown
    // profile -1 gets the same settings as 5 and 13.
    const Row rows[] = {
        { 5, 0, 1, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },      { 6, 0, 0, 8, 5, false, 2.02f, 0.3f, 0.64f, 0.27f, true },
        { 7, 0, 2, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },      { 8, 0, 3, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },
        { 9, 0, 4, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },      { 10, 1, 1, 8, 6, true, 2.02f, 0.3f, 0.64f, 0.27f, true },
        { 11, 2, 1, 8, 4, true, 2.02f, 0.3f, 0.64f, 0.27f, true },     { 12, 0, 1, 3, 1, true, 0.88f, 0.2f, 0.57f, 0.06f, false },
        { 13, 0, 1, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },     { 14, 0, 1, 7, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },
        { 15, 0, 1, 15, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },    { 16, 0, 0, 8, 1, false, -1.0f, -1.0f, 0.0f, 0.27f, false },
        { -1, 0, 1, 8, 5, true, 2.02f, 0.3f, 0.64f, 0.27f, true },
    };
    for (const auto& r : rows)
    {
        // Alternates the rate by parity, so both supported rates are covered; -1 % 2 is -1 in C++,
        // which selects 44100.
        const auto engine = stringorder::Create (r.profile, "", r.profile % 2 == 0 ? 48000.0 : 44100.0);
        // The cast gives null if the factory delegated to another engine, hence the assertion
        // before the settings are read.
        const auto* stream = dynamic_cast<const stringorder::Stream*> (engine.get());
        ASSERT_NE (stream, nullptr) << r.profile;
        const auto& s = stream->Settings();
        EXPECT_TRUE (s.variant == r.variant && s.sideMode == r.sideMode && s.testMask == r.testMask
                     && s.analysisMask == r.analysisMask && s.carryFlags == r.carryFlags && s.minOddStrength == r.minOddStrength
                     && s.minOddExcess == r.minOddExcess && s.minOddShare == r.minOddShare
                     && s.balanceThreshold == r.balanceThreshold && s.lagCheck == r.lagCheck && s.balanceTest
                     && s.balanceWeight == 1.14f)
            << r.profile;
    }
}
