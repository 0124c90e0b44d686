#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/QuarterRateRing.h"
#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace uppermotion
{
    // Per distinct sounding pitch 40..66, sixteen partials measured hop by hop through two windows (2.65 and 4.25
    // periods long) of the quarter-rate input and predicted from their own course three hops before: the unexpected
    // change of the even partials, which the note shares with its upper octave, against that of its odd partials is
    // the evidence that the octave above was just attacked. Allocates at construction only.
    class UpperMotionAnalyser
    {
    public:
        static constexpr int32_t kLowestPitch = 40;
        static constexpr int32_t kHighestPitch = 66;
        static constexpr int32_t kPitches = kHighestPitch - kLowestPitch + 1;
        static constexpr int32_t kFrequencies = 16;
        static constexpr int32_t kHistory = 7;

        // rate is 44100 or 48000.
        explicit UpperMotionAnalyser (int32_t rate);

        void Reset() noexcept;
        // Every input sample, 0 for silence.
        void PushSample (float x) noexcept { decimated.PushSample (x); }
        // After the hop's last sample: a candidate per distinct rounded pitch 40..66 of inner, in frame order.
        UpperCandidateSet AnalyseHop (const TrackerFrame& inner) noexcept;

        // Decimated samples in window (0 or 1) of pitch.
        int32_t WindowLength (int32_t pitch, int32_t window) const noexcept;
        const stages::QuarterRateRing& Decimated() const noexcept { return decimated; }

    private:
        using Spectrum = std::array<std::complex<float>, kFrequencies>;

        struct Window
        {
            int32_t length = 0;
            // Rows 2j and 2j + 1: the real and imaginary kernel of frequency j, length floats each.
            std::vector<float> kernel;
        };

        struct NoteKernels
        {
            std::array<Window, 2> windows;
            // Each frequency's phase advance over three hops.
            Spectrum phaseStep {};
        };

        struct WindowHistory
        {
            std::array<Spectrum, kHistory> spectra {};
            std::array<float, 5> leakNum {};
            std::array<float, 5> leakDen {};
        };

        struct NoteHistory
        {
            std::array<WindowHistory, 2> windows {};
            uint64_t hopCount = 0;
            uint64_t lastTime = 0;
        };

        // templateLevel, ownTemplateLevel, cleanTemplateLevel, residualLevel, globalFit, cleanFit, upperLevel,
        // unsharedShare, lowerNovelty, upperNovelty, explainedShare, leakGain.
        using Evidence = std::array<float, 12>;

        UpperCandidate EvaluatePitch (int32_t pitch, uint64_t time, const TrackerFrame& frame) noexcept;
        Evidence WindowEvidence (const Window& window, const Spectrum& phaseStep, WindowHistory& history,
                                 uint64_t counter, const std::array<float, 5>& sharedWeight) const noexcept;
        float MaxProjection (const std::array<float, 5>& v) const noexcept;

        int32_t rate;
        std::vector<NoteKernels> noteKernels;
        std::array<std::array<float, 5>, 12> templates {};
        std::vector<NoteHistory> noteHistory;
        stages::QuarterRateRing decimated;
    };
}
