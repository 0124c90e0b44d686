#include "modules/framework/PluginView.h"
#include "modules/framework/ScriptedProcessor.h"
#include "tests/catalogue/KindPlayback.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/SecretTexture.h"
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

    // A row's height in a rack of two rows on a screen 1000 pixels high.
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

    // The least height of a text's capitals, in pixels, that reads at a glance.
    constexpr float readableCapHeight = 7.0f;

    void Save (FaceSnapshot& face, const juce::String& name)
    {
        face.SetChainColour (chainColour);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save (name).existsAsFile());
        for (const auto& shown : face.ShownTexts())
            EXPECT_GE (shown.capHeight, readableCapHeight)
                << name << ": \"" << shown.text << "\" at " << shown.sprite.x << ", " << shown.sprite.y;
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

// The measure of a text is what the picture shows: capitals drawn at their texture's size, and stretched to twice
// that size, measure as high as their ink stands in the picture.
TEST (KindFaces, ATextsCapitalsMeasureAsHighAsTheirInkInThePicture)
{
    SecretTexture label;
    label.SetSize (160.0f, 24.0f);
    label.SetColour (0xffffffff);
    label.DrawText ("HHHH", 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    const Sprite places[] = { { 20.0f, 20.0f, 160.0f, 24.0f }, { 20.0f, 80.0f, 320.0f, 48.0f } };
    FaceSnapshot face (
        [&] (const Sprite&, const MouseState&, const KeyState&, RenderLoop& loop)
        {
            for (Sprite place : places)
            {
                place.texture = &label;
                place.colour = 0xffffffff;
                loop.layers[0].push_back (place);
            }
        },
        400, 160);
    ASSERT_TRUE (face.Play ({}));
    const auto texts = face.ShownTexts();
    const auto picture = face.Shot ("text-measure");
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (texts.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& place = places[i];
        int inkRows = 0;
        for (int y = (int) place.y; y < (int) (place.y + place.h); ++y)
        {
            bool ink = false;
            for (int x = (int) place.x; x < (int) (place.x + place.w) && ! ink; ++x)
                ink = picture.getPixelAt (x, y).getBrightness() > 0.5f;
            inkRows += ink ? 1 : 0;
        }
        EXPECT_EQ (texts[i].text, "HHHH");
        EXPECT_NEAR (texts[i].capHeight, (float) inkRows, 1.0f) << i;
    }
    EXPECT_NEAR (texts[1].capHeight, 2.0f * texts[0].capHeight, 0.01f);
}
