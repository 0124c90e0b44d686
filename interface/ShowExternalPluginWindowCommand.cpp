#include "interface/ShowExternalPluginWindowCommand.h"

#include "interface/NativeWindowPicture.h"
#include "interface/PluginThumbnail.h"
#include "modules/hosted/VSTPluginWindow.h"
#include "common/Utf8Text.h"

juce::String TavrelInterface::ShowExternalPluginWindowCommand::Invoke()
{
    auto& api = owner->GetModuleAPI();
    api.SetPluginWindowOpen (true);

    // The slot number comes from a module.
    const auto processor = slot >= 0 && slot < RackControl::slotCount
                               ? owner->GetPlayer().GetSlotProcessor (slot)
                               : nullptr;
    if (processor == nullptr)
    {
        finished = true;
        return {};
    }

    auto& manager = owner->GetPlayer().GetPluginWindow (slot);
    if (auto* window = manager.window)
    {
        if (window->isOnDesktop() && window->isVisible())
            window->toFront (true);
    }
    else if (processor->HostsExternalPlugin())
    {
        // Named after the plug-in: the window manager shows an empty name as "Unnamed Window".
        window = new PluginWindowSlot::VSTPluginWindow (TextFromUtf8 (processor->GetDisplayName()), manager);
        window->setBackgroundColour (juce::Colours::white);
        auto* hosted = dynamic_cast<JUCEVSTHostProcessor*> (processor.get());
        if (auto* editor = hosted != nullptr ? hosted->GetEditor() : nullptr)
        {
            window->setUsingNativeTitleBar (true);
            // Hosted plug-ins have no header row: the editor alone is the content.
            window->SetEditor (*hosted, editor, true);
            window->setTopLeftPosition (manager.windowX, manager.windowY);
            window->addToDesktop();
            window->setVisible (true);
        }
    }

    if (api.style.thumbs != 0)
    {
        thumbnailFile = PluginThumbnailFile (processor->GetDisplayName());
        // A picture of one colour, which an editor not yet drawn left, is taken again.
        if (thumbnailFile == juce::File() || ! ReadPluginThumbnail (thumbnailFile).isValid())
        {
            startTimer (1000);
            return {};
        }
    }
    finished = true;
    return {};
}

void TavrelInterface::ShowExternalPluginWindowCommand::timerCallback()
{
    stopTimer();
    auto* window = slot >= 0 && slot < RackControl::slotCount ? owner->GetPlayer().GetPluginWindow (slot).window
                                                                : nullptr;
    if (window != nullptr && window->isVisible() && window->getPeer() != nullptr)
        SavePluginThumbnail (CaptureNativeWindow (*window), thumbnailFile);
    finished = true;
}
