#include "state/FileLoading.h"
#include "shell/Ryn2AudioProcessor.h"
#include "state/TextTree.h"

#include <memory>

namespace
{
    // The input layout a user can force through "forcehex" in "Preferences/tavrel 3.txt"; anything unreadable means
    // the mono default.
    int ReadInputVariant()
    {
        int variant = Ryn2AudioProcessor::variantMono;

        std::unique_ptr<FileTree> preferences (OpenFileTree ("Preferences", false, false));
        if (preferences == nullptr || ! preferences->IsValid())
            return variant;

        ByteBuffer text;
        if (! preferences->ReadFile ("tavrel 3.txt", text).empty())
            return variant;

        TextTreePool pool;
        TextTreeParser parser (reinterpret_cast<const char*> (text.data), text.size, &pool);
        const auto* root = parser.ParseNode (nullptr);
        if (root == nullptr)
            return variant;

        for (int32_t i = 0; i < root->childCount; ++i)
        {
            const auto* child = root->children[i];
            if (child->name != "forcehex" || child->childCount != 1)
                continue;
            const auto value = child->children[0]->GetText (true);
            if (value == "enabled")
                variant = Ryn2AudioProcessor::variantDiscreteEight;
            else if (value == "busses")
                variant = Ryn2AudioProcessor::variantEightBuses;
            else if (value == "octophonic")
                variant = Ryn2AudioProcessor::variantOctagonal;
        }
        return variant;
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Ryn2AudioProcessor (ReadInputVariant());
}
