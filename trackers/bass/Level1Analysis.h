#pragma once

#include "dsp/resonators/ResonatorBank.h"
#include "rack_api/FixedList.h"
#include "rack_api/SkelmorFrame.h"

#include <array>
#include <cstdint>

// The analysis of the bass tracker, one 128-sample hop at a time: two banks of 384 complex resonators on a grid of
// 42 bins an octave from B0 give a narrow and a wide magnitude spectrum; harmonic templates over them give pitch
// candidates; a small state machine of note slots decides which notes sound (at most two); the notes and the
// candidates keep voices of a note frame alive. The stages are public so that each can be fed known spectra.
//
// Construction allocates the banks; nothing afterwards allocates.
class Level1Analysis
{
public:
    static constexpr int32_t binCount = 384;
    static constexpr int32_t curveLength = 256;
    static constexpr int32_t historyHops = 5;
    static constexpr int32_t slotCount = 128;
    static constexpr int32_t maxCandidates = 12;
    static constexpr int32_t maxPeaks = 128;
    static constexpr int32_t harmonics = 11;

    // Grid and note conversions shared by every stage.
    static constexpr double gridBase = 30.86770632850807;
    static constexpr double gridStep = 0.016503504299046314;
    static double BinFrequency (double position);
    // Fractional grid position of f (single precision).
    static float Position (float f);
    // Nearest bin of f; far outside the grid for f <= 0.
    static int32_t Bin (float f);
    // MIDI note of f, 0 below 1 Hz.
    static float Note (float f);
    static double NoteFrequency (double note);
    static bool SameNote (float a, float b);
    // sqrt(v) / 10 for v > 0, else 0.
    static float Root (double v);
    static float Ratio (float a, float b);
    // The bin that the grid's low bins take their lengths from: 15 semitones above the lowest note.
    static int32_t LatencyLimitBin (int32_t lowestNote);
    // The first bin of the template curves: two semitones below the lowest note.
    static int32_t FirstCandidateBin (int32_t lowestNote);

    struct Candidate
    {
        float frequency = 0.0f;
        float score = 0.0f;
    };

    struct NoteState
    {
        float frequency = 0.0f;
        float level = 0.0f;
        bool Present() const { return frequency > 0.0f; }
    };

    struct Slot
    {
        float frequency = 0.0f;
        float score = 0.0f;
        bool Sounding() const { return frequency > 0.0f && score > 0.0f; }
    };

    Level1Analysis();

    // Builds the grid and band lengths for the lowest note and tunes both banks (their states restart from 0).
    void BuildResonatorBanks (int32_t lowestNote, double rate);
    // Silences both banks and forgets every spectrum, candidate, note and voice, keeping the tuning: the next hops
    // are analysed as by an analysis just built for it.
    void ClearState();

    // One hop: bankInput (count samples) through the banks, then every stage; returns the output frame.
    SkelmorFrame& AnalyseHop (const float* bankInput, int32_t count, int32_t lowestNote, int32_t polyphony,
                              float gateThreshold);

    // The stages, in hop order.
    void UpdateSpectra (const float* bankInput, int32_t count);
    // Chain prominence, template curves and candidates.
    void FindCandidates (int32_t lowestNote, int32_t polyphony);
    void ComputeTemplateCurves (int32_t lowestNote);
    // The candidates from the peaks of combinedTemplate.
    void PickCandidates (int32_t lowestNote, int32_t polyphony);
    void DecideNotes (int32_t lowestNote, float gateThreshold);
    void OutputVoices();

    // Measures of the spectra.
    // Interpolated root reading of a spectrum at a fractional bin.
    static float Interpolated (const float* spectrum, float position);
    float TemplateScore (const float* spectrum, float f0) const;
    float HarmonicTemplateScore (float f) const { return TemplateScore (wideSpectrum.data(), f); }
    float HarmonicRootSum (float f) const;
    static bool HasPeakOnSameNote (const float* spectrum, float f);
    struct PeakComparison
    {
        bool equal = false;
        float ratio = 0.0f;
    };
    static PeakComparison ComparePeakHeights (const float* wide, const float* narrow, float f);
    bool IsSpuriousPitch (float f) const;
    float ChainProminence() const;
    // Onset evidence after a hop's score, scaled by the chain prominence; never left non-finite.
    static float AddEvidence (float evidence, float score, float chainProminence);

    double sampleRate = 0.0;
    int32_t configuredLowestNote = 0;
    std::array<double, binCount> narrowLength {};
    std::array<double, binCount> wideLength {};
    std::array<double, binCount> binFrequency {};
    std::array<float, binCount> narrowSpectrum {};
    std::array<float, binCount> wideSpectrum {};
    ResonatorBank narrowBank { binCount };
    ResonatorBank wideBank { binCount };

    // Candidate stage.
    float prominence = 0.0f;
    std::array<float, curveLength> wideTemplate {};
    std::array<float, curveLength> combinedTemplate {};
    float templateLevel = 0.0f;
    std::array<std::array<float, curveLength>, historyHops> templateHistory {};
    FixedList<Candidate, maxCandidates> candidates;

    // Decision stage.
    std::array<Slot, slotCount> noteSlots {};
    float lastNewPitch = 0.0f;
    float onsetEvidence = 0.0f;
    NoteState noteOne;
    NoteState noteTwo;
    FixedList<float, 2> currentNotes;

    // Voice stage.
    SkelmorFrame workingFrame;
    SkelmorFrame outputFrame;

private:
    struct PeakFit
    {
        bool found = false;
        float position = 0.0f;
        float height = 0.0f;
    };
    // The first local maximum next to bin b (b itself, then b + 1, then b - 1) and its parabola.
    static PeakFit PeakNear (const float* spectrum, int32_t b);
    float WideAt (int32_t bin) const;
    bool Examine (const Candidate& candidate, int32_t lowestNote) const;
    bool SuspectThirdHarmonic (float f0) const;
    void StartNewNote (const Candidate& note, int32_t& matchedCount, std::array<bool, slotCount>& matched);
    void FollowCurrentNotes();
    void MeasureVoice (float f, float& pressure, float& brightness) const;
    SkelmorFrame::Voice* FindVoice (int32_t nid);
    int32_t MatchVoice (float q, float f) const;
    void UpdateVoiceById (int32_t nid, float q, float pressure, float brightness);

    FixedList<int32_t, 16> updatedIds;
};
