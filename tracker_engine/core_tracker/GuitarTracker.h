#pragma once

#include "tracker_engine/core_tracker/CoreFrame.h"
#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"
#include "tracker_engine/core_tracker/HopHistory.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"
#include "tracker_engine/core_tracker/ReleasedKeys.h"

#include <array>
#include <cstdint>
#include <optional>

// Where an upper partial of a recently sounding note falls, and how loud that partial's own harmonics were.
struct PartialShadow
{
    // Frame time of the hop that recorded it; 0 for none.
    uint64_t time = 0;
    float pitch = 0.0f;
    float partialLevel[3] {};
};

// The core of the guitar tracker: mono samples in blocks of any length become one CoreFrame per hop. Tracking mode 0
// runs the learned admission scorer alone and hands on its frame; mode 1 runs the monophonic pitch tracker and its
// single-note decision; mode 2 runs both, the scorer guided by the monophonic results, and follows up to six voices.
// Everything is inline and fixed in size; only the scorer allocates, once, while it is built. Never moved.
class GuitarTracker
{
public:
    // Throws std::invalid_argument: the scorer's configuration check first, then "Invalid tracking mode",
    // "Invalid fast admission floor", "Invalid learned admission score floor", then the monophonic tracker's own.
    GuitarTracker (const GuitarTrackerConfig& configuration, int32_t trackingMode, float fastAdmissionFloor,
                   float learnedAdmissionScoreFloor, const ScorerWeights& scorerWeights = CompiledScorerWeights());

    GuitarTracker (const GuitarTracker&) = delete;
    GuitarTracker& operator= (const GuitarTracker&) = delete;

    // Back to the state after construction: ids restart at 1 and time at 0. Allocates nothing.
    void Reset() noexcept;

    // Takes count samples (null for silence) and calls callback, when given, once per completed hop with the hop's
    // frame (LatestFrame()), inside this call. A hop may span any number of calls.
    void Process (const float* samples, uint64_t count, CoreFrameCallback callback, void* context) noexcept;

    // The frame of the last completed hop: the scorer's in mode 0, output otherwise.
    const CoreFrame& LatestFrame() const noexcept { return trackingMode == 0 ? scorer.frame : output; }

    // One hop of the single-note decision on the monophonic tracker's newest estimate; true when monoFrame holds a
    // note afterwards.
    bool DecideMonophonicNote() noexcept;

    // The per-frame analysis of mode 2, on the scorer's frame of the hop just completed.
    void AnalyseFrame (const CoreFrame& frame) noexcept;

    static void OnScorerFrame (void* tracker, const CoreFrame* frame);

    // The candidate list of one hop's per-frame analysis; it replaces voices at the end of the hop.
    struct CandidateList
    {
        std::array<VoiceRecord, CoreFrame::kMaximumNotes> records {};
        int32_t count = 0;
    };

    // Appends a candidate made from the scorer note incoming: the continuation of continued (the working copy the
    // release test left), or a new voice when continued is null. Strike and monophonic links follow the scorer's strike
    // table and monoFrame.
    void AddCandidate (CandidateList& list, const CoreNote& incoming, const VoiceRecord* continued,
                       uint64_t now) noexcept;

    // The slot of the first voice the monophonic decision started that the scorer note may take over, or -1.
    int32_t FindRepickVoice (const CoreNote& incoming, uint64_t now, const CandidateList& list) const noexcept;

    // Whether the voice in record (a working copy, whose rival and release count it updates) has faded in the current
    // audio in this test and the one before: most of its harmonics far below their peaks while another monophonic
    // note took over, or while a lone voice went quiet.
    bool IsVoiceReleased (VoiceRecord& record, const CoreFrame& incoming) noexcept;

    // Raises the candidate's decaying harmonic peaks to what the audio holds while the monophonic decision confirms
    // its pitch.
    void RefreshVoicePeaks (VoiceRecord& candidate, uint64_t now) noexcept;

    // Records the octave, twelfth and double octave of every unreleased incoming note and of the previous hop's voices.
    void RecordPartialShadows (const CoreFrame& incoming) noexcept;
    void RecordNoteShadows (std::array<bool, LearnedAdmissionScorer::kTableNotes>& measured, uint64_t now, uint64_t key,
                            float pitch) noexcept;

    // Whether pitch is explained by a recorded upper partial of a recent note; a shadow the audio outgrows is cleared.
    bool IsPartialShadow (uint64_t now, float pitch) noexcept;

    // After the per-note loop: polyphony, shadows, steadiness, the monophonic candidate, peaks, publishing and the
    // single-note pitch pull.
    void FinishCandidates (const CoreFrame& incoming, CandidateList& list, float learnedScore) noexcept;

    // Appends the monophonic decision's note as a candidate when a voice carries it or the evidence admits it.
    void AddMonoCandidate (CandidateList& list, uint64_t now, float learnedScore, bool several, bool quiet) noexcept;

    // Replaces voices by the candidates and rebuilds output from them.
    void PublishOutput (const CoreFrame& incoming, const CandidateList& list) noexcept;

    // Moves a lone delivered note's pitch towards a clean monophonic pitch; voices keep the scorer's.
    void PullSingleNotePitch (const CoreFrame& incoming, uint64_t now) noexcept;

    bool monoQuickStart = false;
    bool stockConfiguration = false;
    float previousMonoPitch = 0.0f;
    bool previousHopConfident = false;
    uint64_t examinedMonoNoteId = 0;
    int32_t monoSupportHops = 0;
    int32_t steadyMonoHops = 0;
    float lastMonoPitch = 0.0f;
    LearnedAdmissionScorer scorer;
    std::optional<MonophonicPitchTracker> monoAnalysis;
    std::optional<HopHistory> history;
    int32_t trackingMode = 0;
    CoreFrame output;
    CoreFrame monoFrame;
    std::array<VoiceRecord, CoreFrame::kMaximumNotes> voices {};
    std::array<PartialShadow, LearnedAdmissionScorer::kTableNotes> partialShadows {};
    ReleasedKeys releasedKeys;
    uint64_t nextMonoNoteId = 1;
    uint64_t nextVoiceId = 1;
    uint64_t monoOnsetTime = 0;
    uint64_t lastPolyphonicTime = 0;
    uint64_t refusedMonoNoteId = 0;
    // Samples of the current hop already given to the monophonic tracker.
    int32_t samplesInHop = 0;
    int32_t stablePitchHops = 0;
    // Consecutive hops on the release path, at most 3.
    int32_t weakHops = 0;
    int32_t releaseHops = 0;
    float stablePitchReference = 0.0f;
    float peakLevel = 0.0f;
    float previousLevel = 0.0f;
    // 10^(levelFloorDb / 20).
    float levelFloor = 0.0f;
    // Per-hop factor of peak-held levels: a time constant of 70 ms.
    float levelDecay = 0.0f;
    float fastAdmissionFloor = 0.0f;
    float learnedAdmissionScoreFloor = 0.0f;
    bool decayedSinceOnset = false;
    bool reattackSeen = false;
    // The caller's callback and context, only while Process runs in modes 1 and 2.
    CoreFrameCallback callback = nullptr;
    void* context = nullptr;

private:
    void ClearDecisionState() noexcept;
};
