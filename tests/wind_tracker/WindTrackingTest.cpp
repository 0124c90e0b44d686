#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tests/wind_tracker/WindPhrases.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/WindTrackerRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>

// The wind tracker's core on phrases of known notes: synthetic flute, clarinet and saxophone playing legato scales,
// slurs and tongued repeats, the sound font's flute, clarinet and alto saxophone, and single plucked strings through a
// core set as the hexaphonic tracker sets it. No note may start below a sounding one. The targets (the right key for
// 95 % of the note time after the scorer's onset window, a new id on each higher note and on each tongued repeat, the
// tongued repeat re-struck as id + 10000) are held where a fixture reaches them; elsewhere, and for F1 and latency,
// the figures may not fall behind those recorded in wind-tracking-baseline.tsv (name, F1, latency median and 90th
// percentile in ms, key coverage, shares of the higher notes with a new id, of the tongued repeats under an id of
// their own and of those re-struck). Record the figures the test prints when the tracker improves.
namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr double kLatencyMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;
    constexpr double kCoverageMargin = 0.01;
    constexpr double kCoverageTarget = 0.95;
    constexpr double kSettleSeconds = 0.05;
    constexpr double kHop = 128.0;

    using WindPhrases::Note;

    const std::vector<std::vector<Note>> kPhrases {
        // A legato scale up and down.
        { { 55, 0.3 }, { 57, 0.3 }, { 59, 0.3 }, { 60, 0.3 }, { 62, 0.3 }, { 64, 0.3 }, { 66, 0.3 }, { 67, 0.3 },
          { 64, 0.3 }, { 62, 0.3 }, { 59, 0.3 }, { 55, 0.3 } },
        // Slurs up and down.
        { { 57, 0.35 }, { 64, 0.35 }, { 62, 0.35 }, { 69, 0.35 }, { 60, 0.35 }, { 71, 0.35 }, { 59, 0.35 } },
        // Tongued repeats.
        { { 60, 0.3 }, { 60, 0.3, true }, { 60, 0.3, true }, { 65, 0.3 }, { 65, 0.3, true }, { 62, 0.3 } },
    };

    struct Recording
    {
        std::vector<float> mono;
        std::vector<TruthNote> truth;
        // Per truth note: tongued on the previous note's key.
        std::vector<bool> tongued;
    };

    struct Baseline
    {
        double f1 = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
        double coverage = 0.0;
        double newIds = 0.0;
        double rearticulated = 0.0;
        double restrikes = 0.0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        return ReadBaselineTable<Baseline> (QUORVANE_WIND_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::latencyMedianMs, &Baseline::latencyP90Ms,
                                            &Baseline::coverage, &Baseline::newIds, &Baseline::rearticulated,
                                            &Baseline::restrikes);
    }

    // The note heard at time, if any.
    const TrackedNote* HeardAt (const std::vector<TrackedNote>& heard, double time)
    {
        for (const auto& note : heard)
            if (note.onset <= time && time <= note.offset)
                return &note;
        return nullptr;
    }

    // The share of the played notes' time, each from its onset window on, in which a voice of its key sounds.
    double KeyCoverage (const std::vector<TruthNote>& truth, const std::vector<TrackedNote>& heard, int rate)
    {
        double covered = 0.0;
        double total = 0.0;
        const double hop = kHop / rate;
        for (const auto& note : truth)
            for (double t = std::ceil ((note.onset + kSettleSeconds) / hop) * hop; t <= note.offset; t += hop)
            {
                bool right = false;
                for (const auto& h : heard)
                    right = right || (h.key == note.key && h.onset <= t && t <= h.offset);
                covered += right ? 1.0 : 0.0;
                total += 1.0;
            }
        return total > 0.0 ? covered / total : 0.0;
    }

    struct Figures
    {
        TrackScore score;
        double coverage = 0.0;
        // Shares of the higher notes that got a new id, of the tongued repeats heard under an id of their own, and of
        // those re-struck (id + 10000).
        double newIds = 0.0;
        double rearticulated = 0.0;
        double restrikes = 0.0;
    };

    // A target where the recorded figure reaches it; elsewhere the recorded figure less the margin.
    double Floor (double recorded, double target, double margin)
    {
        return recorded >= target ? target : recorded - margin;
    }

    Figures Run (const Recording& recording, int rate, const WindTrackerSettings& settings)
    {
        Figures figures;
        const auto heard = RunWindTracker (recording.mono, rate, settings);
        figures.score = ScoreTracking (recording.truth, heard, (double) recording.mono.size() / rate);
        figures.coverage = KeyCoverage (recording.truth, heard, rate);

        // Each note's voice in the middle of the note against the voice in the middle of the note before it.
        int higher = 0, renamed = 0, tongued = 0, separate = 0, restruck = 0;
        for (size_t i = 1; i < recording.truth.size(); ++i)
        {
            const auto& before = recording.truth[i - 1];
            const auto& now = recording.truth[i];
            // A tongued note follows the tongue's stop; other notes count only when they join the one before.
            if (! recording.tongued[i] && (now.onset - before.offset > 0.01 || now.key <= before.key))
                continue;
            const TrackedNote* a = HeardAt (heard, 0.5 * (before.onset + before.offset));
            const TrackedNote* b = HeardAt (heard, 0.5 * (now.onset + now.offset));
            const bool bothHeard = a != nullptr && b != nullptr;
            if (now.key > before.key)
            {
                ++higher;
                renamed += bothHeard && a->nid != b->nid ? 1 : 0;
            }
            if (recording.tongued[i])
            {
                ++tongued;
                separate += bothHeard && a->nid != b->nid ? 1 : 0;
                restruck += bothHeard && b->nid == a->nid + 10000 ? 1 : 0;
            }
        }
        figures.newIds = higher > 0 ? (double) renamed / higher : 1.0;
        figures.rearticulated = tongued > 0 ? (double) separate / tongued : 1.0;
        figures.restrikes = tongued > 0 ? (double) restruck / tongued : 1.0;

        // A voice may start only at or above the pitch every other sounding voice had in the frame before; a
        // re-struck voice is the same voice.
        const double hop = kHop / rate;
        for (const auto& b : heard)
            for (const auto& a : heard)
                if (a.nid % 10000 != b.nid % 10000 && a.onset < b.onset && a.offset >= b.onset - hop && ! b.pitch.empty())
                    for (const auto& point : a.pitch)
                        if (std::abs (point.time - (b.onset - hop)) < 0.5 * hop && b.pitch.front().pitch < point.pitch - 0.5f)
                            ADD_FAILURE() << "pitch " << b.pitch.front().pitch << " started at " << b.onset
                                          << " s below sounding pitch " << point.pitch;
        return figures;
    }

    void Measure (const std::string& name, const Recording& recording, int rate, const WindTrackerSettings& settings)
    {
        SCOPED_TRACE (name);
        const Figures figures = Run (recording, rate, settings);
        const TrackScore& score = figures.score;
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << std::setprecision (1)
                  << score.latencyMedianMs.value_or (-1.0) << "\t" << score.latencyP90Ms.value_or (-1.0) << "\t"
                  << std::setprecision (3) << figures.coverage << "\t" << figures.newIds << "\t" << figures.rearticulated
                  << "\t" << figures.restrikes
                  << "\t# " << FormatSummaryLine (score) << std::endl;

        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const Baseline& b = found->second;
        EXPECT_GE (figures.coverage, Floor (b.coverage, kCoverageTarget, kCoverageMargin));
        EXPECT_GE (figures.newIds, Floor (b.newIds, 1.0, 0.0));
        EXPECT_GE (figures.rearticulated, Floor (b.rearticulated, 1.0, 0.0));
        EXPECT_GE (figures.restrikes, Floor (b.restrikes, 1.0, 0.0));
        EXPECT_GE (score.f1, b.f1 - kF1Margin);
        // A fixture with no note matched has no latency to keep.
        if (b.f1 > 0.0)
        {
            ASSERT_TRUE (score.latencyMedianMs.has_value());
            EXPECT_LE (*score.latencyMedianMs, b.latencyMedianMs + kLatencyMarginMs);
            EXPECT_LE (*score.latencyP90Ms, b.latencyP90Ms + kLatencyP90MarginMs);
        }
    }

    Recording Synthetic (WindPhrases::Instrument instrument, int rate, uint32_t seed)
    {
        auto played = WindPhrases::Play (instrument, kPhrases, rate, seed);
        Recording recording { std::move (played.mono), std::move (played.truth), {} };
        for (const auto& phrase : kPhrases)
            for (const auto& note : phrase)
                recording.tongued.push_back (note.tongued);
        return recording;
    }
}

TEST (WindTracking, SyntheticWinds)
{
    WindTrackerSettings settings;
    settings.lowestNote = 52;
    Measure ("flute-44100", Synthetic (WindPhrases::Instrument::flute, 44100, 3), 44100, settings);
    Measure ("clarinet-48000", Synthetic (WindPhrases::Instrument::clarinet, 48000, 5), 48000, settings);
    Measure ("saxophone-44100", Synthetic (WindPhrases::Instrument::saxophone, 44100, 7), 44100, settings);
}

TEST (WindTracking, SampledWinds)
{
    struct Fixture
    {
        const char* name;
        int program;
        int rate;
        int lowestNote;
        int transpose;
    };
    // General MIDI programs: 73 flute, 71 clarinet, 65 alto saxophone; each lowest note is the instrument's.
    for (const auto& fixture : { Fixture { "gm-flute-44100", 73, 44100, 59, 12 },
                                 Fixture { "gm-clarinet-48000", 71, 48000, 50, 0 },
                                 Fixture { "gm-alto-sax-44100", 65, 44100, 49, 0 } })
    {
        // The slurs and the tongued repeats note after note, each released 30 ms before the next so the font's
        // tails do not overlap.
        std::vector<SampledGuitar::PhraseNote> phrase;
        std::vector<bool> tongued;
        double time = 0.2;
        for (const auto& line : { kPhrases[1], kPhrases[2] })
        {
            for (const auto& note : line)
            {
                phrase.push_back ({ time, note.seconds - 0.03, note.key + fixture.transpose, 100 });
                tongued.push_back (note.tongued);
                time += note.seconds;
            }
            time += 0.3;
        }
        std::string error;
        auto rendered = SampledGuitar::Render (phrase, fixture.program, fixture.rate, error);
        if (! rendered && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (rendered) << error;
        NoiseBeds::NormalisePeak (rendered->mono, -6.0);
        WindTrackerSettings settings;
        settings.lowestNote = fixture.lowestNote;
        Measure (fixture.name, { std::move (rendered->mono), std::move (rendered->truth), tongued }, fixture.rate, settings);
    }
}

// Single plucked strings through a core set as the hexaphonic tracker sets each string's: peak lists of three, the
// gate level scaled by 0.5, the lowest note the open string. The low E at the plucked model's default brightness
// starts no note: a new note's fundamental must be among the two strongest entries of the best list, whose harmonic
// sums rank the upper partials of a brightly picked string above it; the same string picked darker is heard.
TEST (WindTracking, PluckedStringsWithShortPeakLists)
{
    constexpr int rate = 44100;
    struct Fixture
    {
        const char* name;
        int string;
        int open;
        double brightness;
    };
    const double bright = PluckedString::Settings {}.brightness;
    for (const auto& [name, string, open, brightness] : { Fixture { "pluck-string-0", 0, 40, bright },
                                                          Fixture { "pluck-string-0-dark", 0, 40, 0.3 },
                                                          Fixture { "pluck-string-2", 2, 50, bright },
                                                          Fixture { "pluck-string-5", 5, 64, bright } })
    {
        PluckedGuitar guitar (rate, 31 + (uint32_t) string);
        double time = 0.2;
        for (const int fret : { 0, 3, 5, 7, 2, 9 })
        {
            PluckedNote note;
            note.onset = time;
            note.duration = 0.3;
            note.pitch = open + fret;
            note.string = string;
            note.sound.brightness = brightness;
            guitar.Add (note);
            time += 0.35;
        }
        auto played = guitar.Play (time + 0.2);
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        WindTrackerSettings settings;
        settings.lowestNote = open;
        settings.maxPeaksPerList = 3;
        settings.gateLevelScale = 0.5f;
        Measure (name, { std::move (played.mono), std::move (played.truth), std::vector<bool> (6, false) }, rate,
                 settings);
    }
}
