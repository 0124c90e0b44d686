#include "modules/catalogue/ModuleKinds.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "trackers/modules/QuilletProcessor.h"

#include <gtest/gtest.h>

// Binds the real port: CTest runs it alone among the tests that hold the port.
TEST (QuilletProcessor, TheRackNodeListensOnPort2118)
{
    TavrelTestAPI api;
    QuilletProcessor processor (api, 3);
    EXPECT_EQ (processor.GetName(), "Tavrel Network");
    auto* module = dynamic_cast<QuilletModule*> (processor.GetModule());
    ASSERT_NE (module, nullptr);
    EXPECT_TRUE (module->IsConnected());
    EXPECT_EQ (module->GetBoundPort(), 2118);
    EXPECT_EQ (api.instrument, 100);

    // The factory builds the same node by its name in any case.
    SkelmorEngine engine;
    juce::String error;
    auto built = CreateModuleByName (api, "tavrel network", LoadData {}, engine, 4, error);
    ASSERT_NE (built, nullptr) << error;
    EXPECT_EQ (built->GetName(), "Tavrel Network");
}
