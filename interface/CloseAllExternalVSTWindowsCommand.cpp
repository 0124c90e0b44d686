#include "interface/CloseAllExternalVSTWindowsCommand.h"

juce::String TavrelInterface::CloseAllExternalVSTWindowsCommand::Invoke()
{
    owner->CloseAllPluginWindows();
    return {};
}

void TavrelInterface::CloseAllPluginWindows()
{
    // Slot records hold no editor windows yet; only the flag the module API reports is kept.
    moduleApi.SetPluginWindowOpen (false);
}
