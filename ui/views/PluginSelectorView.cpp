#include "ui/views/PluginSelectorView.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/FileSelectorView.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace
{
    // Discovery runs once per process, started by the first browser.
    bool resourcesDiscovered = false;

    const char* const resourcePrefixes[] = { "Sampler:", "Cabinet:", "Reverb:", "Backing:", "Tuning:", "Nam:", "Lua:" };

    bool IsOneOf (const std::string& text, std::initializer_list<const char*> names)
    {
        return std::any_of (names.begin(), names.end(), [&text] (const char* name) { return text == name; });
    }

    BrowserEntry Choice (const std::string& label, const std::string& value) { return { label, value, 1, 0 }; }
    BrowserEntry Heading (const std::string& label, const std::string& value = {}) { return { label, value, 1, 1 }; }

    juce::String NameOf (const juce::String& path) { return path.fromLastOccurrenceOf ("/", false, false); }

    juce::String NameWithoutExtension (const juce::String& path)
    {
        const auto name = NameOf (path);
        return name.lastIndexOfChar ('.') > 0 ? name.upToLastOccurrenceOf (".", false, false) : name;
    }

    bool LiesInside (const juce::String& path, const juce::String& folder)
    {
        return path.startsWithIgnoreCase (folder + "/");
    }

    // The folder that holds every path, directly or below.
    juce::String CommonParent (const std::vector<std::string>& paths)
    {
        juce::String root = FileSelectorView::ParentOf (TextFromUtf8 (paths.front()));
        for (const auto& path : paths)
        {
            const auto parent = FileSelectorView::ParentOf (TextFromUtf8 (path));
            while (root.isNotEmpty() && ! parent.equalsIgnoreCase (root) && ! LiesInside (parent, root))
                root = FileSelectorView::ParentOf (root);
        }
        return root;
    }

    std::string WithoutResourcePrefix (const std::string& value)
    {
        for (const char* prefix : resourcePrefixes)
            if (value.starts_with (prefix))
                return value.substr (std::char_traits<char>::length (prefix));
        return value;
    }

    bool IsAscii (const std::string& text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c) { return static_cast<unsigned char> (c) < 0x80; });
    }

    // Type-ahead runs once per keystroke over every catalogue entry and resource, so ASCII texts skip the conversion.
    bool FindsIgnoringCase (const std::string& text, const std::string& part, bool atStart)
    {
        if (! IsAscii (text) || ! IsAscii (part))
            return atStart ? TextFromUtf8 (text).startsWithIgnoreCase (TextFromUtf8 (part))
                           : TextFromUtf8 (text).containsIgnoreCase (TextFromUtf8 (part));
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
        const auto same = [&lower] (char a, char b) { return lower (a) == lower (b); };
        if (atStart)
            return text.size() >= part.size() && std::equal (part.begin(), part.end(), text.begin(), same);
        return std::search (text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
    }

    bool IsResourceReference (const std::string& value)
    {
        if (value.starts_with ("/") || value.starts_with ("~") || value.starts_with ("Mods/"))
            return true;
        return std::any_of (std::begin (resourcePrefixes), std::end (resourcePrefixes),
                            [&value] (const char* prefix) { return value.starts_with (prefix); });
    }
}

PluginSelectorView::PluginSelectorView (ModuleAPI& moduleApi, RenderComponent& component, int32_t chain, int32_t slot)
    : ListView (moduleApi, component, 3, false), chainIndex (chain), slotIndex (slot)
{
    if (auto* api = Api())
    {
        const auto* product = api->GetProductInfo();
        wexbowProduct = product != nullptr && product->productName == "Wexbow";
        onlyCoreModules = api->GetSetting ("only core modules") == "enabled";
        if (api->GetSetting ("show experimental") == "enabled")
        {
            showExperimental = true;
            onlyCoreModules = false;
        }
        if (! resourcesDiscovered)
        {
            resourcesDiscovered = true;
            api->DiscoverResources();
        }
    }
}

PluginSelectorView::~PluginSelectorView() = default;

void PluginSelectorView::FillCategories()
{
    if (onlyCoreModules)
    {
        currentItem = 2;
        currentColumn = 0;
        ListCategory ("Essentials", 3);
    }

    const int32_t instrument = Api() != nullptr ? Api()->GetInstrument() : 0;
    auto& categories = Column (0);
    const auto add = [&categories] (const char* label, bool when)
    {
        if (when)
            categories.push_back (Heading (label));
    };
    add ("Remove module", true);
    add ("", true);
    add ("Essentials", ! wexbowProduct);
    add ("Hexaphonic", instrument == 17);
    add ("Instruments", ! wexbowProduct && ! onlyCoreModules);
    add ("MIDI FX", ! wexbowProduct && ! onlyCoreModules);
    add ("Sampler", ! wexbowProduct && ! onlyCoreModules && showExperimental);
    add ("Pitch", ! wexbowProduct);
    add ("Sequencers", ! wexbowProduct && showExperimental);
    add ("Note Filters", ! onlyCoreModules);
    for (const char* label : { "Audio FX", "Neural Amps", "Cabinet IR", "Reverb IR", "Backing Tracks" })
        add (label, ! onlyCoreModules);
    add ("Tunings", ! onlyCoreModules && ! wexbowProduct);
    add ("Tools", ! onlyCoreModules);
    add ("Lua Scripts", ! onlyCoreModules);
    Changed (0);
}

bool PluginSelectorView::IsExperimentalModuleName (const std::string& name)
{
    return IsOneOf (name, { "Retuning", "Looper", "Sequencer", "Arpeggiator", "Shredder" });
}

void PluginSelectorView::SortEntriesByLabel (std::vector<BrowserEntry>::iterator first,
                                             std::vector<BrowserEntry>::iterator last)
{
    // std::string compares as unsigned bytes, the shorter text first when one is a prefix of the other.
    std::sort (first, last, [] (const BrowserEntry& a, const BrowserEntry& b) { return a.label < b.label; });
}

std::vector<CatalogueItem> PluginSelectorView::List (int32_t list)
{
    return Api() != nullptr ? Api()->GetPluginList (list) : std::vector<CatalogueItem>();
}

void PluginSelectorView::Changed (int32_t column)
{
    auto& c = columns[std::clamp (column, 0, 2)];
    std::fill (std::begin (c.shownItem), std::end (c.shownItem), -1);
}

void PluginSelectorView::Load (const std::string& description)
{
    if (Api() != nullptr)
        Api()->LoadPluginAt (chainIndex, slotIndex, 6, description);
}

int32_t PluginSelectorView::GetItemCount (int32_t column)
{
    return static_cast<int32_t> (Column (column).size());
}

void PluginSelectorView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    if (texture == nullptr)
        return;
    BrowserEntry row;
    if (column >= 0 && column <= 2 && item >= 0 && item < GetItemCount (column))
        row = Column (column)[static_cast<size_t> (item)];
    const auto label = row.label.substr (std::min (row.label.find_first_not_of ('!'), row.label.size()));
    // Blank rows and the separator keep the list's own background.
    if (label.size() >= 3)
    {
        texture->SetColour (0xff000000u);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    texture->SetColour (0xffffffffu);
    texture->DrawTextLeft (label.c_str(), row.lineCount, row.textStyle, 0.05f, 0.0f, 0.9f, 1.0f);
}

void PluginSelectorView::ListCategory (const std::string& category, int32_t list)
{
    const bool hex = Api() != nullptr && Api()->GetInstrument() == 17;
    std::vector<std::string> names;
    const auto take = [&names] (std::initializer_list<const char*> more) { names.insert (names.end(), more.begin(), more.end()); };
    if (category == "Essentials")
    {
        take ({ "Gain", "Legato", "Modulators", "Poly Tuner", "Sustainer", "Dynamics", "MIDI Output" });
        if (! onlyCoreModules)
            take ({ "MIDI Device", "Audio Device", "Recorder", "Backing Track" });
    }
    else if (category == "Pitch")
    {
        take ({ "Whammy", "Vibrato", "Retuning", "Chromatic", "Transposer" });
        if (hex)
            take ({ "String Retuning", "Chord Shifter", "Temperament" });
    }
    else if (category == "Hexaphonic")
        take ({ "String Gain", "Temperament", "Chord Shifter", "String Filter", "String Retuning", "Mute Open Strings" });
    else if (category == "Note Filters")
    {
        take ({ "Auto Melody", "Auto Bassist", "Pitch Filter", "Scale Filter", "Strike Filter" });
        if (hex)
            take ({ "String Filter" });
    }
    else if (category == "Sequencers")
        take ({ "Looper", "Sequencer", "Arpeggiator", "Shredder" });
    else if (category == "Tools")
    {
        if (wexbowProduct)
            take ({ "Poly Tuner" });
        else
            take ({ "Poly Tuner", "Latency Measure", "Quillet" });
    }

    auto& rows = Column (1);
    rows.clear();
    for (const auto& item : List (list))
        if (category == "Trackers" || std::find (names.begin(), names.end(), item.displayName) != names.end())
            rows.push_back (Choice (item.displayName, item.identifier));
    if (category == "Trackers")
        rows.push_back (Heading (""));
    currentList = list;
    Changed (1);
}

void PluginSelectorView::ListGrouped (const std::string& category, int32_t list)
{
    currentList = list;
    const auto items = List (list);
    std::set<std::string> groups;
    for (const auto& item : items)
        if (const auto slash = item.category.find ('/'); slash != std::string::npos)
            groups.insert (item.category.substr (0, slash));

    auto& rows = Column (1);
    rows.clear();
    const bool instruments = category == "Instruments";
    if (instruments)
    {
        // The built-in instruments always lead, even when none is listed.
        rows.push_back (Heading ("QUORVANE", "QUORVANE"));
        rows.push_back (Heading (""));
    }
    for (const auto& group : groups)
        if (! (instruments && group == "QUORVANE"))
            rows.push_back (Heading (group, group));
    for (const auto& item : items)
        if (item.category.find ('/') == std::string::npos)
            rows.push_back (Choice (item.displayName, item.identifier));
    if (rows.empty())
        rows.push_back (Heading ("No " + category + " plug-ins were found by the plug-in scan"));
    Changed (1);
}

void PluginSelectorView::ExpandGroup (const std::string& group)
{
    auto& rows = Column (2);
    for (const auto& item : List (currentList))
        if (item.category.starts_with (group + "/") && item.displayName != "Wexbow"
            && (showExperimental || ! IsExperimentalModuleName (item.displayName)))
            rows.push_back (Choice (item.displayName, item.identifier));
    Changed (2);
}

void PluginSelectorView::ListWexbow()
{
    currentList = 4;
    auto& left = Column (1);
    auto& right = Column (2);
    left = { Heading ("Wexbow"), Heading ("") };
    right = { Heading ("Mod FX"), Heading ("") };
    for (const auto& item : List (4))
        (item.identifier.ends_with (" MOD") ? left : right).push_back (Choice (item.displayName, item.identifier));
    Changed (1);
    Changed (2);
}

void PluginSelectorView::ListResources (const std::string& kind, int32_t column)
{
    resourceKind = kind;
    resourceList = Api() != nullptr ? Api()->GetResourceList (kind) : std::vector<std::string>();
    if (! resourceList.empty())
    {
        ListFolder (CommonParent (resourceList).toStdString(), column);
        return;
    }
    Column (column) = { Heading ("No " + kind + " folder has been set", "SetupFolders") };
    Changed (column);
}

void PluginSelectorView::ListFolder (const std::string& folderText, int32_t column)
{
    const auto folder = TextFromUtf8 (folderText);
    std::vector<juce::String> entries;
    for (const auto& pathText : resourceList)
    {
        const auto path = TextFromUtf8 (pathText);
        if (NameOf (path).startsWithChar ('.'))
            continue;
        auto entry = path;
        if (! FileSelectorView::ParentOf (entry).equalsIgnoreCase (folder))
        {
            if (! LiesInside (entry, folder))
                continue;
            while (! FileSelectorView::ParentOf (entry).equalsIgnoreCase (folder))
                entry = FileSelectorView::ParentOf (entry);
        }
        if (std::find (entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back (entry);
    }
    std::sort (entries.begin(), entries.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });

    auto& rows = Column (column);
    rows.clear();
    for (const auto& entry : entries)
    {
        const auto label = NameWithoutExtension (entry).toStdString();
        const auto path = entry.toStdString();
        rows.push_back (Choice (label, FileSelectorView::IsFolder (entry) ? path : resourceKind + ":" + path));
    }
    Changed (column);
}

void PluginSelectorView::ListSampler()
{
    ListResources ("Sampler", 1);
    Column (2).clear();
    Changed (2);
    auto& rows = Column (1);
    if (Api() != nullptr && Api()->IsImportableFile (".exs"))
        for (const auto& library : samplerLibraries)
            for (const auto& entry : juce::RangedDirectoryIterator (library, false, "*",
                                                                    juce::File::findFilesAndDirectories,
                                                                    juce::File::FollowSymlinks::yes))
            {
                const auto name = entry.getFile().getFileName();
                if (name.containsIgnoreCase ("Drums") || name.containsIgnoreCase (" KIT.")
                    || name.endsWithIgnoreCase (" KIT") || name.startsWithChar ('.'))
                    continue;
                rows.push_back (Choice (name.toStdString(), entry.getFile().getFullPathName().toStdString()));
            }
    SortEntriesByLabel (rows.begin(), rows.end());
    Changed (1);
}

std::vector<std::string> PluginSelectorView::ReadLoopFolders (const juce::File& listFile)
{
    juce::MemoryBlock bytes;
    if (! listFile.existsAsFile() || ! listFile.loadFileAsData (bytes))
        return {};
    juce::StringArray lines;
    lines.addTokens (TextFromUtf8 (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize())), "\r\n", "");
    lines.removeEmptyStrings();

    std::vector<juce::String> folders;
    for (const auto& line : lines)
    {
        const auto folder = FileSelectorView::ParentOf (line);
        if (std::none_of (folders.begin(), folders.end(), [&folder] (const auto& f) { return f.equalsIgnoreCase (folder); }))
            folders.push_back (folder);
    }
    std::sort (folders.begin(), folders.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });

    // Only the top-most folders: one below another listed folder is part of it.
    std::vector<std::string> result;
    for (const auto& folder : folders)
        if (std::none_of (folders.begin(), folders.end(), [&folder] (const auto& other) { return LiesInside (folder, other); }))
            result.push_back (folder.toStdString());
    return result;
}

void PluginSelectorView::ListLoops()
{
    auto& rows = Column (1);
    rows = { Heading ("!!SCAN FOR LOOPS:", "SCAN"), Heading ("!-") };
    const juce::File list (TextFromUtf8 (ResolveDataFolder ({})));
    for (const auto& folder : ReadLoopFolders (list.getChildFile ("Plugins/loops.txt")))
        rows.push_back (Choice (NameOf (TextFromUtf8 (folder)).toStdString(), folder));
    SortEntriesByLabel (rows.begin(), rows.end());
    Column (2).clear();
    Changed (1);
    Changed (2);
}

void PluginSelectorView::ListBankGroups (const std::string& value)
{
    auto& rows = Column (2);
    rows.clear();
    std::vector<std::string> groups;
    // A folder view's bank rows carry the resource prefix; the reader wants the file.
    if (readBankGroups && readBankGroups (WithoutResourcePrefix (value), groups))
        for (const auto& group : groups)
            rows.push_back (Choice (group, value + "/" + group));
    Changed (2);
}

void PluginSelectorView::LoadTracker (const std::string& value)
{
    if (Api() != nullptr)
        Api()->LoadPluginAt (0, -1, 6, value);
}

void PluginSelectorView::LoadModule (const CatalogueItem& item)
{
    const auto& id = item.identifier;
    if ((id == "Halvek Expressor" || id == "Halvek Harmonic EQ") && slotIndex != 1)
    {
        if (Api() != nullptr)
            Api()->ShowMessage (id + " can only be loaded in the first slot of a chain");
        return;
    }
    Load (id);
}

bool PluginSelectorView::ClickItem (int32_t item, int32_t column, float)
{
    column = std::clamp (column, 0, 2);
    for (int32_t c = column + 1; c <= 2; ++c)
    {
        Column (c).clear();
        Changed (c);
    }

    if (item < 0 || item >= GetItemCount (column))
    {
        Load ({});
        return false;
    }
    const auto row = Column (column)[static_cast<size_t> (item)];
    const auto& label = row.label;
    const auto& value = row.value;

    if (column >= 1 && (value.starts_with ("/") || value.starts_with ("~")))
    {
        const juce::File folder (TextFromUtf8 (value));
        if (folder.isDirectory() && ! folder.hasFileExtension ("vst;vst3"))
        {
            ListFolder (value, 2);
            return true;
        }
    }

    const auto clearRight = [this]
    {
        Column (2).clear();
        Changed (2);
    };

    if (IsOneOf (label, { "Pitch", "Hexaphonic", "Note Filters", "Sequencers", "Essentials", "Tools" }))
        ListCategory (label, 3);
    else if (label == "Trackers")
        ListCategory (label, 6);
    else if (label == "Lua Scripts")
    {
        auto& rows = Column (1);
        rows = { Heading ("[ Browse ]", "Browse Lua"), Heading ("") };
        for (const auto& path : Api() != nullptr ? Api()->GetResourceList ("Lua") : std::vector<std::string>())
            if (! NameOf (TextFromUtf8 (path)).startsWithChar ('.'))
                rows.push_back (Choice (NameWithoutExtension (TextFromUtf8 (path)).toStdString(), path));
        Changed (1);
        clearRight();
    }
    else if (label == "Wexbow")
        ListWexbow();
    else if (value == "SCAN" || value == "SetupFolders")
        return false;
    else if (label == "Neural Amps")
    {
        ListResources ("Nam", 1);
        clearRight();
    }
    else if (IsOneOf (value, { "Browse Nam", "Browse Backing", "Browse Sampler", "Browse Cabinet", "Browse Reverb",
                               "Browse Tuning", "Browse Lua" }))
    {
        // A bare prefix: the load asks the user for the file.
        Load (value.substr (7) + ":");
        return false;
    }
    else if (label == "Sampler")
        ListSampler();
    else if (label == "Loops")
        ListLoops();
    else if (IsOneOf (label, { "Cabinet IR", "Reverb IR", "Backing Tracks", "Tunings" }))
    {
        ListResources (label == "Cabinet IR" ? "Cabinet" : label == "Reverb IR" ? "Reverb"
                       : label == "Backing Tracks" ? "Backing" : "Tuning", 1);
        clearRight();
    }
    else if (label == "Instruments" || label == "MIDI FX" || label == "Audio FX")
        ListGrouped (label, label == "Instruments" ? 1 : label == "MIDI FX" ? 0 : 2);
    else if (label == "Remove module")
    {
        Load ({});
        return false;
    }
    else if (TextFromUtf8 (value).endsWithIgnoreCase (".exs") || TextFromUtf8 (value).endsWithIgnoreCase (".sfz"))
        ListBankGroups (value);
    else if (value.empty())
        return false;
    else if (IsOneOf (value, { "Tavrel 4", "Tavrel 3", "Tavrel 3 HEX", "Bolmar 3", "Ruskel 3" }))
    {
        LoadTracker (value);
        return false;
    }
    // A file's value decides before its label: a reverb file named like a module loads the file.
    else if (IsResourceReference (value))
    {
        Load (value);
        return false;
    }
    else if (CatalogueItem found; Api() != nullptr && Api()->FindPlugin (label, found))
    {
        LoadModule (found);
        return false;
    }
    else
        ExpandGroup (label);
    return true;
}

bool PluginSelectorView::FocusItem (int32_t item, int32_t column)
{
    if (column == 0)
    {
        for (int32_t c = 1; c <= 2; ++c)
        {
            Column (c).clear();
            Changed (c);
        }
        if (item >= 0 && item < GetItemCount (0)
            && IsOneOf (Column (0)[static_cast<size_t> (item)].label,
                        { "Sampler", "Instruments", "Wexbow", "Tools", "Essentials", "Pitch", "Hexaphonic",
                          "Note Filters", "Sequencers", "MIDI FX", "Audio FX", "Neural Amps", "Cabinet IR",
                          "Reverb IR", "Recorder", "Backing Tracks", "Tunings", "Lua Scripts", "Trackers" }))
            ClickItem (item, 0);
    }
    else if (column == 1 && item >= 0 && item < GetItemCount (1) && Column (1)[static_cast<size_t> (item)].textStyle == 1)
        ClickItem (item, 1);
    return true;
}

int32_t PluginSelectorView::FindItem (int32_t, int32_t, const std::string& typed)
{
    auto& rows = Column (1);
    rows.clear();
    std::unordered_set<std::string> listed;
    for (const int32_t list : { 4, 1, 0, 3, 2 })
        for (const auto& item : List (list))
        {
            if (! FindsIgnoringCase (item.displayName, typed, false))
                continue;
            // The Wexbow list repeats several note modules.
            if (list == 3 && (listed.contains (item.displayName)
                              || (! showExperimental && IsExperimentalModuleName (item.displayName))))
                continue;
            listed.insert (item.displayName);
            rows.push_back (Choice (item.displayName, item.identifier));
        }

    if (Api() != nullptr)
        for (const char* kind : { "Sampler", "Nam", "Backing", "Cabinet", "Reverb" })
        {
            if (std::string (kind) == "Sampler" && ! showExperimental)
                continue;
            for (const auto& path : Api()->GetResourceList (kind))
            {
                const auto name = path.substr (path.find_last_of ('/') + 1);
                if (FindsIgnoringCase (name, typed, false))
                    rows.push_back (Choice (name, std::string (kind) + ":" + path));
            }
        }

    if (! rows.empty())
    {
        currentItem = 0;
        currentColumn = 1;
        std::stable_partition (rows.begin(), rows.end(), [&typed] (const BrowserEntry& r)
        {
            return FindsIgnoringCase (r.label, typed, true);
        });
    }
    Changed (1);
    return -1;
}

HeaderPluginSelectorView::HeaderPluginSelectorView (ModuleAPI& api, RenderComponent& component, int32_t chain,
                                                    int32_t slot)
    : PluginSelectorView (api, component, chain, slot)
{
    FillCategories();
}
