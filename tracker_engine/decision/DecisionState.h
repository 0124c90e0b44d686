#pragma once

#include "tracker_engine/decision/DecisionAnalysisCore.h"
#include "tracker_engine/decision/DecisionTrack.h"
#include "tracker_engine/decision/DetunePhaseTable.h"
#include "tracker_engine/decision/ModulationKernelBank.h"
#include "tracker_engine/decision/SplitKernelBank.h"
#include "tracker_engine/decision/SustainSubtraction.h"
#include "tracker_engine/decision/ThreeBinKernelBank.h"

#include <array>
#include <cstdint>

// The whole state of the decision stage of the kind-1 engine: fixed tables that depend only on the rate, built once;
// the three sample rings; and the per-hop records (candidate memories, note marks, tracks and note decisions), which
// Reset returns to their constructed values without allocating.
//
// The same objects under other names: candidateMemories are the candidate companions, noteMarks the hop entry
// scratch, tracks the candidate slots, noteDecisions the slot companions; the core's trackCells are the slot history.
namespace decision73
{
    // What the analysis keeps of one MIDI pitch beside its candidate record.
    struct CandidateMemory
    {
        struct VariantState
        {
            int32_t state = 0;
            int32_t counter = 0;
        };

        uint64_t key = 0;
        uint64_t startPosition = 0;
        uint64_t onsetPosition = 0;
        uint64_t growthPosition = 0;
        uint64_t lastHeader = 0;
        int32_t nearNeighbour = -1;
        int32_t farNeighbour = -1;
        int32_t neighbourCount = -1;
        std::array<VariantState, 7> variantStates {};
    };

    // One per note index of the evidence frame; rewritten every hop before use.
    struct NoteMark
    {
        uint32_t candidateBits = 0;
        // -1: not asked.
        int32_t modelVerdict = -1;
        uint32_t acceptBits = 0;
        uint32_t releaseBits = 0;
        bool steady = false;
        bool growth = false;
        bool settled = false;
    };

    // One per note index of the evidence frame: what the track step found in one hop.
    struct NoteDecisionRecord
    {
        uint64_t analysisStart = 0;
        uint64_t fitPosition = 0;
        int32_t nearNeighbour = -1;
        int32_t farNeighbour = -1;
        // The onset profile's two cents estimates times 100.
        int32_t percentA = 0;
        int32_t percentB = 0;
        // Bit k: partial k + 1 turned coherently at the onset.
        uint32_t scoreBits = 0;
        bool loud = false;
        bool strong = false;
        bool dip = false;
        // Bit 0: frame 4 latched this hop.
        uint32_t latchedNow = 0;
        HopMatch comparison;
        // The follow-up step, when one ran this hop.
        bool followed = false;
        int32_t presentPartials = 0;
        int32_t missingPartials = 0;
        bool present = false;
        bool absent = false;
        // Bit h - 1: a sustain atom explains partial h.
        uint32_t sustainFlags = 0;
        bool run = false;
        bool consistentDecay = false;
        uint32_t decayDetail = 0;
        // FollowUp::kEnded and kDropped for the events of this hop.
        uint32_t events = 0;
    };

    // Frames 1 to 3 of a hop's analysis: the notes the core does not veto, variant 2's notes, and the notes the
    // analysis admits (variant 3).
    using AnalysisFrames = std::array<TrackerFrame, 3>;

    // The level the analysis step works on.
    struct DecisionAnalysis
    {
        static constexpr int kCoreMode = 5;

        DecisionAnalysis (int rate, int stateRequestedFrame);

        // The hop: the core's analysis, then AdmitNotes. frames are zero on entry.
        void Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base, AnalysisFrames& frames) noexcept;

        // Per variant (2 and 3, as requested), each pitch watches its note for partials that stay steady within
        // 0.12 s of a growth while the core vetoes it; after two such hops the note is kept only while the kernel
        // fit's check sees a source row drop, and is left out for good once it is not. Reads the core's records of
        // this hop; frames[0] is left as it is.
        void AdmitNotes (const TrackerFrame& evidence, AnalysisFrames& frames) noexcept;

        int32_t sampleRate;
        // The variant frame the analysis step fills: -1 (all) or at most 3.
        int32_t requestedFrame;
        DecisionAnalysisCore core;
        std::array<CandidateMemory, DecisionAnalysisCore::kPitches> candidateMemories {};
        std::array<NoteMark, kEvidenceNotes> noteMarks {};
    };

    class DecisionState
    {
    public:
        static constexpr int kTracks = 6;

        // rate: 44100 or 48000. requestedFrame: the output frame the engine reports; negative for all frames.
        // Throws what its tables' allocations throw.
        DecisionState (int rate, int requestedFrame);

        // Back to the constructed per-hop state: empty rings, free tracks, cleared records; the tables stay, and the
        // harmonic kernels' cached values go stale.
        void Reset() noexcept;

        // Four times the number of 4-sample steps in 16 ms, with bit 2 set.
        static int32_t SpanSamples (int rate) noexcept;

        // One hop of a track's first 0.32 s: binds it to its candidate's source model once that has an octave-below
        // peak, profiles the onset at its analysis start, then matches every hop against the profile and latches
        // frame 4 when a strong hop is followed within 0.12 s by a sustained dip. h: the hop's header.
        void DecideTrack (DecisionTrack& track, const CandidateRecord& candidate, uint64_t h,
                          NoteDecisionRecord& record) noexcept;

        int32_t sampleRate;
        int32_t requestedFrame;
        int32_t spanSamples;
        DecisionAnalysis analysis;
        DetunePhaseTable detunePhases;
        ThreeBinKernelBank threeBinKernels;
        std::array<DecisionTrack, kTracks> tracks;
        SplitKernelBank splitKernels;
        ModulationKernelBank modulationKernels;
        SustainEnvelopes sustainEnvelopes;
        std::array<NoteDecisionRecord, kEvidenceNotes> noteDecisions;

        // Every 256 samples from 512 samples past the analysis start, while the requested frame is 6 or more (or all):
        // follows the note's partials against a reference built at its first run. A note whose partials go after
        // being present (two absent steps within 0.15 s) ends: frames 6 and 8 latch; one whose partials go without
        // falling consistently drops: frames 7 and 8 latch.
        void FollowTrack (DecisionTrack& track, uint64_t h, NoteDecisionRecord& record) noexcept;

    private:
        // The track's snapshot at position from its source model, or one holding only the position while the ring
        // does not (or no longer) hold the window.
        EvidenceSnapshot Snapshot (const DecisionTrack& track, uint64_t position) noexcept;

        // The one definition of the per-hop records' starting values, for construction and Reset alike.
        void RestorePerHopRecords() noexcept;
    };
}
