/*
 * Checks how a scrolling list reacts to drags, keys and clicks, and how a render component orders,
 * closes and deletes the views on its stack. Two small subclasses stand in for real views: one
 * records the calls that the list makes to its hooks, the other writes its draws, closes and
 * deletion into a string log. The fixture begins a frame of known size before a view is built, so
 * rows and pixels can be worked out by hand. List tests call _Draw directly, while the Escape and
 * slide tests go through Draw, which adds those two behaviours.
 */
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/KeyState.h"
#include "ui/views/ListView.h"
#include "ui/views/RenderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    class ViewAPI : public WidgetAPI
    {
    public:
        ModuleAPI* CreateModuleAPI() override { return new FakeModuleAPI(); }
    };

    class Names : public ListView
    {
    public:
        Names (ModuleAPI& api, RenderComponent& component, std::vector<std::string> names, bool right = false)
            : ListView (api, component, 1, right), items (std::move (names))
        {
        }

        // Collects over the whole test, so a second request to draw an item would show up as a
        // duplicate.
        void DrawItem (Texture*, int32_t item, int32_t, uint32_t) override { drawn.push_back (item); }
        // The return value travels back through _Draw: with keepOnClick false, choosing an item
        // makes Draw return false.
        bool ClickItem (int32_t item, int32_t, float x) override
        {
            clicks.push_back ({ item, x });
            return keepOnClick;
        }
        int32_t GetItemCount (int32_t column) override { return column == 0 ? static_cast<int32_t> (items.size()) : 0; }
        // Ignores start and returns the first item that contains the text, case included; start is
        // recorded so that a test can check what the list passed.
        int32_t FindItem (int32_t, int32_t start, const std::string& text) override
        {
            searches.push_back ({ start, text });
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].find (text) != std::string::npos)
                    return static_cast<int32_t> (i);
            return -1;
        }

        std::vector<std::string> items;
        std::vector<int> drawn;
        std::vector<std::pair<int, float>> clicks;
        std::vector<std::pair<int, std::string>> searches;
        bool keepOnClick = true;
    };

    // Logs through a pointer to the test's vector, even from the destructor, so that vector has to
    // outlive the probe.
    class Probe : public View
    {
    public:
        Probe (ModuleAPI& api, RenderComponent& component, int32_t layer, std::vector<std::string>& events, std::string name)
            : View (api, component, layer), log (&events), id (std::move (name))
        {
        }
        ~Probe() override { log->push_back ("delete " + id); }
        void OnClose() override { log->push_back ("close " + id); }
        bool _Draw (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) override
        {
            log->push_back ("draw " + id);
            return true;
        }

        std::vector<std::string>* log;
        std::string id;
    };

    KeyState Keys (std::initializer_list<int> codes)
    {
        KeyState keys;
        for (int code : codes)
            keys.events.push_back ({ code, 0, 0 });
        return keys;
    }

    // Puts the character in the third value as well as the first, whereas Keys leaves the third at
    // 0.
    KeyState Typed (const std::string& text)
    {
        KeyState keys;
        for (char c : text)
            keys.events.push_back ({ c, 0, c });
        return keys;
    }

    // A screen of 2000 × 2000 pixels at 100 pixels per centimetre: 20 rows of 1 cm.
    struct ListTest : ::testing::Test
    {
        ListTest()
        {
            // 254 dots per inch divided by 2.54 gives 100 pixels per centimetre. This has to run
            // before a list is constructed, since list.rows is checked before the first Draw.
            component.BeginFrame (2000, 2000, 1, true, 254.0f, 60.0f);
        }

        bool Draw (ListView& view, const MouseState& mouse = {}, const KeyState& keys = {})
        {
            return view._Draw (component.screen, mouse, keys, component);
        }

        ViewAPI api;
        RenderComponent component { nullptr };
    };
}

TEST_F (ListTest, AShortListCannotScroll)
{
    Names list (api, component, { "A", "B", "C" });
    ASSERT_EQ (list.rows, 20);
    EXPECT_TRUE (Draw (list));
    // The position is the row in which item 0 sits: row 10 of 20 starts at 1000 px.
    EXPECT_DOUBLE_EQ (list.columns[0].scroll.position, 10.0);
    Draw (list, Gesture::Press (100, 1500));
    Draw (list, Gesture::Drag (100, 1500, 0, -300, -300));
    // A pull of 300 px would be three rows, yet the list yields by no more than about 0.02 of a
    // row. The idle frames below bring it back to exactly 10.
    EXPECT_NEAR (list.columns[0].scroll.position, 10.0, 0.02 + 1e-9);
    for (int frame = 0; frame < 100; ++frame)
        Draw (list);
    EXPECT_DOUBLE_EQ (list.columns[0].scroll.position, 10.0);
    // Draw ran 103 times, yet DrawItem was called once per item, so its result is reused. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ (list.drawn, (std::vector<int> { 0, 1, 2 }));
}

TEST_F (ListTest, ArrowKeysStayInsideTheListAndReturnNeedsACurrentItem)
{
    Names list (api, component, { "A", "B", "C" });
    Draw (list);
    // Without a current item Return is ignored: no click is recorded and the view stays open.
    EXPECT_TRUE (Draw (list, {}, Keys ({ juce::KeyPress::returnKey })));
    EXPECT_TRUE (list.clicks.empty());

    Draw (list, {}, Keys ({ juce::KeyPress::upKey }));
    EXPECT_EQ (list.currentItem, 0);
    Draw (list, {}, Keys ({ juce::KeyPress::upKey }));
    EXPECT_EQ (list.currentItem, 0);
    // Three Down events in one frame are handled in turn: 0 to 1, 1 to 2, and the third stops at
    // the last item.
    Draw (list, {}, Keys ({ juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey }));
    EXPECT_EQ (list.currentItem, 2);

    list.keepOnClick = false;
    EXPECT_FALSE (Draw (list, {}, Keys ({ juce::KeyPress::returnKey })));
    ASSERT_EQ (list.clicks.size(), 1u);
    EXPECT_EQ (list.clicks[0].first, 2);
}

TEST_F (ListTest, TypeAheadSearchesFromTheCurrentItemAsTheTextGrows)
{
    Names list (api, component, { "BASS", "GUITAR", "GLASS" });
    Draw (list);
    // Both letters arrive in one frame and each starts its own search. G begins at 0 and finds
    // GUITAR, so item 1 is already current when GU is searched from 1.
    Draw (list, {}, Typed ("GU"));
    ASSERT_EQ (list.searches.size(), 2u);
    EXPECT_EQ (list.searches[0], std::make_pair (0, std::string ("G")));
    EXPECT_EQ (list.searches[1], std::make_pair (1, std::string ("GU")));
    EXPECT_EQ (list.currentItem, 1);
    // Code 127 takes the last letter off the search text; the left arrow then clears what remains.
    Draw (list, {}, Keys ({ 127 }));
    EXPECT_EQ (list.searchText, "G");
    Draw (list, {}, Keys ({ juce::KeyPress::leftKey }));
    EXPECT_TRUE (list.searchText.empty());
}

TEST_F (ListTest, ClicksOnRowsBelowTheItemsAndBesideTheListDecide)
{
    Names list (api, component, { "A", "B", "C" });
    Draw (list);
    // The list is 8 cm wide at the left; with the position at 10, item 1 is row 11 (1100..1200 px).
    EXPECT_TRUE (Draw (list, Gesture::Click (200, 1150)));
    ASSERT_EQ (list.clicks.size(), 1u);
    EXPECT_EQ (list.clicks[0].first, 1);
    // 200 px into a width of 800 px is 0.25, the x that ClickItem receives.
    EXPECT_FLOAT_EQ (list.clicks[0].second, 0.25f);
    EXPECT_EQ (list.currentItem, 1);

    // Row 15 would be item 5 of a list of three, and x 1500 lies past the 800 px of the list; both
    // make Draw return false.
    EXPECT_FALSE (Draw (list, Gesture::Click (200, 1500)));
    EXPECT_FALSE (Draw (list, Gesture::Click (1500, 1150)));

    Names right (api, component, { "A" }, true);
    Draw (right);
    // This list sits on the right, so x 200 misses it even though y 1000 is the row of item 0.
    EXPECT_FALSE (Draw (right, Gesture::Click (200, 1000)));
}

TEST_F (ListTest, EscapeClosesAViewBeforeItDraws)
{
    std::vector<std::string> events;
    Probe view (api, component, 0, events, "a");
    EXPECT_FALSE (view.Draw (component.screen, component.screen, MouseState {}, Keys ({ 27 }), component));
    // The empty log shows that neither _Draw nor OnClose ran; Draw just reports the wish to close
    // by returning false.
    EXPECT_TRUE (events.empty());
    KeyState commandEscape;
    // The same code with 8 as its second value is not taken as a plain Escape, so the view stays
    // open.
    commandEscape.events.push_back ({ 27, 8, 0 });
    EXPECT_TRUE (view.Draw (component.screen, component.screen, MouseState {}, commandEscape, component));
}

TEST_F (ListTest, TheSlideHalvesEveryFortiethOfASecond)
{
    std::vector<std::string> events;
    Probe view (api, component, 0, events, "a");
    // Forty halvings a second at 60 frames a second are 2/3 of a halving per frame, a factor of
    // about 0.63.
    EXPECT_NEAR (view.slideDecay, std::pow (2.0, -2.0 / 3.0), 1e-6);
    float previous = view.slideOffset;
    for (int i = 0; i < 200; ++i)
    {
        view.Draw (component.screen, component.screen, MouseState {}, KeyState {}, component);
        // Halving alone would merely creep towards 0, so a frame also has to remove at least 0.01
        // until the offset is exactly 0.
        EXPECT_LE (view.slideOffset, std::max (0.0f, previous - 0.01f));
        previous = view.slideOffset;
    }
    EXPECT_EQ (view.slideOffset, 0.0f);
}

TEST_F (ListTest, TheStackKeepsAScreenAndOneOverlay)
{
    std::vector<std::string> events;
    component.PushView (new Probe (api, component, 0, events, "a"));
    component.PushView (new Probe (api, component, 0, events, "b"));
    auto* c = new Probe (api, component, 1, events, "c");
    component.PushView (c);
    // Pushing c again leaves it on the stack once. b replaces a because both have layer 0, and a
    // is deleted without a close call.
    component.PushView (c);
    component.ApplyViewChanges();
    EXPECT_EQ (events, std::vector<std::string> { "delete a" });
    ASSERT_EQ (component.viewStack.size(), 2u);

    events.clear();
    component.PopView (c);
    component.PopView (c);
    component.ApplyViewChanges();
    EXPECT_EQ (events, (std::vector<std::string> { "close c", "delete c" }));

    events.clear();
    auto* d = new Probe (api, component, 1, events, "d");
    component.PushView (d);
    component.ApplyViewChanges();
    // Popping the screen at the bottom takes the overlay above it along; both are closed before
    // either is deleted.
    component.PopView (component.viewStack.front());
    component.ApplyViewChanges();
    EXPECT_EQ (events, (std::vector<std::string> { "close b", "close d", "delete b", "delete d" }));
    EXPECT_TRUE (component.viewStack.empty());
}

TEST_F (ListTest, AFrameDrawsTheTopViewWithTheKeysAndASizeChangeClosesEverything)
{
    std::vector<std::string> events;
    component.PushView (new Probe (api, component, 0, events, "screen"));
    component.PushView (new Probe (api, component, 1, events, "overlay"));
    component.ApplyViewChanges();
    // The size matches the fixture's BeginFrame, so this frame closes nothing. The overlay is
    // drawn ahead of the screen.
    component.RunFrame (2000, 2000, 254.0f, 60.0f, MouseState {}, KeyState {});
    EXPECT_EQ (events, (std::vector<std::string> { "draw overlay", "draw screen" }));
    EXPECT_EQ (component.GetFrameCount(), 1);

    events.clear();
    // The changed width closes both views and then deletes them, from the bottom up, and the log
    // holds no draw for that frame.
    component.RunFrame (1000, 2000, 254.0f, 60.0f, MouseState {}, KeyState {});
    EXPECT_EQ (events, (std::vector<std::string> { "close screen", "close overlay", "delete screen", "delete overlay" }));
}
