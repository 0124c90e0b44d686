/*
 * Turns a display name into a picture path confined to one folder, and reads such a picture back
 * only if it shows something.
 */
#include "common/PluginThumbnailFile.h"

#include "common/DataFolder.h"

juce::File PluginThumbnailFile (const juce::String& displayName)
{
    // "../a.b" loses its slash, then its leading dots, and becomes "a.b".
    const auto name = displayName
                          .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _+-.")
                          .trimCharactersAtStart (". ")
                          .trimCharactersAtEnd (". ");
    if (name.isEmpty())
        return {};

    const auto folder = DataFolderFile ("Temp/PluginThumbs");
    const auto file = folder.getChildFile (name + ".png");
    // JUCE resolves relative parts in a child path, so the parent is compared as a last check that
    // the file lies directly in the folder.
    return file.getParentDirectory() == folder ? file : juce::File();
}

bool IsOneColour (const juce::Image& picture)
{
    // An invalid picture has no pixel to compare and counts as not of one colour, so callers test
    // validity separately.
    if (! picture.isValid())
        return false;
    const auto first = picture.getPixelAt (0, 0);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixelAt (x, y) != first)
                return false;
    return true;
}

juce::Image ReadPluginThumbnail (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    const auto picture = juce::ImageFileFormat::loadFrom (file);
    return picture.isValid() && ! IsOneColour (picture) ? picture : juce::Image();
}
