/*
 * Turns a tree of modules and chains into rectangles for drawing a rack. Three layouters walk the
 * same tree: the adaptive one flows panels into as many rows as they need, the chain one gives
 * chains rows in turn, and the two-row one splits modules between an upper and a lower row.
 * FitScale and MeasureHeight walk without output and Place walks again to emit cells, so both
 * walks must treat a node alike. Cursors, rows and the mixer index pass by reference through the
 * recursion, while each node has its own NodeWalk for colour, chain state and head.
 */
#include "ui/rack/Layouter.h"

#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t chainOffGrey = 0xff1a1a1a;
    constexpr uint32_t extraRowColour = 0xff229977;
    // Only these top-level chains are laid out; the one after them is the extra chain.
    constexpr size_t laidOutChains = 5;

    // The alpha byte is ignored, so opaque black counts as no colour.
    bool HasColour (uint32_t colour) { return (colour & 0x00ffffffu) != 0; }

    size_t WalkedChildren (const RackLayoutNode& node, int32_t depth)
    {
        return depth == 0 ? std::min (node.children.size(), laidOutChains) : node.children.size();
    }
}

RackPlacement Layouter::RowLight (const RackFrame& frame, int32_t row)
{
    RackPlacement light;
    light.kind = RackPlacement::Kind::light;
    light.cell.x = 0.5f;
    // A share of the area's height, unlike module cells: with row.h 100, row.y 50 and area.h 400,
    // row 1 gives (80 + 50) / 400 = 0.325.
    light.cell.y = static_cast<float> (((row - 0.2) * frame.row.h + frame.row.y) / frame.area.h);
    light.cell.w = 1.0f;
    light.cell.h = 0.075f;
    return light;
}

const SlotInfo* Layouter::Find (const HostMap& hosts, int32_t hostId)
{
    const auto found = hosts.find (hostId);
    return found != hosts.end() ? found->second : nullptr;
}

bool Layouter::IsModule (const RackLayoutNode& child, const HostMap& hosts)
{
    // A child with an id that hosts lacks is neither module nor chain, so the walks pass over it
    // and its children.
    return child.hostId != 0 && Find (hosts, child.hostId) != nullptr;
}

bool Layouter::IsChain (const RackLayoutNode& child)
{
    return child.hostId == 0 && ! child.children.empty();
}

float Layouter::PanelWidth (const RackFrame& frame, float panelWidth)
{
    const float wm = panelWidth / 3.0f * frame.unit;
    // From a row width of 100 up, row.w cancels out: width 12 with unit 1 gives wm = 4, and row.h
    // / aspect = 10 makes the panel 40 wide. Below 100 the panel shrinks with the row.
    const float rel = wm / std::max (frame.row.w, 100.0f) * (frame.row.h / frame.aspect);
    return rel == 0.0f ? 0.0f : rel * frame.row.w;
}

float Layouter::PanelAdvance (const RackFrame& frame, float panelWidth)
{
    const float wm = panelWidth / 3.0f * frame.unit;
    // The step is a share of the row's width, without PanelWidth's floor of 100. A panel 40 wide
    // in a row 200 wide advances by 0.2.
    return frame.row.w > 0.0f ? wm / frame.row.w * (frame.row.h / frame.aspect) : 0.0f;
}

// Runs before the panel is placed, so a module's own name and colour already apply to it. Both
// settings stick for the siblings that follow: chainOff for the rest of the node, the colour until
// another panel brings one.
const SlotInfo* Layouter::ApplyNameRules (NodeWalk& walk, const RackLayoutNode& child, const HostMap& hosts,
                                          LayoutSource& source, int32_t& mixer, bool mixerRule)
{
    const SlotInfo* info = child.hostId != 0 ? Find (hosts, child.hostId) : nullptr;
    if (info == nullptr)
        return nullptr;
    if (info->name == "Chain" && source.IsChainOff (*info))
        walk.chainOff = true;
    if (mixerRule && info->name == "Mixer")
        mixer = 1;
    if (HasColour (info->panelSize.colour))
        walk.colour = info->panelSize.colour;
    return info;
}

void Layouter::PlaceModule (NodeWalk& walk, const SlotInfo& info, const Sprite& cell, int32_t index, int32_t mixer,
                            std::vector<RackPlacement>& out)
{
    // The module whose index equals mixer becomes the head that later overlays stack against.
    if (index == mixer)
    {
        walk.head = cell;
        walk.head.y = cell.y + 0.115f * cell.h;
        walk.head.h = 0.81f * cell.h;
    }
    RackPlacement placed;
    placed.hostId = info.hostId.load();
    placed.slotIndex = info.slotIndex.load();
    placed.cell = cell;
    placed.colour = walk.chainOff ? chainOffGrey : walk.colour;
    const float eighth = walk.head.h / 8.0f;
    // The first module after the head takes slot 0. With mixer 1, index 3 and a head 80 high, top
    // lies 10 below the head's upper edge; the overlay starts 0.35 further down and is 9.3 high.
    const float top = walk.head.y + static_cast<float> (index - mixer - 1) * eighth;
    placed.overlay.x = walk.head.x + 0.03f * walk.head.w;
    placed.overlay.y = top + 0.035f * eighth;
    placed.overlay.w = 0.94f * walk.head.w;
    placed.overlay.h = 0.93f * eighth;
    out.push_back (placed);
}

void Layouter::PlaceExtraChain (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts,
                                std::vector<RackPlacement>& out) const
{
    const Sprite& a = frame.area;
    if (! (frame.row.y > 0.5f * a.w) || tree.children.size() < 6 || tree.children[5].children.empty())
        return;
    const auto& chain = tree.children[5].children;
    for (size_t j = 0; j < chain.size(); ++j)
    {
        const SlotInfo* info = chain[j].hostId != 0 ? Find (hosts, chain[j].hostId) : nullptr;
        if (info == nullptr)
            continue;
        RackPlacement row;
        row.kind = RackPlacement::Kind::extraRow;
        row.hostId = info->hostId.load();
        row.slotIndex = info->slotIndex.load();
        row.colour = HasColour (info->panelSize.colour) ? info->panelSize.colour : extraRowColour;
        row.cell.x = a.x;
        // Rows are sevenths of the area: at a height of 700, entry 2 starts 200 down. Entries with
        // no host are skipped but still use up their index, which leaves a gap.
        row.cell.y = a.y + static_cast<float> (j) * a.h / 7.0f;
        row.cell.w = a.w;
        row.cell.h = a.h / 7.0f;
        out.push_back (row);
    }
}

//==============================================================================
float AdaptiveLayouter::FitScale (const Sprite& area, const RackLayoutNode& tree, const HostMap& hosts,
                                  LayoutSource& source, bool wide)
{
    Trial trial;
    trial.wide = wide;
    const SlotInfo* slot32 = source.GetSlot (32);
    trial.slot32 = slot32 != nullptr && slot32->hostId.load() != 0 ? slot32 : nullptr;
    const float d = wide ? 0.2f : 0.5f;
    // The first scale that fits wins, so the result is the smallest step that works. The bound of
    // 4.01 leaves room for rounding in the repeated 0.1, so that 4.0 is still tried.
    for (float s = 1.0f; s < 4.01f; s = static_cast<float> (s + 0.1f))
    {
        // One row takes k of the area's height. Wide at s = 1, k is 1 / 1.2, so the rows start a
        // sixth down and fill the other five sixths; with d = 0.5 some height stays free below.
        const float k = 1.0f / (d + s);
        trial.scale = s;
        trial.area = area;
        trial.area.y = area.y + 0.2f * k * area.h;
        trial.area.h = k * s * area.h;
        float cursor = 0.0f;
        int32_t row = 0;
        if (TryLayout (trial, tree, cursor, row, hosts, 0))
            return s;
    }
    return 4.0f;
}

bool AdaptiveLayouter::TryLayout (const Trial& trial, const RackLayoutNode& node, float& cursor, int32_t& row,
                                  const HostMap& hosts, int32_t depth)
{
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        if (IsModule (child, hosts))
        {
            if (! AdvanceCursor (trial, cursor, row, Find (hosts, child.hostId)->panelSize.width))
                return false;
            // FlowNode puts slot 32 behind the first top-level module in the same way; if the two
            // differ, a scale that passes here could overflow when placed.
            if (depth == 0 && i == 0 && trial.wide && trial.slot32 != nullptr
                && ! AdvanceCursor (trial, cursor, row, trial.slot32->panelSize.width))
                return false;
        }
        else if (IsChain (child) && ! TryLayout (trial, child, cursor, row, hosts, depth + 1))
            return false;
    }
    return true;
}

bool AdaptiveLayouter::AdvanceCursor (const Trial& trial, float& cursor, int32_t& row, float panelWidth)
{
    const Sprite& t = trial.area;
    const float wm = panelWidth / 3.0f * trial.unit;
    const float q = t.h / trial.scale;
    const float pw = wm / std::max (t.w, 100.0f) * (q / trial.aspect) * t.w;
    const float x = t.x + cursor * t.w;
    if (x + pw > t.x + t.w)
    {
        ++row;
        cursor = 0.0f;
        if (pw > t.w)
            return false;
    }
    const float y = t.y + static_cast<float> (row) * q;
    // The 1 % slack absorbs rounding at the last row. With t.y = 0, t.h = 250 and scale 2.5, q is
    // 100: a second row ends at 200 and passes, a third would end at 300, beyond 252.5.
    if (y + q > (t.y + t.h) * 1.01f)
        return false;
    cursor += wm / t.w * (q / trial.aspect);
    return true;
}

void AdaptiveLayouter::Place (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts,
                              LayoutSource& source, std::vector<RackPlacement>& out)
{
    out.clear();
    float cursor = 0.0f;
    int32_t row = 0;
    int32_t mixer = 0;
    FlowNode (frame, tree, cursor, row, hosts, source, 0, mixer, out);
}

void AdaptiveLayouter::FlowPanel (const RackFrame& frame, float panelWidth, float& cursor, int32_t& row,
                                  Sprite& cell) const
{
    const Sprite& r = frame.row;
    cell.w = PanelWidth (frame, panelWidth);
    cell.h = r.h;
    cell.x = r.x + cursor * r.w;
    cell.y = r.y + static_cast<float> (row) * r.h;
    // No panel is refused here, so staying inside the area depends on the scale behind the frame.
    // With row and area 200 wide from x = 0, a 40-wide panel at cursor 0.9 would end at 220; it
    // starts the next row and leaves the cursor at 0.2.
    if (cell.x + cell.w > frame.area.x + frame.area.w)
    {
        ++row;
        cursor = 0.0f;
        cell.x = r.x;
        cell.y = r.y + static_cast<float> (row) * r.h;
    }
    cursor += PanelAdvance (frame, panelWidth);
}

void AdaptiveLayouter::FlowNode (const RackFrame& frame, const RackLayoutNode& node, float& cursor, int32_t& row,
                                 const HostMap& hosts, LayoutSource& source, int32_t depth, int32_t& mixer,
                                 std::vector<RackPlacement>& out)
{
    if (depth == 0)
        PlaceExtraChain (frame, node, hosts, out);
    NodeWalk walk;
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        const auto index = static_cast<int32_t> (i);
        const SlotInfo* info = ApplyNameRules (walk, child, hosts, source, mixer, true);
        if (info != nullptr)
        {
            Sprite cell;
            FlowPanel (frame, info->panelSize.width, cursor, row, cell);
            PlaceModule (walk, *info, cell, index, mixer, out);

            const SlotInfo* slot32 = depth == 0 && i == 0 && frame.wide ? source.GetSlot (32) : nullptr;
            if (slot32 != nullptr && slot32->hostId.load() != 0)
            {
                RackPlacement placed;
                placed.hostId = slot32->hostId.load();
                placed.slotIndex = slot32->slotIndex.load();
                FlowPanel (frame, slot32->panelSize.width, cursor, row, placed.cell);
                placed.colour = walk.chainOff ? chainOffGrey : walk.colour;
                placed.overlay = walk.head;
                placed.overlay.h = walk.head.h / 6.0f;
                // Slot 32 sits above the head in steps of a sixth: one step up with mixer 0, two
                // with mixer 1.
                placed.overlay.y = walk.head.y + static_cast<float> (-mixer - 1) * walk.head.h / 6.0f;
                out.push_back (placed);
            }
        }
        else if (IsChain (child))
        {
            out.push_back (RowLight (frame, row));
            FlowNode (frame, child, cursor, row, hosts, source, depth + 1, mixer, out);
            // A Mixer found inside the chain must not shift the overlays of the siblings after it.
            mixer = 0;
        }
    }
}

//==============================================================================
float ChainLayouter::MeasureHeight (const RackLayoutNode& tree, const HostMap& hosts, int rows, bool normalPatch,
                                    float unit)
{
    Cursors c;
    int32_t mixer = 0;
    rows = std::max (1, rows);
    MeasureNode (tree, hosts, c, rows, normalPatch, 0, mixer, unit);
    if (normalPatch)
        c.ExtentAt (c.row) += unit / 6.0f;
    return std::max ({ c.extent[0], c.extent[1], c.extent[2] });
}

void ChainLayouter::MeasureNode (const RackLayoutNode& node, const HostMap& hosts, Cursors& c, int rows,
                                 bool normalPatch, int32_t depth, int32_t& mixer, float unit)
{
    // Each node, nested ones too, opens with a sixth of a unit, matched by the indent in
    // PlaceNode.
    if (normalPatch)
        c.ExtentAt (c.row) += unit / 6.0f;
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        if (IsModule (child, hosts))
            c.ExtentAt (c.row) += Find (hosts, child.hostId)->panelSize.width / 3.0f * unit;
        else if (IsChain (child))
        {
            // Chains 0 and 1 stay in the current row and later ones take the rows in turn. From
            // row 0 of three, chains 2, 3 and 4 go to rows 1, 2 and 0, unless a nested chain moves
            // the row as well.
            if (i >= 2)
                c.row = (c.row + 1) % rows;
            // With three rows, the other two start level with what row 0 holds before chain 1 is
            // added, so chains moved there begin to the right of it.
            if (i == 1 && rows == 3)
                c.extent[1] = c.extent[2] = c.extent[0];
            MeasureNode (child, hosts, c, rows, normalPatch, depth + 1, mixer, unit);
        }
    }
}

void ChainLayouter::Place (const RackFrame& frame, const RackLayoutNode& tree, const HostMap& hosts,
                           LayoutSource& source, std::vector<RackPlacement>& out)
{
    out.clear();
    Cursors c;
    int32_t mixer = 0;
    // Halves round away from zero, so a scale of 2.5 gives three rows.
    const int rows = std::max (1, static_cast<int> (std::lround (frame.scale)));
    PlaceNode (frame, tree, c, rows, hosts, source, 0, mixer, out);
}

void ChainLayouter::PlaceNode (const RackFrame& frame, const RackLayoutNode& node, Cursors& c, int rows,
                               const HostMap& hosts, LayoutSource& source, int32_t depth, int32_t& mixer,
                               std::vector<RackPlacement>& out)
{
    const Sprite& r = frame.row;
    if (depth == 0)
        PlaceExtraChain (frame, node, hosts, out);
    if (frame.normalPatch && r.w > 0.0f)
        c.At (c.row) += frame.unit / 6.0f / r.w * (r.h / frame.aspect);
    NodeWalk walk;
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        const SlotInfo* info = ApplyNameRules (walk, child, hosts, source, mixer, true);
        if (info != nullptr)
        {
            Sprite cell;
            cell.x = r.x + c.At (c.row) * r.w;
            cell.y = r.y + static_cast<float> (c.row) * r.h;
            cell.w = PanelWidth (frame, info->panelSize.width);
            cell.h = r.h;
            PlaceModule (walk, *info, cell, static_cast<int32_t> (i), mixer, out);
            c.At (c.row) += PanelAdvance (frame, info->panelSize.width);
        }
        else if (IsChain (child))
        {
            // Rows must move exactly as in MeasureNode, or the measured extents no longer match.
            // The light comes after the move, so it lands on the new row.
            if (i >= 2)
            {
                c.row = (c.row + 1) % rows;
                out.push_back (RowLight (frame, c.row));
            }
            if (i == 1 && rows == 3)
                c.x[1] = c.x[2] = c.x[0];
            PlaceNode (frame, child, c, rows, hosts, source, depth + 1, mixer, out);
            mixer = 0;
        }
    }
}

//==============================================================================
void TwoRowsLayouter::MeasureNode (const RackLayoutNode& node, const HostMap& hosts, Cursors& c, int rows,
                                   bool normalPatch, int32_t depth, int32_t& mixer, float unit)
{
    // With mixer at 0, the first module goes to the upper row. If it is a Mixer, the modules after
    // it stay there until a chain resets mixer; otherwise they go to the lower row. The order A,
    // Mixer, B puts A above and the other two below.
    bool upper = true;
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        if (IsModule (child, hosts))
        {
            const SlotInfo* info = Find (hosts, child.hostId);
            c.extent[upper ? 0 : 1] += info->panelSize.width / 3.0f * unit;
            if (mixer == 0)
            {
                if (info->name == "Mixer")
                    mixer = 1;
                else
                    upper = false;
            }
        }
        else if (IsChain (child))
        {
            MeasureNode (child, hosts, c, rows, normalPatch, depth + 1, mixer, unit);
            mixer = 0;
        }
    }
    if (normalPatch)
        c.extent[1] += unit / 6.0f;
}

void TwoRowsLayouter::PlaceNode (const RackFrame& frame, const RackLayoutNode& node, Cursors& c, int rows,
                                 const HostMap& hosts, LayoutSource& source, int32_t depth, int32_t& mixer,
                                 std::vector<RackPlacement>& out)
{
    const Sprite& r = frame.row;
    if (depth == 0)
        PlaceExtraChain (frame, node, hosts, out);
    out.push_back (RowLight (frame, 0));
    bool upper = true;
    NodeWalk walk;
    for (size_t i = 0; i < WalkedChildren (node, depth); ++i)
    {
        const auto& child = node.children[i];
        // Passing false leaves mixer unchanged until the panel is placed. With mixer at 0, a Mixer
        // at index 0 therefore becomes the head, and a module at index 1 then takes the head over.
        const SlotInfo* info = ApplyNameRules (walk, child, hosts, source, mixer, false);
        if (info != nullptr)
        {
            // Bound before upper can change, so the advance below counts for the row the panel
            // stands in.
            float& cursor = c.x[upper ? 0 : 1];
            Sprite cell;
            cell.x = r.x + cursor * r.w;
            cell.y = upper ? r.y : r.y + r.h;
            cell.w = PanelWidth (frame, info->panelSize.width);
            cell.h = r.h;
            PlaceModule (walk, *info, cell, static_cast<int32_t> (i), mixer, out);
            cursor += PanelAdvance (frame, info->panelSize.width);
            if (mixer == 0)
            {
                if (info->name == "Mixer")
                    mixer = 1;
                else
                {
                    out.push_back (RowLight (frame, c.row));
                    upper = false;
                }
            }
        }
        else if (IsChain (child))
        {
            if (i >= 2)
                out.push_back (RowLight (frame, c.row));
            PlaceNode (frame, child, c, rows, hosts, source, depth + 1, mixer, out);
            mixer = 0;
        }
    }
    // Added after the node's children, as in MeasureNode, so it shifts what a following chain puts
    // in the lower row.
    if (frame.normalPatch && r.w > 0.0f)
        c.x[1] += frame.unit / 6.0f / r.w * (r.h / frame.aspect);
}
