#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <map>
#include <vector>

struct RackLayoutNode;
struct SlotInfo;

// Every occupied slot by host id.
using HostMap = std::map<int, SlotInfo*>;

// What the placing reads beyond the tree and the host map.
class LayoutSource
{
public:
    virtual ~LayoutSource() = default;
    // The record of a slot by its index, or null.
    virtual const SlotInfo* GetSlot (int32_t slotIndex) = 0;
    // Whether a "Chain" module's switch is off.
    virtual bool IsChainOff (const SlotInfo& chain) = 0;
};

// One step of drawing the rack, in order: a module's view drawn into its cell, or a light record.
struct RackPlacement
{
    enum class Kind : uint8_t
    {
        module,
        // A module of the sixth chain as a full-width row: drawn without the inset and without an overlay.
        extraRow,
        light
    };

    Kind kind = Kind::module;
    int32_t hostId = 0;
    int32_t slotIndex = 0;
    // The module's cell, or the light's four values.
    Sprite cell;
    Sprite overlay;
    uint32_t colour = 0xff000000;
};

// The geometry of one frame's placing: the whole screen A, the rack row R (one row high; x and width those of the
// scrolled content), the scale (rows), the width unit and the panels' aspect.
struct RackFrame
{
    Sprite area;
    Sprite row;
    float scale = 1.0f;
    float unit = 0.85f;
    float aspect = 1.167f;
    bool wide = false;
    bool normalPatch = true;
};

// Places the modules of a rack layout tree in rows. Only the first five top-level chains are laid out; the sixth is
// shown as full-width rows once the rack has been slid far down. Placing reads nothing between frames.
class Layouter
{
public:
    virtual ~Layouter() = default;

    // The scale (rows) at which the rack fits the area, or 0 when the patch state gives it.
    virtual float FitScale (const Sprite&, const RackLayoutNode&, const HostMap&, LayoutSource&, bool)
    {
        return 0.0f;
    }
    // The widest row in width units, or 0 when the rack does not scroll.
    virtual float MeasureHeight (const RackLayoutNode&, const HostMap&, int, bool, float) { return 0.0f; }
    // Appends the frame's placements to out, which is emptied first.
    virtual void Place (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts,
                        LayoutSource& source, std::vector<RackPlacement>& out) = 0;

    // The light that marks row r.
    static RackPlacement RowLight (const RackFrame& frame, int32_t row);

protected:
    // The state of one placing call: the chain switch, the module colour and the head cell.
    struct NodeWalk
    {
        bool chainOff = false;
        uint32_t colour = 0xff000000;
        Sprite head;
    };

    void PlaceExtraChain (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts,
                          std::vector<RackPlacement>& out) const;
    // Applies the "Chain" rule for the child (with the "Mixer" rule when mixerFirst) and the child's colour.
    static const SlotInfo* ApplyNameRules (NodeWalk& walk, const RackLayoutNode& child, const HostMap& hosts,
                                           LayoutSource& source, int32_t& mixer, bool mixerRule);
    static void PlaceModule (NodeWalk& walk, const SlotInfo& info, const Sprite& cell, int32_t index, int32_t mixer,
                             std::vector<RackPlacement>& out);
    // The drawn width of a panel in a row, and how far it moves the row's cursor (a fraction of the row's width).
    static float PanelWidth (const RackFrame& frame, float panelWidth);
    static float PanelAdvance (const RackFrame& frame, float panelWidth);
    static const SlotInfo* Find (const HostMap& hosts, int32_t hostId);
    static bool IsModule (const RackLayoutNode& child, const HostMap& hosts);
    static bool IsChain (const RackLayoutNode& child);
};

// Patch state 0: the smallest scale (1.0 to 4.0 in tenths) at which every module fits the screen; modules flow left
// to right and wrap into the next row.
class AdaptiveLayouter final : public Layouter
{
public:
    float FitScale (const Sprite& area, const RackLayoutNode& tree, const HostMap& hosts, LayoutSource& source,
                    bool wide) override;
    void Place (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts, LayoutSource& source,
                std::vector<RackPlacement>& out) override;

private:
    struct Trial
    {
        Sprite area;
        float scale = 1.0f;
        float unit = 0.85f;
        float aspect = 1.167f;
        bool wide = false;
        const SlotInfo* slot32 = nullptr;
    };

    static bool TryLayout (const Trial& trial, const RackLayoutNode& node, float& cursor, int32_t& row,
                           const HostMap& hosts, int32_t depth);
    static bool AdvanceCursor (const Trial& trial, float& cursor, int32_t& row, float panelWidth);
    void FlowNode (const RackFrame& frame, const RackLayoutNode& node, float& cursor, int32_t& row,
                   const HostMap& hosts, LayoutSource& source, int32_t depth, int32_t& mixer,
                   std::vector<RackPlacement>& out);
    void FlowPanel (const RackFrame& frame, float panelWidth, float& cursor, int32_t& row, Sprite& cell) const;
};

// A fixed number of rows (the patch state, at least 1): each top-level chain continues in its row and the rows
// grow to the right. With three rows, rows 1 and 2 begin where chain 1 begins.
class ChainLayouter : public Layouter
{
public:
    float MeasureHeight (const RackLayoutNode& tree, const HostMap& hosts, int rows, bool normalPatch,
                         float unit) override;
    void Place (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts, LayoutSource& source,
                std::vector<RackPlacement>& out) override;

protected:
    struct Cursors
    {
        float x[3] {};
        float extent[3] {};
        int32_t row = 0;
        float& At (int32_t r) { return x[r < 2 ? r : 2]; }
        float& ExtentAt (int32_t r) { return extent[r < 2 ? r : 2]; }
    };

    virtual void MeasureNode (const RackLayoutNode& node, const HostMap& hosts, Cursors& c, int rows,
                              bool normalPatch, int32_t depth, int32_t& mixer, float unit);
    virtual void PlaceNode (const RackFrame& frame, const RackLayoutNode& node, Cursors& c, int rows,
                            const HostMap& hosts, LayoutSource& source, int32_t depth, int32_t& mixer,
                            std::vector<RackPlacement>& out);
};

// Two rows: the first module of every chain above, the rest of the chain below, except in chains that begin with a
// "Mixer", which stay above.
class TwoRowsLayouter final : public ChainLayouter
{
protected:
    void MeasureNode (const RackLayoutNode& node, const HostMap& hosts, Cursors& c, int rows, bool normalPatch,
                      int32_t depth, int32_t& mixer, float unit) override;
    void PlaceNode (const RackFrame& frame, const RackLayoutNode& node, Cursors& c, int rows, const HostMap& hosts,
                    LayoutSource& source, int32_t depth, int32_t& mixer, std::vector<RackPlacement>& out) override;
};
