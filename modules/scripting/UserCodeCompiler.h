#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>

class ModuleAPI;

// Turns a user's C++ module source into a library the rack can load. Only sources whose real path lies in the data
// folder's "Developer" folder compile, and only in developer mode (the preference "developer mode" is "enabled"). The
// compiler runs without a shell into a folder of this process's own, under a time limit.
namespace UserCodeCompiler
{
    constexpr std::chrono::seconds timeLimit { 120 };
    // How often a running compile tells the loader's waiters that it is alive.
    constexpr std::chrono::milliseconds heartbeatInterval { 20 };
    constexpr int maxErrorCharacters = 400;
    constexpr const char* developerModeSetting = "developer mode";

    // A built library in its private folder, which goes with it.
    struct Build
    {
        ~Build();
        juce::File folder;
        juce::File library;
    };

    // The source an identifier names: a full path, or one relative to the "Developer" folder (made, with the SDK and
    // the example, when missing). None when no such file exists.
    juce::File FindSource (const juce::String& identifier);
    // Whether the source may be compiled; otherwise the reason, for the user.
    bool MayCompile (ModuleAPI& api, const juce::File& source, juce::String& refusal);
    // The library, or none with the compiler's complaint (the text after its first "error", at most 400 characters)
    // in error and its whole output in the log.
    std::unique_ptr<Build> Compile (ModuleAPI& api, const juce::File& source, juce::String& error,
                                    const juce::String& compiler = "g++");
}
