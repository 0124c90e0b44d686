#pragma once

#include "ui/views/ScrollState.h"

#include <atomic>
#include <cstdint>
#include <string>

class RenderLoop;
class Texture;
struct MouseState;
struct Sprite;
struct Style;

// A small reel of item texts that the user spins by dragging; the item in the centre row is the choice. The
// subclass supplies the items and applies a choice, which happens only when the reel settles on a new whole row.
class SlotMachineSelector
{
public:
    explicit SlotMachineSelector (int32_t rowsSetting);
    virtual ~SlotMachineSelector() = default;

    virtual void DrawBackground (Texture* texture, const Style* style);
    virtual void DrawItem (int32_t item, Texture* texture, const Style* style, double offset);
    // 1 when the press position lies in the area, else 0.
    virtual float HitTest (const Sprite& area, const MouseState& mouse);
    virtual int32_t Count() = 0;
    virtual std::string ItemText (int32_t item) = 0;
    // True when the subclass takes a click on the reel itself; the reel is then left alone for the frame.
    virtual bool HandleClick() { return false; }
    virtual void DoAction (int32_t item) = 0;
    virtual int32_t Current() = 0;

    // Has the reel laid out again on the next frame.
    void Invalidate() { valid.store (false); }

    std::atomic<bool> valid { false };
    ScrollState reel;
    int32_t rowsSetting;
    int32_t syncedItem = -1;
};

// The reel on a filled dark panel.
class DarkSlotMachineSelector : public SlotMachineSelector
{
public:
    using SlotMachineSelector::SlotMachineSelector;

    void DrawBackground (Texture* texture, const Style* style) override;
    void DrawItem (int32_t item, Texture* texture, const Style* style, double offset) override;
};

// Draws the reel into the area and turns the frame's mouse into choices; current is the item to show, or -1 to ask
// the selector.
void PlaceSlotMachineSelector (SlotMachineSelector& selector, RenderLoop* loop, const Sprite& area,
                               Texture* texture, const MouseState& mouse, const Style* style, int32_t current);

// The reel's motion: a drag with the left button (or, with leftButtonDrag false, the right one), inertia and easing
// onto whole rows. Returns the live position.
double SlotMachineScroll (ScrollState& reel, const MouseState& mouse, bool leftButtonDrag, bool pressGrabs,
                          const Sprite& area);
