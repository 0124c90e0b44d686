#include "tracker_engine/stages/confirmupper/UpperGateAnalyser.h"

#include "tests/support/tracker_engine/HarmonicTones.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    using confirmupper::UpperGateAnalyser;

    void Push (UpperGateAnalyser& analyser, const std::vector<float>& signal, size_t from, size_t to)
    {
        for (size_t t = from; t < to; ++t)
            analyser.PushSample (signal[t]);
    }
}

TEST (UpperGateAnalyser, WindowLengthsFollowTheNoteAndRate)
{
    const auto at44 = std::make_unique<UpperGateAnalyser> (44100);
    const auto at48 = std::make_unique<UpperGateAnalyser> (48000);
    EXPECT_EQ (at44->WindowLength (52), 910);
    EXPECT_EQ (at44->WindowLength (78), 573);
    EXPECT_EQ (at48->WindowLength (52), 990);
    EXPECT_EQ (at48->WindowLength (78), 624);
}

// Note 78 waits 1 hop: 128 + 573 + 1280 = 1981 samples at 44.1 kHz. A tone of it starting at sample 1500 has
// appeared when the candidate does (1981 - 128) and is still there.
TEST (UpperGateAnalyser, ScoresOnlyInRangeAndOnceEnoughSamplesHaveArrived)
{
    const auto signal = RenderHarmonicTones ({ { 78, 0.3f, 1500, 2.0f } }, 8000, 44100);
    auto analyser = std::make_unique<UpperGateAnalyser> (44100);
    Push (*analyser, signal, 0, 1980);
    EXPECT_EQ (analyser->Score (78, 1), 0.0f);
    Push (*analyser, signal, 1980, 1981);
    EXPECT_GT (analyser->Score (78, 1), 0.5f);
    // Wait 2 needs 128 more samples.
    EXPECT_EQ (analyser->Score (78, 2), 0.0f);

    Push (*analyser, signal, 1981, 8000);
    for (const int32_t note : { 51, 79 })
        EXPECT_EQ (analyser->Score (note, 2), 0.0f) << note;
    for (const int32_t hops : { 0, 3, -1, 8 })
        EXPECT_EQ (analyser->Score (66, hops), 0.0f) << hops;

    analyser->Reset();
    Push (*analyser, signal, 0, 1980);
    EXPECT_EQ (analyser->Score (78, 1), 0.0f);
}

TEST (UpperGateAnalyser, SilenceScoresZero)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto analyser = std::make_unique<UpperGateAnalyser> (rate);
        for (int32_t i = 0; i < 6000; ++i)
            analyser->PushSample (0.0f);
        for (int32_t note = 52; note <= 78; ++note)
            for (const int32_t hops : { 1, 2, 4 })
                EXPECT_EQ (analyser->Score (note, hops), 0.0f) << note << " " << hops;
    }
}

// The candidate appears with the new tone (hop 40); two hops later a tone that is still there scores high, alone or
// over a lower note, and one that has sounded all along scores low.
TEST (UpperGateAnalyser, ANewComponentThatContinuesScoresHigh)
{
    const int32_t rate = 44100;
    const int64_t onset = 40 * 128 - 300;
    const size_t now = 42 * 128;
    struct Case
    {
        const char* name;
        std::vector<HarmonicTone> tones;
        bool high;
    };
    const std::vector<Case> cases {
        { "new", { { 60, 0.2f, onset, 2.0f } }, true },
        { "new over a low note", { { 48, 0.3f, 0, 2.0f }, { 60, 0.2f, onset, 2.0f } }, true },
        { "steady", { { 60, 0.2f, 0, 2.0f } }, false },
    };
    for (const auto& c : cases)
    {
        auto analyser = std::make_unique<UpperGateAnalyser> (rate);
        Push (*analyser, RenderHarmonicTones (c.tones, static_cast<int64_t> (now), rate), 0, now);
        const float score = analyser->Score (60, 2);
        EXPECT_TRUE (c.high ? score > 0.7f : score < 0.3f) << c.name << " " << score;
        EXPECT_EQ (analyser->Score (60, 2), score) << c.name;
    }
}
