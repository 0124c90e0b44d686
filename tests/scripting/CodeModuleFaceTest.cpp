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
