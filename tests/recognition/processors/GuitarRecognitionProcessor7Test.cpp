#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include "rack_api/SkelmorFrame.h"
#include "tests/recognition/support/RecognitionFixtures.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace
{
    constexpr int32_t kHop = 256;

    std::unique_ptr<GuitarRecognitionProcessor7> MakeProcessor7 (int32_t rate, uint8_t lowestString = 40)
    {
        auto processor = std::make_unique<GuitarRecognitionProcessor7> (StringTuning::Standard (lowestString), rate);
        processor->SetAnalysisOptions (0, 0);
        return processor;
    }

    // The report of every hop, from feeding the samples in 256-sample blocks at 44.1 kHz.
    std::vector<RecognitionReport> Reports (GuitarRecognitionProcessor7& processor, const std::vector<float>& samples)
    {
        auto frame = std::make_unique<SkelmorFrame>();
        std::vector<RecognitionReport> reports;
        for (size_t first = 0; first + kHop <= samples.size(); first += kHop)
        {
            RecognitionReport report;
            if (processor.Process (samples.data() + first, kHop, *frame, report))
                reports.push_back (report);
        }
        return reports;
    }

    using Frets = std::array<int, PluckedGuitar::kStrings>;
    constexpr Frets kOpenE { 0, 2, 2, 1, 0, 0 };

    // A chord strummed down, 3 ms from string to string, after silence, at -6 dBFS, scaled as the tracker module
    // feeds its primary processor.
    std::vector<float> StrumAfterSilence (double silence, const Frets& frets = kOpenE)
    {
        PluckedGuitar guitar (44100, 11);
        guitar.Strum (silence, frets, 0.003, 1.5);
        auto recording = guitar.Play (silence + 1.5);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        for (auto& sample : recording.mono)
            sample *= 0.1f;
        // The string model rings in from its first sample; before the strum the input is exactly silent.
        std::fill (recording.mono.begin(), recording.mono.begin() + static_cast<std::ptrdiff_t> (silence * 44100), 0.0f);
        return recording.mono;
    }
}

TEST (GuitarRecognitionProcessor7, CompletesAHopOnceAHopOfSamplesIsIn)
{
    struct Case
    {
        int32_t rate;
        int32_t blocksPerHop;
    };
    for (const auto& c : { Case { 44100, 1 }, Case { 48000, 1 }, Case { 88200, 2 }, Case { 32000, 0 }, Case { 0, 0 } })
    {
        SCOPED_TRACE (c.rate);
        auto processor = MakeProcessor7 (c.rate);
        auto frame = std::make_unique<SkelmorFrame>();
        const std::vector<float> silence (kHop, 0.0f);
        for (int32_t call = 1; call <= 6; ++call)
        {
            RecognitionReport report;
            report.inputLevel = -1.0f;
            const bool analysed = processor->Process (silence.data(), kHop, *frame, report);
            EXPECT_EQ (analysed, c.blocksPerHop > 0 && call % c.blocksPerHop == 0) << call;
            if (! analysed)
                EXPECT_EQ (report.inputLevel, -1.0f) << "the report stays untouched";
            else
                EXPECT_NEAR (report.hopMilliseconds, 1000.0 * kHop * c.blocksPerHop / c.rate, 1e-3);
        }
    }
}

TEST (GuitarRecognitionProcessor7, ReportsNothingOnSilence)
{
    auto processor = MakeProcessor7 (44100);
    for (const auto& report : Reports (*processor, std::vector<float> (44100, 0.0f)))
    {
        EXPECT_EQ (report.noteMask, 0u);
        EXPECT_FALSE (report.changed);
        EXPECT_EQ (report.spectralChange, 0.0f);
    }
    EXPECT_EQ (processor->GetPeakSalience(), 0.0f);
}

// From silence a chord enters the output no earlier than the third hop after the hop whose spectrum first changed,
// and the changed flag marks only the hop where the output changes.
TEST (GuitarRecognitionProcessor7, LetsAChordAfterSilenceInNoEarlierThanTheThirdHopAfterItsAttack)
{
    // Open E, A power chord, octave A2-A3, double stop G3-B3.
    for (const Frets& frets : { kOpenE, Frets { -1, 0, 2, 2, -1, -1 }, Frets { 5, -1, 7, -1, -1, -1 },
                                Frets { -1, -1, -1, 0, 0, -1 } })
    {
        SCOPED_TRACE (testing::Message() << frets[0] << " " << frets[1] << " " << frets[2] << " " << frets[3] << " "
                                         << frets[4] << " " << frets[5]);
        auto processor = MakeProcessor7 (44100);
        const auto reports = Reports (*processor, StrumAfterSilence (0.3, frets));

        size_t attack = reports.size();
        size_t entered = reports.size();
        for (size_t hop = 0; hop < reports.size(); ++hop)
        {
            if (attack == reports.size() && reports[hop].spectralChange > 0.0f)
                attack = hop;
            if (entered == reports.size() && reports[hop].noteMask != 0)
                entered = hop;
        }
        ASSERT_GE (attack, 40u) << "ten silent hops and more come first";
        ASSERT_LT (attack, reports.size());
        ASSERT_LT (entered, reports.size()) << "the chord is heard";
        EXPECT_GE (entered, attack + 3);
        EXPECT_LE (entered, attack + 12);
        EXPECT_TRUE (reports[entered].changed);
        EXPECT_NE (reports[entered].explainedEnergy, 0.0f);
        for (size_t hop = 1; hop < reports.size(); ++hop)
            EXPECT_EQ (reports[hop].changed, reports[hop].noteMask != reports[hop - 1].noteMask) << hop;
    }
}

// A tone whose period divides the hop gives every hop the same spectrum once the window is full of it: the spectral
// change is then 0 and the held change decays by 0.92 a hop.
TEST (GuitarRecognitionProcessor7, HoldsTheSpectralChangeWithADecayOf092)
{
    auto processor = MakeProcessor7 (44100);
    const auto tone = RecognitionFixtures::HarmonicTone (44100.0 / kHop, 44100, 44100,
                                                         RecognitionFixtures::FallingHarmonics (8, 0.02));
    const auto reports = Reports (*processor, tone);
    ASSERT_GT (reports.size(), 40u);
    ASSERT_GT (reports[20].spectralChange, 0.0f);
    for (size_t hop = 20; hop < 40; ++hop)
        EXPECT_NEAR (reports[hop + 1].spectralChange, 0.92f * reports[hop].spectralChange,
                     1e-6f * reports[hop].spectralChange)
            << hop;
}

TEST (GuitarRecognitionProcessor7, NeverReportsKeysBelowTheLowestString)
{
    // A low D alone, as on a string tuned down to D.
    PluckedGuitar guitar (44100, 5);
    PluckedNote note;
    note.onset = 0.2;
    note.duration = 1.2;
    note.pitch = 38;
    guitar.Add (note);
    auto recording = guitar.Play (1.5);
    NoiseBeds::NormalisePeak (recording.mono, -6.0);
    for (auto& sample : recording.mono)
        sample *= 0.1f;

    NoteMask standard = 0;
    auto processor = MakeProcessor7 (44100);
    for (const auto& report : Reports (*processor, recording.mono))
        standard |= report.noteMask;
    EXPECT_EQ (standard & (NoteBit (40) - 1), 0u);

    NoteMask dropped = 0;
    auto dropD = MakeProcessor7 (44100, 36);
    for (const auto& report : Reports (*dropD, recording.mono))
        dropped |= report.noteMask;
    EXPECT_TRUE (HasNote (dropped, 38));
}

TEST (GuitarRecognitionProcessor7, AnalysesAHopWithoutAllocating)
{
    auto processor = MakeProcessor7 (44100);
    auto frame = std::make_unique<SkelmorFrame>();
    const auto samples = StrumAfterSilence (0.2);
    AudioThreadAllocations::Reset();
    int32_t reported = 0;
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (size_t first = 0; first + kHop <= samples.size(); first += kHop)
        {
            RecognitionReport report;
            if (processor->Process (samples.data() + first, kHop, *frame, report) && report.noteMask != 0)
                ++reported;
        }
    }
    EXPECT_GT (reported, 0);
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
