#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"
#include "tracker_engine/stages/chord/PitchSyncDemodulator.h"
#include "tracker_engine/stages/chord/ResidualComb.h"

#include <complex>
#include <cstdint>

namespace movement
{
    // What a note's harmonics 1 to 7 measure in the residual, each corrected for the comb's gain.
    struct ResidualProfile
    {
        float level[7] {};
        // Root of the summed squared levels of harmonics 1 and 2, and of 3 to 7.
        float low = 0.0f;
        float high = 0.0f;
        // Level-weighted mean of the measured pitches; 0 when nothing was measured.
        float meanPitch = 0.0f;
        float total = 0.0f;
        int32_t countLow = 0;
        int32_t countHigh = 0;
    };

    // Watches a bass between MIDI 37 and 53 and an upper note 3.4 to 12.5 semitones above it. With the bass and its
    // harmonics combed out of the input, it re-pitches the upper note a whole step down under its key when, right
    // after the bass is struck again, the upper note's harmonics fade while strong ones appear a whole step below, and
    // holds it there while they last. Allocates at construction only.
    class MovementTracker
    {
    public:
        explicit MovementTracker (int32_t rate);

        void Reset() noexcept;
        void PushSample (float x) noexcept { analysis.PushSample (comb.Step (x)); }
        // inner is the inner engine's frame, out the outward frame being built.
        void Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept;

        float CombPitch() const noexcept { return combPitch; }

        ResidualProfile MeasureResidualHarmonics (int32_t pitch, int32_t window, const TrackerFrame& inner,
                                                  uint64_t excludedKey) const noexcept;

    private:
        bool SustainHeld (const TrackerFrame& inner, TrackerFrame& out) noexcept;
        void PreparePitchSync (float pitch) noexcept;
        bool PitchSyncFaded() noexcept;
        void ClearTracking() noexcept;
        void ClearHeld() noexcept;
        bool Within (uint64_t t, uint64_t since, double seconds) const noexcept;

        uint64_t trackedKey = 0;
        uint64_t trackedSince = 0;
        uint64_t levelTime = 0;
        int32_t trackedPitch = 0;
        float referenceTotal = 0.0f;
        float referenceHigh = 0.0f;
        int32_t fallCount = 0;

        uint64_t heldKey = 0;
        uint64_t heldSince = 0;
        uint64_t heldConfirmTime = 0;
        int32_t heldFrom = 0;
        int32_t heldTo = 0;
        float heldPitch = 0.0f;
        float heldReference = 0.0f;

        int32_t rate;

        float combPitch = 0.0f;
        uint64_t bassKey = 0;
        uint64_t restrikeTime = 0;
        chord::ResidualComb comb;

        chord::PitchSyncDemodulator demodulator;
        std::complex<float> history[7][2] {};
        std::complex<float> rotations[2] {};
        int32_t historyIndex = 0;
        int32_t historyCount = 0;
        int32_t fadedHops = 0;

        chord::HarmonicAnalysis analysis;
    };
}
