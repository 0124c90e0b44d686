/*
 * Turns the text of an SFZ bank into groups of regions, whether it comes from a file, a string or
 * one of two texts generated here. Each way in ends in ParseSFZInPlace, which strips the comments,
 * cuts lines with LineReader and lets ScanLine hand headers and opcodes to one callback. That
 * callback writes into the region begun last, so the order of the text matters: a default path set
 * later does not reach samples read before it. The generated texts are SFZ themselves and pass
 * through the same parser.
 */
#include "modules/media/SFZBank.h"

#include "state/FileLoading.h"
#include "state/ResourceConfinement.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{
    bool IsBlank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool IsDigit (char c) { return c >= '0' && c <= '9'; }

    std::string Trimmed (const std::string& text)
    {
        size_t begin = 0, end = text.size();
        while (begin < end && IsBlank (text[begin]))
            ++begin;
        while (end > begin && IsBlank (text[end - 1]))
            --end;
        return text.substr (begin, end - begin);
    }

    // Leading blanks, an optional sign and the digits after it; 0 without digits.
    int32_t IntegerOf (const std::string& text)
    {
        size_t i = 0;
        // The blanks come from texts written as "pitch_keycenter = 36": ReadValue then hands on "
        // 36" with its space.
        while (i < text.size() && IsBlank (text[i]))
            ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        int64_t value = 0;
        // Held at 2^32 after each digit, so a text of any length cannot overflow the 64-bit sum,
        // while the clamp below still sees a value beyond int32_t: "99999999999" gives INT32_MAX.
        for (; i < text.size() && IsDigit (text[i]); ++i)
            value = std::min<int64_t> (value * 10 + (text[i] - '0'), int64_t { 1 } << 32);
        return (int32_t) std::clamp<int64_t> (negative ? -value : value, INT32_MIN, INT32_MAX);
    }

    // A prefix test, not equality: ScanLine leaves the blank before "=" in the key, so "sample =
    // a.wav" arrives as "sample " and must still match. A key shorter than the name does not
    // match.
    bool StartsWith (std::string_view key, std::string_view name) { return key.substr (0, name.size()) == name; }

    // Whether an opcode the parser understands begins with the letter.
    bool BeginsOpcode (char c)
    {
        // An opcode added to the parser's table with another first letter needs that letter here,
        // or it is dropped before the table is reached.
        return c == 'g' || c == 'd' || c == 's' || c == 'p' || c == 'o' || c == 'e' || c == 'l' || c == 'h';
    }

    // The opcodes whose values are names: a path or a label that begins with a digit, "-" or "." ("01.wav",
    // "../samples/a.wav") is read as the text it is, not as a number followed by a key.
    bool NamesText (std::string_view key)
    {
        return StartsWith (key, "sample") || StartsWith (key, "default_path") || StartsWith (key, "group_label");
    }

    // Every "//" starts a comment up to the next line feed, wherever it stands (inside quotes as well): the comments
    // are taken out of the text in place, which shortens it to size.
    void RemoveComments (char* text, size_t& size)
    {
        size_t kept = 0;
        for (size_t at = 0; at < size;)
        {
            if (text[at] == '/' && at + 1 < size && text[at + 1] == '/')
            {
                // at lands on the line feed, not past it, so the line before a comment still ends
                // where it did.
                const void* lineFeed = std::memchr (text + at, '\n', size - at);
                at = lineFeed != nullptr ? (size_t) (static_cast<const char*> (lineFeed) - text) : size;
                continue;
            }
            // kept is at or behind at, so this overwrites just what has been read already.
            text[kept++] = text[at++];
        }
        size = kept;
    }

    // The text's lines one at a time, cut at carriage returns, line feeds and tabs outside double quotes; empty lines
    // are passed over.
    class LineReader
    {
    public:
        explicit LineReader (std::string_view bankText) : text (bankText) {}

        bool Next (std::string_view& line)
        {
            // Unquoted again at each call. A quote left open takes the rest of the text, line
            // breaks included, into one line.
            bool quoted = false;
            size_t begin = at;
            for (; at < text.size(); ++at)
            {
                const char c = text[at];
                if (c == '"')
                    quoted = ! quoted;
                else if (! quoted && (c == '\r' || c == '\n' || c == '\t'))
                {
                    // at == begin means nothing stands between two breaks, as in "\r\n"; begin
                    // then moves past the break and the search goes on.
                    if (at > begin)
                    {
                        line = text.substr (begin, at++ - begin);
                        return true;
                    }
                    begin = at + 1;
                }
            }
            // The last line needs no break behind it. Once the text is used up begin equals its
            // size, the view is empty and the answer is false.
            line = text.substr (begin);
            return ! line.empty();
        }

    private:
        std::string_view text;
        size_t at = 0;
    };

    // The value after "=" at position p, into value; moves p past it.
    void ReadValue (std::string_view line, size_t& p, bool text, std::string& value)
    {
        value.clear();
        // The number is rewritten in plain form, "007" as "7", and p stops at the first character
        // that is no digit. A value with a blank before it, as in "offset = 12", fails this test
        // and goes through the text branch.
        if (! text && p < line.size() && (line[p] == '-' || IsDigit (line[p])))
        {
            const size_t begin = p++;
            while (p < line.size() && IsDigit (line[p]))
                ++p;
            // Beyond the 64-bit range the number is the nearest end of it; a lone "-" is 0.
            long long number = 0;
            if (std::from_chars (line.data() + begin, line.data() + p, number).ec == std::errc::result_out_of_range)
                number = line[begin] == '-' ? LLONG_MIN : LLONG_MAX;
            // Enough for 19 digits and a sign, the longest 64-bit number.
            char digits[24];
            value.assign (digits, std::to_chars (digits, digits + sizeof (digits), number).ptr);
        }
        else if (! text && p < line.size() && line[p] == '.')
        {
            const size_t begin = p++;
            while (p < line.size() && (line[p] == '.' || IsDigit (line[p])))
                ++p;
            // Read without the locale: a decimal comma would stop at the point.
            double number = 0.0;
            std::from_chars (line.data() + begin, line.data() + p, number);
            value = juce::String (number).toStdString();
        }
        else
        {
            const size_t begin = p;
            while (p < line.size() && line[p] != '<' && line[p] != '=' && line[p] != '\r' && line[p] != '\n')
                ++p;
            if (p < line.size() && line[p] == '=')
            {
                // The last space before the "=" begins the next opcode's key.
                size_t space = p;
                // For "my kick.wav key=60" the scan stops at the "=", space walks back to just
                // behind the blank before "key", and the value is "my kick.wav" with p on that
                // blank.
                while (space > begin + 1 && line[space - 1] != ' ')
                    --space;
                // Without a blank to split at, as in "sample=a=b", the value is empty and p goes
                // back to begin, so "a" is scanned as the next key.
                p = space > begin + 1 ? space - 1 : begin;
            }
            value.assign (line.substr (begin, p - begin));
        }
        std::replace (value.begin(), value.end(), '\\', '/');
    }

    // Hands each header and opcode of the line to apply (key, value) as it is scanned; a header is the key "header"
    // with its name in lower case. Stops, answering false, when apply does.
    template <typename Apply>
    bool ScanLine (std::string_view line, std::string& value, Apply&& apply)
    {
        // Each round takes at most one header and then the opcodes up to the next "<". The key is
        // a view of the line and value a buffer used again for the next opcode, so apply must copy
        // what it keeps.
        size_t p = 0;
        while (p < line.size())
        {
            while (p < line.size() && IsBlank (line[p]))
                ++p;
            if (p < line.size() && line[p] == '<')
            {
                const size_t close = line.find ('>', p + 1);
                // A "<" that is not closed ends the line: nothing behind it is read as an opcode.
                if (close == std::string_view::npos)
                    return true;
                value.assign (line.substr (p + 1, close - p - 1));
                for (char& c : value)
                    c = (char) std::tolower ((unsigned char) c);
                if (! apply ("header", value))
                    return false;
                p = close + 1;
            }
            for (;;)
            {
                while (p < line.size() && IsBlank (line[p]))
                    ++p;
                const size_t begin = p;
                while (p < line.size() && line[p] != '\n' && line[p] != '\r' && line[p] != '<' && line[p] != '=')
                    ++p;
                const std::string_view key = line.substr (begin, p - begin);
                if (p < line.size() && line[p] == '=')
                {
                    ++p;
                    ReadValue (line, p, NamesText (key), value);
                    if (! apply (key, value))
                        return false;
                    continue;
                }
                // An empty key means that the line has ended or a "<" comes next, so the outer
                // loop takes over. Words without "=" are handed on as a key with an empty value.
                if (key.empty())
                    break;
                value.clear();
                if (! apply (key, value))
                    return false;
            }
        }
        return true;
    }

    // The groups of the text, appended to bank; the text is changed as its comments are taken out. Empty, or the
    // rule the text breaks with nothing appended.
    std::string ParseSFZInPlace (char* data, size_t size, const std::string& bankFolder, SampleBank& bank)
    {
        RemoveComments (data, size);
        // Marks where this text's groups begin, so a refusal takes back those and leaves what the
        // caller already had.
        const size_t groupsBefore = bank.size();
        // Both point into the bank's own storage and may go stale when it grows, so newGroup sets
        // group afresh and clears region, and each new region sets region afresh.
        SamplerLibraryGroup* group = nullptr;
        SamplerLibraryEntry* region = nullptr;
        std::string defaultPath;
        int32_t groupNumber = 1;
        int32_t regions = 0;
        std::string refusal;
        const auto newGroup = [&] {
            // The number counts labelled groups as well: an unlabelled group after a labelled
            // first one is "Group 2".
            bank.push_back ({ "Group " + std::to_string (groupNumber++), {} });
            group = &bank.back();
            region = nullptr;
        };
        const auto apply = [&] (std::string_view key, const std::string& value)
        {
            if (key == "header")
            {
                if (value == "group")
                    newGroup();
                else if (value == "region")
                {
                    // Tested before anything is added: a full group refuses its next region, and
                    // the total counts the one about to be made.
                    if (group != nullptr && group->regions.size() >= (size_t) mostChosenRegions)
                        refusal = GroupBoundRule ("an SFZ group", "regions");
                    else if (++regions > mostBankRegions)
                        refusal = BankBoundRule ("an SFZ bank", "regions");
                    if (! refusal.empty())
                        return false;
                    if (group == nullptr)
                        newGroup();
                    group->regions.emplace_back();
                    region = &group->regions.back();
                }
                return true;
            }
            // A key no opcode of the table begins is read over at once: a bank may carry millions.
            if (key.empty() || ! BeginsOpcode (key[0]))
                return true;
            if (StartsWith (key, "group_label") && group != nullptr)
                group->name = Trimmed (value);
            if (StartsWith (key, "default_path"))
                defaultPath = Trimmed (value);
            // Between a "<group>" and its first "<region>" there is no region to write to, so
            // opcodes other than the label and the default path have no effect there.
            if (region == nullptr)
                return true;
            // Joined without a "/" between them: "Files/" and "a.wav" give "Files/a.wav". The
            // default path is the one in force at this point of the text.
            if (StartsWith (key, "sample"))
                region->samplePath = defaultPath + Trimmed (value);
            static const std::pair<std::string_view, int32_t SamplerLibraryEntry::*> numbers[] = {
                { "pitch_keycenter", &SamplerLibraryEntry::rootKey }, { "offset", &SamplerLibraryEntry::startFrame },
                { "end", &SamplerLibraryEntry::endFrame },            { "lovel", &SamplerLibraryEntry::lowVelocity },
                { "hivel", &SamplerLibraryEntry::highVelocity },      { "loop_start", &SamplerLibraryEntry::loopStart },
                { "loop_end", &SamplerLibraryEntry::loopEnd },
            };
            // No name in the table begins another, so a key sets one field at most and the order
            // of the table is free.
            for (const auto& [name, field] : numbers)
                if (StartsWith (key, name))
                    (*region).*field = IntegerOf (value);
            return true;
        };

        LineReader lines (std::string_view (data, size));
        std::string_view line;
        std::string value;
        while (lines.Next (line))
            if (! ScanLine (line, value, apply))
            {
                bank.erase (bank.begin() + (std::ptrdiff_t) groupsBefore, bank.end());
                return refusal;
            }

        for (auto& each : bank)
            for (auto& entry : each.regions)
            {
                // A region without a sample gets the default path as it stood at the end of the
                // text.
                if (entry.samplePath.empty())
                    entry.samplePath = defaultPath;
                entry.samplePath = ResolveBankPath (bankFolder, entry.samplePath);
                // A range of 0 to 0 is taken as not given and opened to 0 to 127; 64 to 80 stays
                // as it is.
                if (entry.lowVelocity == 0 && entry.highVelocity == 0)
                    entry.highVelocity = 127;
            }
        return {};
    }
}

std::string ParseSFZText (std::string_view text, const std::string& bankFolder, SampleBank& bank)
{
    // The parser changes the text it is given, and text is just a view of the caller's characters.
    std::string copy (text);
    return ParseSFZInPlace (copy.data(), copy.size(), bankFolder, bank);
}

std::string ParseSFZ (const std::string& path, SampleBank& bank)
{
    if (const auto builtIn = BuiltInSFZText (path); ! builtIn.empty())
    {
        // No folder is passed, as the default_path in these texts starts at the root.
        ParseSFZText (builtIn, {}, bank);
        return {};
    }
    // A relative path appends nothing and gives no refusal; LoadFile and RestoreBankFile in the
    // module make theirs absolute first.
    if (path.empty() || ! juce::File::isAbsolutePath (path))
        return {};
    const juce::File file (path);
    juce::MemoryBlock contents;
    if (! file.existsAsFile() || ! ReadWholeFile (file, contents))
        return {};
    // Read in the file's own buffer: a long text is not copied again.
    const auto rule = ParseSFZInPlace (static_cast<char*> (contents.getData()), contents.getSize(),
                                       file.getParentDirectory().getFullPathName().toStdString(), bank);
    return rule.empty() ? rule : FileRefusal (path, rule);
}

namespace
{
    // One region of a built-in text: its folder and file name prefix, at a key.
    struct Take
    {
        // The pointers are kept, not the characters, so they must outlive the Take; the literals
        // used here last for the whole run.
        const char* folder;
        const char* prefix;
        int32_t key;
    };

    struct BuiltInGroup
    {
        const char* label;
        std::vector<Take> takes;
    };

    // C4 is 60.
    std::string NoteName (int32_t key)
    {
        static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        // Needs a key of 0 or more, as a negative one would index before the table. 36 gives "C2"
        // and 61 gives "C#4".
        return names[key % 12] + std::to_string (key / 12 - 1);
    }

    // Each key of first, first + 2, ... last, as many times as times gives for it.
    template <typename Times>
    std::vector<Take> WholeTones (const char* folder, const char* prefix, int32_t first, int32_t last, Times times)
    {
        std::vector<Take> takes;
        // Visits keys of first's parity: 36 to 72 gives 19 keys, 37 to 71 gives 18. Where times
        // gives 2 the same take is written twice in a row and becomes two equal regions.
        for (int32_t key = first; key <= last; key += 2)
            for (int32_t n = 0; n < times (key); ++n)
                takes.push_back ({ folder, prefix, key });
        return takes;
    }

    std::vector<BuiltInGroup> CelloGroups()
    {
        const auto once = [] (int32_t) { return 1; };
        // For 36 to 72 this makes 1 + 17 * 2 + 3 = 38 regions.
        const auto pizzicato = [] (int32_t key) { return key == 36 ? 1 : key == 72 ? 3 : 2; };
        std::vector<BuiltInGroup> groups {
            { "Legato Forte", WholeTones ("Cellos/Cellos-L_legato_f", "VC-L_legato_f", 36, 72, once) },
            { "Legato Mezzo Forte", WholeTones ("Cellos/Cellos-L_legato_mf", "VC-L_legato_mf", 36, 72, once) },
            { "Legato Piano", WholeTones ("Cellos/Cellos-L_legato_p", "VC-L_legato_p", 36, 72, once) },
            { "Tremolo", WholeTones ("Cellos/Cellos-L_tremolo_mf", "VC-L_tremolo_mf", 37, 71,
                                     [] (int32_t key) { return key == 71 ? 3 : 2; }) },
            { "Trills Half Tone", WholeTones ("Cellos/Cellos-L_trills_ht", "VC-L_trills_ht", 37, 73,
                                              [] (int32_t key) { return key == 41 || key == 73 ? 1 : 2; }) },
            { "Trills Whole Tone", WholeTones ("Cellos/Cellos-L_trills_wt", "VC-L_trills_wt", 37, 73,
                                               [] (int32_t key) { return key == 45 || key == 49 || key == 71 ? 1 : 2; }) },
            { "Pizzicato Forte", WholeTones ("Cellos/Cellos_pizz_f", "VC_pizz_f", 36, 72, pizzicato) },
            { "Pizzicato Mezzo Forte", WholeTones ("Cellos/Cellos_pizz_mf", "VC_pizz_mf", 36, 72, pizzicato) },
            { "Staccato Down", {} },
            { "Staccato Up", {} },
        };
        // groups[8] and groups[9] are the staccato entries at the end of the list above, so a
        // group put in before them shifts these indices. Each receives an mf and an f take for 19
        // keys, 38 regions.
        for (int32_t key = 36; key <= 72; key += 2)
        {
            groups[8].takes.push_back ({ "Cellos/Cellos_stac_downbow_mf", "VC_stac_downbow_mf", key });
            groups[8].takes.push_back ({ "Cellos/Cellos_stac_downbow_f", "VC_stac_downbow_f", key });
            groups[9].takes.push_back ({ "Cellos/Cellos_stac_upbow_mf", "VC_stac_upbow_mf", key });
            groups[9].takes.push_back ({ "Cellos/Cellos_stac_upbow_f", "VC_stac_upbow_f", key });
        }
        return groups;
    }

    std::vector<BuiltInGroup> BassoonGroups()
    {
        std::vector<BuiltInGroup> groups { { "Sus", {} }, { "stacc", {} } };
        // Semitones at both ends and whole tones between: 3 + 18 + 2 = 23 keys, each going to both
        // groups.
        std::vector<int32_t> keys { 34, 35, 36 };
        for (int32_t key = 38; key <= 72; key += 2)
            keys.push_back (key);
        keys.insert (keys.end(), { 73, 74 });
        for (const int32_t key : keys)
        {
            groups[0].takes.push_back ({ "Bassoon Solo/Bassoon-L_LV_na_sus_mf", "FA-L_LV_na_sus_mf", key });
            groups[1].takes.push_back ({ "Bassoon Solo/Bassoon_stac_f1", "FA_stac_f1", key });
        }
        return groups;
    }

    std::string Text (const std::vector<BuiltInGroup>& groups)
    {
        std::string text = "\r\n\r\n";
        for (size_t g = 0; g < groups.size(); ++g)
        {
            if (g > 0)
                text += "\r\n\r\n";
            // RemoveComments cuts the label behind "<group>" away again; the parsed group takes
            // its name from group_label.
            text += "<group> // " + std::string (groups[g].label) + "\r\ngroup_label=" + groups[g].label
                    + "\r\ndefault_path = /Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler "
                      "Files/\r\n";
            // The first cello region names "Cellos/Cellos-L_legato_f/VC-L_legato_f_C2.wav" at key
            // 36. A "//" in a folder or prefix would be cut off as a comment.
            for (const Take& take : groups[g].takes)
                text += "<region>\r\nsample = " + std::string (take.folder) + "/" + take.prefix + "_"
                        + NoteName (take.key) + ".wav\r\npitch_keycenter = " + std::to_string (take.key) + "\r\n\r\n";
        }
        return text;
    }
}

std::string BuiltInSFZText (const std::string& path)
{
    // An exact match, letter case included. The text built for it is not empty, which is how
    // ParseSFZ tells a built-in path from others.
    if (path == "/Quorvane/Cello.sfz")
        return Text (CelloGroups());
    if (path == "/Quorvane/Bassoon.sfz")
        return Text (BassoonGroups());
    return {};
}
