/*
 * Converts MIDI-control settings between a routing structure and a block of tree text, and reads
 * the saved preference file. Writing emits a root block with one device block per routing entry
 * worth keeping; parsing walks the same layout and also takes a short one-line device form. Names
 * and port ids that could upset the quoting travel as Base64. Parsing fills a settings object that
 * starts at its defaults, so input rejected early returns those defaults untouched.
 */
#include "modules/midi/MIDIControlSettings.h"

#include "state/FileLoading.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"

#include <cstdlib>

namespace
{
    juce::String Base64Of (const juce::String& text)
    {
        return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // Leaves decoded as it was when the text is not valid Base64, so callers can keep an earlier
    // value.
    bool DecodeBase64 (const std::string& text, juce::String& decoded)
    {
        juce::MemoryOutputStream out;
        if (! juce::Base64::convertFromBase64 (out, TextFromUtf8 (text)))
            return false;
        decoded = TextFromUtf8 ({ static_cast<const char*> (out.getData()), out.getDataSize() });
        return true;
    }

    // The text of a node's only value, quotes removed; empty unless it has exactly one.
    std::string SingleValue (const TextTreeNode* node)
    {
        if (node == nullptr || node->childCount != 1 || node->children[0] == nullptr)
            return {};
        return node->children[0]->GetText (true);
    }

    // "Name (5)" names a device on channel 5.
    void SplitChannelSuffix (juce::String& name, int32_t& channel)
    {
        // Searches from the end, so brackets earlier in the name stay part of it. "Keys (5)" has
        // open at 4, digits "5", and becomes "Keys" on channel 5; "Keys (17)" fails the range
        // check and remains the whole name.
        const int open = name.lastIndexOf (" (");
        if (! name.endsWith (")") || open < 0)
            return;
        const auto digits = name.substring (open + 2, name.length() - 1);
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 2)
            return;
        const int number = digits.getIntValue();
        if (number < 1 || number > 16)
            return;
        channel = number;
        name = name.substring (0, open);
    }
}

int32_t ReadBoundedIntSetting (const TextTreeNode* node, const char* key, int32_t upperBound, int32_t defaultValue)
{
    const auto* child = node != nullptr ? node->FindChild (key) : nullptr;
    if (child == nullptr || child->childCount != 1)
        return defaultValue;
    // Text that does not start with a number gives 0 here and so falls to the default, as 200 does
    // against a bound of 127.
    const long value = std::strtol (SingleValue (child).c_str(), nullptr, 10);
    return value < 1 || value > upperBound ? defaultValue : (int32_t) value;
}

juce::String WriteMIDIControlSettings (const AbstractMIDIInputModule::InputRouting& routing, int32_t prevPatch,
                                       int32_t nextPatch)
{
    juce::String text ("midicontrol : MIDI Control\n{\n");
    if (routing.any)
        text << "   any : enabled\n";
    for (const auto& [name, entry] : routing.devices)
    {
        // With any on, a device is written only if it carries a channel or program change, since
        // being listed adds nothing else; with any off, only enabled devices are written.
        const bool written = routing.any ? (entry.channel != 0 || entry.programChange) : entry.enabled;
        if (! written)
            continue;
        text << "   device : MIDI Device\n   {\n";
        // A quote or line break inside the name would end the quoted value early, so such names go
        // out encoded under a different key.
        if (name.containsAnyOf ("\"\r\n"))
            text << "      encoded name : \"" << Base64Of (name) << "\"\n";
        else
            text << "      name : \"" << name << "\"\n";
        if (entry.channel != 0)
            text << "      channel : " << entry.channel << "\n";
        if (entry.programChange)
            text << "      program change : enabled\n";
        // Port ids are kept only for devices picked one by one.
        if (! routing.any)
            for (const auto& id : entry.portIds)
                text << "      port id : \"" << Base64Of (id) << "\"\n";
        text << "   }\n";
    }
    if (prevPatch >= 0)
        text << "   prev patch : " << prevPatch << "\n";
    if (nextPatch >= 0)
        text << "   next patch : " << nextPatch << "\n";
    text << "}\n";
    return text;
}

MIDIControlSettings ParseMIDIControlSettings (const char* bytes, int32_t count)
{
    MIDIControlSettings settings;
    if (bytes == nullptr || count <= 0)
        return settings;

    TextTreeParser parser (bytes, count, nullptr);
    std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
    if (root == nullptr || parser.error || root->name != "midicontrol")
        return settings;
    // Anything but white space after the root block rejects the whole text. This runs before the
    // first setting is stored, so the result is still pure defaults.
    for (int32_t i = parser.position; i < count; ++i)
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r')
            return settings;

    auto& routing = settings.routing;
    // Read ahead of the device loop because each entry's enabled flag is derived from it.
    routing.any = ReadStringSetting (root.get(), "any", true) == "enabled";
    settings.prevPatchCC = ReadBoundedIntSetting (root.get(), "prev patch", 127, 14);
    settings.nextPatchCC = ReadBoundedIntSetting (root.get(), "next patch", 127, 15);

    for (int32_t i = 0; i < root->childCount; ++i)
    {
        const auto* device = root->children[i];
        if (device == nullptr || device->name != "device")
            continue;
        auto name = TextFromUtf8 (ReadStringSetting (device, "name", true));
        int32_t channel = ReadBoundedIntSetting (device, "channel", 16, 0);
        // An encoded name that decodes replaces the plain one; if decoding fails, the plain name
        // read above stands.
        if (const auto* encoded = device->FindChild ("encoded name"))
        {
            juce::String decoded;
            if (DecodeBase64 (SingleValue (encoded), decoded))
                name = decoded;
        }
        else if (device->typeName.empty() && device->childCount == 1)
        {
            // Short form: a device line without a type whose single value is the name itself,
            // perhaps with a channel suffix. The two selector items are not device names: one is
            // skipped, the other switches any on.
            const auto text = TextFromUtf8 (SingleValue (device));
            if (text == AbstractMIDIInputModule::noControllerItem)
                continue;
            if (text == AbstractMIDIInputModule::anyControllerItem)
            {
                routing.any = true;
                continue;
            }
            name = text;
            SplitChannelSuffix (name, channel);
        }
        // An entry is found by its name, so a block without one is dropped.
        if (name.isEmpty())
            continue;

        auto& entry = AbstractMIDIInputModule::FindOrAddDeviceSettings (routing, name);
        entry.enabled = ! routing.any;
        entry.channel = channel;
        entry.programChange = ReadStringSetting (device, "program change", true) == "enabled";
        for (int32_t k = 0; k < device->childCount; ++k)
        {
            const auto* child = device->children[k];
            if (child == nullptr || child->name != "port id")
                continue;
            juce::String id;
            // Ids that fail to decode are skipped, and repeated ids are stored once.
            if (DecodeBase64 (SingleValue (child), id))
                entry.portIds.addIfNotAlreadyThere (id);
        }
    }
    return settings;
}

const char* MIDIControlPreferencePath (bool standalone)
{
    return standalone ? "Preferences/midicontrol.txt" : "Preferences/midicontroldaw.txt";
}

MIDIControlSettings LoadMIDIControlSettings (bool standalone)
{
    ByteBuffer bytes;
    // A non-empty result from the loader counts as failure and gives the default settings, with
    // controllers 14 and 15 for the patch steps.
    if (! LoadDataFile (MIDIControlPreferencePath (standalone), bytes).empty())
        return {};
    return ParseMIDIControlSettings (reinterpret_cast<const char*> (bytes.data), bytes.size);
}
