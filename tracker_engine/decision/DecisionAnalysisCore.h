#pragma once

#include "tracker_engine/decision/DeviationSummary.h"
#include "tracker_engine/decision/HarmonicKernelBank.h"
#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/PartialMotion.h"
#include "tracker_engine/decision/SampleRing.h"
#include "tracker_engine/decision/SourceModel.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <complex>
#include <cstdint>

// The decision stage's analysis levels: the core with its sample ring, its fixed tables and its per-hop records, and
// the two ring analyses inside it that give every evidence note a stable place. Each level carries the number of the
// variant frame its per-hop step fills (0: none). Every record's default value is its constructed value, so a reset
// assigns a fresh record.
namespace agreement57
{
    class BaseAnalysis;
}

namespace decision73
{
    // Watches a candidate for partials that stay steady right after they grew: two such evaluations within reach
    // samples of the last growth veto the candidate for good.
    struct VariantWatch
    {
        void Observe (const TrackCell& cell, uint64_t now, uint64_t reach) noexcept;

        // The last growth; 0: none.
        uint64_t eventPosition = 0;
        int32_t counter = 0;
        bool veto = false;
    };

    // What the analysis keeps of one MIDI pitch from hop to hop.
    struct CandidateRecord
    {
        static constexpr int kVariants = 16;

        uint64_t key = 0;
        uint64_t startPosition = 0;
        uint64_t onsetPosition = 0;
        int32_t pitch = -1;
        int32_t nearNeighbour = -1;
        int32_t farNeighbour = -1;
        int32_t neighbourCount = -1;
        // Both fitted at the onset once per pairing; position 0 until then.
        PartialMotion gridFit;
        SourceModel kernelFit;
        std::array<VariantWatch, kVariants> variantWatch {};
    };

    // One evidence note's place in the short ring analysis; key 0 marks a free block.
    struct ShortRingBlock
    {
        uint64_t key = 0;
        uint64_t startPosition = 0;
        int32_t pitch = -1;
    };

    // The long ring analysis's view of the note in the block of the same index: its pairing with up to two
    // neighbour notes and its estimated onset (0 until estimated).
    struct RingTrack
    {
        int32_t pitch = -1;
        int32_t nearNeighbour = -1;
        int32_t farNeighbour = -1;
        int32_t neighbourCount = 0;
        uint64_t key = 0;
        uint64_t startPosition = 0;
        uint64_t onsetPosition = 0;
    };

    inline constexpr int kEvidenceNotes = 6;

    struct ShortRingAnalysis
    {
        ShortRingAnalysis (int rate, int analysisMode) : sampleRate (rate), mode (analysisMode) {}

        // Gives every evidence note the block it held last hop (same key and rounded pitch), or else the lowest free
        // block, started now; blocks no note matched are freed. A note without a MIDI pitch (not finite, or outside
        // 0..127) gets no block (-1).
        void Analyse (const TrackerFrame& evidence) noexcept;

        // Empties the ring and frees every block; evidenceBlock is rewritten by every hop before use.
        void Reset() noexcept;

        int32_t sampleRate;
        int32_t mode;
        SampleRing<8192> shortSampleRing;
        std::array<ShortRingBlock, kEvidenceNotes> blocks {};
        // Per evidence-note index, the index of its block.
        std::array<int32_t, kEvidenceNotes> evidenceBlock {};
    };

    struct LongRingAnalysis
    {
        static constexpr int kVariants = 19;

        LongRingAnalysis (int rate, int analysisMode) : sampleRate (rate), mode (analysisMode), shortAnalysis (rate, 0) {}

        // Places the notes in their blocks, then follows each block with its track: a note of 49..78 is paired when
        // a note an octave below started before it and at most two neighbours (52..78, 2 to 10 semitones away, of
        // two pitches) sound with it; a paired note's onset comes once from the evidence tracker's onset record at
        // its pitch (when recorded up to 256 samples before the block's start) or else 42 ms before that start.
        void Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base) noexcept;

        // Empties both rings and restores every ring track and cell; evidenceTrack keeps its values.
        void Reset() noexcept;

        int32_t sampleRate;
        int32_t mode;
        ShortRingAnalysis shortAnalysis;
        SampleRing<32768> longSampleRingA;
        std::array<RingTrack, kEvidenceNotes> ringTracks {};
        // Per evidence-note index, the index of its ring track.
        std::array<int32_t, kEvidenceNotes> evidenceTrack {};
        std::array<std::array<TrackCell, kVariants>, kEvidenceNotes> trackCells {};
    };

    class DecisionAnalysisCore
    {
    public:
        static constexpr int kPitches = 128;
        static constexpr int kVariants = 16;
        static constexpr int kLags = 7;
        static constexpr int kHarmonics = 6;
        static constexpr int kGridMilliseconds = 16;
        // The variant whose watch and track cell the evaluation keeps.
        static constexpr size_t kWatchedVariant = 5;

        DecisionAnalysisCore (int sampleRate, int mode);

        // Empties the rings, restores the per-hop records and makes every cached kernel value stale; the tables stay,
        // and evidenceCandidate keeps naming the records it named (those records are restored).
        void Reset() noexcept;

        // The hop: places the notes, keeps each note's candidate record with the note at its pitch, evaluates the
        // paired notes whose onset the ring still holds, and appends to unvetoed (header h, no notes on entry) every
        // note whose candidate carries no veto. A note without a MIDI pitch keeps no record (evidenceCandidate -1)
        // and is appended.
        void Analyse (const TrackerFrame& evidence, const agreement57::BaseAnalysis& base, TrackerFrame& unvetoed) noexcept;

        // The note at noteIndex against its fitted partials now; an evaluation without a usable source model changes
        // nothing.
        void EvaluateCandidate (CandidateRecord& candidate, int noteIndex) noexcept;

        // Truncated rate · seconds, in single precision.
        uint64_t Samples (float seconds) const noexcept;

        int32_t sampleRate;
        int32_t mode;
        LongRingAnalysis ringAnalysis;
        NoteGridAnalyser noteGrid;
        HarmonicKernelBank harmonicKernels;
        // Row 0 unturned, then pairs e^{±i·a·k} for a = 0.16, 0.32 and 0.52 rad per harmonic number k.
        std::array<std::array<std::complex<float>, kHarmonics>, kLags> lagRotations {};
        InputRing longSampleRingB;
        // One per MIDI pitch.
        std::array<CandidateRecord, kPitches> candidates {};
        // Per evidence-note index: its rounded pitch, which selects its candidate record; -1: none.
        std::array<int32_t, kEvidenceNotes> evidenceCandidate {};
        std::array<std::array<TrackCell, kVariants>, kEvidenceNotes> trackCells {};
        std::array<float, kEvidenceNotes> evidenceScore {};
        std::array<int32_t, kEvidenceNotes> evidenceVerdict {};
    };
}
