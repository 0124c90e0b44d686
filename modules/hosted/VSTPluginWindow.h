#pragma once

#include "modules/framework/JUCEVSTHostProcessor.h"
#include "modules/framework/PluginWindowSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class PluginWindowConstrainer;

// The desktop window of one slot's hosted plug-in editor. It registers itself as the slot's window and, when it
// goes, leaves its top-left position in the slot for the next opening.
class PluginWindowSlot::VSTPluginWindow final : public juce::DocumentWindow
{
public:
    // Not yet on the desktop; the opening command places and shows it.
    VSTPluginWindow (const juce::String& title, PluginWindowSlot& slot);
    ~VSTPluginWindow() override;

    // The editor's ownership passes to the window.
    void SetEditor (JUCEVSTHostProcessor& processor, juce::AudioProcessorEditor* editor, bool resizable);

    float getDesktopScaleFactor() const override { return 1.0f; }
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
    void closeButtonPressed() override;

    PluginWindowConstrainer* GetOwnConstrainer() const { return ownConstrainer.get(); }

protected:
    // The resizable window would record its position and hand its constrainer to the native window here.
    void visibilityChanged() override {}

private:
    std::unique_ptr<PluginWindowConstrainer> ownConstrainer;
    PluginWindowSlot* slot;
};
