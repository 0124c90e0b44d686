#pragma once

#include "dsp/fft/FFT.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace octave
{
    // Ridge-regularised least-squares gains of up to 14 note continuations against the signal they should explain,
    // from exponentially smoothed products; the gains are solved every eighth update.
    class ComponentFit
    {
    public:
        static constexpr int32_t kSlots = 14;

        explicit ComponentFit (int32_t rate) noexcept;

        void Reset() noexcept;
        // Takes one value per slot and the signal sample e; returns e minus the gain-weighted values.
        float Update (const float* values, float e) noexcept;
        // Assigns the slots to notes[0..count-1], keeping what was learnt for the notes that stay.
        void Remap (const int32_t* notes, int32_t count) noexcept;

        int32_t SlotCount() const noexcept { return slotCount; }
        int32_t SlotNote (int32_t slot) const noexcept { return slotNote[static_cast<size_t> (slot)]; }
        float Gain (int32_t slot) const noexcept { return gain[static_cast<size_t> (slot)]; }
        float Smoothing() const noexcept { return smoothing; }

    private:
        std::array<int32_t, kSlots> slotNote {};
        std::array<float, kSlots> correlation {};
        std::array<float, kSlots> gain {};
        std::array<std::array<float, kSlots>, kSlots> covariance {};
        int32_t slotCount = 0;
        int32_t updatePhase = 0;
        float smoothing = 0.0f;
    };

    // Removes from the input what the notes already sounding are expected to contribute. Every third hop it measures
    // the partials of the quarter-rate signal that belong to notes reported for at least four hops, follows their
    // frequency and decay, and synthesises their continuation; per quarter-rate sample it subtracts a fitted sum of
    // these continuations. Allocates at construction only.
    class SustainCanceller
    {
    public:
        static constexpr int32_t kRingLength = 1024;
        static constexpr int32_t kMaximumPeaks = 52;
        static constexpr int32_t kTemplates = 8;
        static constexpr int32_t kTemplateNotes = 7;
        static constexpr int32_t kWaveLength = 512;
        static constexpr int64_t kEmptyTime = -1000000;

        // Throws std::invalid_argument "Sustain analysis requires 44.1 or 48 kHz." at any other rate. Match mode 0
        // keeps only the partials that match a note of the frame.
        SustainCanceller (int32_t rate, int32_t matchMode);
        ~SustainCanceller();

        SustainCanceller (const SustainCanceller&) = delete;
        SustainCanceller& operator= (const SustainCanceller&) = delete;

        void Reset() noexcept;
        // Takes one input sample; the returned residual changes on every fourth call and is held in between.
        float PushSample (float x) noexcept;
        // Once per hop with the hop's frame, before the residual's other readers look at the hop.
        void AnalyseHop (const TrackerFrame& frame) noexcept;

        int32_t AnalysisLength() const noexcept { return analysisLength; }
        int32_t ProjectionLength() const noexcept { return projectionLength; }
        int32_t UpperBin() const noexcept { return upperBin; }
        // The quarter-rate sample behind the held residual, before any continuation was subtracted.
        float Filtered() const noexcept { return lastFiltered; }
        int32_t PeakCount() const noexcept { return peakCount; }
        uint64_t DecimatedCount() const noexcept { return decimatedCount; }
        const ComponentFit& Fit() const noexcept { return fit; }

    private:
        struct PartialPeak
        {
            int32_t note = -1;
            int32_t harmonic = 0;
            float frequency = 0.0f;
            float decay = 0.0f;
            float cosAmplitude = 0.0f;
            float sinAmplitude = 0.0f;
            std::complex<float> centrePhasor {};
        };

        struct TrackedPartial
        {
            int32_t note = -1;
            int32_t harmonic = 0;
            float frequency = 0.0f;
            float decay = 0.0f;
            std::complex<float> centrePhasor {};
        };

        struct ListedPeak
        {
            float frequency;
            float magnitude;
            int32_t note;
            int32_t harmonic;
        };

        struct SustainTemplate
        {
            int64_t time = kEmptyTime;
            int32_t componentCount = 0;
            std::array<int32_t, kTemplateNotes> componentNote {};
            std::vector<float> componentWave; // kTemplateNotes × kWaveLength
            std::vector<float> totalWave;
        };

        void CapturePartials (const TrackerFrame& frame) noexcept;
        void RebuildComponentMap() noexcept;
        void MixComponents (float* values) const noexcept;
        int32_t MatchNote (const TrackerFrame& frame, float frequency, int32_t& harmonic) const noexcept;
        SustainTemplate& TemplateAgo (int32_t analysesBack) noexcept;
        const SustainTemplate& TemplateAgo (int32_t analysesBack) const noexcept;
        const float* Newest (int32_t length) const noexcept;

        int32_t matchMode;
        ComponentFit fit;
        std::array<int32_t, 2 * kTemplateNotes> slotOfComponent {};
        int32_t rate;
        float quarterRate;
        int32_t analysisLength;
        int32_t projectionLength;
        int32_t upperBin;
        int32_t ringIndex = 0;
        int32_t inputIndex = 0;
        int32_t decimationPhase = 0;
        int32_t hopCounter = 0;
        int32_t templateIndex = 0;
        int32_t peakCount = 0;
        int32_t previousPeakCount = 0;
        uint64_t decimatedCount = 0;
        std::unique_ptr<FFT> fft;
        float residual = 0.0f;
        float lastFiltered = 0.0f;
        std::array<float, 24> recentInput {};
        std::array<float, 24> lowpass {};
        std::vector<float> filtered;
        std::vector<float> analysisWindow;
        std::vector<float> frameBuffer;
        std::vector<float> splitReal;
        std::vector<float> splitImag;
        std::vector<float> magnitude;
        std::vector<std::complex<float>> spectrum;
        std::vector<std::complex<float>> previousSpectrum;
        std::vector<ListedPeak> listed;
        std::vector<PartialPeak> peaks;
        std::vector<float> cosBasis; // a row of the projection length for each peak, in whole groups of eight
        std::vector<float> sinBasis;
        std::vector<TrackedPartial> previousPeaks;
        std::vector<SustainTemplate> templates;
        std::vector<float> projection;
        std::vector<float> continuation; // a group of partials' continuations, a wave each
        std::array<int32_t, 128> noteAge {};
    };
}
