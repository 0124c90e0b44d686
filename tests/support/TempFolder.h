#pragma once

#include <juce_core/juce_core.h>

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TempFolder
{
public:
    explicit TempFolder (const juce::String& prefix = "quorvane-test");
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& GetFolder() const { return folder; }
    juce::File GetChild (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

private:
    juce::File folder;
};
