// The "Code" panel's tree editor through the sprite renderer, worked with synthetic keys.
#include "modules/scripting/CodeModule.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>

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
