#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ByteBuffer;
class FileTree;
struct LoadData;
class ResourceLocation;
class TextTreeNode;

// The base of modules that work from one file the user chooses: the offered files on a reel, a click on the reel
// asking for the file browser, and the file carried through saved patches (embedded in the patch archive or named by
// its path).
class FileBasedSkelmorModule : public SkelmorModule
{
public:
    // The reel of offered files; a click on it asks for the browser instead of spinning it.
    class FileSelector : public SkelmorModule::DarkSlotMachineSelector
    {
    public:
        FileSelector (FileBasedSkelmorModule& owner, int32_t rows);

        int32_t Count() override;
        // The file name without its extension; a ".bookmark" file shows the name it stands for.
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        // The offered file that is the current path, else 0.
        int32_t Current() override;

        FileBasedSkelmorModule* owner;
    };

    FileBasedSkelmorModule (ModuleAPI& api, const std::string& filePattern, const std::string& prompt,
                            int32_t reelRows);
    ~FileBasedSkelmorModule() override;

    void Render (const Sprite& sprite, const MouseState& mouse, RenderLoop& loop) override;
    // The reel of offered files alone, for faces that draw something beneath it first.
    void RenderReel (const Sprite& sprite, const MouseState& mouse);

    // True for an empty current path, else whether something exists there that the module may use and could play.
    virtual bool FileExists();
    // For a saved file that cannot be played: it stays the module's file, so that the next save keeps the user's
    // path, and the face shows it missing. Without a reason the file counts as missing only when nothing is at the
    // path; with one it is kept as unplayable. The problem waits for the loader's report (TakeFileProblem).
    void KeepUnplayableFile (const std::string& path, const std::string& reason = {});
    // What the user reads of a file that could not be played for the reason given: a refusal names the file and its
    // rule itself.
    static std::string PlayProblemText (const std::string& path, const std::string& reason);
    // The file a saved "file" value names, ready to load (ExtractResourceFromPatch over the data's archive); empty,
    // with the problem noted, when the archive does not hold it whole. A path that the data's confinement refuses
    // comes back empty: it stays the module's file, shown as missing, so that the next save keeps it, and the problem
    // names it. Nothing at that path is opened.
    std::string RestoreFile (const TextTreeNode* value, const LoadData& data, const std::string& kindFolder,
                             const std::string& extension);
    // Keeps a path a patch may not name as the module's missing file, with the refusal as its problem.
    void RefuseFile (const std::string& path, const std::string& refusal);
    // Whether the current file is one a patch from elsewhere named outside its allowed folders.
    bool FileRefused() const;
    // Whether the current file is there but could not be played.
    bool FileUnplayable() const;
    // The current file's name as the face drew it in its last frame ("Missing: " or "Unplayable: " before it when it
    // cannot be played); empty when it drew none. Any thread: the face hands each frame's name over whole.
    juce::String FileNameShown() const;
    // A problem with a file the module could not take that is not its current file (an imported take, a loop entry).
    void NoteFileProblem (const std::string& problem);
    // The last problem a load or a pick met with a file, once: whoever built the module reports it (the factory logs
    // it with the module's name; a pick shows it).
    std::string TakeFileProblem();
    // Loads the file and records it as the current path.
    virtual void LoadFile (const std::string& path) = 0;
    // A file picked in the system's file dialog from the face's button: the face loads it in its next frame, as a
    // file picked on the reel.
    std::string LoadResource (const std::string& path) override;
    // A file the user chose on the reel or in the browser: whatever a patch had refused gives way to it, and a problem
    // with the chosen file is shown. A pick that leaves the current path as it was keeps its marks.
    void LoadChosenFile (const std::string& path);

    // Finds the module's resource folder, picks the folder to browse (the resource folder when the current file lies
    // below it, else the current file's folder) and, on the first call or when forced, lists its subfolders and the
    // files matching the pattern at any depth, without following links and skipping names that begin with a dot;
    // sorted ignoring case. The pseudo entry (when named) comes first as "./" + its name, which stays that text: it
    // is recognised by IsPseudoEntry, never resolved as a path. The caller owns the returned location.
    static std::unique_ptr<ResourceLocation> ResolveResourceFile (FileBasedSkelmorModule& module,
                                                                  const std::string& folderName,
                                                                  const std::string& pseudoEntry, bool forceRescan);

    // Whether the path is the pseudo entry the lists were built with.
    bool IsPseudoEntry (const std::string& path) const;

    // Where this instance's files extracted from patches go, below the data folder's "Temp/<kind>" folder, so that
    // no other instance replaces a file this one uses. The destructor removes them.
    const std::string& GetInstanceFolder() const { return instanceFolder; }

    juce::String filePattern;
    int32_t reelRows;
    float reelTop = 0.11f;
    std::string defaultItemText;
    juce::StringArray fileList;
    juce::StringArray browsePatterns;
    juce::StringArray rootFolders;
    bool longPressRemovalAllowed = true;
    bool browseRequest = false;
    std::string prompt;
    juce::String currentPath;
    juce::String currentFolder;
    juce::StringArray browseList;
    bool listed = false;
    // Set when the lists were rebuilt or the browse folder changed; the face clears it and redraws its reel.
    bool listChanged = false;
    juce::String pseudoEntryPath;
    FileSelector fileSelector;
    Texture* reelTexture;
    bool resetReelRequest = false;
    // The resource folder setting ("samplebanks", ...) of a face that offers, while its reel has nothing to offer,
    // a button to pick a file in the system's dialog and one to pick that folder; empty for none.
    std::string pickFolderKey;
    Texture* pickFileButton = nullptr;
    Texture* pickFolderButton = nullptr;

    // Removes the instance folders that processes no longer running left behind; run once a process, at the first
    // instance.
    static void SweepStaleInstanceFolders();

private:
    static std::string NewInstanceFolderName();
    // The reel, or the buttons in place of an empty one, with the file name over it; answers the name drawn.
    juce::String DrawReel (const Sprite& sprite, const MouseState& mouse);
    // Over the reel while the current file is missing or unplayable; with present, the name of a current file that
    // plays as well. Answers the text drawn, empty for none.
    juce::String RenderFileName (const Sprite& area, bool present);
    // In place of an empty reel.
    void RenderPickButtons (const Sprite& area, const MouseState& mouse);

    std::string instanceFolder;
    // The refused path, until the user chooses a file.
    juce::String refusedPath;
    juce::String unplayablePath;
    std::string fileProblem;
    Texture* nameTexture;
    juce::String namedText;
    mutable std::mutex nameShownMutex;
    juce::String nameShown;
    std::mutex pickedMutex;
    std::string pickedPath;
};

// Writes the module's file into the state: embedded in the archive when asked and the file qualifies, else by its
// full path. A file that cannot be embedded is logged with the reason and kept by its path. False when there is no
// file or embedding failed.
bool StoreResourceInPatch (FileBasedSkelmorModule& module, ByteBuffer& writer, FileTree* archive, bool embed,
                           const std::string& extension, int64_t sizeLimit);

// Stores the data in the flat archive and writes the key line naming the entry. An entry of that name holding other
// bytes is not overwritten: the data goes under a free name ("name-2.ext", ...). False when the archive refused it.
bool WriteArchiveResource (ByteBuffer& writer, const std::string& key, const std::string& entryName, const char* data,
                           int32_t size, FileTree* archive);

// The name of the patch archive's entry that a saved "file" value names by its name alone, with the entry's bytes
// in data. Empty for a value that names no entry (a full path, a name with a folder or ".." in it, another
// extension, no archive); empty with the reason in error when the archive does not hold the named entry whole.
std::string ReadResourceFromPatch (const TextTreeNode* valueNode, FileTree* archive, const std::string& extension,
                                   ByteBuffer& data, std::string* error = nullptr);

// The path to use for a saved "file" value: a full path as it is, or an archive entry written to
// Temp/<kind folder>/<instance folder>/<entry>. Empty on any failure, with the reason in error when given.
std::string ExtractResourceFromPatch (const TextTreeNode* valueNode, FileTree* archive, const std::string& kindFolder,
                                      const std::string& extension, const std::string& instanceFolder,
                                      std::string* error = nullptr);
