#include "interface/Preferences.h"
#include "shell/Ryn2AudioProcessor.h"
#include "state/FileLoading.h"

#include <memory>

namespace
{
    // The input layout a user can force through "forcehex" in "Preferences/tavrel 3.txt"; anything unreadable means
    // the mono default.
    int ReadInputVariant()
    {
        std::unique_ptr<FileTree> preferences (OpenFileTree (Preferences::folderName, false, false));
        ByteBuffer text;
        if (preferences == nullptr || ! preferences->IsValid() || ! preferences->ReadFile (Preferences::fileName, text).empty())
            return Ryn2AudioProcessor::variantMono;

        // Taken as the interface takes it, so that a line the file keeps untaken chooses nothing.
        Preferences::Values values;
        Preferences::ReadKeyLines (text.View(), [&values] (const TextTreeNode& key)
                                   { return key.name == "forcehex" && Preferences::ApplyLine (key, values); });
        const std::string forcehex = values.settings["forcehex"];
        if (forcehex == "enabled")
            return Ryn2AudioProcessor::variantDiscreteEight;
        if (forcehex == "busses")
            return Ryn2AudioProcessor::variantEightBuses;
        return forcehex == "octophonic" ? Ryn2AudioProcessor::variantOctagonal : Ryn2AudioProcessor::variantMono;
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Ryn2AudioProcessor (ReadInputVariant());
}
