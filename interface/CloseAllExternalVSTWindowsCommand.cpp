#include "interface/CloseAllExternalVSTWindowsCommand.h"

#include "modules/hosted/VSTPluginWindow.h"

juce::String TavrelInterface::CloseAllExternalVSTWindowsCommand::Invoke()
{
    owner->CloseAllPluginWindows();
    return {};
}

void TavrelInterface::CloseAllPluginWindows()
{
    // A window clears its slot's pointer and leaves its position there as it goes.
    for (int32_t slot = 0; slot < RackControl::slotCount; ++slot)
        delete GetPlayer().GetPluginWindow (slot).window;
    moduleApi.SetPluginWindowOpen (false);
}
