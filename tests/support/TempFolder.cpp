#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <string>

namespace
{
    // mkdtemp picks and creates the name in one step, so test processes running side by side never share a folder.
    juce::File MakeUniqueFolder (const juce::String& prefix)
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        base.createDirectory();
        std::string pattern = base.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) == nullptr)
            return {};
        return juce::File (pattern);
    }
}

TempFolder::TempFolder (const juce::String& prefix) : folder (MakeUniqueFolder (prefix))
{
}

TempFolder::~TempFolder()
{
    if (folder != juce::File())
        folder.deleteRecursively();
}
