#pragma once

#include "tracker_engine/evidence/CandidateHistory.h"
#include "tracker_engine/evidence/CandidateKeys.h"
#include "tracker_engine/evidence/ChordAnalysis.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/PartialEvidenceAnalysis.h"
#include "tracker_engine/evidence/UpperEvidenceAnalysis.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace agreement57
{
    class BaseAnalysis;

    constexpr int32_t kConfigurationValues = 153;
    // The evidence tracker's built-in configuration: the note score model (a constant and 56 feature weights), then
    // six groups of 16 values that travel with it unread.
    extern const float kBuiltInConfiguration[kConfigurationValues];

    // Builds the stage chain the evidence tracker runs its input through, at the given rate.
    using StageChainBuilder = std::function<std::unique_ptr<live::TrackerEngine> (double rate)>;
    // The library's own chain. Throws std::runtime_error when this build has none.
    std::unique_ptr<live::TrackerEngine> BuildStageChain (double rate);

    // What the evidence tracker runs on its input beside its base analysis: the stage chain, the spectral analysers
    // and the per-candidate state that the per-hop evidence combination keeps across hops.
    class TrackerFrontEnd
    {
    public:
        static constexpr int32_t kCandidates = 27;

        // Builds the chain with the construction hook naming base and the upper-note check on this thread, and puts
        // the thread's previous hook back on every way out. A failing member takes the ones built before it along.
        static std::unique_ptr<TrackerFrontEnd> Create (BaseAnalysis& base, int32_t rate, const float* configuration,
                                                        const StageChainBuilder& buildChain);

        TrackerFrontEnd (int32_t rate, const float* configuration, const StageChainBuilder& buildChain);

        void Reset() noexcept;

        std::array<float, kConfigurationValues> configuration {};
        std::unique_ptr<PartialEvidenceAnalysis> partials;
        std::unique_ptr<live::TrackerEngine> chain;
        uint32_t hopPosition = 0;
        FftAnalyser fft;
        CandidateHistory history;
        std::unique_ptr<ChordAnalysis> chord;
        CandidateKeys keys;
        std::unique_ptr<UpperEvidenceAnalysis> upper;
    };
}
