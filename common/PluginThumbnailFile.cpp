#include "common/PluginThumbnailFile.h"

#include "common/DataFolder.h"

juce::File PluginThumbnailFile (const juce::String& displayName)
{
    const auto name = displayName
                          .retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _+-.")
                          .trimCharactersAtStart (". ")
                          .trimCharactersAtEnd (". ");
    if (name.isEmpty())
        return {};

    const auto folder = DataFolderFile ("Temp/PluginThumbs");
    const auto file = folder.getChildFile (name + ".png");
    return file.getParentDirectory() == folder ? file : juce::File();
}
