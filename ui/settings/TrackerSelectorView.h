#pragma once

#include "ui/views/BrowserEntry.h"
#include "ui/views/ListView.h"

#include <vector>

class TextTreeNode;

// The list in which the user chooses the rack's tracker: the description files of the data folder's "Trackers"
// folder, then the built-in trackers. A description file names a built-in tracker and carries input and string
// settings, which are applied before its tracker loads. Typing turns the list into a search of the module catalogue.
class TrackerSelectorView final : public ListView
{
public:
    TrackerSelectorView (ModuleAPI& api, RenderComponent& component);
    ~TrackerSelectorView() override;

    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t column, float xFraction) override;
    int32_t GetItemCount (int32_t column) override;
    int32_t FindItem (int32_t column, int32_t start, const std::string& text) override;

    // "External Tracker" or a product-family name.
    static bool IsTrackerName (const std::string& name);
    // The settings of a parsed description file, in file order, through the API's setters.
    static void ApplySettings (ModuleAPI& api, const TextTreeNode& description);

    // Only the middle column has rows.
    std::vector<BrowserEntry> lists[3];

private:
    // Loads the tracker into the rack's first place and closes the list.
    bool LoadTracker (const std::string& name);
    bool ChooseDescriptionFile (const std::string& path);
};
