/*
 * Maps pitches to positions on a logarithmic frequency grid, tunes two resonator banks to that
 * grid and runs the stages of one hop in order. BuildResonatorBanks has to supply a rate before
 * the first hop, since AnalyseHop reuses the stored one when the lowest note changes. Each stage
 * leaves its result in members for the next: spectra, then candidates, then notes, then voices.
 */
#include "trackers/bass/Level1Analysis.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double gridScale = 60.593191717336474;
    constexpr double systemLn2 = 0.69314718055995;
    // Bins far outside the grid for frequencies that have no position (0, negative, NaN).
    constexpr int32_t outsideBin = -100000;
}

double Level1Analysis::BinFrequency (double position)
{
    return gridBase * std::exp (position * gridStep);
}

float Level1Analysis::Position (float f)
{
    return (float) (-gridScale * std::log (gridBase / (double) f));
}

int32_t Level1Analysis::Bin (float f)
{
    const float p = std::floor (Position (f) + 0.5f);
    // The negated test also catches NaN, which fails every comparison, and minus infinity from f =
    // 0; the two bounds keep the cast to int32_t in range.
    if (! (p > (float) outsideBin))
        return outsideBin;
    return p > 100000.0f ? 100000 : (int32_t) p;
}

float Level1Analysis::Note (float f)
{
    if (! (f >= 1.0f))
        return 0.0f;
    // 440 Hz is 64 times 6.875, so 12 * 6 - 3 gives note 69.
    return (float) (12.0 * std::log ((double) f / 6.875) / systemLn2 - 3.0);
}

double Level1Analysis::NoteFrequency (double note)
{
    return 6.875 * std::exp ((note + 3.0) / 12.0 * systemLn2);
}

bool Level1Analysis::SameNote (float a, float b)
{
    return std::floor (Note (a) + 0.5f) == std::floor (Note (b) + 0.5f);
}

float Level1Analysis::Root (double v)
{
    return v > 0.0 ? (float) (std::sqrt (v) / 10.0) : 0.0f;
}

float Level1Analysis::Ratio (float a, float b)
{
    return std::max (a / b, b / a);
}

// A semitone is 3.5 bins, so a lowest note of 28 gives note 43, about 98 Hz, at bin 70;
// BuildResonatorBanks then lets bins 0 to 69 share bin 70's lengths.
int32_t Level1Analysis::LatencyLimitBin (int32_t lowestNote)
{
    return Bin ((float) NoteFrequency (lowestNote + 15));
}

Level1Analysis::Level1Analysis()
{
    // SetLengths is called only here; a rebuild rewrites these same arrays and then calls
    // SetBands.
    narrowBank.SetLengths (narrowLength.data());
    wideBank.SetLengths (wideLength.data());
}

void Level1Analysis::BuildResonatorBanks (int32_t lowestNote, double rate)
{
    for (int32_t k = 0; k < binCount; ++k)
    {
        const auto here = (float) BinFrequency (k);
        const auto next = (float) BinFrequency (k + 1);
        const float spacing = next - here;
        const double length = rate / spacing / 3.0;
        narrowLength[(size_t) k] = length / 1.5;
        wideLength[(size_t) k] = length * 0.5 / 1.5;
        binFrequency[(size_t) k] = here;
    }

    // Low bins would ring for longer than a bass note lasts: they share the bandwidth of a bin above the range.
    const int32_t limit = std::clamp (LatencyLimitBin (lowestNote), 0, binCount - 1);
    for (int32_t k = 0; k < limit; ++k)
    {
        narrowLength[(size_t) k] = narrowLength[(size_t) limit];
        wideLength[(size_t) k] = wideLength[(size_t) limit];
    }

    narrowBank.SetBands (binFrequency.data(), rate);
    wideBank.SetBands (binFrequency.data(), rate);
    sampleRate = rate;
    configuredLowestNote = lowestNote;
}

void Level1Analysis::ClearState()
{
    narrowBank.Clear();
    wideBank.Clear();
    narrowSpectrum.fill (0.0f);
    wideSpectrum.fill (0.0f);
    prominence = 0.0f;
    wideTemplate.fill (0.0f);
    combinedTemplate.fill (0.0f);
    templateLevel = 0.0f;
    for (auto& hop : templateHistory)
        hop.fill (0.0f);
    candidates.clear();
    noteSlots.fill (Slot {});
    lastNewPitch = 0.0f;
    onsetEvidence = 0.0f;
    noteOne = {};
    noteTwo = {};
    currentNotes.clear();
    workingFrame.Reset();
    outputFrame.Reset();
    updatedIds.clear();
}

void Level1Analysis::UpdateSpectra (const float* bankInput, int32_t count)
{
    narrowBank.Advance (bankInput, count);
    wideBank.Advance (bankInput, count);

    float values[2 * binCount];
    const auto magnitudes = [&values] (const ResonatorBank& bank, std::array<float, binCount>& spectrum) {
        bank.ReadBands (values, binCount);
        for (int32_t k = 0; k < binCount; ++k)
        {
            // Each band is a pair, real part first: 0.3 and 0.4 give 0.5 / 1.6 = 0.3125.
            const float re = values[2 * k];
            const float im = values[2 * k + 1];
            spectrum[(size_t) k] = (float) ((double) std::sqrt (re * re + im * im) / 1.6);
        }
    };
    magnitudes (narrowBank, narrowSpectrum);
    magnitudes (wideBank, wideSpectrum);
}

SkelmorFrame& Level1Analysis::AnalyseHop (const float* bankInput, int32_t count, int32_t lowestNote,
                                          int32_t polyphony, float gateThreshold)
{
    if (lowestNote != configuredLowestNote)
        BuildResonatorBanks (lowestNote, sampleRate);

    UpdateSpectra (bankInput, count);
    FindCandidates (lowestNote, polyphony);
    DecideNotes (lowestNote, gateThreshold);
    // OutputVoices has to run last: it pushes this hop's wide template into the history that
    // DecideNotes compares against. The returned frame is a member and is overwritten by the next
    // hop.
    OutputVoices();
    return outputFrame;
}
