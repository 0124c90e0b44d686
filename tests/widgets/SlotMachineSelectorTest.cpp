/*
 * Drives the reel of a slot machine selector frame by frame and checks where it stops and which
 * item it then applies; the last test covers the list view over the same selector. Items supplies
 * numbered texts and records what is applied, and applying an item also makes it the current one.
 * Frame hands one mouse state to the placing function, and Spin chains press, drag, release and
 * idle frames, since the reel's position lives in the selector and carries over between frames.
 */
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/RenderComponent.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    class Items : public SkelmorModule::SlotMachineSelector
    {
    public:
        Items (int rows, int count) : SlotMachineSelector (rows)
        {
            for (int i = 0; i < count; ++i)
                items.push_back ("Item " + std::to_string (i));
        }

        int32_t Count() override { return static_cast<int32_t> (items.size()); }
        std::string ItemText (int32_t i) override { return i >= 0 && i < Count() ? items[static_cast<size_t> (i)] : ""; }
        bool HandleClick() override { return takeClicks; }
        void DoAction (int32_t item) override
        {
            actions.push_back (item);
            current = item;
        }
        int32_t Current() override { return current; }

        std::vector<std::string> items;
        std::vector<int> actions;
        int current = 0;
        bool takeClicks = false;
    };

    struct Reel : ::testing::Test
    {
        // The last argument is the index of a new current item; -1 names none, so the reel keeps
        // the place it has reached.
        void Frame (Items& items, const MouseState& mouse) { PlaceSlotMachineSelector (items, &loop, area, &texture, mouse, nullptr, -1); }

        // Press at the centre, drag by total pixels in steps, release, then let the reel come to rest.
        void Spin (Items& items, int total, int steps)
        {
            Frame (items, Gesture::Press (50, 45));
            // total should be a multiple of steps: the movement per frame is an integer division,
            // and a remainder would make the frames add up to less than the drag distance.
            for (int i = 1; i <= steps; ++i)
                Frame (items, Gesture::Drag (50, 45, 0, total * i / steps, total / steps));
            MouseState release;
            release.x = 50;
            release.y = 45;
            release.dragReleased = 1;
            Frame (items, release);
            for (int i = 0; i < 400; ++i)
                Frame (items, MouseState {});
        }

        FakeRenderLoop loop;
        RecordingTexture texture;
        Sprite area = Rect (0, 0, 100, 90);
    };
}

TEST_F (Reel, LimitsLetEitherEndReachTheCentreRow)
{
    Items items (3, 10);
    Frame (items, MouseState {});
    // An item sits in the row given by the position plus its index, and the centre row is 1. So
    // position 1 centres item 0, and -8 centres item 9.
    EXPECT_DOUBLE_EQ (items.reel.lower, -8.0);
    EXPECT_DOUBLE_EQ (items.reel.upper, 1.0);
    EXPECT_DOUBLE_EQ (items.reel.position, 1.0);
    // Only the rows in view are drawn: items 0 and 1 at position 1.
    EXPECT_EQ (texture.Find ("DrawText").size(), 2u);
}

TEST_F (Reel, ADragAppliesTheChoiceOnceWhenTheReelSettles)
{
    Items items (3, 10);
    Frame (items, MouseState {});
    Spin (items, -40, 4); // a flick upwards that coasts, eases and comes to rest
    const double p = items.reel.position;
    EXPECT_DOUBLE_EQ (p, std::round (p));
    EXPECT_LT (p, 0.0);
    ASSERT_EQ (items.actions.size(), 1u);
    // Coasting carries the reel past the 40 px of the drag, so the expected item is worked out
    // from where it rests: at position p the centre row shows item 1 - p.
    const int expected = static_cast<int> (1 - std::lround (p));
    EXPECT_EQ (items.actions[0], expected);
    EXPECT_EQ (items.syncedItem, expected);

    // A slow drag of exactly one row settles on the release frame.
    Items slow (3, 10);
    Frame (slow, MouseState {});
    Frame (slow, Gesture::Press (50, 45));
    // Thirty frames of one pixel make one row of 30 px, so position 1 becomes 0 and item 1 is
    // centred at the release with nothing left to ease.
    for (int i = 1; i <= 30; ++i)
        Frame (slow, Gesture::Drag (50, 45, 0, -i, -1));
    MouseState release;
    release.dragReleased = 1;
    release.x = 50;
    release.y = 45;
    Frame (slow, release);
    EXPECT_EQ (slow.actions, std::vector<int> { 1 });
}

TEST_F (Reel, DraggingPastTheEndStopsJustBeyondTheLimitAndWraps)
{
    Items items (4, 5);
    Frame (items, MouseState {});
    Frame (items, Gesture::Press (50, 45));
    Frame (items, Gesture::Drag (50, 45, 0, -900, -900));
    // However far 900 px would lead, the reel is held 0.02 of a row past its lower limit of -3;
    // once released it returns to -3.
    EXPECT_NEAR (items.reel.position, -3.02, 1e-9);
    Spin (items, 0, 1);
    EXPECT_DOUBLE_EQ (items.reel.position, -3.0);
    ASSERT_FALSE (items.actions.empty());
    // Position -3 puts item 4 in row 1, so row 2 would need item 5. That is one past the end of
    // five items and wraps to 0.
    EXPECT_EQ (items.actions.back(), 0);
}

TEST_F (Reel, AClickTheSelectorTakesDrawsNoReel)
{
    Items items (1, 4);
    items.takeClicks = true;
    Frame (items, Gesture::Click (10, 10));
    // A true result from HandleClick ends the frame before a sprite is queued; the next frame
    // without a click draws again.
    EXPECT_TRUE (loop.layers[0].empty());
    Frame (items, MouseState {});
    EXPECT_EQ (loop.layers[0].size(), 1u);
}

TEST_F (Reel, ANewCurrentItemLaysTheReelOutAgain)
{
    Items items (3, 10);
    // Item 4 is centred at 1 - 4 = -3. Laying the reel out is not a choice, so DoAction is not
    // called.
    PlaceSlotMachineSelector (items, &loop, area, &texture, MouseState {}, nullptr, 4);
    EXPECT_DOUBLE_EQ (items.reel.position, -3.0);
    // Out of range: the reel keeps its place.
    PlaceSlotMachineSelector (items, &loop, area, &texture, MouseState {}, nullptr, 12);
    EXPECT_DOUBLE_EQ (items.reel.position, -3.0);
    EXPECT_TRUE (items.actions.empty());
}

TEST (SelectorList, TypeAheadWrapsToTheStartAndAClickChoosesAndCloses)
{
    WidgetAPI api;
    RenderComponent component (nullptr);
    Items items (1, 0);
    items.items = { "Guitar", "Bass", "Cello", "Organ" };
    items.current = 2;
    // The view takes its current item from the selector when it is constructed, so current is set
    // beforehand.
    SlotMachineSelectorView view (api, component, items);
    EXPECT_EQ (view.currentItem, 2);
    // From item 2 the search passes the end and finds Guitar at 0. Case is ignored, and RG matches
    // inside Organ.
    EXPECT_EQ (view.FindItem (0, 2, "GU"), 0);
    EXPECT_EQ (view.FindItem (0, 2, "RG"), 3);
    EXPECT_EQ (view.FindItem (0, 0, "XY"), -1);

    items.valid.store (true);
    // Choosing applies the item, clears valid and returns false, which closes the list.
    EXPECT_FALSE (view.ClickItem (1, 0, 0.5f));
    EXPECT_EQ (items.actions, std::vector<int> { 1 });
    EXPECT_FALSE (items.valid.load());
}
