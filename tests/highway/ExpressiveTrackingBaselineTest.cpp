#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/track_offline/ExpressiveTracker.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

// Holds the expressive model (recogniser plus highway tracker) to the figures it was measured at: on chords the note
// F1, octave errors, false notes and onset latency, side by side with the polyphonic model; on bends, vibrato and
// slides the note ids per played note and the pitch error against the played curve. When the tracker improves,
// record the new figures the test prints in expressive-tracking-baseline.tsv.
namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr int kOctaveErrorMargin = 1;
    constexpr double kFalseNotesMarginPerMinute = 2.0;
    constexpr double kLatencyMedianMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;
    constexpr double kIdsMargin = 0.1;
    constexpr double kCentsMargin = 3.0;
    constexpr double kOnsetWindow = 0.100;
    // Pitch is compared from this long after the onset until this long before the offset.
    constexpr double kPitchSettle = 0.100;
    constexpr double kPitchTail = 0.050;

    std::map<std::string, std::vector<double>> ReadBaselines()
    {
        std::map<std::string, std::vector<double>> baselines;
        std::ifstream file (QUORVANE_EXPRESSIVE_TRACKING_BASELINE);
        std::string line;
        while (std::getline (file, line))
        {
            if (line.empty() || line.front() == '#')
                continue;
            std::istringstream fields (line);
            std::string name;
            fields >> name;
            double value = 0.0;
            auto& figures = baselines[name];
            while (fields >> value)
                figures.push_back (value);
        }
        return baselines;
    }

    std::vector<TrackedNote> RunExpressive (const std::vector<float>& samples, int rate)
    {
        auto tracker = ExpressiveTracker::Create (rate);
        EXPECT_NE (tracker, nullptr);
        return tracker != nullptr ? RunTracker (*tracker, samples, rate) : std::vector<TrackedNote> {};
    }

    TrackScore Score (const std::vector<TruthNote>& truth, const std::vector<TrackedNote>& heard, size_t samples, int rate)
    {
        ScoreOptions options;
        options.onsetWindow = kOnsetWindow;
        return ScoreTracking (truth, heard, static_cast<double> (samples) / rate, options);
    }

    void MeasureChords (const std::string& name, const std::vector<float>& samples, int rate,
                        const std::vector<TruthNote>& truth, const std::map<std::string, std::vector<double>>& baselines)
    {
        SCOPED_TRACE (name);
        const auto expressive = Score (truth, RunExpressive (samples, rate), samples.size(), rate);
        auto poly = CreateTracker (TrackerKind::Polyphonic, rate);
        const auto polyScore = Score (truth, RunTracker (*poly, samples, rate), samples.size(), rate);
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << expressive.f1 << "\t"
                  << expressive.octaveErrors << "\t" << std::setprecision (1) << expressive.falseNotesPerMinute << "\t"
                  << expressive.latencyMedianMs.value_or (0.0) << "\t" << expressive.latencyP90Ms.value_or (0.0)
                  << "\t# expressive " << FormatSummaryLine (expressive) << " | poly " << FormatSummaryLine (polyScore)
                  << std::endl;

        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const auto& b = found->second;
        ASSERT_EQ (b.size(), 5u);
        EXPECT_GE (expressive.f1, b[0] - kF1Margin);
        EXPECT_LE (expressive.octaveErrors, b[1] + kOctaveErrorMargin);
        EXPECT_LE (expressive.falseNotesPerMinute, b[2] + kFalseNotesMarginPerMinute);
        if (truth.empty())
            return;
        ASSERT_TRUE (expressive.latencyMedianMs.has_value());
        EXPECT_LE (*expressive.latencyMedianMs, b[3] + kLatencyMedianMarginMs);
        EXPECT_LE (*expressive.latencyP90Ms, b[4] + kLatencyP90MarginMs);
    }

    struct MovingFigures
    {
        int played = 0;
        int heard = 0;
        // Distinct note ids among the heard notes that follow a played note.
        double idsPerNote = 0.0;
        double centsMedian = 0.0;
        double centsP90 = 0.0;
        // The same p90 against the played curve delayed by the lag (0 to 60 ms) that fits best: the error left
        // once the analysis windows' delay is set aside.
        double alignedCentsP90 = 0.0;
        double alignedLagMs = 0.0;
        double latencyMedianMs = 0.0;
    };

    double Percentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        const auto index = static_cast<size_t> (std::min<double> (values.size() - 1, std::floor (fraction * values.size())));
        return values[index];
    }

    // A played note with its pitch curve (seconds into the note to fractional MIDI note).
    struct PlayedCurve
    {
        double onset = 0.0;
        double duration = 0.0;
        std::function<double (double)> pitchAt;
    };

    std::vector<PlayedCurve> CurvesOf (const std::vector<PluckedNote>& notes)
    {
        std::vector<PlayedCurve> curves;
        for (const auto& note : notes)
            curves.push_back ({ note.onset, note.duration, [note] (double t) { return PluckedGuitar::PitchAt (note, t); } });
        return curves;
    }

    std::vector<PlayedCurve> CurvesOf (const std::vector<SampledGuitar::PhraseNote>& notes)
    {
        std::vector<PlayedCurve> curves;
        for (const auto& note : notes)
            curves.push_back ({ note.onset, note.duration, [note] (double t) { return SampledGuitar::PitchAt (note, t); } });
        return curves;
    }

    // A heard note follows a played one when it starts within the onset window of it, or while it sounds, on a key
    // within a semitone and a half of the pitch played at that moment.
    MovingFigures MeasureMoving (const std::vector<PlayedCurve>& played, const std::vector<TrackedNote>& heard)
    {
        MovingFigures figures;
        constexpr int lagSteps = 13;
        constexpr double lagStep = 0.005;
        std::vector<double> cents;
        std::vector<double> lagged[lagSteps];
        std::vector<double> latencies;
        double ids = 0.0;
        for (const auto& note : played)
        {
            const double offset = note.onset + note.duration;
            std::set<int32_t> followers;
            double firstOnset = -1.0;
            for (const auto& h : heard)
            {
                if (h.onset < note.onset - kOnsetWindow || h.onset > offset)
                    continue;
                const double played = note.pitchAt (std::max (0.0, h.onset - note.onset));
                if (std::abs (h.key - played) > 1.5)
                    continue;
                followers.insert (h.nid);
                if (firstOnset < 0.0 || h.onset < firstOnset)
                    firstOnset = h.onset;
                for (const auto& point : h.pitch)
                {
                    if (point.time < note.onset + kPitchSettle || point.time > offset - kPitchTail)
                        continue;
                    cents.push_back (100.0 * std::abs (point.pitch - note.pitchAt (point.time - note.onset)));
                    for (int l = 0; l < lagSteps; ++l)
                        lagged[l].push_back (100.0 * std::abs (point.pitch - note.pitchAt (point.time - l * lagStep - note.onset)));
                }
            }
            ++figures.played;
            if (followers.empty())
                continue;
            ++figures.heard;
            ids += static_cast<double> (followers.size());
            latencies.push_back (1000.0 * (firstOnset - note.onset));
        }
        figures.idsPerNote = figures.heard > 0 ? ids / figures.heard : 0.0;
        figures.centsMedian = Percentile (cents, 0.5);
        figures.centsP90 = Percentile (cents, 0.9);
        figures.latencyMedianMs = Percentile (latencies, 0.5);
        figures.alignedCentsP90 = figures.centsP90;
        for (int l = 0; l < lagSteps; ++l)
            if (Percentile (lagged[l], 0.9) < figures.alignedCentsP90)
            {
                figures.alignedCentsP90 = Percentile (lagged[l], 0.9);
                figures.alignedLagMs = 1000.0 * l * lagStep;
            }
        return figures;
    }

    void CheckMoving (const std::string& name, const std::vector<float>& samples, const std::vector<PlayedCurve>& played,
                      int rate, const std::map<std::string, std::vector<double>>& baselines)
    {
        SCOPED_TRACE (name);
        const auto figures = MeasureMoving (played, RunExpressive (samples, rate));
        auto poly = CreateTracker (TrackerKind::Polyphonic, rate);
        const auto polyFigures = MeasureMoving (played, RunTracker (*poly, samples, rate));
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << figures.heard << "\t" << figures.idsPerNote
                  << "\t" << std::setprecision (1) << figures.centsMedian << "\t" << figures.centsP90 << "\t"
                  << figures.alignedCentsP90 << "\t" << figures.latencyMedianMs << "\t# " << figures.played
                  << " played; p90 aligned at a lag of " << figures.alignedLagMs << " ms | poly: heard "
                  << polyFigures.heard << " ids/note " << std::setprecision (2) << polyFigures.idsPerNote
                  << " cents " << std::setprecision (1) << polyFigures.centsMedian << "/" << polyFigures.centsP90
                  << " aligned " << polyFigures.alignedCentsP90 << std::endl;

        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const auto& b = found->second;
        ASSERT_EQ (b.size(), 6u);
        EXPECT_GE (figures.heard, static_cast<int> (b[0]));
        EXPECT_LE (figures.idsPerNote, b[1] + kIdsMargin);
        EXPECT_LE (figures.centsMedian, b[2] + kCentsMargin);
        EXPECT_LE (figures.centsP90, b[3] + kCentsMargin);
        EXPECT_LE (figures.alignedCentsP90, b[4] + kCentsMargin);
        EXPECT_LE (figures.latencyMedianMs, b[5] + kLatencyMedianMarginMs);
    }
}

TEST (ExpressiveTrackingBaseline, PluckedChordsAndDyads)
{
    const auto baselines = ReadBaselines();
    for (const int rate : { 44100, 48000 })
    {
        for (const auto& fixture : GuitarPhrases::PluckedChordFixtures (rate))
            MeasureChords (fixture.name, fixture.mono, rate, fixture.truth, baselines);
    }
}

// Ten seconds of pink noise and mains hum together at -70 dBFS.
TEST (ExpressiveTrackingBaseline, NoiseAndHum)
{
    const auto baselines = ReadBaselines();
    for (const int rate : { 44100, 48000 })
    {
        const auto background = GuitarPhrases::NoiseAndHum (rate);
        MeasureChords (background.name, background.mono, rate, {}, baselines);
    }
}

TEST (ExpressiveTrackingBaseline, SampledGuitarChords)
{
    const auto baselines = ReadBaselines();
    for (const auto& fixture : GuitarPhrases::SampledChordFixtures())
    {
        std::string error;
        const auto recording = SampledGuitar::Render (GuitarPhrases::SampledChords(), fixture.program, fixture.rate, error);
        if (! recording && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (recording) << error;
        MeasureChords (fixture.name, recording->mono, fixture.rate, recording->truth, baselines);
    }
}

TEST (ExpressiveTrackingBaseline, BendsVibratoAndSlides)
{
    const auto baselines = ReadBaselines();
    for (const int rate : { 44100, 48000 })
    {
        const auto suffix = "-" + std::to_string (rate);
        for (const auto& [phrase, kind] : { std::pair { GuitarPhrases::Bends (rate), "bends" },
                                            std::pair { GuitarPhrases::Vibrato (rate), "vibrato" },
                                            std::pair { GuitarPhrases::Slides (rate), "slides" } })
            CheckMoving (std::string ("pluck-") + kind + suffix, phrase.recording.mono, CurvesOf (phrase.notes), rate, baselines);
    }
}

TEST (ExpressiveTrackingBaseline, SampledGuitarBends)
{
    const auto baselines = ReadBaselines();
    const auto phrase = GuitarPhrases::SampledBends();
    for (const auto& [name, program, rate] : { std::tuple { "gm-steel-bends-44100", SampledGuitar::kSteelGuitar, 44100 },
                                               std::tuple { "gm-clean-bends-48000", SampledGuitar::kCleanGuitar, 48000 } })
    {
        std::string error;
        const auto recording = SampledGuitar::Render (phrase, program, rate, error);
        if (! recording && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (recording) << error;
        CheckMoving (name, recording->mono, CurvesOf (phrase), rate, baselines);
    }
}

// The monophonic recogniser's low-note hint names a lone plucked note at every rate, also where the polyphonic
// recogniser analyses only every second or fourth hop.
TEST (ExpressiveTracker, HintsALoneNoteAtEveryRate)
{
    for (const int rate : { 44100, 48000, 88200, 96000, 192000 })
    {
        PluckedGuitar guitar (rate, 17);
        PluckedNote note;
        note.onset = 0.1;
        note.duration = 1.0;
        note.pitch = 57.0;
        note.string = 1;
        guitar.Add (note);
        const auto samples = guitar.Play (1.2).mono;

        auto tracker = ExpressiveTracker::Create (rate);
        ASSERT_NE (tracker, nullptr);
        int hinted = 0;
        int asked = 0;
        for (size_t first = 0; first + ExpressiveTracker::hopLength <= samples.size(); first += ExpressiveTracker::hopLength)
        {
            tracker->ProcessHop (samples.data() + first);
            const double seconds = static_cast<double> (first) / rate;
            if (seconds < 0.3 || seconds > 1.0)
                continue;
            ++asked;
            hinted += std::abs (tracker->Spectrum().monoHintPitch - 57.0f) < 0.5f ? 1 : 0;
        }
        EXPECT_GT (hinted, asked * 9 / 10) << rate << " Hz";
    }
}

// A clean electric's chromatic scale E2 to E5, each fret plucked while the one before still rings: every step is heard as a
// note of its own near its pluck, not as a glide of the ringing note (which would swallow the step).
TEST (ExpressiveTracker, HearsEachChromaticStepOfACleanElectric)
{
    std::vector<SampledGuitar::PhraseNote> phrase;
    for (int key = 40; key <= 76; ++key)
        phrase.push_back ({ 0.3 + 0.4 * (key - 40), 0.38, key, 100 });
    std::string error;
    const auto recording = SampledGuitar::Render (phrase, SampledGuitar::kCleanGuitar, 48000, error);
    if (! recording && ! SampledGuitar::Installed())
        GTEST_SKIP() << error;
    ASSERT_TRUE (recording) << error;

    const auto heard = RunExpressive (recording->mono, 48000);
    for (const auto& played : phrase)
    {
        const bool found = std::any_of (heard.begin(), heard.end(), [&] (const TrackedNote& note) {
            return note.key == played.key && note.onset > played.onset && note.onset < played.onset + kOnsetWindow;
        });
        EXPECT_TRUE (found) << "key " << played.key;
    }
}

// A bright bridge-pickup melody: a new note's strongest partials are often its sixth and seventh, which cannot set
// its pitch; such a note must still be kept, not dropped every hop until its low partials win (or never).
TEST (ExpressiveTracker, HearsEveryNoteOfABridgePickupMelody)
{
    for (const auto& recording : GuitarPhrases::PluckedCorpus())
    {
        if (recording.name != "corpus-melody-bridge-44100")
            continue;
        const auto heard = RunExpressive (recording.mono, 44100);
        const auto score = Score (recording.truth, heard, recording.mono.size(), 44100);
        EXPECT_EQ (score.matched, score.truthNotes);
        return;
    }
    FAIL() << "no bridge-pickup melody in the corpus";
}
