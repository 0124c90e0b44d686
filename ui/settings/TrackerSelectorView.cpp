/*
 * Fills a selector list with description files and built-in trackers, and turns a chosen row into
 * a loaded tracker. A row's value decides what a click does: a tracker name goes straight to
 * LoadTracker, while an absolute path is read as a text tree whose settings reach the API before
 * its type name is loaded. FindItem replaces the same rows with matches from the plugin catalogue,
 * so drawing and clicks run through the same code. A click answers false to close the list and
 * true to leave it open.
 */
#include "ui/settings/TrackerSelectorView.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/RackLayoutNode.h"
#include "state/FileLoading.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/ProductFamily.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>
#include <memory>

namespace
{
    // Each name becomes both label and value of a row, so it has to be one that IsTrackerName
    // accepts; other text without a leading slash is ignored when clicked.
    constexpr const char* builtInTrackers[] = { "Tavrel 4", "Tavrel 3", "Tavrel 3 Hex", "Bolmar 3",
                                                "Ruskel 3", "Flosk 3", "External Tracker" };

    // The value of a single-value key; anything but exactly one value counts as 0.
    int SingleValue (const TextTreeNode& key)
    {
        return key.childCount == 1 ? ParseIntOrZero (key.children[0]) : 0;
    }

    // The six entries of a list key, or null unless it holds exactly one list of six.
    const TextTreeNode* SixEntryList (const TextTreeNode& key)
    {
        if (key.childCount != 1 || key.children[0] == nullptr || key.children[0]->kind != 'a')
            return nullptr;
        return key.children[0]->childCount == 6 ? key.children[0] : nullptr;
    }

    bool IsNumber (const TextTreeNode* node)
    {
        // Blanks and one sign may precede the first digit, and what follows it is not looked at: "
        // -3" and "3x" pass, while "+", "x" and blank text fail.
        if (node == nullptr)
            return false;
        const auto& t = node->name;
        size_t i = t.find_first_not_of (" \t");
        if (i != std::string::npos && (t[i] == '+' || t[i] == '-'))
            ++i;
        return i < t.size() && t[i] >= '0' && t[i] <= '9';
    }

    float Fraction (int value)
    {
        return static_cast<float> (std::clamp (value, 0, 100)) / 100.0f;
    }

    bool StartsWithIgnoringCase (const std::string& text, const std::string& start)
    {
        return juce::String (TextFromUtf8 (text)).startsWithIgnoreCase (TextFromUtf8 (start));
    }
}

TrackerSelectorView::TrackerSelectorView (ModuleAPI& api, RenderComponent& component)
    : ListView (api, component, 3, false)
{
    auto& rows = lists[1];
    const juce::File folder (TextFromUtf8 (ResolveDataFolder ("Trackers")));
    if (folder.isDirectory())
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.txt",
                                                       juce::File::FollowSymlinks::noCycles))
            if (! file.getFileName().startsWith ("."))
                rows.push_back ({ file.getFileNameWithoutExtension().toStdString(),
                                  file.getFullPathName().toStdString(), 1, 1 });
    if (! rows.empty())
        rows.push_back ({ {}, {}, 1, 0 });
    for (const char* tracker : builtInTrackers)
        rows.push_back ({ tracker, tracker, 1, 0 });
}

TrackerSelectorView::~TrackerSelectorView() = default;

bool TrackerSelectorView::IsTrackerName (const std::string& name)
{
    return name == "External Tracker" || IsProductFamilyName (name);
}

int32_t TrackerSelectorView::GetItemCount (int32_t column)
{
    return column >= 0 && column < 3 ? static_cast<int32_t> (lists[column].size()) : 0;
}

void TrackerSelectorView::DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t)
{
    if (texture == nullptr || column < 0 || column >= 3)
        return;
    const auto& list = lists[column];
    BrowserEntry entry;
    if (item >= 0 && item < static_cast<int32_t> (list.size()))
        entry = list[static_cast<size_t> (item)];
    // For a label that is empty or nothing but "!", find_first_not_of answers npos; the minimum
    // turns that into the label's length, so substr gives empty text instead of throwing. "!!Abc"
    // is cut at 2 and shows "Abc".
    const auto shown = entry.label.substr (std::min (entry.label.size(), entry.label.find_first_not_of ('!')));
    texture->SetColour (Grey (204));
    texture->DrawText (shown.c_str(), entry.lineCount, entry.textStyle, 0.0f, 0.0f, 1.0f, 1.0f);
}

bool TrackerSelectorView::ClickItem (int32_t item, int32_t column, float)
{
    if (column != 1 || item < 0 || item >= static_cast<int32_t> (lists[1].size()))
        return true;
    const std::string value = lists[1][static_cast<size_t> (item)].value;
    if (IsTrackerName (value))
        return LoadTracker (value);
    return ChooseDescriptionFile (value);
}

bool TrackerSelectorView::LoadTracker (const std::string& name)
{
    if (Api() == nullptr)
        return false;
    // The rack's first place is found at the click: the layout may have been rebuilt since the list opened.
    auto* root = const_cast<RackLayoutNode*> (Api()->GetRackLayout());
    if (root == nullptr)
        return false;
    auto& first = root->children.empty() ? RackLayoutNode::EnsureChild (*root, 0) : root->children.front();
    Api()->LoadPlugin (&first, 6, name);
    return false;
}

bool TrackerSelectorView::ChooseDescriptionFile (const std::string& path)
{
    // Search results whose identifier is neither a tracker name nor an absolute path end here, and
    // the list stays open.
    if (Api() == nullptr || path.empty() || path.front() != '/')
        return true;
    std::unique_ptr<FileTree> tree (OpenFileTree ("Trackers", false, true));
    if (tree == nullptr)
        return true;
    const juce::File file (TextFromUtf8 (path));
    const juce::File folder (TextFromUtf8 (tree->GetPath()));
    // The tree is read by a path relative to its own folder, so a file outside it is turned away.
    // With "/d/Trackers" open, "/d/Trackers/a/b.txt" is read as "a/b.txt".
    if (! file.isAChildOf (folder))
        return true;
    std::unique_ptr<TextTreeNode> description (tree->ReadTextTree (file.getRelativePathFrom (folder).toStdString()));
    if (description == nullptr)
        return true;
    // The settings are applied even when the type name is no tracker; nothing is loaded then and
    // the list stays open.
    ApplySettings (*Api(), *description);
    return IsTrackerName (description->typeName) ? LoadTracker (description->typeName) : true;
}

void TrackerSelectorView::ApplySettings (ModuleAPI& api, const TextTreeNode& description)
{
    // File order matters where keys overlap: "lowest pitch" and "string tuning" both set string 0,
    // and the later key makes the last call. A malformed single value counts as 0 before clamping,
    // so it gives a gain of 0 but a lowest pitch of 28.
    for (int32_t k = 0; k < description.childCount; ++k)
    {
        const auto* child = description.children[k];
        if (child == nullptr)
            continue;
        const auto& key = child->name;
        if (key == "input gain")
            api.SetInputGain (static_cast<float> (std::clamp (SingleValue (*child), -20, 20)));
        else if (key == "input gate")
            api.SetInputGate (Fraction (SingleValue (*child)));
        else if (key == "input dynamics")
            api.SetInputDynamics (Fraction (SingleValue (*child)));
        else if (key == "input sensitivity")
            api.SetInputSensitivity (Fraction (SingleValue (*child)));
        else if (key == "input brightness")
            api.SetInputBrightness (Fraction (SingleValue (*child)));
        else if (key == "lowest pitch")
            api.SetStringTuning (0, std::clamp (SingleValue (*child), 28, 64));
        else if (const auto* list = SixEntryList (*child))
        {
            // Channels count from 1 in the file and from 0 in the API: an entry of 3 becomes
            // channel 2. A channel outside 1 to 8, or an entry that is no number, makes no call
            // for that string.
            for (int32_t i = 0; i < 6; ++i)
            {
                const auto* entry = list->children[i];
                if (key == "string tuning")
                    api.SetStringTuning (i, ParseIntOrZero (entry));
                else if (key == "string gates")
                    api.SetStringGate (i, static_cast<float> (ParseIntOrZero (entry)) / 100.0f);
                else if (key == "string audio channels" && IsNumber (entry))
                    if (const int channel = ParseIntOrZero (entry); channel >= 1 && channel <= 8)
                        api.SetStringChannel (i, channel - 1);
            }
        }
    }
}

int32_t TrackerSelectorView::FindItem (int32_t, int32_t, const std::string& text)
{
    auto& rows = lists[1];
    rows.clear();
    if (Api() == nullptr)
        return -1;
    const juce::String wanted = TextFromUtf8 (text);
    for (const int category : { 4, 1, 0, 3, 2 })
        for (const auto& item : Api()->GetPluginList (category))
        {
            if (! juce::String (TextFromUtf8 (item.displayName)).containsIgnoreCase (wanted))
                continue;
            // An item of category 3 is dropped when a row with the same label is already listed,
            // so categories 4, 1 and 0 have to be gathered before it.
            if (category == 3 && std::any_of (rows.begin(), rows.end(),
                                              [&] (const BrowserEntry& e) { return e.label == item.displayName; }))
                continue;
            rows.push_back ({ item.displayName, item.identifier, 1, 0 });
        }
    if (! rows.empty())
    {
        currentItem = 0;
        currentColumn = 1;
        // Labels that start with the text move ahead of those that merely contain it, and both
        // groups keep their order: for "re", the rows Core, Reverb, Shore, Reel become Reverb,
        // Reel, Core, Shore.
        std::stable_partition (rows.begin(), rows.end(),
                               [&] (const BrowserEntry& e) { return StartsWithIgnoringCase (e.label, text); });
    }
    ForgetRows();
    // The current row has been set above, so the answer is -1 even when rows were found.
    return -1;
}
