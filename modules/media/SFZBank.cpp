#include "modules/media/SFZBank.h"

#include "state/FileLoading.h"
#include "state/ResourceConfinement.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace
{
    using Pair = std::pair<std::string, std::string>;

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
        while (i < text.size() && IsBlank (text[i]))
            ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        int64_t value = 0;
        for (; i < text.size() && IsDigit (text[i]); ++i)
            value = std::min<int64_t> (value * 10 + (text[i] - '0'), int64_t { 1 } << 32);
        return (int32_t) std::clamp<int64_t> (negative ? -value : value, INT32_MIN, INT32_MAX);
    }

    // The text's lines one at a time, so that a bank is refused at its first region too many rather than after
    // all of it is cut up. Every "//" starts a comment up to the next line feed, wherever it stands (inside quotes as
    // well); the rest is cut at carriage returns, line feeds and tabs outside double quotes, and empty lines are
    // passed over.
    class LineReader
    {
    public:
        explicit LineReader (std::string_view bankText) : text (bankText) {}

        bool Next (std::string& line)
        {
            line.clear();
            while (at < text.size())
            {
                const char c = text[at];
                if (c == '/' && at + 1 < text.size() && text[at + 1] == '/')
                {
                    at = std::min (text.find ('\n', at), text.size());
                    continue;
                }
                ++at;
                if (c == '"')
                    quoted = ! quoted;
                if (! quoted && (c == '\r' || c == '\n' || c == '\t'))
                {
                    if (! line.empty())
                        return true;
                    continue;
                }
                line += c;
            }
            return ! line.empty();
        }

    private:
        std::string_view text;
        size_t at = 0;
        bool quoted = false;
    };

    bool StartsWith (const std::string& key, const char* name) { return key.rfind (name, 0) == 0; }

    // The opcodes whose values are names: a path or a label that begins with a digit, "-" or "." ("01.wav",
    // "../samples/a.wav") is read as the text it is, not as a number followed by a key.
    bool NamesText (const std::string& key)
    {
        return StartsWith (key, "sample") || StartsWith (key, "default_path") || StartsWith (key, "group_label");
    }

    // The value after "=" at position p; moves p past it.
    std::string ReadValue (const std::string& line, size_t& p, bool text)
    {
        std::string value;
        if (! text && p < line.size() && (line[p] == '-' || IsDigit (line[p])))
        {
            const size_t begin = p++;
            while (p < line.size() && IsDigit (line[p]))
                ++p;
            value = std::to_string (std::strtoll (line.substr (begin, p - begin).c_str(), nullptr, 10));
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
                while (space > begin + 1 && line[space - 1] != ' ')
                    --space;
                p = space > begin + 1 ? space - 1 : begin;
            }
            value = line.substr (begin, p - begin);
        }
        for (char& c : value)
            if (c == '\\')
                c = '/';
        return value;
    }

    void ScanLine (const std::string& line, std::vector<Pair>& pairs)
    {
        size_t p = 0;
        while (p < line.size())
        {
            while (p < line.size() && IsBlank (line[p]))
                ++p;
            if (p < line.size() && line[p] == '<')
            {
                const size_t close = line.find ('>', p + 1);
                if (close == std::string::npos)
                    return;
                std::string name = line.substr (p + 1, close - p - 1);
                for (char& c : name)
                    c = (char) std::tolower ((unsigned char) c);
                pairs.emplace_back ("header", std::move (name));
                p = close + 1;
            }
            for (;;)
            {
                while (p < line.size() && IsBlank (line[p]))
                    ++p;
                const size_t begin = p;
                while (p < line.size() && line[p] != '\n' && line[p] != '\r' && line[p] != '<' && line[p] != '=')
                    ++p;
                std::string key = line.substr (begin, p - begin);
                if (p < line.size() && line[p] == '=')
                {
                    ++p;
                    std::string value = ReadValue (line, p, NamesText (key));
                    pairs.emplace_back (std::move (key), std::move (value));
                    continue;
                }
                if (key.empty())
                    break;
                pairs.emplace_back (std::move (key), std::string());
            }
        }
    }

}

bool ParseSFZText (std::string_view text, const std::string& bankFolder, SampleBank& bank)
{
    const size_t groupsBefore = bank.size();
    SamplerLibraryGroup* group = nullptr;
    SamplerLibraryEntry* region = nullptr;
    std::string defaultPath;
    int32_t groupNumber = 1;
    int32_t regions = 0;
    const auto newGroup = [&] {
        bank.push_back ({ "Group " + std::to_string (groupNumber++), {} });
        group = &bank.back();
        region = nullptr;
    };

    LineReader lines (text);
    std::string line;
    std::vector<Pair> pairs;
    while (lines.Next (line))
    {
        pairs.clear();
        ScanLine (line, pairs);
        for (const auto& [key, value] : pairs)
        {
            if (key == "header")
            {
                if (value == "group")
                    newGroup();
                else if (value == "region")
                {
                    if (++regions > mostChosenRegions)
                    {
                        bank.erase (bank.begin() + (std::ptrdiff_t) groupsBefore, bank.end());
                        return false;
                    }
                    if (group == nullptr)
                        newGroup();
                    group->regions.emplace_back();
                    region = &group->regions.back();
                }
                continue;
            }
            if (StartsWith (key, "group_label") && group != nullptr)
                group->name = Trimmed (value);
            if (StartsWith (key, "default_path"))
                defaultPath = Trimmed (value);
            if (region == nullptr)
                continue;
            if (StartsWith (key, "sample"))
                region->samplePath = defaultPath + Trimmed (value);
            const std::pair<const char*, int32_t SamplerLibraryEntry::*> numbers[] = {
                { "pitch_keycenter", &SamplerLibraryEntry::rootKey }, { "offset", &SamplerLibraryEntry::startFrame },
                { "end", &SamplerLibraryEntry::endFrame },            { "lovel", &SamplerLibraryEntry::lowVelocity },
                { "hivel", &SamplerLibraryEntry::highVelocity },      { "loop_start", &SamplerLibraryEntry::loopStart },
                { "loop_end", &SamplerLibraryEntry::loopEnd },
            };
            for (const auto& [name, field] : numbers)
                if (StartsWith (key, name))
                    (*region).*field = IntegerOf (value);
        }
    }

    for (auto& each : bank)
        for (auto& entry : each.regions)
        {
            if (entry.samplePath.empty())
                entry.samplePath = defaultPath;
            entry.samplePath = ResolveBankPath (bankFolder, entry.samplePath);
            if (entry.lowVelocity == 0 && entry.highVelocity == 0)
                entry.highVelocity = 127;
        }
    return true;
}

std::string ParseSFZ (const std::string& path, SampleBank& bank)
{
    if (const auto builtIn = BuiltInSFZText (path); ! builtIn.empty())
    {
        ParseSFZText (builtIn, {}, bank);
        return {};
    }
    if (path.empty() || ! juce::File::isAbsolutePath (path))
        return {};
    const juce::File file (path);
    juce::MemoryBlock contents;
    if (! file.existsAsFile() || ! ReadWholeFile (file, contents))
        return {};
    if (! ParseSFZText (std::string_view (static_cast<const char*> (contents.getData()), contents.getSize()),
                        file.getParentDirectory().getFullPathName().toStdString(), bank))
        return FileRefusal (path, "an SFZ bank holds at most " + std::to_string (mostChosenRegions)
                                      + " regions, as many as a layer can choose among");
    return {};
}

namespace
{
    // One region of a built-in text: its folder and file name prefix, at a key.
    struct Take
    {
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
        return names[key % 12] + std::to_string (key / 12 - 1);
    }

    // Each key of first, first + 2, ... last, as many times as times gives for it.
    template <typename Times>
    std::vector<Take> WholeTones (const char* folder, const char* prefix, int32_t first, int32_t last, Times times)
    {
        std::vector<Take> takes;
        for (int32_t key = first; key <= last; key += 2)
            for (int32_t n = 0; n < times (key); ++n)
                takes.push_back ({ folder, prefix, key });
        return takes;
    }

    std::vector<BuiltInGroup> CelloGroups()
    {
        const auto once = [] (int32_t) { return 1; };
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
            text += "<group> // " + std::string (groups[g].label) + "\r\ngroup_label=" + groups[g].label
                    + "\r\ndefault_path = /Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler "
                      "Files/\r\n";
            for (const Take& take : groups[g].takes)
                text += "<region>\r\nsample = " + std::string (take.folder) + "/" + take.prefix + "_"
                        + NoteName (take.key) + ".wav\r\npitch_keycenter = " + std::to_string (take.key) + "\r\n\r\n";
        }
        return text;
    }
}

std::string BuiltInSFZText (const std::string& path)
{
    if (path == "/Quorvane/Cello.sfz")
        return Text (CelloGroups());
    if (path == "/Quorvane/Bassoon.sfz")
        return Text (BassoonGroups());
    return {};
}
