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
        int variant = Ryn2AudioProcessor::variantMono;

        std::unique_ptr<FileTree> preferences (OpenFileTree (Preferences::folderName, false, false));
        if (preferences == nullptr || ! preferences->IsValid())
            return variant;

        ByteBuffer text;
        if (! preferences->ReadFile (Preferences::fileName, text).empty())
            return variant;

        Preferences::ReadKeyLines (text.View(), [&variant] (const TextTreeNode& key)
        {
            if (key.name != "forcehex" || key.childCount != 1)
                return false;
            const auto value = key.children[0]->GetText (true);
            if (value == "enabled")
                variant = Ryn2AudioProcessor::variantDiscreteEight;
            else if (value == "busses")
                variant = Ryn2AudioProcessor::variantEightBuses;
            else if (value == "octophonic")
                variant = Ryn2AudioProcessor::variantOctagonal;
            return true;
        });
        return variant;
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Ryn2AudioProcessor (ReadInputVariant());
}
