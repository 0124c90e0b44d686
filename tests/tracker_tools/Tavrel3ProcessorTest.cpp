/*
 * Builds the processor against a fake API and checks the knob values, lowest string note and
 * requested model it starts with. The first test sets input gain, gate and tuning on the API and
 * passes no saved state; the second passes a parsed state that names a model.
 */
#include "trackers/modules/Tavrel3Processor.h"

#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/tracker_tools/ToolTestSupport.h"
#include "trackers/modules/Tavrel2Module.h"

#include <gtest/gtest.h>

namespace
{
    constexpr PluginHostID host = 7;
}

TEST (Tavrel3Processor, BuildsTheGuitarTrackerWithKnobsFromTheInterfacePreferences)
{
    struct Case
    {
        float inputGainDb;
        float inputGate;
        int lowString;
        float gainKnob;
        float gateKnob;
        int lowestNote;
    };
    // The first two cases lie outside the accepted ranges and must be limited: gate 1.5 becomes 1
    // and -0.5 becomes 0, low string 28 becomes 36 and 52 becomes 40. In the third, gate 0.4 and
    // string 38 pass unchanged.
    for (const Case c : { Case { 26.0f, 1.5f, 28, 1.0f, 1.0f, 36 }, Case { -20.0f, -0.5f, 52, 0.0f, 0.0f, 40 },
                          Case { 10.0f, 0.4f, 38, 0.5f, 0.4f, 38 } })
    {
        SCOPED_TRACE (c.inputGainDb);
        ToolTestAPI api;
        // The preferences have to be in place before the processor is built, because the checks
        // follow directly on construction.
        api.inputGain = c.inputGainDb;
        api.inputGate = c.inputGate;
        api.tuning[0] = c.lowString;
        SkelmorEngine engine;
        Tavrel3Processor processor (api, engine, host, LoadData {});

        auto* module = dynamic_cast<Tavrel2Module*> (processor.GetModule());
        ASSERT_NE (module, nullptr);
        EXPECT_EQ (processor.GetDisplayName(), "Tavrel 3");
        EXPECT_FLOAT_EQ (api.GetParameterValue (host, 1, false), 1.0f);
        EXPECT_FLOAT_EQ (api.GetParameterValue (host, 2, false), c.gainKnob);
        EXPECT_FLOAT_EQ (api.GetParameterValue (host, 6, false), c.gateKnob);
        EXPECT_FLOAT_EQ (api.GetParameterValue (host, 8, false), 1.0f);
        EXPECT_EQ (api.GetParameterState (host, 1), 3);
        EXPECT_EQ (module->GetLowestStringNote(), c.lowestNote);
        EXPECT_EQ (module->GetRequestedModel(), 3);
        EXPECT_EQ (api.instrument, 10);
    }
}

TEST (Tavrel3Processor, RestoresTheSavedModelAtConstruction)
{
    // Monophonic is expected as model 1. Without saved state the model is 3, so the default cannot
    // make this test pass.
    const std::string text = "tavrel : Tavrel 3\n{\nmodel : Monophonic\n}\n";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    ASSERT_NE (state.state, nullptr);

    ToolTestAPI api;
    SkelmorEngine engine;
    Tavrel3Processor processor (api, engine, host, state);
    auto* module = dynamic_cast<Tavrel2Module*> (processor.GetModule());
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (module->GetRequestedModel(), 1);
}
