#pragma once

#include "ui/views/BrowserEntry.h"
#include "ui/views/ListView.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CatalogueItem;

// The three-column module browser that fills, replaces or empties one place of a rack chain: categories on the left,
// then modules, plug-in groups, resource files and folders, then group members and folder contents. A choice posts
// a load for the place and closes the browser. The place is kept as the chain's index in the rack and the member's
// index in the chain, and found in the live layout only when the load runs, so a rack rebuilt while the browser is
// open is never reached through a stale node.
class PluginSelectorView : public ListView
{
public:
    // The groups inside a sample-bank file; false when the file cannot be read.
    using BankGroupReader = std::function<bool (const std::string& bankFile, std::vector<std::string>& groupNames)>;

    ~PluginSelectorView() override;

    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    // False closes the browser.
    bool ClickItem (int32_t item, int32_t column, float xFraction = 0.0f) override;
    bool FocusItem (int32_t item, int32_t column) override;
    int32_t GetItemCount (int32_t column) override;
    // Searches the catalogue and the resources whatever the column, fills column 1 and moves there itself.
    int32_t FindItem (int32_t column, int32_t start, const std::string& text) override;

    // A column's resources of one kind as a folder view from the folder that holds them all.
    void ListResources (const std::string& kind, int32_t column);
    // What lies directly inside the folder, of the last resource listing.
    void ListFolder (const std::string& folder, int32_t column);

    // The top-most folders that hold the loops named one per line in the list file; none when it cannot be read.
    static std::vector<std::string> ReadLoopFolders (const juce::File& listFile);
    static void SortEntriesByLabel (std::vector<BrowserEntry>::iterator first, std::vector<BrowserEntry>::iterator last);
    // The modules hidden unless experimental modules are shown.
    static bool IsExperimentalModuleName (const std::string& name);

    bool showExperimental = false;
    bool onlyCoreModules = false;
    bool wexbowProduct = false;
    int32_t chainIndex;
    int32_t slotIndex;
    int32_t currentList = 3;
    std::vector<BrowserEntry> columnEntries[3];
    std::string resourceKind;
    std::vector<std::string> resourceList;
    // Folders of other programs' sampler instruments listed under "Sampler"; this platform has none of its own.
    std::vector<juce::File> samplerLibraries;
    // Without a reader a bank shows no groups.
    BankGroupReader readBankGroups;

protected:
    PluginSelectorView (ModuleAPI& api, RenderComponent& renderComponent, int32_t chain, int32_t slot);

    // The Essentials rows and the category column, as the settings, the product and the instrument allow.
    void FillCategories();

private:
    std::vector<BrowserEntry>& Column (int32_t column) { return columnEntries[std::clamp (column, 0, 2)]; }
    void Changed (int32_t column);
    void Load (const std::string& description);
    void ListCategory (const std::string& category, int32_t list);
    void ListGrouped (const std::string& category, int32_t list);
    void ExpandGroup (const std::string& group);
    void ListWexbow();
    void ListSampler();
    void ListLoops();
    void ListBankGroups (const std::string& value);
    void LoadTracker (const std::string& value);
    void LoadModule (const CatalogueItem& item);
    std::vector<CatalogueItem> List (int32_t list);
};

// The module browser opened for a place of a chain (chain index in the rack, place index in the chain).
class HeaderPluginSelectorView final : public PluginSelectorView
{
public:
    HeaderPluginSelectorView (ModuleAPI& api, RenderComponent& renderComponent, int32_t chain, int32_t slot);
};
