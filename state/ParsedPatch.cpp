#include "state/ParsedPatch.h"

#include <bitset>
#include <cstring>

std::shared_ptr<ArchiveFileTree> ParsedPatch::GetArchiveFolder() const
{
    if (archive == nullptr)
        return nullptr;
    auto* folder = static_cast<ArchiveFileTree*> (archive->GetChild (name));
    return folder != nullptr ? std::shared_ptr<ArchiveFileTree> (archive, folder) : nullptr;
}

namespace
{
    bool IsWhiteSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    int FixedSlot (const std::string& name)
    {
        if (name == "Tavrel 4" || name == "Tavrel 3" || name == "Tavrel 2")
            return 1;
        if (name == "_Recorder")
            return 4;
        if (name == "Mixer")
            return 26;
        if (name == "Keyboard")
            return 33;
        if (name == "Patch Settings")
            return 34;
        if (name == "MIDI Control")
            return 32;
        return -1;
    }

    // "host " then 1 to 99 in decimal.
    int HostNumber (const std::string& key)
    {
        if (key.rfind ("host ", 0) != 0)
            return -1;
        const auto digits = juce::String (key.substr (5)).trim().toStdString();
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of ("0123456789") != std::string::npos)
            return -1;
        const int value = std::stoi (digits);
        return value >= 1 && value <= 99 ? value : -1;
    }

    bool CablesAreValid (const TextTreeNode* node)
    {
        if (node->typeName == "Cable"
            && ! (IsIntegerValueAtMost (node->FindChild ("host"), 99)
                  && IsIntegerValueAtMost (node->FindChild ("parameter"), 99)))
            return false;
        for (int32_t i = 0; i < node->childCount; ++i)
            if (! CablesAreValid (node->children[i]))
                return false;
        return true;
    }

    // Where each entry goes in the rack layout; false for a module beyond the seventh of a chain.
    struct Placement
    {
        bool Place (PatchModuleEntry& entry)
        {
            const bool fixedRange = entry.slot >= 32 && entry.slot <= 39;
            if (entry.name.empty() || entry.name == "None")
                return true;
            if (entry.name == "Mixer" || (entry.name == "Chain" && ! mixerSeen))
            {
                mixerSeen = mixerSeen || entry.name == "Mixer";
                entry.chainHead = true;
                counter = 0;
                if (! fixedRange)
                {
                    entry.chainIndex = 0;
                    counter = 1;
                }
                return true;
            }
            if (entry.slot >= 40 && ! highSlotSeen)
            {
                highSlotSeen = true;
                entry.chainHead = true;
                entry.chainIndex = 1;
                counter = 2;
                return true;
            }
            if (fixedRange)
                return true;
            if (counter > 6)
                return false;
            entry.chainIndex = counter++;
            return true;
        }

        int32_t counter = 0;
        bool mixerSeen = false;
        bool highSlotSeen = false;
    };

    bool FindPatchText (ParsedPatch& patch, const juce::String& path)
    {
        auto* entry = patch.archive->GetChild (path.fromLastOccurrenceOf ("/", false, false).toStdString());
        if (entry == nullptr)
        {
            std::vector<std::string> names;
            if (patch.archive->ListFiles (names, false, ".patch") == 1)
                entry = patch.archive->GetChild (names.front());
        }
        if (entry == nullptr || entry->GetData() == nullptr || entry->GetData()->size == 0)
            return false;
        patch.text = entry->GetData();
        return true;
    }

    bool ParseText (ParsedPatch& patch)
    {
        const ByteBuffer& text = *patch.text;
        if (text.size > MaxPatchTextBytes)
            return false;
        TextTreeParser parser (reinterpret_cast<const char*> (text.data), text.size, &patch.pool);

        if (parser.NextToken() == nullptr)
            return false;
        std::string name = parser.token;
        StripQuotes (name);
        if (name.empty() || ! parser.ExpectToken (":") || ! parser.ExpectToken ("Patch") || ! parser.ExpectToken ("{"))
            return false;
        patch.name = name;

        std::bitset<128> taken;
        Placement placement;
        for (;;)
        {
            while (parser.position < parser.length && IsWhiteSpace (parser.data[parser.position]))
                ++parser.position;
            if (parser.PeekChar ('}'))
            {
                parser.NextToken();
                break;
            }

            PatchModuleEntry entry;
            entry.start = parser.position;
            if (parser.NextToken() == nullptr)
                return false;
            const int host = HostNumber (parser.token);
            if (host < 0 || ! parser.ExpectToken (":"))
                return false;

            if (parser.NextToken() == nullptr || parser.token.empty() || std::strchr ("{}[]():,", parser.token[0]) != nullptr)
                return false;
            entry.name = parser.token;
            StripQuotes (entry.name);
            if (parser.PeekChar ('('))
            {
                parser.NextToken();
                if (parser.NextToken() == nullptr)
                    return false;
                const std::string suffix = parser.token;
                if (! parser.ExpectToken (")"))
                    return false;
                entry.name += " (" + suffix + ")";
            }

            const int fixed = FixedSlot (entry.name);
            entry.slot = fixed >= 0 ? fixed : host;
            if (taken.test ((size_t) entry.slot))
                return false;
            if (entry.slot == 32 && entry.name != "MIDI Control" && entry.name != "None")
                return false;
            if (entry.slot == 34 && entry.name != "Patch Settings")
                return false;
            taken.set ((size_t) entry.slot);

            entry.block = patch.pool.NewNode ('b');
            if (! parser.ParseBlock (entry.block, HasRawProgramLine (entry.name) ? "program" : nullptr) || parser.error)
                return false;

            if (entry.name == "Patch Settings")
                for (int32_t i = 0; i < entry.block->childCount; ++i)
                    if (entry.block->children[i]->name == "Rows" && ! IsIntegerValueAtMost (entry.block->children[i], 10))
                        return false;

            if (! placement.Place (entry))
                return false;
            entry.end = parser.position;
            patch.modules.push_back (std::move (entry));
        }

        for (int32_t i = parser.position; i < parser.length; ++i)
            if (! IsWhiteSpace (parser.data[i]))
                return false;
        if (parser.error || ! taken.test (34))
            return false;
        for (const auto& entry : patch.modules)
            if (! CablesAreValid (entry.block))
                return false;
        return true;
    }
}

bool ParsePatch (ParsedPatch& patch, const ByteBuffer* text, const juce::String& path, juce::String& error)
{
    if (text != nullptr)
    {
        patch.text = text;
    }
    else if (patch.archive == nullptr)
    {
        error = unreadableArchiveText;
        return false;
    }

    if ((text != nullptr || FindPatchText (patch, path)) && ParseText (patch))
        return true;

    error = "Invalid patch contents";
    if (path.isNotEmpty())
        error << " in " << path.fromLastOccurrenceOf ("/", false, false);
    return false;
}

bool HasRawProgramLine (const std::string& moduleName)
{
    return moduleName == "JX10 AM Synth" || moduleName == "DX10 FM Synth" || moduleName == "mda JX10"
        || moduleName == "mda DX10";
}
