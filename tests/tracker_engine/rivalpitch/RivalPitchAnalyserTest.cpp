/*
 * Feeds synthetic tones and silence sample by sample into the rival pitch analyser and checks what
 * it reports for a note: whether the result is valid, how the note scores and which detuning in
 * cents fits best. Tone builds a signal, Fed pushes its first samples into a fresh analyser, and
 * the tests then ask that analyser about one or more notes. RivalCheck is tested apart from this,
 * on results filled in by hand, so that values just either side of its limits can be tried.
 */
#include "tracker_engine/stages/rivalpitch/RivalPitchAnalyser.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    using rivalpitch::RivalCheck;
    using rivalpitch::RivalPitchAnalyser;
    using rivalpitch::RivalPitchResult;

    // Harmonics 1..5 of a note detuned by cents, from onset on.
    std::vector<float> Tone (int32_t note, double cents, int64_t onset, size_t length, int32_t rate)
    {
        std::vector<float> out (length, 0.0f);
        const double f = live::NoteFrequency (note + cents / 100.0);
        // The phase counts from sample 0, not from onset, so a late tone enters with a jump. A
        // negative onset is raised to 0 before the cast, which would otherwise wrap to a huge
        // index.
        for (auto t = static_cast<size_t> (std::max<int64_t> (onset, 0)); t < length; ++t)
            for (int32_t h = 1; h <= 5; ++h)
                out[t] += static_cast<float> (0.2 / h * std::cos (2.0 * std::numbers::pi * h * f * static_cast<double> (t) / rate + h));
        return out;
    }

    // count must not exceed signal.size(), as the samples are read without a bounds check. A
    // smaller count stops the analyser at an earlier moment of the same signal.
    std::unique_ptr<RivalPitchAnalyser> Fed (const std::vector<float>& signal, size_t count, int32_t rate = 44100)
    {
        auto analyser = std::make_unique<RivalPitchAnalyser> (rate);
        for (size_t t = 0; t < count; ++t)
            analyser->PushSample (signal[t]);
        return analyser;
    }

    // Matches the result of a note that was not analysed at all. bestCents tells it apart from
    // analysed silence, which is invalid with zero scores too but carries -200 there.
    bool IsZero (const RivalPitchResult& r)
    {
        return r.valid == 0 && r.nearScore == 0.0f && r.margin == 0.0f && r.spread == 0.0f && r.bestCents == 0;
    }
}

// Note 52 needs 910 + 1536 = 2446 samples at 44.1 kHz.
TEST (RivalPitchAnalyser, AnalysesOnlyInRangeAndOnceEnoughSamplesHaveArrived)
{
    const auto signal = Tone (52, 0.0, 1100, 6000, 44100);
    EXPECT_TRUE (IsZero (Fed (signal, 2445)->Analyse (52)));
    const auto analyser = Fed (signal, 2446);
    EXPECT_EQ (analyser->Analyse (52).valid, 1);
    EXPECT_EQ (analyser->WindowLength (52), 910);
    // The notes just outside 52..78. They get 6000 samples, far more than note 52 needs, so it is
    // the range that refuses them.
    for (const int32_t note : { 51, 79 })
        EXPECT_TRUE (IsZero (Fed (signal, 6000)->Analyse (note))) << note;

    analyser->Reset();
    EXPECT_TRUE (IsZero (analyser->Analyse (52)));
}

TEST (RivalPitchAnalyser, SilenceIsInvalidWithTheFirstDetuningBest)
{
    const std::vector<float> silence (5000, 0.0f);
    const auto analyser = Fed (silence, silence.size());
    for (const int32_t note : { 52, 66, 78 })
    {
        const auto r = analyser->Analyse (note);
        EXPECT_EQ (r.valid, 0);
        EXPECT_EQ (r.nearScore, 0.0f);
        EXPECT_EQ (r.margin, 0.0f);
        // No detuning scores above another in silence, so the first one, -200, stays the best.
        EXPECT_EQ (r.bestCents, -200);
    }
}

// A component that entered about eight hops ago at note 76, detuned by the given cents: the best detuning is the
// nearest multiple of 10, within one step.
TEST (RivalPitchAnalyser, FindsTheDetuningOfANewComponent)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const double cents : { 0.0, 40.0, -60.0, 100.0, -150.0 })
        {
            const size_t now = 4000;
            const auto analyser = Fed (Tone (76, cents, static_cast<int64_t> (now) - 1100, now, rate), now, rate);
            const auto r = analyser->Analyse (76);
            EXPECT_EQ (r.valid, 1);
            EXPECT_EQ (r.bestCents % 10, 0);
            EXPECT_NEAR (r.bestCents, cents, 10.0) << rate << " " << cents;
            if (cents == 0.0)
            {
                EXPECT_GT (r.nearScore, 0.8f);
                EXPECT_GT (r.margin, 0.1f);
            }
            // A neighbouring semitone sees the same component 100 cents off.
            const auto neighbour = analyser->Analyse (77);
            // Detunings of -60 and -150 would put the component at -160 and -250 cents from note
            // 77, so only 0, 40 and 100 are checked here.
            if (std::abs (cents - 100.0) <= 150.0)
            {
                EXPECT_NEAR (neighbour.bestCents, cents - 100.0, 10.0) << rate << " " << cents;
            }
        }
}

TEST (RivalPitchAnalyser, RivalCheckByKindAndRate)
{
    const auto result = [] (float near, float margin, int32_t cents, uint8_t valid = 1) {
        RivalPitchResult r;
        r.nearScore = near;
        r.margin = margin;
        r.bestCents = cents;
        r.valid = valid;
        return r;
    };
    struct Case
    {
        int32_t kind;
        int32_t rate;
        RivalPitchResult r;
        bool overrules;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The margin counts as well as the near score: 0.5 + 0.8 · 0.5 = 0.9 is above the 44.1 kHz
    // limit although 0.5 alone is below it. A NaN score overrules, while an invalid result does
    // not, however low it scores.
    const std::vector<Case> cases {
        // The limits: near + 0.8 margin must stay below 0.832353055 (44.1 kHz) or 0.935468018 (48 kHz).
        { 6, 44100, result (0.83235f, 0.0f, 0), true },
        { 6, 44100, result (0.83236f, 0.0f, 0), false },
        { 6, 44100, result (0.5f, 0.5f, 0), false },
        { 6, 48000, result (0.9354f, 0.0f, 0), true },
        { 6, 48000, result (0.93547f, 0.0f, 0), false },
        { 6, 44100, result (nan, 0.0f, 0), true },
        { 6, 44100, result (0.1f, 0.0f, 0, 0), false },
        // Kinds 5 and 4 also ask how far off the best detuning is.
        { 5, 44100, result (0.1f, 0.0f, 30), false },
        { 5, 44100, result (0.1f, 0.0f, -40), true },
        { 4, 44100, result (0.1f, 0.0f, 60), false },
        { 4, 44100, result (0.1f, 0.0f, -70), true },
        { 3, 44100, result (0.1f, 0.0f, 200), false },
        { 7, 48000, result (0.1f, 0.0f, 200), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RivalCheck (c.kind, c.rate, c.r), c.overrules)
            << c.kind << " " << c.rate << " " << c.r.nearScore << " " << c.r.bestCents;
}
