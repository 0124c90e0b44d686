/*
 * Estimates notes from spectra that a DFTModule has already computed for the hop. Process runs
 * four steps in a fixed order, finding candidates, choosing a note set, updating the voices and
 * confirming them, and returns outputFrame, which belongs to the tracker. EstimateFundamental
 * tests one assumed pitch by linking peaks spaced like its partials, and PickParabolicPeaks
 * measures peaks between bins. ScoreMap keeps scored note sets sorted by the sum of their notes.
 */
#include "trackers/cello/FinalTracker3Module.h"

#include "rack_api/ModuleAPI.h"
#include "trackers/highway/DFTModule.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double ln2 = 0.69314718055995;
    constexpr int32_t hopLength = 256;
    constexpr int32_t sizeWord = 512;

    void ClearVoices (SkelmorFrame& frame)
    {
        frame.count = 0;
        for (auto& voice : frame.voices)
            voice = SkelmorFrame::Voice {};
    }
}

FinalTracker3Module::AnalysisChannel::AnalysisChannel()
{
    regionStarts.reserve (binCount);
    regionPeaks.reserve (binCount);
}

FinalTracker3Module::FinalTracker3Module (ModuleAPI& moduleApi, const std::atomic<int32_t>* lowestNote,
                                          const std::atomic<int32_t>* highestNote,
                                          const DFTModule* spectrumModule)
    : SkelmorModule (moduleApi), lowestNoteRef (lowestNote), highestNoteRef (highestNote), spectrum (spectrumModule)
{
    // The tracker reads its owner's knobs through the owner; it has no interface side of its own.
    sources = nullptr;
    ClearVoices (outputFrame);
    ClearVoices (workingFrame);
    faceTexture = api->CreateTexture (1);
}

void FinalTracker3Module::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = static_cast<double> (rate);
}

SkelmorFrame* FinalTracker3Module::Process (AudioBlock*, SkelmorFrame*, bool*)
{
    outputFrame.flags = sizeWord;
    const DFTModule::Spectra* spectra = spectrum != nullptr ? spectrum->spectra.get() : nullptr;
    // Without spectra or a rate the previous frame goes out again with its voices as they were.
    if (spectra == nullptr || spectra->shortWindow == nullptr || spectra->midWindow == nullptr
        || spectra->longWindow == nullptr || ! (sampleRate > 0.0))
        return &outputFrame;

    workingFrame.msPerStep = static_cast<float> (hopLength / sampleRate * 1000.0);
    workingFrame.flags = sizeWord;
    FindCandidates (spectra->shortWindow, spectra->midWindow, spectra->longWindow);
    const NoteSet chosen = ChooseNotes (spectra->shortWindow, spectra->midWindow);
    UpdateVoices (chosen, spectra->shortWindow, spectra->midWindow);

    outputFrame.msPerStep = workingFrame.msPerStep;
    outputFrame.controllers = workingFrame.controllers;
    outputFrame.playHead = workingFrame.playHead;
    ConfirmVoices (spectra->midWindow);
    return &outputFrame;
}

void FinalTracker3Module::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (faceTexture != nullptr)
    {
        faceTexture->Clear();
        faceTexture->SetColour (0xffcccccc);
        faceTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

PanelSize FinalTracker3Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff000000;
    return size;
}

float FinalTracker3Module::Level (double magnitude, double floorDb, double floorMagnitude)
{
    if (! (magnitude > floorMagnitude))
        return 0.0f;
    // The floor maps to 0 and 0 dB to 1, so floorDb must be negative and floorMagnitude its linear
    // value: with a floor of -80 dB, a magnitude of 0.01 is -40 dB and gives 0.5.
    return static_cast<float> ((20.0 * std::log10 (magnitude) - floorDb) / -floorDb);
}

float FinalTracker3Module::NoteToFrequency (double note)
{
    // 6.875 Hz is note -3, an A six octaves under 440 Hz: note 69 gives 6.875 * 2^6 = 440.
    return static_cast<float> (6.875 * std::exp ((note + 3.0) / 12.0 * ln2));
}

float FinalTracker3Module::FrequencyToNote (double frequency)
{
    if (! (frequency >= 1.0))
        return 0.0f;
    return static_cast<float> (12.0 * std::log (frequency / 6.875) / ln2 - 3.0);
}

void FinalTracker3Module::PickParabolicPeaks (const float* y, PeakList& peaks, double scale, double threshold)
{
    for (int32_t k = 3; k <= binCount - 2; ++k)
    {
        if (threshold > static_cast<double> (y[k]))
            continue;
        if (! (y[k] > y[k - 1] && y[k] > y[k + 1]))
            continue;
        const double y0 = y[k - 1];
        const double y1 = y[k];
        const double y2 = y[k + 1];
        const double x0 = k - 1.0;
        const double x1 = k;
        const double x2 = k + 1.0;
        // a, b and c describe the parabola through the three points. The strict maximum test above
        // makes a negative, so the divisions by it are defined. Magnitudes 1, 3, 2 at bins 9, 10,
        // 11 give a = -1.5, a vertex at 10.17 and a value of 3.04.
        const double a = -0.5 * (x0 * (y2 - y1) + x1 * (y0 - y2) + x2 * (y1 - y0));
        const double b = -0.5 * (x0 * x0 * (y1 - y2) + x1 * x1 * (y2 - y0) + x2 * x2 * (y0 - y1));
        const double c = -0.5 * (-x1 * x2 * y0 + 2.0 * x2 * x0 * y1 - x1 * x0 * y2);
        const auto vertex = static_cast<float> (-b / (2.0 * a));
        const auto value = static_cast<float> (c - b * b / (4.0 * a));
        peaks.push_back ({ static_cast<float> (vertex * scale), value });
    }
    std::sort (peaks.begin(), peaks.end(), ComparePeaksByMagnitude);
}

// Dynamic programming over peaks in rising frequency: each peak takes the best-scored earlier peak
// about one to four times s below it, and the best chain yields the pitch. s is the assumed
// fundamental and must be positive; entry 0 only serves as the root, so the peaks that score begin
// at index 1.
FinalTracker3Module::Estimate FinalTracker3Module::EstimateFundamental (double floorDb, const SpectralPeak* p,
                                                                        int32_t count, const float* spectrum,
                                                                        ChainList& chain, float (&chainScore)[2],
                                                                        float s, double rate)
{
    struct Link
    {
        int32_t predecessor = -1;
        float score = 0.0f;
    };
    Link table[chainCapacity];
    // Peaks that link to nothing keep a score of 0 and fail the test against best, so every chain
    // leads back to the root.
    table[0].score = 100.0f;
    const double floorMagnitude = std::pow (10.0, floorDb / 20.0);
    const int32_t n = std::clamp (count, 0, chainCapacity);

    float lo[4];
    float hi[4];
    for (int32_t k = 1; k <= 4; ++k)
    {
        // Each window is k times s, plus or minus 3 percent of s: for s = 100 the second runs from
        // 197 to 203 Hz, and the test below adds 1 Hz on both sides.
        lo[k - 1] = (static_cast<float> (k) - 0.03f) * s;
        hi[k - 1] = static_cast<float> (k + 1) * s - 0.97f * s;
    }

    float peakLevel[chainCapacity] {};
    for (int32_t i = 1; i < n; ++i)
        peakLevel[i] = Level (p[i].magnitude, floorDb, floorMagnitude);

    for (int32_t i = 1; i < n; ++i)
    {
        const float fi = p[i].frequency;
        int32_t v = -1;
        float best = 0.0f;
        for (int32_t j = 0; j < i; ++j)
        {
            if (! (table[j].score > best))
                continue;
            // The windows lie apart for any fundamental above 3 Hz, so only the one of the nearest multiple can hold d.
            const float d = fi - p[j].frequency;
            const auto k = static_cast<int32_t> (std::floor (d / s + 0.5f)) - 1;
            if (k >= 0 && k < 4 && d + 1.0f > lo[k] && d - 1.0f < hi[k])
            {
                best = table[j].score;
                v = j;
            }
        }
        if (v < 0)
            continue;
        // The spectrum is read halfway between the two peaks, with 4096 / rate bins per Hz: 150 Hz
        // at 44100 falls at bin 13.93.
        const float middle = (fi - p[v].frequency) * 0.5f + p[v].frequency;
        const double q = static_cast<double> (middle) * 4096.0 / rate;
        const auto b = static_cast<int32_t> (q);
        const double t = q - b;
        const double valley = b >= 0 && b + 1 < binCount ? spectrum[b] * (1.0 - t) + spectrum[b + 1] * t : 0.0;
        // A peak adds its own level and loses that of the valley before it, so clearly separated
        // partials score higher than a filled-in stretch.
        table[i] = { v, peakLevel[i] + table[v].score - Level (valley, floorDb, floorMagnitude) };
    }

    float top = 100.0f;
    int32_t end = -1;
    for (int32_t i = 1; i < n; ++i)
        if (table[i].score > top)
        {
            top = table[i].score;
            end = i;
        }
    chainScore[0] = chainScore[1] = top - 100.0f;
    for (int32_t i = end; i > 0; i = table[i].predecessor)
        chain.push_back (p[i]);

    if (chain.empty())
        return {};

    // A chain peak votes for a fundamental, its frequency divided by the nearest partial number,
    // weighted by level: a peak at 303 Hz with reference 100 is partial 3 and votes for 101.
    const auto weightedNote = [&] (float reference, int32_t limit, double& sum, double& weights, bool near) {
        sum = 0.0;
        weights = 0.0;
        for (int32_t e = 0; e < std::min (chain.size(), limit); ++e)
        {
            const float f = chain[e].frequency;
            const float h = std::floor (f / reference + 0.5f);
            if (! (h > 0.0f))
                continue;
            const float partial = f / h;
            if (near && ! (std::max (partial / reference, reference / partial) < 1.02f))
                continue;
            const float w = Level (chain[e].magnitude, floorDb, floorMagnitude);
            sum += static_cast<double> (FrequencyToNote (partial) * w);
            weights += w;
        }
    };

    double sum = 0.0;
    double weights = 0.0;
    weightedNote (s, 107, sum, weights, false);
    if (! (weights > 0.0))
        return {};
    double f0 = 6.875 * std::exp ((sum / weights + 3.0) / 12.0 * ln2);
    // The second pass takes the first average as its reference and drops votes 2 percent or more
    // away from it; if none is left, the first average stands.
    if (f0 > 20.0)
    {
        weightedNote (static_cast<float> (f0), 105, sum, weights, true);
        if (weights > 0.0)
            f0 = 6.875 * std::exp ((sum / weights + 3.0) / 12.0 * ln2);
    }
    const float strength = f0 > 20.0 ? static_cast<float> (std::sqrt (f0) * chainScore[0]) : 0.0f;
    return { static_cast<float> (f0), strength };
}

float FinalTracker3Module::ScoreMap::KeySum (const NoteSet& notes)
{
    float sum = 0.0f;
    for (const float note : notes)
        sum += note;
    return sum;
}

FinalTracker3Module::ScoreMap::Entry* FinalTracker3Module::ScoreMap::FindOrInsert (const NoteSet& key)
{
    // Sets are compared by their sum alone, whatever their order: 40 + 47 and 43 + 44 both make 87
    // and share an entry.
    const float sum = KeySum (key);
    int32_t place = 0;
    while (place < entries.size())
    {
        const float here = KeySum (entries[place].notes);
        if (! (here < sum))
        {
            if (! (sum < here))
                return &entries[place];
            break;
        }
        ++place;
    }
    // A full map gives null, which the caller must check.
    if (! entries.push_back ({}))
        return nullptr;
    for (int32_t i = entries.size() - 1; i > place; --i)
        entries[i] = entries[i - 1];
    entries[place] = { key, 0.0f, 0.0f };
    // The pointer holds only until another insert or Remove shifts the entries.
    return &entries[place];
}

void FinalTracker3Module::ScoreMap::Remove (int32_t index)
{
    if (index < 0 || index >= entries.size())
        return;
    // The remaining entries keep their order, which the search in FindOrInsert relies on.
    FixedList<Entry, mapCapacity> rest;
    for (int32_t i = 0; i < entries.size(); ++i)
        if (i != index)
            rest.push_back (entries[i]);
    entries = rest;
}
