/*
 * Moves the sample files a bank names between a disk folder and a patch's resources, each keeping
 * its place relative to the bank. BankSampleFiles gives the list that checking, extracting and
 * storing all walk; for the last two, BelowFolder turns a full path into the relative one used on
 * the other side. Storing gathers and compares everything in memory before it writes. Errors
 * travel as strings, an empty one meaning success.
 */
#include "modules/media/SampleBankResources.h"

#include "common/Utf8Text.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/ResourceConfinement.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <set>
#include <utility>

namespace
{
    // The path below the folder, or empty when the path lies elsewhere or would step out of it.
    std::string BelowFolder (const std::string& path, const std::string& folder)
    {
        // The character after the folder must be the slash: with "/a/Bank", the path
        // "/a/Bank/x/y.wav" gives "x/y.wav" while "/a/Bank2/y.wav" gives nothing. The folder is
        // therefore expected without a trailing slash.
        if (folder.empty() || path.size() <= folder.size() + 1 || path.compare (0, folder.size(), folder) != 0
            || path[folder.size()] != '/')
            return {};
        const std::string relative = path.substr (folder.size() + 1);
        // The prefix is compared as plain text, so ".." has to be turned away here:
        // "/a/Bank/../z.wav" starts with the folder yet lies outside it.
        for (const auto& part : juce::StringArray::fromTokens (TextFromUtf8 (relative), "/", ""))
            if (part.isEmpty() || part == "." || part == "..")
                return {};
        return IsConfinedFileName (relative) ? relative : std::string {};
    }

    std::pair<std::string, std::string> FolderAndName (const std::string& relative)
    {
        const auto slash = relative.rfind ('/');
        if (slash == std::string::npos)
            return { {}, relative };
        return { relative.substr (0, slash), relative.substr (slash + 1) };
    }

    // An archive keeps each folder as a child tree; other trees read a relative path themselves.
    FileTree* Folder (FileTree& tree, const std::string& path, bool create)
    {
        // A file at the top has no folder part, so the tree itself is its folder, archive or not.
        if (path.empty())
            return &tree;
        auto* archive = dynamic_cast<ArchiveFileTree*> (&tree);
        if (archive == nullptr)
            return nullptr;
        FileTree* folder = archive;
        for (const auto& part : juce::StringArray::fromTokens (TextFromUtf8 (path), "/", ""))
        {
            folder = create ? folder->GetOrCreateChild (part.toStdString(), true) : folder->GetChild (part.toStdString());
            if (folder == nullptr)
                return nullptr;
        }
        return folder;
    }

    std::string ReadResource (FileTree& resources, const std::string& relative, ByteBuffer& out)
    {
        if (dynamic_cast<ArchiveFileTree*> (&resources) == nullptr)
            return resources.ReadFile (relative, out);
        const auto [path, name] = FolderAndName (relative);
        FileTree* folder = Folder (resources, path, false);
        if (folder == nullptr || ! folder->Exists (name) || folder->IsFolder (name))
            return "Missing from the patch archive: " + relative;
        return folder->ReadFile (name, out);
    }
}

std::vector<std::string> BankSampleFiles (const SampleBank& bank)
{
    std::vector<std::string> files;
    // The set only tells whether a path is new; the vector keeps the order in which regions first
    // name them, which the set would sort.
    std::set<std::string> seen;
    for (const auto& group : bank)
        for (const auto& region : group.regions)
            if (! region.samplePath.empty() && seen.insert (region.samplePath).second)
                files.push_back (region.samplePath);
    return files;
}

std::string SampleRefusal (const SampleBank& bank, const ResourceConfinement& confinement)
{
    for (const auto& file : BankSampleFiles (bank))
        if (auto refusal = confinement.Refusal (file); ! refusal.empty())
            return refusal;
    return {};
}

std::string ExtractBankSamples (const SampleBank& bank, const std::string& bankFolder, FileTree& resources)
{
    for (const auto& file : BankSampleFiles (bank))
    {
        const std::string relative = BelowFolder (file, bankFolder);
        if (relative.empty())
            continue;
        ByteBuffer data;
        if (auto error = ReadResource (resources, relative, data); ! error.empty())
            return error;
        if (data.size <= 0)
            return "Empty in the patch archive: " + relative;
        const juce::File target (TextFromUtf8 (file));
        // A file already there is deleted first, so the new one is written to a free name.
        if (! target.getParentDirectory().createDirectory() || (target.existsAsFile() && ! target.deleteFile()))
            return "Could not write file: " + file;
        if (auto error = WriteNewFile (file, data.data, data.size); ! error.empty())
            return error;
    }
    return {};
}

std::string StoreBankInArchive (const std::string& bankPath, const SampleBank& bank, ByteBuffer& writer,
                                FileTree& archive, int64_t sizeLimit)
{
    const juce::File bankFile (TextFromUtf8 (bankPath));
    const std::string folder = bankFile.getParentDirectory().getFullPathName().toStdString();
    std::vector<std::pair<std::string, juce::MemoryBlock>> files;
    int64_t total = 0;
    const auto add = [&] (const std::string& path) -> std::string
    {
        const std::string relative = BelowFolder (path, folder);
        if (relative.empty())
            return "its sample " + path + " lies outside its folder";
        // A bank that names itself as a sample comes up twice; it is skipped before it is read
        // again, so its size counts once.
        for (const auto& [name, data] : files)
            if (name == relative)
                return {};
        juce::MemoryBlock data;
        // Only a refusal is passed on in its own words; a read that fails otherwise and leaves no
        // bytes is caught by the size test below.
        if (auto refusal = ReadFileInsideFolder (juce::File (TextFromUtf8 (path)), bankFile.getParentDirectory(), data);
            IsFileRefusal (refusal))
            return refusal;
        if (data.getSize() == 0)
            return path + " could not be read";
        // Counted before the block is kept, bank file included; a total that just reaches
        // sizeLimit is refused too.
        total += (int64_t) data.getSize();
        if (total >= sizeLimit)
            return "it is too large for the patch archive";
        files.emplace_back (relative, std::move (data));
        return {};
    };
    // The bank file goes in first, since files.front() is later written out as the name of the
    // stored bank.
    if (auto problem = add (bankPath); ! problem.empty())
        return problem;
    for (const auto& sample : BankSampleFiles (bank))
        if (auto problem = add (sample); ! problem.empty())
            return problem;

    // Another module's bank may already lie at a place with other bytes: the bank then goes by its path.
    for (const auto& [relative, data] : files)
    {
        const auto [path, name] = FolderAndName (relative);
        // Looks without creating, and every place is compared before the first write, so a clash
        // leaves the archive as it was. Identical bytes are no clash, which lets two modules share
        // one bank.
        FileTree* at = Folder (archive, path, false);
        ByteBuffer stored;
        if (at != nullptr && at->Exists (name)
            && (! at->ReadFile (name, stored).empty() || stored.size != (int64_t) data.getSize()
                || std::memcmp (stored.data, data.getData(), data.getSize()) != 0))
            return "the patch archive holds other files at its places";
    }
    for (const auto& [relative, data] : files)
    {
        const auto [path, name] = FolderAndName (relative);
        FileTree* at = Folder (archive, path, true);
        if (at == nullptr || ! at->WriteFile (name, data.getData(), (int32_t) data.getSize()))
            return "it could not be stored in the patch archive";
    }
    // Written last, so the writer gains no line unless every file was stored.
    AppendText (writer, ("file : " + QuoteStateText (files.front().first) + "\n").c_str());
    return {};
}
