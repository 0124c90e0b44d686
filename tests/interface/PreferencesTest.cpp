#include "interface/Preferences.h"
#include "state/TextTree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    Preferences::Values Read (const std::string& lines, Preferences::Values values = {})
    {
        const std::string text = "tavrel 3 : Tavrel 3\n{\n" + lines + "\n}\n";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        const auto* root = parser.ParseNode (nullptr);
        EXPECT_NE (root, nullptr) << text;
        if (root != nullptr)
            Preferences::Apply (*root, values);
        return values;
    }

    Style ReadStyle (const std::string& lines)
    {
        const std::string text = "style : Style\n{\n" + lines + "\n}\n";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        Style style;
        if (const auto* root = parser.ParseNode (nullptr))
            Preferences::ApplyStyle (*root, style);
        return style;
    }
}

TEST (Preferences, OutOfRangeNumbersClampOrAreSkipped)
{
    struct Case
    {
        const char* line;
        float gain, gate;
    };
    const Case cases[] {
        { "input gain : 35", 20.0f, 0.14f },   { "input gain : -30", -20.0f, 0.14f },
        { "input gate : 250", 0.0f, 1.0f },    { "input gate : abc", 0.0f, 0.0f },
        { "input gate : 12x", 0.0f, 0.12f },   { "input gate : 3.7", 0.0f, 0.03f },
        { "gate : 0.14", 0.0f, 0.14f },        { "input gate : 99999999999", 0.0f, 0.0f },
        { "gate : nan", 0.0f, 0.0f },          { "gate : inf", 0.0f, 1.0f },
        { "gate : -1e308", 0.0f, 0.0f },       { "gate : 7", 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto values = Read (c.line);
        EXPECT_FLOAT_EQ (values.inputGain, c.gain) << c.line;
        EXPECT_FLOAT_EQ (values.inputGate, c.gate) << c.line;
    }
}

TEST (Preferences, ListsNeedTheirLengthAndEachEntryItsRange)
{
    EXPECT_EQ (Read ("string tuning : [38,45,50,55,59,64]").stringTuning[0], 38);
    const auto partly = Read ("string tuning : [20,46,50,55,59,89]");
    EXPECT_EQ (partly.stringTuning[0], 40);
    EXPECT_EQ (partly.stringTuning[1], 46);
    EXPECT_EQ (partly.stringTuning[5], 64);
    EXPECT_EQ (Read ("string tuning : [38,45,50,55,59]").stringTuning[0], 40);
    EXPECT_EQ (Read ("string channels : [8,0,0,0,0,0]").stringChannels[0], 7);
    EXPECT_FLOAT_EQ (Read ("string gates : [101,50,20,20,20,20]").stringGates[0], 0.2f);
    EXPECT_FLOAT_EQ (Read ("string gates : [101,50,20,20,20,20]").stringGates[1], 0.5f);
    EXPECT_EQ (Read ("window : [1000, 39]").window.width, 0);
    EXPECT_EQ (Read ("window : [3000, 700]").window.width, 0);
    EXPECT_EQ (Read ("window : [1000, 700]").window.height, 700);
}

TEST (Preferences, FeatureSwitches)
{
    const auto values = Read ("halvek amp : disabled\nshow wexbow : enabled\nshow experimental : enabled\n"
                              "instrument : \"cello\"\nforcehex : busses");
    EXPECT_EQ (values.settings.at ("halvek amp"), "enabled");
    EXPECT_EQ (values.settings.count ("show wexbow"), 0u);
    EXPECT_EQ (values.settings.at ("show experimental"), "enabled");
    EXPECT_EQ (values.settings.at ("forcehex"), "busses");
    EXPECT_EQ (values.instrument, 30);
    EXPECT_EQ (Read ("instrument : banjo", values).instrument, 30);

    // The network tracker's sender filter takes one IPv4 address and nothing else.
    EXPECT_EQ (Read ("network sender : 10.0.0.7").settings.at ("network sender"), "10.0.0.7");
    for (const char* text : { "network sender : 10.0.0", "network sender : host.example", "network sender : 10.0.0.300" })
        EXPECT_EQ (Read (text).settings.count ("network sender"), 0u) << text;
}

// "networking" opens the rack's listeners only when it says "enabled"; whatever else it says is kept as written, so
// that "disabled" stays disabled when the preferences are written back.
TEST (Preferences, NetworkingIsKeptAsWritten)
{
    for (const char* value : { "enabled", "disabled", "off", "Enabled" })
    {
        const Preferences::Values values = Read (std::string ("networking : ") + value);
        EXPECT_EQ (values.settings.at ("networking"), value);
        const std::string text = Preferences::Format (values);
        EXPECT_NE (text.find (std::string ("networking : ") + value + " "), std::string::npos) << text;
    }
    EXPECT_EQ (Read ("networking : \"\"").settings.count ("networking"), 0u);
}

TEST (Preferences, ARoundTripKeepsEveryValue)
{
    Preferences::Values values;
    values.instrument = 50;
    values.inputGain = -12.0f;
    values.inputGate = 0.07f;
    values.inputDynamics = 0.91f;
    values.inputSensitivity = 1.0f;
    values.inputBrightness = 0.45f;
    values.stringTuning = { 23, 30, 50, 61, 70, 88 };
    values.stringChannels = { 0, 1, 7, 3, 2, 6 };
    values.stringGates = { 0.0f, 0.05f, 0.5f, 0.75f, 0.99f, 1.0f };
    values.settings = { { "threading", "automatic" }, { "forcehex", "octophonic" }, { "only core modules", "enabled" },
                        { "show wexbow", "disabled" }, { "networking", "enabled" }, { "sampler", "enabled" },
                        { "network sender", "192.168.1.20" }, { "developer mode", "enabled" } };
    values.window = { 2999, 1999 };

    const std::string text = Preferences::Format (values);
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    const auto* root = parser.ParseNode (nullptr);
    ASSERT_NE (root, nullptr) << text;

    Preferences::Values back;
    Preferences::Apply (*root, back);
    EXPECT_EQ (back.instrument, values.instrument);
    EXPECT_FLOAT_EQ (back.inputGain, values.inputGain);
    EXPECT_FLOAT_EQ (back.inputGate, values.inputGate);
    EXPECT_FLOAT_EQ (back.inputDynamics, values.inputDynamics);
    EXPECT_FLOAT_EQ (back.inputSensitivity, values.inputSensitivity);
    EXPECT_FLOAT_EQ (back.inputBrightness, values.inputBrightness);
    EXPECT_EQ (back.stringTuning, values.stringTuning);
    EXPECT_EQ (back.stringChannels, values.stringChannels);
    for (size_t s = 0; s < 6; ++s)
        EXPECT_FLOAT_EQ (back.stringGates[s], values.stringGates[s]);
    EXPECT_EQ (back.settings, values.settings);
    EXPECT_EQ (back.window.width, 2999);
    EXPECT_EQ (back.window.height, 1999);
}

TEST (Preferences, ASettingWithQuotesStaysReadable)
{
    Preferences::Values values;
    values.settings["threading"] = "odd \"value\"";
    const std::string text = Preferences::Format (values);
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    ASSERT_NE (parser.ParseNode (nullptr), nullptr) << text;
}

TEST (Preferences, StyleKeysApplyInFileOrder)
{
    EXPECT_FLOAT_EQ (ReadStyle ("scale : 1.5\ndepth : flat").scale, 1.0f);
    EXPECT_FLOAT_EQ (ReadStyle ("depth : flat\nscale : 1.5").scale, 1.5f);
    EXPECT_FLOAT_EQ (ReadStyle ("scale : 0.4").scale, 1.0f);
    EXPECT_FLOAT_EQ (ReadStyle ("lineheight : 0.1").lineHeight, 0.5f);
    EXPECT_FLOAT_EQ (ReadStyle ("lineheight : nan").lineHeight, 0.5f);
    EXPECT_TRUE (std::isfinite (ReadStyle ("scale : 1e308").scale));
    EXPECT_FLOAT_EQ (ReadStyle ("scale : nan").scale, 1.0f);
    EXPECT_EQ (ReadStyle ("tooltips : disabled").tooltips, 0);
    EXPECT_EQ (ReadStyle ("thumbs : on").thumbs, 0);
    EXPECT_EQ (ReadStyle ("keys arrows : volume").arrowKeys, "volume");
}
