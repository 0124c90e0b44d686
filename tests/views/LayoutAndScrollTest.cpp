#include "rack_api/RackLayoutNode.h"
#include "ui/views/MouseState.h"
#include "ui/views/ScrollState.h"

#include <gtest/gtest.h>

TEST (RackLayoutNode, EnsureChildFillsTheGapAndLeavesEarlierSubtreesAlone)
{
    RackLayoutNode root;
    RackLayoutNode::EnsureChild (root, 0);
    ASSERT_EQ (root.children.size(), 1u);
    EXPECT_TRUE (root.children[0].children.empty());
    EXPECT_EQ (root.children[0].hostId, 0);
    EXPECT_GE (root.children[0].children.capacity(), 8u);

    auto& chain = root.children[0];
    for (int i = 0; i < 2; ++i)
    {
        RackLayoutNode::EnsureChild (chain, i).hostId = 10 + i;
        RackLayoutNode::EnsureChild (chain.children[(size_t) i], 0).hostId = 20 + i;
    }
    RackLayoutNode::EnsureChild (chain, 5);
    ASSERT_EQ (chain.children.size(), 6u);
    EXPECT_EQ (chain.children[1].hostId, 11);
    EXPECT_EQ (chain.children[1].children.at (0).hostId, 21);
    EXPECT_EQ (chain.children[4].hostId, 0);

    // The ninth child moves the first eight into a larger list, each with its own subtree.
    RackLayoutNode::EnsureChild (chain, 8);
    ASSERT_EQ (chain.children.size(), 9u);
    EXPECT_EQ (chain.children[0].hostId, 10);
    EXPECT_EQ (chain.children[0].children.at (0).hostId, 20);
}

namespace
{
    Sprite Area()
    {
        Sprite area;
        area.w = 100.0f;
        area.h = 100.0f;
        return area;
    }

    MouseState Inside()
    {
        MouseState m;
        m.x = 50;
        m.y = 50;
        return m;
    }
}

TEST (ScrollState, CoastsSettlesAndStepsAsTheRowsDemand)
{
    // Without input the velocity decays by 0.9 an update.
    ScrollState coasting;
    coasting.velocity = 10.0;
    ScrollState::Update (coasting, MouseState {}, Area());
    EXPECT_DOUBLE_EQ (coasting.velocity, 9.0);
    ScrollState::Update (coasting, MouseState {}, Area());
    EXPECT_DOUBLE_EQ (coasting.velocity, 8.1);

    // Within 0.001 of a whole row it settles at once; farther off it eases first.
    ScrollState near;
    near.grabbed = 1;
    near.position = -3.0004;
    EXPECT_DOUBLE_EQ (ScrollState::Update (near, MouseState {}, Area()), -3.0);
    EXPECT_EQ (near.grabbed, 0);
    EXPECT_EQ (near.settled, 1);
    ScrollState eased;
    eased.grabbed = 1;
    eased.position = -3.002;
    EXPECT_NE (ScrollState::Update (eased, MouseState {}, Area()), -3.0);
    for (int i = 0; i < 20 && eased.grabbed; ++i)
        ScrollState::Update (eased, MouseState {}, Area());
    EXPECT_DOUBLE_EQ (eased.position, -3.0);

    // The wheel moves whole rows, and never more than 0.02 past a limit.
    ScrollState wheel;
    auto turn = Inside();
    turn.wheelY = 2.0f;
    EXPECT_DOUBLE_EQ (ScrollState::Update (wheel, turn, Area()), 2.0);
    wheel.upper = 3.0;
    EXPECT_DOUBLE_EQ (ScrollState::Update (wheel, turn, Area()), 3.02);

    // A tap steps one row up and wraps below the lower limit.
    ScrollState taps;
    taps.clickStep = 1;
    taps.lower = -4.0;
    taps.upper = 4.0;
    auto tap = Inside();
    tap.clicked = 1;
    EXPECT_DOUBLE_EQ (ScrollState::Update (taps, tap, Area()), -1.0);
    taps.position = -4.0;
    EXPECT_DOUBLE_EQ (ScrollState::Update (taps, tap, Area()), 4.0);

    // A mostly horizontal drag leaves the position and lets the velocity decay.
    ScrollState sideways;
    sideways.grabbed = 1;
    sideways.velocity = 1.0;
    auto drag = Inside();
    drag.buttonDown = 1;
    drag.dragging = 1;
    drag.dragDistanceX = 30;
    drag.dragDistanceY = 10;
    drag.dragDeltaY = 10;
    EXPECT_DOUBLE_EQ (ScrollState::Update (sideways, drag, Area()), 0.0);
    EXPECT_DOUBLE_EQ (sideways.velocity, 0.9);
}
