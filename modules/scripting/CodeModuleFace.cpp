/*
 * Draws the module's panel and turns mouse and keys into edits of its program tree. DrawPanel
 * hands the keys to the editor before the text is drawn, so an edit shows in the same frame, and
 * takes its rectangles from LayOut. DrawEditor walks the editor's layout map and queues a glyph
 * sprite per character, shifting tree rows by the scroll position.
 */
#include "modules/scripting/CodeModule.h"

#include "modules/framework/PanelWidgets.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Sprite colours: alpha in the top byte, red in the low one.
    constexpr uint32_t textGrey = 0xff808080;
    constexpr uint32_t cursorYellow = 0xff30f0f0;

    Sprite Part (const Sprite& panel, float x, float y, float w, float h)
    {
        return { panel.x + x * panel.w, panel.y + y * panel.h, w * panel.w, h * panel.h };
    }
}

CodeModule::FaceLayout CodeModule::LayOut (const Sprite& panel)
{
    FaceLayout layout;
    // The header band of the standard face takes the top 0.22 of the panel.
    layout.editor = Part (panel, 0.01f, 0.23f, 0.98f, 0.46f);
    const auto& e = layout.editor;
    layout.text = { e.x + 0.025f * e.w, e.y + 0.025f * e.h, 0.93f * e.w, 0.95f * e.h };
    // Rows become fewer before they become too low: a panel 600 high leaves 262.2 for the text, so
    // 18 rows of about 14.6, while one 1000 high leaves 437, room for 31, and is held at 30. The
    // lower bound of 1 keeps the next division from meeting zero.
    layout.rows = std::clamp ((int32_t) std::floor (layout.text.h / smallestRowPixels), 1, visibleRows);
    layout.cellHeight = layout.text.h / (float) layout.rows;
    layout.cellWidth = cellWidthPerHeight * layout.cellHeight;
    layout.releaseKnob = Part (panel, 0.02f, 0.71f, 0.2f, 0.28f);
    layout.save = Part (panel, 0.25f, 0.78f, 0.14f, 0.14f);
    layout.holdSwitch = FitSquare (Part (panel, 0.2f, 0.71f, 0.6f, 0.28f));
    layout.kindReel = Part (panel, 0.62f, 0.72f, 0.36f, 0.26f);
    return layout;
}

void CodeModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    Render (area, mouse, loop);
    if (editor.Tree() != nullptr)
    {
        // HandleKey acts on the current node, so one is chosen before the first key and again
        // after each, which may have moved the cursor or deleted the node. Choosing also refreshes
        // the entry that DrawEditor lights.
        editor.ChooseCurrentNode();
        for (const KeyEvent& key : keys.events)
        {
            editor.HandleKey (key);
            editor.ChooseCurrentNode();
        }
    }
    const auto layout = LayOut (area);
    DrawEditor (layout, mouse, loop);

    if (kind.load() == pianoType)
    {
        HandleKnobMouse (*this, layout.releaseKnob, releaseParameter, mouse);
        Sprite knob = FitSquare (layout.releaseKnob);
        knob.meter = level.load();
        QueueTextured (loop, knob, parameterTextures[releaseParameter]);
        RegisterParameterArea (*this, 0, releaseParameter, knob);
    }
    PlaceToggle (*this, layout.holdSwitch, parameterTextures[switchParameter], switchParameter,
                 GetParameterValue (switchParameter, false) > 0.5f ? 1.0f : 0.0f, ' ', mouse);
    RegisterParameterArea (*this, 0, switchParameter, layout.holdSwitch);
    PlaceSlotMachineSelector (selector, &loop, layout.kindReel, selectorTexture, mouse, GetStyle(), -1);
}

void CodeModule::DrawEditor (const FaceLayout& layout, const MouseState& mouse, RenderLoop& loop)
{
    QueueTextured (loop, layout.editor, background);

    if (MouseInside (mouse, layout.editor))
        scroll = std::clamp (scroll + 4.0f * mouse.wheelY, lowestScroll, 0.0f);
    // Rounds to the nearest row: a scroll of -2.6 gives -3, so tree row 3 is drawn at the top.
    const auto scrollRows = (int32_t) std::floor (scroll + 0.5f);
    const Sprite& text = layout.text;
    auto& layer = loop.layers[loop.currentLayer == 1 ? 1 : 0];
    const auto place = [&] (char c, int32_t column, int32_t row, uint32_t colour, float highlight) {
        Texture* glyph = GlyphOf (c);
        const float x = text.x + (float) column * layout.cellWidth;
        // A cell that would cross the right edge is left out whole; the text is not clipped here.
        if (glyph == nullptr || x + layout.cellWidth > text.x + text.w)
            return;
        Sprite cell { x, text.y + (float) row * layout.cellHeight, layout.cellWidth, layout.cellHeight };
        cell.texture = glyph;
        cell.colour = colour;
        cell.meter = highlight;
        cell.texture->SetSize (cell.w, cell.h);
        layer.push_back (cell);
    };

    bool cursorShown = false;
    const TextTreeNode* current = editor.CurrentNode();
    const CodeLayoutEntry& currentEntry = editor.CurrentEntry();
    for (const auto& [node, entry] : editor.Layout())
    {
        const int32_t row = entry.row + scrollRows;
        if (row < 0 || row >= layout.rows)
            continue;
        // The three characters added here match the shift LayoutCodeTree gives a key's value; the
        // two must change together.
        const std::string shown = node->childCount == 1 ? node->name + " : " : node->name;
        // Lights the rows of the current node's whole subtree: row 4 with height 3 lights 4, 5 and
        // 6.
        const bool lit = current != nullptr && entry.row >= currentEntry.row && entry.row < currentEntry.row + currentEntry.height;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const int32_t column = entry.column + (int32_t) i;
            const bool underCursor = column == editor.cursorColumn && entry.row == editor.cursorRow;
            cursorShown = cursorShown || underCursor;
            place (shown[i], column, row, underCursor ? cursorYellow : textGrey, lit ? 1.0f : 0.0f);
        }
    }
    // With no character under the cursor, as on an empty row or past a name's end, an underscore
    // marks its cell.
    if (! cursorShown && editor.cursorRow + scrollRows >= 0 && editor.cursorRow + scrollRows < layout.rows)
        place ('_', editor.cursorColumn, editor.cursorRow + scrollRows, cursorYellow, 0.0f);

    // The thumb runs down the editor's right edge as the view scrolls.
    const auto& e = layout.editor;
    const float thumbH = 0.1f * e.h;
    // At a scroll of -36.5, half of the range, the thumb's top stands 0.45 of the editor's height
    // down.
    QueueTextured (loop, { e.x + 0.975f * e.w, e.y + (scroll / lowestScroll) * (e.h - thumbH), 0.015f * e.w, thumbH },
                   scrollThumb);
    QueueTextured (loop, layout.save, saveButton);
    // Saving comes after the loop over the layout map, since it rebuilds that map.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && MouseInside (mouse, layout.save))
        SaveProgram();
}
