/*
 * Draws and runs the settings page for the module mode, the plug-in scans and the data and
 * resource folders. The choices live in the ModuleAPI's settings and are read back from there in
 * each frame, so the selectors hold no copy of them. The constructor creates the textures once;
 * texts that cost a folder search or change rarely are redrawn only when their content may have
 * changed. _Draw works down the page with a cursor counted in rows, placing each control and
 * handling its click on the spot, and returns false only once Apply is clicked.
 */
#include "ui/settings/DirectoriesView.h"

#include "common/DataFolder.h"
#include "rack_api/ModuleAPI.h"
#include "state/ResourceFolderPattern.h"
#include "state/ResourceLocation.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    constexpr const char* resetArrowPath = "M12 4V1L8 5l4 4V6a6 6 0 1 1-6 6H4a8 8 0 1 0 8-8Z";
    // Where the help and download buttons lead; empty settings open nothing.
    constexpr const char* modulesHelpSetting = "modules help address";
    constexpr const char* downloadsSetting = "downloads address";

    // Only the exact text "enabled" counts as on; an empty setting or another word reads as off.
    bool Enabled (ModuleAPI& api, const char* key)
    {
        return api.GetSetting (key) == "enabled";
    }

    // The offsets x and y count from the content's top left corner, while w and h are final sizes,
    // not fractions. A result can serve as the content of a further call, which is how icons are
    // centred in their cells.
    Sprite At (const Sprite& content, float x, float y, float w, float h)
    {
        Sprite s = content;
        s.x = content.x + x;
        s.y = content.y + y;
        s.w = w;
        s.h = h;
        return s;
    }

    // Clearing first keeps old text from showing through the new. The dark grey stays the current
    // colour afterwards, so a caller must set its own before drawing text.
    void FillDark (Texture* texture)
    {
        texture->Clear();
        texture->SetColour (Grey (26));
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    void OpenSetting (ModuleAPI& api, const char* key)
    {
        const std::string address = api.GetSetting (key);
        if (! address.empty())
            api.OpenURL (address);
    }
}

std::string DirectoriesView::ExperimentalSelector::ItemText (int32_t item)
{
    static const char* const texts[] = { "Minimal", "Default", "Experimental" };
    return item >= 0 && item < 3 ? texts[item] : "?";
}

void DirectoriesView::ExperimentalSelector::DoAction (int32_t item)
{
    // Two settings encode the three modes. Both are written on each change so that no earlier mode
    // lingers: item 2 gives "enabled" and "", item 0 gives "" and "enabled", and item 1 empties
    // both.
    view.motherApi.SetSetting ("show experimental", item == 2 ? "enabled" : "");
    view.motherApi.SetSetting ("only core modules", item == 0 ? "enabled" : "");
    // This must follow the two writes, because DrawDescription finds the mode by reading the
    // settings back through Current.
    view.DrawDescription();
}

int32_t DirectoriesView::ExperimentalSelector::Current()
{
    // The experimental setting is tested first and wins if both are enabled. _Draw applies the
    // same precedence to its minimal flag, and the two must stay in step or the reel and the rows
    // would disagree.
    if (Enabled (view.motherApi, "show experimental"))
        return 2;
    return Enabled (view.motherApi, "only core modules") ? 0 : 1;
}

std::string DirectoriesView::WexbowSelector::ItemText (int32_t item)
{
    return item == 0 ? "Wexbow Disabled" : item == 1 ? "Wexbow Enabled" : "?";
}

void DirectoriesView::WexbowSelector::DoAction (int32_t item)
{
    // Being shown is the default: enabling empties the setting, and Current takes anything but
    // "disabled" as item 1.
    view.motherApi.SetSetting ("show wexbow", item == 0 ? "disabled" : "");
}

int32_t DirectoriesView::WexbowSelector::Current()
{
    return view.motherApi.GetSetting ("show wexbow") == "disabled" ? 0 : 1;
}

// The modes are the item numbers of the experimental selector, so the order here must match its
// texts. A mode outside 0 to 2 gives an empty description.
const char* DirectoriesView::ModeDescription (int32_t mode)
{
    switch (mode)
    {
        case 0: return "In this mode, Tavrel will only enable essential modules for audio-to-MIDI conversion.";
        case 1: return "In this mode, Tavrel will enable all stable modules and load external plugins.";
        case 2: return "Enable everything. Beware: experimental features may be changed or removed in future updates.";
        default: return "";
    }
}

int32_t DirectoriesView::CountPluginDescriptions()
{
    const juce::File plugins (juce::String (ResolveDataFolder ("Plugins")));
    const int files = plugins.getNumberOfChildFiles (juce::File::findFiles, "*.txt");
    // One text file is left out of the count, and the lower bound of 1 keeps an empty or absent
    // folder from giving -1: 0 files and 1 file both give 0, and 5 files give 4. Subfolders are
    // not searched.
    return std::max (files, 1) - 1;
}

DirectoriesView::DirectoriesView (ModuleAPI& api, RenderComponent& component)
    : View (api, component, 1),
      wexbowEdition (api.GetProductInfo() != nullptr && api.GetProductInfo()->productName == "Wexbow"),
      standalone (api.GetProductInfo() != nullptr && api.GetProductInfo()->hostKind == 1),
      motherApi (api)
{
    ModuleAPI* own = Api();
    if (own == nullptr)
        return;
    backdrop = own->CreateTexture (1);
    if (backdrop != nullptr)
    {
        backdrop->SetColour (0xd0000000u);
        backdrop->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    scanButton = own->CreateButtonTexture ("Scan Default Locations", 0);
    // Linux hosts plug-ins as VST3: the folder scan names that format.
    folderScanButton = own->CreateButtonTexture ("VST3", 0);
    // A help or download button without an address to open is not shown: it would light up and do nothing.
    if (! api.GetSetting (modulesHelpSetting).empty())
        helpButton = own->CreateButtonTexture ("?", 0);
    resetButton = own->CreateTextButtonTexture (resetArrowPath, 0.0f, 0.1f, 1.0f, 0.8f);
    applyButton = own->CreateButtonTexture ("Apply", 0);
    for (size_t i = 0; i < resourceRows.size(); ++i)
    {
        titles[i] = own->CreateButtonTexture (resourceRows[i].title, 0);
        counts[i] = own->CreateTexture (1);
    }
    pluginCount = own->CreateTexture (1);
    description = own->CreateTexture (1);
    scanStatus = own->CreateTexture (1);
    modeReel = own->CreateTexture (1);
    wexbowReel = own->CreateTexture (1);

    CatalogueItem found;
    const bool installed = api.FindPlugin ("Wexbow", found);
    // The status line is a clickable button only if the plug-in is not found and there is an
    // address to open. In the other cases it is plain text, and _Draw uses this same flag to
    // withhold the hover light and the click.
    wexbowDownload = ! installed && ! api.GetSetting (downloadsSetting).empty();
    if (wexbowDownload)
        wexbowStatus = own->CreateButtonTexture ("Wexbow plugin not installed, click to download", 0);
    else if ((wexbowStatus = own->CreateTexture (1)) != nullptr)
    {
        wexbowStatus->SetColour (Grey (179));
        wexbowStatus->DrawText (installed ? "Wexbow plugin installed! (experimental add-on)" : "Wexbow plugin not installed",
                                1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }

    // The count drawn here is current, so the flag keeps _Draw from listing the folder again until
    // the command queue has been busy.
    counted = true;
    DrawPluginCount ("Found " + std::to_string (CountPluginDescriptions()) + " VST3 plug-ins");
    DrawDescription();
}

void DirectoriesView::DrawDescription()
{
    if (description == nullptr)
        return;
    FillDark (description);
    description->SetColour (Grey (230));
    description->DrawText (ModeDescription (modeSelector.Current()), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void DirectoriesView::DrawPluginCount (const std::string& text)
{
    if (pluginCount == nullptr)
        return;
    FillDark (pluginCount);
    pluginCount->SetColour (0xffffffffu);
    pluginCount->DrawText (text.c_str(), 2, 1, 0.0f, 0.1f, 1.0f, 0.8f);
}

// One row is r high: the title button takes the first 8 r of the width and the count panel the
// rest. The row number picks the resource, its title and its count texture alike, and row 0 is the
// data folder.
void DirectoriesView::DrawResourceRow (size_t row, const Sprite& content, float y, float r, const MouseState& mouse,
                                       bool resourcesChanged, RenderLoop& loop)
{
    const ResourceRow& resource = resourceRows[row];
    const Sprite title = At (content, 0.0f, y + 0.025f * r, 8.0f * r, 0.95f * r);
    PlaceButton (loop, title, titles[row], MouseOver (mouse, title));
    const bool isDataFolder = row == 0;
    // The data folder takes effect only at the next start, so changing it asks for Shift.
    if (ClickedIn (mouse, title) && (! isDataFolder || mouse.shiftClick != 0))
        motherApi.PostInterfaceCommand (0, InterfaceCommandKind::selectFolder, resource.key);

    Texture* count = counts[row];
    if (count == nullptr)
        return;
    // The folder search below can be slow, so it runs when the resources have changed or the
    // texture is still empty, not in each frame.
    if (resourcesChanged || count->IsEmpty())
    {
        FillDark (count);
        count->SetColour (0xffffffffu);
        if (isDataFolder)
        {
            const std::string text = "   " + ResolveDataFolder ({}) + " [" + motherApi.GetLoadErrorText() + "]";
            count->DrawTextLeft (text.c_str(), 2, 1, 0.0f, 0.2f, 1.0f, 0.6f);
        }
        else if (auto location = motherApi.CreateResourceLocation (resource.key, true))
        {
            const std::string path = "   " + location->GetPath();
            std::vector<std::string> files;
            location->FindFiles (files, {}, true);
            const std::string found = "   Found " + std::to_string (files.size()) + " " + resource.key + ". (" + ResourceFolderPattern (resource.key) + ")";
            count->DrawTextLeft (path.c_str(), 21, 1, 0.0f, 0.0f, 1.0f, 0.5f);
            count->DrawTextLeft (found.c_str(), 1, 1, 0.0f, 0.5f, 1.0f, 0.5f);
        }
    }
    PlaceTexture (loop, At (content, 8.0f * r, y, content.w - 8.0f * r, r), count);
}

bool DirectoriesView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    // Asked once per frame and handed on, so that the rows all work from the same answer.
    const bool resourcesChanged = motherApi.TakeResourcesChanged();
    PlaceTexture (loop, area, backdrop);

    Sprite content = area;
    // A wide area is cut to 1.3 times its height and centred: 2000 by 1000 gives a width of 1300,
    // moved right by 350.
    if (content.w > 1.3f * content.h)
    {
        content.x += 0.5f * (content.w - 1.3f * content.h);
        content.w = 1.3f * content.h;
    }
    const float lineHeight = renderComponent != nullptr ? renderComponent->GetActiveStyle().lineHeight : 1.0f;
    // The style's line height is in centimetres, hence the 2.54 per inch; 96 dots per inch and a
    // height of 1 give 38 pixels. The lower bound of 1 keeps the rows from collapsing to nothing.
    const float unit = (float) std::max (1L, std::lround (loop.dotsPerInch * lineHeight / 2.54f));
    // The page is 22 rows high at most, and r below is one row of it. The width was settled before
    // this cap, so on a tall area it can exceed 1.3 times the final height.
    content.h = std::min (content.h, 22.0f * unit);
    const float w = content.w, h = content.h, r = h / 22.0f;

    // Read before the mode reel is placed, so the rows of this frame keep to one mode even if the
    // reel changes the settings.
    const bool experimental = Enabled (motherApi, "show experimental");
    const bool minimal = Enabled (motherApi, "only core modules") && ! experimental;
    const Style* style = renderComponent != nullptr ? &renderComponent->GetActiveStyle() : nullptr;

    Sprite reel = At (content, 0.2f * w, 0.0427f * h, 0.6f * w, h / 11.0f);
    if (reel.w > 12.0f * reel.h)
    {
        reel.x += 0.5f * (reel.w - 12.0f * reel.h);
        reel.w = 12.0f * reel.h;
    }
    PlaceSlotMachineSelector (modeSelector, &loop, reel, modeReel, mouse, style, modeSelector.Current());

    Sprite help = At (content, 0.8f * w, 0.0427f * h, 0.2f * w, h / 11.0f);
    // The help cell is first narrowed towards the right edge, then the button becomes the largest
    // square centred in what remains.
    if (help.w > 1.5f * help.h)
    {
        help.x += help.w - 1.5f * help.h;
        help.w = 1.5f * help.h;
    }
    const float side = std::min (help.w, help.h);
    help = At (help, 0.5f * (help.w - side), 0.5f * (help.h - side), side, side);
    PlaceButton (loop, help, helpButton, MouseOver (mouse, help));
    if (helpButton != nullptr && ClickedIn (mouse, help))
        OpenSetting (motherApi, modulesHelpSetting);

    PlaceTexture (loop, At (content, 0.0f, 0.1564f * h, w, r), description);
    float cursor = 0.2245f * h;

    if (! minimal)
    {
        const float c = cursor;
        if (standalone)
        {
            const Sprite scan = At (content, 0.0f, c, 8.0f * r, r);
            PlaceButton (loop, scan, scanButton, MouseOver (mouse, scan));
            if (ClickedIn (mouse, scan))
                motherApi.ScanForPlugins ({}, false);
        }
        const Sprite folderScan = At (content, 0.0f, c + r, 8.0f * r, r);
        PlaceButton (loop, folderScan, folderScanButton, MouseOver (mouse, folderScan));
        if (standalone && ClickedIn (mouse, folderScan))
            motherApi.ScanForPlugins ("vsts", false);

        std::string status;
        int32_t instruments = 0;
        const bool scanning = motherApi.GetPluginScanStatus (status, instruments);
        if (scanStatus != nullptr)
        {
            // The texture is redrawn only when the status text differs from the one last drawn.
            // While a scan reports an empty status, the previous text stays visible.
            if (scanning && ! status.empty() && status != scanText)
            {
                scanText = status;
                FillDark (scanStatus);
                scanStatus->SetColour (Grey (204));
                scanStatus->DrawText (scanText.c_str(), 2, 1, 0.0f, 0.1f, 1.0f, 0.8f);
            }
            else if (! scanning && ! scanText.empty())
            {
                // Emptying the remembered text makes this wipe happen once after a scan, and lets
                // the next scan draw its first status even if the words are the same.
                scanText.clear();
                FillDark (scanStatus);
            }
            PlaceTexture (loop, At (content, 8.0f * r, c, w - 8.0f * r, r), scanStatus);
        }

        // The button ends 0.15 w before the right edge, which leaves room for the reset icon that
        // starts no further left than 0.9 w.
        const Sprite count = At (content, 8.0f * r, c + r, w - 8.0f * r - 0.15f * w, r);
        PlaceButton (loop, count, pluginCount, MouseOver (mouse, count));
        if (ClickedIn (mouse, count) && renderComponent != nullptr)
            renderComponent->OpenNamedView ("Plugin Browser", 0);

        if (standalone)
        {
            const Sprite cell = At (content, 0.9f * w, c + r + 0.025f * r, 0.1f * w, 0.95f * r);
            const float iconSide = std::min (cell.w, cell.h);
            // In a wide cell the square icon sits at the right edge; in a tall one it is centred
            // vertically.
            const Sprite icon = cell.w > cell.h ? At (cell, cell.w - iconSide, 0.0f, iconSide, iconSide)
                                                : At (cell, 0.0f, 0.5f * (cell.h - iconSide), iconSide, iconSide);
            PlaceButton (loop, icon, resetButton, MouseOver (mouse, icon));
            if (ClickedIn (mouse, icon))
            {
                motherApi.SetSetting ("vsts", "");
                motherApi.ScanForPlugins ({}, true);
                // Shown at once instead of waiting for the scan. The recount at the end of _Draw
                // replaces it when the command queue turns idle again after work.
                DrawPluginCount ("Found no plugins");
            }
        }
        // The scan block moves the cursor by one row only, because the folder rows start two rows
        // below it. From a start at c they stand at c + 3r and c + 4r here, and at c + 2r and c +
        // 3r in minimal mode.
        cursor = c + r;
    }

    DrawResourceRow (0, content, cursor + 2.0f * r, r, mouse, resourcesChanged, loop);
    DrawResourceRow (1, content, cursor + 3.0f * r, r, mouse, resourcesChanged, loop);
    cursor += 5.0f * r;

    // The Wexbow reel and resource row 2 appear together and use two rows. The other branches
    // never draw row 2, so the loop below can start at 3.
    if (experimental && ! wexbowEdition)
    {
        const Sprite cell = At (content, 0.0f, cursor, 8.0f * r, r);
        PlaceSlotMachineSelector (wexbowSelector, &loop, At (cell, 0.025f * cell.w, 0.025f * cell.h, 0.95f * cell.w, 0.95f * cell.h),
                                  wexbowReel, mouse, style, wexbowSelector.Current());
        const Sprite status = At (content, 8.0f * r, cursor, w - 8.0f * r, r);
        PlaceButton (loop, status, wexbowStatus, wexbowDownload && MouseOver (mouse, status));
        if (wexbowDownload && ClickedIn (mouse, status))
            OpenSetting (motherApi, downloadsSetting);
        DrawResourceRow (2, content, cursor + r, r, mouse, resourcesChanged, loop);
        cursor += 2.0f * r;
    }
    if (! minimal)
    {
        // The last row is left out in the Wexbow edition. In the longest layout rows 3 to 7 bring
        // the cursor to 13 rows below its start, about row 18 of 22, which leaves room for the
        // Apply button.
        const size_t last = wexbowEdition ? 6 : 7;
        for (size_t row = 3; row <= last; ++row)
        {
            DrawResourceRow (row, content, cursor, r, mouse, resourcesChanged, loop);
            cursor += r;
        }
    }

    std::string status;
    int32_t instruments = 0;
    // Asked afresh, since the answer above exists only outside minimal mode and was taken before
    // the reset click was handled. Apply is neither drawn nor clickable during a scan.
    if (! motherApi.GetPluginScanStatus (status, instruments))
    {
        Sprite apply = At (content, 0.5f * (w - 6.0f * r), cursor + r, 6.0f * r, 2.0f * r);
        // On a page narrower than the button's 6 rows, the button takes the full width and keeps
        // its 3 to 1 shape.
        if (w < 6.0f * r)
            apply = At (content, 0.0f, cursor + r, w, w / 3.0f);
        PlaceButton (loop, apply, applyButton, MouseOver (mouse, apply));
        if (ClickedIn (mouse, apply))
        {
            motherApi.DiscoverResources();
            // Leaving here also skips the recount below, as the view reports that it is finished.
            return false;
        }
    }

    // The scanner writes the description files from its commands: the count is redone in the first idle frame.
    if (! motherApi.IsCommandQueueIdle())
        counted = false;
    else if (! counted)
    {
        // Set before counting so that the folder is listed once per busy spell: after 40 busy
        // frames, the next idle one counts and those after it do not.
        counted = true;
        DrawPluginCount ("Found " + std::to_string (CountPluginDescriptions()) + " VST3 plug-ins");
    }
    return true;
}
