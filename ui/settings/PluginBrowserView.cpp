/*
 * Flattens the plug-in catalogue into rows once, at construction, and serves a three-column list
 * from that copy. A click in the first column sets the selection, which opens the second column's
 * details; a click there sets detailRow, which decides what the third column holds. GetItemCount
 * and DrawItem read those two members, so each click changes them first and then calls ForgetRows.
 */
#include "ui/settings/PluginBrowserView.h"

#include "ui/render/Texture.h"
#include "ui/views/SpritePlacement.h"

#include <map>
#include <string>

std::vector<PluginBrowserView::Row> PluginBrowserView::CollectRows (ModuleAPI& api)
{
    struct Group
    {
        const char* title;
        int category;
    };
    std::vector<Row> collected;
    std::map<std::string, size_t> placeOfIdentifier;
    for (const Group group : { Group { "TRACKERS:", 6 }, Group { "MIDI MACHINES:", 3 }, Group { "SYNTHS:", 1 },
                               Group { "AUDIO FX:", 2 } })
    {
        collected.push_back ({ group.title, std::nullopt });
        for (CatalogueItem& item : api.GetPluginList (group.category))
        {
            // The index is taken before the row is pushed, so it is the row's own place in the
            // flat list. Titles count too: the first tracker gets 1, because "TRACKERS:" sits at
            // 0. A repeat leaves the map untouched and yields the earlier index.
            const auto [place, isNew] = placeOfIdentifier.try_emplace (item.identifier, collected.size());
            // Braces evaluate from left to right, so the display name is copied before the item is
            // moved away; swapping the two would read a moved-from item.
            if (isNew)
                collected.push_back ({ item.displayName, std::move (item) });
            else
                collected[place->second] = { item.displayName, std::move (item) };
        }
    }
    return collected;
}

PluginBrowserView::PluginBrowserView (ModuleAPI& api, RenderComponent& component)
    : ListView (api, component, 3, false), rows (CollectRows (api))
{
}

int32_t PluginBrowserView::GetItemCount (int32_t column)
{
    switch (column)
    {
        case 0: return (int32_t) rows.size();
        case 1: return selection.has_value() ? 7 : 0;
        // Only detail rows 4 (the aspect) and 3 open this column, with 11 and 2 items; any other
        // row leaves it empty.
        case 2: return detailRow == 4 ? (int32_t) aspectNames.size() : detailRow == 3 ? 2 : 0;
        default: return 0;
    }
}

void PluginBrowserView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    if (texture == nullptr)
        return;
    if (column == 0)
    {
        const bool inside = item >= 0 && item < (int32_t) rows.size();
        const std::string text = inside ? rows[(size_t) item].title : "...";
        if (texture->ShowsText (text.c_str()))
            return;
        const bool header = inside && ! rows[(size_t) item].entry.has_value();
        texture->SetColour (Grey (header ? 255 : 229));
        texture->DrawText (text.c_str(), 1, header ? 1 : 0, 0.15f, 0.0f, 0.85f, 1.0f);
        if (! header)
            texture->DrawRoundedRectIn (Grey (128), 0.0f, 0.2f, 0.14f, 0.6f, 0.1f, 0.0f);
        return;
    }
    if (column == 1 && selection.has_value())
    {
        std::string text = "_";
        int lines = 1;
        switch (item)
        {
            case 0: text = selection->displayName; lines = 3; break;
            case 1: text = selection->description; lines = 3; break;
            case 3: text = "ENABLED"; break;
            case 4: text = std::string ("ASPECT ") + aspectNames[9]; break;
            default: break;
        }
        texture->SetColour (Grey (229));
        texture->DrawText (text.c_str(), lines, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        return;
    }
    if (column == 2 && detailRow == 4 && item >= 0 && item < (int32_t) aspectNames.size())
    {
        texture->SetColour (Grey (229));
        texture->DrawText (aspectNames[(size_t) item], 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

bool PluginBrowserView::ClickItem (int32_t item, int32_t column, float)
{
    if (column == 0)
    {
        // A click on a group title or past the last row clears the selection, which brings the
        // second column down to no items.
        if (item >= 0 && item < (int32_t) rows.size() && rows[(size_t) item].entry.has_value())
            selection = rows[(size_t) item].entry;
        else
            selection.reset();
    }
    else if (column == 1)
        detailRow = item;
    ForgetRows();
    return true;
}
