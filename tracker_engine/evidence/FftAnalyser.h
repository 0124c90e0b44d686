#pragma once

#include "dsp/fft/ComplexFFT.h"
#include "tracker_engine/evidence/QuarterRateDecimator.h"
#include "tracker_engine/evidence/TemplateOnsetAnalysis.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace agreement57
{
    // |c| without hypot's overflow care, which these magnitudes never need.
    inline float Magnitude (std::complex<float> c) { return std::sqrt (c.real() * c.real() + c.imag() * c.imag()); }

    // A bin's value this hop and its prediction from earlier hops.
    struct BinPair
    {
        std::complex<float> x;
        std::complex<float> y;
    };

    // Two short-time spectra per 128-sample hop of the input decimated by four (windows of 17 and 34 ms), the onset
    // spectrum, per-bin predictions, and per candidate note MIDI 52..78 a row of 56 features for the note score
    // model; it also builds the per-note spectral templates, and owns the template onset analysis built from them
    // with the candidates' records.
    class FftAnalyser
    {
    public:
        static constexpr int32_t kBanks = 2;
        static constexpr int32_t kBins = 240;
        static constexpr int32_t kHistory = 16;
        static constexpr int32_t kTransformLength = 512;
        static constexpr int32_t kFirstCandidate = 52;
        static constexpr int32_t kCandidates = 27;
        static constexpr int32_t kFeaturesPerBank = 28;
        static constexpr int32_t kFeatures = 2 * kFeaturesPerBank;
        static constexpr int32_t kModelValues = 57;
        static constexpr int32_t kFirstTemplateNote = 38;
        static constexpr int32_t kTemplateNotes = 49;
        static constexpr int32_t kTemplateBlockRows = 96;
        static constexpr int32_t kHarmonics = 8;

        // configuration holds at least the 57 values of the note score model. Throws std::invalid_argument unless
        // rate is 44100 or 48000, std::bad_alloc when a transform cannot be set up.
        FftAnalyser (int32_t rate, const float* configuration);

        // Null samples stand for count zeros.
        void PushSamples (const float* samples, size_t count) noexcept;
        // Once per completed hop: both spectra and the onset spectrum.
        void AnalyseHop() noexcept;
        // After AnalyseHop: the bin pairs, the spectrum history and the 27 feature rows (27 x 56 values).
        void ComputeFeatures (float* rows) noexcept;
        // Bank b's first 96 templates (MIDI 38..85), 96 x 240 values.
        void TemplateBlock (int32_t bank, float* destination) const noexcept;
        // Back to the constructed state, the onset analysis and the candidates' records with it.
        void Reset() noexcept;

        TemplateOnsetAnalysis& Onsets() noexcept { return *onsets; }
        const TemplateOnsetAnalysis& Onsets() const noexcept { return *onsets; }
        OnsetCandidates& Candidates() noexcept { return candidates; }

        const BinPair& Pair (int32_t bank, int32_t bin) const noexcept { return pairs[static_cast<size_t> (bank)][static_cast<size_t> (bin)]; }
        // Bank b's bins 0..239.
        const BinPair* Pairs (int32_t bank) const noexcept { return pairs[static_cast<size_t> (bank)].data(); }
        int32_t ShortLag() const noexcept { return shortLag; }
        int32_t LongLag() const noexcept { return longLag; }
        int32_t WindowLength (int32_t bank) const noexcept { return banks[static_cast<size_t> (bank)].windowLength; }
        float Tilt (int32_t bin) const noexcept { return banks[0].tilt[static_cast<size_t> (bin)]; }
        float OnsetSpectrum (int32_t bank, int32_t bin) const noexcept { return banks[static_cast<size_t> (bank)].onset[static_cast<size_t> (bin)]; }
        int32_t HarmonicBin (int32_t note, int32_t h) const noexcept { return banks[0].harmonicBins[static_cast<size_t> (note - kFirstTemplateNote)][static_cast<size_t> (h - 1)]; }
        int32_t ValleyBin (int32_t note, int32_t h) const noexcept { return banks[0].valleyBins[static_cast<size_t> (note - kFirstTemplateNote)][static_cast<size_t> (h - 1)]; }
        float Template (int32_t bank, int32_t row, int32_t bin) const noexcept { return banks[static_cast<size_t> (bank)].templates[static_cast<size_t> (row)][static_cast<size_t> (bin)]; }
        const std::array<float, kModelValues>& NoteModel() const noexcept { return model; }
        const QuarterRateDecimator& Decimator() const noexcept { return decimator; }

    private:
        struct SpectrumBank
        {
            int32_t windowLength = 0;
            std::array<float, kTransformLength> window {};
            std::unique_ptr<ComplexFFT> transform;
            std::array<float, kBins> tilt {};
            std::array<float, kBins> onset {};
            std::array<std::array<float, kBins>, kHistory> magnitudes {};
            std::array<std::array<float, kBins>, 2 * kTemplateNotes> templates {};
            std::array<std::array<int32_t, kHarmonics>, kTemplateNotes> harmonicBins {};
            std::array<std::array<int32_t, kHarmonics>, kTemplateNotes> valleyBins {};
            // The complex value of each bin per hop slot.
            std::array<std::array<std::complex<float>, kBins>, kHistory> history {};
        };

        void BuildBank (SpectrumBank& bank, double seconds);

        int32_t rate;
        int32_t hopCounter = 0;
        int32_t shortLag;
        int32_t longLag;
        float binSpacing;
        QuarterRateDecimator decimator;
        std::array<SpectrumBank, kBanks> banks;
        std::array<std::array<BinPair, kBins>, kBanks> pairs {};
        std::array<float, kModelValues> model {};
        std::unique_ptr<TemplateOnsetAnalysis> onsets;
        OnsetCandidates candidates;
    };
}
