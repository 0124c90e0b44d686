#pragma once

#include <juce_core/juce_core.h>

// What the data folder's "Developer" folder is given for user C++ modules: the SDK header they are built against and
// an example module.
namespace DeveloperFiles
{
    constexpr const char* sdkName = "VeskSDK.h";
    constexpr const char* exampleName = "Transpose.cpp";
    extern const char* const sdkHeader;
    extern const char* const exampleModule;

    // Writes the two into the folder where they are missing; a file the user changed stays.
    void WriteMissing (const juce::File& developerFolder);
}
