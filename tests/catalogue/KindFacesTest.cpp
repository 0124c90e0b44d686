#include "modules/framework/PluginView.h"
#include "modules/framework/ScriptedProcessor.h"
#include "tests/catalogue/KindPlayback.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/views/RenderComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace
{
    // A face's API that also gives a slot's view a module API of its own, as the interface does.
    class KindFaceAPI : public StandardTuning<FaceModuleAPI>
    {
    public:
        using StandardTuning::StandardTuning;
        ModuleAPI* CreateModuleAPI() override { return CreateSlotAPI (ownHost); }
    };
    using FacePlayback = BasicKindPlayback<KindFaceAPI>;

    constexpr int height = 400;
    // A rack unit's width at that height, as the rack lays faces out.
    constexpr float unitWidth = 120.0f;
    // A chain's colour, which the rack gives the loop before it draws a face.
    constexpr uint32_t chainColour = 0xff5a96c8;

    // "kind-" and the kind's name in lower case with dashes for spaces; a name that several kinds carry is numbered
    // from its second kind on.
    juce::String PictureName (const std::string& kind, int repeat)
    {
        auto name = "kind-" + juce::String (kind).toLowerCase().replaceCharacters (" /().", "-----");
        return repeat > 1 ? name + "-" + juce::String (repeat) : name;
    }

    void Save (FaceSnapshot& face, const juce::String& name)
    {
        face.SetChainColour (chainColour);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save (name).existsAsFile());
    }

    // A module's host draws the module's own face; any other processor (a built-in JUCE-style one) shows the
    // rack's view of its parameters, a grid of knobs.
    void Picture (FacePlayback& playback, const juce::String& name)
    {
        auto& processor = *playback.processor;
        if (dynamic_cast<ScriptedProcessor*> (&processor) == nullptr)
        {
            class Component : public RenderComponent
            {
            public:
                Component() : RenderComponent (nullptr) {}
            } component;
            GenericPluginView view (playback.api, component,
                                    std::shared_ptr<VSTHostProcessor> (&processor, [] (VSTHostProcessor*) {}),
                                    FacePlayback::host);
            view.slideOffset = 0.0f;
            FaceSnapshot face ([&view] (const Sprite& window, const MouseState& mouse, const KeyState& keys,
                                        RenderLoop& loop) { view.Draw (window, Sprite {}, mouse, keys, loop); },
                               480, height);
            Save (face, name);
            return;
        }
        const float units = processor.GetPanelSize (0, 4).width;
        // A face no units wide draws only into the overlay beside its panel.
        const auto area = units > 0.0f ? FaceSnapshot::Area::panel : FaceSnapshot::Area::overlay;
        const int width = units > 0.0f ? std::clamp ((int) std::lround (unitWidth * units), 120, 1200) : 240;
        FaceSnapshot face (processor, width, height, area);
        Save (face, name);
    }
}

// Every kind the factory builds draws its face: one picture before any block, one after a second of a held note
// over a tone, each written to the test output folder to be held against what the face must show.
TEST (KindFaces, EveryKindDrawsItsFaceWithoutAndWithANote)
{
    std::map<std::string, int> seen;
    for (const auto* kind : ConstructibleModuleKinds())
    {
        const std::string kindName = kind->names[0];
        SCOPED_TRACE (kindName);
        const auto name = PictureName (kindName, ++seen[kindName]);
        FacePlayback playback (*kind);
        ASSERT_NE (playback.processor, nullptr) << playback.error;
        playback.processor->PrepareModule (48000, FacePlayback::blockSize);
        ASSERT_NO_FATAL_FAILURE (Picture (playback, name));
        // Key 57 on the third string, struck in the first block and held.
        for (int32_t b = 0; b < 375; ++b)
            playback.Play (1, 57, 2, b + 1, 80.0f);
        ASSERT_NO_FATAL_FAILURE (Picture (playback, name + "-notes"));
        playback.processor->Shutdown();
    }
}
