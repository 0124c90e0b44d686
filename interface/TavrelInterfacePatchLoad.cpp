/*
 * Turns a request string into a loaded rack: a built-in patch, an empty rack, a step through the
 * patches folder, a number in it, or a file path. A file request is resolved to a path, read as
 * bytes, parsed, marked with its origin and then applied. Before a built-in or empty patch
 * replaces the rack, the current one is captured on the message thread, and only then are the
 * rack's two mutexes taken. Helpers for placing slots in the layout and for holding those mutexes
 * serve the other patch code too.
 */
#include "interface/TavrelInterfacePatch.h"

#include "state/FileLoading.h"
#include "interface/IntroductionPatch.h"
#include "interface/LegacyPatchImport.h"
#include "interface/PatchRepositoryList.h"
#include "interface/MessageThreadWorker.h"
#include "state/PatchOrigin.h"
#include "state/ResourceLocation.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "common/Utf8Text.h"

#include <thread>

namespace
{
    // Null on a thread that JUCE did not start or that runs another Thread class, so the caller
    // must test the result.
    MessageThreadWorker* CurrentWorker()
    {
        return dynamic_cast<MessageThreadWorker*> (juce::Thread::getCurrentThread());
    }

    // A search from position 0 that finds the word at 0 is a prefix test: "Bolmar 3" passes, "My
    // Bolmar" and "bolmar" do not.
    bool IsConverterProduct (const std::string& product)
    {
        for (const char* family : { "Tavrel", "Bolmar", "Ruskel", "Pennow", "Flosk" })
            if (product.rfind (family, 0) == 0)
                return true;
        return false;
    }

    // Steps and numbers in LoadPatch are positions in this list, so the order has to be the same
    // on each call. The sort is case-sensitive: "Zoo.patch" comes before "air.patch".
    juce::StringArray SortedPatchFiles (const ResourceLocation& location, bool recursive)
    {
        std::vector<std::string> found;
        location.FindFiles (found, "*.patch", recursive);
        juce::StringArray paths;
        for (const auto& path : found)
            paths.add (TextFromUtf8 (path));
        paths.sort (false);
        return paths;
    }
}

// The node takes the host id the slot has at this moment, so the module must be loaded into the
// slot first; a module built later gets a new id that the node would not match. A zero secondId
// marks the node as a live module rather than one kept as text.
void PlaceSlotInLayout (RackLayoutNode& chain, int index, RackControl& player, int slot)
{
    auto& node = RackLayoutNode::EnsureChild (chain, index);
    node.children.clear();
    node.hostId = player.GetSlotInfo (slot).hostId.load();
    node.secondId = 0;
}

// False for empty text, so a lone "+" or "-" is not taken for a step.
bool IsAllDigits (const std::string& text)
{
    return ! text.empty() && text.find_first_not_of ("0123456789") == std::string::npos;
}

int FindStringIndex (const juce::StringArray& strings, const juce::String& text)
{
    for (int i = 0; i < strings.size(); ++i)
        if (strings[i] == text)
            return i;
    return -1;
}

// Returns -1 for an empty list. The first path is taken whatever its time, and the strict
// comparison lets the earlier of two equally new files win.
int NewestFile (const juce::StringArray& paths)
{
    int newest = -1;
    int64_t newestTime = 0;
    for (int i = 0; i < paths.size(); ++i)
    {
        const int64_t time = paths[i].isEmpty() ? 0 : juce::File (paths[i]).getLastModificationTime().toMilliseconds();
        if (newest < 0 || time > newestTime)
        {
            newest = i;
            newestTime = time;
        }
    }
    return newest;
}

// Runs CapturePatch on the message thread, directly, through the worker, or by waiting. Call it
// before taking a RackEditSection: the capture only tries the player mutex, and would find the
// rack busy if the calling thread held it. On a worker, false also means the thread was asked to
// exit meanwhile, and the load stops there.
bool closePatchWindows (TavrelInterface& owner)
{
    const auto work = [&owner] { owner.CapturePatch(); };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        work();
        return true;
    }
    if (auto* worker = CurrentWorker())
        return worker->callOnMessageThread (std::function<void()> (work)) && ! worker->threadShouldExit();
    return waitForExecutionOnMainThread (work);
}

// Takes the player mutex before the audio mutex; code that needs both must keep this order, or two
// threads could each wait for the other.
RackEditSection::RackEditSection (RackControl& rackPlayer) : player (rackPlayer)
{
    player.playerMutex.lock();
    player.audioMutex.lock();
}

RackEditSection::~RackEditSection()
{
    // The edited sources are published while both mutexes are still held, so no other holder gets
    // in between the edit and its publication.
    player.PublishSourcesAndWait();
    player.audioMutex.unlock();
    player.playerMutex.unlock();
}

bool TavrelInterface::ParsePatch (ParsedPatch& patch, const ByteBuffer* text, const juce::String& path,
                                  juce::String& error)
{
    // The leading :: picks the free function; without it the name would resolve to this member.
    return ::ParsePatch (patch, text, path, error);
}

// Says whether a patch without an origin mark may count as the user's own, judged by where it
// lies. A file directly in the patches folder does, and so does one in a subfolder that is neither
// a repository nor a repository's work folder. Each doubtful case, such as a relative path or no
// patches folder, answers false.
bool IsOwnUnmarkedPatchFile (ModuleAPI& api, const juce::String& path)
{
    const auto location = api.CreateResourceLocation ("patches", true);
    if (location == nullptr || location->GetPath().empty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File folder (TextFromUtf8 (location->GetPath()));
    const juce::File file (path);
    if (! file.isAChildOf (folder))
        return false;
    // Climbs to the entry directly under the patches folder: "Jazz/Old/a.patch" ends at "Jazz".
    // The isAChildOf test above guarantees that the loop meets the folder and stops.
    auto top = file;
    while (top.getParentDirectory() != folder)
        top = top.getParentDirectory();
    if (top == file)
        return true;
    if (top.getFileName().startsWith (RepositoryWorkFolderPrefix))
        return false;
    std::vector<RepositoryInfo> repositories;
    // A list that cannot be read leaves no folder known to be the user's own.
    if (ReadRepositoryList (RepositoryListFile(), repositories).failed())
        return false;
    for (const auto& repository : repositories)
        if (top.getFileName().equalsIgnoreCase (TextFromUtf8 (repository.name)))
            return false;
    return true;
}

// Parses bytes already in memory and applies them. An archive is unpacked into the patch and the
// text pointer is then null, which leaves the parser to find the text in the archive; plain bytes
// are handed over as the text itself.
bool TavrelInterface::LoadPatchData (const ByteBuffer& bytes, bool isArchive, const juce::String& path,
                                     juce::String& error)
{
    ParsedPatch patch;
    const ByteBuffer* text = &bytes;
    if (isArchive)
    {
        patch.archive.reset (ArchiveFileTree::FromBytes (bytes.data, bytes.size));
        text = nullptr;
    }
    if (! ParsePatch (patch, text, path, error))
        return false;
    const auto mark = PatchOrigin::Read (patch.archive.get(), patch.name, *patch.text);
    // A mark that says elsewhere decides alone, while a missing mark is settled by the file's
    // place. The flag has to be set before ApplyParsedPatch, which receives the patch with it.
    patch.fromElsewhere = mark == PatchOrigin::Kind::elsewhere
                       || (mark == PatchOrigin::Kind::unmarked && ! IsOwnUnmarkedPatchFile (GetModuleAPI(), path));
    return ApplyParsedPatch (patch, path, error);
}

// Returns false with a text in error when a name or file cannot be used, but false with an empty
// error when the capture before a built-in patch did not complete.
bool TavrelInterface::LoadPatch (const std::string& requested, juce::String& error)
{
    Log ("Loading Patch: " + TextFromUtf8 (requested), false);
    error.clear();
    auto& rack = GetPlayer();

    std::string name = requested;
    if (name == "RELOAD")
    {
        {
            const std::scoped_lock playerLock (rack.playerMutex);
            name = GetPatchRecord().name;
        }
        if (name.empty() || name == "RELOAD")
        {
            error = "No patch to reload.";
            return false;
        }
    }

    // The same mini names lead two ways: to the introduction on other products, and to a small
    // MIDI rack on a converter product.
    const bool mini = name == "BOLMAR MINI" || name == "RUSKEL MINI" || name == "Tavrel MINI" || name == "TAVREL MINI";
    if (name == "INTRODUCTION" || (mini && ! IsConverterProduct (GetModuleAPI().GetProductName())))
    {
        if (! closePatchWindows (*this))
            return false;
        const RackEditSection edit (rack);
        LoadIntroductionPatch (*this);
        return true;
    }
    if (name.empty() || name == "STRING SEPARATION" || (mini && IsConverterProduct (GetModuleAPI().GetProductName())))
    {
        if (! closePatchWindows (*this))
            return false;
        const RackEditSection edit (rack);
        if (name.empty())
        {
            ResetPatch ({}, true);
            return true;
        }

        const LoadData none;
        RackLayoutNode root;
        root.children.reserve (8);
        if (name == "STRING SEPARATION")
        {
            ResetPatch (name, false);
            SetPatchState (3);
            for (const auto& [slot, module] : std::initializer_list<std::pair<int, const char*>> {
                     { 1, "Tavrel 3 HEX" }, { 33, "Keyboard" }, { 34, "Patch Settings" }, { 5, "Chain" }, { 12, "Chain" },
                     { 19, "Chain" }, { 27, "Chain" }, { 6, "String Filter" }, { 13, "String Filter" },
                     { 20, "String Filter" }, { 26, "Mixer" }, { 31, "Reverb" } })
                LoadModuleIntoSlot (slot, module, none, false);
            GetModuleAPI().SetParameterValue (26, 0, 0.7f);

            // The layout is built after the modules, since each node copies the host id its slot
            // received on loading.
            PlaceSlotInLayout (root, 0, rack, 1);
            // Each row is one chain: the slots for positions 0 and 1, then the slot for position
            // 5, or -1 for none. The last row puts slot 26 at 0, 27 at 1 and 31 at 5.
            const int chains[4][3] = { { 5, 6, -1 }, { 12, 13, -1 }, { 19, 20, -1 }, { 26, 27, 31 } };
            for (int c = 0; c < 4; ++c)
            {
                auto& chain = RackLayoutNode::InsertChild (root, c + 1);
                PlaceSlotInLayout (chain, 0, rack, chains[c][0]);
                PlaceSlotInLayout (chain, 1, rack, chains[c][1]);
                if (chains[c][2] >= 0)
                    PlaceSlotInLayout (chain, 5, rack, chains[c][2]);
            }
        }
        else
        {
            ResetPatch (MiniPatchName (GetModuleAPI()), false);
            {
                // Comes after ResetPatch, which writes the whole record anew and would undo these
                // two values.
                const std::scoped_lock patchLock (patchMutex);
                currentPatch.state = 1;
                currentPatch.flag = true;
            }
            LoadTracker (none);
            for (const auto& [slot, module] : std::initializer_list<std::pair<int, const char*>> {
                     { 33, "Keyboard" }, { 34, "Patch Settings" }, { 5, "Chain" }, { 6, "Dynamics" }, { 11, "MIDI Output" } })
                LoadModuleIntoSlot (slot, module, none, false);

            PlaceSlotInLayout (root, 0, rack, 1);
            auto& chain = RackLayoutNode::InsertChild (root, 1);
            PlaceSlotInLayout (chain, 0, rack, 5);
            PlaceSlotInLayout (chain, 1, rack, 6);
            PlaceSlotInLayout (chain, 6, rack, 11);
        }
        rack.SetLayout (root);
        return true;
    }

    juce::String path;
    // Reading name[0] is valid because an empty name has already returned above.
    if (name[0] == '~' || name[0] == '/')
    {
        path = TextFromUtf8 (name);
    }
    else if (const auto location = GetModuleAPI().CreateResourceLocation ("patches", true);
             location != nullptr && ! location->GetPath().empty())
    {
        const juce::File folder (TextFromUtf8 (location->GetPath()));
        if (name.size() >= 2 && (name[0] == '+' || name[0] == '-') && IsAllDigits (name.substr (1)))
        {
            const auto patches = SortedPatchFiles (*location, false);
            if (! patches.isEmpty())
            {
                const int count = patches.size();
                int index = -1;
                {
                    const std::scoped_lock playerLock (rack.playerMutex);
                    const auto current = TextFromUtf8 (GetPatchRecord().name);
                    // An index of -1 remains when the current patch is not a file in this list;
                    // "+1" then opens the first one.
                    if (juce::File::isAbsolutePath (current))
                        index = FindStringIndex (patches, current);
                }
                // The remainder is taken in 64 bits, so even a very large step fits an int
                // afterwards.
                const auto step = juce::String (name.substr (1)).getLargeIntValue() % count;
                const int signedStep = (int) (name[0] == '-' ? -step : step);
                // The second addition of count makes a negative remainder wrap. With 5 patches,
                // "+1" from index 4 gives 5 % 5 = 0, and "-1" from index 0 gives (5 - 1) % 5 = 4.
                path = patches[((count + (index + signedStep) % count) % count)];
            }
        }
        else if (name == "Recent")
        {
            const auto patches = SortedPatchFiles (*location, false);
            if (const int newest = NewestFile (patches); newest >= 0)
                path = patches[newest];
        }
        else if (IsAllDigits (name))
        {
            // Numbers count from 0 and, unlike steps, include the subfolders. The limit of nine
            // digits keeps the value at most 999999999, which fits the int cast.
            const auto patches = SortedPatchFiles (*location, true);
            const auto index = juce::String (name).getLargeIntValue();
            if (name.size() <= 9 && index < patches.size())
                path = patches[(int) index];
        }
        else
        {
            // Only names that stay inside the patches folder are looked up.
            const auto child = folder.getChildFile (TextFromUtf8 (name));
            if (child.isAChildOf (folder))
                path = child.getFullPathName();
        }
    }

    const juce::File file (path);
    if (path.isEmpty() || ! file.exists() || file.isDirectory())
    {
        // Names what was asked for, so a failed reload reports "RELOAD" and not the path it stood
        // for.
        error = "Patch not found: " + TextFromUtf8 (requested);
        return false;
    }

    if (file.hasFileExtension (".opatch"))
        return ImportLegacyPatchFile (*this, file, error);
    if (! file.hasFileExtension (".patch"))
    {
        error = "Unknown patch format: " + file.getFileName();
        return false;
    }

    // The decoder's words go to the log; the user reads what to do first, and the file's name, in a text short enough
    // for the status line to show whole.
    const auto damaged = [&] (const juce::String& why)
    {
        // The log line must come before the assignment: one caller passes error itself as why, and
        // the text would be overwritten before it was logged.
        Log ("Could not read the patch " + file.getFullPathName() + ": " + why, true);
        error = "Load another patch, or save this one again: " + file.getFileName() + " may be damaged or cut short.";
        return false;
    };
    ByteBuffer bytes;
    int32_t packing = PackingNone;
    if (const auto failure = LoadFileBytes (file, bytes, &packing); ! failure.empty())
        return damaged (TextFromUtf8 (failure));
    // Only the unreadable-archive text is replaced by the advice; any other error from parsing or
    // applying reaches the caller as it is.
    if (! LoadPatchData (bytes, packing == PackingZstd, file.getFullPathName(), error))
        return error == unreadableArchiveText ? damaged (error) : false;
    // Loading counts as use: the new time makes this file the one that "Recent" picks, if it lies
    // directly in the patches folder.
    file.setLastModificationTime (juce::Time::getCurrentTime());
    return true;
}
