/*
 * Reads and writes the preferences text, and reads the style text. ReadFile passes the preferences
 * to ReadKeyLines, which offers each line with a known key to ApplyLine and keeps refused and
 * unknown lines in values.file. WriteFile hands the same Values to Format, which writes the
 * settings in a fixed order and puts the kept lines back before the closing brace. So values.file
 * has to travel with the settings from reading to writing; it also says whether the file may be
 * rewritten at all. The style file is parsed as one tree instead.
 */
#include "interface/Preferences.h"

#include "common/Ipv4Address.h"
#include "modules/framework/LoadedValueReport.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/FileLoading.h"
#include "state/ByteBuffer.h"
#include "state/FileTree.h"
#include "state/QuotedName.h"
#include "state/ReplaceFileAtomically.h"
#include "state/TextTree.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace
{
    // Format writes no tuning line when the strings are set to exactly these notes.
    const std::array<int32_t, 6> standardTuning { 40, 45, 50, 55, 59, 64 };

    struct InstrumentName
    {
        int32_t code;
        const char* name;
    };

    constexpr InstrumentName instrumentNames[] {
        { 17, "guitar hex" }, { 20, "bass" }, { 30, "cello" }, { 50, "wind" }
    };

    // The one value of a key line when it is an atom (a word, a number or a quoted text), quotes removed; none for a
    // line without exactly one value, or with a list, a call or a sum.
    std::optional<std::string> AtomText (const TextTreeNode& key)
    {
        if (key.childCount != 1 || key.children[0] == nullptr)
            return std::nullopt;
        const TextTreeNode& value = *key.children[0];
        if (value.childCount != 0 || (value.kind != 'i' && value.kind != '#'))
            return std::nullopt;
        return value.GetText (true);
    }

    // A number outside the range is refused, not clamped: 101 for 0..100 leaves the setting as it
    // was.
    std::optional<int32_t> IntegerWithin (const TextTreeNode& key, int32_t low, int32_t high)
    {
        const auto text = AtomText (key);
        const auto value = text.has_value() ? Preferences::ParseInteger (*text) : std::nullopt;
        return value.has_value() && *value >= low && *value <= high ? value : std::nullopt;
    }

    // A decimal number, all of the value, within low..high as the float it is kept as.
    std::optional<float> DecimalWithin (const TextTreeNode& key, float low, float high)
    {
        const auto text = AtomText (key);
        const auto value = text.has_value() ? SavedNumber (*text, SavedNumberText::whole) : std::nullopt;
        // The negated comparison also refuses NaN, which compares false with everything. Numbers
        // too large for a float must go before the cast below.
        if (! value.has_value() || ! (std::abs (*value) <= (double) std::numeric_limits<float>::max()))
            return std::nullopt;
        const float kept = (float) *value;
        // Negative zero passes a lower limit of 0, so it is turned into plain zero here.
        return kept >= low && kept <= high ? std::optional<float> (kept == 0.0f ? 0.0f : kept) : std::nullopt;
    }

    // A list value of exactly count whole integers, each within low..high; none for anything else.
    template <size_t count>
    std::optional<std::array<int32_t, count>> ListWithin (const TextTreeNode& key, int32_t low, int32_t high)
    {
        // The count must match exactly, and one bad entry refuses the whole list, so callers never
        // see a list that is only partly filled.
        if (key.childCount != 1 || key.children[0]->kind != 'a' || key.children[0]->childCount != (int32_t) count)
            return std::nullopt;
        std::array<int32_t, count> values {};
        for (size_t i = 0; i < count; ++i)
        {
            const TextTreeNode* entry = key.children[0]->children[i];
            if (entry == nullptr || entry->childCount != 0 || (entry->kind != 'i' && entry->kind != '#'))
                return std::nullopt;
            const auto value = Preferences::ParseInteger (entry->GetText (true));
            if (! value.has_value() || *value < low || *value > high)
                return std::nullopt;
            values[i] = *value;
        }
        return values;
    }

    int32_t RoundedPercent (float value)
    {
        // Rounds to the nearest whole percent, which undoes the small error of a stored float:
        // 0.29f times 100 is slightly below 29 and would be cut to 28 without the added half.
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
        // Callers take the empty text as "not set". Looking the key up with find leaves the map
        // unchanged.
        const auto found = values.settings.find (key);
        return found != values.settings.end() ? found->second : std::string();
    }

    // A value the reader takes back as it is without quotes: a word of letters, digits, blanks, '.' and '_'.
    bool IsPlainWord (const std::string& text)
    {
        // A blank at the end would be lost in reading, so such a text is not plain and Format
        // quotes it. The casts to unsigned char are needed because isalnum is undefined for
        // negative values.
        if (text.empty() || text.back() == ' ' || ! std::isalnum ((unsigned char) text.front()))
            return false;
        return std::all_of (text.begin(), text.end(), [] (char c)
                            { return std::isalnum ((unsigned char) c) || c == ' ' || c == '.' || c == '_'; });
    }

    // A value that is one word and nothing after it ("enabled", not "enabled # on" or "enabled on").
    bool IsOneWord (const std::optional<std::string>& text)
    {
        return text.has_value() && IsPlainWord (*text) && text->find (' ') == std::string::npos;
    }

    bool ReadRoot (FileTree& folder, const char* name, ByteBuffer& bytes)
    {
        return folder.ReadFile (name, bytes).empty();
    }

    // Every key the reader takes or the writer writes; "mode" and "noise floor", which earlier versions wrote, are
    // read as nothing and kept as they stand.
    bool IsOwnKey (std::string_view key)
    {
        // A key missing here never gets from ReadKeyLines to ApplyLine; its line is just kept. A
        // new setting therefore needs an entry here, a branch in ApplyLine and a line in Format.
        static const std::unordered_set<std::string_view> keys {
            "instrument", "input gain", "input gate", "input dynamics", "input sensitivity", "input brightness", "gate",
            "dynamics", "threading", "forcehex", "networking", "string tuning", "string channels", "string gates",
            "show experimental", "only core modules", "developer mode", "show wexbow", "show audio effects",
            "network sender", "halvek amp", "sampler", "window",
        };
        return keys.contains (key);
    }

    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // The carriage return is among the blanks, so lines of a CRLF file compare like those of an LF
    // file.
    constexpr const char* lineEdgeBlanks = " \t\r";
    // Lines the log names one by one before it counts the rest.
    constexpr size_t namedLines = 5;

    std::string_view Trimmed (std::string_view line)
    {
        const size_t start = line.find_first_not_of (lineEdgeBlanks);
        if (start == std::string_view::npos)
            return {};
        // For "  a b " the first character is at 2 and the last at 4, so the length is 4 + 1 - 2 =
        // 3.
        return line.substr (start, line.find_last_not_of (lineEdgeBlanks) + 1 - start);
    }

    // The key a line begins with as the state text reader reads a node's name; empty when it begins with none.
    std::string KeyOf (std::string_view line)
    {
        // No pool is passed, because only tokens are read here and no node is built.
        TextTreeParser parser (line.data(), (int32_t) line.size(), nullptr);
        if (parser.NextToken() == nullptr)
            return {};
        std::string key = parser.token;
        return parser.ExpectToken (":") ? key : std::string();
    }

    // A line read as the one line of a block; a value the reader refuses bare (a comment after it:
    // "networking : enabled # on") is read as one text, its key's to take or refuse.
    bool TakeLine (std::string_view line, const std::function<bool (const TextTreeNode&)>& take)
    {
        const std::string whole (line);
        const auto readWhole = [&take] (const std::string& form, bool& taken)
        {
            const std::string block = "line : Line\n{\n" + form + "\n}\n";
            TextTreePool pool;
            TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
            const auto* root = parser.ParseNode (nullptr);
            // The line counts as read only if it makes exactly one node. The answer of take is
            // then final, and the quoted second try is for lines that did not get this far.
            if (root == nullptr || root->childCount != 1)
                return false;
            // The node belongs to the pool above, which ends with this call, so take has to copy
            // what it wants to keep.
            taken = take (*root->children[0]);
            return true;
        };
        bool taken = false;
        if (readWhole (whole, taken))
            return taken;
        // Reads past the key and its colon to find where the value starts. "networking : enabled #
        // on" becomes networking : "enabled # on", which ApplyLine refuses as more than one word,
        // so the line is kept instead of being taken as "enabled".
        TextTreeParser parser (whole.data(), (int32_t) whole.size(), nullptr);
        parser.NextToken();
        parser.ExpectToken (":");
        const auto at = (size_t) parser.position;
        return readWhole (whole.substr (0, at) + " " + QuoteStateText (Trimmed (line.substr (at))), taken) && taken;
    }

    // Where a text's lines are, and which of them frame the writer's block: the line that names it, its first "{"
    // and its last "}".
    struct TextLines
    {
        // These are views into the text given to SplitLines, which must outlive them. frame has
        // one entry for each line.
        std::vector<std::string_view> lines;
        std::vector<bool> frame;
    };

    TextLines SplitLines (std::string_view text)
    {
        TextLines split;
        for (size_t start = 0; start < text.size();)
        {
            // A line break at the very end adds no empty line: "a\nb\n" gives two lines.
            const size_t end = std::min (text.find ('\n', start), text.size());
            split.lines.push_back (text.substr (start, end - start));
            start = end + 1;
        }
        const auto& lines = split.lines;
        split.frame.assign (lines.size(), false);
        const auto opening = std::find_if (lines.begin(), lines.end(), [] (std::string_view line)
                                           { return Trimmed (line).ends_with ('{'); });
        if (opening == lines.end())
            return split;
        auto name = opening;
        while (Trimmed (*opening) == "{" && name != lines.begin() && (name == opening || Trimmed (*name).empty()))
            --name;
        split.frame[(size_t) (name - lines.begin())] = split.frame[(size_t) (opening - lines.begin())] = true;
        // Searches from the end, so only the last lone "}" closes the block. An earlier one stays
        // an ordinary line, and ReadKeyLines then marks the file as not rewritable.
        for (size_t i = lines.size(); i-- > (size_t) (opening - lines.begin());)
            if (Trimmed (lines[i]) == "}")
            {
                split.frame[i] = true;
                break;
            }
        return split;
    }

    std::string LineNotTakenNote (const std::string& line)
    {
        // Tells a known key with a bad value from a line whose key is unknown or absent.
        return "\"" + line + (IsOwnKey (KeyOf (line)) ? "\" holds no value the plug-in takes; the file keeps it"
                                                     : "\" is no setting the plug-in reads; the file keeps it");
    }

    // What one reading says of the file: a note of the file itself, when there is one, then one note for each of the
    // first few lines not taken and one that counts the rest. Said once a process for the same notes: every instance
    // of the plug-in reads the same file, and each would fill the log with them.
    void NoteOnceAProcess (const std::string& fileNote, const std::vector<std::string>& lines)
    {
        static std::mutex mutex;
        static std::optional<size_t> noted;
        // The number of lines and their order both go into the hash, so the same lines in another
        // order count as new notes.
        size_t hash = std::hash<std::string> {}(fileNote) + lines.size();
        for (const auto& line : lines)
            hash = hash * 31 + std::hash<std::string> {}(line);
        {
            // The lock covers only the comparison and the update; the log is written after it is
            // released. Just the latest hash is remembered, so notes that return after different
            // ones are written again.
            const std::scoped_lock lock (mutex);
            if ((fileNote.empty() && lines.empty()) || noted == hash)
                return;
            noted = hash;
        }
        if (! fileNote.empty())
            LoadedValueReport::NoteRefusal (fileNote);
        for (size_t i = 0; i < std::min (lines.size(), namedLines); ++i)
            LoadedValueReport::NoteRefusal (LineNotTakenNote (lines[i]));
        // With 7 lines, five are named and this note counts the other 2.
        if (lines.size() > namedLines)
            LoadedValueReport::NoteRefusal (std::to_string (lines.size() - namedLines)
                                            + " more lines are no settings the plug-in reads; the file keeps them");
    }

    // Why the plug-in may not write the file back, where its mode or its folder's says so; empty when it may.
    std::string WhyNotWritable (const FileTree& folder)
    {
        const std::string quoted = std::string ("\"") + Preferences::fileName + "\"";
        // ReadFile asks this while reading, so that the refusal is known and noted before anything
        // is saved.
        switch (ReplaceRefusedFor (folder.GetPath() + "/" + Preferences::fileName))
        {
            case ReplaceRefusal::file:
                return quoted + " is read-only; it is left as it is";
            case ReplaceRefusal::folder:
                return quoted + " stands in a folder the plug-in may not write; it is left as it is";
            case ReplaceRefusal::none:
                break;
        }
        return {};
    }
}

// Blanks around the number are allowed, but the rest must be digits with an optional sign. "5.0"
// is refused because the conversion stops before the end, "3000000000" because it does not fit,
// and an empty text because there is nothing to convert.
std::optional<int32_t> Preferences::ParseInteger (const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end != begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    // from_chars knows no plus sign, so it is skipped here, but only before a digit: "+5" gives 5,
    // while "+-5" keeps its plus and is refused.
    if (begin != end && *begin == '+' && end - begin > 1 && std::isdigit ((unsigned char) begin[1]))
        ++begin;
    int32_t value = 0;
    const auto result = std::from_chars (begin, end, value);
    return result.ec == std::errc() && result.ptr == end ? std::optional<int32_t> (value) : std::nullopt;
}

// True means the line was taken, and ReadKeyLines then drops it because Format writes such
// settings itself. False leaves values untouched and makes the caller keep the line. If a key
// occurs twice, the later valid line wins.
bool Preferences::ApplyLine (const TextTreeNode& key, Values& values)
{
    const std::string& name = key.name;
    const auto text = AtomText (key);
    // text is empty for a list value, so the word tests refuse lists without a check of their own.
    const auto says = [&text] (std::initializer_list<std::string_view> words)
    { return text.has_value() && std::find (words.begin(), words.end(), *text) != words.end(); };

    const std::pair<const char*, float Values::*> percents[] {
        { "input gate", &Values::inputGate },           { "input dynamics", &Values::inputDynamics },
        { "input sensitivity", &Values::inputSensitivity }, { "input brightness", &Values::inputBrightness },
    };
    for (const auto& [percentKey, field] : percents)
        if (name == percentKey)
        {
            // The file holds whole percents and the field a fraction: 35 becomes 0.35.
            const auto percent = IntegerWithin (key, 0, 100);
            if (percent.has_value())
                values.*field = (float) *percent / 100.0f;
            return percent.has_value();
        }
    // The keys of earlier versions, which stored the level itself.
    const std::pair<const char*, float Values::*> levels[] { { "gate", &Values::inputGate },
                                                             { "dynamics", &Values::inputDynamics } };
    for (const auto& [levelKey, field] : levels)
        if (name == levelKey)
        {
            // Format writes only the percent keys, so "gate : 0.35" turns into "input gate : 35"
            // at the next write.
            const auto level = DecimalWithin (key, 0.0f, 1.0f);
            if (level.has_value())
                values.*field = *level;
            return level.has_value();
        }

    if (name == "instrument")
    {
        for (const auto& instrument : instrumentNames)
            if (says ({ instrument.name }))
            {
                values.instrument = instrument.code;
                return true;
            }
        return false;
    }
    if (name == "input gain")
    {
        const auto gain = IntegerWithin (key, -20, 20);
        if (gain.has_value())
            values.inputGain = (float) *gain;
        return gain.has_value();
    }
    if (name == "threading" || name == "forcehex")
    {
        if (! (name == "threading" ? says ({ "automatic", "force multithreading" })
                                   : says ({ "enabled", "busses", "octophonic" })))
            return false;
        // Both settings are stored under the key's own name, which is how Format looks them up.
        values.settings[name] = *text;
        return true;
    }
    if (name == "networking")
    {
        // Kept as written: only "enabled" opens the rack's listeners to the network.
        if (! IsOneWord (text))
            return false;
        values.settings[name] = *text;
        return true;
    }
    if (name == "string tuning")
    {
        // The limits are the ones Format clamps to, so a tuning it wrote is taken back.
        const auto notes = ListWithin<6> (key, lowestTuning, highestTuning);
        if (notes.has_value())
            values.stringTuning = *notes;
        return notes.has_value();
    }
    if (name == "string channels")
    {
        const auto channels = ListWithin<6> (key, 0, 7);
        if (channels.has_value())
            values.stringChannels = *channels;
        return channels.has_value();
    }
    if (name == "string gates")
    {
        const auto gates = ListWithin<6> (key, 0, 100);
        for (size_t s = 0; gates.has_value() && s < gates->size(); ++s)
            values.stringGates[s] = (float) (*gates)[s] / 100.0f;
        return gates.has_value();
    }
    if (name == "show experimental" || name == "only core modules" || name == "developer mode"
        || name == "show wexbow")
    {
        // "show wexbow" records only that the feature is off; the other three record only that
        // theirs is on. The opposite word is refused, so a line such as "developer mode :
        // disabled" is kept as it stands.
        const char* on = name == "show wexbow" ? "disabled" : "enabled";
        if (! says ({ on }))
            return false;
        values.settings[name] = on;
        return true;
    }
    if (name == "network sender")
    {
        // The network tracker's sender filter: one IPv4 address, or none.
        const uint32_t address = text.has_value() ? ParseIpv4 (*text) : 0;
        if (address == 0)
            return false;
        values.settings[name] = Ipv4Text (address);
        return true;
    }
    if (name == "halvek amp" || name == "sampler")
    {
        // Any word switches the feature on.
        if (! IsOneWord (text))
            return false;
        values.settings[name] = "enabled";
        return true;
    }
    if (name == "window")
    {
        // Only a size the writer writes back: one it would leave out would be lost from the file.
        const auto size = ListWithin<2> (key, 201, 2999);
        // ListWithin applies the width's limits to both numbers, so the lower limit for the height
        // needs its own check here: [2500, 1200] is taken and [1200, 2500] is not.
        if (! size.has_value() || (*size)[1] > 1999)
            return false;
        values.window = { (*size)[0], (*size)[1] };
        return true;
    }
    // Written while the session has it, read as nothing: it lasts until the interface ends.
    return name == "show audio effects";
}

void Preferences::Apply (const TextTreeNode& root, Values& values)
{
    // Works on a tree that is already parsed. Results are ignored, so refused keys leave their
    // setting alone and are not recorded anywhere.
    for (int32_t i = 0; i < root.childCount; ++i)
        ApplyLine (*root.children[i], values);
}

// Builds the text as plain lines first, then lets FormatIndentedText lay it out. What is written
// here has to pass the checks in ApplyLine, or the next reading would treat it as a refused line.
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

    // A code that is not in the table writes no instrument line.
    for (const auto& instrument : instrumentNames)
        if (values.instrument == instrument.code)
            textLine ("instrument", instrument.name);

    // Halves round upwards: 2.5 is written as 3 and -2.5 as -2.
    AppendIntLine (buffer, "input gain : ", (int32_t) std::floor ((double) values.inputGain + 0.5), true);
    AppendIntLine (buffer, "input gate : ", RoundedPercent (values.inputGate), true);
    AppendIntLine (buffer, "input dynamics : ", RoundedPercent (values.inputDynamics), true);
    AppendIntLine (buffer, "input brightness : ", RoundedPercent (values.inputBrightness), true);
    AppendIntLine (buffer, "input sensitivity : ", RoundedPercent (values.inputSensitivity), true);

    // Values that are not plain words are quoted, so that the parser reads them back as one text.
    for (const char* key : { "threading", "forcehex", "networking" })
        if (const auto value = Setting (values, key); ! value.empty())
            textLine (key, IsPlainWord (value) ? value : QuoteStateText (value));
    for (const char* key : { "show experimental", "only core modules", "developer mode" })
        if (Setting (values, key) == "enabled")
            textLine (key, "enabled");
    // ApplyLine takes "show audio effects" without storing it, so this line lasts only as long as
    // the setting is in the Values being written.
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
    // One note out of range would make the reader refuse all six, so each is clamped first. The
    // comparison with the standard tuning uses the clamped notes.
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
    // These limits match the ones in ApplyLine and must change together with them; a size outside
    // them is left out.
    if (window.width >= 201 && window.width <= 2999 && window.height >= 201 && window.height <= 1999)
        textLine ("window", "[" + std::to_string (window.width) + ", " + std::to_string (window.height) + "]");

    // Refused and unknown lines follow the settings in the order they were read. Refused ones will
    // be refused again next time, so they do not override the settings above.
    for (const auto& line : values.file.keptLines)
    {
        AppendText (buffer, line.c_str());
        AppendText (buffer, "\n");
    }

    AppendText (buffer, "}");
    AppendText (buffer, "\n");

    int32_t depth = 0;
    std::string text = FormatIndentedText (buffer, depth);
    // The laid-out text may end its lines in blanks. They stay if the file that was read had them;
    // otherwise they are cut below, line by line.
    if (values.file.trailingBlanks)
        return text;
    std::string trimmed;
    trimmed.reserve (text.size());
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min (text.find ('\n', start), text.size());
        const std::string_view line = std::string_view (text).substr (start, end - start);
        // For a line of blanks alone, find_last_not_of gives npos, and adding 1 wraps to 0, so the
        // line becomes empty.
        trimmed.append (line.substr (0, line.find_last_not_of (' ') + 1));
        // The last line gets a line break only if the text had one.
        if (end < text.size())
            trimmed += '\n';
        start = end + 1;
    }
    return trimmed;
}

void Preferences::ApplyStyle (const TextTreeNode& root, Style& style)
{
    for (int32_t i = 0; i < root.childCount; ++i)
    {
        const TextTreeNode& key = *root.children[i];
        const std::string& name = key.name;
        // A list or a call gives an empty value here, which leaves the depth alone but switches
        // tooltips on and thumbs off.
        const std::string value = AtomText (key).value_or ("");

        if (name == "depth")
        {
            if (value == "default" || value == "flat")
            {
                // This resets the whole style, so lines above "depth" lose their effect and only
                // those below it count.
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
            // Scales under 0.5 fall back to full size instead of the nearest limit: 0.3 becomes
            // 1.0.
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

Preferences::FileForm Preferences::ReadKeyLines (std::string_view text,
                                                const std::function<bool (const TextTreeNode& key)>& take)
{
    // Left in, the mark would become part of the first line and its key.
    if (text.starts_with (byteOrderMark))
        text.remove_prefix (byteOrderMark.size());
    FileForm form;
    const size_t firstEnd = text.find ('\n');
    // The first line break decides for the whole file. A text without any line break counts as
    // CRLF.
    form.crlf = firstEnd == std::string_view::npos || (firstEnd > 0 && text[firstEnd - 1] == '\r');

    const auto split = SplitLines (text);
    for (size_t i = 0; i < split.lines.size(); ++i)
    {
        const auto whole = split.lines[i];
        const auto line = Trimmed (whole);
        // The writer ends its "{" and every line inside its block with blanks: a file that has a line without them
        // was written by hand, and gets none added.
        if (! line.empty() && (! split.frame[i] || line == "{"))
        {
            // The carriage return is cut first; otherwise it would hide the blanks before it. One
            // line without blanks settles the flag, which cannot become true again.
            const auto written = whole.substr (0, whole.find_last_not_of ('\r') + 1);
            form.trailingBlanks = form.trailingBlanks && (written.ends_with (' ') || written.ends_with ('\t'));
        }
        if (line.empty() || split.frame[i])
            continue;
        // Braces count even inside quotes. One such line bars the file from being rewritten, but
        // reading goes on, so the settings on the other lines still apply.
        if (line.find ('{') != std::string_view::npos || line.find ('}') != std::string_view::npos
            || line.find ('\0') != std::string_view::npos)
        {
            form.rewritable = false;
            continue;
        }
        // The key is checked first, so take sees only known keys. Everything not taken is kept
        // without its outer blanks.
        if (const auto key = KeyOf (line); IsOwnKey (key) && TakeLine (line, take))
            continue;
        form.keptLines.emplace_back (line);
    }
    return form;
}

bool Preferences::ReadFile (FileTree& folder, Values& values)
{
    ByteBuffer bytes;
    if (! ReadRoot (folder, fileName, bytes))
    {
        // A missing file may be created by a later write. One that exists but cannot be read must
        // not be overwritten, since its content is unknown.
        if (folder.Exists (fileName))
        {
            values.file.rewritable = false;
            LoadedValueReport::NoteRefusal (std::string ("\"") + fileName + "\" could not be read; it is left as it is");
        }
        return false;
    }
    // Settings without a line in the file keep the values the caller passed in, whereas
    // values.file is replaced as a whole.
    values.file = ReadKeyLines (bytes.View(), [&values] (const TextTreeNode& key) { return ApplyLine (key, values); });
    std::string fileNote;
    if (! values.file.rewritable)
    {
        // The file will not be rewritten, so the kept lines are not needed, and the log gets the
        // one note about the file instead of one for each line.
        values.file.keptLines.clear();
        fileNote = std::string ("\"") + fileName + "\" holds a block or a byte the plug-in cannot write back; it is left as it is";
    }
    else if (fileNote = WhyNotWritable (folder); ! fileNote.empty())
        values.file.rewritable = false;
    // For a file that is only write-protected the kept lines are still there, so they are noted
    // along with the reason.
    NoteOnceAProcess (fileNote, values.file.keptLines);
    return true;
}

bool Preferences::ReadStyleFile (FileTree& folder, Style& style)
{
    ByteBuffer bytes;
    if (! ReadRoot (folder, styleFileName, bytes))
        return false;
    TextTreePool pool;
    TextTreeParser parser (reinterpret_cast<const char*> (bytes.data), bytes.size, &pool);
    // A tree of another type or without keys leaves the style unchanged. The result is still true,
    // because it says only that the file was read.
    if (const auto* root = parser.ParseNode (nullptr); root != nullptr && root->typeName == "Style" && root->childCount > 0)
        ApplyStyle (*root, style);
    return true;
}

std::string Preferences::WriteFile (const Values& values)
{
    // An empty text is returned without touching the file, so callers cannot tell from the result
    // alone that nothing was written.
    if (! values.file.rewritable)
        return {};
    // The line ends found in reading are used again, so a rewrite does not change those of the
    // user's file.
    return WriteDataFile (std::string (folderName) + "/" + fileName, Format (values),
                          values.file.crlf ? LineEnds::crlf : LineEnds::lf);
}
