#include "tracker_engine/stages/trial/SlideHold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
    constexpr uint64_t kOldKey = 5;
    constexpr uint64_t kArrivalKey = 9;
    constexpr uint64_t kMonoKey = 1;
    constexpr int32_t kSlideStart = 10;
    // The hop in which the slide test first succeeds: the monophonic pitch 0.75 semitone off the note and on the
    // same rounded note as in the hop before.
    constexpr int32_t kHoldStart = 12;

    // A single note at 52 under kOldKey that the player slides up by 0.4 semitone a hop over five hops, to 54.
    float MonoPitchAt (int32_t hop) { return 52.0f + 0.4f * static_cast<float> (std::clamp (hop - kSlideStart + 1, 0, 5)); }

    struct Hop
    {
        std::vector<TrackerNote> notes;
        trial::MonoEvidence evidence;
        bool removed = false;
    };

    // The hop as the tracker reports it while it stays on the old note; change it per test.
    Hop SlideHop (int32_t hop)
    {
        Hop h;
        h.notes = { { kOldKey, 52.0f, 164.8f } };
        h.evidence = { kMonoKey, MonoPitchAt (hop), 0.1f, true, true, true };
        return h;
    }

    std::vector<TrackerFrame> RunHops (int32_t rate, int32_t hops, const std::function<Hop (int32_t)>& script)
    {
        trial::SlideHold hold (rate);
        std::vector<TrackerFrame> frames;
        for (int32_t hop = 0; hop < hops; ++hop)
        {
            const Hop h = script (hop);
            TrackerFrame frame;
            frame.header = 128 * static_cast<uint64_t> (hop + 1);
            for (const auto& note : h.notes)
                frame.notes[frame.count++] = note;
            hold.Apply (frame, h.evidence, h.removed);
            frames.push_back (frame);
        }
        return frames;
    }

    bool IsHeld (const TrackerFrame& frame, int32_t hop)
    {
        return frame.count == 1 && frame.notes[0].key == kOldKey && frame.notes[0].pitch == MonoPitchAt (hop)
               && std::fabs (frame.notes[0].frequency - 440.0f * std::exp2 ((MonoPitchAt (hop) - 69.0f) / 12.0f)) < 1e-3f;
    }

    // The hops whose frame carries the held note.
    std::vector<int32_t> HeldHops (const std::vector<TrackerFrame>& frames)
    {
        std::vector<int32_t> held;
        for (int32_t hop = 0; hop < static_cast<int32_t> (frames.size()); ++hop)
            if (frames[static_cast<size_t> (hop)].notes[0].pitch != 52.0f && IsHeld (frames[static_cast<size_t> (hop)], hop))
                held.push_back (hop);
        return held;
    }

    std::vector<int32_t> Hops (int32_t first, int32_t last)
    {
        std::vector<int32_t> hops;
        for (int32_t hop = first; hop <= last; ++hop)
            hops.push_back (hop);
        return hops;
    }

    struct RateCase
    {
        int32_t rate;
        // Hops after the start within 40 ms and within the 30-ms gap.
        int32_t holdHops;
        int32_t gapHops;
    };
    // 1764 and 1920 samples of hold, 1323 and 1440 of gap.
    constexpr RateCase kRateCases[] = { { 44100, 13, 10 }, { 48000, 15, 11 } };
}

TEST (SlideHold, RateSetsTheLimits)
{
    EXPECT_EQ (trial::SlideHold (44100).MaxHoldSamples(), 1764);
    EXPECT_EQ (trial::SlideHold (48000).MaxHoldSamples(), 1920);
    EXPECT_EQ (trial::SlideHold (44100).GapSamples(), 1323);
    EXPECT_EQ (trial::SlideHold (48000).GapSamples(), 1440);
}

TEST (SlideHold, ASteadyNoteNeverHolds)
{
    const auto frames = RunHops (48000, 40, [] (int32_t) {
        Hop h = SlideHop (0);
        h.evidence.pitch = 52.05f;
        return h;
    });
    for (const auto& frame : frames)
        EXPECT_EQ (frame.notes[0].pitch, 52.0f);
}

// While the tracker stays on the old note, the slide is reported under the old key at the monophonic pitch for 40 ms.
TEST (SlideHold, ASlideKeepsTheOldKeyAtTheMonophonicPitchFor40ms)
{
    for (const auto& c : kRateCases)
        EXPECT_EQ (HeldHops (RunHops (c.rate, 40, SlideHop)), Hops (kHoldStart, kHoldStart + c.holdHops)) << c.rate;
}

TEST (SlideHold, AGapWithoutNotesIsBridgedFor30ms)
{
    for (const auto& c : kRateCases)
    {
        const auto frames = RunHops (c.rate, 40, [] (int32_t hop) {
            Hop h = SlideHop (hop);
            if (hop > kHoldStart)
                h.notes.clear();
            return h;
        });
        EXPECT_EQ (HeldHops (frames), Hops (kHoldStart, kHoldStart + c.gapHops)) << c.rate;
        EXPECT_EQ (frames[static_cast<size_t> (kHoldStart + c.gapHops + 1)].count, 0) << c.rate;
    }
}

// The tracker loses the note and reports the arrival under a new key three hops after it last showed the old one: the
// arrival goes out under the old key for as long as it is reported.
TEST (SlideHold, TheArrivalNoteTakesTheOldKeyWhilePresent)
{
    const int32_t lastOld = 14;
    const int32_t arrival = lastOld + 3;
    const int32_t arrivalEnds = 30;
    const auto frames = RunHops (48000, 36, [&] (int32_t hop) {
        Hop h = SlideHop (hop);
        if (hop > lastOld)
            h.notes.clear();
        if ((hop >= arrival && hop < arrivalEnds) || hop == arrivalEnds + 2)
            h.notes = { { kArrivalKey, 54.0f, 185.0f } };
        return h;
    });
    EXPECT_EQ (HeldHops (frames), Hops (kHoldStart, arrival - 1));
    for (int32_t hop = arrival; hop < arrivalEnds; ++hop)
    {
        ASSERT_EQ (frames[static_cast<size_t> (hop)].count, 1);
        EXPECT_EQ (frames[static_cast<size_t> (hop)].notes[0].key, kOldKey) << hop;
        EXPECT_EQ (frames[static_cast<size_t> (hop)].notes[0].pitch, 54.0f) << hop;
    }
    EXPECT_EQ (frames[arrivalEnds + 2].notes[0].key, kArrivalKey) << "the alias outlived a frame without its key";
}

// A fresh attack (the level rising 1.85 times) holds nothing. A hop in which the audition removed a note starts no hold
// and ends a running one; the slide still in the history may start a new hold at a later hop.
TEST (SlideHold, ARePluckOrAnAuditionRemovalHoldsNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (int32_t, Hop&)> change;
        std::vector<int32_t> held;
    };
    const Case cases[] = {
        { "level rise", [] (int32_t hop, Hop& h) { h.evidence.level = hop >= kSlideStart ? 0.19f : 0.1f; }, {} },
        // The next hop fails the test (its rounded monophonic pitch differs from the hop before); the one after
        // passes.
        { "removal in the first hop", [] (int32_t hop, Hop& h) { h.removed = hop == kHoldStart; },
          Hops (kHoldStart + 2, kHoldStart + 17) },
        { "removal while holding", [] (int32_t hop, Hop& h) { h.removed = hop == kHoldStart + 2; },
          [] {
              auto held = Hops (kHoldStart, kHoldStart + 1);
              const auto again = Hops (kHoldStart + 3, kHoldStart + 18);
              held.insert (held.end(), again.begin(), again.end());
              return held;
          }() },
    };
    for (const auto& c : cases)
    {
        const auto frames = RunHops (48000, 40, [&] (int32_t hop) {
            Hop h = SlideHop (hop);
            c.change (hop, h);
            return h;
        });
        EXPECT_EQ (HeldHops (frames), c.held) << c.name;
    }
}

// Two notes within half a semitone, one under the previous key, keep the history's key for at most two hops: a slide
// across two such hops is still held, across three it is not.
TEST (SlideHold, ADoubledReportCarriesTheKeyForTwoHopsAtMost)
{
    for (const int32_t doubledHops : { 2, 3 })
    {
        const auto frames = RunHops (48000, 40, [&] (int32_t hop) {
            Hop h = SlideHop (hop);
            if (hop >= kSlideStart - doubledHops && hop < kSlideStart)
                h.notes.push_back ({ 7, 52.3f, 166.0f });
            return h;
        });
        EXPECT_EQ (HeldHops (frames).empty(), doubledHops == 3) << doubledHops << " doubled hops";
    }
}
