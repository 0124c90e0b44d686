#include "tests/hex_tracker/HexRecordings.h"
#include "tests/support/BaselineTable.h"
#include "tools/track_offline/HexTrackerRun.h"
#include "tools/track_offline/TrackScore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

// The hexaphonic trackers on generated hex recordings (the plucked strings on channels 0 to 5 of eight, leaking into
// their neighbours at -26 dB, or -20 dB where both trackers are compared): single notes, strummed chords, double stops
// on neighbouring strings and noise alone. Neither may fall below the F1 and string accuracy or rise above the
// latencies and false notes it was measured at (hex-tracking-baseline.tsv: name, F1, string accuracy, latency median
// and 90th percentile in ms, false notes per minute; record new figures the test prints when a tracker improves).
namespace
{
    using HexTrackerRun = std::function<std::vector<TrackedNote> (const std::vector<std::vector<float>>&, int32_t)>;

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
        return ReadBaselineTable<Baseline> (QUORVANE_HEX_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::stringAccuracy, &Baseline::latencyMedianMs,
                                            &Baseline::latencyP90Ms, &Baseline::falseNotesPerMinute);
    }

    TrackScore Score (const HexRecordings::Recording& recording, const std::vector<TrackedNote>& heard)
    {
        const double seconds = (double) recording.channels.front().size() / recording.sampleRate;
        return ScoreTracking (recording.truth, heard, seconds);
    }

    void HoldToBaseline (const std::string& name, const TrackScore& score, bool played)
    {
        SCOPED_TRACE (name);
        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const Baseline& b = found->second;
        EXPECT_LE (score.falseNotesPerMinute, b.falseNotesPerMinute + kFalseNotesMargin);
        if (! played)
            return;
        EXPECT_GE (score.f1, b.f1 - kF1Margin);
        ASSERT_TRUE (score.stringAccuracy.has_value());
        EXPECT_GE (*score.stringAccuracy, b.stringAccuracy - kStringMargin);
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, b.latencyMedianMs + kLatencyMarginMs);
        EXPECT_LE (*score.latencyP90Ms, b.latencyP90Ms + kLatencyP90MarginMs);
    }

    // A baseline line of the figures.
    std::string Figures (const std::string& name, const TrackScore& score)
    {
        std::ostringstream line;
        line << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t"
             << score.stringAccuracy.value_or (-1.0) << "\t" << std::setprecision (1)
             << score.latencyMedianMs.value_or (-1.0) << "\t" << score.latencyP90Ms.value_or (-1.0) << "\t"
             << score.falseNotesPerMinute;
        return line.str();
    }

    // The expressive tracker's figures, with the notes it heard (onset, offset, key, pitch, -, string).
    void Measure (const std::string& name, const HexRecordings::Recording& recording)
    {
        const auto heard = RunHexTracker (recording.channels, recording.sampleRate);
        const auto score = Score (recording, heard);
        std::cout << Figures (name, score) << "\t# " << FormatSummaryLine (score)
                  << "\n# heard: onset, offset, key, pitch, -, string\n" << FormatNoteList (NoteListOf (heard))
                  << std::flush;
        HoldToBaseline (name, score, ! recording.truth.empty());
    }

    constexpr double kStrongerBleedDb = -20.0;

    // Both trackers' figures on one recording, one baseline line each and a line of the two side by side: F1, string
    // accuracy, latency median / 90th percentile.
    void CompareTrackers (const std::string& recordingName, const HexRecordings::Recording& recording)
    {
        const std::pair<std::string, HexTrackerRun> trackers[] {
            { "hex", RunHexTracker },
            { "hex-flash", [] (const auto& channels, int32_t rate) { return RunHexFlashTracker (channels, rate); } },
        };
        std::ostringstream sideBySide;
        sideBySide << "# " << recordingName << ", bleed " << kStrongerBleedDb << " dB";
        for (const auto& [trackerName, run] : trackers)
        {
            const std::string name = trackerName + ":bleed20-" + recordingName;
            const auto score = Score (recording, run (recording.channels, recording.sampleRate));
            std::cout << Figures (name, score) << "\t# " << FormatSummaryLine (score) << "\n";
            sideBySide << (trackerName == "hex" ? " | Tavrel 3 HEX: " : " | Tavrel 3 HEX FLASH: ") << std::fixed
                       << std::setprecision (3) << score.f1 << " " << score.stringAccuracy.value_or (-1.0) << " "
                       << std::setprecision (1) << score.latencyMedianMs.value_or (-1.0) << "/"
                       << score.latencyP90Ms.value_or (-1.0) << " ms";
            HoldToBaseline (name, score, true);
        }
        std::cout << sideBySide.str() << "\n" << std::flush;
    }

    int NotesOnString (const std::vector<TrackedNote>& notes, int string)
    {
        return (int) std::count_if (notes.begin(), notes.end(), [string] (const TrackedNote& n) { return n.string == string; });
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

// Both trackers on the same recordings with the strings bleeding 20 dB down into their neighbours, side by side
// ("Tavrel 3 HEX" is the expressive tracker, "Tavrel 3 HEX FLASH" the fast one), each held to its own baseline.
TEST (HexTracking, BothTrackersOnSingleNotesWithStrongerBleed)
{
    CompareTrackers ("single-44100", HexRecordings::SingleNotes (44100, kStrongerBleedDb));
}

TEST (HexTracking, BothTrackersOnChordsWithStrongerBleed)
{
    CompareTrackers ("chords-48000", HexRecordings::Chords (48000, kStrongerBleedDb));
}

TEST (HexTracking, BothTrackersOnDoubleStopsWithStrongerBleed)
{
    CompareTrackers ("double-stops-48000", HexRecordings::DoubleStops (48000, kStrongerBleedDb));
}

// Notes on string 3 alone, heard 20 dB down on strings 2 and 4, with the string gates low enough for string 2's core to
// hear that bleed: it rings more strongly in string 3's core than in its neighbours', so nothing starts on strings 2
// and 4. The same string 2 channel with string 3's own channel silent does start notes on string 2: only the string
// check keeps them out.
TEST (HexTracking, BleedRingingMoreStronglyOnTheNextStringStartsNothing)
{
    constexpr int rate = 48000;
    constexpr float lowGate = 0.05f;
    PluckedGuitar guitar (rate, 51);
    double time = 0.1;
    for (const int fret : { 0, 2, 5, 3 })
    {
        PluckedNote note;
        note.onset = time;
        note.duration = 0.35;
        note.string = 3;
        note.pitch = PluckedGuitar::kStandardTuning[3] + fret;
        note.velocity = 0.9f;
        guitar.Add (note);
        time += 0.4;
    }
    auto recording = HexRecordings::FromGuitar (guitar, time + 0.2, rate, 17, kStrongerBleedDb);

    const auto heard = RunHexFlashTracker (recording.channels, rate, lowGate);
    std::cout << "# heard: onset, offset, key, pitch, -, string\n" << FormatNoteList (NoteListOf (heard));
    EXPECT_EQ (NotesOnString (heard, 2), 0);
    EXPECT_EQ (NotesOnString (heard, 4), 0);
    const auto score = Score (recording, heard);
    EXPECT_EQ (score.matched, 4) << FormatSummaryLine (score);
    EXPECT_EQ (score.stringAccuracy, 1.0);

    std::fill (recording.channels[3].begin(), recording.channels[3].end(), 0.0f);
    const auto withoutString3 = RunHexFlashTracker (recording.channels, rate, lowGate);
    std::cout << "# string 3 silent: heard\n" << FormatNoteList (NoteListOf (withoutString3)) << std::flush;
    EXPECT_GE (NotesOnString (withoutString3, 2), 3);
}
