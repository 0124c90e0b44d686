#include "modules/framework/PluginView.h"
#include "modules/framework/ScriptedProcessor.h"
#include "tests/catalogue/KindPlayback.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/rack/ModulesView.h"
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

    // The standalone's window at its first start, 1320 x 900, with the rack at two rows: a row is 1 / (0.5 + 2) of
    // the window's height, and a face fills 0.985 of its cell.
    constexpr float rowHeight = 900.0f / 2.5f;
    constexpr float faceFill = 0.985f;
    constexpr int height = (int) (faceFill * rowHeight + 0.5f);
    // A unit of panel width at that height, as the rack lays faces out: 0.85 / 3 of the row's height over the panels'
    // aspect, 1.167.
    constexpr float unitWidth = faceFill * 0.85f / 3.0f * rowHeight / 1.167f;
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
    // In the test output folder, every text measured.
    const char* const textsFile = "text-sweep-faces.txt";

    // Texts whose place on their face is too small for capitals of 7 pixels at this size, whatever the face does
    // within it: each keeps at least the height it has.
    struct SmallText
    {
        const char* face;
        const char* text;
        float capHeight;
    };
    constexpr SmallText smallTexts[] = {
        // The section labels' column beside the selectors is too narrow for the word.
        { "kind-organ", "PERCUSSION", 5.8f },
        // Eighteen knobs, each 0.3 of a two-unit face wide, labelled over their dial.
        { "kind-chord-shifter", "SEMITONES", 6.0f },
        { "kind-chord-shifter", "-8", 6.6f },
        { "kind-chord-shifter", "0", 6.6f },
        { "kind-chord-shifter", "+5", 6.6f },
        // Twelve knobs of 2 : 1 on a two-unit face.
        { "kind-string-retuning", "SEMITONES", 6.1f },
        { "kind-string-retuning", "CENTS", 6.1f },
        // Knob labels of the small knobs under the string meters, and the tracking reel's two rows.
        { "kind-tavrel-3-hex-flash", "BEND/TRIG", 5.4f },
        { "kind-tavrel-3-hex-flash", "PICKUP", 5.4f },
        { "kind-tavrel-3-hex-flash", "Expressive", 6.7f },
        { "kind-tavrel-3-hex-flash", "Flash", 6.7f },
        { "kind-tavrel-3-hex", "NO HEX INPUT!", 6.7f },
        { "kind-retuning", "IMPORT .SCL/.KBM", 6.7f },
        // The format reel's and the pressure reel's columns are a quarter and 0.29 of the face wide.
        { "kind-midi-output", "MIDI 1.0", 6.2f },
        { "kind-midi-output", "MULTI-CHANNEL", 6.2f },
        { "kind-midi-output", "CHANNEL PRESSURE", 6.2f },
        { "kind-midi-troubleshooter", "MIDI 1.0", 6.2f },
        { "kind-midi-troubleshooter", "MULTI-CHANNEL", 6.2f },
        // The pans' percentages in their halves of the slider.
        { "kind-mixer", "100", 6.0f },
    };

    float LeastCapHeight (const juce::String& picture, const std::string& text)
    {
        for (const auto& small : smallTexts)
            if (picture.upToLastOccurrenceOf ("-notes", false, false) == small.face && text == small.text)
                return small.capHeight;
        return readableCapHeight;
    }

    void Save (FaceSnapshot& face, const juce::String& name, bool measure)
    {
        face.SetChainColour (chainColour);
        ASSERT_TRUE (face.Play ({}));
        EXPECT_TRUE (face.Save (name).existsAsFile());
        if (! measure)
            return;
        const auto texts = face.ShownTexts();
        FaceSnapshot::KeepTexts (textsFile, name, texts);
        for (const auto& shown : texts)
            EXPECT_GE (shown.capHeight, LeastCapHeight (name, shown.text))
                << name << ": \"" << shown.text << "\" at " << shown.sprite.x << ", " << shown.sprite.y << " in "
                << shown.sprite.w << " x " << shown.sprite.h << ": " << shown.capHeight << " px";
    }

    // The kinds the rack shows in places of their own around the rows, by their slots: the patch header above, the
    // controller strip and the keyboard under them. Their texts are measured on the screen with the rack's, by the
    // editor's sweep.
    int SpecialSlot (const std::string& kind)
    {
        return kind == "Patch Settings" ? 34 : kind == "MIDI Control" ? 32 : kind == "Keyboard" ? 33 : 0;
    }

    // A module's host draws the module's own face; any other processor (a built-in JUCE-style one) shows the
    // rack's view of its parameters, a grid of knobs. Either stands in the cell the rack gives its panel's units,
    // or in its special place.
    void Picture (FacePlayback& playback, const juce::String& name, const std::string& kind)
    {
        auto& processor = *playback.processor;
        if (const int slot = SpecialSlot (kind); slot != 0)
        {
            const Sprite window { 0.0f, 0.0f, 1320.0f, 900.0f };
            const Sprite firstRow { 0.0f, 0.2f * rowHeight, 1320.0f, rowHeight };
            const Sprite place = ModulesView::SpecialSlotPlace (slot, window, firstRow, 2.0f, 2);
            FaceSnapshot face (processor, (int) std::lround (place.w), (int) std::lround (place.h));
            Save (face, name, false);
            return;
        }
        const float units = processor.GetPanelSize (0, 4).width;
        // A sliver of a face (a hundredth of a unit) gets a few pixels, which the renderer's window needs.
        const int width = std::clamp ((int) std::lround (unitWidth * units), 16, 1320);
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
                               width, height);
            Save (face, name, true);
            return;
        }
        // A face no units wide draws only into the overlay beside its panel.
        if (units <= 0.0f)
        {
            FaceSnapshot face (processor, 240, height, FaceSnapshot::Area::overlay);
            Save (face, name, true);
            return;
        }
        FaceSnapshot face (processor, width, height);
        Save (face, name, true);
    }
}

// Every kind the factory builds draws its face: one picture before any block, one after a second of a held note
// over a tone, each written to the test output folder to be held against what the face must show.
TEST (KindFaces, EveryKindDrawsItsFaceWithoutAndWithANote)
{
    FaceSnapshot::OutputFolder().getChildFile (textsFile).deleteFile();
    std::map<std::string, int> seen;
    for (const auto* kind : ConstructibleModuleKinds())
    {
        const std::string kindName = kind->names[0];
        SCOPED_TRACE (kindName);
        const auto name = PictureName (kindName, ++seen[kindName]);
        FacePlayback playback (*kind);
        ASSERT_NE (playback.processor, nullptr) << playback.error;
        playback.processor->PrepareModule (48000, FacePlayback::blockSize);
        ASSERT_NO_FATAL_FAILURE (Picture (playback, name, kindName));
        // Key 57 on the third string, struck in the first block and held.
        for (int32_t b = 0; b < 375; ++b)
            playback.Play (1, 57, 2, b + 1, 80.0f);
        ASSERT_NO_FATAL_FAILURE (Picture (playback, name + "-notes", kindName));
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
