#pragma once

#include "trackers/modules/MinimalTrackingModule.h"
#include "trackers/recognition/spectral/STFT.h"

#include <atomic>
#include <cstdint>

// The tracker of one string: high-passes the string's audio at its open note, analyses it with two windows of four
// and eight open-string periods, hands the strongest peaks of the short one to the tracking core, and drops them
// while the long window shows the sound falling fast.
class MonoTrackingModule : public MinimalTrackingModule
{
public:
    static constexpr int32_t fftSize = 4096;
    static constexpr int32_t spectrumBins = 512;
    static constexpr uint32_t windowType = 6;

    // The windows are measured at rate, the rate the owner runs at; Prepare sets the rate of the analysis.
    MonoTrackingModule (ModuleAPI& moduleApi, int32_t openNote, double rate);
    ~MonoTrackingModule() override;

    // Only the rate is read; rates of 0 and below are ignored. The filter keeps its state.
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    // Also empties the filter and the windows' histories.
    void ClearTracking() override;
    // One hop over the block's mono plane, or the first channel of its stereo plane; null, with nothing changed,
    // for any other layout.
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* host, bool* extra) override;
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    // Linear interpolation in the short spectrum; 0 at and below 0 Hz and from bin 511 up.
    float SpectrumMagnitudeAt (float hz) override;

    double GetSampleRate() const { return sampleRate; }
    uint32_t ShortWindowLength() const { return shortStft.history().count(); }
    uint32_t LongWindowLength() const { return longStft.history().count(); }
    float ShortScale() const { return shortScale; }
    float LongScale() const { return longScale; }
    const float* ShortSpectrum() const { return shortSpectrum; }

    // 0..1 level of the latest block, for the owner's face.
    std::atomic<float> inputLevel { 0.0f };

private:
    float LongSpectrumAt (float hz) const;
    void FindPeaks();

    double sampleRate = 44100.0;
    const float openFrequency;
    const float periodsLength;
    STFT shortStft;
    STFT longStft;
    const float shortScale;
    const float longScale;
    float shortSpectrum[spectrumBins] {};
    float longSpectrum[spectrumBins] {};
    double ic1 = 0.0;
    double ic2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double damping = 1.4142271;

    static constexpr int32_t scanCapacity = spectrumBins / 2;
    float filtered[256] {};
    SpectralPeak found[scanCapacity] {};
    int32_t foundCount = 0;
};
