#pragma once

#include "ui/views/ScrollState.h"
#include "ui/views/View.h"

#include <cstdint>
#include <string>

class Texture;

// A list of up to three columns of text rows that scroll kinetically, with a current row, keyboard navigation and
// type-ahead search. Subclasses supply the items; a false ClickItem closes the list.
class ListView : public View
{
public:
    static constexpr int32_t maxRows = 50;
    static constexpr int32_t rowTextureCount = 100;
    static constexpr uint32_t itemBackground = 0xF000FF0F;

    // One column's row textures (recycled by the item they show) and its scroll state.
    struct Column
    {
        bool initialised = false;
        int32_t shownItem[rowTextureCount];
        Texture* spare[3] {};
        Texture* rowTextures[rowTextureCount] {};
        int32_t textureCount = 0;
        ScrollState scroll;
        float drawnPosition = 0.0f;
        // Set once the scroll position was chosen, so that the first drawing keeps it.
        bool positioned = false;
    };

    ListView (ModuleAPI& api, RenderComponent& renderComponent, int32_t columns, bool onTheRight);
    ~ListView() override;

    virtual bool GetItemColour (int32_t, uint32_t&) { return false; }
    virtual void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) = 0;
    virtual bool ClickItem (int32_t item, int32_t column, float xFraction) = 0;
    virtual bool HoverItem (int32_t, int32_t, float, float) { return true; }
    virtual bool FocusItem (int32_t, int32_t) { return true; }
    virtual bool DrawRows (const Sprite& columnArea, const MouseState& mouse, Column& column, int32_t index,
                           RenderLoop& loop);
    virtual int32_t GetItemCount (int32_t column) = 0;
    virtual int32_t FindItem (int32_t, int32_t, const std::string&) { return -1; }

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // Marks every row texture free, so that all rows are drawn again.
    void ForgetRows();
    // Scrolls the column at rest so that the item stands in the middle of the rows, as far as its range allows and
    // as far as a list that fits the rows stays whole.
    void CentreOn (int32_t column, int32_t item);

    Texture* hoverHighlight = nullptr;
    Texture* background = nullptr;
    Texture* columnPanel = nullptr;
    Texture* cursorHighlight = nullptr;
    Texture* searchBox = nullptr;
    Column columns[3];
    int32_t columnCount;
    bool onTheRight;
    int32_t rows;
    int32_t currentItem = -1;
    int32_t currentColumn = 0;
    std::string searchText;
    std::string drawnSearchText;

private:
    Texture* NewTexture();
    // The scroll range of a column of count items: a short list cannot scroll.
    void ScrollRange (int32_t count, double& lower, double& upper) const;
    void ChangeColumn (int32_t target);
    // False when a key asks to close the list (Return on a false ClickItem); handled tells that the frame ends.
    bool HandleKeys (const KeyState& keys, bool& handled);
};
