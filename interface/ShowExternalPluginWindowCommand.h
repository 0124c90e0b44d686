#pragma once

#include "interface/TavrelInterface.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

// Opens, or brings to the front, the editor window of the plug-in hosted in one player slot. With thumbnails on and
// no picture of that plug-in yet, it stays current for a second and then saves the window's picture.
class TavrelInterface::ShowExternalPluginWindowCommand final : public TavrelInterface::Command, private juce::Timer
{
public:
    explicit ShowExternalPluginWindowCommand (int32_t slotIndex) : slot (slotIndex) {}

    juce::String Invoke() override;
    bool IsFinished (juce::String&) override { return finished.load(); }

private:
    void timerCallback() override;

    int32_t slot;
    std::atomic<bool> finished { false };
    juce::File thumbnailFile;
};
