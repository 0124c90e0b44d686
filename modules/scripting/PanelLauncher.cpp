/*
 * Opens files, addresses and views on behalf of a script module's panel. OpenUrl sends a local
 * file address with a query through a small HTML page, written by WriteForwardingPage into a
 * temporary folder that later pages reuse and the destructor deletes. The two view methods act
 * only when the render loop is a RenderComponent.
 */
#include "modules/scripting/PanelLauncher.h"

#include "ui/views/PluginSelectorView.h"
#include "ui/views/RenderComponent.h"

#include <stdlib.h>

PanelLauncher::~PanelLauncher()
{
    // An empty File means that no forwarding folder was made.
    if (forwardingFolder != juce::File())
        forwardingFolder.deleteRecursively();
}

void PanelLauncher::OpenFile (const juce::File& file)
{
    file.startAsProcess();
}

void PanelLauncher::RevealFile (const juce::File& file)
{
    file.revealToUser();
}

juce::File PanelLauncher::WriteForwardingPage (const juce::URL& address, const juce::File& folder)
{
    // The ampersand is replaced first: done last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;". A query "?a=1&b=2" is written as "?a=1&amp;b=2", which the browser reads back as
    // the original.
    const juce::String target = address.toString (true).replace ("&", "&amp;").replace ("\"", "&quot;")
                                    .replace ("<", "&lt;").replace (">", "&gt;");
    const juce::File page = folder.getChildFile ("open.html");
    page.deleteFile();
    const juce::String text = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url="
                              + target + "\">\n<a href=\"" + target + "\">" + target + "</a>\n";
    // An empty File reports a failed write; OpenUrl then opens the address directly.
    return page.replaceWithText (text) ? page : juce::File();
}

void PanelLauncher::OpenUrl (const juce::URL& url)
{
    // The system's opener drops a file address's query: such an address is reached through a page that forwards to it.
    if (url.isLocalFile() && ! url.getParameterNames().isEmpty())
    {
        if (forwardingFolder == juce::File())
        {
            // mkdtemp replaces the six X in place, so the template has to be a writable string.
            std::string folderTemplate = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                             .getChildFile ("quorvane-page-XXXXXX").getFullPathName().toStdString();
            // mkdtemp makes the folder for this user alone (0700): the address carries the session's token.
            if (mkdtemp (folderTemplate.data()) != nullptr)
                forwardingFolder = juce::File (juce::String::fromUTF8 (folderTemplate.c_str()));
        }
        if (forwardingFolder != juce::File())
            if (const juce::File page = WriteForwardingPage (url, forwardingFolder); page != juce::File())
            {
                // The page stays on disk after this call, since the browser may read it only after
                // the launch has returned.
                juce::URL (page).launchInDefaultBrowser();
                return;
            }
    }
    // Also reached by a file address with a query when the folder or the page could not be made.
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
