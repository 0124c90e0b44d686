/*
 * Feeds MonophonicContext made-up pitch readings hop by hop, and the fitting and coherence
 * functions rendered tones, to pin down when a trend, a glide and a stable lone note are reported.
 * MonoHop supplies a current, confident hop, and the tests vary its pitch or spoil a field. Order
 * matters, since a context carries its pitch history, glide hold and stable-hop count from one
 * Update to the next. The last test drives such a context through LearnedAdmissionScorer.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/MonophonicContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    MonophonicContext::Hop MonoHop (double rate, float pitch, float confidence = 1.0f)
    {
        MonophonicContext::Hop hop;
        hop.learnedPath = true;
        hop.monoCurrent = true;
        hop.monoPitch = pitch;
        hop.monoConfidence = confidence;
        hop.sampleRate = rate;
        hop.hopSize = 128;
        hop.levelFloor = 0.001f;
        return hop;
    }

    // The newest samples of a rendering as a ring whose next write is at index 0.
    SampleRingView RingOf (const std::vector<float>& samples) { return { samples.data(), static_cast<int32_t> (samples.size()), 0 }; }
}

// Fifteen entries span 14 hops of 128 samples, 40.6 ms at 44.1 kHz, while fourteen span 37.7 ms,
// short of the 40 ms window. The pitch climbs 0.1 semitone at every hop, so only the missing
// length holds the decision back.
TEST (MonophonicContextTest, FourteenHopsAfterAResetGiveNoTrendAndNoGlideDecision)
{
    MonophonicContext context;
    // A hold already running must go on counting down while nothing can be decided: 4 after the
    // first hop, 0 from the fifth on.
    context.glideHold = 5;
    for (int32_t hop = 1; hop <= 14; ++hop)
    {
        context.Update (MonoHop (44100.0, 60.0f + 0.1f * hop));
        EXPECT_FALSE (context.trend.ok) << hop;
        EXPECT_EQ (context.trend.slope, 0.0f) << hop;
        EXPECT_EQ (context.glide, MonoGlide::undecided) << hop;
        EXPECT_EQ (context.glideHold, std::max (5 - hop, 0)) << hop;
    }
    context.Update (MonoHop (44100.0, 61.5f));
    EXPECT_TRUE (context.trend.ok);
    EXPECT_EQ (context.glide, MonoGlide::glide);
}

TEST (MonophonicContextTest, AConstantPitchIsAFlatExactFitAndNoGlide)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        MonophonicContext context;
        // 40 ms and more of a constant 60.0.
        for (int32_t hop = 0; hop < 16; ++hop)
            context.Update (MonoHop (rate, 60.0f));
        EXPECT_TRUE (context.trend.ok) << rate;
        // Exact comparisons: equal pitches must leave no rounding residue, and a fit with no
        // variation to explain still counts as perfect.
        EXPECT_EQ (context.trend.slope, 0.0f);
        EXPECT_EQ (context.trend.fitQuality, 1.0f);
        EXPECT_EQ (context.trend.residual, 0.0f);
        EXPECT_EQ (context.trend.range, 0.0f);
        EXPECT_EQ (context.glide, MonoGlide::steady);
        EXPECT_EQ (context.glideHold, 0);
    }
}

TEST (MonophonicContextTest, ASemitoneRiseOverTheWindowIsAGlideHeldFor80Ms)
{
    // entries is the fewest readings that span 40 ms, and hold is 80 ms in hops, rounded up: 0.08
    // * 44100 / 128 = 27.6 gives 28, and 0.08 * 48000 / 128 gives 30.
    struct Case
    {
        double rate;
        int32_t entries;
        int32_t hold;
    };
    for (const Case c : { Case { 44100.0, 15, 28 }, Case { 48000.0, 16, 30 } })
    {
        MonophonicContext context;
        for (int32_t i = 0; i < c.entries; ++i)
            context.Update (MonoHop (c.rate, 60.0f + static_cast<float> (i) / (c.entries - 1)));
        // The last reading is the first to complete the window, so the hold has just been set and
        // nothing has counted it down yet.
        EXPECT_EQ (context.glide, MonoGlide::glide) << c.rate;
        EXPECT_EQ (context.glideHold, c.hold);
        // One semitone over entries - 1 hops.
        EXPECT_NEAR (context.trend.slope, c.rate / (128.0 * (c.entries - 1)), 0.01);
        EXPECT_NEAR (context.trend.fitQuality, 1.0f, 1e-4);
        EXPECT_NEAR (context.trend.residual, 0.0f, 1e-4);
        EXPECT_TRUE (context.trend.ok);

        // The mark counts down while no confident pitch comes.
        context.Update (MonoHop (c.rate, 61.0f, 0.5f));
        EXPECT_EQ (context.glideHold, c.hold - 1);
    }
}

TEST (MonophonicContextTest, AGlideTooSmallOrTooErraticIsNoGlide)
{
    MonophonicContext small;
    for (int32_t i = 0; i < 15; ++i)
        small.Update (MonoHop (44100.0, 60.0f + 0.01f * i));
    EXPECT_EQ (small.glide, MonoGlide::steady);

    MonophonicContext erratic;
    for (int32_t i = 0; i < 15; ++i)
        erratic.Update (MonoHop (44100.0, i % 2 == 0 ? 60.0f : 61.0f));
    EXPECT_EQ (erratic.glide, MonoGlide::steady);
    EXPECT_FALSE (erratic.trend.ok);
}

TEST (MonophonicContextTest, ThePitchRangeLimitAppliesToTheTrendOnly)
{
    MonoPitchHistory trend, glide;
    FitMonoPitchTrend (trend, true, 128, 39.3f, 44100.0);
    DetectMonoGlide (glide, true, 128, 39.3f, 44100.0, 0.04, 0.2f, 0.85f);
    // The trend stores the low reading as absent with value 0, while the glide history keeps it as
    // it came.
    EXPECT_FALSE (trend.present[0]);
    EXPECT_EQ (trend.values[0], 0.0f);
    EXPECT_TRUE (glide.present[0]);
    EXPECT_EQ (glide.values[0], 39.3f);

    // Too few present entries in the window: no fit, no decision.
    MonoPitchHistory sparse;
    for (int32_t i = 0; i < 15; ++i)
        FitMonoPitchTrend (sparse, i % 3 == 0, 128, 60.0f, 44100.0);
    // The last 15 entries hold five pitches, from i = 3, 6, 9 and 12 and this call, so a valid
    // newest reading alone is not enough.
    EXPECT_FALSE (FitMonoPitchTrend (sparse, true, 128, 60.0f, 44100.0).ok);
}

TEST (MonophonicContextTest, TheGlideLagsFollowAGlidingToneAndTheConstantLagsDoNot)
{
    const int32_t rate = 44100;
    // Two semitones up over 100 ms from MIDI 45, evenly in semitones; measured 60 ms into the slide.
    HarmonicTone tone;
    tone.note = 45;
    tone.amplitude = 0.3f;
    tone.slideSemitones = 2.0;
    tone.slideDelay = 0.1;
    tone.slideSeconds = 0.1;
    const int64_t end = static_cast<int64_t> (0.16 * rate);
    const auto rendered = RenderHarmonicTones ({ tone }, end, rate);
    // These 2816 samples are 63.9 ms, so the ring begins about 4 ms before the slide and is nearly
    // all glide.
    const std::vector<float> ring (rendered.end() - 2816, rendered.end());
    // The pitch at the ring's newest sample, about 46.2. It belongs with the slope of 20 passed
    // below, which is 2 semitones over 0.1 s.
    const float pitch = 45.0f + 2.0f * static_cast<float> ((static_cast<double> (end - 1) / rate - 0.1) / 0.1);

    const auto gliding = MeasureGlideCoherence (RingOf (ring), rate, pitch, 20.0f, 0.001f);
    ASSERT_TRUE (gliding.ok);
    EXPECT_LT (gliding.glideDifference1, 0.01);
    EXPECT_LT (gliding.glideDifference2, 0.04);
    EXPECT_GT (gliding.glideCorrelation1, 0.98);
    EXPECT_LT (std::abs (gliding.decayCurvature), 0.08);
    // Both kinds of lag are measured on the same samples, so the ratio shows what following the
    // glide gains.
    EXPECT_GT (gliding.difference1, 4.0 * gliding.glideDifference1);
    EXPECT_GT (gliding.difference2, 4.0 * gliding.glideDifference2);

    // Without a slope the gliding lags become the constant ones, so the results must agree exactly
    // although the tone slides.
    const auto flat = MeasureGlideCoherence (RingOf (ring), rate, pitch, 0.0f, 0.001f);
    ASSERT_TRUE (flat.ok);
    EXPECT_EQ (flat.glideDifference1, flat.difference1);
    EXPECT_EQ (flat.glideDifference2, flat.difference2);
}

TEST (MonophonicContextTest, ADecayingSteadyToneIsCoherentWithStraightLogEnergies)
{
    const int32_t rate = 48000;
    HarmonicTone tone;
    tone.note = 57;
    tone.amplitude = 0.3f;
    tone.decaySeconds = 0.3f;
    const auto rendered = RenderHarmonicTones ({ tone }, rate / 4, rate);
    const std::vector<float> ring (rendered.end() - 3072, rendered.end());
    const auto coherence = MeasureGlideCoherence (RingOf (ring), rate, 57.0f, 0.0f, 0.001f);
    ASSERT_TRUE (coherence.ok);
    EXPECT_LT (coherence.difference1, 0.01);
    EXPECT_LT (std::abs (coherence.decayCurvature), 0.01);
    // The echo one period back is louder by the decay over that period.
    EXPECT_NEAR (coherence.energyRatio1, std::exp (-2.0 / (0.3 * 440.0 * std::exp2 (-1.0))), 0.01);
}

TEST (MonophonicContextTest, QuietRingsAndImplausibleArgumentsAreNotMeasured)
{
    const std::vector<float> silence (2816, 0.0f);
    EXPECT_FALSE (MeasureGlideCoherence (RingOf (silence), 44100, 60.0f, 0.0f, 0.001f).ok);
    const auto rendered = RenderHarmonicTones ({ { 60, 0.3f, 0 } }, 8000, 44100);
    const std::vector<float> ring (rendered.end() - 2816, rendered.end());
    // The control: this ring is measurable with plausible arguments, so the refusals after it come
    // from the slope, the pitch or the ring length changed there.
    EXPECT_TRUE (MeasureGlideCoherence (RingOf (ring), 44100, 60.0f, 0.0f, 0.001f).ok);
    EXPECT_FALSE (MeasureGlideCoherence (RingOf (ring), 44100, 60.0f, 40.5f, 0.001f).ok);
    EXPECT_FALSE (MeasureGlideCoherence (RingOf (ring), 44100, 60.0f, NAN, 0.001f).ok);
    EXPECT_FALSE (MeasureGlideCoherence (RingOf (ring), 44100, 39.3f, 0.0f, 0.001f).ok);
    // Three periods of MIDI 40 do not fit in a ring of 512 samples.
    const std::vector<float> shortRing (ring.end() - 512, ring.end());
    EXPECT_FALSE (MeasureGlideCoherence (RingOf (shortRing), 44100, 40.0f, 0.0f, 0.001f).ok);
}

TEST (MonophonicContextTest, StableHopsCountASteadyLoneNoteAndRestartWithANewKey)
{
    const double rate = 44100.0;
    const auto rendered = RenderHarmonicTones ({ { 57, 0.3f, 0, 100.0f } }, 8000, 44100);
    const std::vector<float> ring (rendered.end() - 2816, rendered.end());
    auto hop = MonoHop (rate, 57.0f);
    hop.heldCount = 1;
    hop.heldKey = 1;
    hop.heldPitch = 57.1f;
    hop.heldAge = 2500;
    hop.ring = RingOf (ring);

    MonophonicContext context;
    for (int32_t i = 1; i <= 6; ++i)
    {
        context.Update (hop);
        // The count stops at 4 however long the note stays steady.
        EXPECT_EQ (context.stableHops, std::min (i, 4)) << i;
    }
    hop.heldKey = 2;
    context.Update (hop);
    // The hop that brings a new key is the first of its own run, so the count is 1 and not 0.
    EXPECT_EQ (context.stableHops, 1);
    EXPECT_EQ (context.lastScannedKey, 2u);

    // Each failed condition ends the run.
    struct Breaker
    {
        const char* name;
        void (*apply) (MonophonicContext::Hop&);
    };
    const Breaker breakers[] {
        { "two notes", [] (MonophonicContext::Hop& h) { h.heldCount = 2; } },
        { "young note", [] (MonophonicContext::Hop& h) { h.heldAge = 2205; } },
        { "unsure", [] (MonophonicContext::Hop& h) { h.monoConfidence = 0.97f; } },
        { "stale", [] (MonophonicContext::Hop& h) { h.monoCurrent = false; } },
        { "elsewhere", [] (MonophonicContext::Hop& h) { h.heldPitch = 57.7f; } },
        { "no learned path", [] (MonophonicContext::Hop& h) { h.learnedPath = false; } },
    };
    for (const auto& breaker : breakers)
    {
        // A good hop first restarts the run that the previous breaker ended; otherwise the count
        // would already be 0 and the check would prove nothing.
        context.Update (hop);
        ASSERT_GT (context.stableHops, 0);
        auto broken = hop;
        breaker.apply (broken);
        context.Update (broken);
        EXPECT_EQ (context.stableHops, 0) << breaker.name;
    }
}

TEST (MonophonicContextTest, TheScorerTakesTheMonophonicGlideAtEachHopStart)
{
    const double rate = 44100.0;
    const GuitarTrackerConfig config { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true);
    ASSERT_TRUE (scorer->LearnedPathEnabled());
    // Silence: only the monophonic hand-over moves, one semitone up over 15 hops.
    for (int32_t hop = 0; hop < 15; ++hop)
    {
        // A result counts as current when it is stamped with the end of the hop about to be
        // processed, so the hand-over is written before Process.
        scorer->monoTime = scorer->sampleCount + 128;
        scorer->monoVoiced = true;
        scorer->monoClarity = 0.95f;
        scorer->monoPitch = 50.0f + hop / 14.0f;
        scorer->Process (nullptr, 128, nullptr, nullptr);
    }
    EXPECT_EQ (scorer->monoContext.glideHold, 28);
    EXPECT_TRUE (scorer->monoContext.trend.ok);

    // A result of an earlier hop is not current: the mark counts down.
    scorer->Process (nullptr, 128, nullptr, nullptr);
    EXPECT_EQ (scorer->monoContext.glideHold, 27);

    scorer->Reset();
    EXPECT_EQ (scorer->monoContext.glideHold, 0);
    // The history must go as well as the hold, or readings from before the reset could help to
    // fill a window after it.
    EXPECT_EQ (scorer->monoContext.glideHistory.filled, 0);
}
