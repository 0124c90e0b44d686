#include "ui/views/SlotMachineSelectorView.h"

#include "ui/render/Texture.h"

#include <algorithm>
#include <cctype>

bool ContainsSearchText (const std::string& itemText, const std::string& searchText)
{
    std::string upper = itemText;
    std::transform (upper.begin(), upper.end(), upper.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::toupper (c)); });
    return upper.find (searchText) != std::string::npos;
}

SlotMachineSelectorView::SlotMachineSelectorView (ModuleAPI& moduleApi, RenderComponent& component,
                                                  SlotMachineSelector& shown)
    : ListView (moduleApi, component, 1, false), selector (&shown)
{
    currentItem = selector->Current();
    currentColumn = 0;
}

int32_t SlotMachineSelectorView::GetItemCount (int32_t column)
{
    return column == 0 ? selector->Count() : 0;
}

void SlotMachineSelectorView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    if (column != 0)
        return;
    const std::string text = selector->ItemText (item);
    const std::string current = selector->ItemText (selector->Current());
    const bool isCurrent = ! text.empty() && text == current;
    texture->SetColour (isCurrent ? 0xffffffffu : 0xff666666u);
    texture->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

bool SlotMachineSelectorView::ClickItem (int32_t item, int32_t column, float)
{
    if (column != 0)
        return true;
    selector->DoAction (item);
    selector->Invalidate();
    ForgetRows();
    return false;
}

int32_t SlotMachineSelectorView::FindItem (int32_t column, int32_t start, const std::string& text)
{
    if (column != 0)
        return -1;
    const int32_t n = selector->Count();
    for (int32_t i = std::max (0, start); i < n; ++i)
        if (ContainsSearchText (selector->ItemText (i), text))
            return i;
    for (int32_t i = 0; i < std::min (start, n); ++i)
        if (ContainsSearchText (selector->ItemText (i), text))
            return i;
    return -1;
}
