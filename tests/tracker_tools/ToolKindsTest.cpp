/*
 * Creates tracker tools by name through the module catalogue and checks the concrete processor
 * type of each by dynamic_cast. The latency meter takes a different path from the others: its kind
 * is looked up first and then constructed directly.
 */
#include "modules/catalogue/ModuleKinds.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "trackers/modules/LatencyMeasureModule.h"
#include "trackers/modules/PolyTunerModule.h"
#include "trackers/modules/StringDetectionModule.h"
#include "trackers/modules/Tavrel3Processor.h"
#include "trackers/modules/Tavrel4Processor.h"

#include "tests/tracker_tools/ToolTestSupport.h"

#include <gtest/gtest.h>

TEST (TrackerToolKinds, TheFactoryBuildsTheGuitarTrackersTunerStringDetectionAndLatencyMeter)
{
    ToolTestAPI api;
    SkelmorEngine engine;
    const LoadData none;
    juce::String error;

    // The odd capitals are deliberate: creation by name must find the tuner whatever the case.
    auto tuner = CreateModuleByName (api, "poly TUNER", none, engine, 4, error);
    ASSERT_NE (dynamic_cast<PolyTunerProcessor*> (tuner.get()), nullptr) << error;
    // Both names must lead to the same processor class, so a module asked for as "tavrel 2" is
    // built as a Tavrel3Processor.
    for (const char* name : { "Tavrel 3", "tavrel 2" })
    {
        auto tracker = CreateModuleByName (api, name, none, engine, 3, error);
        EXPECT_NE (dynamic_cast<Tavrel3Processor*> (tracker.get()), nullptr) << name << error;
    }
    for (const char* name : { "Tavrel 4", "TAVREL 4" })
    {
        auto tracker = CreateModuleByName (api, name, none, engine, 7, error);
        EXPECT_NE (dynamic_cast<Tavrel4Processor*> (tracker.get()), nullptr) << name << error;
    }
    auto detection = CreateModuleByName (api, "String Detection", none, engine, 5, error);
    ASSERT_NE (dynamic_cast<StringDetectionProcessor*> (detection.get()), nullptr) << error;

    // This lookup does depend on case: the lower-case spelling finds nothing, the exact one finds
    // the kind.
    EXPECT_EQ (FindFactoryKind ("latency measure"), nullptr);
    const ModuleKind* kind = FindFactoryKind ("Latency Measure");
    ASSERT_NE (kind, nullptr);
    const juce::PluginDescription description;
    auto meter = ConstructModuleKind (*kind, { api, engine, 6, none, description }, "Latency Measure", error);
    ASSERT_NE (dynamic_cast<LatencyMeasureProcessor*> (meter.get()), nullptr) << error;
    EXPECT_TRUE (error.isEmpty());
}
