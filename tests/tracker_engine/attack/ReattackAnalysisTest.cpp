/*
 * Checks which notes of a frame count as re-attacked and what is measured for them. RunScript
 * feeds audio and scripted note frames hop by hop to a SustainAnalysis and then to a
 * ReattackAnalysis, and hands back the measures of the last hop, so the tests place the change of
 * key in that hop. The first test runs on silence and looks at the choice of notes. The second
 * renders harmonic tones and sets a neighbour's attack against a real pluck.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/attack/ReattackAnalysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using attack::ReattackAnalysis;
using attack::ReattackMeasures;
using octave_test::Frame;
using octave_test::Partial;
using octave_test::RenderPartials;
using sustain::SustainAnalysis;

namespace
{
    constexpr int64_t kHop = live::kHopLength;
    using Entries = std::vector<std::pair<uint64_t, float>>;

    // Runs hops 0..last of samples (silence when empty) through both analysers, the frame of each hop from script,
    // and returns the measures of the last hop.
    ReattackMeasures RunScript (int32_t rate, const std::vector<float>& samples, int64_t last,
                          const std::function<Entries (int64_t hop)>& script)
    {
        SustainAnalysis sustain (rate);
        ReattackAnalysis reattacks (rate);
        ReattackMeasures measures;
        for (int64_t hop = 0; hop <= last; ++hop)
        {
            // Samples, when not empty, must hold at least (last + 1) * kHop values, since the loop
            // reads every hop in full.
            for (int64_t i = hop * kHop; i < (hop + 1) * kHop; ++i)
                sustain.PushSample (samples.empty() ? 0.0f : samples[static_cast<size_t> (i)]);
            const auto frame = Frame (static_cast<uint64_t> ((hop + 1) * kHop), script (hop));
            // The sustain analysis has to finish this hop before the re-attack analysis reads it,
            // and both must get the same frame.
            sustain.AnalyseHop (frame);
            measures = reattacks.Analyse (sustain, frame);
            // The frame just analysed becomes the one the next hop is compared with, so old and
            // new keys are told apart against the hop directly before.
            EXPECT_EQ (reattacks.PreviousFrame().header, frame.header);
        }
        return measures;
    }
}

TEST (ReattackAnalysis, MeasuresOnlyASoleNoteOf40To76WhoseOldKeyHasGoneForANewOne)
{
    struct Case
    {
        const char* name;
        Entries previous;
        Entries current;
        int64_t hop;
        std::vector<uint8_t> measured;
    };
    // Notes pair up by pitch, not by slot: in "two re-keyed" key 4 at 60 replaces key 3 from the
    // other slot. A second note close in pitch, 0.4 away now or 0.3 away before, rules a note out,
    // and so does an old key that lives on, as key 1 does at 52.
    const std::vector<Case> cases {
        { "re-keyed", { { 1, 50.0f } }, { { 2, 50.2f } }, 11, { 1 } },
        { "before 32 ms", { { 1, 50.0f } }, { { 2, 50.0f } }, 10, { 0 } },
        { "lowest", { { 1, 40.0f } }, { { 2, 40.0f } }, 11, { 1 } },
        { "highest", { { 1, 76.0f } }, { { 2, 76.0f } }, 11, { 1 } },
        { "below", { { 1, 39.0f } }, { { 2, 39.0f } }, 11, { 0 } },
        { "above", { { 1, 77.0f } }, { { 2, 77.0f } }, 11, { 0 } },
        { "same key", { { 1, 50.0f } }, { { 1, 50.0f } }, 11, { 0 } },
        { "doubled now", { { 1, 50.0f } }, { { 2, 50.0f }, { 3, 49.6f } }, 11, { 0, 0 } },
        { "doubled before", { { 1, 50.0f }, { 5, 50.3f } }, { { 2, 50.0f } }, 11, { 0 } },
        { "nothing before", {}, { { 2, 50.0f } }, 11, { 0 } },
        { "old key moved on", { { 1, 50.0f } }, { { 2, 50.0f }, { 1, 52.0f } }, 11, { 0, 0 } },
        { "new key was sounding", { { 1, 50.0f }, { 2, 55.0f } }, { { 2, 50.0f } }, 11, { 0 } },
        { "two re-keyed", { { 1, 50.0f }, { 3, 60.0f } }, { { 4, 60.0f }, { 2, 50.0f } }, 11, { 1, 1 } },
    };
    for (const int32_t rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            // The hop at 1408 samples lies before 32 ms at both rates, the one at 1536 at or after it.
            const auto measures
                = RunScript (rate, {}, c.hop, [&] (int64_t hop) { return hop < c.hop ? c.previous : c.current; });
            for (size_t i = 0; i < TrackerFrame::kMaximumNotes; ++i)
            {
                // Slots beyond the expected list must read 0 too.
                EXPECT_EQ (measures.measured[i], i < c.measured.size() ? c.measured[i] : 0) << c.name << " " << i;
                // Silence measures nothing: a measured re-attack has no strength and no rival.
                EXPECT_EQ (measures.notes[i].strength, 0.0f) << c.name;
                EXPECT_EQ (measures.notes[i].rival, 0) << c.name;
            }
        }
    // 32 ms are 1411.2 samples at 44100, cut to 1411, and exactly 1536 at 48000, so hop 11, which
    // ends at 1536, just qualifies at both rates.
    EXPECT_EQ (ReattackAnalysis (44100).FirstMeasuredTime(), 1411u);
    EXPECT_EQ (ReattackAnalysis (48000).FirstMeasuredTime(), 1536u);
}

TEST (ReattackAnalysis, FindsARivalBehindANeighboursAttackAndNoneBehindARealPluck)
{
    // The script re-keys A2 three hops after the onset. In the first signal only A4 is struck there (its first two
    // harmonics are A2's 4th and 8th); in the second A2's odd harmonics are plucked again while A4 rings on.
    constexpr int32_t rate = 44100;
    constexpr int64_t onsetHop = 32;
    // Hops 32, 33 and 34 contain the struck audio, and 34 is the last one run, so each signal
    // needs 35 hops of samples.
    constexpr int64_t rekeyHop = onsetHop + 2;
    const auto script = [] (int64_t hop) {
        return hop < rekeyHop ? Entries { { 1, 45.0f }, { 3, 69.0f } } : Entries { { 2, 45.0f }, { 3, 69.0f } };
    };

    std::vector<Partial> neighbour;
    octave_test::AddHarmonics (neighbour, 45, 1, 8, 0.3, 0, 2.0);
    octave_test::AddHarmonics (neighbour, 69, 1, 6, 0.3, onsetHop * kHop);
    const auto borrowed = RunScript (rate, RenderPartials (neighbour, (rekeyHop + 1) * kHop, rate), rekeyHop, script);

    std::vector<Partial> repluck;
    octave_test::AddHarmonics (repluck, 45, 1, 8, 0.3, 0, 2.0);
    octave_test::AddHarmonics (repluck, 69, 1, 6, 0.3, 0, 2.0);
    // A2 was added first, so index h holds its harmonic h + 1 and this loop picks 1, 3, 5 and 7.
    // A4's harmonics fall on multiples of 4, so it can't account for a rise in these.
    for (size_t h = 0; h < 8; h += 2)
    {
        repluck[h].stepAt = onsetHop * kHop;
        repluck[h].stepAmplitude = 3 * repluck[h].amplitude;
    }
    const auto real = RunScript (rate, RenderPartials (repluck, (rekeyHop + 1) * kHop, rate), rekeyHop, script);

    EXPECT_EQ (borrowed.measured[0], 1);
    EXPECT_EQ (borrowed.measured[1], 0);
    EXPECT_EQ (borrowed.notes[0].rival, 1);
    EXPECT_LT (borrowed.notes[0].dominance, 0.7f);

    EXPECT_EQ (real.measured[0], 1);
    EXPECT_GT (real.notes[0].dominance, 1.5f);
    EXPECT_GT (real.notes[0].strength, 0.45f);
    EXPECT_GT (real.notes[0].strength, 2.0f * borrowed.notes[0].strength);
}
