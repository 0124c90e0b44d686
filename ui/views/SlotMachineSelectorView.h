#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "ui/views/ListView.h"

#include <string>

// A slot-machine selector's items as a full list; a click applies the item and closes the list.
class SlotMachineSelectorView : public ListView
{
public:
    SlotMachineSelectorView (ModuleAPI& api, RenderComponent& renderComponent,
                             SlotMachineSelector& selector);

    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t column, float xFraction) override;
    int32_t GetItemCount (int32_t column) override;
    // The first item from start on, then from the top, whose text contains the search text.
    int32_t FindItem (int32_t column, int32_t start, const std::string& text) override;

    SlotMachineSelector* selector;
};

// Whether the upper-cased item text contains the type-ahead text.
bool ContainsSearchText (const std::string& itemText, const std::string& searchText);
