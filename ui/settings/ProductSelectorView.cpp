/*
 * Draws the row of product tiles, keeps the chosen product's code and loads its tracker, first as
 * a plain selector and then as the agreement screen derived from it. DrawTiles hands a click to
 * SetProduct, which stores the code and redraws the title; Select later looks that code up in the
 * table. EULAView reuses the same tiles, holds back its text until a code is set, and calls Select
 * only through Accept, which records the agreement first. In both views _Draw returns false once
 * the choice has been carried out.
 */
#include "ui/settings/ProductSelectorView.h"

#include "AgreementText.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/RackLayoutNode.h"
#include "ui/render/Texture.h"
#include "ui/views/AgreementRecord.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"
#include "rack_api/NetworkingSetting.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr const char* introductionText =
        "Tavrel listens to your playing and recognises notes, chords and expressions in real time: guitar, bass, "
        "cello and violin, wind instruments and hexaphonic guitar, from a standard jack or a hex-pickup system. "
        "Choose your instrument to load its tracker.";

    // The square of the largest side that fits, centred in the area.
    Sprite CentredSquare (const Sprite& area)
    {
        const float side = std::min (area.w, area.h);
        Sprite square = area;
        // An area of 800 by 600 gives a side of 600, so the square starts 100 in from the left and
        // level with the top.
        square.x = area.x + 0.5f * (area.w - side);
        square.y = area.y + 0.5f * (area.h - side);
        square.w = side;
        square.h = side;
        return square;
    }


    bool Contains (const Sprite& r, const MouseState& mouse)
    {
        return SpriteContains (r, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
    }
}

// The order matters: tiles appear in it, the first entry stands in for unknown codes, and
// TileCount hides the network product by dropping the last one. The first text is the one drawn,
// the last one the name handed to LoadPlugin.
const std::array<ProductSelectorView::Product, ProductSelectorView::productCount> ProductSelectorView::products { {
    { 10, "TAVREL 3", 0xFF503080u, 1, 0.1f, 0.18f, 1.0f, -0.78f, "Tavrel 3" },
    { 17, "TAVREL 3 HEX", 0xFF305080u, 1, 0.1f, 0.18f, 1.0f, -0.78f, "Tavrel 3 HEX" },
    { 20, "BOLMAR 3", 0xFF805030u, 20, 0.1f, 0.18f, 1.0f, 0.78f, "Bolmar 3" },
    { 30, "RUSKEL/VIOLIN 3", 0xFF306040u, 2, 0.3f, 0.18f, 0.4f, -0.78f, "Ruskel 3" },
    { 50, "FLOSK 3", 0xFF306060u, 50, 0.0f, 0.18f, -1.0f, 0.78f, "Flosk 3" },
    { 90, "External MIDI instrument", 0xFF404040u, 1, 0.1f, 0.18f, 1.0f, -0.78f, "External Tracker" },
    { 100, "TAVREL over NETWORK", 0xFF404040u, 1, 0.1f, 0.18f, 1.0f, -0.78f, "Tavrel Network" },
} };

ProductSelectorView::ProductSelectorView (ModuleAPI& api, RenderComponent& component, int32_t viewLayer)
    : View (api, component, viewLayer)
{
    background = NewTexture();
    introduction = NewTexture();
    title = NewTexture();
    question = NewTexture();
    for (size_t i = 0; i < productCount; ++i)
        tiles[i] = NewTexture();
    selectButton = Api() != nullptr ? Api()->CreateButtonTexture ("Select", 0) : nullptr;

    if (background != nullptr)
    {
        background->SetColour (0xD0000000u);
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    if (introduction != nullptr)
    {
        introduction->SetColour (Grey (51));
        introduction->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        introduction->SetColour (Grey (179));
        introduction->DrawText (introductionText, 6, 1, 0.05f, 0.05f, 0.9f, 0.9f);
    }
    if (question != nullptr)
    {
        question->SetColour (Grey (0));
        question->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        question->SetColour (Grey (179));
        question->DrawText ("Which instrument do you play?", 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    for (size_t i = 0; i < productCount; ++i)
    {
        auto* tile = tiles[i];
        if (tile == nullptr)
            continue;
        const auto& p = products[i];
        tile->SetColour (Grey (51));
        tile->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        tile->SetColour (Grey (128));
        tile->DrawBuiltInShape (p.shape, p.x, p.y, p.w, p.h, 0.0f, 0.0f, 0.5f);
        tile->DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    }
    // This has to follow the creation of the title texture, which it draws on. productCode starts
    // at 0, so an instrument code of 0 returns early and leaves the title undrawn.
    SetProduct (api.GetInstrument());
}

ProductSelectorView::~ProductSelectorView() = default;

Texture* ProductSelectorView::NewTexture()
{
    return Api() != nullptr ? Api()->CreateTexture (1) : nullptr;
}

bool ProductSelectorView::Clicked (const MouseState& mouse)
{
    return mouse.clicked > 0 && mouse.mouseTaken == 0;
}

const ProductSelectorView::Product& ProductSelectorView::ProductOf (int32_t code)
{
    for (const auto& p : products)
        if (p.code == code)
            return p;
    return products[0];
}

size_t ProductSelectorView::TileCount() const
{
    return Api() != nullptr && NetworkingEnabled (*Api()) ? productCount : productCount - 1;
}

void ProductSelectorView::SetProduct (int32_t code)
{
    if (code == productCode)
        return;
    // The code is stored before the texture is checked, so a choice counts even when there is no
    // title to draw it on.
    productCode = code;
    if (title == nullptr)
        return;
    title->Clear();
    title->SetColour (Grey (0));
    title->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    title->SetColour (Grey (179));
    title->DrawText (ProductOf (code).title, code == 17 ? 4 : 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void ProductSelectorView::Select()
{
    if (Api() == nullptr)
        return;
    // The place is found now, while the frame holds the player: a node kept from an earlier frame may be gone.
    auto* root = const_cast<RackLayoutNode*> (Api()->GetRackLayout());
    if (root == nullptr)
        return;
    auto& first = root->children.empty() ? RackLayoutNode::EnsureChild (*root, 0) : root->children.front();
    // A code outside the table, such as 0, still loads something here: ProductOf falls back to the
    // first entry, "Tavrel 3".
    Api()->LoadPlugin (&first, 6, ProductOf (productCode).tracker);
}

void ProductSelectorView::DrawTiles (const Sprite& panel, float hover, const MouseState& mouse, RenderLoop& loop)
{
    // The loop's colour is shared by whatever is drawn next, and lit tiles change it, so it is
    // kept for the unlit tiles and put back after the row.
    const uint32_t colour = loop.currentColour;
    PlaceTexture (loop, PartOf (panel, 0.0f, 0.0f, 1.0f, 0.15f), question);

    const size_t n = TileCount();
    const float w = panel.w;
    const float h = panel.h;
    float cell = 0.0f;
    float left = panel.x;
    float top = panel.y + 0.15f * h;
    // The tiles get the band from 0.15 to 0.7 of the panel's height. If that height limits them,
    // the row is centred across: 2000 by 200 with 7 tiles gives cells of 110, starting 615 in.
    // Otherwise the width limits them and the row is centred in the band: 1400 by 700 gives cells
    // of 200, moved down by 92.5.
    if (w / (0.55f * h) > static_cast<float> (n))
    {
        cell = 0.55f * h;
        left = panel.x + 0.5f * (w - cell * static_cast<float> (n));
    }
    else
    {
        cell = w / static_cast<float> (n);
        top += 0.5f * (0.55f * h - cell);
    }

    bool anyLit = false;
    for (size_t i = 0; i < n; ++i)
    {
        Sprite tile = panel;
        tile.x = left + static_cast<float> (i) * cell + 0.05f * cell;
        tile.y = top + 0.05f * cell;
        tile.w = 0.9f * cell;
        tile.h = 0.9f * cell;
        const bool inside = Contains (tile, mouse);
        const bool lit = inside || products[i].code == productCode;
        anyLit = anyLit || lit;
        loop.currentColour = lit ? products[i].colour : colour;
        PlaceTexture (loop, tile, tiles[i], lit ? 1.0f : hover);
        // The new code counts at once, so the title placed after the loop already names the
        // product clicked in this frame.
        if (inside && Clicked (mouse))
            SetProduct (products[i].code);
    }
    loop.currentColour = colour;
    // With no tile chosen or under the mouse there is no title. Hovering lights a tile but does
    // not change the text, which belongs to productCode.
    if (anyLit)
        PlaceTexture (loop, PartOf (panel, 0.0f, 0.7f, 1.0f, 0.15f), title);
}

bool ProductSelectorView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    loop.currentColour = Grey (128);
    PlaceTexture (loop, area, background);

    const Sprite square = CentredSquare (PartOf (area, 0.05f, 0.05f, 0.9f, 0.9f));
    const float s = square.w;
    Sprite intro = square;
    intro.y = square.y + 0.05f * s;
    intro.h = 0.18f * s;
    PlaceTexture (loop, intro, introduction);

    Sprite panel = square;
    panel.y = square.y + 0.25f * s;
    panel.h = 0.5f * s;
    DrawTiles (panel, area.meter, mouse, loop);

    Sprite button = area;
    button.h = 0.1f * area.h;
    button.w = 3.0f * button.h;
    // The button is three times as wide as high. In an area 200 wide and 1000 high it would be 300
    // wide, so the width rules instead and gives 200 by about 67.
    if (area.w < button.w)
    {
        button.w = area.w;
        button.h = area.w / 3.0f;
    }
    button.x = area.x + 0.5f * (area.w - button.w);
    button.y = area.y + 0.8f * area.h;
    const bool over = Contains (button, mouse);
    PlaceButton (loop, button, selectButton, over);
    if (over && Clicked (mouse))
    {
        Select();
        return false;
    }
    return true;
}

//==============================================================================
std::string EULAView::JoinParagraphLines (std::string text)
{
    // Only a newline with other characters on both sides becomes a space, so "a\nb\n\nc" turns
    // into "a b\n\nc". The bounds keep both neighbours inside the text, and writing i + 1 on the
    // left avoids the unsigned wrap that size() - 1 would have on an empty text.
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == '\n' && text[i - 1] != '\n' && text[i + 1] != '\n')
            text[i] = ' ';
    return text;
}

EULAView::EULAView (ModuleAPI& api, RenderComponent& component)
    : ProductSelectorView (api, component, 0),
      atlas (api.GetStyle(), 0),
      agreement (JoinParagraphLines ({ AgreementText::Agreement_txt, static_cast<size_t> (AgreementText::Agreement_txtSize) }))
{
    // A glyph's index is its character code minus firstCode; _Draw picks textures by the same
    // rule, so the two must change together.
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        auto* glyph = glyphs[i] = NewTexture();
        if (glyph == nullptr)
            continue;
        glyph->SetColour (Grey (230));
        atlas.DrawGlyph (*glyph, static_cast<char> (GlyphAtlas::firstCode + static_cast<int> (i)));
    }
    acceptButton = Api() != nullptr ? Api()->CreateButtonTexture ("I ACCEPT TERMS AND CONDITIONS", 0) : nullptr;
    scrollThumb = NewTexture();
    if (scrollThumb != nullptr)
    {
        scrollThumb->SetColour (Grey (179));
        scrollThumb->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    }
    band = NewTexture();
    if (band != nullptr)
    {
        const auto* info = api.GetProductInfo();
        const std::string text = info != nullptr ? info->productName + " " + info->version : std::string();
        band->SetColour (Grey (26));
        band->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        band->SetColour (Grey (179));
        band->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

EULAView::~EULAView() = default;

void EULAView::Accept()
{
    const auto* info = Api() != nullptr ? Api()->GetProductInfo() : nullptr;
    // Recording comes first because Select returns early when there is no rack layout; the
    // acceptance is kept even then.
    RecordAgreement (info != nullptr ? info->version : std::string());
    Select();
}

bool EULAView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    loop.currentColour = Grey (128);
    PlaceTexture (loop, area, background);

    // When sandboxed, the band with product name and version replaces tiles and agreement, and a
    // click on it accepts with the code the constructor took from the API.
    if (Api() != nullptr && Api()->IsSandboxed())
    {
        Sprite r = PartOf (area, 0.1f, 0.45f, 0.8f, 0.1f);
        // The band is at most five times as wide as high: in an area of 1000 by 500 it shrinks
        // from 800 to 250 and moves 275 to the right to stay centred.
        if (r.w > 5.0f * r.h)
        {
            r.x += 0.5f * (r.w - 5.0f * r.h);
            r.w = 5.0f * r.h;
        }
        PlaceTexture (loop, r, band);
        if (Contains (r, mouse) && Clicked (mouse))
        {
            Accept();
            return false;
        }
        return true;
    }

    Sprite panel = area;
    panel.y = area.y + 0.05f * area.h;
    panel.h = 0.4f * area.h;
    panel.w = std::min (area.w, 2.0f * panel.h);
    if (area.w < 2.0f * panel.h)
        panel.h = 0.5f * area.w;
    panel.x = area.x + 0.5f * (area.w - panel.w);
    DrawTiles (panel, area.meter, mouse, loop);
    // DrawTiles may have just set the code, so the agreement appears in the same frame as the
    // click on a tile. Until then its accept button is neither drawn nor clickable.
    if (productCode == 0)
        return true;

    const Sprite square = CentredSquare (area);
    const float s = square.w;
    Sprite text = square;
    text.x = square.x + 0.025f * s;
    text.w = 0.95f * s;
    text.y = square.y + 0.5f * s;
    text.h = 0.475f * s;

    // The line height keeps the glyph grid's count of lines; whole pixels draw the glyphs at the font's own size.
    int32_t lines = 10;
    // The box is twice as wide as high, so the aspect is about 2.22 and the loop stops at 13
    // lines. An empty box takes 1 instead of dividing by zero.
    const float aspect = text.h > 0.0f ? text.w / (0.9f * text.h) : 1.0f;
    while (80.0f * 0.35f / static_cast<float> (lines) / aspect > 1.0f)
        ++lines;
    const float lineH = std::floor (text.h / static_cast<float> (lines));
    // Lines end before the scroll thumb's column and stop above the accept button.
    const int32_t shown = lineH >= 1.0f ? static_cast<int32_t> (0.9f * text.h / lineH) : 0;
    if (shown > 0)
    {
        const float width = 0.875f * text.w / lineH;
        // Laying out the whole agreement is repeated only when the width changes. That width is in
        // line heights, the layout's unit, and the initial -1 forces a layout in the first frame
        // that shows lines.
        if (width != layoutWidth)
        {
            layout = atlas.Layout (agreement, width);
            layoutWidth = width;
        }
        // Never above 0, which the clamp below relies on. With 100 lines and 11 shown it is -89; a
        // text that fits gives 0 and cannot scroll.
        lowestOffset = -static_cast<float> (std::max (0, layout.count - shown));
    }

    const float mx = static_cast<float> (mouse.x);
    const float my = static_cast<float> (mouse.y);
    if (mx >= text.x && mx < text.x + text.w)
    {
        // Scrolling needs no click: resting the mouse in the top third moves back a line per
        // frame, in the bottom third forward. The accept button lies in the bottom third, so
        // pointing at it also runs the text towards its end.
        if (my >= text.y && my < text.y + text.h / 3.0f)
            scrollOffset += 1.0f;
        else if (my >= text.y + 2.0f * text.h / 3.0f && my < text.y + text.h)
            scrollOffset -= 1.0f;
    }
    scrollOffset += 4.0f * mouse.wheelY;
    scrollOffset = std::clamp (scrollOffset, lowestOffset, 0.0f);

    const int32_t first = static_cast<int32_t> (std::floor (0.5f + scrollOffset));
    for (const auto& placed : layout.glyphs)
    {
        const int32_t row = placed.line + first;
        if (row < 0 || row >= shown)
            continue;
        const auto& m = atlas.Of (placed.c);
        Sprite g = text;
        g.x = text.x + (placed.x + m.cellLeft) * lineH;
        g.y = text.y + static_cast<float> (row) * lineH;
        g.w = m.cellWidth * lineH;
        g.h = lineH;
        PlaceTexture (loop, g, glyphs[static_cast<size_t> (placed.c - GlyphAtlas::firstCode)]);
    }

    // The extra 4 keeps the fraction below 1 at the end of the text: a lowestOffset of -76 gives
    // 76 / 80 = 0.95, where a thumb 0.05 high just reaches the bottom. A text that fits leaves it
    // at the top.
    const float thumb = lowestOffset < 0.0f ? scrollOffset / (lowestOffset - 4.0f) : 0.0f;
    PlaceTexture (loop, PartOf (text, 0.9f, thumb, 0.05f, 0.05f), scrollThumb);
    const Sprite accept = PartOf (text, 0.2f, 0.9f, 0.6f, 0.1f);
    const bool over = Contains (accept, mouse);
    PlaceButton (loop, accept, acceptButton, over);
    if (over && Clicked (mouse))
    {
        Accept();
        return false;
    }
    return true;
}
