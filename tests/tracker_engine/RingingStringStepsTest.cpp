#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/scorer/ReattackWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

// Where the core tracker loses a note picked over a ringing one, hop by hop on the plucked-string fixture. The upper
// note's fundamental lies within 35 Hz of a partial of the ringing note (its second for the octave, and for every low
// note of the fixture also for the major seventh and minor ninth), so the new-pitch verification is abandoned on
// every hop while the low note sounds. An unverified note gets no held-note re-check, so it lasts exactly as long as
// the fast network keeps admitting it: once its score falls to the held-note floor (0.7 x 0.9) the slot is released
// after the release hops, however long the string rings. Whether such a note is held is the fast network's weights'
// alone.
namespace
{
    // Every pitch's slot and scores at the end of one hop.
    struct Hop
    {
        double time = 0.0;
        std::array<uint64_t, 128> key {};
        std::array<bool, 128> admitted {};
        std::array<bool, 128> onsetChecked {};
        std::array<float, 128> fast {};
        // The repeat network on the learned repeat history, 0 where it was not asked.
        std::array<float, 128> repeat {};
    };

    void RecordHop (void* context, LearnedAdmissionScorer& scorer)
    {
        scorer.RunHop();
        auto& hop = static_cast<std::vector<Hop>*> (context)->emplace_back();
        hop.time = static_cast<double> (scorer.sampleCount) / scorer.configuration.sampleRate;
        for (size_t p = 0; p < hop.key.size(); ++p)
        {
            hop.key[p] = scorer.slots[p].noteKey;
            hop.admitted[p] = scorer.pitchScores.admitted[p];
            hop.onsetChecked[p] = scorer.slots[p].onsetChecked;
            hop.fast[p] = scorer.pitchScores.admission[p];
            hop.repeat[p] = scorer.pitchScores.learnedRepeat[p];
        }
    }

    class RingingStringSteps : public testing::TestWithParam<int>
    {
    };
}

TEST_P (RingingStringSteps, AnUpperNoteOverARingingOneLastsOnlyWhileTheFastNetworkAdmitsIt)
{
    const int rate = GetParam();
    const auto recording = GuitarPhrases::OverARingingNote (rate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 2, 0.9f, 1.1f);
    std::vector<Hop> hops;
    tracker->scorer.hopStep = { &RecordHop, &hops };
    tracker->Process (recording.mono.data(), recording.mono.size(), nullptr, nullptr);
    const int releaseHops = tracker->scorer.holdHops;
    const auto hops60Ms = static_cast<int> (std::ceil (0.06 * rate / 128.0));

    int endedEarly = 0;
    for (size_t pair = 0; 2 * pair + 1 < recording.truth.size(); ++pair)
    {
        const auto low = static_cast<size_t> (recording.truth[2 * pair].key);
        const auto upper = static_cast<size_t> (recording.truth[2 * pair + 1].key);
        const double from = recording.truth[2 * pair + 1].onset, to = recording.truth[2 * pair].offset;
        SCOPED_TRACE (testing::Message() << "MIDI " << upper << " over " << low << " at " << from << " s");
        int lastAdmitted = -1;
        for (int i = 0; i < (int) hops.size(); ++i)
        {
            const auto& hop = hops[(size_t) i];
            if (hop.time < from || hop.time > to)
                continue;
            if (hop.key[low] != 0)
                EXPECT_FALSE (hop.onsetChecked[upper]) << "verified beside the low note at " << hop.time << " s";
            if (hop.admitted[upper])
            {
                lastAdmitted = i;
                continue;
            }
            // Released on this hop while the low note sounds on under its key for 60 ms or more: no hop since the
            // last admitted one re-admitted it (the re-check would have), and the fast score stayed at the held-note
            // floor or under.
            const auto& ahead = hops[std::min (hops.size() - 1, (size_t) (i + hops60Ms))];
            if (hops[(size_t) i - 1].key[upper] != 0 && hop.key[upper] == 0 && hop.key[low] != 0
                && ahead.key[low] == hop.key[low])
            {
                ++endedEarly;
                ASSERT_GE (lastAdmitted, 0);
                // The release hops, or two where the note's recent harmonics fell well under its long window's.
                EXPECT_TRUE (i - lastAdmitted == releaseHops || i - lastAdmitted == 2)
                    << "released " << i - lastAdmitted << " hops after its last admission, at " << hop.time << " s";
                for (int j = lastAdmitted + 1; j <= i; ++j)
                    EXPECT_LE (hops[(size_t) j].fast[upper], 0.63f) << hops[(size_t) j].time << " s";
            }
        }
    }
    // With the installed weights one octave a rate ends this way (E4 over E3 at 44.1 kHz after 0.45 s, A3 over A2
    // at 48 kHz after 30 ms); better weights may bring the count to 0.
    RecordProperty ("ended_early", endedEarly);
}

// A re-pluck of a ringing string that the core tracker hears as one note: the repeat network sees the strike (its
// score returns above the floor at which it counts), but in those hops the fast network scores the string's own pitch
// under the held-note floor; the re-attack watch runs only on admitted hops, so it never sees the return on two of
// them. Or the repeat network's return stays under its floor.
TEST_P (RingingStringSteps, ARepluckHeardAsOneNoteIsLostWhereTheWatchMissesTheReturn)
{
    const int rate = GetParam();
    const auto recording = GuitarPhrases::Replucks (rate);
    auto tracker = std::make_unique<GuitarTracker> (StockConfig (rate), 2, 0.9f, 1.1f);
    std::vector<Hop> hops;
    tracker->scorer.hopStep = { &RecordHop, &hops };
    tracker->Process (recording.mono.data(), recording.mono.size(), nullptr, nullptr);

    int unadmittedReturns = 0, weakReturns = 0;
    for (const auto& strike : recording.truth)
    {
        SCOPED_TRACE (testing::Message() << "MIDI " << strike.key << " at " << strike.onset << " s");
        const auto p = static_cast<size_t> (strike.key);
        uint64_t ringing = 0;
        bool heard = false;
        int returned = 0, returnedAdmitted = 0, run = 0, longestAdmittedRun = 0;
        for (const auto& hop : hops)
        {
            if (hop.time < strike.onset)
            {
                ringing = hop.key[p];
                continue;
            }
            if (hop.time > strike.onset + 0.06)
                break;
            heard = heard || (hop.key[p] != 0 && hop.key[p] != ringing);
            const bool high = hop.repeat[p] > ReattackWatch::kRepeatFloor;
            returned += high ? 1 : 0;
            if (! hop.admitted[p])
                continue;
            returnedAdmitted += high ? 1 : 0;
            run = high ? run + 1 : 0;
            longestAdmittedRun = std::max (longestAdmittedRun, run);
        }
        if (ringing == 0 || heard)
            continue;
        EXPECT_LT (longestAdmittedRun, 2);
        if (returned >= 2)
        {
            ++unadmittedReturns;
            EXPECT_GT (returned, returnedAdmitted);
        }
        else
            ++weakReturns;
    }
    // With the installed weights: the A string's strikes 250 and 350 ms apart (and 150 ms at 48 kHz) return while
    // unadmitted; the D string's first (150 ms) peaks at 0.80 or 0.71 against the floor of 0.835.
    RecordProperty ("unadmitted_returns", unadmittedReturns);
    RecordProperty ("weak_returns", weakReturns);
}

INSTANTIATE_TEST_SUITE_P (Rates, RingingStringSteps, testing::Values (44100, 48000));
