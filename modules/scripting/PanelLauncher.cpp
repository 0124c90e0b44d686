#include "modules/scripting/PanelLauncher.h"

#include "ui/views/PluginSelectorView.h"
#include "ui/views/RenderComponent.h"

void PanelLauncher::OpenFile (const juce::File& file)
{
    file.startAsProcess();
}

void PanelLauncher::RevealFile (const juce::File& file)
{
    file.revealToUser();
}

void PanelLauncher::OpenUrl (const juce::URL& url)
{
    url.launchInDefaultBrowser();
}

void PanelLauncher::OpenModuleBrowser (ModuleAPI& api, RenderLoop& loop, int32_t chain)
{
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->PushView (new HeaderPluginSelectorView (api, *component, chain, 3));
}

void PanelLauncher::CloseAllViews (RenderLoop& loop)
{
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->CloseAllViews();
}
