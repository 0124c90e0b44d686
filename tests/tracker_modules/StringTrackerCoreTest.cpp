#include "tests/framework/FrameworkFakes.h"
#include "trackers/highway/TrackerPitch.h"
#include "trackers/modules/MinimalTrackingModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    // A tracking core over a spectrum of narrow lines: each line a triangle 6 Hz wide at its base.
    class LineSpectrumTracker : public MinimalTrackingModule
    {
    public:
        LineSpectrumTracker (ModuleAPI& api, int32_t openNote) : MinimalTrackingModule (api, openNote) {}

        float SpectrumMagnitudeAt (float hz) override
        {
            float sum = 0.0f;
            for (const auto& line : lines)
                sum += line.magnitude * std::max (0.0f, 1.0f - std::abs (hz - line.frequency) / 3.0f);
            return sum;
        }

        // Harmonics 1 to 11 of a note, falling by 3 dB a harmonic from level.
        void AddNote (float pitch, float level = 0.5f)
        {
            const float f = TrackerFrequency (pitch);
            for (int k = 1; k <= 11; ++k)
                lines.push_back ({ f * (float) k, level * std::pow (0.7071f, (float) (k - 1)) });
        }

        // The lines as the front end would hand them over: strongest first, at most 20.
        std::vector<SpectralPeak> Peaks() const
        {
            auto peaks = lines;
            std::sort (peaks.begin(), peaks.end(), ComparePeaksByMagnitude);
            if (peaks.size() > 20)
                peaks.resize (20);
            return peaks;
        }

        SkelmorFrame* Hop() { return AnalysePeaks (Peaks(), nullptr); }

        std::vector<SpectralPeak> lines;
    };

    struct CoreFixture : ::testing::Test
    {
        FakeModuleAPI api;
    };

    int ActiveSlots (const MinimalTrackingModule& tracker)
    {
        int active = 0;
        for (const auto& partial : tracker.partials)
            active += partial.magnitude > 0.0f ? 1 : 0;
        return active;
    }

    int SlotOf (const MinimalTrackingModule& tracker, float frequency)
    {
        for (int s = 0; s < MinimalTrackingModule::partialSlots; ++s)
            if (tracker.partials[s].magnitude > 0.0f && tracker.partials[s].frequency == frequency)
                return s;
        return -1;
    }

    MinimalTrackingModule::Hypothesis Single (float pitch, float value) { return { 1, { pitch, 0.0f }, value }; }
}

// The sweep tries 148 pitches for every open note, a sixth of a semitone apart, from a third below the open note to a
// third above its second octave.
TEST_F (CoreFixture, SweepsFromBelowTheOpenNoteToTwoOctavesAbove)
{
    for (const int openNote : { 28, 40, 45, 59, 64, 88 })
    {
        LineSpectrumTracker tracker (api, openNote);
        const auto pitches = tracker.CandidatePitches();
        ASSERT_EQ (pitches.size(), 148u) << openNote;
        EXPECT_NEAR (pitches.front(), openNote - 0.33f, 1e-4f);
        EXPECT_LE (pitches.back(), openNote + 24.33f);
        EXPECT_NEAR (pitches[1] - pitches[0], 1.0f / 6.0f, 1e-4f);
    }
}

// Peaks land in the slots of the partials they continue; new ones take the free slot that last held the nearest
// frequency; a hop without peaks frees every slot.
TEST_F (CoreFixture, PartialsKeepTheirSlotsFromHopToHop)
{
    LineSpectrumTracker tracker (api, 40);
    tracker.TrackPartials (std::vector<SpectralPeak> { { 200.0f, 1.0f }, { 1000.0f, 0.5f }, { 3000.0f, 0.25f } });
    const int slot200 = SlotOf (tracker, 200.0f);
    const int slot1000 = SlotOf (tracker, 1000.0f);
    const int slot3000 = SlotOf (tracker, 3000.0f);
    ASSERT_GE (slot200, 0);
    ASSERT_GE (slot1000, 0);
    ASSERT_GE (slot3000, 0);
    EXPECT_FLOAT_EQ (tracker.peakMagnitudeSum, 1.75f);
    EXPECT_FLOAT_EQ (tracker.strongestPeak.frequency, 200.0f);

    // 1.5 % above 1000 Hz is the same partial. 3090 Hz, 3 % and 90 Hz from 3000 Hz, is a new one; the slot of
    // 3000 Hz is not free until the hop ends, so it takes a slot never used. One at 20 kHz is dropped.
    tracker.TrackPartials (std::vector<SpectralPeak> { { 1015.0f, 0.5f }, { 3090.0f, 0.2f }, { 20000.0f, 0.1f } });
    EXPECT_EQ (SlotOf (tracker, 1015.0f), slot1000);
    const int slot3090 = SlotOf (tracker, 3090.0f);
    EXPECT_GE (slot3090, 0);
    EXPECT_NE (slot3090, slot3000);
    EXPECT_NE (slot3090, slot200);
    EXPECT_EQ (SlotOf (tracker, 20000.0f), -1);
    EXPECT_EQ (ActiveSlots (tracker), 2);
    EXPECT_FLOAT_EQ (tracker.partials[slot200].frequency, 200.0f);

    // 25 Hz and 3 % from every active partial: a free slot, the one remembering the nearest frequency (200 Hz).
    tracker.TrackPartials (std::vector<SpectralPeak> { { 1015.0f, 0.5f }, { 3090.0f, 0.2f }, { 175.0f, 0.3f } });
    EXPECT_EQ (SlotOf (tracker, 175.0f), slot200);

    tracker.AnalysePeaks ({}, nullptr);
    EXPECT_EQ (ActiveSlots (tracker), 0);
    EXPECT_EQ (tracker.peakMagnitudeSum, 0.0f);
    EXPECT_EQ (tracker.strongestPeak.frequency, 0.0f);
    EXPECT_EQ (tracker.strongestPeak.magnitude, 0.0f);
    EXPECT_EQ (tracker.bestPitch, 0.0f);
}

// A harmonic note wins its own key, with the chain of its harmonics behind it; the key an octave below, whose even
// harmonics are the note's, is erased as a ghost while the octave check is on.
TEST_F (CoreFixture, SweepFindsTheNoteAndErasesItsSubOctaveGhost)
{
    for (const bool octaveCheck : { true, false })
    {
        SCOPED_TRACE (octaveCheck);
        LineSpectrumTracker tracker (api, 40);
        tracker.octaveCheck = octaveCheck;
        tracker.AddNote (64.0f);
        tracker.TrackPartials (tracker.Peaks());
        tracker.SweepCandidates();
        EXPECT_GT (tracker.KeyFrequency (52), 0.0f);
        if (octaveCheck)
            tracker.RemoveSubOctaveGhosts();

        MinimalTrackingModule::TopFour top;
        tracker.FindTopFour (top);
        EXPECT_NEAR (TrackerPitch (top[0].frequency), 64.0f, 0.05f);
        EXPECT_GE (tracker.chainCount[64], 8);
        EXPECT_EQ (tracker.KeyFrequency (52) > 0.0f, ! octaveCheck);
        EXPECT_EQ (tracker.chainCount[52] > 0, ! octaveCheck);
        for (int i = 1; i < 4; ++i)
            EXPECT_LE (top[i].score, top[i - 1].score);
    }
}

// The continuity bonus, the choice and the decayed store, step by step.
TEST_F (CoreFixture, HypothesesGainTheValueOfTheMatchingStoredEntry)
{
    struct Case
    {
        const char* name;
        std::vector<MinimalTrackingModule::Hypothesis> stored;
        MinimalTrackingModule::Hypothesis current;
        float chosenValue;
    };
    const Case cases[] = {
        // {60.1} of 2 continues into {60.4} of 1.5: 3.5, stored as 1.75.
        { "matching", { {}, Single (60.1f, 2.0f) }, Single (60.4f, 1.5f), 3.5f },
        // A greater entry that does not match, later in the map (higher pitch sum), cancels the bonus.
        { "cancelled", { {}, Single (60.1f, 2.0f), Single (67.0f, 3.0f) }, Single (60.4f, 1.5f), 1.5f },
        // A smaller later entry does not count.
        { "smaller later", { {}, Single (60.1f, 2.0f), Single (67.0f, 1.0f) }, Single (60.4f, 1.5f), 3.5f },
        // A two-note entry matches only a two-note hypothesis.
        { "lengths differ", { {}, { 2, { 60.0f, 64.0f }, 2.0f } }, Single (60.2f, 1.5f), 1.5f },
        { "pair", { {}, { 2, { 60.0f, 64.0f }, 2.0f } }, { 2, { 60.2f, 63.8f }, 1.0f }, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LineSpectrumTracker tracker (api, 40);
        for (const auto& h : c.stored)
            tracker.hypotheses.Insert (h);
        MinimalTrackingModule::HypothesisMap working;
        working.Insert (c.current);
        tracker.ChooseHypothesis (working);

        EXPECT_FLOAT_EQ (working.begin()->value, c.chosenValue * 0.5f);
        EXPECT_FLOAT_EQ (tracker.bestPitch, c.current.pitches[0]);
        EXPECT_FLOAT_EQ (tracker.secondPitch, c.current.length == 2 ? c.current.pitches[1] : 0.0f);
        ASSERT_EQ (tracker.hypotheses.size(), 2);
        EXPECT_EQ (tracker.hypotheses.begin()->length, 0);
        EXPECT_FLOAT_EQ ((tracker.hypotheses.begin() + 1)->value, c.chosenValue * 0.5f);
    }
}

// Before any hop the store is empty: every hypothesis loses 1000, nothing wins and no voice starts; afterwards the
// store holds the empty entry and a note can win.
TEST_F (CoreFixture, FirstHopStartsNothing)
{
    const int32_t idsBefore = NextNoteId.load();
    LineSpectrumTracker tracker (api, 40);
    tracker.AddNote (52.0f);
    EXPECT_EQ (tracker.Hop()->count, 0);
    EXPECT_EQ (tracker.bestPitch, 0.0f);
    ASSERT_EQ (tracker.hypotheses.size(), 1);
    EXPECT_EQ (tracker.hypotheses.begin()->length, 0);
    EXPECT_EQ (NextNoteId.load(), idsBefore);

    const auto* frame = tracker.Hop();
    EXPECT_NEAR (tracker.bestPitch, 52.0f, 0.05f);
    ASSERT_EQ (frame->count, 1);
    const auto& voice = frame->voices[0];
    EXPECT_EQ (voice.key, 52);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.string, -1);
    EXPECT_NEAR (voice.NewestPitch(), 52.0f, 0.05f);
    EXPECT_GT (voice.strike, 0.0f);
    EXPECT_NEAR (voice.harmonics[0].frequency, TrackerFrequency (tracker.bestPitch), 0.01);

    // A hop without peaks ends it.
    EXPECT_EQ (tracker.AnalysePeaks ({}, nullptr)->count, 0);
}

// Inserting a list whose pitch sum is already held keeps the first list and takes the new value.
TEST_F (CoreFixture, EqualPitchSumsAreOneEntry)
{
    MinimalTrackingModule::HypothesisMap map;
    map.Insert ({ 2, { 50.0f, 70.0f }, 1.0f });
    map.Insert (Single (60.0f, 5.0f));
    map.Insert (Single (120.0f, 2.0f));
    map.Insert (Single (55.0f, 3.0f));
    ASSERT_EQ (map.size(), 3);
    EXPECT_EQ (map.begin()->pitches[0], 55.0f);
    EXPECT_EQ ((map.begin() + 1)->pitches[0], 60.0f);
    const auto& pair = *(map.begin() + 2);
    EXPECT_EQ (pair.length, 2);
    EXPECT_EQ (pair.pitches[0], 50.0f);
    EXPECT_EQ (pair.value, 2.0f);
}

// Rule 0 refuses unisons, fifths, octaves, twelfths and double octaves, rounded to semitones, and scores other pairs
// by the valleys between their harmonics; rule 1 refuses only pairs closer than 5 %.
TEST_F (CoreFixture, PairRulesRefuseTheirIntervals)
{
    struct Case
    {
        float interval;
        float ruleZero;
        bool ruleOne;
    };
    const Case cases[] = { { 0.4f, 0.0f, false }, { 7.3f, 0.0f, true }, { 12.0f, 0.0f, true }, { 19.0f, 0.0f, true },
                           { 24.0f, 0.0f, true }, { 4.0f, 1.0f, true }, { 0.9f, 1.0f, true }, { 0.7f, 1.0f, false }, { 5.0f, 1.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.interval);
        LineSpectrumTracker tracker (api, 40);
        tracker.AddNote (50.0f);
        tracker.AddNote (50.0f + c.interval);
        const float fa = TrackerFrequency (50.0f);
        const float fb = TrackerFrequency (50.0f + c.interval);
        if (c.ruleZero == 0.0f)
            EXPECT_EQ (tracker.ScoreNotePair (fa, fb), 0.0f);
        else
            EXPECT_GT (tracker.ScoreNotePair (fa, fb), 0.0f);
        tracker.pairRatioRule = 1;
        EXPECT_EQ (tracker.ScoreNotePair (fa, fb) != 0.0f, c.ruleOne);
    }
    LineSpectrumTracker tracker (api, 40);
    EXPECT_EQ (tracker.ScoreNotePair (0.0f, 200.0f), 0.0f);
}

namespace
{
    // A core whose winner is set by hand, for the voice rules.
    struct VoiceFixture : CoreFixture
    {
        VoiceFixture() : tracker (api, 40) { tracker.hypotheses.Insert ({}); }

        SkelmorFrame::Voice& AddVoice (float pitch, int age)
        {
            auto& voice = tracker.frame.voices[tracker.frame.count++];
            InitVoice (voice, 5000 + tracker.frame.count, (int) std::floor (pitch + 0.5f), false, -1, pitch, 100.0f, 0.5f);
            voice.inputPitch = pitch;
            voice.age = age;
            return voice;
        }

        void Win (float best, float second = 0.0f)
        {
            tracker.bestPitch = best;
            tracker.secondPitch = second;
            tracker.UpdateVoices (nullptr);
        }

        LineSpectrumTracker tracker;
    };
}

// Which voices continue, at which pitch, and whether a new one starts.
TEST_F (VoiceFixture, VoicesFollowTheWinnerOrEnd)
{
    struct Case
    {
        const char* name;
        float voicePitch;
        int age;
        float best;
        float second;
        bool jitter;
        int chain;
        // Expected: continued, its newest pitch, its input pitch, and the voices after the hop.
        bool continued;
        float pitch;
        float inputPitch;
        int count;
    };
    const Case cases[] = {
        { "retunes to the winner", 60.15f, 20, 60.0f, 0.0f, false, 5, true, 60.0f, 60.0f, 1 },
        { "same key young", 60.4f, 5, 60.0f, 0.0f, false, 5, true, 60.0f, 60.0f, 1 },
        { "same key old, no peak", 60.4f, 20, 60.0f, 0.0f, false, 5, false, 0.0f, 0.0f, 1 },
        { "second pitch keeps it", 64.1f, 20, 60.0f, 64.0f, false, 5, true, 64.0f, 64.0f, 2 },
        { "held by jitter removal", 60.15f, 20, 60.0f, 0.0f, true, 1, true, 60.15f, 60.15f, 1 },
        { "jitter removal needs a weak winner", 60.15f, 20, 60.0f, 0.0f, true, 2, true, 60.0f, 60.0f, 1 },
        { "no winner ends it", 60.0f, 20, 0.0f, 0.0f, false, 0, false, 0.0f, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tracker.frame.count = 0;
        tracker.lines.clear();
        tracker.AddNote (c.best > 0.0f ? c.best : 60.0f);
        tracker.jitterRemoval = c.jitter ? 1 : 0;
        std::fill (std::begin (tracker.chainCount), std::end (tracker.chainCount), 0);
        tracker.chainCount[60] = c.chain;
        const int32_t nid = AddVoice (c.voicePitch, c.age).nid;

        Win (c.best, c.second);
        EXPECT_EQ (tracker.frame.count, c.count);
        const bool found = tracker.frame.count > 0 && tracker.frame.voices[0].nid == nid;
        EXPECT_EQ (found, c.continued);
        if (found)
        {
            const auto& voice = tracker.frame.voices[0];
            EXPECT_FLOAT_EQ (voice.NewestPitch(), c.pitch);
            EXPECT_FLOAT_EQ (voice.inputPitch, c.inputPitch);
            EXPECT_EQ (voice.age, c.age + 1);
        }
        if (c.count > (c.continued ? 1 : 0))
        {
            const auto& started = tracker.frame.voices[tracker.frame.count - 1];
            EXPECT_EQ (started.key, 60);
            EXPECT_EQ (started.age, 1);
        }
    }
}

// A new voice starts beside at most seven others, with a strength up to 10000 and a key from 2 to 127; its id is
// taken even when it is refused.
TEST_F (VoiceFixture, StartsOnlyWhereTheFrameAndTheWinnerAllowIt)
{
    struct Case
    {
        const char* name;
        int held;
        float best;
        float gain;
        int count;
    };
    const Case cases[] = {
        { "eighth voice", 7, 45.0f, 1.0f, 8 },
        { "ninth voice", 8, 45.0f, 1.0f, 8 },
        { "too strong", 0, 45.0f, 1.0e6f, 0 },
        { "key 1", 0, 1.0f, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tracker.frame.count = 0;
        tracker.lines.clear();
        tracker.AddNote (c.best);
        tracker.AddNote (64.0f);
        tracker.dynamicsGain = c.gain;
        // The held voices all sit at the second pitch, which keeps them but starts nothing.
        for (int i = 0; i < c.held; ++i)
            AddVoice (64.0f, 20);
        const int32_t before = NextNoteId.load();
        Win (c.best, 64.0f);
        EXPECT_EQ (tracker.frame.count, c.count);
        EXPECT_EQ (NextNoteId.load(), before + 1);
        if (c.count > c.held)
            EXPECT_EQ (tracker.frame.voices[c.held].nid, before);
    }
}
