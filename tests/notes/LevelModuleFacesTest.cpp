// The faces of the level modules drawn by the sprite renderer, a knob of each dragged as a guitarist does.
#include "modules/notes/DynamicsModule.h"
#include "modules/notes/GainModule.h"
#include "modules/notes/HalvekCompressorModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
    constexpr int host = 6;

    struct FaceCase
    {
        const char* name;
        // Returns the base type so that one loop can run different processors. Each takes the API
        // by reference, so the API must outlive what this makes.
        std::function<std::unique_ptr<ModuleHostProcessor> (ModuleAPI&)> make;
        int width, height;
        // The centre of the dragged knob and its parameter.
        int x, y;
        int32_t parameter;
    };
}

TEST (LevelModuleFaces, DraggingAKnobUpRaisesItsParameter)
{
    // Heights are fractions of the 400-pixel face: 0.37 + 0.14 puts the press at about y 204. A
    // face whose layout moves needs new numbers here, or the press misses the knob.
    const FaceCase cases[] = {
        { "gain", [] (ModuleAPI& api) { return std::make_unique<GainProcessor> (api, host, LoadData {}); }, 120, 400,
          60, (int) ((0.37f + 0.14f) * 400.0f), GainModule::gainParameter },
        { "string-gain", [] (ModuleAPI& api) { return std::make_unique<StringGainProcessor> (api, host, LoadData {}); },
          200, 400, 150, (int) (0.21f * 400.0f), StringGainModule::firstStringParameter + 1 },
        { "dynamics", [] (ModuleAPI& api) { return std::make_unique<DynamicsProcessor> (api, host, LoadData {}); }, 120,
          400, 60, (int) ((0.77f + 0.11f) * 400.0f), DynamicsModule::swellParameter },
        { "halvek-compressor",
          [] (ModuleAPI& api) { return std::make_unique<HalvekCompressorProcessor> (api, host, LoadData {}); }, 200, 400,
          100, (int) ((0.37f + 0.14f) * 400.0f), HalvekCompressorModule::velocityParameter },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the processor, so it is destroyed after it.
        FaceModuleAPI api (host, 17);
        auto processor = c.make (api);
        processor->PrepareModule (48000, 128);
        FaceSnapshot face (*processor, c.width, c.height);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save (juce::String (c.name) + "-face").existsAsFile());
        // Read after the first play, so that a change made by merely drawing the face would not
        // count as the drag's work.
        const float before = api.own[(size_t) c.parameter].value;
        std::vector<MouseState> gesture { Gesture::Press (c.x, c.y) };
        // Six frames: the fourth argument is the running distance, -10 down to -60, and the last
        // is the step since the previous frame. Negative is upwards, and the press point stays the
        // same throughout.
        for (int dy = -10; dy >= -60; dy -= 10)
            gesture.push_back (Gesture::Drag (c.x, c.y, 0, dy, -10));
        ASSERT_TRUE (face.Play (gesture));
        // The margin of 0.05 keeps a tiny drift from passing as a drag.
        EXPECT_GT (api.own[(size_t) c.parameter].value, before + 0.05f);
        EXPECT_TRUE (face.Save (juce::String (c.name) + "-face-dragged").existsAsFile());
    }
}
