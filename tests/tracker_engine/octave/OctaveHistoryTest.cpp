/*
 * Checks how OctaveHistory tells whether a low note sounds itself or only its octave does. It
 * keeps quarter-rate samples and compares neighbouring half periods of the low note: the octave
 * repeats from one to the next, while the note's own tone changes sign. The tests climb from the
 * raw measures of MeasureSegments, through the support and opposition of MeasurePitch, to Examine,
 * which measures the strong entries of a candidate list. The last one runs
 * AnalyseOctaveCandidates, where OctaveEvidence supplies both the list and the samples to store.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tests/tracker_engine/octave/RestrikeScenario.h"
#include "tracker_engine/stages/octave/OctaveHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

using octave::OctaveHistory;

namespace
{
    // Stores each value as one quarter-rate sample of the history.
    void PushDecimated (OctaveHistory& history, const std::vector<float>& values, int32_t count)
    {
        // Four equal inputs make up one stored sample, so the history holds the given value. The
        // index wraps, so a short cycle repeats for as long as count asks: 2048 values from a
        // cycle of 80 are 25.6 periods.
        for (int32_t i = 0; i < count; ++i)
            for (int32_t phase = 0; phase < 4; ++phase)
                history.PushSample (values[static_cast<size_t> (i) % values.size()]);
    }

    // One period of a sinusoid of period samples, its second half the exact negative of its first when even.
    std::vector<float> Cycle (int32_t period, float amplitude)
    {
        std::vector<float> cycle (static_cast<size_t> (period));
        for (int32_t i = 0; i < period; ++i)
            cycle[static_cast<size_t> (i)]
                = amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * (i + 0.3) / period));
        // Copying the first half with its sign turned makes the halves cancel exactly, where
        // separate calls of sin could differ by a rounding error.
        if (period % 2 == 0)
            for (int32_t i = period / 2; i < period; ++i)
                cycle[static_cast<size_t> (i)] = -cycle[static_cast<size_t> (i - period / 2)];
        return cycle;
    }

    // The fractional MIDI pitch whose half period is h quarter-rate samples.
    float PitchOfHalfPeriod (double h, int32_t rate)
    {
        // A half period of h stored samples means a frequency of rate / 4 / (2h), and the 2 joins
        // the 440 Hz reference to make 880. With h = 40 at 44100 Hz this is 275.625 / 880, about
        // 20.1 semitones below 69, so the pitch is 48.90.
        return static_cast<float> (69.0 + 12.0 * std::log2 (rate * 0.25 / h / 880.0));
    }
}

TEST (OctaveHistory, HalfPeriodsOfTheOctaveRepeatAndThoseOfTheNoteAlternate)
{
    auto history = std::make_unique<OctaveHistory> (44100);

    // Half a period of the candidate note is 40 samples: the octave repeats every 40, the note itself every 80.
    PushDecimated (*history, Cycle (40, 0.3f), 2048);
    const auto octave = history->MeasureSegments (40.0f, 0.0f);
    EXPECT_EQ (octave.residualRepeat, 0.0f) << "the previous half period predicts all of the octave";
    EXPECT_EQ (octave.residualShare, 0.0f);
    EXPECT_NEAR (octave.halfPeriodCorrelation, 1.0f, 1e-5f);
    EXPECT_NEAR (octave.commonRepeat, octave.energy, 1e-3f * octave.energy);

    history->Reset();
    PushDecimated (*history, Cycle (80, 0.3f), 2048);
    const auto own = history->MeasureSegments (40.0f, 0.0f);
    // Neighbouring half periods are exact negatives here, a correlation of -1, yet 0 is expected:
    // opposite sign is reported as no correlation at all.
    EXPECT_EQ (own.halfPeriodCorrelation, 0.0f);
    EXPECT_NEAR (own.residualShare, 1.0f, 1e-4f) << "the residual repeats from one period to the next";
    EXPECT_GT (own.residualRepeat, own.commonRepeat);
}

TEST (OctaveHistory, FeaturesSpeakForTheLowNoteOnlyWhenItSoundsItself)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const double h : { 40.0, 31.7, 66.2 })
        {
            // The pitches run from about 40.2 (h = 66.2 at 44100 Hz) to 54.4 (h = 31.7 at 48000
            // Hz), inside the range MeasurePitch accepts. Two of the half periods are fractional,
            // so the segments do not start on whole samples.
            const float pitch = PitchOfHalfPeriod (h, rate);
            auto history = std::make_unique<OctaveHistory> (rate);
            std::vector<float> octave (4096);
            std::vector<float> own (4096);
            for (size_t i = 0; i < octave.size(); ++i)
            {
                // This sine completes a period in h samples and the one below in 2h, so at the
                // same pitch the first is the octave and the second the note itself.
                octave[i] = 0.3f * static_cast<float> (std::sin (2.0 * std::numbers::pi * i / h + 0.2));
                own[i] = 0.3f * static_cast<float> (std::sin (std::numbers::pi * i / h + 0.2));
            }
            PushDecimated (*history, octave, 2048);
            const auto atOctave = history->MeasurePitch (pitch);
            history->Reset();
            PushDecimated (*history, own, 2048);
            const auto atOwn = history->MeasurePitch (pitch);
            std::printf ("%d Hz, pitch %.2f: octave tone %.3f / %.3f, own tone %.3f / %.3f (support / opposition)\n",
                         rate, pitch, atOctave.support, atOctave.opposition, atOwn.support, atOwn.opposition);
            EXPECT_LT (atOctave.support, 0.1f * atOctave.opposition) << rate << " " << pitch;
            // The lead of 1.2 is also what the guarded decision asks of the history before it
            // accepts a candidate that scores below 10.
            EXPECT_GT (atOwn.support, atOwn.opposition + 1.2f) << rate << " " << pitch;
        }
}

TEST (OctaveHistory, MeasuresOnlyPitchesOf39To65After130Milliseconds)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        // 130 ms at the stored rate: 11025 * 0.13 = 1433.25, cut to 1433, and 12000 * 0.13 = 1560.
        const int32_t needed = rate == 44100 ? 1433 : 1560;
        const auto tone = Cycle (80, 0.3f);
        auto history = std::make_unique<OctaveHistory> (rate);
        PushDecimated (*history, tone, needed - 1);
        EXPECT_EQ (history->MeasurePitch (48.0f).support, 0.0f) << rate;
        // The helper starts again at tone[0], so this sample does not continue the cycle. It only
        // completes the count, and one stray value is too little to remove the support.
        PushDecimated (*history, tone, 1);
        EXPECT_GT (history->MeasurePitch (48.0f).support, 0.0f) << rate;
        // NAN compares false with both limits, so a range check refuses it only if it asks whether
        // the pitch is inside, not whether it is outside.
        for (const float outside : { 38.9f, 65.1f, NAN })
        {
            const auto pair = history->MeasurePitch (outside);
            EXPECT_EQ (pair.support, 0.0f) << outside;
            EXPECT_EQ (pair.opposition, 0.0f) << outside;
        }
        // Both ends of the range are included. A value above zero on either side of the pair is
        // enough to show that a measurement took place.
        EXPECT_GT (history->MeasurePitch (39.0f).opposition, 0.0f);
        EXPECT_GT (history->MeasurePitch (65.0f).opposition, 0.0f);

        history->Reset();
        // There are more than enough samples, so the zeros must come from the silence itself. A
        // division by zero energy would give NaN, which fails these comparisons.
        PushDecimated (*history, { 0.0f }, 2048);
        const auto silent = history->MeasurePitch (50.0f);
        EXPECT_EQ (silent.support, 0.0f);
        EXPECT_EQ (silent.opposition, 0.0f);
    }
}

TEST (OctaveHistory, ExaminesStrongCandidatesAtTheirNotesPitch)
{
    auto history = std::make_unique<OctaveHistory> (48000);
    std::vector<float> tone (4096);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.2f * static_cast<float> (std::sin (0.041 * i)) + 0.1f * static_cast<float> (std::sin (0.1 * i));
    PushDecimated (*history, tone, 2048);

    octave::OctaveCandidateList list;
    list.count = 4;
    // The scores sit around the limit of 4: 3.99 just misses it, 4.0 just meets it, and NAN
    // compares false and so counts as weak.
    list.candidates[0] = { 1, 45, 57, 3.99f };
    list.candidates[1] = { 2, 48, 55, 4.0f };
    list.candidates[2] = { 3, 50, 57, 30.0f };
    list.candidates[3] = { 4, 52, 57, NAN };
    // Key 2 occurs twice and key 3 not at all, which covers both ways of finding a pitch. The
    // frame's fractional 47.8 is used, not the candidate's whole 48.
    const auto frame = octave_test::Frame (4096, { { 1, 45.0f }, { 2, 48.3f }, { 7, 55.0f }, { 2, 47.8f } });
    const auto report = history->Examine (list, frame);

    EXPECT_EQ (report.list.count, 4);
    EXPECT_EQ (report.list.candidates[2].score, 30.0f);
    // Exact comparison is sound because nothing is pushed between Examine and the direct calls, so
    // both work on the same stored samples.
    const auto same = [] (octave::OctaveFeaturePair a, octave::OctaveFeaturePair b) {
        return a.support == b.support && a.opposition == b.opposition;
    };
    EXPECT_TRUE (same (report.features[0], {})) << "3.99 is not measured";
    EXPECT_TRUE (same (report.features[1], history->MeasurePitch (47.8f))) << "the last note with the key";
    EXPECT_TRUE (same (report.features[2], history->MeasurePitch (50.0f))) << "no note with the key: the lower";
    EXPECT_TRUE (same (report.features[3], {}));
    EXPECT_GT (report.features[1].support + report.features[1].opposition, 0.0f);
    // Features are matched to candidates by index, and entries past count stay zero.
    EXPECT_TRUE (same (report.features[4], {}));
}

TEST (OctaveHistory, FeaturesOfAReStrikeSpeakForTheLowNoteAndNeedTheHistoryKept)
{
    constexpr int32_t rate = 44100;
    const auto input = restrike_test::Render (rate, { 0.5 }, 0.6);
    auto evidence = std::make_unique<octave::OctaveEvidence> (rate);
    auto history = std::make_unique<OctaveHistory> (rate);
    auto unkeptEvidence = std::make_unique<octave::OctaveEvidence> (rate);
    auto unkept = std::make_unique<OctaveHistory> (rate);
    int32_t strong = 0;
    float support = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The history stores what evidence returns for the sample, not the raw input, so the
        // evidence has to be pushed first. The second pair leaves its history empty.
        history->PushSample (evidence->PushSample (input[i]));
        unkeptEvidence->PushSample (input[i]);
        if ((i + 1) % live::kHopLength != 0)
            continue;
        const auto frame = octave_test::Frame (i + 1, { { 1, restrike_test::kLow }, { 2, restrike_test::kHigh } });
        const auto kept = octave::AnalyseOctaveCandidates (*evidence, *history, true, frame);
        const auto notKept = octave::AnalyseOctaveCandidates (*unkeptEvidence, *unkept, false, frame);
        // Both lists are read with one index below, so differing counts must stop the test here.
        ASSERT_EQ (kept.list.count, notKept.list.count);
        for (int32_t c = 0; c < kept.list.count; ++c)
        {
            const auto at = static_cast<size_t> (c);
            EXPECT_EQ (kept.list.candidates[at].score, notKept.list.candidates[at].score);
            EXPECT_EQ (notKept.features[at].support + notKept.features[at].opposition, 0.0f);
            if (kept.list.candidates[at].score >= 4.0f)
            {
                ++strong;
                // Keeps the best lead of support over opposition among strong candidates. One
                // clear lead is enough; not every strong frame has to show it.
                support = std::max (support, kept.features[at].support - kept.features[at].opposition);
            }
            else
                EXPECT_EQ (kept.features[at].support + kept.features[at].opposition, 0.0f);
        }
    }
    // Tells a run without strong candidates apart from one whose candidates had too little lead.
    EXPECT_GT (strong, 0);
    EXPECT_GT (support, 1.2f) << "no strong candidate's history leans towards the low note";
}
