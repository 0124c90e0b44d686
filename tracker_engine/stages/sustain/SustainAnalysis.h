#pragma once

#include "dsp/fft/ComplexFFT.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace sustain
{
    // One harmonic of a note as the 512-point spectrum of the quarter-rate signal sees it, with the phase turns that
    // carry a steady partial at its frequency from L hops ago to now.
    struct HarmonicTemplate
    {
        static constexpr int32_t kLags = 32;

        float frequency = 0.0f;
        float binFraction = 0.0f;
        int32_t bin = 0;
        std::array<std::complex<float>, kLags> advance {};
    };

    struct NoteTemplate
    {
        static constexpr int32_t kHarmonics = 10;
        std::array<HarmonicTemplate, kHarmonics> harmonics {};
    };

    // This hop's notes first, then the most recently heard ones, at most 9.
    struct RecentNoteList
    {
        static constexpr int32_t kCapacity = 9;
        std::array<int32_t, kCapacity> notes {};
        int32_t count = 0;
    };

    // How much of one harmonic after an onset the steady continuation of its last 8 hops before fails to explain.
    struct HarmonicContinuation
    {
        float newEnergy = 0.0f;
        float priorPower = 0.0f;
        float priorResidual = 0.0f;
        float postFluctuation = 0.0f;
        float separability = 0.0f;
        float orthogonalNewEnergy = 0.0f;
    };

    // The harmonic measures of the first ten harmonics of a note, condensed.
    struct SustainNoteMeasure
    {
        float onsetScore = 0.0f;
        float freshShare = 0.0f;
        float spread = 0.0f;
        float freshFraction = 0.0f;
        float orthogonalScore = 0.0f;
        float priorClarity = 0.0f;
    };

    // A note's fresh energy after an onset beside that of its strongest rival; all zero with rivalNote -1 when the
    // note could not be measured.
    struct SustainCandidateMeasure
    {
        float onsetScore = 0.0f;
        float freshShare = 0.0f;
        float spread = 0.0f;
        float freshFraction = 0.0f;
        float rivalOnsetScore = 0.0f;
        float orthogonalScore = 0.0f;
        float priorClarity = 0.0f;
        int32_t rivalNote = -1;
    };

    // Whether a note's harmonics carry fresh energy after a given onset, or merely ring on as before. Keeps a
    // quarter-rate copy of the input, one 16 ms spectrum per hop for the last 32 hops, and the age of every note number
    // the inner stage reported. Allocates at construction only; one object serves one thread.
    class SustainAnalysis
    {
    public:
        static constexpr int32_t kLowestNote = 32;
        static constexpr int32_t kHighestNote = 90;
        static constexpr int32_t kNotes = kHighestNote - kLowestNote + 1;
        static constexpr int32_t kHopSlots = 32;
        static constexpr int32_t kStoredBins = 220;
        static constexpr int32_t kHighestMeasuredBin = kStoredBins - 2;
        static constexpr int32_t kMaximumAge = 1000;
        static constexpr int32_t kHopsBeforeMeasures = 24;
        static constexpr int32_t kLowestLag = 2;
        static constexpr int32_t kHighestLag = 24;
        static constexpr int32_t kLowestPostHops = 2;
        static constexpr int32_t kHighestPostHops = 6;

        // The pre-onset lag and the post-onset hop count for an onset elapsed samples before the latest hop.
        struct Spans
        {
            int32_t lag = 0;
            int32_t postHops = 0;
        };

        // For the two stage rates, 44100 and 48000 Hz. Throws std::bad_alloc when the transform cannot be set up.
        explicit SustainAnalysis (int32_t rate);

        SustainAnalysis (const SustainAnalysis&) = delete;
        SustainAnalysis& operator= (const SustainAnalysis&) = delete;

        void Reset() noexcept;
        // Every input sample, before the inner stage sees it; a non-finite sample counts as 0.
        void PushSample (float x) noexcept;
        // Once per hop with the inner stage's frame of the hop, before any measure of that hop.
        void AnalyseHop (const TrackerFrame& inner) noexcept;

        // interferer may be null; lag 2..24, postHops 2..6. A harmonic above the stored bins measures all zero.
        HarmonicContinuation MeasureHarmonic (const HarmonicTemplate& harmonic, const HarmonicTemplate* interferer,
                                              int32_t lag, int32_t postHops) const noexcept;
        // note 32..90 (others measure all zero).
        SustainNoteMeasure MeasureNote (int32_t note, const RecentNoteList& context, int32_t lag,
                                        int32_t postHops) const noexcept;
        // The note's fresh energy since onsetTime (input samples on the frame clock) and its strongest rival among the
        // recent notes (none without context). Not measured for notes outside 32..90, in the first 23 hops after a
        // reset, or for an onset later than the latest hop.
        SustainCandidateMeasure MeasureCandidate (int32_t note, uint64_t onsetTime, bool useContext) const noexcept;
        // MeasureCandidate of count notes with one onset into out[0..count), each recent note measured only once.
        void MeasureCandidates (const int32_t* notes, int32_t count, uint64_t onsetTime, bool useContext,
                                SustainCandidateMeasure* out) const noexcept;

        static Spans SpansFor (uint32_t elapsed, int32_t windowLength) noexcept;

        int32_t WindowLength() const noexcept { return windowLength; }
        // Harmonics of two notes closer than this (Hz) beat against each other within one window.
        float InterfererLimit() const noexcept;
        const NoteTemplate& Template (int32_t note) const noexcept;
        const RecentNoteList& Recent() const noexcept { return recent; }
        int32_t HopsSinceSeen (int32_t note) const noexcept;
        int32_t HopsAnalysed() const noexcept { return hopsAnalysed; }

    private:
        std::complex<float> SpectrumAt (const HarmonicTemplate& harmonic, int32_t hopsAgo) const noexcept;

        int32_t rate;
        int32_t windowLength;
        int32_t writeIndex = 0;
        int32_t groupCount = 0;
        int32_t spectrumSlot = 0;
        int32_t hopsAnalysed = 0;
        uint64_t frameTime = 0;
        float groupSum = 0.0f;
        ComplexFFT fft;
        std::array<float, 256> decimated {};
        std::array<float, 256> window {};
        std::vector<std::complex<float>> spectra; // kHopSlots × kStoredBins
        std::vector<NoteTemplate> templates;      // notes 32..90
        std::array<int32_t, kNotes> hopsSinceSeen {};
        RecentNoteList recent;
    };
}
