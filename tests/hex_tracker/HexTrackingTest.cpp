#include "tests/hex_tracker/HexRecordings.h"
#include "tools/track_offline/HexTrackerRun.h"
#include "tools/track_offline/TrackScore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

// The hexaphonic tracker on generated hex recordings (the plucked strings on channels 0 to 5 of eight, leaking into
// their neighbours at -26 dB) at both rates: single notes, strummed chords and noise alone. It may not fall below the
// F1 and string accuracy or rise above the latencies and false notes it was measured at (hex-tracking-baseline.tsv:
// name, F1, string accuracy, latency median and 90th percentile in ms, false notes per minute; record new figures the
// test prints when the tracker improves). The notes heard are printed with their keys and strings.
namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr double kStringMargin = 0.02;
    constexpr double kLatencyMarginMs = 2.0;
    constexpr double kLatencyP90MarginMs = 4.0;
    constexpr double kFalseNotesMargin = 5.0;

    struct Baseline
    {
        double f1 = 0.0;
        double stringAccuracy = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
        double falseNotesPerMinute = 0.0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        std::map<std::string, Baseline> baselines;
        std::ifstream file (QUORVANE_HEX_TRACKING_BASELINE);
        std::string line;
        while (std::getline (file, line))
        {
            if (line.empty() || line.front() == '#')
                continue;
            std::istringstream fields (line);
            std::string name;
            Baseline b;
            if (fields >> name >> b.f1 >> b.stringAccuracy >> b.latencyMedianMs >> b.latencyP90Ms >> b.falseNotesPerMinute)
                baselines[name] = b;
        }
        return baselines;
    }

    void Measure (const std::string& name, const HexRecordings::Recording& recording)
    {
        SCOPED_TRACE (name);
        const double seconds = (double) recording.channels.front().size() / recording.sampleRate;
        const auto heard = RunHexTracker (recording.channels, recording.sampleRate);
        const auto score = ScoreTracking (recording.truth, heard, seconds);
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t"
                  << score.stringAccuracy.value_or (-1.0) << "\t" << std::setprecision (1)
                  << score.latencyMedianMs.value_or (-1.0) << "\t" << score.latencyP90Ms.value_or (-1.0) << "\t"
                  << score.falseNotesPerMinute << "\t# " << FormatSummaryLine (score) << "\n# heard: onset, offset, key, pitch, -, string\n"
                  << FormatNoteList (NoteListOf (heard)) << std::flush;

        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const Baseline& b = found->second;
        EXPECT_LE (score.falseNotesPerMinute, b.falseNotesPerMinute + kFalseNotesMargin);
        if (recording.truth.empty())
            return;
        EXPECT_GE (score.f1, b.f1 - kF1Margin);
        ASSERT_TRUE (score.stringAccuracy.has_value());
        EXPECT_GE (*score.stringAccuracy, b.stringAccuracy - kStringMargin);
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, b.latencyMedianMs + kLatencyMarginMs);
        EXPECT_LE (*score.latencyP90Ms, b.latencyP90Ms + kLatencyP90MarginMs);
    }
}

TEST (HexTracking, SingleNotesAcrossTheStrings)
{
    for (const int rate : { 44100, 48000 })
        Measure ("single-" + std::to_string (rate), HexRecordings::SingleNotes (rate));
}

TEST (HexTracking, StrummedChords)
{
    for (const int rate : { 44100, 48000 })
        Measure ("chords-" + std::to_string (rate), HexRecordings::Chords (rate));
}

TEST (HexTracking, NoNotesInNoise)
{
    for (const int rate : { 44100, 48000 })
        Measure ("noise-" + std::to_string (rate), HexRecordings::Noise (rate, 1.5));
}
