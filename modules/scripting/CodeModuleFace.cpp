#include "modules/scripting/CodeModule.h"

#include "modules/framework/PanelWidgets.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <cmath>

namespace
{
    // Sprite colours: alpha in the top byte, red in the low one.
    constexpr uint32_t textGrey = 0xff808080;
    constexpr uint32_t cursorYellow = 0xff30f0f0;
}

void CodeModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    Render (area, mouse, loop);
    if (editor.Tree() != nullptr)
    {
        editor.ChooseCurrentNode();
        for (const KeyEvent& key : keys.events)
        {
            editor.HandleKey (key);
            editor.ChooseCurrentNode();
        }
    }
    DrawEditor (area, mouse, loop);

    const float x = area.x, y = area.y, w = area.w, h = area.h;
    if (kind.load() == pianoType)
    {
        const Sprite knobArea { x, y + 0.38f * h, w, 0.27f * h };
        HandleKnobMouse (*this, knobArea, releaseParameter, mouse);
        Sprite knob = FitSquare (knobArea);
        knob.meter = level.load();
        QueueTextured (loop, knob, parameterTextures[releaseParameter]);
    }
    PlaceSlotMachineSelector (selector, &loop, { x + 0.75f * w, y + 0.77f * h, 0.23f * w, 0.1f * h }, selectorTexture,
                              mouse, GetStyle(), -1);
}

void CodeModule::DrawEditor (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const float x = area.x, y = area.y, w = area.w, h = area.h;
    const Sprite editorArea { x, y, w, 0.66f * h };
    QueueTextured (loop, editorArea, background);

    scroll = std::clamp (scroll + 4.0f * mouse.wheelY, lowestScroll, 0.0f);
    const auto scrollRows = (int32_t) std::floor (scroll + 0.5f);
    const Sprite text { x + 0.025f * w, y + 0.025f * editorArea.h, 0.95f * w, 0.95f * editorArea.h };
    const float cellH = text.h / (float) visibleRows;
    const float cellW = cellWidthPerHeight * cellH;
    auto& layer = loop.layers[loop.currentLayer == 1 ? 1 : 0];
    const auto place = [&] (char c, int32_t column, int32_t row, uint32_t colour, float highlight) {
        Texture* glyph = GlyphOf (c);
        if (glyph == nullptr)
            return;
        Sprite cell { text.x + (float) column * cellW, text.y + (float) row * cellH, cellW, cellH };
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
        if (row < 0 || row >= visibleRows)
            continue;
        const std::string shown = node->childCount == 1 ? node->name + " : " : node->name;
        const bool lit = current != nullptr && entry.row >= currentEntry.row && entry.row < currentEntry.row + currentEntry.height;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const int32_t column = entry.column + (int32_t) i;
            const bool underCursor = column == editor.cursorColumn && entry.row == editor.cursorRow;
            cursorShown = cursorShown || underCursor;
            place (shown[i], column, row, underCursor ? cursorYellow : textGrey, lit ? 1.0f : 0.0f);
        }
    }
    if (! cursorShown)
        place ('_', editor.cursorColumn, editor.cursorRow + scrollRows, cursorYellow, 0.0f);

    QueueTextured (loop, { x + 0.7f * w, y + (scroll / -77.0f) * editorArea.h, 0.05f * w, 0.05f * editorArea.h },
                   scrollThumb);
    const Sprite save { x + 0.3f * w, y + 0.89f * editorArea.h, 0.2f * w, 0.1f * editorArea.h };
    QueueTextured (loop, save, saveButton);
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && MouseInside (mouse, save))
        SaveProgram();
}
