/*
 * Checks repository names and addresses and keeps the text file that lists the installed
 * repositories. ParseRepositoryAddress turns typed text into the URL of a manifest, and
 * BaseAddressOf cuts that back to the folder form the list stores. ReadRepositoryList sends stored
 * addresses through the same two steps, so they compare equal to freshly fetched ones.
 * ParseStateDocument reads both this list and the downloaded manifests.
 */
#include "interface/PatchRepositoryList.h"

#include "common/DataFolder.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"

namespace
{
    juce::String Unquoted (const TextTreeNode& node)
    {
        return TextFromUtf8 (node.GetText (true));
    }

    // The host part of "scheme://host...": after any further leading slashes, up to a slash, a colon or the end.
    juce::String HostPart (const juce::String& address)
    {
        auto rest = address.fromFirstOccurrenceOf ("://", false, false);
        while (rest.startsWithChar ('/'))
            rest = rest.substring (1);
        const int end = rest.indexOfAnyOf ("/:");
        return end < 0 ? rest : rest.substring (0, end);
    }
}

bool IsValidRepositoryName (const juce::String& name)
{
    // A name becomes a folder and is written between quotes without escaping, so separators,
    // quotes and line breaks are out. Refusing a leading dot also rules out ".." and the
    // installer's own work folders.
    return name.isNotEmpty() && ! name.startsWithChar ('.') && ! name.endsWithChar ('.') && name.trim() == name
        && ! name.containsAnyOf ("/\\:\"<>|?*\r\n\t");
}

// Trims the caller's text in place and returns an empty URL for an address it refuses.
juce::URL ParseRepositoryAddress (juce::String& text)
{
    text = text.trim();
    if (text.isEmpty() || text.containsAnyOf ("\"\r\n"))
        return {};

    juce::URL address;
    if (text.startsWithChar ('~') || text.startsWithChar ('/'))
    {
        address = juce::URL (juce::File (text));
    }
    else
    {
        // Text without a scheme is taken as https. A file address may lack a host, the web schemes
        // may not.
        const auto full = text.contains ("://") ? text : "https://" + text;
        const auto scheme = full.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
        if (scheme != "file" && ((scheme != "https" && scheme != "http") || HostPart (full).isEmpty()))
            return {};
        address = juce::URL (full);
    }

    // The text "host/sounds" gains "/quorvane.txt", while an address that already ends in that
    // name, in any case, stays as it is.
    const auto last = address.toString (false).fromLastOccurrenceOf ("/", false, false);
    if (last.equalsIgnoreCase ("quorvane.txt"))
        return address;
    return address.getChildURL ("quorvane.txt");
}

std::string BaseAddressOf (const juce::URL& manifest)
{
    return manifest.getParentURL().toString (true).toStdString();
}

juce::File RepositoryListFile()
{
    return juce::File (TextFromUtf8 (ResolveDataFolder ("Preferences"))).getChildFile ("repositories.txt");
}

TextTreeNode* ParseStateDocument (const juce::MemoryBlock& bytes, TextTreePool& pool)
{
    const std::string text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()).toStdString();
    TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
    TextTreeNode* root = parser.ParseNode (nullptr);
    if (root == nullptr || parser.error)
        return nullptr;
    // Only white space may follow the root node; a second node after it makes the whole document
    // invalid.
    const auto tail = text.find_first_not_of (" \t\r\n", static_cast<size_t> (parser.position));
    return tail == std::string::npos ? root : nullptr;
}

juce::Result ReadRepositoryList (const juce::File& file, std::vector<RepositoryInfo>& repositories)
{
    // A missing file is an empty list, as before the first install. One that exists but cannot be
    // parsed is an error, so InstallRepository stops before overwriting it.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return juce::Result::ok();

    juce::MemoryBlock bytes;
    TextTreePool pool;
    const TextTreeNode* root = file.loadFileAsData (bytes) ? ParseStateDocument (bytes, pool) : nullptr;
    if (root == nullptr || root->typeName != "Repositories")
        return juce::Result::fail ("Could not read " + file.getFullPathName());

    for (int32_t i = 0; i < root->childCount; ++i)
    {
        const TextTreeNode& entry = *root->children[i];
        // A malformed entry is skipped without failing the others, and is therefore absent from
        // the next save.
        if (entry.childCount != 1)
            continue;
        const auto name = Unquoted (entry);
        auto addressText = Unquoted (*entry.children[0]);
        const auto manifest = ParseRepositoryAddress (addressText);
        if (! IsValidRepositoryName (name) || manifest.isEmpty())
            continue;

        RepositoryInfo info;
        info.name = name.toStdString();
        info.address = BaseAddressOf (manifest);
        info.webAddress = info.address;
        repositories.push_back (std::move (info));
    }
    return juce::Result::ok();
}

juce::Result SaveRepositoryList (const juce::File& file, const std::vector<RepositoryInfo>& existing,
                                 const RepositoryInfo& added)
{
    const auto line = [] (const RepositoryInfo& info)
    {
        return "    \"" + TextFromUtf8 (info.name) + "\" : \""
             + TextFromUtf8 (info.address) + "\"\n";
    };
    juce::String text = "repositories : Repositories\n{\n";
    // Entries match by address, so an update replaces its old line, even under a new name, and
    // moves to the end.
    for (const auto& info : existing)
        if (info.address != added.address)
            text << line (info);
    text << line (added) << "}\n";

    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return created;

    // The text goes to a temporary file first, so a failed write leaves the old list in place,
    // which SwapIn relies on when it rolls back.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    if (! temporary.getFile().replaceWithText (text) || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not save " + file.getFullPathName());
    return juce::Result::ok();
}
