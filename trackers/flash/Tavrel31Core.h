#pragma once

#include "dsp/resonators/ResonatorBank.h"
#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class STFT;

// The analysis of the low-latency monophonic guitar tracker ("Tavrel 3.1"), one 128-sample block at a time on the
// caller's thread: two banks of 256 complex resonators on a quadratic band grid and a short Hamming-windowed
// transform of two periods of D#2 give three spectra; two harmonic salience curves give at most three candidates;
// the candidates continue or start notes in 128 slots, a new note replacing every sounding one; the slots are the
// voices of the returned frame.
//
// Configure allocates (off the audio thread); Analyse does not.
class Tavrel31Core
{
public:
    static constexpr int32_t bandCount = 256;
    static constexpr int32_t salienceBands = 200;
    static constexpr int32_t fineBins = 1024;
    static constexpr int32_t fftSize = 4096;
    static constexpr int32_t slotCount = 128;
    static constexpr int32_t harmonicCount = 11;
    static constexpr int32_t maxPeaks = 96;
    static constexpr float lowestFrequency = 77.78174591064453f;

    struct Peak
    {
        float frequency = 0.0f;
        float value = 0.0f;
    };

    struct Slot
    {
        int32_t age = 0;
        float frequency = 0.0f;
        float level = 0.0f;
        float harmonics[harmonicCount] {};
    };

    Tavrel31Core();
    ~Tavrel31Core();

    // Builds the transform and both banks for the rate; a rate of 0 or below drops them, and blocks then give an
    // empty frame.
    void Configure (int32_t rate);
    bool IsConfigured() const { return stft != nullptr; }
    // Silences the banks and the transform's history and forgets every note, keeping the configuration: the next
    // blocks are analysed as by a core just configured. Allocates nothing.
    void ClearState();
    // One block of at most 128 mono samples.
    SkelmorFrame& Analyse (const float* samples, int32_t count);

    // Grid conversions.
    static double BandFrequency (int32_t band);
    static float BandPosition (float f);
    static float Note (float f);
    static bool SameNote (float a, float b);
    static int32_t HarmonicLimit (float f);

    // Measures of the current spectra.
    static float BandValue (const float* spectrum, float f);
    float FineValue (float f) const;
    struct Contrast
    {
        float c0 = 0.0f;
        float c1 = 0.0f;
    };
    Contrast HarmonicContrast (float f) const;
    float ExplainedFraction (const Slot* slotSet, int32_t count, float* mask) const;
    float SingleNoteFraction (float f) const;
    float StftHarmonicSum (float f) const;
    float HarmonicCorrelation (float f) const;

    // The spectral stage (curves, peaks, candidates) and the decisions, for tests that feed spectra.
    void FindCandidates();
    void Decide (int32_t count);

    std::atomic<float> gateThreshold { 0.0f };
    double sampleRate = 0.0;
    int32_t windowLength = 0;
    std::array<double, bandCount> bandFrequency {};
    std::array<double, bandCount> narrowLength {};
    std::array<double, bandCount> wideLength {};
    std::array<float, bandCount> narrowSpectrum {};
    std::array<float, bandCount> wideSpectrum {};
    std::array<float, fineBins> fineSpectrum {};
    std::array<float, bandCount> linearSalience {};
    std::array<float, bandCount> rootSalience {};
    FixedList<Peak, maxPeaks> linearPeaks;
    FixedList<Peak, maxPeaks> rootPeaks;
    FixedList<Peak, 3> candidates;
    // Each candidate's place in the linear list before lower peaks were dropped.
    FixedList<int32_t, 3> candidateRanks;
    FixedList<float, 3> harmonicList;
    std::array<Slot, slotCount> slots {};
    std::array<Slot, slotCount> previousSlots {};
    std::array<int32_t, slotCount> noteIds {};
    SkelmorFrame outputFrame;

private:
    float LargestHarmonicMean (float f) const;
    bool PassesOnsetTests (const Peak& candidate, int32_t rank, bool newNoteTaken) const;
    void RenderVoices (int32_t count);
    SkelmorFrame::Voice* FindVoice (int32_t nid);
    void RemoveVoice (int32_t nid);

    std::unique_ptr<ResonatorBank> narrowBank;
    std::unique_ptr<ResonatorBank> wideBank;
    std::unique_ptr<STFT> stft;
    std::array<float, bandCount> scratchMask {};
};
