#pragma once

#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace RecognitionFixtures
{
    // 6.875 · 2^((note + 3) / 12) Hz: note 69 is 440 Hz.
    double NoteFrequency (double note);

    // Sum of sines at k·frequency with amplitudes[k - 1], harmonics above 0.45 of the rate left out.
    std::vector<float> HarmonicTone (double frequency, int32_t sampleRate, size_t count,
                                     const std::vector<double>& amplitudes);

    // amplitude / k for harmonics 1 to count.
    std::vector<double> FallingHarmonics (int32_t count, double amplitude);

    // The 1024-bin spectrum the polyphonic processor analyses after pushing the samples in 256-sample blocks with
    // gain 0.33 (bin 0 set to 0).
    std::vector<float> GuitarSpectrum (const std::vector<float>& samples, int32_t sampleRate);

    // A fresh record with every table zero.
    std::unique_ptr<SalienceAnalysis> EmptyRecord();

    // Sets the note's harmonic bins to nearest(k · fundamental) while within the spectrum.
    void SetHarmonicRow (SalienceAnalysis& analysis, int32_t note, float fundamental);

    // Peak list with one region per peak, from the peak's bin to the next peak's (the last to the end); bins below
    // the first peak carry region 0.
    void SetPeaks (SalienceAnalysis& analysis, const std::vector<int32_t>& peakBins);

    // A note with fundamental x bins whose harmonics stand at level `harmonic` over a flat floor `floor` in both
    // magnitude and sharpened spectrum (bin 0 is 0), the envelope at the floor, and each harmonic a peak of its own.
    // All per-note tables of the note are filled as Analyse would.
    void SetCleanNote (SalienceAnalysis& analysis, int32_t note, float x, float harmonic, float floor);
}
