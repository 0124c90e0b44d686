#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/BowedStrings.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/track_offline/CelloTrackerRun.h"
#include "tools/track_offline/TrackScore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>

// The cello tracker on scales and double stops (fifths, thirds and sixths) in each range of its reel, bowed by the
// string-section model and played by the General MIDI sound font's contrabass, cello, viola and violin. Most notes
// and both notes of most double stops are heard on their keys, with no lower F1 or double-stop recall, no later and
// with no more octave errors than measured (cello-tracking-baseline.tsv holds the figures: name, F1 at the 50 ms
// onset window the guitar tracker is scored at, F1 at 100 ms, double-stop recall, latency median in ms, octave
// errors; record new ones the test prints when the tracker improves).
namespace
{
    constexpr double kMargin = 0.05;
    constexpr double kLatencyMarginMs = 10.0;
    constexpr double kNoteSeconds = 0.3;
    constexpr double kStopSeconds = 0.6;

    struct Range
    {
        const char* name;
        int lowest;
        int program;
    };

    const Range kRanges[] = { { "bass", 28, 43 }, { "cello", 36, 42 }, { "viola", 48, 41 }, { "violin", 55, 40 } };

    struct Phrase
    {
        // Notes of one onset sound together.
        std::vector<std::vector<int>> chords;
        double seconds = 0.0;
    };

    // A major scale up from the lowest note over the octaves given, then a fifth, a major third and a major sixth
    // above the fifth of the scale.
    Phrase ScaleAndDoubleStops (int lowest, int octaves)
    {
        Phrase phrase;
        const int steps[] = { 0, 2, 4, 5, 7, 9, 11 };
        for (int o = 0; o < octaves; ++o)
            for (const int step : steps)
                phrase.chords.push_back ({ lowest + 12 * o + step });
        phrase.chords.push_back ({ lowest + 12 * octaves });
        const int base = lowest + 7;
        phrase.chords.push_back ({ base, base + 7 });
        phrase.chords.push_back ({ base + 5, base + 9 });
        phrase.chords.push_back ({ base + 2, base + 11 });
        return phrase;
    }

    struct Recording
    {
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    template <typename Add>
    double Lay (const Phrase& phrase, Add&& add)
    {
        double time = 0.2;
        for (const auto& chord : phrase.chords)
        {
            const double length = chord.size() > 1 ? kStopSeconds : kNoteSeconds;
            for (const int key : chord)
                add (time, length, key);
            time += length + 0.06;
        }
        return time + 0.3;
    }

    Recording Bowed (int lowest, int rate)
    {
        std::vector<BowedStrings::BowedNote> notes;
        // The cello's scale runs from C2 to C4.
        const double seconds = Lay (ScaleAndDoubleStops (lowest, lowest == 36 ? 2 : 1), [&notes] (double onset, double length, int key) {
            notes.push_back ({ onset, length, key, 0.5f });
        });
        auto played = BowedStrings::Play (notes, rate, seconds, static_cast<uint32_t> (lowest));
        return { std::move (played.mono), std::move (played.truth) };
    }

    std::vector<SampledGuitar::PhraseNote> Sampled (int lowest)
    {
        std::vector<SampledGuitar::PhraseNote> notes;
        Lay (ScaleAndDoubleStops (lowest, 1), [&notes] (double onset, double length, int key) {
            notes.push_back ({ onset, length, key, 100 });
        });
        return notes;
    }

    struct Baseline
    {
        double f1 = 0.0;
        double wideF1 = 0.0;
        double stopRecall = 0.0;
        double latencyMedianMs = 0.0;
        int octaveErrors = 0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        return ReadBaselineTable<Baseline> (QUORVANE_CELLO_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::wideF1, &Baseline::stopRecall,
                                            &Baseline::latencyMedianMs,
                                            &Baseline::octaveErrors);
    }

    // The most notes heard at one time.
    int MostAtOnce (const std::vector<TrackedNote>& heard)
    {
        int most = 0;
        for (const auto& a : heard)
            most = std::max (most, (int) std::count_if (heard.begin(), heard.end(), [&a] (const TrackedNote& b) {
                                        return b.onset <= a.onset && b.offset >= a.onset;
                                    }));
        return most;
    }

    void Measure (const std::string& name, const Recording& recording, int rate, int lowest)
    {
        SCOPED_TRACE (name);
        const auto heard = RunCelloTracker (recording.mono, rate, lowest);
        const double duration = (double) recording.mono.size() / rate;
        const auto score = ScoreTracking (recording.truth, heard, duration);
        ScoreOptions wide;
        wide.onsetWindow = 0.1;
        const auto wideScore = ScoreTracking (recording.truth, heard, duration, wide);
        std::vector<TruthNote> stops;
        for (const auto& note : recording.truth)
            if (std::count_if (recording.truth.begin(), recording.truth.end(), [&note] (const TruthNote& other) {
                    return other.onset == note.onset;
                }) > 1)
                stops.push_back (note);
        const auto stopScore = ScoreTracking (stops, heard, duration);

        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << wideScore.f1 << "\t"
                  << stopScore.recall << "\t" << std::setprecision (1) << score.latencyMedianMs.value_or (-1.0) << "\t"
                  << score.octaveErrors << "\t# " << FormatSummaryLine (score) << std::endl;

        EXPECT_LE (MostAtOnce (heard), 2);
        // Most notes are heard on their key at all, however late a bowed attack lets them start.
        ScoreOptions late;
        late.onsetWindow = 0.15;
        EXPECT_GE (ScoreTracking (recording.truth, heard, duration, late).recall, 0.6);
        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        EXPECT_GE (score.f1, found->second.f1 - kMargin);
        EXPECT_GE (wideScore.f1, found->second.wideF1 - kMargin);
        EXPECT_GE (stopScore.recall, found->second.stopRecall - kMargin);
        EXPECT_LE (score.octaveErrors, found->second.octaveErrors);
        if (found->second.latencyMedianMs >= 0.0)
        {
            ASSERT_TRUE (score.latencyMedianMs.has_value());
            EXPECT_LE (*score.latencyMedianMs, found->second.latencyMedianMs + kLatencyMarginMs);
        }
    }
}

TEST (CelloTracking, BowedScalesAndDoubleStops)
{
    for (const auto& range : kRanges)
        Measure (std::string ("bowed-") + range.name, Bowed (range.lowest, 44100), 44100, range.lowest);
    Measure ("bowed-viola-48000", Bowed (48, 48000), 48000, 48);
}

TEST (CelloTracking, SampledScalesAndDoubleStops)
{
    for (const auto& range : kRanges)
    {
        std::string error;
        auto rendered = SampledGuitar::Render (Sampled (range.lowest), range.program, 44100, error);
        if (! rendered && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (rendered) << error;
        Measure (std::string ("gm-") + range.name, { std::move (rendered->mono), std::move (rendered->truth) }, 44100,
                 range.lowest);
    }
}
