/*
 * Tells the scanner where description files live, which plug-ins it must leave out and which
 * candidate still lacks a file.
 */
#include "interface/PluginScanHelpers.h"

#include "common/DataFolder.h"

juce::File GetPluginsFolder()
{
    return DataFolderFile ("Plugins");
}

bool IsOwnProductPlugin (const juce::String& name)
{
    for (const char* product : { "Tavrel", "Bolmar", "Ruskel", "Pennow", "Quillet" })
        if (name.contains (product))
            return true;
    return false;
}

std::pair<juce::String, juce::String> FindUnscannedPlugin (const juce::StringPairArray& candidates)
{
    const auto folder = GetPluginsFolder();
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return {};

    // Only the extension is cut, so "VST3_Foo.txt" gives "VST3_Foo", the form of the candidate
    // keys. Empty files count too, which keeps a plug-in whose description failed from being
    // picked again.
    juce::StringArray described;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.txt",
                                                   juce::File::FollowSymlinks::yes))
        described.add (file.getFileNameWithoutExtension());

    const auto& keys = candidates.getAllKeys();
    const auto& values = candidates.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        if (! described.contains (keys[i], false))
            return { keys[i], values[i] };
    return {};
}
