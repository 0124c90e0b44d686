#pragma once

#include "tracker_engine/evidence/CandidateDetail.h"

#include <array>
#include <complex>
#include <cstdint>

struct TrackerFrame;

namespace agreement57
{
    class FftAnalyser;
    struct ChordVerdict;

    // Whether a candidate's even harmonics start together, beyond what its odd harmonics and its rivals predict.
    struct UpperEvidence
    {
        float support = 0.0f;
        float score = 0.0f;
        float finalScore = 0.0f;
        // The best window's share of the residual onsets that the other even harmonics explain.
        float evenShare = 0.0f;
        float coupling = 0.0f;
        float oddDominance = 0.0f;
        float residual = 0.0f;
        float residualWithEven = 0.0f;
        // Hops since the best window's newest test hop; -1 when no window qualifies.
        int32_t windowAge = -1;
        int32_t rival1 = -1;
        int32_t rival2 = -1;
        // The best window's clear even harmonics.
        int32_t count = 0;
    };

    // Tests whether a candidate note's even harmonics (2..12) show onsets that belong together: each one's onset
    // history is predicted from the note's odd harmonics, up to two rival notes and its own past, and the question
    // is how much of what remains the other even harmonics explain, in six windows over the last 25 hops. Keeps 27
    // hops of spectra and computes each partial's onset history at most once per hop.
    class UpperEvidenceAnalysis
    {
    public:
        static constexpr int32_t kFirstNote = 40;
        static constexpr int32_t kNotes = 46;
        static constexpr int32_t kPartials = 12;
        static constexpr int32_t kHistory = 25;
        static constexpr int32_t kRing = 27;
        static constexpr int32_t kBins = 240;

        struct History
        {
            // Onset and level per hop, the newest last.
            std::array<float, kHistory> onset {};
            std::array<float, kHistory> level {};
        };

        // Throws std::invalid_argument unless rate is 44100 or 48000.
        explicit UpperEvidenceAnalysis (int32_t rate);

        void Reset() noexcept;
        // Once per hop, after the analyser's bin pairs and before any AnalyseNote.
        void PushSpectrum (const FftAnalyser& analyser) noexcept;
        // Reads the verdict's best rival by residual score and the detail's rival notes.
        UpperEvidence AnalyseNote (int32_t note, const ChordVerdict& verdict, const CandidateDetail& detail,
                                   const TrackerFrame& frame) noexcept;

        // Partial 1..12 of a note MIDI 40..85; zeros for a partial outside the analysed bins.
        const History& PartialHistory (int32_t note, int32_t partial) noexcept;
        // -1 outside bins 2..237.
        int32_t PartialBin (int32_t note, int32_t partial) const noexcept { return Record (note, partial).bin; }

    private:
        using Spectrum = std::array<std::array<std::complex<float>, kBins>, 2>;

        struct PartialRecord
        {
            std::complex<float> rotation {};
            int32_t bin = -1;
            int32_t lowerBin = 0;
            int32_t upperBin = 0;
            float frequency = 0.0f;
            History history;
            // The hop stamp of the history; 0: not computed since the stamps last restarted.
            uint16_t stamp = 0;
        };

        const PartialRecord& Record (int32_t note, int32_t partial) const noexcept
        {
            return records[static_cast<size_t> (note - kFirstNote)][static_cast<size_t> (partial - 1)];
        }
        const Spectrum& Back (int32_t hops) const noexcept
        {
            return ring[static_cast<size_t> (((index - hops) % kRing + kRing) % kRing)];
        }

        std::array<Spectrum, kRing> ring {};
        int32_t index = 0;
        int32_t filled = 0;
        // Counts hops so that a history is computed once per hop; it restarts at 1 when it wraps, clearing every
        // record's stamp.
        uint16_t hopStamp = 1;
        std::array<std::array<PartialRecord, kPartials>, kNotes> records {};
    };
}
