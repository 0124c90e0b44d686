/*
 * Turns a patch's text into a checked list of module entries and explains a refusal in one
 * message. ParsePatch takes the text from its caller or, through FindPatchText, from the archive,
 * and ParseText then walks it entry by entry with one parser. Each entry gets a slot, a block from
 * the patch's pool and a position from a Placement, whose chain state carries over from one entry
 * to the next, so entries are handled in text order. The first check that fails ends the walk; its
 * reason and byte offset travel in a ParseProblem back to ParsePatch, which turns the offset into
 * a line.
 */
#include "state/ParsedPatch.h"

#include "common/Utf8Text.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <string_view>

std::shared_ptr<ArchiveFileTree> ParsedPatch::GetArchiveFolder() const
{
    // The folder is looked up by the patch's name, which ParseText sets, so this finds it only
    // after the header was read.
    if (archive == nullptr)
        return nullptr;
    auto* folder = static_cast<ArchiveFileTree*> (archive->GetChild (name));
    // The returned pointer shares the archive's reference count while pointing at the child, so a
    // caller may keep the folder after the ParsedPatch is gone.
    return folder != nullptr ? std::shared_ptr<ArchiveFileTree> (archive, folder) : nullptr;
}

namespace
{
    bool IsWhiteSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // The slot of a module that has one place whatever host number the text gives it; -1 leaves
    // the host number in charge. The three Tavrel names share slot 1, so a patch naming two of
    // them is refused as a duplicate.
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
        // Searching backwards from position 0 can match only at the start, so this is a plain
        // prefix test.
        if (key.rfind ("host ", 0) != 0)
            return -1;
        const auto digits = juce::String (key.substr (5)).trim().toStdString();
        // At most two digits reach std::stoi, so it can neither throw nor overflow. "host 07"
        // gives 7, while "host 007" and "host 100" are refused here and "host 0" by the range
        // check below.
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of ("0123456789") != std::string::npos)
            return -1;
        const int value = std::stoi (digits);
        return value >= 1 && value <= 99 ? value : -1;
    }

    // The first cable block at or below node whose host or parameter is no number from 0 to 99; null when none is.
    const TextTreeNode* FindBadCable (const TextTreeNode* node)
    {
        if (node->typeName == "Cable"
            && ! (IsIntegerValueAtMost (node->FindChild ("host"), 99)
                  && IsIntegerValueAtMost (node->FindChild ("parameter"), 99)))
            return node;
        for (int32_t i = 0; i < node->childCount; ++i)
            if (const auto* bad = FindBadCable (node->children[i]))
                return bad;
        return nullptr;
    }

    // Where each entry goes in the rack layout; false for a module beyond the seventh of a chain.
    struct Placement
    {
        // Sets chainHead and chainIndex from the entry's name and slot, which must be final by
        // now. An entry that gets no position keeps chainIndex -1 and still counts as placed.
        bool Place (PatchModuleEntry& entry)
        {
            const bool fixedRange = entry.slot >= 32 && entry.slot <= 39;
            if (entry.name.empty() || entry.name == "None")
                return true;
            // Once a Mixer was met, a "Chain" entry no longer opens a chain and is placed by the
            // rules below like any other module.
            if (entry.name == "Mixer" || (entry.name == "Chain" && ! mixerSeen))
            {
                mixerSeen = mixerSeen || entry.name == "Mixer";
                entry.chainHead = true;
                counter = 0;
                // A head in slots 32 to 39 takes no index, so its chain counts from 0. Only a
                // "Chain" can have such a slot here, as a Mixer's is 26.
                if (! fixedRange)
                {
                    entry.chainIndex = 0;
                    counter = 1;
                }
                // A "Chain" entry is no module of its own; a Mixer is.
                firstMember = entry.name == "Chain" ? counter : 0;
                ++chains;
                return true;
            }
            // The first entry to get here with slot 40 or above opens one more chain, without a
            // head entry of its own. It takes index 1 and the next ones 2 to 6, so this chain
            // holds six modules and index 0 stays unused.
            if (entry.slot >= 40 && ! highSlotSeen)
            {
                highSlotSeen = true;
                entry.chainHead = true;
                entry.chainIndex = 1;
                counter = 2;
                firstMember = 1;
                ++chains;
                return true;
            }
            // Slots 32 to 39 stand outside the chains and must not use up a position.
            if (fixedRange)
                return true;
            // Indices run from 0 to 6. A refused entry leaves the counter as it is, so Overflow
            // still describes the chain that was full.
            if (counter > 6)
                return false;
            entry.chainIndex = counter++;
            return true;
        }

        // Why the entry Place refused has no place.
        std::string Overflow() const
        {
            // Seven positions less those no module can take: after a "Chain" at index 0
            // firstMember is 1 and six remain, while a Mixer counts as a module itself, so its
            // chain holds seven.
            const std::string most = std::to_string (7 - firstMember);
            return chains == 0 ? "At most " + most + " modules stand before the first chain"
                               : "Chain " + std::to_string (chains) + " holds at most " + most + " modules";
        }

        int32_t counter = 0;
        bool mixerSeen = false;
        bool highSlotSeen = false;
        // The chain heads met so far, and the first index of the current chain that holds a module of its own.
        int32_t chains = 0;
        int32_t firstMember = 0;
    };

    // The line of the text that holds the byte at offset, counted from 1.
    int32_t LineAt (const ByteBuffer& text, int32_t offset)
    {
        const auto* begin = reinterpret_cast<const char*> (text.data);
        return 1 + (int32_t) std::count (begin, begin + std::clamp (offset, 0, text.size), '\n');
    }

    // Why a text was refused and where: the reason and the byte its line holds.
    struct ParseProblem
    {
        std::string reason;
        int32_t at = -1;
    };

    // Points patch.text at a buffer inside the archive, which patch.archive keeps alive. Returns
    // the reason for a failure, or an empty string on success.
    std::string FindPatchText (ParsedPatch& patch, const juce::String& path)
    {
        // A path without a slash is used whole as the entry's name.
        const auto fileName = path.fromLastOccurrenceOf ("/", false, false).toStdString();
        auto* entry = patch.archive->GetChild (fileName);
        if (entry == nullptr)
        {
            std::vector<std::string> names;
            // An archive file that was renamed no longer matches its entry, so a lone ".patch"
            // entry is taken whatever its name; with two or more the choice would be a guess, and
            // the text is refused.
            if (patch.archive->ListFiles (names, false, ".patch") == 1)
                entry = patch.archive->GetChild (names.front());
        }
        if (entry == nullptr)
            return fileName.empty() ? "The archive holds not exactly one patch text"
                                    : "The archive holds neither " + fileName + " nor one patch text alone";
        if (entry->GetData() == nullptr || entry->GetData()->size == 0)
            return "The archive's patch text is empty";
        patch.text = entry->GetData();
        return {};
    }

    // The first line of the span that names key, written as key and then ":" after any blanks; -1 when none does.
    int32_t LineNaming (const ByteBuffer& text, int32_t from, int32_t to, const std::string& key)
    {
        // The span must lie inside the text. The result is a byte offset into the whole text, not
        // into the span, ready for LineAt; a -1 leaves the line out of the message.
        const std::string_view span (reinterpret_cast<const char*> (text.data) + from, (size_t) (to - from));
        for (size_t at = span.find (key); at != std::string_view::npos; at = span.find (key, at + 1))
        {
            size_t after = at + key.size();
            while (after < span.size() && (span[after] == ' ' || span[after] == '\t'))
                ++after;
            // A key without a colon after it is passed over, so a value that happens to contain
            // the same word is not taken for the line at fault.
            if (after < span.size() && span[after] == ':')
                return from + (int32_t) at;
        }
        return -1;
    }

    // Needs patch.text set. The name and the modules are stored as they are read, so after a
    // failure the patch holds whatever came before the bad entry.
    bool ParseText (ParsedPatch& patch, ParseProblem& problem)
    {
        const ByteBuffer& text = *patch.text;
        const auto fail = [&problem] (std::string reason, int32_t at)
        {
            // Returning false from here lets each check below record its problem and leave in a
            // single statement.
            problem = { std::move (reason), at };
            return false;
        };
        // Checked before the parser sees the text. No single line is to blame, hence the offset
        // -1.
        if (text.size > MaxPatchTextBytes)
            return fail ("A patch text holds at most " + std::to_string (MaxPatchTextBytes) + " bytes", -1);
        TextTreeParser parser (reinterpret_cast<const char*> (text.data), text.size, &patch.pool);
        const auto here = [&parser] { return std::min (parser.position, std::max (parser.length - 1, 0)); };
        // Editors that save UTF-8 with a byte-order mark put it before the name.
        if (std::string_view (parser.data, (size_t) parser.length).substr (0, 3) == "\xEF\xBB\xBF")
            parser.position = 3;

        if (parser.NextToken() == nullptr)
            return fail ("A patch begins with its name, \":\", \"Patch\" and \"{\"", here());
        // Copied now, because the parser moves on to other tokens before the name is stored.
        std::string name = parser.token;
        StripQuotes (name);
        if (name.empty() || ! parser.ExpectToken (":") || ! parser.ExpectToken ("Patch") || ! parser.ExpectToken ("{"))
            return fail ("A patch begins with its name, \":\", \"Patch\" and \"{\"", here());
        patch.name = name;

        // Slots come from host numbers up to 99 or from FixedSlot, so 128 places cover them all.
        // takenAt means something only where the bit in taken is set.
        std::bitset<128> taken;
        std::array<int32_t, 128> takenAt {};
        Placement placement;
        for (;;)
        {
            // Blanks are skipped by hand so that entry.start falls on the "host" key and not on
            // the space before it.
            while (parser.position < parser.length && IsWhiteSpace (parser.data[parser.position]))
                ++parser.position;
            if (parser.PeekChar ('}'))
            {
                parser.NextToken();
                break;
            }

            PatchModuleEntry entry;
            entry.start = parser.position;
            if (parser.position >= parser.length)
                return fail ("The patch ends before its closing \"}\"", here());
            if (parser.NextToken() == nullptr)
                return fail ("A module's entry begins with \"host\" and a number from 1 to 99", entry.start);
            const int host = HostNumber (parser.token);
            if (host < 0)
                return fail ("A module's entry begins with \"host\" and a number from 1 to 99", entry.start);
            const std::string entryName = "host " + std::to_string (host);
            if (! parser.ExpectToken (":"))
                return fail (entryName + " is followed by \":\" and the module's name", here());

            // Punctuation in the name's place means the name is missing. A quoted name still has
            // its quotes here, so one that begins with a bracket inside them passes.
            if (parser.NextToken() == nullptr || parser.token.empty() || std::strchr ("{}[]():,", parser.token[0]) != nullptr)
                return fail (entryName + " is followed by \":\" and the module's name", here());
            entry.name = parser.token;
            StripQuotes (entry.name);
            if (parser.PeekChar ('('))
            {
                parser.NextToken();
                if (parser.NextToken() == nullptr)
                    return fail ("The \"(\" after " + entry.name + " is not closed", here());
                const std::string suffix = parser.token;
                if (! parser.ExpectToken (")"))
                    return fail ("The \"(\" after " + entry.name + " is not closed", here());
                // The suffix is joined with exactly one space, however the text spaced it, because
                // the later comparisons use the full name.
                entry.name += " (" + suffix + ")";
            }

            const int fixed = FixedSlot (entry.name);
            // The fixed slot wins over the written number: "host 7 : Mixer" lands in slot 26 and
            // so collides with a "host 26" entry, which the next check catches.
            entry.slot = fixed >= 0 ? fixed : host;
            if (taken.test ((size_t) entry.slot))
                return fail ("Slot " + std::to_string (entry.slot) + " holds one module, and line "
                                 + std::to_string (LineAt (text, takenAt[(size_t) entry.slot])) + " gave it one already",
                             entry.start);
            if (entry.slot == 32 && entry.name != "MIDI Control" && entry.name != "None")
                return fail ("Slot 32 holds only MIDI Control or None", entry.start);
            // Even "None" is refused here. Together with the check after the loop this guarantees
            // that an accepted patch has Patch Settings in slot 34.
            if (entry.slot == 34 && entry.name != "Patch Settings")
                return fail ("Slot 34 holds only Patch Settings", entry.start);
            taken.set ((size_t) entry.slot);
            takenAt[(size_t) entry.slot] = entry.start;

            entry.block = patch.pool.NewNode ('b');
            // The name decides how the block is read, so it must be complete, suffix included,
            // before this call.
            if (! parser.ParseBlock (entry.block, HasRawProgramLine (entry.name) ? "program" : nullptr) || parser.error)
                return fail ("The block of " + entryName + " (" + entry.name + ") does not read", here());
            entry.end = parser.position;

            // A missing Rows is accepted; only a value that is present has to be in range.
            if (entry.name == "Patch Settings")
                for (int32_t i = 0; i < entry.block->childCount; ++i)
                    if (entry.block->children[i]->name == "Rows" && ! IsIntegerValueAtMost (entry.block->children[i], 10))
                        return fail ("Rows is a number from 0 to 10", LineNaming (text, entry.start, entry.end, "Rows"));
            if (const auto* cable = FindBadCable (entry.block))
                return fail ("The cable " + cable->name + " of " + entryName + " names a host and a parameter from 0 to 99",
                             LineNaming (text, entry.start, entry.end, cable->name));

            // Placed last, after the entry's own checks, as each call moves the chain state on for
            // the entries that follow.
            if (! placement.Place (entry))
                return fail (placement.Overflow(), entry.start);
            patch.modules.push_back (std::move (entry));
        }

        // The loop ended at the first closing brace outside an entry; a second patch or stray text
        // after it is refused, not ignored.
        for (int32_t i = parser.position; i < parser.length; ++i)
            if (! IsWhiteSpace (parser.data[i]))
                return fail ("Only blanks may follow the patch's closing \"}\"", i);
        if (parser.error)
            return fail ("The patch text does not read", here());
        if (! taken.test (34))
            return fail ("Every patch holds a Patch Settings module, as host 34", here());
        return true;
    }
}

bool ParsePatch (ParsedPatch& patch, const ByteBuffer* text, const juce::String& path, juce::String& error)
{
    ParseProblem problem;
    if (text != nullptr)
    {
        // A text handed in wins even when the patch has an archive too. It is only pointed to, so
        // it must outlive the use of patch.text.
        patch.text = text;
    }
    else if (patch.archive == nullptr)
    {
        error = unreadableArchiveText;
        return false;
    }
    else
    {
        problem.reason = FindPatchText (patch, path);
    }

    // An empty reason means a text was found; otherwise the parse is skipped, since patch.text may
    // still be null.
    if (problem.reason.empty() && ParseText (patch, problem))
        return true;

    error = "Invalid patch contents";
    if (path.isNotEmpty())
        error << " in " << path.fromLastOccurrenceOf ("/", false, false);
    error << ": " << TextFromUtf8 (problem.reason);
    if (problem.at >= 0)
        error << ": line " << LineAt (*patch.text, problem.at);
    return false;
}

bool HasRawProgramLine (const std::string& moduleName)
{
    // Compared with the name as ParseText builds it, without quotes; the match is exact, case
    // included.
    return moduleName == "JX10 AM Synth" || moduleName == "DX10 FM Synth" || moduleName == "mda JX10"
        || moduleName == "mda DX10";
}
