#pragma once

#include "dsp/fft/ComplexFFT.h"
#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/repick/RepickCandidate.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace repick
{
    // Watches the notes of an inner engine's frames for a further attack of a note whose key continues: once per hop
    // it keeps an 8 ms and an 18 ms spectrum of the input decimated by 4 (and, when enabled, a broadband onset score)
    // for the last 32 hops, measures at each eligible note's harmonics how much new phase-coherent energy entered, and
    // turns peaks of those measures into candidates during the first 128 ms of a key. Allocates at construction only.
    class RepickAnalysis
    {
    public:
        static constexpr int32_t kHopSlots = 32;
        static constexpr int32_t kStoredBins = 225;
        // The highest bin a probe may use, so that its interpolation partner lies in the stored range.
        static constexpr int32_t kHighestProbeBin = 223;
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 76;
        static constexpr int32_t kProbes = 12;
        static constexpr int32_t kHopsBeforeMeasuring = 18;

        // Detector bits: phase coherence, residual coherence, broadband onset score (which also enables the score).
        static constexpr int32_t kCoherenceDetector = 1;
        static constexpr int32_t kResidualDetector = 2;
        static constexpr int32_t kBroadbandDetector = 4;

        enum class Window { a, b };

        struct HopSpectrum
        {
            std::array<std::complex<float>, kStoredBins> a;
            std::array<std::complex<float>, kStoredBins> b;
            // Root mean square of the hop's second differences.
            float roughness;
            float novelty;
            float broadband;
        };

        struct HarmonicProbe
        {
            // frequency × 2048 / rate = bin + fraction, a position in the 512-point spectrum of the decimated input.
            int32_t bin;
            float fraction;
            float frequency;
            // The phase a steady partial at the frequency gains over k hops.
            std::array<std::complex<float>, 10> rotation;
        };

        struct NoteProbes
        {
            // Probe h - 1 at h f0 and at (h - 0.5) f0.
            std::array<HarmonicProbe, kProbes> harmonic;
            std::array<HarmonicProbe, kProbes> interharmonic;
            // Hops between the frames that the coherence measure compares.
            int32_t frameStep;
        };

        struct Coherence
        {
            float score = 0.0f;
            float newEnergy = 0.0f;
            float growth = 0.0f;
        };

        // What is kept of one note of the previous frame.
        struct NoteSlot
        {
            uint64_t key = 0;
            // Frame time at which the key first appeared, and its estimated attack.
            uint64_t start = 0;
            uint64_t onset = 0;
            int32_t note = 0;
            bool eligible = false;
            bool unique = false;
            RepickMeasurement previous;
            // Values of the three detectors, newest first.
            std::array<std::array<float, 7>, 3> history {};
        };

        // rate is 44100 or 48000. strict: a new key is watched only when it took the place of exactly one note of the
        // same pitch. Throws std::bad_alloc when the transforms cannot be set up.
        explicit RepickAnalysis (int32_t rate, int32_t detectorMask = kCoherenceDetector, bool strict = true);

        RepickAnalysis (const RepickAnalysis&) = delete;
        RepickAnalysis& operator= (const RepickAnalysis&) = delete;

        // Back to the state after construction; the settings stay.
        void Reset() noexcept;

        // Every input sample, before the inner engine takes it; non-finite samples count as 0.
        void PushSample (float x) noexcept;

        // Once per inner frame, with the hop's samples pushed: analyses the hop, then watches the frame's notes.
        RepickCandidateList FindCandidates (const TrackerFrame& frame) noexcept;

        // The hop's spectra, roughness, novelty and (withBroadband) broadband score, into a new record of the ring.
        void AnalyseHop (bool withBroadband) noexcept;

        // Measures MIDI note b of frame on the hops analysed so far (all zero outside 40..76 or before 18 hops).
        RepickMeasurement MeasureNote (int32_t note, const TrackerFrame& frame, int32_t detectorMask) const noexcept;

        // Weights of the note's harmonic probes: low where another note of the frame has a partial close by.
        std::array<float, kProbes> InterferenceWeights (int32_t note, const TrackerFrame& frame) const noexcept;

        // Compares the frames hopOffset + k·frameStep hops back (k = 0..3) at the first 8 probes.
        Coherence HarmonicCoherence (const HarmonicProbe* probes, Window window, int32_t hopOffset, int32_t frameStep,
                                     const std::array<float, kProbes>& weights, bool newEnergyOnly) const noexcept;

        // How far the newest three frames from hopOffset back at the probe agree in phase on energy that the older
        // frames do not predict; 0 to 18.
        float ResidualCoherence (const HarmonicProbe& probe, Window window, int32_t hopOffset) const noexcept;

        // Samples back from the frame time to the middle of the hop of highest novelty in the last 35 ms.
        int32_t EstimateOnsetOffset() const noexcept;

        int32_t Rate() const noexcept { return rate; }
        int32_t LengthA() const noexcept { return lengthA; }
        int32_t LengthB() const noexcept { return lengthB; }
        int32_t AnalysedHops() const noexcept { return analysedHops; }
        // The record hopsBack hops before the newest (0..31).
        const HopSpectrum& HopBack (int32_t hopsBack) const noexcept;
        const NoteProbes& ProbesOf (int32_t note) const noexcept;
        const std::array<NoteSlot, TrackerFrame::kMaximumNotes>& Slots() const noexcept { return slots; }

    private:
        float BroadbandOnsetScore() noexcept;
        void Transform (int32_t length, const float* window, std::complex<float>* out) noexcept;
        std::complex<float> At (const HarmonicProbe& probe, Window window, int32_t hopsBack) const noexcept;
        float LargestNovelty (int32_t around) const noexcept;

        struct BandRecord
        {
            std::array<float, 7> deviation {};
            std::array<float, 7> energy {};
        };

        int32_t rate;
        int32_t detectorMask;
        bool strict;

        int32_t decimatedWrite = 0;
        int32_t decimationPhase = 0;
        int32_t hopHead = 0;
        int32_t analysedHops = 0;
        int32_t inputWrite = 0;
        int32_t bandHead = 0;
        float accumulator = 0.0f;
        float previousSample = 0.0f;
        float previousDifference = 0.0f;
        float secondDifferenceEnergy = 0.0f;

        int32_t lengthA;
        int32_t lengthB;
        ComplexFFT transform;
        ComplexFFT shortTransform;
        std::vector<float> shortWindow;
        std::vector<float> windowA;
        std::vector<float> windowB;
        std::vector<float> input;
        std::vector<float> decimated;
        std::vector<std::complex<float>> previousBins;
        std::vector<std::complex<float>> binsBefore;
        std::vector<BandRecord> bands;
        std::vector<HopSpectrum> hops;
        std::vector<NoteProbes> probes;
        std::array<NoteSlot, TrackerFrame::kMaximumNotes> slots {};
    };
}
