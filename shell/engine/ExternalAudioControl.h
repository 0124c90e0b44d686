#pragma once

#include <juce_core/juce_core.h>

// The interface's audio system as the engine sees it: every transport stop unloads the external audio file.
class ExternalAudioControl
{
public:
    virtual ~ExternalAudioControl() = default;

    // An empty path unloads the file.
    virtual void SetFile (const juce::String& path) = 0;
};
