#include "state/PatchText.h"

#include "common/Utf8Text.h"

#include <cstring>

bool PatchNameFromPath (const std::string& pathOrName, std::string& name)
{
    const auto text = juce::String::fromUTF8 (pathOrName.data(), (int) pathOrName.size());
    juce::String result;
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
    const auto folder = parent.getChildFile ("./" + name);
    if (folder.getParentDirectory() != parent || folder.getFileName() != name || ! folder.isDirectory())
        return {};
    return folder;
}

bool CopyFolderIntoTree (FileTree& to, const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return false;

    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        auto* child = to.GetOrCreateChild (file.getFileName().toStdString(), true);
        if (child == nullptr)
            return false;

        if (file.isDirectory())
        {
            if (file.isSymbolicLink() || ! CopyFolderIntoTree (*child, file))
                return false;
            continue;
        }

        auto* data = child->GetData();
        if (data == nullptr)
            return false;
        if (data->size != 0)
            continue;
        const auto size = file.getSize();
        if (size > (int64_t) std::numeric_limits<int32_t>::max() || size > MaxFileBytes)
            return false;
        juce::MemoryBlock bytes;
        if (size > 0 && ! file.loadFileAsData (bytes))
            return false;
        if ((int64_t) bytes.getSize() != size)
            return false;
        AppendBytes (*data, bytes.getData(), (int32_t) bytes.getSize());
    }
    return true;
}

std::shared_ptr<const juce::MemoryBlock> MakeSharedMemoryBlock (const void* data, size_t size)
{
    if (size == 0)
        return std::make_shared<const juce::MemoryBlock>();
    return std::make_shared<const juce::MemoryBlock> (data, size);
}
