/*
 * Builds inputs for recognition tests in two ways: synthesised tones run through
 * GuitarSpectrumProcessor, and SalienceAnalysis records filled by hand. On the tone side the
 * amplitudes of FallingHarmonics fit HarmonicTone, whose samples fit GuitarSpectrum. On the record
 * side SetCleanNote calls SetHarmonicRow and then SetPeaks, and relies on a harmonicBin of 0
 * meaning that the harmonic is absent.
 */
#include "tests/recognition/support/RecognitionFixtures.h"

#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace RecognitionFixtures
{
    double NoteFrequency (double note)
    {
        // Twelve notes make an octave, so note 57 gives 6.875 * 2^5 = 220 Hz; fractional notes
        // work too.
        return 6.875 * std::pow (2.0, (note + 3.0) / 12.0);
    }

    std::vector<float> HarmonicTone (double frequency, int32_t sampleRate, size_t count,
                                     const std::vector<double>& amplitudes)
    {
        std::vector<float> samples (count, 0.0f);
        for (size_t k = 1; k <= amplitudes.size(); ++k)
        {
            const double harmonic = frequency * static_cast<double> (k);
            // Harmonics only rise with k, so the first one too high ends the sum. At 44100 Hz the
            // limit is 19845 Hz, below the 22050 Hz above which a sine would alias.
            if (harmonic > 0.45 * sampleRate)
                break;
            const double step = 2.0 * std::numbers::pi * harmonic / sampleRate;
            for (size_t i = 0; i < count; ++i)
                samples[i] += static_cast<float> (amplitudes[k - 1] * std::sin (step * static_cast<double> (i)));
        }
        return samples;
    }

    std::vector<double> FallingHarmonics (int32_t count, double amplitude)
    {
        std::vector<double> amplitudes;
        for (int32_t k = 1; k <= count; ++k)
            amplitudes.push_back (amplitude / k);
        return amplitudes;
    }

    std::vector<float> GuitarSpectrum (const std::vector<float>& samples, int32_t sampleRate)
    {
        auto frontEnd = GuitarSpectrumProcessor::Create (sampleRate, GuitarSpectrumProcessor::Window::Polyphonic);
        if (frontEnd == nullptr)
            throw std::invalid_argument ("unsupported rate");
        std::vector<float> spectrum (GuitarSpectrumProcessor::kSpectrumBins, 0.0f);
        // Only whole blocks are pushed: 1000 samples make three, and the last 232 are dropped.
        // Each analysis gets the same buffer, so the result is what it holds after the last one,
        // or all zeros if PushSamples never returned true.
        for (size_t first = 0; first + 256 <= samples.size(); first += 256)
            if (frontEnd->PushSamples (samples.data() + first, 256, 0.33f))
                frontEnd->Analyse (spectrum.data());
        spectrum[0] = 0.0f;
        return spectrum;
    }

    std::unique_ptr<SalienceAnalysis> EmptyRecord()
    {
        return std::make_unique<SalienceAnalysis>();
    }

    void SetHarmonicRow (SalienceAnalysis& analysis, int32_t note, float fundamental)
    {
        // Clearing the row first makes 0 the mark for harmonics beyond the spectrum. Rounding is
        // to the nearest bin: a fundamental of 10.3 puts harmonic 3 at floor (30.9 + 0.5) = 31.
        std::fill (std::begin (analysis.harmonicBin[note]), std::end (analysis.harmonicBin[note]), 0);
        for (int32_t k = 1; k <= SalienceAnalysis::kHarmonicCount; ++k)
        {
            const auto bin = static_cast<int32_t> (std::floor (static_cast<float> (k) * fundamental + 0.5f));
            if (bin > SalienceAnalysis::kBinCount - 1)
                break;
            analysis.harmonicBin[note][k] = bin;
        }
    }

    void SetPeaks (SalienceAnalysis& analysis, const std::vector<int32_t>& peakBins)
    {
        // The bins have to ascend, since each region ends where the next peak stands. Peaks 10 and
        // 20 give the regions 10 to 19 and 20 to the last bin, numbered 0 and 1.
        analysis.peakBins = peakBins;
        analysis.peakRegionStart = peakBins;
        analysis.peakRegionEnd.clear();
        for (size_t k = 1; k < peakBins.size(); ++k)
            analysis.peakRegionEnd.push_back (peakBins[k]);
        analysis.peakRegionEnd.push_back (SalienceAnalysis::kBinCount);
        std::fill (std::begin (analysis.peakRegion), std::end (analysis.peakRegion), 0);
        for (size_t k = 0; k < peakBins.size(); ++k)
            std::fill (analysis.peakRegion + analysis.peakRegionStart[k], analysis.peakRegion + analysis.peakRegionEnd[k],
                       static_cast<int32_t> (k));
    }

    void SetCleanNote (SalienceAnalysis& analysis, int32_t note, float x, float harmonic, float floor)
    {
        // Spectra and peak lists are overwritten whole, so after calls for two notes only the
        // second stands in them, while the first keeps its per-note rows.
        std::fill (std::begin (analysis.magnitude), std::end (analysis.magnitude), floor);
        std::fill (std::begin (analysis.envelope), std::end (analysis.envelope), floor);
        SetHarmonicRow (analysis, note, x);
        std::vector<int32_t> peaks;
        for (int32_t k = 1; k <= SalienceAnalysis::kHarmonicCount && analysis.harmonicBin[note][k] != 0; ++k)
        {
            analysis.magnitude[analysis.harmonicBin[note][k]] = harmonic;
            peaks.push_back (analysis.harmonicBin[note][k]);
        }
        // Has to come before the copy into sharpened: absent harmonics have bin 0, and the sum
        // below reads sharpened at that bin for them, so it must hold 0 and not the floor.
        analysis.magnitude[0] = 0.0f;
        std::copy (std::begin (analysis.magnitude), std::end (analysis.magnitude), analysis.sharpened);
        SetPeaks (analysis, peaks);

        float strength = 0.0f;
        float sum = 0.0f;
        for (int32_t k = 1; k <= SalienceAnalysis::kHarmonicCount; ++k)
        {
            const bool present = analysis.harmonicBin[note][k] != 0;
            const float level = present ? harmonic : 0.0f;
            analysis.harmonicLevel[note][k] = level;
            analysis.clippedLevel[note][k] = level;
            analysis.regionLevel[note][k] = level;
            strength += level;
            sum += analysis.sharpened[analysis.harmonicBin[note][k]];
        }
        analysis.noteStrength[note] = strength;
        analysis.harmonicSum[note] = sum;
        analysis.fundamentalBin[note] = x;
    }
}
