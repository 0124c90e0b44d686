/*
 * Feeds computed sines and silence to the DFT module hop by hop and checks the three magnitude
 * spectra and the peak level it publishes. The long, middle and short windows (4096, 2043 and 1019
 * samples) look back over the same incoming sound, so the number of hops fed decides which of them
 * are full. Prepare has to come before the first hop, and a second Prepare empties the history.
 * Expected magnitudes come from the mean of each window, so the window test underpins the later
 * ones.
 */
#include "modules/framework/AudioBlock.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/highway/DFTModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace
{
    // SineFeeder turns frequencies into phase with this rate, so a module fed by it has to be
    // prepared with the same one.
    constexpr int32_t kRate = 44100;

    // Feeds hops of a sine of amplitude a at frequency f, continuing its phase from hop to hop.
    struct SineFeeder
    {
        double frequency = 0.0;
        double amplitude = 0.0;
        // Runs on over hops and over calls of Feed, so 8 hops and another 8 make the same signal
        // as 16 at once.
        int64_t sample = 0;

        void Feed (DFTModule& dft, int32_t hops)
        {
            AudioBlock block (AudioBlock::mono, DFTModule::hopLength);
            auto& mono = *block.GetMono();
            mono.count = DFTModule::hopLength;
            for (int32_t h = 0; h < hops; ++h)
            {
                for (int32_t i = 0; i < DFTModule::hopLength; ++i, ++sample)
                    mono.samples[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * sample / kRate));
                dft.Process (&block, nullptr, nullptr);
            }
        }
    };

    // A windowed sine shows its amplitude times this mean at its bin. The window must not be
    // empty, since the sum is divided by its size.
    double Mean (const std::vector<double>& window)
    {
        return std::accumulate (window.begin(), window.end(), 0.0) / static_cast<double> (window.size());
    }
}

TEST (DFTModule, WindowLengthsAndKaiserWindow)
{
    // The lengths fit 4096 divided by powers of 1.19 and rounded: 4096 / 1.19 = 3442.0 and 4096 /
    // 1.4161 = 2892.4.
    const int32_t expected[] { 719, 856, 1019, 1212, 1442, 1716, 2043, 2431, 2892, 3442, 4096 };
    for (int32_t k = 0; k < DFTModule::windowLengthCount; ++k)
        EXPECT_EQ (DFTModule::WindowLength (k), expected[k]) << k;

    // w(0) = 1 / I0(4), I0(4) = 11.3019219521...
    const auto window = DFTModule::KaiserWindow (1019);
    EXPECT_NEAR (window.front(), 1.0 / 11.3019219521, 1e-5);
    EXPECT_NEAR (window.back(), window.front(), 1e-12);
    // With an odd length of 1019 the middle is a sample of its own, index 509, and has the full
    // weight 1.
    EXPECT_NEAR (window[509], 1.0, 1e-12);
    EXPECT_NEAR (Mean (DFTModule::KaiserWindow (4096)), 0.60, 0.01);
    EXPECT_EQ (DFTModule::KaiserWindow (0), std::vector<double> { 1.0 });
}

TEST (DFTModule, PublishesNothingBeforeTheFirstHopAndZerosForSilence)
{
    OfflineModuleAPI api;
    DFTModule dft (api);
    EXPECT_EQ (dft.spectra->longWindow, nullptr);
    // Two different levels mark the two quiet states: -90 before any hop has run, -100 once
    // silence has been measured.
    EXPECT_FLOAT_EQ (dft.peakLevelDb.load(), -90.0f);
    EXPECT_EQ (dft.gateLevelDb, -80.0);

    dft.Prepare (false, kRate, 0);
    SineFeeder silence;
    silence.Feed (dft, 3);
    // The spectra are null until the first hop, and the loop below reads through the pointers.
    ASSERT_NE (dft.spectra->longWindow, nullptr);
    for (const float* spectrum : { dft.spectra->longWindow, dft.spectra->midWindow, dft.spectra->shortWindow })
        EXPECT_TRUE (std::all_of (spectrum, spectrum + DFTModule::transformLength, [] (float v) { return v == 0.0f; }));
    EXPECT_FLOAT_EQ (dft.peakLevelDb.load(), -100.0f);
    EXPECT_EQ (dft.output.count, 0);
}

// A sine on bin k shows in bin k at the mean of each window times its amplitude, the long window only once sixteen
// hops have filled its history; nothing lies above bin 2047.
TEST (DFTModule, SineMagnitudeFollowsTheWindowMeans)
{
    OfflineModuleAPI api;
    DFTModule dft (api);
    dft.Prepare (false, kRate, 0);
    constexpr int32_t bin = 100;
    constexpr double amplitude = 0.5;
    // Bin 100 is 100 * 44100 / 4096, about 1076.7 Hz. A whole number of cycles fits the transform,
    // so the peak falls exactly on the bin.
    SineFeeder sine { bin * static_cast<double> (kRate) / DFTModule::transformLength, amplitude };

    // 8 hops of 256 fill 2048 of the 4096 samples. The rest of the history is still silent, which
    // keeps the long window's magnitude well below its final value.
    sine.Feed (dft, 8);
    const float halfFilled = dft.spectra->longWindow[bin];
    sine.Feed (dft, 8);
    const float filled = dft.spectra->longWindow[bin];
    EXPECT_LT (halfFilled, 0.75f * filled);

    // About 0.5 * 0.60 = 0.30. The permitted error grows as the windows get shorter.
    EXPECT_NEAR (filled, amplitude * Mean (DFTModule::KaiserWindow (4096)), 0.01 * amplitude);
    EXPECT_NEAR (dft.spectra->midWindow[bin], amplitude * Mean (DFTModule::KaiserWindow (2043)), 0.02 * amplitude);
    EXPECT_NEAR (dft.spectra->shortWindow[bin], amplitude * Mean (DFTModule::KaiserWindow (1019)), 0.03 * amplitude);
    for (const float* spectrum : { dft.spectra->longWindow, dft.spectra->midWindow, dft.spectra->shortWindow })
        EXPECT_TRUE (std::all_of (spectrum + DFTModule::binCount, spectrum + DFTModule::transformLength,
                                  [] (float v) { return v == 0.0f; }));
    const float* mid = dft.spectra->midWindow;
    // The level is the largest middle-window magnitude in bins 7 to 511, in dB; 512 is the end
    // that is not included.
    EXPECT_NEAR (dft.peakLevelDb.load(), 20.0f * std::log10 (*std::max_element (mid + 7, mid + 512)), 1e-4);

    // A new Prepare starts from an empty history.
    dft.Prepare (false, kRate, 0);
    SineFeeder silence;
    // One hop replaces just 256 samples, so a history that outlived Prepare would still show the
    // tone here.
    silence.Feed (dft, 1);
    EXPECT_EQ (dft.spectra->longWindow[bin], 0.0f);
}

// The level is read from 70 Hz up (bin 7 at 44.1 kHz, bin 6 at 48 kHz) to bin 511.
TEST (DFTModule, PeakLevelIgnoresTheLowestBinsAndEverythingAbove511)
{
    struct Case
    {
        int32_t rate;
        double binPosition;
        bool counted;
    };
    // Bin 3 is about 32 Hz and lies below the range, bin 600 lies above it, and bin 20 lies inside
    // it at both rates.
    for (const auto& c : { Case { 44100, 3.0, false }, Case { 44100, 20.0, true }, Case { 48000, 20.0, true },
                           Case { 44100, 600.0, false } })
    {
        OfflineModuleAPI api;
        DFTModule dft (api);
        dft.Prepare (false, c.rate, 0);
        AudioBlock block (AudioBlock::mono, DFTModule::hopLength);
        auto& mono = *block.GetMono();
        mono.count = DFTModule::hopLength;
        int64_t sample = 0;
        // Ten hops are 2560 samples, enough to fill the middle window of 2043 from which the level
        // is read.
        for (int32_t h = 0; h < 10; ++h)
        {
            // The sine is given by its bin and not in Hz, so the samples are the same at both
            // rates.
            for (int32_t i = 0; i < DFTModule::hopLength; ++i, ++sample)
                mono.samples[i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * c.binPosition * sample / DFTModule::transformLength));
            dft.Process (&block, nullptr, nullptr);
        }
        if (c.counted)
            EXPECT_GT (dft.peakLevelDb.load(), -20.0f) << c.rate << " " << c.binPosition;
        else
            EXPECT_LT (dft.peakLevelDb.load(), -40.0f) << c.rate << " " << c.binPosition;
    }
}

TEST (DFTModule, WindowsOfSilenceAreZeroAndSoundAfterThemIsAnalysedAfresh)
{
    OfflineModuleAPI api;
    DFTModule heard (api);
    heard.Prepare (false, kRate, 0);
    SineFeeder { 440.0, 0.5 }.Feed (heard, 16);
    // Four silent hops fill the 1019-sample window but not the longer two.
    SineFeeder { 0.0, 0.0 }.Feed (heard, 4);
    const auto energy = [] (const float* spectrum) { return std::accumulate (spectrum, spectrum + 4096, 0.0); };
    // Exactly zero, not merely small: a window that holds nothing but silence may keep no
    // remainder of the earlier tone.
    EXPECT_EQ (energy (heard.spectra->shortWindow), 0.0);
    EXPECT_GT (energy (heard.spectra->midWindow), 0.0);
    EXPECT_GT (energy (heard.spectra->longWindow), 0.0);

    // Once a new tone fills the history the spectra are those of a module that only ever heard it.
    SineFeeder later { 1000.0, 0.25 };
    // Copied before feeding, since Feed moves the sample count on. Both modules then get the same
    // samples from the same phase.
    SineFeeder same = later;
    later.Feed (heard, 16);
    DFTModule fresh (api);
    fresh.Prepare (false, kRate, 0);
    same.Feed (fresh, 16);
    // Compares bit for bit without a tolerance. This holds only if the spectra depend on the last
    // 4096 samples alone, which 16 hops replace completely.
    const auto equal = [] (const float* a, const float* b) { return std::equal (a, a + 4096, b); };
    EXPECT_TRUE (equal (heard.spectra->shortWindow, fresh.spectra->shortWindow));
    EXPECT_TRUE (equal (heard.spectra->midWindow, fresh.spectra->midWindow));
    EXPECT_TRUE (equal (heard.spectra->longWindow, fresh.spectra->longWindow));
}
