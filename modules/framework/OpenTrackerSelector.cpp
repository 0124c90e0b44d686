/*
 * Asks for the scan state first, so a running scan returns before the plug-in count is tested; the
 * view opens only when the loop is a RenderComponent.
 */
#include "modules/framework/OpenTrackerSelector.h"

#include "modules/framework/ModuleAPI.h"
#include "ui/views/RenderComponent.h"

#include <string>

void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop)
{
    std::string scanText;
    int32_t pluginCount = 0;
    if (api.GetPluginScanStatus (scanText, pluginCount))
        return;
    if (pluginCount == 0)
    {
        api.ScanForPlugins();
        return;
    }
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->OpenNamedView ("Tracker Selector", api.GetHostId());
}
