/*
 * These tests turn MIDI routing and patch controller numbers into indented text and back. They
 * check that a routing survives the round trip, and that repeated writing gives identical text.
 * The rest feed hand-written text to the parser: malformed documents, numbers out of range and an
 * older form of device entry. Values that cannot be used give way to defaults, without an error
 * reported to the caller.
 */
#include "modules/midi/MIDIControlSettings.h"

#include <gtest/gtest.h>

namespace
{
    using Routing = AbstractMIDIInputModule::InputRouting;

    // The length is counted in UTF-8 bytes, not characters, because the parser receives a raw
    // pointer.
    MIDIControlSettings Parse (const juce::String& text)
    {
        return ParseMIDIControlSettings (text.toRawUTF8(), (int32_t) text.getNumBytesAsUTF8());
    }

    AbstractMIDIInputModule::DeviceSettings Entry (bool enabled, int channel, bool programChange, juce::StringArray ids = {})
    {
        AbstractMIDIInputModule::DeviceSettings entry;
        entry.enabled = enabled;
        entry.channel = channel;
        entry.programChange = programChange;
        entry.portIds = std::move (ids);
        return entry;
    }
}

TEST (MIDIControlSettings, RoutingRoundTripsThroughTheText)
{
    Routing routing;
    routing.devices["Pedal Board"] = Entry (true, 3, true, { "hw:1,0", "hw:2,0" });
    // The quotes and the line break do not fit a plain quoted name, so this one takes the encoded
    // form.
    routing.devices["Say \"hi\"\nKeys"] = Entry (true, 0, false);
    // A disabled device is left out of the text, along with its channel, so two of the three
    // devices come back.
    routing.devices["Disabled Box"] = Entry (false, 5, true);

    const auto text = WriteMIDIControlSettings (routing, 20, 21);
    EXPECT_TRUE (text.contains ("encoded name : \""));
    EXPECT_FALSE (text.contains ("Disabled Box"));

    const auto read = Parse (text);
    EXPECT_FALSE (read.routing.any);
    EXPECT_EQ (read.prevPatchCC, 20);
    EXPECT_EQ (read.nextPatchCC, 21);
    ASSERT_EQ (read.routing.devices.size(), 2u);
    const auto& pedal = read.routing.devices.at ("Pedal Board");
    EXPECT_TRUE (pedal.enabled);
    EXPECT_EQ (pedal.channel, 3);
    EXPECT_TRUE (pedal.programChange);
    // Port ids keep their order as well as their content.
    EXPECT_EQ (pedal.portIds, juce::StringArray ({ "hw:1,0", "hw:2,0" }));
    const auto& quoted = read.routing.devices.at ("Say \"hi\"\nKeys");
    EXPECT_TRUE (quoted.enabled);
    EXPECT_EQ (quoted.channel, 0);
    EXPECT_FALSE (quoted.programChange);

    // The same routing written again gives the same text.
    EXPECT_EQ (WriteMIDIControlSettings (read.routing, 20, 21), text);
}

TEST (MIDIControlSettings, AnyKeepsOnlyDevicesWithOwnSettingsAndDropsTheirPorts)
{
    Routing routing;
    // When any device is accepted, only differences from the defaults are worth a line. Plain has
    // none, while Channelled keeps channel 3 but loses its ports.
    routing.any = true;
    routing.devices["Plain"] = Entry (true, 0, false);
    routing.devices["Channelled"] = Entry (true, 3, false, { "a", "b" });
    // Patch numbers of -1 are not written, so reading the text gives the defaults 14 and 15.
    const auto text = WriteMIDIControlSettings (routing, -1, -1);
    EXPECT_FALSE (text.contains ("Plain"));
    EXPECT_FALSE (text.contains ("port id"));
    EXPECT_FALSE (text.contains ("patch"));

    const auto read = Parse (text);
    EXPECT_TRUE (read.routing.any);
    ASSERT_EQ (read.routing.devices.size(), 1u);
    // The device comes back as a holder of settings, not as a device chosen by itself.
    EXPECT_FALSE (read.routing.devices.at ("Channelled").enabled);
    EXPECT_EQ (read.routing.devices.at ("Channelled").channel, 3);
    EXPECT_EQ (read.prevPatchCC, 14);
    EXPECT_EQ (read.nextPatchCC, 15);
}

TEST (MIDIControlSettings, UnusableTextGivesTheDefaults)
{
    // In order: empty text, a wrong root name, text after the closing brace, and a block that
    // never closes. The middle two do contain an enabled any, which must not be taken over: a
    // document is accepted whole or not at all.
    for (const char* text : { "", "other : MIDI Control\n{\n   any : enabled\n}\n",
                              "midicontrol : MIDI Control\n{\n   any : enabled\n}\nx", "midicontrol : MIDI Control\n{\n   any" })
    {
        SCOPED_TRACE (text);
        const auto read = Parse (text);
        EXPECT_FALSE (read.routing.any);
        EXPECT_TRUE (read.routing.devices.empty());
        EXPECT_EQ (read.prevPatchCC, 14);
        EXPECT_EQ (read.nextPatchCC, 15);
    }
}

TEST (MIDIControlSettings, NumbersOutOfRangeFallBack)
{
    const struct
    {
        const char* prev;
        // Usable controller numbers run from 1 to 127, and both ends are tested with their outer
        // neighbours. A word in place of a number also gives 14.
        int expected;
    } cases[] = { { "0", 14 }, { "128", 14 }, { "pedal", 14 }, { "127", 127 }, { "1", 1 } };
    for (const auto& c : cases)
    {
        const auto read = Parse (juce::String ("midicontrol : MIDI Control\n{\n   prev patch : ") + c.prev + "\n}\n");
        EXPECT_EQ (read.prevPatchCC, c.expected) << c.prev;
    }
    const auto read = Parse ("midicontrol : MIDI Control\n{\n   device : MIDI Device\n   {\n      name : \"Keys\"\n"
                             "      channel : 17\n   }\n}\n");
    // MIDI has 16 channels, so 17 falls back to 0. The device itself is kept.
    EXPECT_EQ (read.routing.devices.at ("Keys").channel, 0);
}

TEST (MIDIControlSettings, OlderOneLineDevicesAndRepeatedPortIds)
{
    // In the one-line form a number in brackets is the channel: "Keys (5)" means Keys on channel
    // 5. Since 17 is no channel, "Pads (17)" stays a complete name with channel 0. The entry for
    // no controller adds no device, which leaves three.
    const auto read = Parse ("midicontrol : MIDI Control\n{\n"
                             "   device : \"Keys (5)\"\n"
                             "   device : \"Pads (17)\"\n"
                             "   device : \"No MIDI Controller\"\n"
                             "   device : MIDI Device\n   {\n      name : \"Twin\"\n"
                             "      port id : \"" + juce::Base64::toBase64 ("p1") + "\"\n"
                             "      port id : \"" + juce::Base64::toBase64 ("p1") + "\"\n   }\n"
                             "}\n");
    EXPECT_FALSE (read.routing.any);
    ASSERT_EQ (read.routing.devices.count ("Keys"), 1u);
    EXPECT_EQ (read.routing.devices.at ("Keys").channel, 5);
    ASSERT_EQ (read.routing.devices.count ("Pads (17)"), 1u);
    EXPECT_EQ (read.routing.devices.at ("Pads (17)").channel, 0);
    // The repeated id is stored once; ids are written in Base64 and compared here in decoded form.
    EXPECT_EQ (read.routing.devices.at ("Twin").portIds, juce::StringArray ({ "p1" }));
    EXPECT_EQ (read.routing.devices.size(), 3u);

    // The older entry for any controller sets the flag and must not appear as a device of that
    // name.
    const auto any = Parse ("midicontrol : MIDI Control\n{\n   device : \"Any MIDI Controller\"\n}\n");
    EXPECT_TRUE (any.routing.any);
    EXPECT_TRUE (any.routing.devices.empty());
}
