#pragma once

#include "interface/ScanMessageFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// Finds the installed plug-ins and writes one description file per plug-in into the data folder's "Plugins"
// folder, on its own thread. Describing a VST3 loads its code, so each plug-in is described by the helper program
// in a process of its own: a plug-in that crashes or hangs there costs only that process. The user interface
// watches the scan through the message ring and the two flags.
class PluginScanner final : public juce::Thread
{
public:
    struct Settings
    {
        // Folders searched for plug-in bundles, recursively.
        juce::FileSearchPath folders;
        // The helper program that describes one bundle.
        juce::File describer;
        // A helper that has not finished by then is killed and its plug-in counts as failed.
        int describeTimeoutMilliseconds = 30000;
    };

    // Receives every failure to describe a plug-in; called on the scanner thread.
    using FailureLog = std::function<void (const juce::String&)>;

    PluginScanner (bool clean, Settings settings, FailureLog failureLog);
    ~PluginScanner() override;

    // "VST3_" and the bundle name, say, keeping only A-Z, a-z, 0-9, "_", "-" and "+" of the name.
    static juce::String DescriptionFileKey (const juce::String& formatName, const juce::String& pluginName);
    // The default VST3 folders, then extraFolder when it names a folder.
    static juce::FileSearchPath DefaultSearchFolders (const juce::String& extraFolder);
    // The helper beside the running executable or plug-in module.
    static juce::File DefaultDescriber();

    void run() override;
    void writePluginDescriptionFile (const juce::String& key, const juce::String& identifier);

    const bool clean;
    ScanMessageFifo messages;
    std::atomic<bool> finished { false };
    std::atomic<bool> abort { false };

private:
    enum class Outcome { described, failed, aborted, describerUnavailable };

    void Post (const juce::String& message);
    // Posts a failure and hands it to the failure log.
    void Report (const juce::String& failure);
    void Screen (const juce::File& pluginsFolder);
    Outcome Describe (const juce::String& identifier, juce::PluginDescription& description, juce::String& problem);
    bool Stopping() { return abort.load() || threadShouldExit() || describerUnavailable; }

    Settings settings;
    FailureLog failureLog;
    juce::StringPairArray pending { true };
    juce::String currentKey;
    juce::String currentIdentifier;
    // Without its helper the scan cannot describe anything, and no plug-in is to blame for that.
    bool describerUnavailable = false;
};
