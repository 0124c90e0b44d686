#pragma once

#include "trackers/recognition/analysis/KeyHistory.h"
#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"
#include "trackers/recognition/search/MonophonicFilter.h"

#include <cstdint>
#include <memory>

class GuitarSpectrumProcessor;

// The recognition processor for single-note playing. Each hop it analyses the spectrum, extends the previous hop's
// best hypothesis by at most one note, holds back a note that is new in the best hypothesis for a hop when its
// spectrum does not look like a plucked note yet, bridges short gaps of the previous note, and updates the frame's
// voices from the result.
//
// Construction allocates (about 300 KB, most of it the hypothesis history, plus the spectrum front end); processing
// allocates nothing. Rates outside the 44.1 and 48 kHz families get no front end, and Process never completes a hop.
class GuitarMonoRecognitionProcessor final : public RecognitionProcessor
{
public:
    explicit GuitarMonoRecognitionProcessor (int32_t sampleRate);

    bool Process (const float* samples, int32_t count, SkelmorFrame& frame, RecognitionReport& report) override;
    void Clear() noexcept override;

    // Stores the rate, clears the new-note holds and the spectrum, level and sharpened histories (not the rise
    // scores, the hypotheses or the output masks) and, for a supported rate, replaces the front end by a fresh one.
    void Initialise (int32_t sampleRate);

    // Feeds the front end; when a hop is complete, writes its 1024 spectrum bins and answers true.
    bool UpdateSpectra (const float* samples, int32_t count, float* spectrum) noexcept;

    int32_t AnalysisRate() const noexcept { return analysisRate; }
    float HopMilliseconds() const noexcept { return hopMilliseconds; }
    const std::shared_ptr<GuitarSpectrumProcessor>& SpectrumProcessor() const noexcept { return frontEnd; }

private:
    static constexpr int32_t kKeys = KeyHistory::kKeys;
    static constexpr int32_t kBins = SalienceAnalysis::kBinCount;

    void UpdateKeyHistories();
    NoteMask SuppressedNotes() const noexcept;
    void HoldBackImplausibleNewNotes (NoteMask best);
    void FillReport (RecognitionReport& report, NoteMask output, NoteMask surviving) const noexcept;

    // Per key, over the key's harmonic bins: the sums of the spectrum, of its compressed level and of the sharpened
    // spectrum; and the rise score of each hop.
    KeyHistory spectrumSums;
    KeyHistory levelSums;
    KeyHistory sharpenedSums;
    KeyHistory onsetRing;
    MonophonicFilter filter;
    NoteMask lastCandidateMask = 0;
    NoteMask lastOutputMask = 0;
    // The note ages handed to the voice update on the last analysed hop.
    uint8_t lastAges[92] = {};
    // Hops during which a key new in the best hypothesis stays out of the output.
    int32_t newNoteHolds[92] = {};
    std::shared_ptr<GuitarSpectrumProcessor> frontEnd;
    float inputLevel = 0.0f;
    int32_t sampleRate = 0;
    int32_t analysisRate = 0;
    int32_t pushedSamples = 0;
    float hopMilliseconds = 5.8f;
    double binWidth = 0.0;

    // Working state of one hop, kept here so that a hop allocates nothing.
    float spectrum[kBins] = {};
    float compressed[kBins] = {};
    float spectrumRatio[92] = {};
    SalienceAnalysis analysis;
    uint8_t ages[92] = {};
    int32_t ownedBins[92][12] = {};
    float partials[92][12] = {};
};
