#pragma once

#include "tracker_engine/evidence/CandidateDetail.h"
#include "tracker_engine/evidence/ChordAnalysis.h"
#include "tracker_engine/evidence/EvidenceModel.h"
#include "tracker_engine/evidence/PartialEvidenceAnalysis.h"
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace agreement57
{
    class BaseAnalysis;

    struct ScoredNote
    {
        int32_t note = -1;
        float score = 0.0f;
    };

    // One hop of the evidence tracker for its decision stage: the stage chain's frame, then evidence about the 27
    // candidate notes MIDI 52..78 (index note - 52). Built on the stack of the chain's callback.
    struct EvidenceHop
    {
        static constexpr int32_t kFirstCandidate = 52;
        static constexpr int32_t kCandidates = 27;

        TrackerFrame frame;
        TrackerFrame frameCopy;
        std::array<PartialEvidence, kCandidates> partials {};
        // Kept for the decision stage's record layout: each -1, then zeros.
        std::array<std::array<int32_t, 21>, 3> reservedBlocks {};
        std::array<uint8_t, kCandidates> reservedFlags {};
        // The candidates with the highest linear scores, best first; an empty slot is note -1, score -infinity.
        std::array<ScoredNote, 3> topThree {};
        // Measured for the top three and the frame's notes in range; zero for the others.
        std::array<CandidateDetail, kCandidates> details {};
        std::array<uint8_t, kCandidates> detailMeasured {};
    };
    static_assert (std::is_standard_layout_v<EvidenceHop>);

    // The evidence tracker reports each hop's EvidenceHop through its frame callback by its head: a frame it reports
    // is the frame of an EvidenceHop.
    inline const EvidenceHop& EvidenceHopOf (const TrackerFrame* frame) noexcept
    {
        return *reinterpret_cast<const EvidenceHop*> (frame);
    }

    struct ChordLayer
    {
        const EvidenceHop& hop;
        std::array<ChordVerdict, EvidenceHop::kCandidates> verdicts {};
        std::array<uint8_t, EvidenceHop::kCandidates> done {};
    };

    struct UpperLayer
    {
        const ChordLayer& chord;
        std::array<UpperEvidence, EvidenceHop::kCandidates> upper {};
    };

    using EvidenceSelection = std::array<ScoredNote, 3>;

    // The top three of 27 scores in note order, best first, by the combination's own ranking of ties.
    std::array<ScoredNote, 3> RankTopThree (const float* scores) noexcept;

    // Up to three evidence-backed notes: the top three, vetoed where the chord or octave evidence explains them away,
    // and joined or raised by notes with a strong onset-sustain score.
    EvidenceSelection SelectEvidenceNotes (const UpperLayer& layer, const std::array<EvidenceRow, EvidenceModel::kNotes>& rows) noexcept;

    // Marks the frame's notes seen and extends or starts the evidence runs of the selected notes.
    void RecordEvidenceRuns (BaseAnalysis& base, const EvidenceHop& hop, const EvidenceSelection& selection) noexcept;
}
