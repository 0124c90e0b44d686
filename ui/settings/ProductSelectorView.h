#pragma once

#include "ui/render/GlyphAtlas.h"
#include "ui/views/View.h"

#include <array>
#include <cstdint>
#include <string>

class Texture;

// "Which instrument do you play?": a row of instrument tiles that chooses the tracker product; "Select" loads the
// product's tracker into the rack's first place. Opened from the preferences menu (layer 1) and, with the agreement
// below the tiles, at the first start of a version (EULAView, layer 0).
class ProductSelectorView : public View
{
public:
    struct Product
    {
        int32_t code;
        const char* title;
        uint32_t colour;
        int32_t shape;
        float x, y, w, h;
        const char* tracker;
    };
    static constexpr size_t productCount = 7;
    static const std::array<Product, productCount> products;

    ProductSelectorView (ModuleAPI& api, RenderComponent& component, int32_t layer);
    ~ProductSelectorView() override;

    // Redraws the title only when the code changes.
    void SetProduct (int32_t code);
    // Loads the product's tracker into the rack's first place, making that place when the rack has none.
    void Select();
    // The tile row is offered the network product only while the user opened the rack to the network.
    size_t TileCount() const;
    // Any code outside the table stands for the first product.
    static const Product& ProductOf (int32_t code);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    int32_t productCode = 0;
    Texture* background = nullptr;
    Texture* introduction = nullptr;
    Texture* title = nullptr;
    Texture* question = nullptr;
    std::array<Texture*, productCount> tiles {};
    Texture* selectButton = nullptr;

protected:
    // The question above a row of tiles inside the panel; a click on a tile chooses its product.
    void DrawTiles (const Sprite& panel, float hover, const MouseState& mouse, RenderLoop& loop);
    static bool Clicked (const MouseState& mouse);
    Texture* NewTexture();
};

// The first start of a version: the tiles, then, once a product is chosen, the agreement in scrolling lines of the
// font's own glyphs above its accept button. Accepting records the acceptance for this version and selects the
// product.
class EULAView final : public ProductSelectorView
{
public:
    EULAView (ModuleAPI& api, RenderComponent& component);
    ~EULAView() override;

    // The notice's source is wrapped for editing: its paragraphs' lines are joined, so that the view wraps each
    // paragraph once, to its own width. A blank line still parts two paragraphs.
    static std::string JoinParagraphLines (std::string text);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // One texture a character code from 32, each sized to its glyph's cell.
    std::array<Texture*, 95> glyphs {};
    GlyphAtlas atlas;
    std::string agreement;
    // The agreement laid out for the last frame's width, in font heights.
    GlyphAtlas::Lines layout;
    float layoutWidth = -1.0f;
    // In lines; 0 shows the first line at the top, lowestOffset the last line above the button.
    float scrollOffset = 0.0f;
    float lowestOffset = 0.0f;
    Texture* acceptButton = nullptr;
    Texture* scrollThumb = nullptr;
    Texture* band = nullptr;

private:
    void Accept();
};
