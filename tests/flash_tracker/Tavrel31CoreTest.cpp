#include "tests/flash_tracker/FlashTones.h"
#include "trackers/flash/Tavrel31Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
    struct CoreFixture : ::testing::Test
    {
        CoreFixture()
        {
            core->gateThreshold.store (0.0f);
            core->Configure (44100);
        }

        // Runs the audio block by block; returns each block's frame.
        std::vector<SkelmorFrame> Run (const std::vector<float>& audio)
        {
            std::vector<SkelmorFrame> frames;
            for (size_t first = 0; first + 128 <= audio.size(); first += 128)
                frames.push_back (core->Analyse (audio.data() + first, 128));
            return frames;
        }

        std::unique_ptr<Tavrel31Core> core = std::make_unique<Tavrel31Core>();
    };
}

// Two periods of D#2 for the transform; every band takes the capped lengths, 22 and 44 Hz wide at both rates.
TEST_F (CoreFixture, ConstantsAtBothRates)
{
    struct Case
    {
        int rate;
        int window;
    };
    for (const Case c : { Case { 44100, 1134 }, Case { 48000, 1234 } })
    {
        core->Configure (c.rate);
        EXPECT_EQ (core->windowLength, c.window);
        for (const int k : { 0, 100, 255 })
        {
            EXPECT_NEAR (c.rate / core->narrowLength[(size_t) k], 22.047, 0.001) << k;
            EXPECT_NEAR (c.rate / core->wideLength[(size_t) k], 44.094, 0.001) << k;
        }
    }
    EXPECT_NEAR (Tavrel31Core::BandPosition (110.0f), 47.96f, 0.01f);
    EXPECT_NEAR (Tavrel31Core::BandPosition (77.78174591064453f), 39.54f, 0.01f);
    EXPECT_FLOAT_EQ ((float) Tavrel31Core::BandFrequency (0), 25.0f / 25.5f);
}

TEST_F (CoreFixture, SteadyToneIsOneVoiceOnItsKey)
{
    std::vector<float> audio (44100, 0.0f);
    AddTone (audio, 44100, 0.05, 0.9, 0.2f, 110.0);
    const auto frames = Run (audio);

    // The linear salience peaks at the tone, and never above 1236 Hz.
    bool nearTone = false;
    for (const auto& peak : core->linearPeaks)
    {
        EXPECT_LT (peak.frequency, 1236.0f);
        nearTone = nearTone || std::abs (peak.frequency - 110.0f) < 2.0f;
    }
    EXPECT_TRUE (nearTone);

    int previousAge = 0;
    int32_t nid = 0;
    for (const auto& frame : frames)
    {
        ASSERT_LE (frame.count, 1);
        if (frame.count == 0)
            continue;
        const auto& voice = frame.voices[0];
        EXPECT_EQ (voice.key, 45);
        if (nid == 0)
        {
            nid = voice.nid;
            EXPECT_EQ (voice.age, 1);
        }
        EXPECT_EQ (voice.nid, nid);
        EXPECT_EQ (voice.age, previousAge + 1);
        previousAge = voice.age;
    }
    EXPECT_GT (previousAge, 250);
    // Silence ends it.
    EXPECT_EQ (frames.back().count, 0);
}

// Salience at 70 Hz lies below the search, which starts at band 39 and keeps only vertices above 77.78 Hz.
TEST_F (CoreFixture, NothingBelowD2IsACandidate)
{
    std::vector<float> audio (22050, 0.0f);
    AddTone (audio, 44100, 0.0, 0.5, 0.2f, 70.0);
    const auto frames = Run (audio);
    for (const auto& peak : core->linearPeaks)
        EXPECT_GT (peak.frequency, 77.78f);
    for (const auto& candidate : core->candidates)
        EXPECT_GT (candidate.frequency, 77.78f);
    for (const auto& frame : frames)
        for (int v = 0; v < frame.count; ++v)
            EXPECT_NE (frame.voices[v].key, 37);
}

// A quick slide from 110 to 117 Hz in 30 ms, the measured pitch moving a little over a tenth of a semitone a block: the slot follows, and once it is
// ten blocks old and a block has moved it onto another note the voice is struck again under its id plus 10000.
TEST_F (CoreFixture, SlideStrikesAgainOnTheNextNote)
{
    std::vector<float> audio (44100, 0.0f);
    const double seconds = 0.03;
    AddGlidingTone (audio, 44100, 0.0, 0.9, 0.2f, [seconds] (double t) {
        return t < 0.3 ? 110.0 : t < 0.3 + seconds ? 110.0 * std::pow (117.0 / 110.0, (t - 0.3) / seconds) : 117.0; });
    const auto frames = Run (audio);
    int32_t first = 0;
    bool restruck = false;
    for (const auto& frame : frames)
    {
        if (frame.count == 0)
            continue;
        const auto& voice = frame.voices[0];
        if (first == 0)
            first = voice.nid;
        if (voice.nid == first + 10000)
        {
            restruck = true;
            EXPECT_EQ (voice.key, 46);
        }
    }
    EXPECT_NE (first, 0);
    EXPECT_TRUE (restruck);

}

// A louder note replaces the sounding one in the block its voice appears.
TEST_F (CoreFixture, LouderNoteReplacesTheFirst)
{
    std::vector<float> audio (44100, 0.0f);
    AddTone (audio, 44100, 0.0, 0.9, 0.05f, 110.0);
    AddTone (audio, 44100, 0.4, 0.5, 0.4f, 164.81);
    const auto frames = Run (audio);
    bool handedOver = false;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        EXPECT_LE (frames[i].count, 1);
        if (frames[i].count == 1 && frames[i - 1].count == 1 && frames[i].voices[0].key == 52
            && frames[i - 1].voices[0].key == 45)
            handedOver = true;
    }
    EXPECT_TRUE (handedOver);
}

TEST_F (CoreFixture, GateHoldsBackNewNotesOnly)
{
    std::vector<float> audio (44100, 0.0f);
    AddTone (audio, 44100, 0.0, 0.9, 0.01f, 110.0);
    core->gateThreshold.store (1.0f);
    for (const auto& frame : Run (audio))
        EXPECT_EQ (frame.count, 0);

    core = std::make_unique<Tavrel31Core>();
    core->Configure (44100);
    core->gateThreshold.store (0.0f);
    const std::vector<float> start (audio.begin(), audio.begin() + 128 * 60);
    ASSERT_EQ (Run (start).back().count, 1);
    core->gateThreshold.store (1.0f);
    const std::vector<float> rest (audio.begin() + 128 * 60, audio.begin() + 128 * 200);
    EXPECT_EQ (Run (rest).back().count, 1);
}

TEST_F (CoreFixture, MeasuresOfEmptySpectraAndSets)
{
    core->wideSpectrum.fill (1.0f);
    core->fineSpectrum.fill (0.0f);
    EXPECT_EQ (core->HarmonicCorrelation (110.0f), 0.0f);
    float mask[Tavrel31Core::bandCount];
    EXPECT_EQ (core->ExplainedFraction (nullptr, 0, mask), 0.0f);
    // Band 258 lies at (263^2) / 25.5 Hz: a note there marks nothing.
    EXPECT_EQ (core->SingleNoteFraction (2713.0f), 0.0f);
    EXPECT_GT (core->SingleNoteFraction (110.0f), 0.0f);
}

// Without a rate the core drops its transform and banks and gives empty frames.
TEST_F (CoreFixture, RateZeroGivesEmptyFrames)
{
    std::vector<float> audio (22050, 0.0f);
    AddTone (audio, 44100, 0.0, 0.5, 0.2f, 110.0);
    ASSERT_EQ (Run (audio).back().count, 1);
    core->Configure (0);
    EXPECT_FALSE (core->IsConfigured());
    for (const auto& frame : Run (audio))
        EXPECT_EQ (frame.count, 0);
}
