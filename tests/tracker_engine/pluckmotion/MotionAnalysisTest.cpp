/*
 * Checks the motion analysis from its fixed tables up to its verdict on plucked-string audio.
 * First come the accepted rates, the split and segment tables of each note model, the ridged
 * inverses and the decimating low-pass with its ring buffer. Then audio is pushed sample by sample
 * and a hop is analysed with a frame stamped with the analysis's current count. The tests share
 * one analysis per rate, which is cleared whenever it is fetched, so history has to be pushed
 * after fetching it.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/pluckmotion/MotionAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

using pluckmotion::MotionAnalysis;
using pluckmotion::MotionEstimate;
using pluckmotion::MotionReport;

namespace
{
    // Built once per rate and reused, because the models depend on the rate and not on the audio.
    // Each call clears the history, also for references handed out earlier at that rate. Any rate
    // other than 44100 gets the 48 kHz instance.
    MotionAnalysis& Shared (int32_t rate)
    {
        static MotionAnalysis at44 (44100);
        static MotionAnalysis at48 (48000);
        auto& analysis = rate == 44100 ? at44 : at48;
        analysis.Reset();
        return analysis;
    }

    // Exact zero in all six fields is how the analysis says "no estimate"; a NaN in any field
    // makes this false.
    bool IsZero (const MotionEstimate& e)
    {
        return e.advantageNewest == 0.0f && e.advantagePrevious == 0.0f && e.partialLevel == 0.0f
               && e.addedPartGain == 0.0f && e.firstBoundary == 0 && e.secondBoundary == 0;
    }

    // Takes the header from the analysis itself, so it must be called after the hop's samples are
    // pushed; a frame built earlier would no longer match.
    TrackerFrame At (const MotionAnalysis& analysis, const std::vector<std::pair<uint64_t, float>>& notes = {})
    {
        return octave_test::Frame (analysis.Decimated().Count(), notes);
    }
}

TEST (MotionAnalysis, OnlyTheTwoStageRates)
{
    // 44099 shows that a near miss is refused as well: the rate has to match exactly.
    for (const int32_t rate : { 32000, 96000, 44099 })
    {
        try
        {
            MotionAnalysis analysis (rate);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << rate;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Motion requires 44.1 or 48 kHz");
        }
    }
}

TEST (MotionAnalysis, EveryNoteModelHoldsTheSplitsAndSegmentsInOrder)
{
    // (midStart, midEnd, before, mid, after) of the 20 splits.
    const int32_t splits[20][5] = { { 3, 5, 3, 4, 5 },     { 3, 7, 6, 7, 5 },     { 3, 10, 8, 9, 5 },    { 3, 14, 10, 11, 5 },
                                    { 5, 7, 6, 12, 13 },   { 5, 9, 14, 15, 13 },  { 5, 12, 16, 17, 13 }, { 5, 16, 18, 19, 13 },
                                    { 7, 9, 14, 20, 21 },  { 7, 11, 22, 23, 21 }, { 7, 14, 10, 24, 21 }, { 7, 18, 25, 26, 21 },
                                    { 9, 11, 22, 27, 28 }, { 9, 13, 29, 30, 28 }, { 9, 16, 18, 31, 28 }, { 9, 20, 32, 33, 28 },
                                    { 11, 13, 29, 34, 35 }, { 11, 15, 36, 37, 35 }, { 11, 18, 25, 38, 35 }, { 11, 22, 39, 40, 35 } };
    for (const int32_t rate : { 44100, 48000 })
        for (int32_t note = 40; note <= 66; ++note)
        {
            const auto& m = Shared (rate).Model (note);
            // 41 segments serve 20 splits because splits share them: 3 fixed ones, 20 middles, 5
            // afters (one per midStart) and 13 befores (one per distinct midEnd). Splits 1 and 4
            // both end their middle at block 7, so both use segment 6 as before.
            ASSERT_EQ (m.segments.size(), 41u);
            ASSERT_EQ (m.splits.size(), 20u);
            EXPECT_EQ (m.block1Segment, 0);
            EXPECT_EQ (m.block0Segment, 1);
            EXPECT_EQ (m.longSegment, 2);
            EXPECT_EQ (m.segments[2].firstBlock, 2);
            EXPECT_EQ (m.segments[2].endBlock, 12);
            for (size_t i = 0; i < 20; ++i)
            {
                const auto& s = m.splits[i];
                const auto* expected = splits[i];
                EXPECT_EQ (static_cast<int32_t> (s.midStart), expected[0]);
                EXPECT_EQ (static_cast<int32_t> (s.midEnd), expected[1]);
                EXPECT_EQ (s.beforeSegment, expected[2]);
                EXPECT_EQ (s.midSegment, expected[3]);
                EXPECT_EQ (s.afterSegment, expected[4]);
                // Blocks count back in time, so "before" has the higher numbers. Split (3, 5) has
                // its before segment on blocks [5, 14), its middle between the two boundaries and
                // its after segment ending at block 3.
                EXPECT_EQ (m.segments[static_cast<size_t> (s.beforeSegment)].firstBlock, expected[1]);
                EXPECT_EQ (m.segments[static_cast<size_t> (s.beforeSegment)].endBlock, expected[1] + 9);
                EXPECT_EQ (m.segments[static_cast<size_t> (s.afterSegment)].endBlock, expected[0]);
            }
        }
}

// (gram + ridge) · inverse = I, that is gram · inverse = I - ridge · inverse; the restricted inverses vanish outside
// their rows and columns.
TEST (MotionAnalysis, SegmentInversesSolveTheRidgedGramMatrices)
{
    constexpr int32_t n = MotionAnalysis::kRows;
    for (const int32_t note : { 40, 52, 66 })
        for (const auto& s : Shared (48000).Model (note).segments)
        {
            // Short segments get a stronger ridge: 0.0535 for 2 blocks, 0.0235 for the 10 blocks
            // of the long segment.
            const float ridge = 0.075f / static_cast<float> (s.endBlock - s.firstBlock) + 0.016f;
            for (int32_t r = 0; r < n; ++r)
                for (int32_t c = 0; c < n; ++c)
                {
                    double product = 0.0;
                    for (int32_t k = 0; k < n; ++k)
                        product += static_cast<double> (s.gram[static_cast<size_t> (r * n + k)]) * s.inverse[static_cast<size_t> (k * n + c)];
                    // The stored gram is without its ridge, so the ridge term moves to the
                    // right-hand side. The tolerance absorbs the float rounding of the stored
                    // matrices.
                    const double expected = (r == c ? 1.0 : 0.0) - ridge * s.inverse[static_cast<size_t> (r * n + c)];
                    EXPECT_NEAR (product, expected, 2.0e-3) << note << " [" << s.firstBlock << ", " << s.endBlock << ") " << r << " " << c;
                    // An entry that pairs an even with an odd row makes both flags false, so it
                    // must be zero in both restricted inverses.
                    const bool even = MotionAnalysis::IsEvenRow (r) && MotionAnalysis::IsEvenRow (c);
                    const bool odd = ! MotionAnalysis::IsEvenRow (r) && ! MotionAnalysis::IsEvenRow (c);
                    if (! even)
                        EXPECT_EQ (s.evenInverse[static_cast<size_t> (r * n + c)], 0.0f);
                    if (! odd)
                        EXPECT_EQ (s.oddInverse[static_cast<size_t> (r * n + c)], 0.0f);
                }
            // Keeps an all-zero inverse from passing the checks above. Row 2 is an even row and
            // row 0 an odd one, so the kind of a row can't be read off its index.
            EXPECT_NE (s.evenInverse[2 * n + 2], 0.0f);
            EXPECT_NE (s.oddInverse[0], 0.0f);
        }
}

TEST (MotionAnalysis, LowPassAndRings)
{
    auto& analysis = Shared (44100);
    const auto& taps = analysis.Decimated().Taps();
    // A sum of 1 leaves a constant signal unchanged, which the ring check below relies on.
    EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0), 1.0, 1.0e-6);
    // 31 taps, symmetric about tap 15; slot 31 is a zero that pads the array to 32.
    for (size_t k = 0; k < 15; ++k)
        EXPECT_NEAR (taps[k], taps[30 - k], 1.0e-7f) << k;
    EXPECT_LT (std::abs (taps[0]), 1.0e-18f);
    EXPECT_LT (std::abs (taps[30]), 1.0e-18f);
    EXPECT_EQ (taps[31], 0.0f);
    EXPECT_NEAR (taps[15], 0.22004f, 1.0e-4f);

    const float* ring = analysis.Decimated().From (0);
    for (int32_t i = 0; i < 4; ++i)
        analysis.PushSample (0.5f);
    // Four input samples make one decimated value. It is written to slot 0 and again 1024 slots
    // on, so a stretch that runs past the wrap can be read in one piece; slot 1 is still
    // untouched.
    EXPECT_NE (ring[0], 0.0f);
    EXPECT_EQ (ring[0], ring[1024]);
    EXPECT_EQ (ring[1], 0.0f);
    for (int32_t i = 4; i < 4 * 1024; ++i)
        analysis.PushSample (1.0f);
    // Every decimated value computed after 31 samples of the constant is 1.
    for (int32_t j = 8; j < 1024; ++j)
        EXPECT_NEAR (ring[j], 1.0f, 1.0e-6f) << j;
    for (int32_t i = 0; i < 4; ++i)
        analysis.PushSample (-1.0f);
    // The 1025th value wraps to slot 0, and its copy must be rewritten with it.
    EXPECT_EQ (ring[0], ring[1024]);
    EXPECT_LT (ring[0], 1.0f);

    analysis.Reset();
    EXPECT_EQ (analysis.Decimated().Count(), 0u);
    for (int32_t j = 0; j < 2048; ++j)
        ASSERT_EQ (ring[j], 0.0f) << j;
    // Reset empties the history but must keep the filter.
    EXPECT_EQ (analysis.Decimated().Taps(), taps);
}

TEST (MotionAnalysis, ReportsNothingOutsideItsNotesHistoryAndHop)
{
    auto& analysis = Shared (48000);
    PluckedGuitar guitar (48000, 4);
    guitar.Add ({ 0.0, 1.0, 1, 45.0 });
    const auto audio = guitar.Play (0.2).mono;
    const auto push = [&] (size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            analysis.PushSample (audio[i]);
    };
    // 3968 samples are one hop short of the 4096 the analysis needs, so every estimate stays zero.
    push (0, 4096 - 128);
    for (const auto& e : analysis.AnalyseHop (45, At (analysis, { { 1, 45.0f } }), 15))
        EXPECT_TRUE (IsZero (e));
    push (4096 - 128, 4096 + 1280);
    const auto frame = At (analysis, { { 1, 45.0f }, { 2, 57.0f } });
    const auto all = analysis.AnalyseHop (45, frame, 15);
    for (const auto& e : all)
        EXPECT_FALSE (IsZero (e));
    auto off = frame;
    // A header one sample away from the pushed count is enough to get nothing.
    off.header += 1;
    for (const auto& e : analysis.AnalyseHop (45, off, 15))
        EXPECT_TRUE (IsZero (e));
    for (const int32_t note : { 39, 67 })
        for (const auto& e : analysis.AnalyseHop (note, frame, 15))
            EXPECT_TRUE (IsZero (e));
    for (const auto& e : analysis.AnalyseHop (45, frame, 0))
        EXPECT_TRUE (IsZero (e));

    // One kind asked: only its estimate, the same as when all are asked.
    const auto two = analysis.AnalyseHop (45, frame, 4);
    EXPECT_TRUE (IsZero (two[0]) && IsZero (two[1]) && IsZero (two[3]));
    EXPECT_EQ (two[2].advantageNewest, all[2].advantageNewest);
    EXPECT_EQ (two[2].firstBoundary, all[2].firstBoundary);

    // Boundaries are split blocks times 128 samples: midEnd 5 to 22 gives 640 to 2816, midStart 3
    // to 11 gives 384 to 1408. Either may be reported first, so both orders are accepted.
    const std::vector<int32_t> ends { 640, 896, 1152, 1280, 1408, 1536, 1664, 1792, 1920, 2048, 2304, 2560, 2816 };
    const std::vector<int32_t> starts { 384, 640, 896, 1152, 1408 };
    const auto listed = [] (const std::vector<int32_t>& list, int32_t v) { return std::find (list.begin(), list.end(), v) != list.end(); };
    for (const auto& e : all)
    {
        EXPECT_TRUE ((listed (ends, e.firstBoundary) && listed (starts, e.secondBoundary))
                     || (listed (starts, e.firstBoundary) && listed (ends, e.secondBoundary)))
            << e.firstBoundary << " " << e.secondBoundary;
        EXPECT_GT (e.firstBoundary, 0);
    }
}

// A ringing low note plucked again at another point of the string: the change model wins on the hops after; with the
// note left ringing neither model has more than a trace of an edge.
TEST (MotionAnalysis, ASecondPluckAtAnotherPositionChangesTheMotion)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const double pitch : { 45.0, 52.0 })
        {
            const auto play = [&] (bool again) {
                PluckedGuitar guitar (rate, 6);
                PluckedNote note { 0.1, 1.0, 1, pitch };
                note.sound.decaySeconds = 3.0;
                guitar.Add (note);
                if (again)
                {
                    note.onset = 0.5;
                    note.sound.pickPosition = 0.3;
                    guitar.Add (note);
                }
                return guitar.Play (0.8).mono;
            };
            const auto best = [&] (const std::vector<float>& audio) {
                auto& analysis = Shared (rate);
                float most = -1.0f;
                // The nearest split boundary is 3 blocks (384 samples) back, so a pluck at 0.5 s
                // can't fall on one any earlier. From there 12 hops are analysed, though every
                // sample is pushed to keep the history whole.
                const auto from = static_cast<size_t> (0.5 * rate) + 3 * 128;
                for (size_t i = 0; i < audio.size(); ++i)
                {
                    analysis.PushSample (audio[i]);
                    if ((i + 1) % 128 == 0 && i >= from && i < from + 12 * 128)
                        most = std::max (most, analysis.AnalyseHop (static_cast<int32_t> (pitch), At (analysis, { { 1, static_cast<float> (pitch) } }), 1)[0].advantageNewest);
                }
                return most;
            };
            // Each call of best clears the shared analysis, so the second signal starts without
            // history from the first.
            const float replucked = best (play (true));
            const float ringing = best (play (false));
            EXPECT_GT (replucked, 0.04f) << rate << " " << pitch;
            EXPECT_LT (ringing, 0.02f) << rate << " " << pitch;
        }
}
