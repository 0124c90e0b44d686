#include "common/PluginThumbnailFile.h"
#include "common/Utf8Text.h"
#include "interface/ShowExternalPluginWindowCommand.h"
#include "modules/catalogue/CreateVST.h"
#include "modules/hosted/VSTPluginWindow.h"
#include "shell/player/SkelmorPlayer.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "tests/plugins/colour_effect/ColourEffectProcessor.h"
#include "tests/standalone/XSession.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace
{
    constexpr int32_t effectSlot = 8;

    juce::PluginDescription ColourEffect()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, std::filesystem::weakly_canonical (QUORVANE_COLOUR_EFFECT_BUNDLE).string());
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    bool Near (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 6 && std::abs (a.getGreen() - b.getGreen()) <= 6
            && std::abs (a.getBlue() - b.getBlue()) <= 6;
    }
}

// The test effect's own editor, a window of the plug-in's embedded in the slot's window, draws its colour under a
// white band: the thumbnail taken a second after the window opens shows both, where the window's components alone
// show one plain colour. A one-coloured picture left by an earlier opening is taken again. The window is named after
// the plug-in.
TEST (PluginWindowPicture, TheThumbnailHoldsWhatThePluginsEditorDraws)
{
    // Before any window: it makes the window manager's atoms, which JUCE, here and in the plug-in, only looks up.
    XSession x;
    ASSERT_TRUE (x.IsOpen()) << "no X display";
    const auto description = ColourEffect();
    ASSERT_TRUE (description.fileOrIdentifier.isNotEmpty()) << QUORVANE_COLOUR_EFFECT_BUNDLE;
    const SkelmorRackBuilder rack;
    TavrelInterface owner ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
                           rack);
    std::shared_ptr<VSTHostProcessor> effect;
    ASSERT_EQ (CreateSharedProcessor (owner.GetModuleAPI(), owner.GetEngine(), description, effect, LoadData(),
                                      effectSlot),
               juce::String());
    rack.player->GetPluginManager (effectSlot).SetProcessor (effect);
    owner.GetModuleAPI().style.thumbs = 1;

    const auto file = PluginThumbnailFile (TextFromUtf8 (effect->GetDisplayName()));
    juce::Image grey (juce::Image::RGB, 256, 128, false);
    grey.clear (grey.getBounds(), juce::Colours::lightgrey);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (grey, out));
    }

    TavrelInterface::ShowExternalPluginWindowCommand show (effectSlot);
    show.owner = &owner;
    EXPECT_TRUE (show.Invoke().isEmpty());
    juce::String message;
    ASSERT_TRUE (PumpMessagesUntil ([&] { return show.IsFinished (message); }, 20000));
    auto* window = rack.player->GetPluginManager (effectSlot).window;
    ASSERT_NE (window, nullptr);
    EXPECT_NE (x.WaitForWindow (getpid(), "Colour Effect", 10000).window, 0u);

    const auto thumbnail = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (thumbnail.isValid());
    ASSERT_EQ (thumbnail.getBounds(), juce::Rectangle<int> (0, 0, 256, 128));
    EXPECT_TRUE (Near (thumbnail.getPixelAt (128, 80), juce::Colour (ColourEffectProcessor::editorColour)))
        << thumbnail.getPixelAt (128, 80).toDisplayString (false);
    EXPECT_TRUE (Near (thumbnail.getPixelAt (128, 6), juce::Colours::white))
        << thumbnail.getPixelAt (128, 6).toDisplayString (false);
    int coloured = 0;
    for (int y = 0; y < thumbnail.getHeight(); ++y)
        for (int x = 0; x < thumbnail.getWidth(); ++x)
            coloured += Near (thumbnail.getPixelAt (x, y), juce::Colour (ColourEffectProcessor::editorColour)) ? 1 : 0;
    EXPECT_GT (coloured, thumbnail.getWidth() * thumbnail.getHeight() * 3 / 4);

    owner.CloseAllPluginWindows();
    file.deleteFile();
}
