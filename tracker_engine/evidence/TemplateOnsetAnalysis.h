#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace agreement57
{
    class FftAnalyser;

    // How one candidate note explains the spectrum's novelty in one pass.
    struct OnsetFit
    {
        float strength = 0.0f;
        float normalisedStrength = 0.0f;
        float soloEnergy = 0.0f;
        float soloEnergyWorstHalf = 0.0f;
        float harmonicContrast = 0.0f;
        float noveltyShare = 0.0f;
        float pairGain = 0.0f;
        float pairGainWorstHalf = 0.0f;
        float survival = 0.0f;
        float advantage = 0.0f;
        float rivalSimilarity = 0.0f;
        float rivalShare = 0.0f;
        float phaseConsistency = 0.0f;
        float relativePhaseConsistency = 0.0f;
        float weightedPhaseConsistency = 0.0f;
    };

    struct OnsetCandidate
    {
        // Written by the caller before the analysis runs.
        float linearScore = 0.0f;
        // Pass 0 measures novelty against the per-bin prediction, pass 1 against the captured older sound's
        // continuation (a copy of pass 0 while no capture runs).
        OnsetFit fit0;
        OnsetFit fit1;
        // MIDI notes of each pass's rival in the even bands.
        int32_t rival0 = -1;
        int32_t rival1 = -1;
    };

    // The 27 candidates MIDI 52..78 and the capture state after the hop.
    struct OnsetCandidates
    {
        static constexpr int32_t kCount = 27;
        static constexpr int32_t kFirstNote = 52;

        std::array<OnsetCandidate, kCount> candidates {};
        int32_t captureIndex = -1;
        int32_t captureAge = -1;
        float strength = 0.0f;
    };

    // The raw bin values at the harmonics of a note, per bank; entries outside the used bins stay zero.
    struct HarmonicBins
    {
        struct Entry
        {
            std::complex<float> x;
            std::complex<float> y;
            // The captured sound's continuation while a capture runs, else y.
            std::complex<float> reference;
        };
        Entry entries[2][8] {};
    };

    // Once per hop, explains what is new in the FFT analyser's spectra with per-note templates: each candidate note
    // is fitted with its strongest rival on one half of the spectrum (alternating 308-Hz bands) and tested on the
    // other. A band-wise onset detector captures the spectrum from before an onset and, for the next hops, measures
    // novelty against that older sound's continuation as well.
    class TemplateOnsetAnalysis
    {
    public:
        static constexpr int32_t kBins = 240;
        static constexpr int32_t kUsedBins = 238;
        static constexpr int32_t kRing = 16;
        static constexpr int32_t kNotes = 48;
        static constexpr int32_t kRows = 96;
        static constexpr int32_t kFirstNote = 38;
        static constexpr int32_t kBands = 5;

        // templates0 and templates1: 96 x 240 values each, rows 2n and 2n + 1 for MIDI 38 + n.
        TemplateOnsetAnalysis (int32_t rate, const float* templates0, const float* templates1);

        void Reset() noexcept;
        // After the analyser's bin pairs of this hop and the candidates' linear scores.
        void AnalyseHop (const FftAnalyser& analyser, OnsetCandidates& candidates) noexcept;
        // Notes outside 52..78 give all zeros.
        HarmonicBins ExtractHarmonicBins (const FftAnalyser& analyser, int32_t note) const noexcept;

        int32_t ReferenceLag() const noexcept { return referenceLag; }
        int32_t CaptureLength() const noexcept { return captureLength; }
        int32_t RetriggerGuard() const noexcept { return retriggerGuard; }
        float Gram (int32_t parity, int32_t i, int32_t j) const noexcept
        {
            return gram[static_cast<size_t> (parity)][static_cast<size_t> (i)][static_cast<size_t> (j)];
        }

    private:
        using BinValues = std::array<std::complex<float>, kUsedBins>;
        // Per bin, the value of every row: the projections read a bin's rows together.
        using BinRows = std::array<std::array<float, kRows>, kBins>;

        struct PassResult
        {
            OnsetFit fits[OnsetCandidates::kCount];
            int32_t rivals[OnsetCandidates::kCount];
        };

        bool OnsetTest (const FftAnalyser& analyser, const OnsetCandidates& candidates, float& strength) noexcept;
        void StartCapture() noexcept;
        void Pass (const FftAnalyser& analyser, int32_t pass, PassResult& result) const noexcept;

        int32_t rate;
        int32_t referenceLag;
        int32_t captureLength;
        int32_t retriggerGuard;
        int32_t slot = 0;
        int32_t captureIndex = -1;
        int32_t captureAge = -1;
        uint64_t hopCount = 0;
        std::array<std::array<BinValues, 2>, kRing> ring {};
        std::array<BinValues, 2> previousPrediction {};
        std::array<BinValues, 2> continuationNow {};
        std::array<BinValues, 2> continuationBefore {};
        std::array<BinValues, 2> rotation {};
        std::array<float, kBands> bandLevel {};
        std::array<float, kBands> bandFluxBefore {};
        float lastPeak = -10.0f;
        std::array<BinRows, 2> binTemplates {};
        std::array<std::array<std::array<float, kRows>, kRows>, 2> gram {};
        std::array<int32_t, kBins> parity {};
        std::array<float, kBins> tilt {};
        std::array<std::array<int32_t, 8>, kNotes> harmonicBins {};
        std::array<std::array<int32_t, 8>, kNotes> midBins {};
        std::array<std::array<std::complex<float>, 8>, kNotes> harmonicRotation {};
    };
}
