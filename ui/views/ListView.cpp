/*
 * Draws columns of rows and turns keys and mouse into a moving cursor and calls on the subclass. A
 * frame enters at _Draw, which handles keys first, then a click outside the list, then lets
 * DrawRows scroll, draw and hit-test the columns one by one. A column's scroll position is the row
 * on which item 0 stands, so item i stands on row i + position and the position falls as the list
 * moves up. Row textures are cached by item number, so whoever changes the items or their look
 * must call ForgetRows. A false result travels up through _Draw.
 */
#include "ui/views/ListView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>


ListView::ListView (ModuleAPI& moduleApi, RenderComponent& component, int32_t columnsWanted, bool right)
    : View (moduleApi, component, 1), columnCount (std::clamp (columnsWanted, 1, 3)), onTheRight (right)
{
    // The row count follows the physical height of the screen: 1080 dots at 96 per inch are 28.6
    // cm, which at 1 cm a line gives 29 rows. Both divisors have a floor, so neither can be zero.
    const double screenCm = static_cast<int> (component.screen.h) / std::max (1.0f, component.dotsPerInch) * 2.54;
    const double lineCm = std::max (0.1f, component.GetActiveStyle().lineHeight);
    rows = std::clamp (static_cast<int32_t> (std::lround (screenCm / lineCm)), 3, maxRows);

    hoverHighlight = NewTexture();
    background = NewTexture();
    columnPanel = NewTexture();
    cursorHighlight = NewTexture();
    searchBox = NewTexture();
    if (hoverHighlight != nullptr)
        hoverHighlight->DrawRectangleIn (Grey (255, 144), 0.0f, 0.0f, 1.0f, 1.0f, 0.05f);
    if (cursorHighlight != nullptr)
        cursorHighlight->DrawRoundedRectIn (Grey (255, 144), 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    for (auto& column : columns)
        std::fill (std::begin (column.shownItem), std::end (column.shownItem), -1);
}

ListView::~ListView() = default;

Texture* ListView::NewTexture()
{
    // Without a ModuleAPI the texture is null, so code that draws into one tests it first.
    return Api() != nullptr ? Api()->CreateTexture (1) : nullptr;
}

void ListView::ForgetRows()
{
    for (auto& column : columns)
        std::fill (std::begin (column.shownItem), std::end (column.shownItem), -1);
}

void ListView::ScrollRange (int32_t count, double& lower, double& upper) const
{
    // With 30 rows and 100 items the position runs from -73, where three empty rows follow the
    // last item, to 10, where the first item stands a third of the way down. With 5 items the
    // bounds cross (22 and 10), and both become their middle, 16, which pins the list in place.
    const double a = rows - count - 3;
    const double b = rows / 3;
    lower = a;
    upper = b;
    if (a > b)
        lower = upper = (a + b) / 2.0;
}

void ListView::CentreOn (int32_t index, int32_t item)
{
    auto& c = columns[index];
    const int32_t count = GetItemCount (index);
    ScrollRange (count, c.scroll.lower, c.scroll.upper);
    // Puts the item on the middle row where the range allows: with 30 rows, item 40 asks for 15 -
    // 40 = -25 and so stands on row 15.
    double p = std::clamp (static_cast<double> (rows / 2 - item), c.scroll.lower, c.scroll.upper);
    // A list that fits the rows shows all of it: none of its items starts below the bottom row.
    if (count <= rows)
        p = std::clamp (p, 0.0, static_cast<double> (rows - count));
    // Position, rest position and velocity are set together, so that no earlier movement carries
    // the column away from the item.
    c.scroll.restPosition = p;
    c.scroll.position = p;
    c.scroll.velocity = 0.0;
    c.positioned = true;
}

void ListView::ChangeColumn (int32_t target)
{
    // Cleared before the target is checked, so Left or Right ends a search at the outermost
    // columns too.
    searchText.clear();
    if (target < 0 || target >= columnCount || GetItemCount (target) <= 0)
        return;
    // Keeps the cursor at the same height on the screen: item 12 in a column at position -5 stands
    // on row 7, so in a column at position 0 the shift of -5 picks item 7. It must be taken before
    // currentColumn changes.
    const double shift = columns[currentColumn].scroll.position - columns[target].scroll.position;
    const int32_t count = GetItemCount (target);
    currentItem = std::clamp (static_cast<int32_t> (currentItem + shift), 0, count - 1);
    currentColumn = target;
    FocusItem (currentItem, currentColumn);
}

bool ListView::HandleKeys (const KeyState& keys, bool& handled)
{
    for (const auto& key : keys.events)
    {
        const int32_t code = key.keyCode;
        // Read again for each key, since an earlier one may have changed the column. An empty
        // column counts as one item to keep the clamps below valid; the cursor can then stand on
        // item 0 without a row behind it, so FocusItem and ClickItem have to accept such an item.
        const int32_t count = std::max (1, GetItemCount (currentColumn));
        bool moved = true;
        if (key.modifiers == 0 && code == juce::KeyPress::upKey)
            currentItem = currentItem <= 0 ? 0 : std::min (count - 1, currentItem - 1);
        else if (key.modifiers == 0 && code == juce::KeyPress::downKey)
            currentItem = currentItem < -1 ? 0 : std::min (count - 1, currentItem + 1);
        else if (key.modifiers == 0 && code == juce::KeyPress::homeKey)
            currentItem = 0;
        else if (key.modifiers == 0 && code == juce::KeyPress::endKey)
            currentItem = count - 1;
        else if (key.modifiers == 0 && code == juce::KeyPress::pageUpKey)
            currentItem = std::clamp (currentItem - rows, 0, count - 1);
        else if (key.modifiers == 0 && code == juce::KeyPress::pageDownKey)
            currentItem = std::clamp (currentItem + rows, 0, count - 1);
        else
            moved = false;
        // Moving leaves the search text standing, so the next typed character extends it. The
        // continue keeps these keys out of the text handling below.
        if (moved)
        {
            CentreOn (currentColumn, currentItem);
            FocusItem (currentItem, currentColumn);
            continue;
        }

        if (key.modifiers == 0 && code == juce::KeyPress::leftKey)
            ChangeColumn (currentColumn - 1);
        else if (key.modifiers == 0 && code == juce::KeyPress::rightKey)
            ChangeColumn (currentColumn + 1);
        else if (key.modifiers == 0 && code == juce::KeyPress::returnKey)
        {
            // Without a current item Return does nothing. With one, it ends the loop and the later
            // keys of the frame are dropped.
            if (currentItem >= 0)
            {
                handled = true;
                return ClickItem (currentItem, currentColumn, 0.0f);
            }
        }
        else if (key.modifiers == 0 && (code == 127 || code == juce::KeyPress::backspaceKey))
        {
            // The text holds only A to Z, 0 to 9 and space, so removing one byte removes one whole
            // character.
            if (! searchText.empty())
                searchText.pop_back();
        }
        else
        {
            // The key code stands in when no character was reported. Small letters are folded to
            // capitals, so FindItem gets upper-case text to compare with, and a key outside the
            // accepted set skips the search altogether.
            const int32_t c = key.character != 0 ? key.character : code;
            if (! ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            {
                if (c >= 'a' && c <= 'z')
                    searchText += static_cast<char> (c - 'a' + 'A');
                else
                    continue;
            }
            else
                searchText += static_cast<char> (c);
        }

        const bool typed = key.modifiers == 0 && (code == 127 || code == juce::KeyPress::backspaceKey);
        const bool character = code != juce::KeyPress::leftKey && code != juce::KeyPress::rightKey
                               && code != juce::KeyPress::returnKey;
        if ((typed || character) && ! searchText.empty())
        {
            // The search starts at the current item itself, not after it, so a row that still
            // matches the longer text keeps the cursor. When nothing matches, the cursor stays
            // where it was and the text is kept.
            const int32_t found = FindItem (currentColumn, std::max (currentItem, 0), searchText);
            if (found >= 0)
            {
                currentItem = found;
                FocusItem (currentItem, currentColumn);
            }
            CentreOn (currentColumn, currentItem);
        }
    }
    return true;
}

bool ListView::_Draw (const Sprite& s, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    const float lineCm = renderComponent->GetActiveStyle().lineHeight;
    // A column is eight line heights wide, turned from centimetres into pixels: two columns with 1
    // cm lines at 100 dots per inch take 16 cm, or about 630 pixels.
    float listWidth = columnCount * 8.0f * lineCm * loop.dotsPerInch / 2.54f;
    Sprite list = s;
    if (s.w > listWidth)
    {
        list.x = onTheRight ? std::floor (s.w) - listWidth : 0.0f;
        list.w = listWidth;
    }
    else
    {
        list.x = 0.0f;
        listWidth = s.w;
    }

    // Painted once, while the texture is still empty. The shade is solid at the list's outer edge
    // and fades to nothing at twice the list's width: a list filling a quarter of the area has its
    // stops at 0, 25 and 50 percent, or at 50, 75 and 100 when it stands on the right.
    if (background != nullptr && background->IsEmpty())
    {
        const float q = s.w > 0.0f ? listWidth / s.w : 1.0f;
        GradientSpec g;
        g.count = 3;
        g.x1 = 0.0f;
        g.y1 = 0.5f;
        g.x2 = 1.0f;
        g.y2 = 0.5f;
        g.radial = 0;
        if (! onTheRight)
        {
            g.colour1 = 0xff000000u;
            g.colour2 = 0xdd000000u;
            g.colour3 = 0x00000000u;
            g.position1 = 0;
            g.position2 = static_cast<uint8_t> (100.0f * q);
            g.position3 = static_cast<uint8_t> (std::min (100.0f, 200.0f * q));
        }
        else
        {
            g.colour1 = 0x00000000u;
            g.colour2 = 0xdd000000u;
            g.colour3 = 0xff000000u;
            g.position1 = static_cast<uint8_t> (100.0f - std::min (100.0f, 200.0f * q));
            g.position2 = static_cast<uint8_t> (std::min (100.0f, 100.0f * (1.0f - q)));
            g.position3 = 100;
        }
        background->SetDivisors (16, 16);
        background->SetGradient (g);
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    bool handled = false;
    const bool keep = HandleKeys (keys, handled);
    // Return has already called ClickItem, so the frame stops here and a mouse click in the same
    // frame cannot choose a second item.
    if (handled)
        return keep;

    loop.currentColour = Grey (64);

    // A click beside the list closes it, unless a view above has already used that click.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0
        && ! SpriteContains (list, static_cast<float> (mouse.x), static_cast<float> (mouse.y)))
        return false;

    Sprite light;
    light.x = 0.5f;
    light.y = -0.01f;
    light.w = 0.5f;
    light.h = 0.5f;
    light.kind = static_cast<uint8_t> (SpriteKind::Light);
    light.colour = Grey (64);
    loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (light);
    PlaceTexture (loop, s, background, 0.0f);

    bool result = true;
    const float columnWidth = listWidth / static_cast<float> (columnCount);
    for (int32_t k = 0; k < columnCount; ++k)
    {
        Sprite columnArea = list;
        columnArea.x = list.x + k * columnWidth;
        columnArea.w = columnWidth;
        // DrawRows stands before the &&, so the remaining columns are still drawn and scrolled
        // after one of them has returned false.
        result = DrawRows (columnArea, mouse, columns[k], k, loop) && result;
    }

    // The box is redrawn only when the text differs from what it last showed.
    if (searchBox != nullptr && searchText != drawnSearchText)
    {
        searchBox->Clear();
        searchBox->SetColour (Grey (51));
        searchBox->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        searchBox->SetColour (Grey (179));
        searchBox->DrawText (searchText.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        drawnSearchText = searchText;
    }
    if (! searchText.empty())
    {
        Sprite box = s;
        box.x = list.x + 0.33f * listWidth;
        box.w = 0.34f * listWidth;
        box.h = 2.0f * s.h / static_cast<float> (rows);
        PlaceTexture (loop, box, searchBox, 0.0f);
    }
    return result;
}

bool ListView::DrawRows (const Sprite& r, const MouseState& mouse, Column& c, int32_t k, RenderLoop& loop)
{
    const int32_t n = GetItemCount (k);
    double lower = 0.0;
    double upper = 0.0;
    ScrollRange (n, lower, upper);

    auto& scroll = c.scroll;
    // Row textures are made on the first drawing of the column. At most rows + 1 rows are in view
    // at once, so rows + 2 textures give each its own with one to spare.
    if (! c.initialised)
    {
        c.initialised = true;
        scroll.rows = rows;
        scroll.snap = 0;
        if (! c.positioned)
            CentreOn (k, currentItem);
        for (auto& spare : c.spare)
            spare = NewTexture();
        c.textureCount = std::min (rows + 2, rowTextureCount);
        for (int32_t i = 0; i < c.textureCount; ++i)
            c.rowTextures[i] = NewTexture();
    }
    // The item count may have changed since the last frame, so the range is renewed and the
    // position pulled back into it before scrolling.
    scroll.lower = lower;
    scroll.upper = upper;
    scroll.position = std::clamp (scroll.position, lower, upper);

    MouseState local = mouse;
    const float px = static_cast<float> (mouse.x);
    const float py = static_cast<float> (mouse.y);
    const bool pressInside = SpriteContains (r, px, py);
    // Only the column in which the press lies takes the wheel and the drag. The others still go
    // through Update, with that input blanked. As x and y stay at the press position, a drag goes
    // on scrolling its column after the pointer has left it.
    if (! pressInside)
    {
        local.wheelY = 0.0f;
        local.dragDeltaY = 0;
    }
    const double p = ScrollState::Update (scroll, local, r);

    // The press position plus the drag distance is where the pointer is now.
    const float pointerX = px + static_cast<float> (mouse.dragDistanceX);
    const float pointerY = py + static_cast<float> (mouse.dragDistanceY);
    const bool click = mouse.clicked != 0 && mouse.mouseTaken == 0;
    bool clickOnRow = false;
    bool result = true;

    // Covers rows cut by the top or bottom edge: with 30 rows and position -2.5, items 2 to 32 are
    // drawn, the first on row -0.5 and the last on row 29.5.
    const int32_t first = std::max (0, static_cast<int32_t> (-p));
    const int32_t end = std::min (n, static_cast<int32_t> (rows - p) + 1);
    for (int32_t i = first; i < end; ++i)
    {
        Sprite row = r;
        row.y = r.y + r.h * static_cast<float> ((i + p) / rows);
        row.h = r.h / static_cast<float> (rows);

        Texture* texture = nullptr;
        for (int32_t t = 0; t < c.textureCount && texture == nullptr; ++t)
            if (c.shownItem[t] == i)
                texture = c.rowTextures[t];
        if (texture == nullptr && c.textureCount > 0)
        {
            int32_t chosen = -1;
            for (int32_t t = 0; t < c.textureCount && chosen < 0; ++t)
                if (c.shownItem[t] == -1)
                    chosen = t;
            // With no texture free, the one whose item lies farthest from the middle row is taken
            // over. With 30 rows and position -20, item 12 is 23 rows away and item 50 only 15, so
            // item 12 gives up its texture.
            if (chosen < 0)
            {
                double farthest = -1.0;
                for (int32_t t = 0; t < c.textureCount; ++t)
                {
                    const double distance = std::abs (rows / 2 - (c.shownItem[t] + std::floor (scroll.position + 0.5)));
                    if (distance > farthest)
                    {
                        farthest = distance;
                        chosen = t;
                    }
                }
            }
            c.shownItem[chosen] = i;
            texture = c.rowTextures[chosen];
            if (texture != nullptr)
            {
                texture->Clear();
                texture->SetUniformAxes (1);
                DrawItem (texture, i, k, itemBackground);
            }
        }

        uint32_t colour = 0xFF000000;
        if (GetItemColour (i, colour))
            loop.currentColour = colour;

        const bool pointerOnRow = SpriteContains (row, pointerX, pointerY);
        const float fx = row.w > 0.0f ? (pointerX - row.x) / row.w : 0.0f;
        if (click && SpriteContains (row, px, py))
            clickOnRow = true;
        // The cursor moves first, so ClickItem already sees the new current item. It may also
        // replace the list while end still holds the old count, so DrawItem has to accept an item
        // past the new end.
        if (click && pointerOnRow)
        {
            currentColumn = k;
            currentItem = i;
            if (! ClickItem (i, k, fx))
                result = false;
        }
        else if (mouse.buttonDown != 0 && pointerOnRow)
            HoverItem (i, k, fx, static_cast<float> (mouse.heldFrames) / std::max (2.0f, loop.framesPerSecond));

        PlaceTexture (loop, row, texture, 0.0f);
        if (i == currentItem && k == currentColumn)
            PlaceTexture (loop, row, cursorHighlight, 0.0f);
        if (pointerOnRow)
            PlaceTexture (loop, row, hoverHighlight, 0.0f);
    }
    c.drawnPosition = static_cast<float> (p);

    // A press in the column's empty space, above the first item or below the last, closes the
    // list.
    if (click && pressInside && ! clickOnRow)
        result = false;
    return result;
}
