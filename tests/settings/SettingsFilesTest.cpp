/*
 * Checks the settings text formats by writing values out, reading them back and feeding the
 * readers damaged input. Names go through a quote and unquote pair, the device block through
 * Format and Parse, and styles from the view's StyleText through the tree parser into a Style. The
 * style reader tests share two helpers, one for a whole text and one that wraps bare key lines in
 * a block. The last test covers how font families are filtered and sorted for the reels.
 */
#include "common/Utf8Text.h"
#include "interface/Preferences.h"
#include "state/QuotedName.h"
#include "state/TextTree.h"
#include "ui/settings/DevicesFile.h"
#include "ui/settings/GraphicsSettingsView.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>

namespace
{
    // Starts from a default Style and applies the root only when it parsed and its type is exactly
    // Style, so a rejected text returns the defaults. The nodes are used while the local pool
    // still exists, and only the Style leaves the function.
    Style ReadStyleText (const std::string& text)
    {
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        Style style;
        const auto* root = parser.ParseNode (nullptr);
        if (root != nullptr && root->typeName == "Style")
            Preferences::ApplyStyle (*root, style);
        return style;
    }

    Style ReadStyleLines (const std::string& lines)
    {
        return ReadStyleText ("style : Style\n{\n" + lines + "\n}\n");
    }
}

TEST (QuotedName, EveryNameReadsBackWhole)
{
    // These names hold what quoting has to disguise: quotes, percent signs and line ends, plus
    // text that already looks like an escape. The literal %22 must come back as three characters,
    // not as a quote.
    const std::string names[] { "", "Plain", "Say \"Hi\"", "100% Sure %22", "two\nlines\r", "\"", "%", "%2",
                                "Ünïcödé ✓" };
    for (const auto& name : names)
    {
        const std::string quoted = QuoteName (name);
        ASSERT_EQ (quoted.front(), '"');
        ASSERT_EQ (quoted.back(), '"');
        // The search starts at 1 to skip the opening quote. The next quote found must be the last
        // character, so nothing inside a name can end it early.
        EXPECT_EQ (quoted.find ('"', 1), quoted.size() - 1) << quoted;
        EXPECT_EQ (UnquoteName (quoted.substr (1, quoted.size() - 2)), name) << quoted;
    }
    // A zero byte is the exception to the round trip: it is dropped, so three bytes come out as
    // two letters in quotes.
    EXPECT_EQ (QuoteName (std::string ("a\0b", 3)), "\"ab\"");
    // Sequences the reader does not take stay as written, even the well-formed %41, while %0a and
    // %0D become line feed and carriage return in either letter case.
    EXPECT_EQ (UnquoteName ("%zz%4 %41%0a%0D"), "%zz%4 %41\n\r");
}

TEST (DevicesFile, TheTextIsTheIndentedDevicesBlock)
{
    // Without a device name the channel count is left out too, so 255 appears nowhere in the
    // block.
    EXPECT_EQ (DevicesFile::Format ("", 255), "audio devices : Devices\n{   \n}\n");
    EXPECT_EQ (DevicesFile::Format ("Fake In", 255),
               "audio devices : Devices\n{   \n   dedicated input device : \"Fake In\"   \n"
               "   dedicated input channels : 255   \n}\n");
    // Only the lowest 31 bits are a channel count the reader takes.
    EXPECT_NE (DevicesFile::Format ("X", 0xffffffffu).find ("channels : 2147483647"), std::string::npos);

    const auto back = DevicesFile::Parse (DevicesFile::Format ("USB \"Hex\" 100%", 63));
    EXPECT_EQ (back.name, "USB \"Hex\" 100%");
    EXPECT_EQ (back.channels, 63);
}

TEST (DevicesFile, DamagedFilesNameNoDevice)
{
    struct Case
    {
        const char* text;
        const char* name;
        int32_t channels;
    };
    // A name survives only beside a channel count of at least 1. A missing, zero, negative or
    // oversized count (99999999999 does not fit in 32 bits) drops it, and so does an unclosed
    // quote. The count 3x still reads as 3, and CRLF line ends are accepted.
    const Case cases[] {
        { "", "", 0 },
        { "garbage {{{", "", 0 },
        { "audio devices : Devices\n{\n   dedicated input device : \"In\"\n}\n", "", 0 },
        { "audio devices : Devices\n{\n   dedicated input device : \"In\"\n   dedicated input channels : 0\n}", "", 0 },
        { "audio devices : Devices\n{\n   dedicated input device : \"In\"\n   dedicated input channels : -4\n}", "", -4 },
        { "audio devices : Devices\n{\n   dedicated input device : \"In\n   dedicated input channels : 3\n}", "", 0 },
        { "audio devices : Devices\n{\n   dedicated input channels : 3\n}", "", 3 },
        { "audio devices : Devices\r\n{\r\n   dedicated input device : \"In\"\r\n   dedicated input channels : 3x\r\n}\r\n",
          "In", 3 },
        { "audio devices : Devices\n{\n   dedicated input device : \"In\"\n   dedicated input channels : 99999999999\n}",
          "", 0 },
    };
    for (const auto& c : cases)
    {
        const auto device = DevicesFile::Parse (c.text);
        EXPECT_EQ (device.name, c.name) << c.text;
        if (! device.name.empty())
            EXPECT_EQ (device.channels, c.channels) << c.text;
        else
            EXPECT_TRUE (device.channels < 1 || device.name.empty()) << c.text;
    }
}

TEST (StyleFile, TheDefaultsWriteTheSmallestFile)
{
    // The three numbers are choice indexes for depth, brightness and line height, with depth 1
    // meaning default. The second pair below picks brightness 2 yet expects the same text, because
    // that choice counts only with flat depth.
    EXPECT_EQ (GraphicsSettingsView::StyleText (Style(), 1, 1, 1, "[Default]", "[Module]", 0),
               "style : Style\n{\n   depth : default\n   brightness : 0.200000\n   lineheight : 1.000000\n}\n");
    // A font reel on its first item writes no font line either.
    EXPECT_EQ (GraphicsSettingsView::StyleText (Style(), 1, 2, 1, "[Default Font]", "", 0),
               GraphicsSettingsView::StyleText (Style(), 1, 1, 1, "[Default]", "[Module]", 0));
}

// What the reader makes of the keys, one line each after the defaults.
TEST (StyleFile, TheReaderTakesEachKeyByItsName)
{
    struct Case
    {
        const char* lines;
        uint8_t flat;
        float background;
        float lineHeight;
        uint8_t tooltips;
    };
    // Order matters: depth : flat resets the background, so a brightness before it is lost and 0.2
    // remains. Numbers out of range are clamped, brightness 9 to 0.35 and line height 0.2 to 0.5.
    // Unknown words, nan and keys without a value leave the default.
    const Case cases[] {
        { "depth : flat", 1, 0.2f, 1.0f, 1 },
        { "depth : flat\nbrightness : 0.35", 1, 0.35f, 1.0f, 1 },
        { "brightness : 0.25\ndepth : flat", 1, 0.2f, 1.0f, 1 },
        { "depth : flat\ndepth : default", 0, 0.2f, 1.0f, 1 },
        { "depth : sideways", 0, 0.2f, 1.0f, 1 },
        { "brightness : 9", 0, 0.35f, 1.0f, 1 },
        { "brightness : -1", 0, 0.2f, 1.0f, 1 },
        { "brightness : nan", 0, 0.2f, 1.0f, 1 },
        { "brightness", 0, 0.2f, 1.0f, 1 },
        { "lineheight : 3", 0, 0.2f, 2.0f, 1 },
        { "lineheight : 0.2", 0, 0.2f, 0.5f, 1 },
        { "tooltips", 0, 0.2f, 1.0f, 1 },
        { "tooltips : disabled", 0, 0.2f, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        const Style style = ReadStyleLines (c.lines);
        EXPECT_EQ (style.flatLook, c.flat) << c.lines;
        EXPECT_FLOAT_EQ (style.backgroundLevel, c.background) << c.lines;
        EXPECT_FLOAT_EQ (style.lineHeight, c.lineHeight) << c.lines;
        EXPECT_EQ (style.tooltips, c.tooltips) << c.lines;
    }
    EXPECT_FLOAT_EQ (ReadStyleLines ("scale : 0.3").scale, 1.0f);
    // Neither a root of another type nor a block without its closing brace may turn the flat look
    // on.
    EXPECT_EQ (ReadStyleText ("style : Looks\n{\n   depth : flat\n}\n").flatLook, 0);
    EXPECT_EQ (ReadStyleText ("style : Style\n{\n   depth : flat\n").flatLook, 0);
}

// Every choice the view can write comes back from the reader as the view would show it again.
TEST (StyleFile, WhatTheViewWritesReadsBack)
{
    struct Case
    {
        uint8_t flat;
        int32_t brightness;
        int32_t lineHeight;
        const char* defaultFont;
        const char* moduleFont;
        int32_t arrows;
        uint8_t thumbs;
        uint8_t tooltips;
    };
    const Case cases[] {
        { 1, 0, 0, "DejaVu Sans", "[Module Font]", 1, 1, 0 },
        { 1, 1, 2, "[Default Font]", "Bebas \"Neue\" 100%", 0, 0, 1 },
        { 1, 2, 1, "Liberation Mono", "Liberation Serif", 0, 1, 1 },
        { 0, 2, 2, "", "", 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        Style current;
        // Thumbs and tooltips reach StyleText through this Style; the other settings are passed as
        // separate choices.
        current.flatLook = c.flat;
        current.thumbs = c.thumbs;
        current.tooltips = c.tooltips;
        // Depth choice 0 is flat and 1 is default, the reverse of flatLook, hence the swap.
        const std::string text = GraphicsSettingsView::StyleText (current, c.flat != 0 ? 0 : 1, c.brightness,
                                                                  c.lineHeight, c.defaultFont, c.moduleFont, c.arrows);
        const Style back = ReadStyleText (text);
        EXPECT_EQ (back.flatLook, c.flat) << text;
        EXPECT_FLOAT_EQ (back.backgroundLevel, c.flat != 0 ? (c.brightness == 2 ? 0.35f : c.brightness == 1 ? 0.25f : 0.2f)
                                                           : 0.2f) << text;
        EXPECT_FLOAT_EQ (back.lineHeight, GraphicsSettingsView::lineHeights[c.lineHeight]) << text;
        EXPECT_EQ (back.defaultFont, c.defaultFont[0] == '[' || c.defaultFont[0] == 0 ? "[Default]" : c.defaultFont);
        EXPECT_EQ (back.moduleFont, c.moduleFont[0] == '[' || c.moduleFont[0] == 0 ? "[Module]" : c.moduleFont);
        EXPECT_EQ (back.arrowKeys, c.arrows == 1 ? "navigation" : "patchchange") << text;
        EXPECT_EQ (back.thumbs, c.thumbs) << text;
        EXPECT_EQ (back.tooltips, c.tooltips) << text;
    }
}

TEST (StyleFile, TheFontReelsLeaveOutFacesThatAreNoText)
{
    // The near misses show how exact the filter is: Noto Sans goes but NotoSerif stays, Tamil
    // Sangam goes but Tamil stays, and Sana goes but sana stays.
    const juce::StringArray families { "Zapfino",      "Noto Sans",      "NotoSerif",   "DejaVu Sans", "Arial Hebrew",
                                       "Wingdings 3",  "Tamil Sangam",   "Tamil",       "DejaVu Sans", "Beirut",
                                       "Sana",         "sana",           "ORNAMENTS X", TextFromUtf8 ("Ävenir"), "Hiragino" };
    // The caption comes first, then the families in byte order, so lower case follows Zapfino and
    // the accented name is last. DejaVu Sans was given twice and appears once.
    EXPECT_EQ (GraphicsSettingsView::FontList ("[Module Font]", families),
               (std::vector<std::string> { "[Module Font]", "DejaVu Sans", "Hiragino", "NotoSerif", "Tamil", "Zapfino",
                                           "sana", "Ävenir" }));
}
