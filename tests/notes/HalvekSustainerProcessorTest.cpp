/*
 * Builds the processor with a factory passed in by the test and reads back what it left in the API
 * object: parameter values in `own`, parameter states in `states`. The first test walks the modes
 * without a saved state, then uses a factory that yields no module. The second parses a small text
 * tree and checks that the module's own `LoadState` has the last word over the mode's defaults.
 */
#include "modules/notes/HalvekSustainerProcessor.h"

#include "modules/framework/SkelmorModule.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    constexpr int sustainerHost = 6;

    // A module of the sustainer's shape: runs before the instruments and reads "decay" from a saved state.
    class SustainerShape final : public SkelmorModule
    {
    public:
        SustainerShape (ModuleAPI& api, int32_t moduleMode) : SkelmorModule (api), mode (moduleMode) {}
        bool IsBeforeInstrument() const override { return true; }
        bool LoadState (const LoadData& state) override
        {
            if (state.state == nullptr)
                return false;
            // Only the presence of the child counts; the number in the text is not read. The 0.75
            // seen later therefore shows that this method ran after the defaults were set.
            if (state.state->FindChild ("decay") != nullptr)
                SetParameterValue (1, 0.75f);
            return true;
        }
        const int32_t mode;
    };

    SkelmorModule* BuildShape (ModuleAPI& api, int32_t mode) { return new SustainerShape (api, mode); }
    SkelmorModule* BuildNothing (ModuleAPI&, int32_t) { return nullptr; }
}

TEST (HalvekSustainerProcessor, ModesDefaultsStatesAndCapabilities)
{
    struct Case
    {
        int32_t mode;
        float switchValue, decay;
        int switchState;
    };
    for (const auto& c : { Case { 0, 1.0f, 0.25f, 3 }, Case { 1, 0.0f, 0.0f, 4 }, Case { 2, 0.0f, 0.0f, 4 } })
    {
        SCOPED_TRACE (c.mode);
        CabledModuleAPI api { sustainerHost };
        HalvekSustainerProcessor processor (api, sustainerHost, LoadData {}, c.mode, BuildShape);
        EXPECT_EQ (processor.GetDisplayName(), "Halvek Sustainer");
        EXPECT_FLOAT_EQ (api.own[0].value, c.switchValue);
        EXPECT_FLOAT_EQ (api.own[1].value, c.decay);
        EXPECT_FLOAT_EQ (api.own[2].value, 0.5452433f);
        EXPECT_FLOAT_EQ (api.own[3].value, 0.4375306f);
        EXPECT_FLOAT_EQ (api.own[4].value, 0.5f);
        EXPECT_FLOAT_EQ (api.own[6].value, 0.0f);
        EXPECT_EQ (api.states[0], c.switchState);
        EXPECT_EQ (api.states[4], 3);
        EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x100020100u);
    }
    CabledModuleAPI api { sustainerHost };
    // With a null module the word lacks 0x20000, the one bit by which it differs from 0x100020100
    // above.
    HalvekSustainerProcessor empty (api, sustainerHost, LoadData {}, 0, BuildNothing);
    EXPECT_EQ (empty.GetCapabilities().ToWord(), 0x100000100u);
}

TEST (HalvekSustainerProcessor, ASavedStateOverridesOnlyWhatItHolds)
{
    const std::string text = "host 6 : Freeze\n{\ndecay : 0.75\n}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    CabledModuleAPI api { sustainerHost };
    // Mode 2 alone gives a decay of 0.0, so 0.75 can come only from the state, while the switch
    // keeps the mode's 0.0.
    HalvekSustainerProcessor processor (api, sustainerHost, state, 2, BuildShape);
    EXPECT_FLOAT_EQ (api.own[1].value, 0.75f);
    EXPECT_FLOAT_EQ (api.own[0].value, 0.0f);
}
