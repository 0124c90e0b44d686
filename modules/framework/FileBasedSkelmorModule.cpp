#include "modules/framework/FileBasedSkelmorModule.h"

#include "common/DataFolder.h"
#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/ResourceLocation.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/FileSelectorView.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include <signal.h>
#include <unistd.h>

namespace
{
    bool EndsWithIgnoringCase (const juce::String& text, const std::string& ending)
    {
        return ending.empty() || text.endsWithIgnoreCase (juce::String (ending));
    }

    void AppendFileLine (ByteBuffer& writer, const std::string& key, const std::string& value)
    {
        AppendText (writer, (key + " : " + QuoteStateText (value)).c_str());
        AppendText (writer, "\n");
    }

    bool SameBytes (const ByteBuffer& stored, const char* data, int32_t size)
    {
        return stored.size == size && std::equal (data, data + size, reinterpret_cast<const char*> (stored.data));
    }

    // The entry name under which the data can be stored: the name itself when it is free or already holds the same
    // bytes, else the first free or identical "stem-N.ext".
    std::string FreeEntryName (FileTree& archive, const std::string& name, const char* data, int32_t size)
    {
        const auto dot = name.find ('.');
        const std::string stem = dot == std::string::npos ? name : name.substr (0, dot);
        const std::string rest = dot == std::string::npos ? std::string {} : name.substr (dot);
        for (int n = 1; n < 10000; ++n)
        {
            const std::string candidate = n == 1 ? name : stem + "-" + std::to_string (n) + rest;
            if (! archive.Exists (candidate))
                return candidate;
            ByteBuffer stored;
            if (archive.ReadFile (candidate, stored).empty() && SameBytes (stored, data, size))
                return candidate;
        }
        return {};
    }
}

//==============================================================================
namespace
{
    // The module's files in the browser: a folder opens in the next column; a file is handed to the module and
    // closes the browser. The long press that offers a file for the trash works only where the module allows it.
    class ModuleFileBrowser final : public FileSelectorView
    {
    public:
        ModuleFileBrowser (FileBasedSkelmorModule& module, RenderComponent& component)
            : FileSelectorView (*module.api, component, module.rootFolders), owner (module)
        {
            SetLocation (owner.browseList, owner.currentFolder, owner.currentPath, true);
        }

        bool HoverItem (int32_t item, int32_t column, float xFraction, float restSeconds) override
        {
            return owner.longPressRemovalAllowed && FileSelectorView::HoverItem (item, column, xFraction, restSeconds);
        }

        bool ChooseFile (const juce::String& path) override
        {
            if (path.isNotEmpty() && IsFolder (path))
                return true;
            owner.LoadChosenFile (path.toStdString());
            owner.fileSelector.Invalidate();
            return false;
        }

        void FileTrashed (const juce::String& path) override
        {
            owner.fileList.removeString (path);
            owner.browseList.removeString (path);
            owner.fileSelector.Invalidate();
        }

        FileBasedSkelmorModule& owner;
    };
}

FileBasedSkelmorModule::FileSelector::FileSelector (FileBasedSkelmorModule& fileOwner, int32_t rows)
    : DarkSlotMachineSelector (rows), owner (&fileOwner)
{
}

int32_t FileBasedSkelmorModule::FileSelector::Count()
{
    return owner->fileList.size();
}

std::string FileBasedSkelmorModule::FileSelector::ItemText (int32_t item)
{
    if (item < 0 || item >= owner->fileList.size())
        return owner->defaultItemText;
    juce::String path = owner->fileList[item];
    if (path.endsWithIgnoreCase (".bookmark"))
        path = path.dropLastCharacters (9);
    return juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension().toStdString();
}

bool FileBasedSkelmorModule::FileSelector::HandleClick()
{
    owner->browseRequest = true;
    return true;
}

void FileBasedSkelmorModule::FileSelector::DoAction (int32_t item)
{
    if (item >= 0 && item < owner->fileList.size())
        owner->LoadChosenFile (owner->fileList[item].toStdString());
    Invalidate();
}

int32_t FileBasedSkelmorModule::FileSelector::Current()
{
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
        if (owner->fileList[i] == owner->currentPath)
            return i;
    return 0;
}

//==============================================================================
FileBasedSkelmorModule::FileBasedSkelmorModule (ModuleAPI& moduleApi, const std::string& pattern,
                                                const std::string& promptText, int32_t rows)
    : SkelmorModule (moduleApi), filePattern (pattern), reelRows (rows), prompt (promptText),
      fileSelector (*this, rows), reelTexture (moduleApi.CreateTexture (1)),
      instanceFolder (NewInstanceFolderName()), nameTexture (moduleApi.CreateTexture (1))
{
    static std::once_flag swept;
    std::call_once (swept, SweepStaleInstanceFolders);
}

FileBasedSkelmorModule::~FileBasedSkelmorModule()
{
    // The files extracted for this instance are used by nobody else.
    for (const auto& kind : juce::File (ResolveDataFolder ("Temp")).findChildFiles (juce::File::findDirectories, false))
    {
        const auto folder = kind.getChildFile (juce::String (instanceFolder));
        if (folder.isDirectory())
            folder.deleteRecursively();
    }
}

// The process id leads the name, so that the folders of a process that ended without deleting them (a crash, a
// killed host) can be told from those of processes still running on the same data folder.
std::string FileBasedSkelmorModule::NewInstanceFolderName()
{
    return std::to_string (::getpid()) + "-" + juce::Uuid().toString().toStdString();
}

void FileBasedSkelmorModule::SweepStaleInstanceFolders()
{
    for (const auto& kind : juce::File (ResolveDataFolder ("Temp")).findChildFiles (juce::File::findDirectories, false))
        for (const auto& folder : kind.findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = folder.getFileName();
            const auto owner = name.upToFirstOccurrenceOf ("-", false, false);
            if (name.length() <= owner.length() || ! owner.containsOnly ("0123456789") || owner.isEmpty())
                continue;
            const auto pid = static_cast<pid_t> (owner.getLargeIntValue());
            if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
                folder.deleteRecursively();
        }
}

bool FileBasedSkelmorModule::FileExists()
{
    if (currentPath.isEmpty())
        return true;
    return ! FileRefused() && ! FileUnplayable() && juce::File::createFileWithoutCheckingPath (currentPath).exists();
}

void FileBasedSkelmorModule::LoadChosenFile (const std::string& path)
{
    const auto before = currentPath;
    const auto refused = std::exchange (refusedPath, {});
    const auto unplayable = std::exchange (unplayablePath, {});
    fileProblem.clear();
    LoadFile (path);
    if (currentPath == before)
    {
        refusedPath = refused;
        unplayablePath = unplayable.isEmpty() ? unplayablePath : unplayable;
    }
    if (const auto problem = TakeFileProblem(); ! problem.empty())
        api->ShowMessage (problem);
}

bool FileBasedSkelmorModule::FileRefused() const
{
    return refusedPath.isNotEmpty() && currentPath == refusedPath;
}

bool FileBasedSkelmorModule::FileUnplayable() const
{
    return unplayablePath.isNotEmpty() && currentPath == unplayablePath;
}

juce::String FileBasedSkelmorModule::FileNameShown() const
{
    const std::scoped_lock lock (nameShownMutex);
    return nameShown;
}

void FileBasedSkelmorModule::NoteFileProblem (const std::string& problem)
{
    if (fileProblem.empty())
        fileProblem = problem;
}

std::string FileBasedSkelmorModule::TakeFileProblem()
{
    return std::exchange (fileProblem, {});
}

std::string FileBasedSkelmorModule::RestoreFile (const TextTreeNode* value, const LoadData& data,
                                                 const std::string& kindFolder, const std::string& extension)
{
    std::string error;
    const auto path = ExtractResourceFromPatch (value, data.archive, kindFolder, extension, instanceFolder, &error);
    if (! error.empty())
        NoteFileProblem (error);
    if (data.confinement == nullptr || value == nullptr || value->childCount != 1)
        return path;
    // A copy extracted from the patch's own archive is this instance's; a path the patch names is checked, and so is
    // a name that tries to leave the archive ("../x", "sub/x").
    const auto named = value->children[0]->GetText (true);
    const bool isPath = ! named.empty() && (named[0] == '/' || named[0] == '~');
    const bool leaves = ! isPath && ! named.empty()
                     && (named.find ('/') != std::string::npos || named == "." || named == ".." || ! IsConfinedFileName (named));
    if (! ((isPath && path == named) || leaves))
        return path;
    const auto refusal = data.confinement->Refusal (named);
    if (refusal.empty())
        return path;
    RefuseFile (named, refusal);
    return {};
}

void FileBasedSkelmorModule::RefuseFile (const std::string& path, const std::string& refusal)
{
    currentPath = TextFromUtf8 (path);
    refusedPath = currentPath;
    NoteFileProblem (refusal);
}

void FileBasedSkelmorModule::KeepUnplayableFile (const std::string& path, const std::string& reason)
{
    if (path.empty())
        return;
    currentPath = TextFromUtf8 (path);
    if (FileRefused())
        return;
    if (! juce::File::createFileWithoutCheckingPath (currentPath).exists())
        NoteFileProblem ("The file " + path + " is missing.");
    else if (! reason.empty())
    {
        unplayablePath = currentPath;
        NoteFileProblem (PlayProblemText (path, reason));
    }
}

std::string FileBasedSkelmorModule::PlayProblemText (const std::string& path, const std::string& reason)
{
    return IsFileRefusal (reason) ? reason : "Could not play " + path + ": " + reason;
}

void FileBasedSkelmorModule::Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (sprite, mouse, loop);
    RenderReel (sprite, mouse);
}

void FileBasedSkelmorModule::RenderReel (const Sprite& sprite, const MouseState& mouse)
{
    const juce::String shown = DrawReel (sprite, mouse);
    const std::scoped_lock lock (nameShownMutex);
    nameShown = shown;
}

juce::String FileBasedSkelmorModule::DrawReel (const Sprite& sprite, const MouseState& mouse)
{
    if (resetReelRequest)
    {
        resetReelRequest = false;
        fileSelector.Invalidate();
    }

    std::string picked;
    {
        const std::scoped_lock lock (pickedMutex);
        picked.swap (pickedPath);
    }
    if (! picked.empty())
    {
        LoadChosenFile (picked);
        fileSelector.Invalidate();
    }

    Sprite reelArea;
    SubSprite (reelArea, sprite, 0.025f, reelTop, 0.95f, std::min (0.55f, 0.1f * static_cast<float> (reelRows)));
    if (fileList.isEmpty())
    {
        if (pickFolderKey.empty())
            return RenderFileName (reelArea, false);
        // Nothing to offer on the reel: the face offers to pick a file or the folder, under the current file's name
        // when there is one (a file a patch carries in its own folder is on no reel).
        Sprite buttons = reelArea;
        juce::String shown;
        if (currentPath.isNotEmpty())
        {
            Sprite name = reelArea;
            name.h = 0.5f * reelArea.h;
            shown = RenderFileName (name, true);
            buttons.y += name.h;
            buttons.h -= name.h;
        }
        RenderPickButtons (buttons, mouse);
        return shown;
    }
    PlaceSlotMachineSelector (fileSelector, renderLoop, reelArea, reelTexture, mouse, GetStyle(), -1);
    const juce::String shown = RenderFileName (reelArea, false);
    const float px = static_cast<float> (mouse.x);
    const float py = static_cast<float> (mouse.y);
    if (reelArea.x <= px && px < reelArea.x + reelArea.w && reelArea.y <= py && py < reelArea.y + reelArea.h)
        api->SetStatusText (prompt, false);

    if (auto* component = dynamic_cast<RenderComponent*> (renderLoop); component != nullptr && browseRequest)
    {
        component->PushView (new ModuleFileBrowser (*this, *component));
        browseRequest = false;
    }
    return shown;
}

std::string FileBasedSkelmorModule::LoadResource (const std::string& path)
{
    const std::scoped_lock lock (pickedMutex);
    pickedPath = path;
    return {};
}

void FileBasedSkelmorModule::RenderPickButtons (const Sprite& area, const MouseState& mouse)
{
    if (pickFileButton == nullptr)
        pickFileButton = api->CreateButtonTexture ("PICK A FILE", 0);
    if (pickFolderButton == nullptr)
        pickFolderButton = api->CreateButtonTexture ("PICK THE FOLDER", 0);
    if (renderLoop == nullptr)
        return;
    // One above the other across the whole width, low enough for the longer label to fit it at its full size.
    const float h = std::min (area.h / 2.1f, 0.12f * area.w);
    const float y = area.y + 0.5f * (area.h - 2.1f * h);
    const Sprite file { area.x, y, area.w, h };
    const Sprite folder { area.x, y + 1.1f * h, area.w, h };
    for (const auto& [place, texture] : { std::pair { file, pickFileButton }, std::pair { folder, pickFolderButton } })
        PlaceButton (*renderLoop, place, texture, MouseInside (mouse, place));
    // The folder is the one the module browser lists this kind's files from, as the directories screen sets it.
    const bool click = mouse.clicked != 0 && mouse.mouseTaken == 0;
    if (click && MouseInside (mouse, file))
        api->PostInterfaceCommand (api->GetHostId(), InterfaceCommandKind::browseResource, filePattern.toStdString());
    else if (click && MouseInside (mouse, folder))
        api->PostInterfaceCommand (0, InterfaceCommandKind::selectFolder, pickFolderKey);
}

juce::String FileBasedSkelmorModule::RenderFileName (const Sprite& area, bool present)
{
    const bool missing = ! FileExists();
    if (nameTexture == nullptr || renderLoop == nullptr || currentPath.isEmpty() || ! (missing || present))
        return {};
    const auto name = juce::File::createFileWithoutCheckingPath (currentPath).getFileName();
    const auto text = ! missing ? name : (FileUnplayable() ? "Unplayable: " : "Missing: ") + name;
    if (namedText != text)
    {
        namedText = text;
        nameTexture->Clear();
        nameTexture->DrawTextIn (text.toRawUTF8(), missing ? 0xff3030ffu : 0xffd0d0d0u, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    nameTexture->SetSize (area.w, area.h);
    renderLoop->layers[renderLoop->currentLayer == 1 ? 1 : 0].push_back (
        { area.x, area.y, area.w, area.h, nameTexture, 1.0f, area.kind, renderLoop->currentColour });
    return text;
}

//==============================================================================
namespace
{
    bool IsInsideFolder (const juce::File& file, const juce::String& root)
    {
        for (auto folder = file.getParentDirectory(); ; folder = folder.getParentDirectory())
        {
            if (folder.getFullPathName().equalsIgnoreCase (root))
                return true;
            if (folder.getParentDirectory() == folder)
                return false;
        }
    }

    // Appends what lies below the folder: with folders, every subfolder; with files, every file matching the
    // pattern. Names beginning with a dot are skipped; links are not followed. False when no matching file was
    // found at all (hidden ones included).
    bool SearchFolder (const juce::File& folder, bool recursive, const juce::String& pattern, juce::StringArray* folders,
                       juce::StringArray& files, juce::StringArray& browse)
    {
        if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
            return false;
        if (folders != nullptr)
            for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, "*", juce::File::findDirectories,
                                                                    juce::File::FollowSymlinks::no))
                if (! entry.getFile().getFileName().startsWith ("."))
                    folders->add (entry.getFile().getFullPathName());
        bool found = false;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, pattern, juce::File::findFiles,
                                                                juce::File::FollowSymlinks::no))
        {
            found = true;
            if (entry.getFile().getFileName().startsWith ("."))
                continue;
            files.add (entry.getFile().getFullPathName());
            browse.add (entry.getFile().getFullPathName());
        }
        return found;
    }

    void SortIgnoringCase (juce::StringArray& list, int from)
    {
        std::sort (list.begin() + from, list.end(),
                   [] (const juce::String& a, const juce::String& b) { return a.compareIgnoreCase (b) < 0; });
    }
}

std::unique_ptr<ResourceLocation> FileBasedSkelmorModule::ResolveResourceFile (FileBasedSkelmorModule& module,
                                                                               const std::string& folderName,
                                                                               const std::string& pseudoEntry,
                                                                               bool forceRescan)
{
    auto location = module.api->CreateResourceLocation (folderName, true);
    const juce::String root = location != nullptr ? TextFromUtf8 (location->GetPath()) : juce::String();
    const juce::File current = module.currentPath.isEmpty() ? juce::File()
                                                            : juce::File::createFileWithoutCheckingPath (module.currentPath);
    if (root.isNotEmpty() && module.currentPath.isNotEmpty() && IsInsideFolder (current, root))
        module.currentFolder = root;
    else
        module.currentFolder = module.currentPath.isEmpty() ? juce::String() : current.getParentDirectory().getFullPathName();

    if (forceRescan || ! module.listed)
    {
        module.listed = true;
        module.fileList.clear();
        module.browseList.clear();
        module.pseudoEntryPath = pseudoEntry.empty() ? juce::String() : "./" + TextFromUtf8 (pseudoEntry);
        if (module.pseudoEntryPath.isNotEmpty())
            module.fileList.add (module.pseudoEntryPath);
        const int firstFile = module.fileList.size();

        const juce::File browse = module.currentFolder.isEmpty() ? juce::File()
                                                                 : juce::File::createFileWithoutCheckingPath (module.currentFolder);
        if (! SearchFolder (browse, true, module.filePattern, &module.browseList, module.fileList, module.browseList)
            && module.currentPath.isNotEmpty())
            SearchFolder (current.getParentDirectory(), false, module.filePattern, nullptr, module.fileList,
                          module.browseList);
        SortIgnoringCase (module.fileList, firstFile);
        SortIgnoringCase (module.browseList, 0);
    }
    module.listChanged = true;
    return location;
}

bool FileBasedSkelmorModule::IsPseudoEntry (const std::string& path) const
{
    return pseudoEntryPath.isNotEmpty() && TextFromUtf8 (path) == pseudoEntryPath;
}

//==============================================================================
bool StoreResourceInPatch (FileBasedSkelmorModule& module, ByteBuffer& writer, FileTree* archive, bool embed,
                           const std::string& extension, int64_t sizeLimit)
{
    const juce::String path = module.currentPath;
    if (path.isEmpty())
        return false;
    const juce::File file = juce::File::createFileWithoutCheckingPath (path);
    // A copy extracted from an embedded patch goes with this instance, so a reference to it (all a host session
    // keeps otherwise) would point at nothing once the session is reopened.
    const bool extractedCopy = file.getParentDirectory().getFileName().toStdString() == module.GetInstanceFolder();
    if (archive == nullptr || ! (embed || extractedCopy) || ! EndsWithIgnoringCase (path, extension))
    {
        AppendFileLine (writer, "file", path.toStdString());
        return true;
    }

    const std::string name = file.getFileName().toStdString();
    auto fail = [&] (const char* ending)
    {
        module.api->Log (name + ending, true);
        AppendFileLine (writer, "file", path.toStdString());
        return false;
    };

    if (! file.existsAsFile())
        return fail (" doesn't exist.");
    const int64_t size = file.getSize();
    if (size >= sizeLimit || size >= MaxFileBytes)
        return fail (" is too large for the patch archive.");
    juce::MemoryBlock contents;
    if (! file.loadFileAsData (contents))
        return fail (" could not be read.");
    if (contents.getSize() == 0)
        return fail (" doesn't exist.");
    if (static_cast<int64_t> (contents.getSize()) >= sizeLimit)
        return fail (" is too large for the patch archive.");
    if (! WriteArchiveResource (writer, "file", name, static_cast<const char*> (contents.getData()),
                                static_cast<int32_t> (contents.getSize()), archive))
        return fail (" could not be stored in the patch archive.");
    return true;
}

bool WriteArchiveResource (ByteBuffer& writer, const std::string& key, const std::string& entryName, const char* data,
                           int32_t size, FileTree* archive)
{
    if (archive == nullptr || ! IsConfinedFileName (entryName) || entryName.find ('/') != std::string::npos)
        return false;
    const std::string name = FreeEntryName (*archive, entryName, data, size);
    if (name.empty() || ! archive->WriteFile (name, data, size))
        return false;
    AppendText (writer, (key + " : " + QuoteStateText (name)).c_str());
    AppendText (writer, "\n");
    return true;
}

std::string ReadResourceFromPatch (const TextTreeNode* valueNode, FileTree* archive, const std::string& extension,
                                   ByteBuffer& data, std::string* error)
{
    auto fail = [error] (const std::string& text)
    {
        if (error != nullptr)
            *error = text;
        return std::string {};
    };

    if (valueNode == nullptr || valueNode->childCount != 1)
        return {};
    std::string value = valueNode->children[0]->GetText (true);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr (1, value.size() - 2);
    if (value.size() < 2 || value.find ('/') != std::string::npos || value == "." || value == ".."
        || ! IsConfinedFileName (value))
        return {};
    if (archive == nullptr || ! EndsWithIgnoringCase (juce::String (value), extension))
        return {};
    if (! archive->Exists (value))
        return fail ("Missing from the patch archive: " + value);

    const std::string readError = archive->ReadFile (value, data);
    if (! readError.empty())
        return fail (readError);
    if (data.size <= 0)
        return fail ("Empty in the patch archive: " + value);
    return value;
}

std::string ExtractResourceFromPatch (const TextTreeNode* valueNode, FileTree* archive, const std::string& kindFolder,
                                      const std::string& extension, const std::string& instanceFolder,
                                      std::string* error)
{
    auto fail = [error] (const std::string& text)
    {
        if (error != nullptr)
            *error = text;
        return std::string {};
    };

    if (valueNode == nullptr || valueNode->childCount != 1)
        return {};
    if (std::string value = valueNode->children[0]->GetText (true); ! value.empty() && (value[0] == '/' || value[0] == '~'))
        return value;

    ByteBuffer data;
    const std::string value = ReadResourceFromPatch (valueNode, archive, extension, data, error);
    if (value.empty())
        return {};

    if (instanceFolder.empty() || ! IsConfinedFileName (instanceFolder) || ! IsConfinedFileName (kindFolder))
        return fail ("No folder for: " + value);
    const std::string folder = ResolveDataFolder ("Temp/" + kindFolder + "/" + instanceFolder);
    const juce::File target = juce::File (folder).getChildFile (value);
    const std::string targetPath = target.getFullPathName().toStdString();

    if (target.existsAsFile())
        target.deleteFile();
    if (target.exists())
        return fail ("File: " + targetPath + " already exists!");
    if (! target.deleteFile())
        return fail ("Could not replace file: " + targetPath);

    // Created afresh and never through a link: whatever appeared at the name since the delete is not written through.
    if (const auto written = WriteNewFile (targetPath, data.data, data.size); ! written.empty())
        return fail (written);
    return targetPath;
}
