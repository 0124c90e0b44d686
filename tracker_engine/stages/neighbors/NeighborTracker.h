#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"
#include "tracker_engine/stages/chord/PitchSyncDemodulator.h"
#include "tracker_engine/stages/chord/ResidualComb.h"

#include <cstdint>

namespace neighbors
{
    // Over a bass between MIDI 37 and 53 that is the lowest note of a chord of four or more, watches the upper voice
    // (the lowest note 3.4 to 12.5 semitones above the bass, within 42..56). When it glides down a whole step to its
    // lower neighbour while a note above it fades and the inner frame still reports the old pitch, re-pitches it under
    // its key and holds it while the new note's fundamental and harmonics last. The bass and its harmonics are combed
    // out of the input before the analysis. Allocates at construction only.
    class NeighborTracker
    {
    public:
        explicit NeighborTracker (int32_t rate);

        void Reset() noexcept;
        void PushSample (float x) noexcept { analysis.PushSample (comb.Step (x)); }
        // inner is the inner engine's frame, out its outward copy, changed in place.
        void Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept;

    private:
        struct SemitoneLevels
        {
            uint64_t key = 0;
            uint64_t time = 0;
            // Entries 2 to 11: the followed levels of those harmonics.
            float level[12] {};
        };

        bool SustainHeld (const TrackerFrame& inner, TrackerFrame& out) noexcept;
        bool UpperNotesFaded (const TrackerFrame& inner, const TrackerNote& upper) noexcept;
        int32_t CountResidualHarmonics (const TrackerFrame& inner, uint64_t excludedKey, int32_t pitch) const noexcept;
        void StartPitchSync (int32_t pitch) noexcept;
        void ClearCandidate() noexcept;
        void ClearHeld() noexcept;
        void SwitchOff() noexcept;
        bool Older (uint64_t t, uint64_t since, float seconds) const noexcept;

        int32_t rate;

        float combPitch = 0.0f;
        uint64_t bassKey = 0;
        uint64_t bassSince = 0;
        chord::ResidualComb comb;

        chord::PitchSyncDemodulator demodulator;
        float referenceEnergy = 0.0f;
        int32_t lowEnergyHops = 0;

        SemitoneLevels semitones[128];

        uint64_t candidateKey = 0;
        uint64_t candidateSince = 0;
        uint64_t upperStrongTime = 0;
        uint64_t glideTime = 0;
        uint64_t fadedTime = 0;
        int32_t candidatePitch = 0;
        int32_t confirmCount = 0;
        float upperLevel = 0.0f;

        uint64_t heldKey = 0;
        uint64_t heldSince = 0;
        uint64_t heldConfirmTime = 0;
        int32_t heldPitch = 0;
        float heldSmoothedPitch = 0.0f;
        float heldReferenceLevel = 0.0f;

        chord::HarmonicAnalysis analysis;
    };
}
