#include "interface/Preferences.h"

#include "common/Ipv4Address.h"
#include "modules/framework/LoadedValueReport.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/FileLoading.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/QuotedName.h"
#include "state/TextTree.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>

namespace
{
    const std::array<int32_t, 6> standardTuning { 40, 45, 50, 55, 59, 64 };

    struct InstrumentName
    {
        int32_t code;
        const char* name;
    };

    constexpr InstrumentName instrumentNames[] {
        { 17, "guitar hex" }, { 20, "bass" }, { 30, "cello" }, { 50, "wind" }
    };

    // The value of a key line: its one child's text, quotes removed; empty when the key has not exactly one value.
    std::string ValueText (const TextTreeNode& key)
    {
        if (key.childCount != 1)
            return {};
        return key.children[0]->GetText (true);
    }

    int32_t IntegerValue (const TextTreeNode& key)
    {
        return key.childCount == 1 ? Preferences::ParseInteger (ValueText (key)) : 0;
    }

    // The entries of a list value of exactly count numbers; false for anything else.
    template <size_t count>
    bool ListValue (const TextTreeNode& key, std::array<int32_t, count>& out)
    {
        if (key.childCount != 1 || key.children[0]->kind != 'a' || key.children[0]->childCount != (int32_t) count)
            return false;
        for (size_t i = 0; i < count; ++i)
            out[i] = Preferences::ParseInteger (key.children[0]->children[i]->GetText (true));
        return true;
    }

    float Percent (const TextTreeNode& key)
    {
        return (float) std::clamp (IntegerValue (key), 0, 100) / 100.0f;
    }

    int32_t RoundedPercent (float value)
    {
        return (int32_t) std::floor ((double) value * 100.0 + 0.5);
    }

    std::string JoinList (const std::array<int32_t, 6>& values, const char* separator)
    {
        std::string text = "[";
        for (size_t i = 0; i < values.size(); ++i)
        {
            if (i > 0)
                text += separator;
            text += std::to_string (values[i]);
        }
        return text + "]";
    }

    std::string Setting (const Preferences::Values& values, const char* key)
    {
        const auto found = values.settings.find (key);
        return found != values.settings.end() ? found->second : std::string();
    }

    // A value the reader takes back as it is without quotes: a word of letters, digits, blanks, '.' and '_'.
    bool IsPlainWord (const std::string& text)
    {
        if (text.empty() || text.back() == ' ' || ! std::isalnum ((unsigned char) text.front()))
            return false;
        return std::all_of (text.begin(), text.end(), [] (char c)
                            { return std::isalnum ((unsigned char) c) || c == ' ' || c == '.' || c == '_'; });
    }

    bool ReadRoot (FileTree& folder, const char* name, ByteBuffer& bytes)
    {
        return folder.ReadFile (name, bytes).empty();
    }

    // Every key the reader takes or the writer writes; "mode" and "noise floor", which earlier versions wrote, are
    // read as nothing and kept as they stand.
    bool IsOwnKey (const std::string& key)
    {
        static const char* const keys[] = {
            "instrument", "input gain", "input gate", "input dynamics", "input sensitivity", "input brightness", "gate",
            "dynamics", "threading", "forcehex", "networking", "string tuning", "string channels", "string gates",
            "show experimental", "only core modules", "developer mode", "show wexbow", "show audio effects",
            "network sender", "halvek amp", "sampler", "window",
        };
        return std::any_of (std::begin (keys), std::end (keys), [&key] (const char* own) { return key == own; });
    }

    std::string_view Trimmed (std::string_view line)
    {
        const size_t start = line.find_first_not_of (" \t\r");
        if (start == std::string_view::npos)
            return {};
        return line.substr (start, line.find_last_not_of (" \t\r") + 1 - start);
    }

    std::vector<std::string_view> Lines (std::string_view text)
    {
        std::vector<std::string_view> lines;
        for (size_t start = 0; start < text.size();)
        {
            const size_t end = std::min (text.find ('\n', start), text.size());
            lines.push_back (Trimmed (text.substr (start, end - start)));
            start = end + 1;
        }
        return lines;
    }

    // A line read on its own as the one line of a block; a value the parser refuses bare (a comment after it:
    // "networking : enabled # on") is read as one text.
    void ApplyLine (std::string_view line, const std::function<void (const TextTreeNode&)>& apply)
    {
        const size_t colon = line.find (" : ");
        if (colon == std::string::npos || line.find_first_of ("{}") != std::string::npos)
            return;
        const std::string whole (line);
        for (const std::string& form : { whole, whole.substr (0, colon + 3) + QuoteStateText (whole.substr (colon + 3)) })
        {
            const std::string block = "line : Line\n{\n" + form + "\n}\n";
            TextTreePool pool;
            TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
            if (const auto* root = parser.ParseNode (nullptr); root != nullptr && root->childCount == 1)
            {
                apply (*root);
                return;
            }
        }
    }

    // The lines of the file whose keys are not the plug-in's, leaving out the frame of its block (the line that names
    // it, its first "{" and its last "}"). False when another line holds a brace or a NUL, which the writer could not
    // write back as it stands.
    bool LinesNotTaken (std::string_view text, std::vector<std::string>& kept)
    {
        const auto lines = Lines (text);
        std::vector<bool> frame (lines.size(), false);
        const auto opening = std::find_if (lines.begin(), lines.end(), [] (std::string_view line)
                                           { return ! line.empty() && line.back() == '{'; });
        if (opening != lines.end())
        {
            auto name = opening;
            while (*opening == "{" && name != lines.begin() && (name == opening || name->empty()))
                --name;
            frame[(size_t) (name - lines.begin())] = frame[(size_t) (opening - lines.begin())] = true;
            for (size_t i = lines.size(); i-- > (size_t) (opening - lines.begin());)
                if (lines[i] == "}")
                {
                    frame[i] = true;
                    break;
                }
        }
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const auto line = lines[i];
            if (line.empty() || frame[i])
                continue;
            if (line.find_first_of (std::string_view ("{}\0", 3)) != std::string_view::npos)
                return false;
            const size_t colon = line.find (':');
            if (colon == std::string_view::npos || ! IsOwnKey (UnquoteName (Trimmed (line.substr (0, colon)))))
                kept.emplace_back (line);
        }
        return true;
    }
}

int32_t Preferences::ParseInteger (const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    int32_t value = 0;
    const auto result = std::from_chars (begin, end, value);
    return result.ec == std::errc() ? value : 0;
}

void Preferences::Apply (const TextTreeNode& root, Values& values)
{
    for (int32_t i = 0; i < root.childCount; ++i)
    {
        const TextTreeNode& key = *root.children[i];
        const std::string& name = key.name;

        if (name == "instrument")
        {
            const std::string text = ValueText (key);
            for (const auto& instrument : instrumentNames)
                if (text == instrument.name)
                    values.instrument = instrument.code;
        }
        else if (name == "input gain")
            values.inputGain = (float) std::clamp (IntegerValue (key), -20, 20);
        else if (name == "input gate")
            values.inputGate = Percent (key);
        else if (name == "input dynamics")
            values.inputDynamics = Percent (key);
        else if (name == "input sensitivity")
            values.inputSensitivity = Percent (key);
        else if (name == "input brightness")
            values.inputBrightness = Percent (key);
        else if (name == "gate")
            values.inputGate = key.childCount == 1 ? SavedNumberInRange (key, 0.0f, 1.0f, 0.0f) : 0.0f;
        else if (name == "dynamics")
            values.inputDynamics = key.childCount == 1 ? SavedNumberInRange (key, 0.0f, 1.0f, 0.0f) : 0.0f;
        else if (name == "threading" || name == "forcehex")
            values.settings[name] = ValueText (key);
        else if (name == "networking")
        {
            // Kept as written: only "enabled" opens the rack's listeners to the network.
            if (const auto value = ValueText (key); ! value.empty())
                values.settings[name] = value;
        }
        else if (name == "string tuning")
        {
            std::array<int32_t, 6> notes {};
            if (ListValue (key, notes))
                for (size_t s = 0; s < notes.size(); ++s)
                    if (notes[s] >= lowestTuning && notes[s] <= highestTuning)
                        values.stringTuning[s] = notes[s];
        }
        else if (name == "string channels")
        {
            std::array<int32_t, 6> channels {};
            if (ListValue (key, channels))
                for (size_t s = 0; s < channels.size(); ++s)
                    if (channels[s] >= 0 && channels[s] <= 7)
                        values.stringChannels[s] = channels[s];
        }
        else if (name == "string gates")
        {
            std::array<int32_t, 6> gates {};
            if (ListValue (key, gates))
                for (size_t s = 0; s < gates.size(); ++s)
                    if (gates[s] >= 0 && gates[s] <= 100)
                        values.stringGates[s] = (float) gates[s] / 100.0f;
        }
        else if (name == "show experimental" || name == "only core modules" || name == "developer mode")
        {
            if (ValueText (key) == "enabled")
                values.settings[name] = "enabled";
        }
        else if (name == "show wexbow")
        {
            if (ValueText (key) == "disabled")
                values.settings[name] = "disabled";
        }
        else if (name == "network sender")
        {
            // The network tracker's sender filter: one IPv4 address, or none.
            if (const uint32_t address = ParseIpv4 (ValueText (key)); address != 0)
                values.settings[name] = Ipv4Text (address);
        }
        else if (name == "halvek amp" || name == "sampler")
            values.settings[name] = "enabled";
        else if (name == "window")
        {
            std::array<int32_t, 2> size {};
            if (ListValue (key, size) && size[0] <= 2999 && size[1] <= 1999
                && (int64_t) size[0] * size[1] >= 40001)
                values.window = { size[0], size[1] };
        }
    }
}

std::string Preferences::Format (const Values& values)
{
    ByteBuffer buffer;
    AppendText (buffer, "tavrel 3 : Tavrel 3");
    AppendText (buffer, "\n");
    AppendText (buffer, "{");
    AppendText (buffer, "\n");

    const auto textLine = [&buffer] (const std::string& key, const std::string& value)
    {
        AppendText (buffer, (key + " : " + value).c_str());
        AppendText (buffer, "\n");
    };

    for (const auto& instrument : instrumentNames)
        if (values.instrument == instrument.code)
            textLine ("instrument", instrument.name);

    AppendIntLine (buffer, "input gain : ", (int32_t) std::floor ((double) values.inputGain + 0.5), true);
    AppendIntLine (buffer, "input gate : ", RoundedPercent (values.inputGate), true);
    AppendIntLine (buffer, "input dynamics : ", RoundedPercent (values.inputDynamics), true);
    AppendIntLine (buffer, "input brightness : ", RoundedPercent (values.inputBrightness), true);
    AppendIntLine (buffer, "input sensitivity : ", RoundedPercent (values.inputSensitivity), true);

    for (const char* key : { "threading", "forcehex", "networking" })
        if (const auto value = Setting (values, key); ! value.empty())
            textLine (key, IsPlainWord (value) ? value : QuoteStateText (value));
    for (const char* key : { "show experimental", "only core modules", "developer mode" })
        if (Setting (values, key) == "enabled")
            textLine (key, "enabled");
    for (const char* key : { "show audio effects", "show wexbow" })
        if (Setting (values, key) == "disabled")
            textLine (key, "disabled");
    if (! Setting (values, "halvek amp").empty())
        textLine ("halvek amp", "enabled");
    if (! Setting (values, "sampler").empty())
        textLine ("sampler", "enabled");
    if (const uint32_t sender = ParseIpv4 (Setting (values, "network sender")); sender != 0)
        textLine ("network sender", Ipv4Text (sender));

    std::array<int32_t, 6> tuning {};
    for (size_t s = 0; s < tuning.size(); ++s)
        tuning[s] = std::clamp (values.stringTuning[s], lowestTuning, highestTuning);
    if (tuning != standardTuning)
        textLine ("string tuning", JoinList (tuning, ","));

    textLine ("string channels", JoinList (values.stringChannels, ","));
    std::array<int32_t, 6> gates {};
    for (size_t s = 0; s < gates.size(); ++s)
        gates[s] = RoundedPercent (values.stringGates[s]);
    textLine ("string gates", JoinList (gates, ","));

    const auto& window = values.window;
    if (window.width >= 201 && window.width <= 2999 && window.height >= 201 && window.height <= 1999)
        textLine ("window", "[" + std::to_string (window.width) + ", " + std::to_string (window.height) + "]");

    for (const auto& line : values.keptLines)
    {
        AppendText (buffer, line.c_str());
        AppendText (buffer, "\n");
    }

    AppendText (buffer, "}");
    AppendText (buffer, "\n");

    int32_t depth = 0;
    return FormatIndentedText (buffer, depth);
}

void Preferences::ApplyStyle (const TextTreeNode& root, Style& style)
{
    for (int32_t i = 0; i < root.childCount; ++i)
    {
        const TextTreeNode& key = *root.children[i];
        const std::string& name = key.name;
        const std::string value = ValueText (key);

        if (name == "depth")
        {
            if (value == "default" || value == "flat")
            {
                style = Style();
                style.flatLook = value == "flat" ? 1 : 0;
            }
        }
        else if (name == "brightness")
            style.backgroundLevel = SavedNumberInRange (name, value, (float) lowestBrightness, (float) highestBrightness,
                                                        (float) lowestBrightness);
        else if (name == "scale")
        {
            const float scale = SavedNumberInRange (name, value, 0.0f, std::numeric_limits<float>::max(), 1.0f);
            style.scale = scale < 0.5f ? 1.0f : scale;
        }
        else if (name == "lineheight")
            style.lineHeight = SavedNumberInRange (name, value, 0.5f, 2.0f, 0.5f);
        else if (name == "tooltips")
            style.tooltips = value != "disabled" ? 1 : 0;
        else if (name == "thumbs")
            style.thumbs = value == "enabled" ? 1 : 0;
        else if (name == "font default")
            style.defaultFont = UnquoteName (value);
        else if (name == "font module")
            style.moduleFont = UnquoteName (value);
        else if (name == "keys arrows")
            style.arrowKeys = value;
    }
}

void Preferences::ReadKeyLines (std::string_view text, const std::function<void (const TextTreeNode& root)>& apply)
{
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    const auto* root = parser.ParseNode (nullptr);
    // A bare key line parses as a root whose one child is its value, not a line.
    const bool block = root != nullptr && root->childCount > 0 && root->children[0]->kind == 's';
    if (block && Trimmed (text.substr ((size_t) std::min (parser.position, (int32_t) text.size()))).empty())
    {
        apply (*root);
        return;
    }
    for (const auto line : Lines (text))
        ApplyLine (line, apply);
}

bool Preferences::ReadFile (FileTree& folder, Values& values)
{
    ByteBuffer bytes;
    if (! ReadRoot (folder, fileName, bytes))
    {
        if (folder.Exists (fileName))
        {
            values.rewritable = false;
            LoadedValueReport::NoteRefusal (std::string ("\"") + fileName + "\" could not be read; it is left as it is");
        }
        return false;
    }
    ReadKeyLines (bytes.View(), [&values] (const TextTreeNode& root) { Apply (root, values); });
    values.rewritable = LinesNotTaken (bytes.View(), values.keptLines);
    if (! values.rewritable)
    {
        values.keptLines.clear();
        LoadedValueReport::NoteRefusal (std::string ("\"") + fileName
                                        + "\" holds a block or a byte the plug-in cannot write back; it is left as it is");
    }
    for (const auto& line : values.keptLines)
        LoadedValueReport::NoteRefusal ("\"" + line + "\" is no setting the plug-in reads; the file keeps it");
    return true;
}

bool Preferences::ReadStyleFile (FileTree& folder, Style& style)
{
    ByteBuffer bytes;
    if (! ReadRoot (folder, styleFileName, bytes))
        return false;
    TextTreePool pool;
    TextTreeParser parser (reinterpret_cast<const char*> (bytes.data), bytes.size, &pool);
    if (const auto* root = parser.ParseNode (nullptr); root != nullptr && root->typeName == "Style" && root->childCount > 0)
        ApplyStyle (*root, style);
    return true;
}

bool Preferences::WriteFile (const Values& values)
{
    if (! values.rewritable)
        return false;
    return WriteDataFile (std::string (folderName) + "/" + fileName, Format (values)).empty();
}
