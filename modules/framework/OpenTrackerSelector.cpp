#include "modules/framework/OpenTrackerSelector.h"

#include "modules/framework/ModuleAPI.h"
#include "ui/views/RenderComponent.h"

#include <cstdint>
#include <string>

void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop)
{
    std::string scanText;
    int32_t found = 0;
    if (api.GetPluginScanStatus (scanText, found))
        return;
    if (found == 0)
    {
        api.ScanForPlugins();
        return;
    }
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->OpenNamedView ("Tracker Selector", api.GetHostId());
}
