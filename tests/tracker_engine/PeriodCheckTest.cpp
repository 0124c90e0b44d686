#include "tracker_engine/stages/trial/PeriodCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
    TrackerFrame Frame (uint64_t hop, std::initializer_list<TrackerNote> notes)
    {
        TrackerFrame frame;
        frame.header = 128 * (hop + 1);
        for (const auto& note : notes)
            frame.notes[frame.count++] = note;
        return frame;
    }
}

// Steady notes keep one key of the check's own from hop to hop, numbered 1, 2, 3 in order of first appearance; a note
// that comes in without a key gets a new one every hop. Reset starts the numbering again.
TEST (PeriodCheck, GivesNotesKeysOfItsOwn)
{
    for (const bool repluckKeying : { false, true })
    {
        trial::PeriodCheck check (48000, repluckKeying);
        const auto hops = [&] (uint64_t first, uint64_t last, std::initializer_list<TrackerNote> notes) {
            std::vector<TrackerFrame> frames;
            for (uint64_t hop = first; hop <= last; ++hop)
            {
                auto frame = Frame (hop, notes);
                for (int i = 0; i < 128; ++i)
                    check.PushSample (0.0f);
                check.Apply (frame, false, 0.0f);
                frames.push_back (frame);
            }
            return frames;
        };

        const auto single = hops (0, 4, { { 900, 52.0f, 164.8f } });
        for (const auto& frame : single)
        {
            ASSERT_EQ (frame.count, 1);
            EXPECT_EQ (frame.notes[0].key, 1u);
            EXPECT_EQ (frame.notes[0].pitch, 52.0f);
            EXPECT_EQ (frame.notes[0].frequency, 164.8f);
        }
        const auto chord = hops (5, 9, { { 700, 64.0f, 329.6f }, { 900, 52.0f, 164.8f }, { 800, 59.0f, 246.9f } });
        for (const auto& frame : chord)
        {
            ASSERT_EQ (frame.count, 3);
            EXPECT_EQ (frame.notes[0].key, 2u);
            EXPECT_EQ (frame.notes[1].key, 1u);
            EXPECT_EQ (frame.notes[2].key, 3u);
        }
        const auto keyless = hops (10, 12, { { 0, 60.0f, 261.6f } });
        EXPECT_EQ (keyless[0].notes[0].key, 4u);
        EXPECT_EQ (keyless[1].notes[0].key, 5u);
        EXPECT_EQ (keyless[2].notes[0].key, 6u);

        check.Reset();
        EXPECT_EQ (hops (0, 0, { { 900, 52.0f, 164.8f } })[0].notes[0].key, 1u);
    }
}

namespace
{
    // A tone with harmonics 1..6 steady at 52, sliding to 54 over 60 ms from 0.3 s, then steady at 54.
    float GlidePitch (double seconds) { return static_cast<float> (52.0 + 2.0 * std::clamp ((seconds - 0.3) / 0.06, 0.0, 1.0)); }

    // One hop of that tone, harmonics 1..6, into the check's analyser.
    void PushGlideHop (trial::PeriodCheck& check, double& phase, uint64_t hop, int32_t rate)
    {
        for (uint64_t i = 0; i < 128; ++i)
        {
            const double seconds = static_cast<double> (hop * 128 + i) / rate;
            phase += 440.0 * std::exp2 ((GlidePitch (seconds) - 69.0) / 12.0) / rate;
            double x = 0.0;
            for (int h = 1; h <= 6; ++h)
                x += 0.3 / h * std::sin (2.0 * std::numbers::pi * h * phase + 0.5 * h);
            check.PushSample (static_cast<float> (x));
        }
    }

    struct GlideRun
    {
        int64_t glideStart = -1;
        int64_t strayOut = -1;
    };

    // The tracker reports the note at 52 under one key until 0.4 s, then its arrival at 54 under another and a stray
    // at 53. The monophonic hint follows the tone, or is 0 (not valid) from hintLostAt seconds on.
    GlideRun RunGlide (int32_t rate, double hintLostAt)
    {
        trial::PeriodCheck check (rate, false);
        double phase = 0.0;
        GlideRun run;
        for (uint64_t hop = 0; hop < static_cast<uint64_t> (0.8 * rate / 128); ++hop)
        {
            PushGlideHop (check, phase, hop, rate);
            const double seconds = static_cast<double> ((hop + 1) * 128) / rate;
            auto frame = seconds < 0.4 ? Frame (hop, { { 900, 52.0f, 164.8f } })
                                       : Frame (hop, { { 901, 54.0f, 185.0f }, { 902, 53.0f, 174.6f } });
            check.Apply (frame, false, seconds >= hintLostAt ? 0.0f : GlidePitch (seconds));

            EXPECT_GE (frame.count, 1);
            EXPECT_EQ (frame.notes[0].key, 1u) << seconds << " s";
            if (run.glideStart < 0 && frame.notes[0].pitch != 52.0f && seconds < 0.4)
                run.glideStart = static_cast<int64_t> (hop);
            if (run.glideStart >= 0 && run.strayOut < 0)
            {
                if (frame.count == 2)
                {
                    run.strayOut = static_cast<int64_t> (hop);
                    EXPECT_EQ (frame.notes[1].key, 2u);
                    EXPECT_EQ (frame.notes[1].pitch, 53.0f);
                }
                else
                {
                    // The measurement spans the last three periods, so it trails a fast slide a little.
                    EXPECT_NEAR (frame.notes[0].pitch, GlidePitch (seconds), seconds < 0.37 ? 0.35 : 0.02)
                        << seconds << " s";
                }
            }
        }
        return run;
    }
}

// A fast slide is taken for a glide: the note keeps its key and carries the measured pitch, and a stray note the tracker
// reports inside the swept range is merged into it, until the glide has lasted 145 ms, or the monophonic pitch is
// lost; then the stray comes out under a new key.
TEST (PeriodCheck, AGlideKeepsOneKeyFor145msAtMost)
{
    struct Case
    {
        int32_t rate;
        uint64_t limit;
    };
    for (const auto& c : { Case { 44100, 6394 }, Case { 48000, 6959 } })
    {
        SCOPED_TRACE (c.rate);
        const auto run = RunGlide (c.rate, 1e9);
        ASSERT_GE (run.glideStart, 0) << "no glide";
        ASSERT_GE (run.strayOut, 0) << "the glide never ended";
        const auto lasted = static_cast<uint64_t> (run.strayOut - run.glideStart) * 128;
        EXPECT_GT (lasted, c.limit);
        EXPECT_LE (lasted - 128, c.limit);

        const double lostAt = 0.42;
        const auto lost = RunGlide (c.rate, lostAt);
        EXPECT_EQ (lost.glideStart, run.glideStart);
        EXPECT_EQ (lost.strayOut, static_cast<int64_t> (std::ceil (lostAt * c.rate / 128)) - 1)
            << "a hint of 0 ends the glide at once";
    }
}

// When the tracker stops reporting anything along a glide, the glide note is still reported, under its key and at the
// measured pitch, for 28 ms after the last merged note, and no longer.
TEST (PeriodCheck, AGlideWithoutNotesEndsAfterTheIdleLimit)
{
    struct Case
    {
        int32_t rate;
        uint64_t limit;
    };
    for (const auto& c : { Case { 44100, 1234 }, Case { 48000, 1344 } })
    {
        SCOPED_TRACE (c.rate);
        trial::PeriodCheck check (c.rate, false);
        double phase = 0.0;
        uint64_t lastReported = 0;
        uint64_t lastOut = 0;
        for (uint64_t hop = 0; hop < static_cast<uint64_t> (0.6 * c.rate / 128); ++hop)
        {
            PushGlideHop (check, phase, hop, c.rate);
            const double seconds = static_cast<double> ((hop + 1) * 128) / c.rate;
            const bool reported = seconds < 0.4;
            auto frame = reported ? Frame (hop, { { 900, 52.0f, 164.8f } }) : Frame (hop, {});
            check.Apply (frame, false, GlidePitch (seconds));
            if (reported)
                lastReported = frame.header;
            else if (frame.count != 0)
            {
                ASSERT_EQ (frame.count, 1);
                EXPECT_EQ (frame.notes[0].key, 1u);
                EXPECT_NEAR (frame.notes[0].pitch, 54.0f, 0.02f);
                lastOut = frame.header;
            }
        }
        ASSERT_NE (lastOut, 0u) << "no glide was going on when the notes stopped";
        EXPECT_LE (lastOut - lastReported, c.limit);
        EXPECT_GT (lastOut + 128 - lastReported, c.limit);
    }
}

// The note is plucked again 80 ms after the glide ended (its harmonics jump back from a decay): with re-pluck keying
// it takes a fresh key in that hop, once; without, or without a re-pluck, it keeps its key. When the tracker reported
// nothing along the glide and its note at the arrival is new to the output at 0.4 s, a re-pluck 40 ms later is keyed,
// one 10 ms later is not: that note has just had its attack.
TEST (PeriodCheck, ARePluckAfterAGlideTakesAFreshKeyOnce)
{
    const int32_t rate = 48000;
    struct Case
    {
        bool keying;
        double repluck;
        double firstReport;
        std::vector<uint64_t> keys;
    };
    const std::vector<Case> cases { { false, 0.44, 0.0, { 1 } },
                                    { true, 0.44, 0.0, { 1, 2 } },
                                    { true, 10.0, 0.0, { 1 } },
                                    { true, 0.44, 0.4, { 1, 2 } },
                                    { true, 0.41, 0.4, { 1 } } };
    for (const auto& [keying, repluck, firstReport, expected] : cases)
    {
        SCOPED_TRACE (testing::Message() << "keying " << keying << ", re-pluck at " << repluck << " s, reports from "
                                         << firstReport << " s");
        trial::PeriodCheck check (rate, keying);
        double phase = 0.0;
        std::vector<uint64_t> keys;
        std::vector<double> changes;
        for (uint64_t hop = 0; hop < static_cast<uint64_t> (0.7 * rate / 128); ++hop)
        {
            for (uint64_t i = 0; i < 128; ++i)
            {
                const double seconds = static_cast<double> (hop * 128 + i) / rate;
                phase += 440.0 * std::exp2 ((GlidePitch (seconds) - 69.0) / 12.0) / rate;
                const double age = seconds < repluck ? seconds : seconds - repluck;
                const double gain = 0.4 * std::exp (-age / 0.08);
                double x = 0.0;
                for (int h = 1; h <= 8; ++h)
                    x += gain / h * std::sin (2.0 * std::numbers::pi * h * phase + 0.5 * h);
                check.PushSample (static_cast<float> (x));
            }
            const double seconds = static_cast<double> ((hop + 1) * 128) / rate;
            auto frame = seconds < firstReport ? Frame (hop, {})
                         : seconds < 0.4       ? Frame (hop, { { 900, 52.0f, 164.8f } })
                                               : Frame (hop, { { 901, 54.0f, 185.0f } });
            check.Apply (frame, false, GlidePitch (seconds));
            if (seconds < firstReport)
                continue;
            ASSERT_EQ (frame.count, 1);
            if (keys.empty() || frame.notes[0].key != keys.back())
            {
                keys.push_back (frame.notes[0].key);
                changes.push_back (seconds);
            }
        }
        ASSERT_EQ (keys, expected);
        if (keys.size() == 2)
        {
            EXPECT_GE (changes[1], repluck);
            EXPECT_LE (changes[1], repluck + 0.015);
        }
    }
}
