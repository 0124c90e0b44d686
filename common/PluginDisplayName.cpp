#include "common/PluginDisplayName.h"

juce::String PluginDisplayName (const juce::PluginDescription& description)
{
    if (description.pluginFormatName == "SFZ")
        return description.name + " (SFZ)";

    const auto& identifier = description.fileOrIdentifier;
    // An identifier "12_3" turns "Echo" into "Echo (12_3)"; one with a letter in it leaves plain
    // "Echo".
    if (description.pluginFormatName == "Built-in" && identifier.containsOnly ("0123456789_"))
        return description.name + " (" + identifier + ")";

    return description.name;
}
