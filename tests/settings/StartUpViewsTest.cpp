#include "tests/settings/SettingsFixture.h"
#include "common/DataFolder.h"
#include "ui/settings/ProductSelectorView.h"
#include "ui/settings/WriteAccessWarningView.h"
#include "ui/views/AgreementRecord.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <set>

namespace
{
    class StartUpScreen : public testing::Test
    {
    protected:
        void SetUp() override { DataFolderFile ("EULA").deleteRecursively(); }

        // The last frame's sprite of the texture, if it was placed.
        const Sprite* Placed (const Texture* texture) const
        {
            for (const auto& layer : screen.component.layers)
                for (const auto& s : layer)
                    if (texture != nullptr && s.texture == texture)
                        return &s;
            return nullptr;
        }

        MouseState ClickOn (const Texture* texture) const
        {
            const auto* s = Placed (texture);
            EXPECT_NE (s, nullptr);
            return s == nullptr ? MouseState {} : SettingsScreen::ClickAt (s->x + 0.5f * s->w, s->y + 0.5f * s->h);
        }

        static MouseState HoverAt (float x, float y)
        {
            MouseState m;
            m.x = static_cast<int> (x);
            m.y = static_cast<int> (y);
            return m;
        }

        static const RecordingTexture* Recorded (const Texture* texture)
        {
            return dynamic_cast<const RecordingTexture*> (texture);
        }

        static std::string LastText (const Texture* texture)
        {
            const auto texts = Recorded (texture)->Find ("DrawText");
            return texts.empty() ? std::string() : texts.back()->text;
        }

        int GlyphsPlaced (const EULAView& view) const
        {
            int count = 0;
            for (const auto& layer : screen.component.layers)
                for (const auto& s : layer)
                    count += std::find (view.glyphs.begin(), view.glyphs.end(), s.texture) != view.glyphs.end() ? 1 : 0;
            return count;
        }

        static juce::File RecordOf (const std::string& version)
        {
            return AgreementRecordFile (ResolveDataFolder (agreementFolderPath), version);
        }

        SettingsScreen screen;
    };
}

// A saved bass instrument opens with the bass tile lit and its title shown; a click on the current tile changes
// nothing, a click on another redraws the title once.
TEST_F (StartUpScreen, TheSavedInstrumentIsChosenAndTheTitleIsRedrawnOnlyOnAChange)
{
    screen.api.instrument = 20;
    auto* view = new ProductSelectorView (screen.api, screen.component, 1);
    screen.Open (view);
    screen.Frame();
    EXPECT_EQ (view->productCode, 20);
    EXPECT_EQ (LastText (view->title), "BOLMAR 3");
    const auto* bass = Placed (view->tiles[2]);
    ASSERT_NE (bass, nullptr);
    EXPECT_EQ (bass->meter, 1.0f);
    EXPECT_EQ (bass->colour, 0xFF805030u);
    EXPECT_EQ (Placed (view->tiles[0])->meter, 0.0f);
    ASSERT_NE (Placed (view->title), nullptr);

    const int clears = Recorded (view->title)->clears;
    screen.Frame (ClickOn (view->tiles[2]));
    EXPECT_EQ (Recorded (view->title)->clears, clears);
    screen.Frame (ClickOn (view->tiles[1]));
    EXPECT_EQ (view->productCode, 17);
    EXPECT_EQ (Recorded (view->title)->clears, clears + 1);
    EXPECT_EQ (LastText (view->title), "TAVREL 3 HEX");
    EXPECT_EQ (Recorded (view->title)->Find ("DrawText").back()->numbers[0], 4.0);
    EXPECT_FALSE (screen.OverlaysClosed());
}

TEST_F (StartUpScreen, TheNetworkTileIsOfferedOnlyWithNetworking)
{
    auto* view = new ProductSelectorView (screen.api, screen.component, 1);
    screen.Open (view);
    screen.Frame();
    EXPECT_EQ (view->TileCount(), 6u);
    EXPECT_EQ (Placed (view->tiles[6]), nullptr);
    EXPECT_NE (Placed (view->tiles[5]), nullptr);
    // With no tile lit there is no title.
    EXPECT_EQ (Placed (view->title), nullptr);

    screen.api.settings["networking"] = "disabled";
    screen.Frame();
    EXPECT_EQ (view->TileCount(), 6u);
    screen.api.settings["networking"] = "enabled";
    screen.Frame();
    ASSERT_NE (Placed (view->tiles[6]), nullptr);
    screen.Frame (ClickOn (view->tiles[6]));
    EXPECT_EQ (view->productCode, 100);
}

// "Select" on a rack with no place makes the first place, then asks for the product's tracker in it; the external
// instrument asks for its tracker by name as well (the factory answers for what this build cannot make).
TEST_F (StartUpScreen, SelectMakesTheFirstPlaceAndLoadsTheProductsTracker)
{
    for (const auto& [code, tracker] : { std::pair<int, std::string> { 17, "Tavrel 3 HEX" }, { 90, "External Tracker" },
                                         { 0, "Tavrel 3" } })
    {
        SettingsScreen fresh;
        fresh.api.instrument = code;
        auto* view = new ProductSelectorView (fresh.api, fresh.component, 1);
        fresh.Open (view);
        fresh.Frame();
        fresh.Frame (SettingsScreen::ClickAt (500.0f, 850.0f));
        EXPECT_TRUE (fresh.OverlaysClosed()) << code;
        ASSERT_EQ (fresh.api.layout.children.size(), 1u) << code;
        ASSERT_EQ (fresh.api.loads.size(), 1u) << code;
        EXPECT_EQ (fresh.api.loads[0].target, &fresh.api.layout.children[0]) << code;
        EXPECT_EQ (fresh.api.loads[0].kind, 6);
        EXPECT_EQ (fresh.api.loads[0].name, tracker);
    }
}

TEST_F (StartUpScreen, TheAgreementWaitsForAProductAndScrollsOnlyWithinItsRange)
{
    auto* view = new EULAView (screen.api, screen.component);
    screen.Open (view);
    screen.Frame();
    EXPECT_EQ (GlyphsPlaced (*view), 0);
    EXPECT_EQ (Placed (view->acceptButton), nullptr);

    screen.Frame (ClickOn (view->tiles[0]));
    screen.Frame();
    EXPECT_GT (GlyphsPlaced (*view), 100);
    ASSERT_NE (Placed (view->acceptButton), nullptr);

    // The text block is the lower half of the 1000-pixel square: its upper third scrolls up, its lower third down.
    for (int i = 0; i < 5; ++i)
        screen.Frame (HoverAt (500.0f, 550.0f));
    EXPECT_EQ (view->scrollOffset, 0.0f);
    for (int i = 0; i < 120; ++i)
        screen.Frame (HoverAt (500.0f, 900.0f));
    EXPECT_LT (view->lowestOffset, -10.0f);
    EXPECT_EQ (view->scrollOffset, view->lowestOffset);
    MouseState wheel = HoverAt (10.0f, 10.0f);
    wheel.wheelY = -50.0f;
    screen.Frame (wheel);
    EXPECT_EQ (view->scrollOffset, view->lowestOffset);
    wheel.wheelY = 100.0f;
    screen.Frame (wheel);
    EXPECT_EQ (view->scrollOffset, 0.0f);
}

// Over the scroll range every character of the agreement is drawn at some offset, each glyph in its own place:
// within the text's width, above the accept button, and no two on the same spot.
TEST_F (StartUpScreen, TheWholeAgreementIsShownWithinTheScrollRangeAboveTheButton)
{
    screen.api.instrument = 10;
    auto* view = new EULAView (screen.api, screen.component);
    screen.Open (view);
    size_t drawable = 0;
    for (const char c : view->agreement)
    {
        EXPECT_TRUE (c == '\n' || (c >= 32 && c <= 'z')) << "character " << int (c);
        drawable += c > 32 && c <= 'z' ? 1 : 0;
    }

    screen.Frame (HoverAt (10.0f, 10.0f));
    const int lowest = static_cast<int> (view->lowestOffset);
    ASSERT_LT (lowest, 0);
    std::set<std::pair<int, int>> seen;
    for (int offset = 0; offset >= lowest; --offset)
    {
        view->scrollOffset = static_cast<float> (offset);
        screen.Frame (HoverAt (10.0f, 10.0f));
        const auto* accept = Placed (view->acceptButton);
        ASSERT_NE (accept, nullptr);
        // The text block is 0.475 of the square high and the accept button a tenth of it, at a fifth of its width.
        const float textTop = accept->y - 9.0f * accept->h;
        const float textLeft = accept->x - 2.0f / 6.0f * accept->w;
        const float textRight = textLeft + 10.0f / 6.0f * accept->w;
        for (const auto& layer : screen.component.layers)
            for (const auto& s : layer)
                if (std::find (view->glyphs.begin(), view->glyphs.end(), s.texture) != view->glyphs.end())
                {
                    EXPECT_LE (s.y + s.h, accept->y + 0.01f);
                    EXPECT_GE (s.x, textLeft - 0.1f * s.h);
                    EXPECT_LE (s.x + s.w, 0.9f * textRight + 0.1f * textLeft);
                    seen.insert ({ static_cast<int> (std::lround ((s.y - textTop) / s.h)) - offset,
                                   static_cast<int> (std::lround (s.x - textLeft)) });
                }
    }
    EXPECT_EQ (seen.size(), drawable);
    EXPECT_EQ (view->layout.glyphs.size(), drawable);
}

// The notice's source lines are joined within each paragraph, so the view's own wrapping is the only one: only a
// paragraph's last line may be short.
TEST_F (StartUpScreen, TheAgreementIsWrappedOnceToTheViewsWidth)
{
    EXPECT_EQ (EULAView::JoinParagraphLines ("TITLE\n\nOne two\nthree.\n\n1. Four\nfive.\n"),
               "TITLE\n\nOne two three.\n\n1. Four five.\n");
    screen.api.instrument = 10;
    auto* view = new EULAView (screen.api, screen.component);
    screen.Open (view);
    screen.Frame (HoverAt (10.0f, 10.0f));
    ASSERT_GT (view->layout.count, 3);
    std::vector<int> glyphsOnLine ((size_t) view->layout.count, 0);
    for (const auto& glyph : view->layout.glyphs)
        ++glyphsOnLine[(size_t) glyph.line];
    const int longest = *std::max_element (glyphsOnLine.begin(), glyphsOnLine.end());
    for (int line = 0; line + 1 < view->layout.count; ++line)
        if (glyphsOnLine[(size_t) line] > 0 && glyphsOnLine[(size_t) line + 1] > 0)
            EXPECT_GE (2 * glyphsOnLine[(size_t) line], longest)
                << "line " << line << " ends after " << glyphsOnLine[(size_t) line] << " glyphs within its paragraph";
}

// Accepting writes the record of this version, adding to one that is there, and selects the product; another
// version's record is another file and does not count.
TEST_F (StartUpScreen, AcceptingAppendsToThisVersionsRecordAndSelects)
{
    const auto folder = ResolveDataFolder (agreementFolderPath);
    const auto older = AgreementRecordFile (folder, "3.0.78");
    ASSERT_TRUE (older.replaceWithText ("EULA accepted long ago\n", false, false, nullptr));
    const auto record = AgreementRecordFile (folder, "3.0.79");
    EXPECT_EQ (record.getFullPathName(), juce::String (folder) + "/3.0.79.txt");
    EXPECT_FALSE (record.exists());

    screen.api.instrument = 30;
    for (int accepted = 1; accepted <= 2; ++accepted)
    {
        auto* view = new EULAView (screen.api, screen.component);
        screen.Open (view);
        screen.Frame();
        screen.Frame (ClickOn (view->acceptButton));
        EXPECT_TRUE (screen.OverlaysClosed());
        juce::StringArray lines;
        record.readLines (lines);
        lines.removeEmptyStrings();
        ASSERT_EQ (lines.size(), accepted);
        EXPECT_TRUE (lines[accepted - 1].startsWith ("EULA accepted ")) << lines[accepted - 1];
        ASSERT_EQ (screen.api.loads.size(), static_cast<size_t> (accepted));
        EXPECT_EQ (screen.api.loads.back().name, "Ruskel 3");
    }
    EXPECT_EQ (older.loadFileAsString().toStdString(), "EULA accepted long ago\n");
    // Only built, never made.
    EXPECT_FALSE (AgreementRecordFile ("/nonexistent/folder", "1.0").getParentDirectory().exists());
}

TEST_F (StartUpScreen, TheSandboxedBuildShowsOnlyTheBandWhichAccepts)
{
    screen.api.sandboxed = true;
    auto* view = new EULAView (screen.api, screen.component);
    screen.Open (view);
    screen.Frame();
    EXPECT_EQ (Placed (view->tiles[0]), nullptr);
    EXPECT_EQ (Placed (view->acceptButton), nullptr);
    EXPECT_EQ (LastText (view->band), "Tavrel 3 3.0.79");
    screen.Frame (ClickOn (view->band));
    EXPECT_TRUE (screen.OverlaysClosed());
    EXPECT_TRUE (RecordOf ("3.0.79").existsAsFile());
    ASSERT_EQ (screen.api.loads.size(), 1u);
    EXPECT_EQ (screen.api.loads[0].name, "Tavrel 3");
}

// The write-access screen offers a way out: "Set data folder" asks for the folder and stays, "Ok" closes.
TEST_F (StartUpScreen, TheWriteAccessScreenDrawsAndServesItsButtons)
{
    auto* view = new WriteAccessWarningView (screen.api, screen.component, "No access.", "/data");
    screen.Open (view);
    screen.Frame();
    EXPECT_EQ (LastText (view->folderText), "Data folder: /data");
    EXPECT_EQ (LastText (view->messageText), "No access.");
    screen.Frame (ClickOn (view->setFolderButton));
    EXPECT_FALSE (screen.OverlaysClosed());
    EXPECT_EQ (screen.api.commands,
               (std::vector<std::pair<int, std::string>> { { InterfaceCommandKind::selectFolder, "datafolder" } }));
    screen.Frame (ClickOn (view->okButton));
    EXPECT_TRUE (screen.OverlaysClosed());
    EXPECT_EQ (screen.api.commands.size(), 1u);
}
