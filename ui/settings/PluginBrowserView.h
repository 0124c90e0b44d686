#pragma once

#include "rack_api/ModuleAPI.h"
#include "ui/views/ListView.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The module catalogue as one read-only list grouped by kind (trackers, MIDI machines, synths, audio effects), with
// the details of the entry picked. The rows are a snapshot taken when the view is built.
class PluginBrowserView final : public ListView
{
public:
    // A group title ends with ":" and has no entry.
    struct Row
    {
        std::string title;
        std::optional<CatalogueItem> entry;
    };

    static constexpr std::array<const char*, 11> aspectNames { "1:1", "4:3", "3:2", "5:3", "2:1", "7:3", "5:2",
                                                               "8:3 (default)", "17:6", "3:1", "19:6" };

    PluginBrowserView (ModuleAPI& api, RenderComponent& component);

    // The groups in order, each entry once: an entry listed again (the same identifier) keeps its first place and
    // takes the later description. Group titles never merge with entries.
    static std::vector<Row> CollectRows (ModuleAPI& api);

    int32_t GetItemCount (int32_t column) override;
    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t column, float xFraction) override;
    bool FocusItem (int32_t item, int32_t column) override { return ClickItem (item, column, 0.0f); }

    const std::vector<Row> rows;
    std::optional<CatalogueItem> selection;
    int32_t detailRow = 0;
};
