/*
 * Feeds the tracking core from one string's audio. Process high-passes each block around the open
 * note's frequency, pushes it into a short and a long transform, picks peaks from the short
 * spectrum and hands them to AnalysePeaks, which reads that same spectrum back through
 * SpectrumMagnitudeAt. The long spectrum only helps to detect a dying string. Filter state and
 * transform history run on from block to block, so blocks must arrive in order.
 */
#include "trackers/modules/MonoTrackingModule.h"

#include "modules/framework/AudioBlock.h"
#include "trackers/highway/TrackerPitch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    constexpr float peakScale = 1.5f;
    constexpr int32_t firstPeakBin = 2;
    constexpr int32_t lastPeakBin = 509;
    constexpr int32_t lowPeakSearch = 40;
    constexpr float lowPeakOpenFactor = 2.5f;
    // The long window's peaks this much stronger than the short one's: the string is dying away.
    constexpr float decayGateRatio = 1.5f;

    // The samples in four periods of the open string: 110 Hz at a rate of 48000 gives about 1745.
    float FourPeriods (double rate, float openFrequency)
    {
        return static_cast<float> (4.0 * rate / openFrequency);
    }

    uint32_t RoundedLength (float length)
    {
        return static_cast<uint32_t> (std::floor (length + 0.5f));
    }

    // Strings tuned below about note 30 have four periods longer than the transform.
    uint32_t ShortLength (float periodsLength)
    {
        return std::min (RoundedLength (periodsLength), static_cast<uint32_t> (MonoTrackingModule::fftSize));
    }

    // Position 10.25 takes three quarters of bin 10 and one quarter of bin 11. Positions at or
    // below 0, or from the last bin on, give 0, which keeps i + 1 inside the array.
    float InterpolatedBin (const float* spectrum, double rate, float hz)
    {
        const float b = static_cast<float> (hz / rate * MonoTrackingModule::fftSize);
        if (! (b > 0.0f) || b >= static_cast<float> (MonoTrackingModule::spectrumBins - 1))
            return 0.0f;
        const auto i = static_cast<int32_t> (b);
        const float fraction = b - static_cast<float> (i);
        return spectrum[i] * (1.0f - fraction) + spectrum[i + 1] * fraction;
    }
}

// Members are initialised in the order the class declares them, so openFrequency has to be
// declared before periodsLength, and periodsLength before the transforms and scales.
MonoTrackingModule::MonoTrackingModule (ModuleAPI& moduleApi, int32_t note, double rate)
    : MinimalTrackingModule (moduleApi, note),
      openFrequency (TrackerFrequency (static_cast<float> (note))),
      periodsLength (FourPeriods (rate, openFrequency)),
      shortStft (ShortLength (periodsLength), fftSize, windowType),
      longStft (std::min (RoundedLength (2.0f * periodsLength), static_cast<uint32_t> (fftSize)), fftSize, windowType),
      // The window's own length, so a capped window's peaks keep the level the tracking core's thresholds expect.
      shortScale (peakScale / static_cast<float> (ShortLength (periodsLength))),
      longScale (peakScale / static_cast<float> (RoundedLength (2.0f * periodsLength)))
{
}

MonoTrackingModule::~MonoTrackingModule() = default;

void MonoTrackingModule::Prepare (bool, int32_t rate, int32_t)
{
    if (rate <= 0)
        return;
    sampleRate = rate;
    // The cap stays under half the rate, where the tangent below has its pole.
    const double cutoff = std::min (0.49 * rate, static_cast<double> (openFrequency));
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    a1 = 1.0 / (1.0 + g * (g + damping));
    a2 = g * a1;
    a3 = g * a2;
}

void MonoTrackingModule::ClearTracking()
{
    MinimalTrackingModule::ClearTracking();
    ic1 = 0.0;
    ic2 = 0.0;
    shortStft.ClearHistory();
    longStft.ClearHistory();
    std::fill (std::begin (shortSpectrum), std::end (shortSpectrum), 0.0f);
    std::fill (std::begin (longSpectrum), std::end (longSpectrum), 0.0f);
    foundCount = 0;
    inputLevel.store (0.0f, std::memory_order_relaxed);
}

float MonoTrackingModule::SpectrumMagnitudeAt (float hz)
{
    return InterpolatedBin (shortSpectrum, sampleRate, hz);
}

float MonoTrackingModule::LongSpectrumAt (float hz) const
{
    return InterpolatedBin (longSpectrum, sampleRate, hz);
}

SkelmorFrame* MonoTrackingModule::Process (AudioBlock* audio, SkelmorFrame* host, bool*)
{
    if (audio == nullptr)
        return nullptr;
    const float* input = nullptr;
    if (audio->layout == AudioBlock::mono && audio->monoPlane != nullptr)
        input = audio->monoPlane->samples;
    else if (audio->layout == AudioBlock::stereo && audio->stereoPlane != nullptr)
        input = audio->stereoPlane->left;
    if (input == nullptr)
        return nullptr;
    const auto n = static_cast<uint32_t> (std::clamp (audio->count, 0, AudioBlock::maxSamples));

    for (uint32_t i = 0; i < n; ++i)
    {
        // One non-finite sample would stay in the filter's state and deafen the string for good.
        const double x = std::isfinite (input[i]) ? input[i] : 0.0;
        // One step of a state-variable filter: band and low follow from the two stored states, and
        // what is left of x once both are taken off is the high-pass output.
        const double d = x - ic2;
        const double band = a1 * ic1 + a2 * d;
        const double low = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        filtered[i] = static_cast<float> ((x - damping * band - low) * std::numbers::sqrt2);
    }
    shortStft.PushSamples (filtered, n, 1.0f);
    longStft.PushSamples (filtered, n, 1.0f);
    shortStft.Analyse (shortSpectrum, spectrumBins);
    longStft.Analyse (longSpectrum, spectrumBins);
    for (int32_t k = 0; k < spectrumBins; ++k)
    {
        shortSpectrum[k] *= shortScale;
        longSpectrum[k] *= longScale;
    }

    FindPeaks();

    float level = 0.0f;
    // Takes the third strongest peak, or the weakest one when fewer were found, so one loud peak
    // among several does not set the level.
    if (foundCount > 0)
        level = NormalisedLevel (found[std::min (foundCount, 3) - 1].magnitude);
    // Stored ahead of the decay gate, which may empty the list.
    inputLevel.store (level, std::memory_order_relaxed);

    if (foundCount > 0)
    {
        float longSum = 0.0f;
        float shortSum = 0.0f;
        for (int32_t p = 0; p < foundCount; ++p)
        {
            longSum += LongSpectrumAt (found[p].frequency);
            shortSum += found[p].magnitude;
        }
        // The emptied list still goes through AnalysePeaks, which silences the partials and ends
        // the voices; returning here would leave them standing.
        if (longSum >= decayGateRatio * shortSum)
            foundCount = 0;
    }

    return AnalysePeaks ({ found, static_cast<size_t> (foundCount) }, host);
}

void MonoTrackingModule::FindPeaks()
{
    foundCount = 0;
    const auto hzPerBin = static_cast<float> (sampleRate / fftSize);
    for (int32_t k = firstPeakBin; k <= lastPeakBin && foundCount < scanCapacity; ++k)
    {
        SpectralPeak peak;
        if (shortSpectrum[k] > 0.0f && InterpolateSpectralPeak (shortSpectrum, k, &peak))
            found[foundCount++] = { peak.frequency * hzPerBin, peak.magnitude };
    }
    // TrackPartials and the level in Process rely on the strongest peak being first.
    std::sort (found, found + foundCount, ComparePeaksByMagnitude);

    if (foundCount <= maxPeaks)
        return;
    // Finds the strongest low peak among the first 40, below 275 Hz for an open note of 110 Hz. If
    // it ranks behind the twenty that are kept, it replaces the weakest of those, so the low range
    // stays represented and the order stays descending.
    int32_t low = -1;
    for (int32_t p = 0; p < std::min (foundCount, lowPeakSearch); ++p)
        if (found[p].frequency < lowPeakOpenFactor * openFrequency)
        {
            low = p;
            break;
        }
    if (low >= maxPeaks)
        found[maxPeaks - 1] = found[low];
    foundCount = maxPeaks;
}
