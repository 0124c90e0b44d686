#pragma once

#include "tracker_engine/evidence/CandidateDetail.h"

#include <array>
#include <complex>
#include <cstdint>

struct TrackerFrame;

namespace agreement57
{
    class FftAnalyser;

    // How well one rival note explains a candidate's odd harmonics.
    struct RivalExplanation
    {
        int32_t rival = -1;
        // The rival's clear partials that the candidate does not share.
        int32_t unsharedCount = 0;
        uint8_t held = 0;
        float rivalScore = 0.0f;
        // How much the rival alone removes of the candidate's bins (f0), of their change between frames (f1), how
        // much better it does than the candidate itself (f2), and how much the candidate adds to the rival (f3).
        float f0 = 0.0f;
        float f1 = 0.0f;
        float f2 = 0.0f;
        float f3 = 0.0f;
        // The strongest harmonic's own evidence for the candidate.
        float peak = 0.0f;
        float explainedScore = 0.0f;
        float residualScore = 0.0f;
    };

    // Whether another note's partials explain a candidate note.
    struct ChordVerdict
    {
        uint8_t valid = 0;
        // The summed amplitudes of the first four partials an octave up.
        float octaveSum = 0.0f;
        RivalExplanation bestHeld;
        RivalExplanation best;
        RivalExplanation bestResidual;
    };

    // Tests a candidate note MIDI 52..73 against the notes whose partials could explain its fundamental and odd
    // harmonics: every note's first eight partials are measured with matched kernels, up to ten rivals with clear
    // partials of their own are chosen, and for each the candidate's and the rival's overlapping partials are fitted
    // jointly on the neighbouring bins and tested on the centre bin over three frames, two hops apart. Keeps the
    // last five spectra; every table is built at construction.
    class ChordAnalysis
    {
    public:
        static constexpr int32_t kFirstNote = 40;
        static constexpr int32_t kNotes = 46;
        static constexpr int32_t kPartials = 8;
        static constexpr int32_t kFirstCandidate = 52;
        static constexpr int32_t kCandidates = 22;
        static constexpr int32_t kRing = 5;
        static constexpr int32_t kKernel = 17;
        static constexpr int32_t kBins = 240;

        // Throws std::invalid_argument unless rate is 44100 or 48000.
        explicit ChordAnalysis (int32_t rate);

        void Reset() noexcept;
        // Once per hop, after the analyser's bin pairs: keeps both spectra and marks the frame's notes held.
        void PushSpectrum (const FftAnalyser& analyser, const TrackerFrame& frame) noexcept;
        // After PushSpectrum in the same hop; reads the detail's even quality, strong even count, octave-above score
        // and rival notes.
        ChordVerdict AnalyseNote (int32_t note, const CandidateDetail& detail) noexcept;

        // The rival's clear partials that the candidate does not share, and its score from the two strongest. Reads
        // this hop's partial measures (AnalyseNote measures them).
        std::pair<int32_t, float> ScoreRival (int32_t candidate, int32_t rival) const noexcept;
        RivalExplanation ExplainByRival (int32_t candidate, int32_t rival) noexcept;

        bool Held (int32_t note) const noexcept { return hold[static_cast<size_t> (note - kFirstNote)] > 0; }

    private:
        using Kernel = std::array<std::complex<float>, kKernel>;
        using Spectrum = std::array<std::array<std::complex<float>, kBins>, 2>;

        struct PartialEntry
        {
            float frequency = 0.0f;
            int32_t bin = 0;
            std::complex<float> rotation {};
            std::array<Kernel, 2> kernels {};
        };

        // The candidate's and the rival's overlapping partial on the five bins around the candidate's.
        struct OverlapModel
        {
            int32_t rivalPartial = 0;
            uint8_t valid = 0;
            std::array<std::complex<float>, 5> kn {};
            std::array<std::complex<float>, 5> km {};
            float en = 0.0f;
            float em = 0.0f;
            float inverse = 0.0f;
            std::complex<float> c {};
        };

        struct PartialMatch
        {
            float amplitude = 0.0f;
            float quality = 0.0f;
        };

        const PartialEntry& Entry (int32_t note, int32_t partial) const noexcept
        {
            return partials[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (partial - 1)];
        }
        const PartialMatch& Match (int32_t note, int32_t partial) const noexcept
        {
            return matches[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (partial - 1)];
        }
        const Spectrum& Back (int32_t hops) const noexcept
        {
            return ring[static_cast<size_t> ((index - hops + 2 * kRing) % kRing)];
        }
        void MeasurePartials() noexcept;

        int32_t rate;
        int32_t index = 0;
        int32_t filled = 0;
        float binWidth;
        std::array<Spectrum, kRing> ring {};
        std::array<int32_t, kNotes> hold {};
        std::array<std::array<PartialEntry, kPartials>, kNotes> partials {};
        // Per candidate, rival, odd harmonic and window.
        std::array<std::array<std::array<std::array<OverlapModel, 2>, 4>, kNotes>, kCandidates> overlaps {};
        std::array<std::array<PartialMatch, kPartials>, kNotes> matches {};
        bool matchesFresh = false;
    };
}
