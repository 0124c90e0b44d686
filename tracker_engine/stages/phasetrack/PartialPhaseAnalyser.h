#pragma once

#include "tracker_engine/evidence/QuarterRateDecimator.h"
#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace phasetrack
{
    // Measures, for every low note (MIDI 40..66) of the inner frame, whether the note's even harmonics (the first
    // five harmonics of the note an octave above) stop following the motion that their own past and the odd
    // harmonics predict. Sixteen partials per note are demodulated from the quarter-rate signal once per hop and kept
    // for 24 hops; the newest 4 and 8 hops are scored against a per-partial rotation fitted on the hops before them.
    // Allocates at construction only.
    class PartialPhaseAnalyser
    {
    public:
        static constexpr int32_t kFirstNote = 40;
        static constexpr int32_t kNotes = 27;
        static constexpr int32_t kPartials = 16;
        static constexpr int32_t kHistory = 24;

        struct Scores
        {
            std::array<float, 9> s {};
        };

        explicit PartialPhaseAnalyser (int32_t rate);

        void PushSample (float x) noexcept;
        void Reset() noexcept;

        // Once per hop, after the hop's samples, with the inner stage's frame.
        uppermotion::UpperCandidateSet AnalyseHop (const TrackerFrame& inner) noexcept;

        // Window length in quarter-rate samples of a note 40..66.
        int32_t WindowLength (int32_t note) const noexcept { return tables[static_cast<size_t> (note - kFirstNote)].windowLength; }
        // The factor (0.2 or 1) that a sounding note other weighs the even harmonic 2(j + 1) of note with.
        float MaskWeight (int32_t note, int32_t other, int32_t j) const noexcept
        {
            return tables[static_cast<size_t> (note - kFirstNote)].maskWeights[static_cast<size_t> (other * 5 + j)];
        }

    private:
        struct NoteTable
        {
            int32_t windowLength = 0;
            std::vector<float> kernel; // per window sample, oldest first: cosine and sine weight of each partial
            std::array<std::complex<float>, kPartials> hopRotation {};
            std::array<float, 128 * 5> maskWeights {};
        };

        struct NoteState
        {
            std::array<std::array<std::complex<float>, kPartials>, kHistory> history {};
            std::array<std::complex<float>, kPartials> phasors {};
            int32_t historyIndex = 0;
            int32_t runLength = 0;
            uint64_t lastStamp = 0;
        };

        void AnalyseNote (int32_t note, uint64_t stamp, const TrackerFrame& inner, uppermotion::UpperCandidate& out) noexcept;
        static Scores ScoreCoherence (const NoteState& state, const NoteTable& table, int32_t span,
                                      const std::array<float, 5>& mask, float level) noexcept;

        int32_t sampleRate;
        std::vector<NoteTable> tables;
        std::vector<NoteState> states;
        agreement57::QuarterRateDecimator decimator;
    };
}
