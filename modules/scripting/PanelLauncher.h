#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class ModuleAPI;
class RenderLoop;

// What a script module's panel starts outside itself: files and pages in the system's own applications, the module
// browser and the closing of views. Tests put a recorder in its place, so that they start nothing.
class PanelLauncher
{
public:
    virtual ~PanelLauncher();

    // The file in the application the system opens it with.
    virtual void OpenFile (const juce::File& file);
    // The file shown in the system's file viewer.
    virtual void RevealFile (const juce::File& file);
    // The address in the default web browser, a file's address with its query.
    virtual void OpenUrl (const juce::URL& url);
    // The module browser over the rack for a new module in the given chain.
    virtual void OpenModuleBrowser (ModuleAPI& api, RenderLoop& loop, int32_t chain);
    virtual void CloseAllViews (RenderLoop& loop);

    // A page that sends the browser on to the address at once, written into the folder.
    static juce::File WriteForwardingPage (const juce::URL& address, const juce::File& folder);

private:
    // Made on the first forwarding page, removed with the launcher.
    juce::File forwardingFolder;
};
