// The "Code" panel's tree editor through the sprite renderer, worked with synthetic keys.
#include "modules/scripting/CodeModule.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/EmbeddedTypefaces.h"
#include "ui/render/FontCache.h"
#include "ui/render/TextureRasteriser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

TEST (CodeModuleFace, KeysInsertALineAndTheTreeRedraws)
{
    FaceModuleAPI api (5);
    CodeProcessor processor (api, 5, LoadData {});
    CodeModule& code = processor.GetCode();
    ASSERT_NE (code.GetEditor().Tree(), nullptr);
    FaceSnapshot face (processor, 500, 300);
    ASSERT_TRUE (face.Play ({}));
    const auto before = face.Shot ("code-face");
    ASSERT_TRUE (before.isValid());

    // Down to gain's row, right onto its name, Return: "_ : _" below gain; then "ab" typed onto the new key.
    const std::vector<KeyEvent> keys = { { juce::KeyPress::downKey, 0, 0 }, { juce::KeyPress::rightKey, 0, 0 },
                                         { juce::KeyPress::returnKey, 0, 13 }, { 'a', 0, 'a' }, { 'b', 0, 'b' } };
    std::vector<FaceSnapshot::Frame> frames;
    for (const KeyEvent& key : keys)
        frames.push_back ({ MouseState {}, { key } });
    ASSERT_TRUE (face.PlayFrames (frames));
    const TextTreeNode& root = *code.GetEditor().Tree();
    ASSERT_EQ (root.childCount, 4);
    EXPECT_EQ (root.children[1]->name, "ab");
    const auto after = face.Shot ("code-face-edited");
    ASSERT_TRUE (after.isValid());
    // The rows of the text area below gain changed; the kind reel at the bottom right did not.
    EXPECT_GT (FaceSnapshot::ChangedPixels (before, after, 0, 0, 500, 200), 20);
    EXPECT_EQ (FaceSnapshot::ChangedPixels (before, after, 380, 232, 110, 28), 0);
}

// The editor's character cells keep their fixed columns with the monospace face sized to them: a wide "m" is drawn
// as the font draws it, as tall as "n" and as wide as JUCE's own "m" at that height, inside its cell.
TEST (CodeModuleFace, GlyphCellsHoldTheMonospaceFaceUnsqueezed)
{
    FaceModuleAPI api (5);
    CodeProcessor processor (api, 5, LoadData {});
    const int cellH = 40;
    const int cellW = (int) std::lround (CodeModule::cellWidthPerHeight * (float) cellH);
    Style style;
    FontCache fonts (style);

    const auto inkOf = [] (const juce::Image& image)
    {
        int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() >= 0.5f)
                    left = std::min (left, x), top = std::min (top, y), right = std::max (right, x), bottom = std::max (bottom, y);
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    };
    const auto cellInk = [&] (char character)
    {
        const auto* texture = dynamic_cast<const SecretTexture*> (processor.GetCode().GlyphOf (character));
        if (texture == nullptr)
            return juce::Rectangle<int>();
        CommandBuffer buffer;
        WriteBeginRegion (buffer, 0, 0, cellW, cellH);
        AppendRecordBytes (buffer, texture->ReadPlane (0)->data, texture->ReadPlane (0)->size);
        std::vector<juce::Image> images;
        std::vector<juce::Rectangle<int>> regions;
        ReplayIntoRegionImages (buffer, images, regions, false, 1.0f, fonts);
        return images.empty() ? juce::Rectangle<int>() : inkOf (images.front());
    };

    const auto m = cellInk ('m');
    const auto n = cellInk ('n');
    ASSERT_FALSE (m.isEmpty());
    EXPECT_NEAR (m.getHeight(), n.getHeight(), 1);
    EXPECT_GT (m.getX(), 0);
    EXPECT_LT (m.getRight(), cellW);

    // JUCE's own "m" in the monospace face at the height whose advance is the cell's width.
    const auto monospace = EmbeddedTypefaces::MakeFont ("Courier New", 100.0f);
    const float height = std::round ((float) cellW * 100.0f / monospace.getStringWidthFloat ("m"));
    juce::Image own (juce::Image::ARGB, 3 * cellW, cellH, true, juce::SoftwareImageType());
    {
        juce::Graphics g (own);
        g.setColour (juce::Colours::white);
        g.setFont (monospace.withHeight (height));
        g.drawSingleLineText ("m", cellW, cellH / 2);
    }
    const auto reference = inkOf (own);
    EXPECT_NEAR (m.getWidth(), reference.getWidth(), 1);
    EXPECT_NEAR (m.getHeight(), reference.getHeight(), 1);
}

// At the sizes the rack gives the five-unit panel (the default zoom, one larger and one smaller): the header band,
// the editor, the release knob, the save button, the hold switch and the kind reel each keep to their own place,
// every character and the scroll thumb lie inside the editor, and the program text is drawn in rows that can be
// read. Kept as pictures for a person to look at.
TEST (CodeModuleFace, ThePartsOfTheFaceLieApartAndItsTextCanBeRead)
{
    FaceModuleAPI api (5);
    CodeProcessor processor (api, 5, LoadData {});
    CodeModule& code = processor.GetCode();
    ASSERT_NE (code.GetEditor().Tree(), nullptr);
    const auto overlap = [] (const Sprite& a, const Sprite& b)
    {
        // Edges that meet within a pixel are neighbours, not an overlap.
        const float w = std::min (a.x + a.w, b.x + b.w) - std::max (a.x, b.x);
        const float h = std::min (a.y + a.h, b.y + b.h) - std::max (a.y, b.y);
        return w > 1.0f && h > 1.0f;
    };
    const auto inside = [] (const Sprite& inner, const Sprite& outer)
    {
        return inner.x >= outer.x - 0.5f && inner.y >= outer.y - 0.5f && inner.x + inner.w <= outer.x + outer.w + 0.5f
               && inner.y + inner.h <= outer.y + outer.h + 0.5f;
    };

    for (const auto& [width, height] : { std::pair { 1092, 300 }, std::pair { 1456, 400 }, std::pair { 728, 200 } })
    {
        SCOPED_TRACE (std::to_string (width) + " x " + std::to_string (height));
        FaceSnapshot face (processor, width, height);
        ASSERT_TRUE (face.Play ({}));
        face.Save ("code-face-" + juce::String (width) + "x" + juce::String (height));
        const auto drawn = face.Drawn();

        std::map<std::string, Sprite> parts;
        std::vector<Sprite> glyphs;
        const std::map<const Texture*, std::string> named {
            { code.headerTexture, "header" }, { code.background, "editor" }, { code.saveButton, "save" },
            { code.parameterTextures[CodeModule::releaseParameter], "release knob" },
            { code.parameterTextures[CodeModule::switchParameter], "hold switch" }, { code.selectorTexture, "kind reel" },
            { code.scrollThumb, "scroll thumb" } };
        for (const auto& sprite : drawn)
        {
            if (const auto found = named.find (sprite.texture); found != named.end())
                parts[found->second] = sprite;
            for (char c = 32; c < 127; ++c)
                if (sprite.texture != nullptr && sprite.texture == code.GlyphOf (c))
                    glyphs.push_back (sprite);
        }
        ASSERT_EQ (parts.size(), named.size());
        ASSERT_FALSE (glyphs.empty());

        for (auto a = parts.begin(); a != parts.end(); ++a)
            for (auto b = std::next (a); b != parts.end(); ++b)
                if (a->first != "scroll thumb" && b->first != "scroll thumb")
                    EXPECT_FALSE (overlap (a->second, b->second)) << a->first << " lies on " << b->first;
        EXPECT_TRUE (inside (parts["scroll thumb"], parts["editor"]));
        for (const auto& glyph : glyphs)
        {
            EXPECT_TRUE (inside (glyph, parts["editor"])) << glyph.x << ", " << glyph.y;
            EXPECT_FALSE (overlap (glyph, parts["scroll thumb"]));
            // A row is tall enough for its letters to be read, and no taller than a row of 30 in the editor.
            EXPECT_GE (glyph.h, CodeModule::smallestRowPixels - 0.01f);
        }
    }
}
