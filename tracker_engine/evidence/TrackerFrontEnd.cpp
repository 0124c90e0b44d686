/*
 * Builds and resets the analysers that the evidence tracker runs beside its base analysis. Create
 * puts a construction hook in place on the current thread, constructs the object while that hook
 * is visible, and then restores the earlier one. The constructor takes its own copy of the
 * configuration before building the chain and the analysers for one sample rate. Reset clears the
 * running state and leaves the configuration as it is.
 */
#include "tracker_engine/evidence/TrackerFrontEnd.h"

#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/evidence/UpperNoteCheck.h"
#include "tracker_engine/live/TrackerConstructionHook.h"
#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace agreement57
{
    // The 57 listed values are one constant and two sets of 28 weights. The language sets the
    // other 96 of the 153 entries to zero.
    const float kBuiltInConfiguration[kConfigurationValues] {
        -6.61564779f,
        // Features 0..27 of the 17-ms window.
        -0.600324094f, 0.846181631f, 0.212683722f, 0.380836874f, 0.0248603318f, 0.463989824f, 0.421714216f,
        0.659803689f, 0.117292114f, -0.978052199f, -3.2749939f, -0.0494740121f, -0.881809294f, -0.171691552f,
        5.28297281f, 1.16670167f, -0.267341346f, 0.646560609f, 0.158112437f, 0.371567994f, 0.781662345f,
        -0.0798125491f, -0.0135742836f, 1.58834887f, 1.04849839f, 12.2425394f, -1.19242597f, 1.56996739f,
        // Features 0..27 of the 34-ms window.
        0.973878086f, 1.2938447f, 1.12963319f, -0.783864677f, 0.386675984f, -2.30355167f, 1.32951117f,
        -0.307588041f, 0.977139413f, -1.10027575f, -1.88708413f, 0.208873495f, -0.0821037665f, 0.0836663097f,
        3.15749574f, 3.30582166f, 0.144707352f, 0.120910197f, 0.616865933f, -0.328375667f, 0.972942352f,
        -1.08769476f, 0.12371856f, 2.05008388f, 2.4386518f, 7.41560078f, 2.11201835f, -0.830995679f
    };

    std::unique_ptr<live::TrackerEngine> BuildStageChain (double rate)
    {
        return lowerrange::Create (3, std::string(), rate);
    }

    namespace
    {
        // Installs a hook pair on this thread and puts the previous one back when it ends.
        class HookScope
        {
        public:
            // The old hook is saved in the initialiser list, before the body overwrites it, so
            // nested scopes unwind in the right order.
            explicit HookScope (live::TrackerConstructionHook pair) : saved (live::CurrentTrackerConstructionHook())
            {
                live::CurrentTrackerConstructionHook() = pair;
            }
            ~HookScope() { live::CurrentTrackerConstructionHook() = saved; }
            HookScope (const HookScope&) = delete;
            HookScope& operator= (const HookScope&) = delete;

        private:
            live::TrackerConstructionHook saved;
        };

        // Reads exactly kConfigurationValues floats, so the pointer must not be null and must have
        // that many values behind it.
        std::array<float, kConfigurationValues> CopyConfiguration (const float* values)
        {
            std::array<float, kConfigurationValues> copy {};
            std::copy (values, values + kConfigurationValues, copy.begin());
            return copy;
        }
    }

    std::unique_ptr<TrackerFrontEnd> TrackerFrontEnd::Create (BaseAnalysis& base, int32_t rate, const float* configuration,
                                                              const StageChainBuilder& buildChain)
    {
        // Has to be a named local: a temporary would end at the semicolon and restore the old hook
        // before buildChain runs inside the constructor.
        const HookScope hook ({ &base, UpperNoteCheck });
        return std::make_unique<TrackerFrontEnd> (rate, configuration, buildChain);
    }

    // Members are initialised in the order the header declares them. The configuration has to stay
    // ahead of fft, which receives a pointer into it.
    TrackerFrontEnd::TrackerFrontEnd (int32_t rate, const float* values, const StageChainBuilder& buildChain)
        : configuration (CopyConfiguration (values)),
          partials (std::make_unique<PartialEvidenceAnalysis> (rate)),
          chain (buildChain (static_cast<double> (rate))),
          fft (rate, configuration.data()),
          history (rate),
          chord (std::make_unique<ChordAnalysis> (rate)),
          upper (std::make_unique<UpperEvidenceAnalysis> (rate))
    {
        // The body runs after all members are built, so a null chain also discards the finished
        // analysers. Reset relies on this check when it dereferences chain.
        if (chain == nullptr)
            throw std::runtime_error ("The stage chain could not be built");
    }

    void TrackerFrontEnd::Reset() noexcept
    {
        partials->Reset();
        chain->Reset();
        fft.Reset();
        hopPosition = 0;
        history.Reset();
        chord->Reset();
        keys.Reset();
        upper->Reset();
    }
}
