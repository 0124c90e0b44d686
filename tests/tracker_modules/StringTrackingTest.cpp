#include "modules/framework/AudioBlock.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackedNotes.h"
#include "trackers/highway/TrackerPitch.h"
#include "trackers/modules/MonoTrackingModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>

namespace
{
    constexpr int kHop = 256;

    std::unique_ptr<MonoTrackingModule> MakeTracker (ModuleAPI& api, int openNote, int rate)
    {
        auto tracker = std::make_unique<MonoTrackingModule> (api, openNote, rate);
        tracker->Prepare (false, rate, 128);
        return tracker;
    }

    AudioBlock MonoBlock()
    {
        AudioBlock block (AudioBlock::mono, kHop);
        block.monoPlane = std::make_unique<MonoBuffer>();
        block.monoPlane->count = kHop;
        return block;
    }

    // Feeds the samples hop by hop, each hop's frame read at the hop's end.
    std::vector<TrackedNote> Track (MonoTrackingModule& tracker, const std::vector<float>& samples, int rate)
    {
        auto block = MonoBlock();
        SkelmorFrame host;
        TrackedNoteCollector notes;
        for (size_t start = 0; start + kHop <= samples.size(); start += kHop)
        {
            std::copy_n (samples.begin() + (std::ptrdiff_t) start, kHop, block.monoPlane->samples);
            const auto* frame = tracker.Process (&block, &host, nullptr);
            notes.AddFrame (*frame, (double) (start + kHop) / rate);
        }
        return notes.Notes();
    }

    std::vector<float> HarmonicTone (int rate, double pitch, double seconds, float amplitude)
    {
        const double f = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
        std::vector<float> samples ((size_t) (seconds * rate));
        for (size_t i = 0; i < samples.size(); ++i)
            for (int k = 1; k <= 6; ++k)
                samples[i] += amplitude / (float) k * (float) std::sin (2.0 * std::numbers::pi * k * f * (double) i / rate);
        return samples;
    }

    // One string plucked once, its channel peaking at level dBFS.
    PluckedRecording PluckOne (int rate, int string, int fret, double levelDb)
    {
        PluckedGuitar guitar (rate, (uint32_t) (7 + 31 * string + fret));
        PluckedNote note;
        note.onset = 0.2;
        note.duration = 0.8;
        note.string = string;
        note.pitch = PluckedGuitar::kStandardTuning[(size_t) string] + fret;
        guitar.Add (note);
        auto recording = guitar.Play (1.2);
        NoiseBeds::NormalisePeak (recording.strings[(size_t) string], levelDb);
        return recording;
    }

    struct TrackingFixture : ::testing::Test
    {
        FakeModuleAPI api;
    };
}

// Windows of four and eight open-string periods (the long one at most 4096 samples), and the scales that make a
// full-scale sine read about 1 in either spectrum whatever the window.
TEST_F (TrackingFixture, WindowsSpanFourAndEightOpenStringPeriods)
{
    struct Case
    {
        int openNote;
        int rate;
        uint32_t shortLength;
        uint32_t longLength;
        float longScaleLength;
    };
    // Down to note 23, the lowest tuning a string takes: four periods of it pass the transform's 4096 points below
    // about note 29 at 44.1 kHz and 30 at 48 kHz.
    for (const auto& c : { Case { 40, 44100, 2141, 4096, 4281.0f }, Case { 64, 44100, 535, 1070, 1070.0f },
                           Case { 40, 48000, 2330, 4096, 4660.0f }, Case { 30, 44100, 3814, 4096, 7628.0f },
                           Case { 30, 48000, 4096, 4096, 8303.0f }, Case { 23, 48000, 4096, 4096, 12440.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.openNote << " at " << c.rate);
        MonoTrackingModule tracker (api, c.openNote, c.rate);
        EXPECT_EQ (tracker.ShortWindowLength(), c.shortLength);
        EXPECT_EQ (tracker.LongWindowLength(), c.longLength);
        EXPECT_FLOAT_EQ (tracker.ShortScale(), 1.5f / (float) c.shortLength);
        EXPECT_FLOAT_EQ (tracker.LongScale(), 1.5f / c.longScaleLength);
    }
}

// A string tuned down to note 23 (a window capped at the transform's size) is built and follows the notes played on
// it from note 30 up; lower fundamentals lie within four bins of 0 Hz in the 4096-point transform, inside the main
// lobe the high-passed low end leaves, so no peak marks them.
TEST_F (TrackingFixture, AStringTunedDownToTheLowestNoteFollowsItsNotes)
{
    for (const int rate : { 44100, 48000 })
        for (const int key : { 30, 33, 35 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, key " << key);
            auto tracker = MakeTracker (api, 23, rate);
            auto samples = std::vector<float> ((size_t) rate / 5, 0.0f);
            const auto tone = HarmonicTone (rate, key, 1.5, 0.2f);
            samples.insert (samples.end(), tone.begin(), tone.end());
            const auto notes = Track (*tracker, samples, rate);
            ASSERT_FALSE (notes.empty());
            int atKey = 0;
            for (const auto& note : notes)
                atKey += note.key == key && note.offset - note.onset > 0.5 ? 1 : 0;
            EXPECT_EQ (atKey, 1);
        }
}

// A block in any layout but mono or stereo is refused without touching the filter, the histories or the spectra;
// the spectrum reads 0 at 0 Hz and from bin 511 up.
TEST_F (TrackingFixture, RefusesOtherLayoutsAndAnswersOnlyInsideTheSpectrum)
{
    const auto tone = HarmonicTone (44100, 57.0, 0.1, 0.2f);
    auto refusing = MakeTracker (api, 45, 44100);
    auto plain = MakeTracker (api, 45, 44100);
    auto block = MonoBlock();
    SkelmorFrame host;

    std::copy_n (tone.begin(), kHop, block.monoPlane->samples);
    ASSERT_NE (refusing->Process (&block, &host, nullptr), nullptr);
    plain->Process (&block, &host, nullptr);
    const std::vector<float> before (refusing->ShortSpectrum(), refusing->ShortSpectrum() + 512);

    AudioBlock eight (AudioBlock::eightChannels, kHop);
    eight.EightChannelPlane();
    EXPECT_EQ (refusing->Process (&eight, &host, nullptr), nullptr);
    EXPECT_EQ (refusing->Process (nullptr, &host, nullptr), nullptr);
    EXPECT_TRUE (std::equal (before.begin(), before.end(), refusing->ShortSpectrum()));

    AudioBlock stereo (AudioBlock::stereo, kHop);
    stereo.stereoPlane = std::make_unique<StereoBuffer>();
    std::copy_n (tone.begin() + kHop, kHop, stereo.stereoPlane->left);
    std::copy_n (tone.begin() + kHop, kHop, block.monoPlane->samples);
    ASSERT_NE (refusing->Process (&stereo, &host, nullptr), nullptr);
    plain->Process (&block, &host, nullptr);
    EXPECT_TRUE (std::equal (refusing->ShortSpectrum(), refusing->ShortSpectrum() + 512, plain->ShortSpectrum()));

    const float f = TrackerFrequency (57.0f);
    EXPECT_GT (refusing->SpectrumMagnitudeAt (f), 0.01f);
    EXPECT_EQ (refusing->SpectrumMagnitudeAt (0.0f), 0.0f);
    EXPECT_EQ (refusing->SpectrumMagnitudeAt (-f), 0.0f);
    EXPECT_EQ (refusing->SpectrumMagnitudeAt (511.0f * 44100.0f / 4096.0f), 0.0f);
    EXPECT_EQ (refusing->SpectrumMagnitudeAt (std::nanf ("")), 0.0f);
}

// A sample that is not a number or infinite is heard as silence: it leaves nothing behind in the filter, and the
// note around it is tracked as before.
TEST_F (TrackingFixture, NonFiniteSamplesLeaveNoTrace)
{
    auto tone = HarmonicTone (44100, 57.0, 0.6, 0.3f);
    auto clean = MakeTracker (api, 45, 44100);
    auto spoilt = MakeTracker (api, 45, 44100);
    const auto heard = Track (*clean, tone, 44100);
    tone[5 * kHop + 3] = std::nanf ("");
    tone[9 * kHop + 7] = std::numeric_limits<float>::infinity();
    const auto spoiltHeard = Track (*spoilt, tone, 44100);
    ASSERT_FALSE (heard.empty());
    ASSERT_FALSE (spoiltHeard.empty());
    EXPECT_EQ (spoiltHeard.back().key, 57);
    EXPECT_NEAR (spoiltHeard.back().offset, heard.back().offset, 1e-9);
    EXPECT_NEAR (spoiltHeard.back().pitch.back().pitch, 57.0f, 0.1f);
}

// When a loud note stops, the long window still holds it while the short one no longer does: the peaks are dropped
// at once and the voice ends with them, though the short spectrum still shows the note.
TEST_F (TrackingFixture, DecayGateEndsAVoiceWhenItsNoteStops)
{
    auto tracker = MakeTracker (api, 45, 44100);
    auto tone = HarmonicTone (44100, 57.0, 0.5, 0.3f);
    tone.resize (tone.size() / kHop * kHop);
    const size_t cut = tone.size();
    tone.resize (cut + 8 * kHop, 0.0f);

    auto block = MonoBlock();
    SkelmorFrame host;
    int gatedHop = -1;
    for (size_t start = 0; start + kHop <= tone.size(); start += kHop)
    {
        std::copy_n (tone.begin() + (std::ptrdiff_t) start, kHop, block.monoPlane->samples);
        const auto* frame = tracker->Process (&block, &host, nullptr);
        if (start + kHop == cut)
        {
            ASSERT_EQ (frame->count, 1);
            EXPECT_EQ (frame->voices[0].key, 57);
            EXPECT_GT (tracker->inputLevel.load(), 0.5f);
        }
        if (start >= cut && gatedHop < 0 && tracker->peakMagnitudeSum == 0.0f)
        {
            gatedHop = (int) ((start - cut) / kHop);
            EXPECT_EQ (frame->count, 0);
            EXPECT_GT (tracker->SpectrumMagnitudeAt (TrackerFrequency (57.0f)), 0.01f);
        }
    }
    EXPECT_GE (gatedHop, 0);
    EXPECT_LE (gatedHop, 2);
}

// Ten seconds of pink noise and mains hum at -70 dBFS start no voice on any string once the noise floor is set above
// the bed (-68 dB, the highest the hex tracker's knob offers). At the default floor of -78 dB the tracker hears the
// hum's harmonics and the noise's strongest peaks as weak notes, which its owner's gate refuses.
TEST_F (TrackingFixture, NoiseAndHumStartNothingBelowTheNoiseFloor)
{
    for (const int rate : { 44100, 48000 })
    {
        auto bed = NoiseBeds::PinkNoise (rate, 10.0, -70.0, 17);
        NoiseBeds::Mix (bed, NoiseBeds::MainsHum (rate, 10.0, -70.0, rate == 44100 ? 50.0 : 60.0));
        for (const int openNote : PluckedGuitar::kStandardTuning)
        {
            auto tracker = MakeTracker (api, openNote, rate);
            tracker->noiseFloorDb = -68.0f;
            EXPECT_TRUE (Track (*tracker, bed, rate).empty()) << rate << " Hz, open note " << openNote;
        }
    }
}

// A hop allocates nothing, from the first note through its end, so it may run on the audio thread.
TEST_F (TrackingFixture, AHopAllocatesNothing)
{
    const auto recording = PluckOne (48000, 2, 5, -6.0);
    auto tracker = MakeTracker (api, 50, 48000);
    auto block = MonoBlock();
    SkelmorFrame host;
    int voices = 0;
    AudioThreadAllocations::Reset();
    for (size_t start = 0; start + kHop <= recording.strings[2].size(); start += kHop)
    {
        std::copy_n (recording.strings[2].begin() + (std::ptrdiff_t) start, kHop, block.monoPlane->samples);
        AudioThreadAllocations::ScopedAudioThread audioThread;
        voices += tracker->Process (&block, &host, nullptr)->count;
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (voices, 0);
}

namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr double kLatencyMedianMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;

    struct Baseline
    {
        double f1 = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        return ReadBaselineTable<Baseline> (QUORVANE_STRING_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::latencyMedianMs, &Baseline::latencyP90Ms);
    }

    // Scores of several recordings pooled into one F1 and one latency distribution.
    struct PooledScore
    {
        void Add (const TrackScore& score)
        {
            truth += score.truthNotes;
            heard += score.heardNotes;
            matched += score.matched;
            latencies.insert (latencies.end(), score.latenciesMs.begin(), score.latenciesMs.end());
        }

        double F1() const { return truth + heard > 0 ? 2.0 * matched / (truth + heard) : 0.0; }

        double Percentile (double fraction) const
        {
            if (latencies.empty())
                return -1.0;
            auto sorted = latencies;
            std::sort (sorted.begin(), sorted.end());
            return sorted[(size_t) std::lround (fraction * (double) (sorted.size() - 1))];
        }

        int truth = 0;
        int heard = 0;
        int matched = 0;
        std::vector<double> latencies;
    };

    void ExpectBaseline (const std::string& name, double f1, std::optional<double> latencyMedianMs,
                         std::optional<double> latencyP90Ms, const std::string& summary)
    {
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << f1 << "\t" << std::setprecision (1)
                  << latencyMedianMs.value_or (-1.0) << "\t" << latencyP90Ms.value_or (-1.0) << "\t# " << summary
                  << std::endl;
        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << name << ": no baseline recorded";
        EXPECT_GE (f1, found->second.f1 - kF1Margin) << name;
        ASSERT_TRUE (latencyMedianMs.has_value()) << name;
        EXPECT_LE (*latencyMedianMs, found->second.latencyMedianMs + kLatencyMedianMarginMs) << name;
        EXPECT_LE (*latencyP90Ms, found->second.latencyP90Ms + kLatencyP90MarginMs) << name;
    }

    // A phrase on one string: frets up the neck and back, some notes ringing into the next, over a faint noise floor.
    PluckedRecording StringPhrase (int rate, int string)
    {
        PluckedGuitar guitar (rate, (uint32_t) (101 + string));
        double time = 0.25;
        int i = 0;
        for (const int fret : { 0, 3, 5, 7, 10, 12, 15, 17, 19, 22, 24, 19, 14, 9, 5, 2 })
        {
            PluckedNote note;
            note.onset = time;
            note.duration = i % 3 == 0 ? 0.5 : 0.3;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[(size_t) string] + fret;
            note.velocity = 0.5f + 0.1f * (float) (i % 4);
            guitar.Add (note);
            time += i % 3 == 0 ? 0.45 : 0.35;
            ++i;
        }
        auto recording = guitar.Play (time + 0.5);
        auto& channel = recording.strings[(size_t) string];
        NoiseBeds::NormalisePeak (channel, -6.0);
        NoiseBeds::Mix (channel, NoiseBeds::PinkNoise (rate, time + 0.5, -80.0, 3));
        return recording;
    }
}

// Holds each string's tracker to the note F1 and onset latency it was measured at. When the tracker improves, record
// the new figures the tests print in string-tracking-baseline.tsv.
TEST_F (TrackingFixture, BaselineOnPhrasesOfEachString)
{
    for (const int rate : { 44100, 48000 })
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
        {
            const auto recording = StringPhrase (rate, string);
            const auto& channel = recording.strings[(size_t) string];
            auto tracker = MakeTracker (api, PluckedGuitar::kStandardTuning[(size_t) string], rate);
            const auto score = ScoreTracking (recording.truth, Track (*tracker, channel, rate),
                                              (double) channel.size() / rate);
            ExpectBaseline ("phrase-string" + std::to_string (string) + "-" + std::to_string (rate), score.f1,
                            score.latencyMedianMs, score.latencyP90Ms, FormatSummaryLine (score));
        }
}

// Every note of every string of a guitar in standard tuning, open to the 24th fret, at both rates: while the string
// sounds, the tracker holds one voice at the played pitch under one id: from 100 ms after the pluck its median pitch
// is within 10 cents and no hop strays beyond 15 (a chain of one partial can put a single hop at 10.01 cents).
// Held means longer than 50 ms: voices of a hop or two while the pick's noise settles are not. A voice keeps the key
// it started with, which the first hops, heard through a half-filled window, can put a semitone sharp, and the
// hypotheses' continuity can hold a strong third harmonic for a while; the pooled F1 and latency count both.
TEST_F (TrackingFixture, FollowsEveryFretOfEveryString)
{
    constexpr double heldSeconds = 0.05;
    for (const int rate : { 44100, 48000 })
    {
        PooledScore pooled;
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
            for (int fret = 0; fret <= 24; ++fret)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, string " << string << ", fret " << fret);
                const auto recording = PluckOne (rate, string, fret, -12.0);
                const auto& played = recording.truth.at (0);
                const auto& channel = recording.strings[(size_t) string];
                auto tracker = MakeTracker (api, PluckedGuitar::kStandardTuning[(size_t) string], rate);
                const auto notes = Track (*tracker, channel, rate);
                pooled.Add (ScoreTracking (recording.truth, notes, (double) channel.size() / rate));

                int atPlayedPitch = 0;
                for (const auto& note : notes)
                {
                    std::vector<float> settled;
                    for (const auto& point : note.pitch)
                        if (point.time > played.onset + 0.1 && point.time <= played.offset)
                            settled.push_back (point.pitch);
                    if (note.offset - note.onset < heldSeconds || settled.empty())
                        continue;
                    std::sort (settled.begin(), settled.end());
                    const double median = settled[settled.size() / 2];
                    if (std::lround (median) != played.key)
                        continue;
                    ++atPlayedPitch;
                    EXPECT_NEAR (median, played.SteadyPitch(), 0.10);
                    EXPECT_NEAR (settled.front(), played.SteadyPitch(), 0.15);
                    EXPECT_NEAR (settled.back(), played.SteadyPitch(), 0.15);
                }
                EXPECT_EQ (atPlayedPitch, 1);
            }
        const auto p50 = pooled.Percentile (0.5);
        const auto p90 = pooled.Percentile (0.9);
        ExpectBaseline ("every-fret-" + std::to_string (rate), pooled.F1(), p50, p90,
                        std::to_string (pooled.matched) + " of " + std::to_string (pooled.truth) + " notes, "
                            + std::to_string (pooled.heard) + " heard");
    }
}

