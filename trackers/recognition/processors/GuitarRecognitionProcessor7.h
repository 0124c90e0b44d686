#pragma once

#include "trackers/recognition/analysis/SalienceAnalysis.h"
#include "trackers/recognition/analysis/TemporalTracking.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"
#include "trackers/recognition/processors/StringTuning.h"
#include "trackers/recognition/search/NonRealTimeFilter.h"

#include <cstdint>
#include <memory>

class GuitarSpectrumProcessor;

// The recognition processor for chords. Each hop it analyses the spectrum, updates per-key histories and onset marks,
// runs a beam search over chord hypotheses, holds back keys that are new in the best chord until their spectrum looks
// like a plucked note, lets new keys into the output only once the spectrum has changed enough, and updates the
// frame's voices from the result.
//
// Construction allocates (the hypothesis sets, the analysis record and the spectrum front end); processing allocates
// nothing. Rates outside the 44.1 and 48 kHz families get no front end, and Process never completes a hop.
class GuitarRecognitionProcessor7 final : public RecognitionProcessor, private TemporalTracking
{
public:
    GuitarRecognitionProcessor7 (const StringTuning& tuning, int32_t sampleRate);

    bool Process (const float* samples, int32_t count, SkelmorFrame& frame, RecognitionReport& report) override;
    void Clear() noexcept override;

    // a before b when a's onset is stronger.
    static bool CompareOnsetsByStrength (const Onset& a, const Onset& b) noexcept;

private:
    static constexpr int32_t kBins = SalienceAnalysis::kBinCount;
    static constexpr int32_t kChangeHops = 50;
    static constexpr int32_t kOutputHops = 20;

    void UpdateKeyFeatures();
    void UpdateSpectralChange() noexcept;
    void PushChange (float change) noexcept;
    NoteMask ConfirmNewNotes (NoteMask candidates);
    void FillReport (RecognitionReport& report, NoteMask output) const noexcept;

    float ChangeAt (int32_t hopsAgo) const noexcept { return changeHistory[(changeHead - hopsAgo + kChangeHops) % kChangeHops]; }
    NoteMask OutputAt (int32_t hopsAgo) const noexcept { return outputMasks[(outputHead - hopsAgo + kOutputHops) % kOutputHops]; }

    NonRealTimeFilter filter;
    // The spectral change of each hop, held with a decay of 0.92 per hop.
    float changeHistory[kChangeHops] = {};
    int32_t changeHead = 0;
    NoteMask lastCandidateMask = 0;
    // The reported masks of the last hops, the newest at the head.
    NoteMask outputMasks[kOutputHops] = {};
    int32_t outputHead = 0;
    // Hops during which a key new in the best hypothesis stays out of the output.
    int32_t newNoteHolds[92] = {};
    // The peak envelope of the previous hop's spectrum.
    float peakEnvelope[kBins] = {};
    bool peakEnvelopeZero = true;
    int32_t sampleRate;
    int32_t analysisRate = 0;
    std::shared_ptr<GuitarSpectrumProcessor> frontEnd;
    int32_t maxNotes = 6;
    float inputLevel = 0.0f;
    float hopMilliseconds = 5.8f;
    StringTuning lowestStringTuning;

    // Working state of one hop, kept here so that a hop allocates nothing.
    double binWidth = 0.0;
    float spectrum[kBins] = {};
    float root[kBins] = {};
    float compressed[kBins] = {};
    float spectrumRatio[KeyHistory::kKeys] = {};
    SalienceAnalysis analysis;
    uint8_t ages[92] = {};
    int32_t ownedBins[92][12] = {};
    float partials[92][12] = {};
};
