/*
 * Helpers for saving and loading patches: they settle how names are written, put back the text of
 * modules that could not be built, and gather resources from an archive or a folder on disk into a
 * FileTree. Both copying routines work recursively and fill only empty entries, so whatever is
 * copied into the tree first wins.
 */
#include "state/PatchText.h"

#include "common/Utf8Text.h"
#include "state/ResourceConfinement.h"

#include <cstring>

bool PatchNameFromPath (const std::string& pathOrName, std::string& name)
{
    const auto text = juce::String::fromUTF8 (pathOrName.data(), (int) pathOrName.size());
    juce::String result;
    // Only text that starts like an absolute path and also ends in a patch extension is cut down:
    // "/music/Bass.patch" gives "Bass", while "Bass.patch" is a name already and stays whole.
    if ((text.startsWithChar ('~') || text.startsWithChar ('/'))
        && (text.endsWithIgnoreCase (".patch") || text.endsWithIgnoreCase (".opatch")))
        result = juce::File (text).getFileNameWithoutExtension();
    else
        result = text.isEmpty() ? juce::String ("Default") : text;

    if (result.isEmpty() || result.containsAnyOf ("\"\r\n"))
        return false;
    name = result.toStdString();
    return true;
}

bool FormatPatchModuleName (const std::string& name, std::string& out)
{
    if (name.empty() || name.find ('"') != std::string::npos)
        return false;
    static constexpr const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _";
    // "JX10 AM Synth" is written bare; "Bass-Amp" gets quotes because of the hyphen.
    const bool bare = name.find_first_not_of (plain) == std::string::npos;
    out = bare ? name : "\"" + name + "\"";
    return true;
}

bool WriteUnavailableModule (const UnavailablePatchModules& modules, int slot, juce::String& text)
{
    const auto found = modules.texts.find (slot);
    if (found == modules.texts.end())
        return false;
    text << "   " << found->second << "\n";
    return true;
}

void CopyArchiveResources (const ArchiveFileTree& from, FileTree& to)
{
    for (const auto& [name, entry] : from.entries)
    {
        auto* child = to.GetOrCreateChild (name, true);
        // An entry the tree refuses is skipped with everything below it, and the copy goes on.
        if (child == nullptr)
            continue;
        auto* target = child->GetData();
        if (target != nullptr && target->size == 0 && entry->data.size > 0)
            *target = entry->data;
        CopyArchiveResources (*entry, *child);
    }
}

juce::File ResourceFolderBeside (const juce::String& path, const std::string& patchName)
{
    if (! juce::File::isAbsolutePath (path))
        return {};
    const auto parent = juce::File (path).getParentDirectory();
    const auto name = TextFromUtf8 (patchName);
    // The "./" keeps a name that starts with "/" or "~" from being taken as an absolute path.
    const auto folder = parent.getChildFile ("./" + name);
    // A name such as "a/b" or ".." resolves to another folder or another file name, and is turned
    // down here.
    if (folder.getParentDirectory() != parent || folder.getFileName() != name || ! folder.isDirectory())
        return {};
    return folder;
}

namespace
{
    // root stays the top folder through the recursion, so each file is checked against the whole
    // patch folder and not just its own subfolder. A false stops the copy but leaves in the tree
    // what was already added.
    bool CopyFolderBelow (FileTree& to, const juce::File& folder, const juce::File& root, std::vector<std::string>* refused)
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            const std::string path = file.getFullPathName().toStdString();
            const auto refuse = [refused] (std::string refusal)
            {
                if (refused != nullptr)
                    refused->push_back (std::move (refusal));
            };
            if (file.isDirectory())
            {
                // Tested before descending, since a link back to a parent folder would lead the
                // recursion round in a circle.
                if (file.isSymbolicLink())
                {
                    refuse (FileRefusal (path, "links to folders in a patch's folder are not followed"));
                    continue;
                }
                auto* child = to.GetOrCreateChild (file.getFileName().toStdString(), true);
                if (child == nullptr || ! CopyFolderBelow (*child, file, root, refused))
                    return false;
                continue;
            }

            juce::MemoryBlock bytes;
            if (auto refusal = ReadFileInsideFolder (file, root, bytes); ! refusal.empty())
            {
                // A refusal leaves out one file and the copy goes on; any other error means a file
                // could not be read and ends it.
                if (! IsFileRefusal (refusal))
                    return false;
                refuse (std::move (refusal));
                continue;
            }
            auto* child = to.GetOrCreateChild (file.getFileName().toStdString(), true);
            auto* data = child != nullptr ? child->GetData() : nullptr;
            // The size is cast to int32_t below, so a larger file has to fail here.
            if (data == nullptr || bytes.getSize() > (size_t) std::numeric_limits<int32_t>::max())
                return false;
            if (data->size == 0)
                AppendBytes (*data, bytes.getData(), (int32_t) bytes.getSize());
        }
        return true;
    }
}

bool CopyFolderIntoTree (FileTree& to, const juce::File& folder, std::vector<std::string>* refused)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return false;
    return CopyFolderBelow (to, folder, folder, refused);
}

std::shared_ptr<const juce::MemoryBlock> MakeSharedMemoryBlock (const void* data, size_t size)
{
    // With size 0 the data pointer is not touched and may be null; the result is an empty block,
    // never a null pointer.
    if (size == 0)
        return std::make_shared<const juce::MemoryBlock>();
    return std::make_shared<const juce::MemoryBlock> (data, size);
}
