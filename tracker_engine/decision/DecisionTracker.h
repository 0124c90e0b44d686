#pragma once

#include "tracker_engine/decision/DecisionState.h"
#include "tracker_engine/evidence/EvidenceTracker.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>

namespace decision73
{
    // The kind-1 engine: runs the evidence tracker over the input, keeps the decision state's sample rings filled
    // with the same samples, decides every hop which evidence notes to report, and hands the client one of the hop's
    // decision frames.
    class Tracker : public live::TrackerEngine
    {
    public:
        static constexpr uint32_t kDecisionFrames = 9;
        // Frames 4 to 8 list the admitted notes whose tracks have not latched them out.
        static constexpr uint32_t kFirstTrackedFrame = 4;
        using DecisionFrames = std::array<TrackerFrame, kDecisionFrames>;

        // rate: 44100 or 48000; configuration: the evidence tracker's configuration block; requestedFrame: the
        // decision frame the state works towards (negative for all). Throws what its members throw.
        Tracker (int32_t rate, const float* configuration, int32_t requestedFrame,
                 const agreement57::StageChainBuilder& buildChain = agreement57::BuildStageChain);

        // A call made from inside the client callback is refused (and stops a debug build): the hop being
        // reported is not finished.
        void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) override;
        void Reset() override;

        // The decision frame handed to the client (0 to 8).
        void SetReportedFrame (uint32_t frame) noexcept;

        const DecisionState& State() const noexcept { return state; }
        const agreement57::Tracker& Evidence() const noexcept { return evidence; }
        uint32_t HopPosition() const noexcept { return hopPosition; }

        // Fills frames 1 to 8 from the evidence frame (frame 0); frames 1 to 8 are zero on entry. Frames 1 to 3 come
        // from the analysis; frames 4 to 8 (those the state's requested frame asks for, frame 7 with frame 8) copy,
        // in evidence order, each evidence note that frame 3 admits and whose track has not latched that frame. A
        // track follows one key from the first hop that admits it until a hop that does not.
        static void DecideHop (DecisionState& state, const TrackerFrame& evidenceFrame,
                               const agreement57::BaseAnalysis& base, DecisionFrames& frames) noexcept;

    private:
        struct ClientCall
        {
            Tracker* tracker;
            TrackerFrameCallback callback;
            void* context;
        };

        static void OnEvidenceFrame (void* context, const TrackerFrame* frame);
        void WriteRings (const float* samples, size_t run) noexcept;
        bool RefuseReentry() const noexcept;

        agreement57::Tracker evidence;
        DecisionState state;
        uint32_t hopPosition = 0;
        uint32_t reportedFrame = kDecisionFrames - 1;
        bool inClientCallback = false;
    };
}
