#pragma once

#include "tracker_engine/decision/SourceModel.h"

#include <array>
#include <complex>
#include <cstdint>

// A note track of the decision stage: one evidence note followed from its claim until its key leaves the admitted
// notes, with the onset profile, references, caches and latches of its per-track analysis. Every record's default
// value is its constructed value; a released track is a default track.
namespace decision73
{
    // Kernels 0..5: partials 1..6 of the note; 6..9: partials 1..4 of the octave below.
    using KernelFrame = std::array<std::complex<float>, 10>;

    // Valid for position p when both keys match; p selects entry (p / 128) mod 19.
    struct ProjectionCacheEntry
    {
        uint64_t position = 0;
        int32_t note = 0;
        KernelFrame frame {};
    };

    // Per partial, the projections onto the four sustain windows.
    using SustainProjection = std::array<std::array<std::complex<float>, 4>, 6>;

    struct SustainPrediction
    {
        // Per partial: the value to take out of the kernel frame, its level, and whether an atom explains it.
        std::array<std::complex<float>, 6> value {};
        std::array<float, 6> level {};
        std::array<bool, 6> flag {};
    };

    // Valid for position p when all three keys match; p selects entry (p / 128) mod 24. The empty entry names no
    // note and a cents index outside -4..4, so that it never matches. The prediction, once made, is the one from the
    // projections at p - 768, p - 512, p - 256 and p.
    struct SustainCacheEntry
    {
        uint64_t position = 0;
        int32_t note = -1;
        int32_t centsIndex = -9;
        SustainProjection projection {};
        bool predicted = false;
        SustainPrediction prediction {};
    };

    struct PartialReference
    {
        float centsOffset = 0.0f;
        float noise = 0.0f;
        float level = 0.0f;
        float decay = 0.0f;
        float coherence = 0.0f;
        bool usable = true;
    };

    struct StepReference
    {
        int32_t note = 0;
        int32_t neighbourA = -1;
        int32_t neighbourB = -1;
        uint64_t start = 0;
        float cents = 0.0f;
        float subOctaveCents = 0.0f;
        bool valid = false;
        // Octave-below partials 1, 3, 5 and 7.
        std::array<bool, 4> octaveUsable {};
        std::array<PartialReference, 6> partials {};
    };

    struct LevelEntry
    {
        // 0: empty.
        uint64_t position = 0;
        float logLevel = 0.0f;
        std::complex<float> phase;
    };

    struct PartialTracker
    {
        std::array<std::complex<float>, 4> taps {};
        std::complex<float> rotation;
        std::complex<float> phasor { 1.0f, 0.0f };
        std::array<LevelEntry, 16> history {};
        std::array<std::complex<float>, 4> recent {};
        int32_t historyNext = 0;
    };

    struct AcceptanceState
    {
        int32_t steps = 0;
        std::array<PartialTracker, 6> partials {};
    };

    struct PartialFit
    {
        std::complex<float> newAmplitude;
        std::complex<float> oldGain;
        std::complex<float> anchorBasis;
        float coherence = 0.0f;
        float fitError = 0.0f;
        float decay = 0.0f;
        // How far the old components may still reach into the partial.
        float tolerance = 0.0f;
    };

    struct OnsetProfile
    {
        // 0 while not built.
        uint64_t position = 0;
        int32_t note = 0;
        float residualCents = 0.0f;
        float observedCents = 0.0f;
        std::array<float, 6> coherence {};
        // Per cents hypothesis and partial.
        std::array<std::array<PartialFit, 6>, 3> fits {};
    };

    struct PartialSnapshot
    {
        std::complex<float> observed;
        std::complex<float> predicted;
        std::complex<float> basis;
        // 0: the partial is absent.
        float noise = 0.0f;
        float latestMagnitude = 0.0f;
        float consistency = 0.0f;
    };

    struct EvidenceSnapshot
    {
        uint64_t position = 0;
        std::array<PartialSnapshot, 6> partials {};
    };

    // How well one hop's three snapshots follow the onset profile's new partials; all but matchedPartials 0 when
    // fewer than two partials take part.
    struct HopMatch
    {
        int32_t matchedPartials = 0;
        float bestTemplateScore = 0.0f;
        float explainedEnergy = 0.0f;
        float energyRatio = 0.0f;
        float errorSpread = 0.0f;
    };

    // The tests a hop's match passes: loud (enough of the profile's energy explained), strong (loud and the phases
    // follow a template), dip (loud and the phases turn against every template).
    struct HopTests
    {
        explicit HopTests (const HopMatch& match) noexcept;

        bool loud = false;
        bool strong = false;
        bool dip = false;
    };

    // A set flag keeps the track's note out of one output frame for the rest of the track's life.
    struct SuppressionLatch
    {
        // A strong hop, then a run of dip hops lasting run samples within reach samples of it, latches. Returns
        // whether this hop latched.
        bool ObserveDip (const HopTests& tests, uint64_t h, uint64_t reach, uint64_t run) noexcept;

        // The last strong hop; 0: none.
        uint64_t eventPosition = 0;
        // The first hop of the current dip run; 0: none.
        uint64_t runStart = 0;
        bool latched = false;
    };

    // Absent while modelPosition is 0; each partial's level never falls below its floor.
    struct TailModel
    {
        uint64_t fitPosition = 0;
        uint64_t modelPosition = 0;
        std::array<float, 6> levelFloor { 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f, 0.0002f };
    };

    // The follow-up every 256 samples: a present step, then two absent steps within reach of it, fire an event; a
    // step that is not absent ends the absent run.
    struct FollowUp
    {
        static constexpr uint32_t kEnded = 8;
        static constexpr uint32_t kDropped = 16;

        // The end rule; returns whether the note ended with this step.
        bool ObserveEnd (bool present, bool absent, uint64_t h, uint64_t reach) noexcept;

        // The drop rule's first half: whether this step is absent within reach of the last present one.
        bool DropWindow (bool present, bool absent, uint64_t h, uint64_t reach) noexcept;

        // The drop rule's second half, after the decay test: the second absent step in the window drops the note
        // unless its partials fell consistently. Returns whether it dropped with this step.
        bool ConcludeDrop (bool inWindow, bool consistentDecay, uint64_t h) noexcept;

        bool started = false;
        uint64_t endPresentAt = 0;
        uint64_t endAbsentAt = 0;
        bool ended = false;
        uint64_t dropPresentAt = 0;
        uint64_t dropAbsentAt = 0;
        // Fired only when the partials' fall is not a consistent decay.
        bool dropped = false;
    };

    struct DecisionTrack
    {
        static constexpr int kSnapshots = 5;
        static constexpr int kOutputFrames = 5;

        // 0: the track is free.
        uint64_t key = 0;
        uint64_t fitPosition = 0;
        // A multiple of 128.
        uint64_t analysisStart = 0;
        // The frame header of the hop that claimed the track.
        uint64_t claimPosition = 0;
        int32_t pitch = -1;
        int32_t nearNeighbour = -1;
        int32_t farNeighbour = -1;
        bool abandoned = false;
        // The evidence's source model when the track was bound.
        SourceModel sourceModel;
        OnsetProfile onsetProfile;
        // Keyed by (position / 128) mod 5.
        std::array<EvidenceSnapshot, kSnapshots> snapshots {};
        // Entry 0: the follow-up's reference.
        std::array<StepReference, 2> references {};
        std::array<ProjectionCacheEntry, 19> projectionCache {};
        std::array<SustainCacheEntry, 24> sustainCache {};
        AcceptanceState acceptance;
        FollowUp followUp;
        // Output frames 4 to 8.
        std::array<SuppressionLatch, kOutputFrames> suppressed {};
        // The hop that latched frame 4; 0: none.
        uint64_t latchPosition = 0;

        // An ended note leaves frames 6 and 8, a dropped one frames 7 and 8. events: FollowUp bits.
        void LatchFollowUpEvents (uint32_t events) noexcept;
        TailModel tailModel;
    };
}
