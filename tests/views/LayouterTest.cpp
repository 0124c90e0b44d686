#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"
#include "ui/rack/Layouter.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

namespace
{
    // A rack of slots; every module panel is 3 units wide unless given, which in a row 116.7 pixels high (100 panel
    // heights at the aspect 1.167) makes it 85 pixels wide.
    struct Slots final : LayoutSource
    {
        SlotInfo& Add (int32_t id, const std::string& name = "Module", float width = 3.0f,
                       uint32_t colour = 0xff000000)
        {
            auto& info = slots.emplace_back();
            info.hostId.store (id);
            info.slotIndex.store (id);
            info.name = name;
            info.panelSize.width = width;
            info.panelSize.colour = colour;
            hosts[id] = &info;
            return info;
        }

        const SlotInfo* GetSlot (int32_t slot) override
        {
            for (const auto& info : slots)
                if (info.slotIndex.load() == slot)
                    return &info;
            return nullptr;
        }
        bool IsChainOff (const SlotInfo& chain) override { return off.count (chain.hostId.load()) != 0; }

        std::deque<SlotInfo> slots;
        HostMap hosts;
        std::set<int32_t> off;
    };

    RackLayoutNode Leaf (int32_t id)
    {
        RackLayoutNode node;
        node.hostId = id;
        return node;
    }

    RackLayoutNode Chain (std::initializer_list<int32_t> ids)
    {
        RackLayoutNode chain;
        for (const auto id : ids)
            chain.children.push_back (Leaf (id));
        return chain;
    }

    RackLayoutNode Root (std::initializer_list<RackLayoutNode> chains)
    {
        RackLayoutNode root;
        root.children = chains;
        return root;
    }

    RackFrame Frame (float scale, bool normalPatch = false)
    {
        RackFrame frame;
        frame.area.w = 1000.0f;
        frame.area.h = 600.0f;
        frame.row.y = 100.0f;
        frame.row.w = 1000.0f;
        frame.row.h = 116.7f;
        frame.scale = scale;
        frame.normalPatch = normalPatch;
        return frame;
    }

    struct Cell
    {
        int32_t id;
        float x;
        float y;
    };

    std::vector<RackPlacement> Modules (const std::vector<RackPlacement>& placed)
    {
        std::vector<RackPlacement> modules;
        for (const auto& p : placed)
            if (p.kind != RackPlacement::Kind::light)
                modules.push_back (p);
        return modules;
    }

    void ExpectCells (const std::vector<RackPlacement>& placed, const std::vector<Cell>& expected,
                      const std::string& what)
    {
        const auto modules = Modules (placed);
        ASSERT_EQ (modules.size(), expected.size()) << what;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE (what + ", cell " + std::to_string (i));
            EXPECT_EQ (modules[i].hostId, expected[i].id);
            EXPECT_NEAR (modules[i].cell.x, expected[i].x, 0.01);
            EXPECT_NEAR (modules[i].cell.y, expected[i].y, 0.01);
            EXPECT_NEAR (modules[i].cell.w, 85.0f, 0.01);
            EXPECT_NEAR (modules[i].cell.h, 116.7f, 0.001);
        }
    }
}

TEST (Layouters, PlaceEveryModuleInItsCell)
{
    Slots slots;
    for (int id = 1; id <= 6; ++id)
        slots.Add (id);
    slots.Add (10, "Mixer");
    const auto fiveChains = Root ({ Chain ({ 1 }), Chain ({ 2, 3 }), Chain ({ 4 }), Chain ({ 5 }), Chain ({ 6 }) });
    const float row1 = 216.7f, row2 = 333.4f;

    struct Case
    {
        const char* what;
        Layouter* layouter;
        RackLayoutNode tree;
        float scale;
        bool normalPatch;
        std::vector<Cell> cells;
    };
    ChainLayouter chains;
    TwoRowsLayouter twoRows;
    const Case cases[] {
        // Rows 1 and 2 begin where chain 1 begins; chain 4 goes back to row 0.
        { "three rows", &chains, fiveChains, 3.0f, false,
          { { 1, 0, 100 }, { 2, 85, 100 }, { 3, 170, 100 }, { 4, 85, row1 }, { 5, 85, row2 }, { 6, 255, 100 } } },
        { "two rows", &chains, fiveChains, 2.0f, false,
          { { 1, 0, 100 }, { 2, 85, 100 }, { 3, 170, 100 }, { 4, 0, row1 }, { 5, 255, 100 }, { 6, 85, row1 } } },
        { "one row", &chains, fiveChains, 1.0f, false,
          { { 1, 0, 100 }, { 2, 85, 100 }, { 3, 170, 100 }, { 4, 255, 100 }, { 5, 340, 100 }, { 6, 425, 100 } } },
        // A normal patch leaves an empty place (0.85 / 6 units, 14.17 pixels) at the start of the rack and of
        // every chain.
        { "one row, normal patch", &chains, Root ({ Chain ({ 1, 2 }), Chain ({ 3 }) }), 1.0f, true,
          { { 1, 28.333f, 100 }, { 2, 113.333f, 100 }, { 3, 212.5f, 100 } } },
        // The first module of a chain above, the rest below; a chain that begins with a mixer stays above.
        { "upper and lower rows", &twoRows, Root ({ Chain ({ 1, 2, 3 }), Chain ({ 10, 4, 5 }) }), 2.0f, false,
          { { 1, 0, 100 }, { 2, 0, row1 }, { 3, 85, row1 }, { 10, 85, 100 }, { 4, 170, 100 }, { 5, 255, 100 } } },
        // The lower row of a normal patch starts a place further on after every chain.
        { "upper and lower rows, normal patch", &twoRows, Root ({ Chain ({ 1, 2 }), Chain ({ 3, 4 }) }), 2.0f, true,
          { { 1, 0, 100 }, { 2, 0, row1 }, { 3, 85, 100 }, { 4, 99.167f, row1 } } },
    };
    for (const auto& c : cases)
    {
        std::vector<RackPlacement> placed;
        c.layouter->Place (Frame (c.scale, c.normalPatch), c.tree, slots.hosts, slots, placed);
        ExpectCells (placed, c.cells, c.what);
    }
}

TEST (Layouters, MeasureTheWidestRow)
{
    Slots slots;
    for (int id = 1; id <= 6; ++id)
        slots.Add (id);
    slots.Add (10, "Mixer");
    const auto fiveChains = Root ({ Chain ({ 1 }), Chain ({ 2, 3 }), Chain ({ 4 }), Chain ({ 5 }), Chain ({ 6 }) });
    ChainLayouter chains;
    TwoRowsLayouter twoRows;
    AdaptiveLayouter adaptive;
    EXPECT_NEAR (chains.MeasureHeight (fiveChains, slots.hosts, 1, false, 0.85f), 6 * 0.85f, 1e-5);
    // One empty place for the rack, one per chain and one more at the end.
    EXPECT_NEAR (chains.MeasureHeight (fiveChains, slots.hosts, 1, true, 0.85f), 6 * 0.85f + 7 * 0.85f / 6, 1e-5);
    EXPECT_NEAR (chains.MeasureHeight (fiveChains, slots.hosts, 3, false, 0.85f), 4 * 0.85f, 1e-5);
    const auto mixed = Root ({ Chain ({ 1, 2, 3 }), Chain ({ 10, 4, 5 }) });
    EXPECT_NEAR (twoRows.MeasureHeight (mixed, slots.hosts, 2, false, 0.85f), 4 * 0.85f, 1e-5);
    EXPECT_EQ (adaptive.MeasureHeight (mixed, slots.hosts, 2, false, 0.85f), 0.0f);
    // A module that is not in the host map takes no room.
    EXPECT_NEAR (chains.MeasureHeight (Root ({ Chain ({ 1, 99, 2 }) }), slots.hosts, 1, false, 0.85f), 1.7f, 1e-5);
}

TEST (Layouters, HeadsAndOverlaysFollowTheMixer)
{
    Slots slots;
    for (int id = 1; id <= 3; ++id)
        slots.Add (id);
    slots.Add (10, "Mixer");
    TwoRowsLayouter twoRows;
    std::vector<RackPlacement> placed;
    twoRows.Place (Frame (2.0f), Root ({ Chain ({ 10, 1, 2 }) }), slots.hosts, slots, placed);
    const auto modules = Modules (placed);
    ASSERT_EQ (modules.size(), 3u);
    // Module 1 (after the mixer) is the head: its cell from 0.115 down, 0.81 high.
    const float headY = 100.0f + 0.115f * 116.7f;
    const float eighth = 0.81f * 116.7f / 8.0f;
    // Module 2 (index 2) gets the first eighth of the head; the head itself the eighth just above.
    EXPECT_NEAR (modules[2].overlay.x, 85.0f + 0.03f * 85.0f, 0.01);
    EXPECT_NEAR (modules[2].overlay.y, headY + 0.035f * eighth, 0.01);
    EXPECT_NEAR (modules[2].overlay.w, 0.94f * 85.0f, 0.01);
    EXPECT_NEAR (modules[2].overlay.h, 0.93f * eighth, 0.01);
    EXPECT_NEAR (modules[1].overlay.y, headY - eighth + 0.035f * eighth, 0.01);
}

TEST (Layouters, ColoursCarryOnAndASwitchedOffChainIsGrey)
{
    Slots slots;
    slots.Add (5, "Chain");
    slots.Add (1, "Module", 3.0f, 0xffff0000);
    slots.Add (2);
    slots.Add (3, "Module", 3.0f, 0x80000000);
    ChainLayouter chains;
    const auto tree = Root ({ Chain ({ 5, 1, 2, 3 }) });
    std::vector<RackPlacement> placed;
    chains.Place (Frame (1.0f), tree, slots.hosts, slots, placed);
    auto modules = Modules (placed);
    ASSERT_EQ (modules.size(), 4u);
    // Black (colour bytes all zero) is no colour: the module keeps the colour of the one before it.
    EXPECT_EQ (modules[0].colour, 0xff000000u);
    EXPECT_EQ (modules[1].colour, 0xffff0000u);
    EXPECT_EQ (modules[2].colour, 0xffff0000u);
    EXPECT_EQ (modules[3].colour, 0xffff0000u);

    slots.off.insert (5);
    chains.Place (Frame (1.0f), tree, slots.hosts, slots, placed);
    modules = Modules (placed);
    for (const auto& m : modules)
        EXPECT_EQ (m.colour, 0xff1a1a1au);
}

TEST (Layouters, TheSixthChainShowsAsRowsOnlyWhenSlidFarDownAndTheSeventhNever)
{
    Slots slots;
    for (int id = 1; id <= 9; ++id)
        slots.Add (id);
    const auto tree = Root ({ Chain ({ 1 }), Chain ({ 2 }), Chain ({ 3 }), Chain ({ 4 }), Chain ({ 5 }),
                              Chain ({ 6, 7 }), Chain ({ 8 }) });
    ChainLayouter chains;
    std::vector<RackPlacement> placed;
    chains.Place (Frame (1.0f), tree, slots.hosts, slots, placed);
    EXPECT_EQ (Modules (placed).size(), 5u);

    auto slid = Frame (1.0f);
    slid.row.y = 501.0f;
    chains.Place (slid, tree, slots.hosts, slots, placed);
    const auto modules = Modules (placed);
    ASSERT_EQ (modules.size(), 7u);
    for (int j = 0; j < 2; ++j)
    {
        EXPECT_EQ (modules[(size_t) j].kind, RackPlacement::Kind::extraRow);
        EXPECT_EQ (modules[(size_t) j].hostId, 6 + j);
        EXPECT_EQ (modules[(size_t) j].colour, 0xff229977u);
        EXPECT_NEAR (modules[(size_t) j].cell.y, j * 600.0f / 7.0f, 1e-3);
        EXPECT_NEAR (modules[(size_t) j].cell.h, 600.0f / 7.0f, 1e-3);
        EXPECT_EQ (modules[(size_t) j].cell.w, 1000.0f);
    }
    for (const auto& m : modules)
        EXPECT_NE (m.hostId, 8);
}

TEST (Layouters, AdaptiveScaleIsTheFirstThatFits)
{
    Slots slots;
    for (int id = 1; id <= 4; ++id)
        slots.Add (id);
    slots.Add (9, "Huge", 40.0f);
    Sprite area;
    area.w = 1000.0f;
    area.h = 600.0f;
    AdaptiveLayouter adaptive;
    // At scale 1 a row is 400 pixels high and a panel 291 wide: three fit; four first fit side by side at 1.3
    // (243 wide each), since a second row never fits below 1.98.
    EXPECT_FLOAT_EQ (adaptive.FitScale (area, Root ({ Chain ({ 1, 2, 3 }) }), slots.hosts, slots, false), 1.0f);
    EXPECT_NEAR (adaptive.FitScale (area, Root ({ Chain ({ 1, 2, 3, 4 }) }), slots.hosts, slots, false), 1.3f, 1e-4);
    // A panel wider than the screen at every scale: 4.
    EXPECT_FLOAT_EQ (adaptive.FitScale (area, Root ({ Chain ({ 9 }) }), slots.hosts, slots, false), 4.0f);

    // Flowing wraps a module that would leave the screen into the next row.
    auto frame = Frame (2.0f);
    frame.row.w = 300.0f;
    std::vector<RackPlacement> placed;
    adaptive.Place (frame, Root ({ Chain ({ 1, 2, 3, 4 }) }), slots.hosts, slots, placed);
    const auto modules = Modules (placed);
    ASSERT_EQ (modules.size(), 4u);
    // 85 pixels wide, so the advance is 85 / 300 of the row: 0, 85, 170, 255 fit in 1000 pixels.
    EXPECT_NEAR (modules[3].cell.x, 255.0f, 0.01);
    frame.area.w = 300.0f;
    adaptive.Place (frame, Root ({ Chain ({ 1, 2, 3, 4 }) }), slots.hosts, slots, placed);
    const auto wrapped = Modules (placed);
    EXPECT_NEAR (wrapped[3].cell.x, 0.0f, 0.01);
    EXPECT_NEAR (wrapped[3].cell.y, 216.7f, 0.01);
}
