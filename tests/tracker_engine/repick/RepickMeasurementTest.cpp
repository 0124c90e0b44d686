/*
 * Renders partials with known frequencies, levels and restart times, feeds them hop by hop into a
 * RepickAnalysis and checks what it measures for single notes. FeedBroadbandHops drives the
 * analysis in each test that needs a signal, and Restruck supplies the note that starts again.
 * MeasureNote is tested as a whole for its range, delays and detector mask; ResidualCoherence,
 * HarmonicCoherence and InterferenceWeights are also called directly. The analysis keeps its
 * history between calls, so hops must be fed in order without gaps, and a measurement refers to
 * the last hop fed.
 */
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using octave_test::Partial;
using octave_test::RenderPartials;
using repick::RepickAnalysis;
using repick::RepickMeasurement;
using repick_test::kHop;

namespace
{
    // Feeds hops from up to but not including to. The next call on the same analysis has to begin
    // at this call's to, or the signal jumps. samples must hold at least to * kHop values, since
    // the index is not checked.
    void FeedBroadbandHops (RepickAnalysis& analysis, const std::vector<float>& samples, int64_t from, int64_t to)
    {
        for (int64_t hop = from; hop < to; ++hop)
        {
            // A hop is pushed in full before it is analysed, so hop 2 brings samples 256 to 383
            // and then one AnalyseHop.
            for (int64_t i = hop * kHop; i < (hop + 1) * kHop; ++i)
                analysis.PushSample (samples[static_cast<size_t> (i)]);
            analysis.AnalyseHop (true);
        }
    }

    // True if m equals a default-constructed measurement byte for byte. This covers all fields at
    // once, but is stricter than comparing floats: -0.0f would differ from 0.0f.
    bool IsZero (const RepickMeasurement& m)
    {
        const RepickMeasurement zero;
        return std::memcmp (&m, &zero, sizeof m) == 0;
    }

    // A note whose partials all start again with new phases at restart, after ringing from 0.
    std::vector<float> Restruck (int32_t note, int64_t restart, int64_t length, int32_t rate)
    {
        // The first set of harmonics stops at the sample where the second begins, so the two never
        // sound together. The second differs in level (0.4 against 0.3) and has 1.9 rad added to
        // each phase, so that it is not just the first one ringing on.
        std::vector<Partial> partials;
        octave_test::AddHarmonics (partials, note, 1, 10, 0.3, 0, 0.5);
        for (auto& p : partials)
            p.stop = restart;
        std::vector<Partial> again;
        octave_test::AddHarmonics (again, note, 1, 10, 0.4, restart, 0.5);
        for (auto& p : again)
            p.phase += 1.9;
        partials.insert (partials.end(), again.begin(), again.end());
        return RenderPartials (partials, length, rate);
    }

    // All twelve weights are written out because std::array fills omitted elements with 0, and a
    // probe of weight 0 is skipped.
    constexpr std::array<float, RepickAnalysis::kProbes> kFullWeights { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
}

TEST (RepickMeasurement, MeasuresNotes40To76FromTheEighteenthHop)
{
    constexpr int32_t rate = 44100;
    // The note sounds from sample 0 and restarts at hop 10, so the zero result after 17 hops comes
    // from the hop count and not from silence.
    const auto samples = Restruck (57, 10 * kHop, 30 * kHop, rate);
    const auto frame = octave_test::Frame (18 * kHop, { { 1, 57.0f } });
    RepickAnalysis analysis (rate);
    FeedBroadbandHops (analysis, samples, 0, 17);
    EXPECT_TRUE (IsZero (analysis.MeasureNote (57, frame, 7)));
    FeedBroadbandHops (analysis, samples, 17, 18);
    EXPECT_FALSE (IsZero (analysis.MeasureNote (57, frame, 7)));
    // 39 and 77 are the direct neighbours of the measured range; -5 and 127 lie far outside it.
    // Enough hops are stored by now, so the note number alone makes these results zero.
    for (const int32_t outside : { 39, 77, -5, 127 })
        EXPECT_TRUE (IsZero (analysis.MeasureNote (outside, frame, 7))) << outside;
}

// The delays that date candidates: one and a half frame steps of hops plus half of window B, and three hops plus
// half of window B.
TEST (RepickMeasurement, DatesByFrameStepAndWindowLength)
{
    // Both delays are in input samples, not in decimated ones.
    struct Case
    {
        int32_t rate;
        int32_t note;
        int32_t coherenceDelay;
        int32_t residualDelay;
    };
    // At 44100 Hz window B has 198 decimated samples, or 792 input samples, and half of it is 396.
    // Note 45 has a frame step of 3 hops: 1.5 * 3 * 128 + 396 = 972. Note 57 has a step of 2: 1.5
    // * 2 * 128 + 396 = 780, the same as the residual delay of 3 * 128 + 396. Notes 51 and 52 lie
    // on either side of the change of step.
    for (const auto& c : { Case { 44100, 45, 972, 780 }, Case { 44100, 57, 780, 780 }, Case { 48000, 51, 1008, 816 },
                           Case { 48000, 52, 816, 816 } })
    {
        const auto samples = Restruck (c.note, 10 * kHop, 20 * kHop, c.rate);
        RepickAnalysis analysis (c.rate);
        FeedBroadbandHops (analysis, samples, 0, 20);
        // Mask 3 has to run both halves, because a half that is switched off leaves its delay at
        // 0.
        const auto m = analysis.MeasureNote (c.note, octave_test::Frame (20 * kHop, { { 1, float (c.note) } }), 3);
        EXPECT_EQ (m.coherenceDelay, c.coherenceDelay) << c.rate << " Hz, note " << c.note;
        EXPECT_EQ (m.residualDelay, c.residualDelay) << c.rate << " Hz, note " << c.note;
    }
}

// A steady partial at a harmonic gives nearly equal frames: no new energy and no growth. So does a steady note whose
// harmonics lie far enough apart for the 8 ms window to resolve them.
TEST (RepickMeasurement, SteadyPartialsBringNothingNew)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t note : { 57, 64, 69, 76 })
            for (const bool wholeNote : { false, true })
            {
                // The harmonics of notes 57 and 64 are only 220 and 330 Hz apart, against 440 Hz
                // for note 69, so these two are tested with their fundamental alone.
                if (wholeNote && note < 69)
                    continue;
                std::vector<Partial> partials;
                // The single partial takes its frequency from the probe itself, so it lies exactly
                // where the analysis looks. The temporary analysis lives until the end of that
                // statement, long enough for the value to be copied.
                if (wholeNote)
                    octave_test::AddHarmonics (partials, note, 1, 10, 0.3, 0);
                else
                    partials.push_back ({ RepickAnalysis (rate).ProbesOf (note).harmonic[0].frequency, 0.3, 0, 0.5 });
                const auto samples = RenderPartials (partials, 60 * kHop, rate);
                RepickAnalysis analysis (rate);
                FeedBroadbandHops (analysis, samples, 0, 40);
                // The start of the tone at sample 0 is itself new energy, so the checks begin only
                // after 40 hops.
                for (int64_t hop = 40; hop < 60; ++hop)
                {
                    FeedBroadbandHops (analysis, samples, hop, hop + 1);
                    const auto m = analysis.MeasureNote (note, octave_test::Frame ((hop + 1) * kHop, { { 1, float (note) } }),
                                                         RepickAnalysis::kCoherenceDetector);
                    const auto where = testing::Message() << rate << " Hz, note " << note << (wholeNote ? "" : " (fundamental)")
                                                          << ", hop " << hop;
                    EXPECT_LT (m.coherenceB, 0.05f) << where;
                    EXPECT_LT (m.coherenceA, 0.05f) << where;
                    EXPECT_LT (m.growth, 0.02f) << where;
                }
            }
}

// A partial that appears five hops back in window A (8 ms) fills the three newest frames and none of the older ones,
// so nothing predicts it and its residual coherence is at the cap; a partial that was always there has none.
TEST (RepickMeasurement, ResidualCoherenceSeparatesANewPartialFromAnOldOne)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        // Must outlive probe, which refers to an entry of its table.
        RepickAnalysis analysis (rate);
        const auto& probe = analysis.ProbesOf (57).harmonic[2];
        // At 48 kHz window A spans 4 * 96 = 384 samples, exactly 3 hops. With the start at hop 20
        // and 25 hops fed, the frame that ends with hop 22 covers hops 20 to 22, so it and the two
        // after it hold nothing but the partial.
        const auto fresh = RenderPartials ({ Partial { probe.frequency, 0.3, 20 * kHop, 0.4 } }, 25 * kHop, rate);
        FeedBroadbandHops (analysis, fresh, 0, 25);
        EXPECT_FLOAT_EQ (analysis.ResidualCoherence (probe, RepickAnalysis::Window::a, 0), 18.0f) << rate;

        // The probe of the first analysis serves here too, which works because both have the same
        // rate; bins and rotations depend on it.
        RepickAnalysis steady (rate);
        const auto old = RenderPartials ({ Partial { probe.frequency, 0.3, 0, 0.4 } }, 40 * kHop, rate);
        FeedBroadbandHops (steady, old, 0, 40);
        EXPECT_LT (steady.ResidualCoherence (probe, RepickAnalysis::Window::a, 0), 0.1f) << rate;
        EXPECT_LT (steady.ResidualCoherence (probe, RepickAnalysis::Window::b, 0), 0.1f) << rate;
    }
}

// Probes past bin 223 and probes of weight 0 add nothing, however much new energy they would see.
TEST (RepickMeasurement, SkipsProbesOutOfReachAndProbesOfWeightZero)
{
    constexpr int32_t rate = 48000;
    RepickAnalysis analysis (rate);
    const auto& e5 = analysis.ProbesOf (76);
    const auto& e4 = analysis.ProbesOf (64);
    // E5's eighth harmonic, about 5274 Hz, falls in bin 225 of 23.4375 Hz each. E4's, at half that
    // frequency, falls in bin 112 and is within reach.
    ASSERT_GT (e5.harmonic[7].bin, RepickAnalysis::kHighestProbeBin);
    std::vector<Partial> partials;
    // Each of the three frequencies restarts louder and with another phase at hop 15, so there is
    // new energy to see at the unreachable probe, at its reachable counterpart and at E5's
    // fundamental.
    for (const float f : { e5.harmonic[7].frequency, e4.harmonic[7].frequency, e5.harmonic[0].frequency })
    {
        Partial old { f, 0.3, 0, 0.0 };
        old.stop = 15 * kHop;
        partials.push_back (old);
        partials.push_back ({ f, 0.5, 15 * kHop, 2.0 });
    }
    const auto samples = RenderPartials (partials, 30 * kHop, rate);
    FeedBroadbandHops (analysis, samples, 0, 15);

    std::array<float, RepickAnalysis::kProbes> eighthOnly {};
    eighthOnly[7] = 1.0f;
    // The largest values over all hops serve as controls: the zeros below prove something only if
    // the same signal gives new energy through a probe in reach and with full weights.
    float reached = 0.0f;
    float weighed = 0.0f;
    for (int64_t hop = 15; hop < 30; ++hop)
    {
        FeedBroadbandHops (analysis, samples, hop, hop + 1);
        reached = std::max (reached, analysis.HarmonicCoherence (e4.harmonic.data(), RepickAnalysis::Window::b, 0, 2,
                                                                 eighthOnly, false).newEnergy);
        const auto outOfReach
            = analysis.HarmonicCoherence (e5.harmonic.data(), RepickAnalysis::Window::b, 0, 2, eighthOnly, false);
        // Compared exactly with 0, since a skipped probe must add nothing at all, not merely
        // little.
        EXPECT_EQ (outOfReach.newEnergy, 0.0f);
        EXPECT_EQ (outOfReach.score, 0.0f);
        EXPECT_EQ (outOfReach.growth, 0.0f);
        EXPECT_EQ (analysis.ResidualCoherence (e5.harmonic[7], RepickAnalysis::Window::b, 0), 0.0f);
        const std::array<float, RepickAnalysis::kProbes> none {};
        const auto weighedOut = analysis.HarmonicCoherence (e5.harmonic.data(), RepickAnalysis::Window::b, 0, 2, none, false);
        EXPECT_EQ (weighedOut.newEnergy, 0.0f);
        EXPECT_EQ (weighedOut.growth, 0.0f);
        weighed = std::max (weighed, analysis.HarmonicCoherence (e5.harmonic.data(), RepickAnalysis::Window::b, 0, 2,
                                                                 kFullWeights, false).newEnergy);
    }
    EXPECT_GT (reached, 0.0f);
    EXPECT_GT (weighed, 0.0f);
}
// Another note's partial near one of this note's harmonics weighs that harmonic down: to 0.035 within 0.169 of window
// B's resolution (rate / (4 NB) Hz), rising linearly to 1 at 0.97 of it.
TEST (RepickMeasurement, WeighsHarmonicsDownNearAnotherNotesPartials)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const RepickAnalysis analysis (rate);
        // About 55.7 Hz at 44100 Hz and 55.6 Hz at 48000 Hz.
        const double resolution = rate / (4.0 * analysis.LengthB());
        const float third = analysis.ProbesOf (57).harmonic[2].frequency;
        struct Case
        {
            double steps;
            float weight;
        };
        // The middle case lies on the ramp: (0.555 - 0.169) / (0.97 - 0.169) = 0.482, and 0.035 +
        // 0.965 * 0.482 = 0.5. The cases at 0.16 and 0.98 lie just outside its two ends.
        for (const auto& c : { Case { 0.0, 0.035f }, Case { 0.16, 0.035f }, Case { 0.555, 0.5f }, Case { 0.98, 1.0f },
                               Case { 3.0, 1.0f } })
        {
            // The other note's second partial lies c.steps resolution steps above the third harmonic of A3.
            TrackerFrame frame = octave_test::Frame (kHop, { { 1, 57.0f }, { 2, 64.0f } });
            // Halved because the second partial sounds at twice this frequency. At 3 steps the
            // other note is near 413 Hz with its second partial near 827 Hz, so both stay well
            // clear of the third harmonic at 660 Hz.
            frame.notes[1].frequency = static_cast<float> ((third + c.steps * resolution) / 2.0);
            EXPECT_NEAR (analysis.InterferenceWeights (57, frame)[2], c.weight, 0.002f)
                << rate << " Hz, " << c.steps << " steps";
        }

        // Entries without a frequency, and entries on the same note, weigh nothing down.
        TrackerFrame frame = octave_test::Frame (kHop, { { 1, 57.0f }, { 2, 64.0f }, { 3, 57.2f } });
        frame.notes[1].frequency = 0.0f;
        // Puts this entry's second partial right on A3's third harmonic. If the entry at 57.2 were
        // not taken as the same note, that weight would drop to 0.035.
        frame.notes[2].frequency = third / 2.0f;
        EXPECT_EQ (analysis.InterferenceWeights (57, frame), kFullWeights) << rate;
    }
}

// Measures the same hop with three masks and the same frame, so the results can be compared field
// by field.
TEST (RepickMeasurement, TheDetectorMaskChoosesWhichHalvesRun)
{
    constexpr int32_t rate = 44100;
    const auto samples = Restruck (57, 20 * kHop, 36 * kHop, rate);
    RepickAnalysis analysis (rate);
    FeedBroadbandHops (analysis, samples, 0, 20);
    // New energy shows only in some hops after the restart, so the largest value of each half is
    // kept.
    float growth = 0.0f;
    float residual = 0.0f;
    for (int64_t hop = 20; hop < 36; ++hop)
    {
        FeedBroadbandHops (analysis, samples, hop, hop + 1);
        const auto frame = octave_test::Frame ((hop + 1) * kHop, { { 1, 57.0f } });

        const auto coherenceOnly = analysis.MeasureNote (57, frame, RepickAnalysis::kCoherenceDetector);
        growth = std::max (growth, coherenceOnly.growth);
        EXPECT_EQ (coherenceOnly.residual, 0.0f);
        EXPECT_EQ (coherenceOnly.residualContrast, 0.0f);
        EXPECT_EQ (coherenceOnly.residualNovelty, 0.0f);
        EXPECT_EQ (coherenceOnly.residualDelay, 0);
        EXPECT_EQ (coherenceOnly.broadband, 0.0f);
        EXPECT_EQ (coherenceOnly.combined, 0.0f);

        const auto residualOnly = analysis.MeasureNote (57, frame, RepickAnalysis::kResidualDetector);
        residual = std::max (residual, residualOnly.residual);
        EXPECT_EQ (residualOnly.coherenceB, 0.0f);
        EXPECT_EQ (residualOnly.growth, 0.0f);
        EXPECT_EQ (residualOnly.coherenceDelay, 0);
        EXPECT_EQ (residualOnly.residualDelay, 780);
        // With the coherence half off, the combined score rests on the residual alone: a residual
        // of 2 gives 1.5.
        EXPECT_FLOAT_EQ (residualOnly.combined, 0.75f * residualOnly.residual);

        // The broadband detector runs both halves.
        const auto both = analysis.MeasureNote (57, frame, RepickAnalysis::kBroadbandDetector);
        // Exact equality: running the halves together must not change what either reports alone.
        EXPECT_EQ (both.growth, coherenceOnly.growth);
        EXPECT_EQ (both.residual, residualOnly.residual);
    }
    // Without these bounds the comparisons above would also hold for a signal in which neither
    // half found anything.
    EXPECT_GT (growth, 0.5f);
    EXPECT_GT (residual, 0.5f);
}
