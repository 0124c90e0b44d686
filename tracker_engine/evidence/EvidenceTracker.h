#pragma once

#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/evidence/EvidenceHop.h"
#include "tracker_engine/evidence/EvidenceModel.h"
#include "tracker_engine/evidence/HarmonicBinTable.h"
#include "tracker_engine/evidence/TrackerFrontEnd.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <cstdint>
#include <memory>

namespace agreement57
{
    // The evidence half of the kind-1 engine: runs the input through the stage chain and the spectral analysers, and
    // for every hop the chain completes combines the chain's frame with spectral, chord and upper evidence into an
    // EvidenceHop, keeping the note-seen and evidence-run tables of its base analysis. The callback receives the
    // EvidenceHop's frame (EvidenceHopOf reaches the whole record).
    class Tracker : public live::TrackerEngine
    {
    public:
        // configuration: kConfigurationValues values. Throws what its members throw (std::invalid_argument for an
        // unsupported rate, std::bad_alloc, std::runtime_error without a stage chain).
        Tracker (int32_t rate, const float* configuration, const StageChainBuilder& buildChain = BuildStageChain);

        void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) override;
        void Reset() override;

        BaseAnalysis& Base() noexcept { return base; }
        const BaseAnalysis& Base() const noexcept { return base; }
        const TrackerFrontEnd& FrontEnd() const noexcept { return *frontEnd; }

    private:
        struct ChainContext;

        static void OnChainFrame (void* context, const TrackerFrame* frame);
        void CombineEvidenceHop (const ChainContext& context, const TrackerFrame& frame) noexcept;
        void AddChordEvidence (const ChainContext& context, EvidenceHop& hop) noexcept;
        void AddUpperEvidence (const ChainContext& context, const ChordLayer& chord) noexcept;

        BaseAnalysis base;
        std::unique_ptr<TrackerFrontEnd> frontEnd;
        HarmonicBinTable harmonicBins;
        EvidenceModel model;
        uint32_t hopPosition = 0;
    };
}
