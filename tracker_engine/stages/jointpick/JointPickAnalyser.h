#pragma once

#include "tracker_engine/evidence/QuarterRateDecimator.h"
#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/jointpick/LowNoteSpectra.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jointpick
{
    // Whether the note an octave above a low note was picked again together with it: a second, later onset in the
    // low note's even harmonics that its odd harmonics and the probes between its harmonics do not show.
    struct PairEvidence
    {
        int32_t pitch = 0;
        // The best onset template (6..20, about onset - 1 hops ago) and second-onset template (3..12); 0 when no
        // second onset was scored.
        int32_t onset = 0;
        int32_t secondOnset = 0;
        // Even harmonics (0..5) with clear second-onset evidence.
        int32_t evenCount = 0;
        float evenRatio = 0.0f;
        float evenGain = 0.0f;
        float oddRatio = 0.0f;
        float probeRatio = 0.0f;
        float evenSnr = 0.0f;
        float onsetStrength = 0.0f;
    };

    // Follows the low notes MIDI 40..66 through 14 spectral probes each (harmonics 1..10 and the points 2.5, 4.5,
    // 6.5 and 8.5 times the fundamental between them), keeping 32 hops of each probe's two-hop change, and fits
    // families of step and attack onset templates to them on request. Allocates at construction only; owned through a
    // pointer (it is large).
    class JointPickAnalyser
    {
    public:
        static constexpr int32_t kProbes = 14;
        static constexpr int32_t kHistory = 32;
        static constexpr int32_t kPositions = 22;
        static constexpr int32_t kFitted = 20;
        static constexpr int32_t kEvenHarmonics = 5;
        static constexpr int32_t kReadyHops = 24;

        // Throws what LowNoteSpectra throws.
        explicit JointPickAnalyser (int32_t rate);

        void Reset() noexcept;
        // Null samples stand for count zeros.
        void PushBlock (const float* samples, size_t count) noexcept;
        // Once per hop, after the hop's samples and before its evaluations.
        void AnalyseHop() noexcept;
        // Reads the frame's pitches only to lower the weight of even harmonics that another note shares.
        PairEvidence EvaluatePair (int32_t pitch, const TrackerFrame& frame) const noexcept;

        int32_t WindowLength (int32_t window) const noexcept { return spectra.Length (window); }
        static int32_t WindowIndex (int32_t pitch) noexcept { return LowNoteSpectra::WindowIndex (pitch); }
        // Whether note `other` has a harmonic at even harmonic 2 * (index + 1) of the low note.
        bool SharesEvenHarmonic (int32_t pitch, int32_t other, int32_t index) const noexcept;

    private:
        struct TemplateOverlap
        {
            float withStep = 0.0f;
            float withAttack = 0.0f;
            float residualScale = 0.0f;
        };

        using Template = std::array<float, kPositions>;

        struct TemplateSet
        {
            std::array<Template, 21> step {};
            std::array<Template, 21> attack {};
            // Rows: onset template 5..20; columns: second-onset template 2..19.
            std::array<std::array<TemplateOverlap, 21>, 16> overlap {};
        };

        struct LowNoteTrack
        {
            int32_t windowIndex = 0;
            std::array<ProbeBin, kProbes> bins {};
            std::array<std::complex<float>, kProbes> phasor {};
            std::array<std::complex<float>, kProbes> rotation {};
            std::array<std::array<std::complex<float>, kProbes>, kHistory> response {};
            std::array<std::array<std::complex<float>, kProbes>, kHistory> change {};
            std::array<std::array<uint8_t, kEvenHarmonics>, 128> overlap {};
        };

        void BuildTemplates (int32_t window);

        int32_t rate;
        int32_t hop = 0;
        int32_t filled = 0;
        int32_t renormCount = 0;
        agreement57::QuarterRateDecimator decimator;
        LowNoteSpectra spectra;
        std::array<TemplateSet, LowNoteSpectra::kWindows> templates {};
        std::vector<LowNoteTrack> notes;
    };
}
