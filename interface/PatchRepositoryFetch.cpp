#include "interface/PatchRepositoryFetch.h"

#include "state/ResourceLocation.h"
#include "state/SafeUnzip.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"

#include <set>

namespace
{
    juce::Result ReadManifest (const juce::MemoryBlock& bytes, const juce::URL& manifest, juce::String& name,
                               std::vector<RepositoryCollection>& collections)
    {
        TextTreePool pool;
        const TextTreeNode* root = ParseStateDocument (bytes, pool);
        if (root != nullptr)
            name = TextFromUtf8 (root->GetText (true));
        if (root == nullptr || root->typeName != "Repository" || ! IsValidRepositoryName (name) || root->childCount == 0)
            return juce::Result::fail ("Invalid patch repository manifest at " + manifest.toString (true));

        std::set<juce::String> seen;
        for (int32_t i = 0; i < root->childCount; ++i)
        {
            const TextTreeNode& child = *root->children[i];
            const auto collection = TextFromUtf8 (child.GetText (true));
            if (! IsValidRepositoryName (collection) || ! seen.insert (collection.toLowerCase()).second
                || ! child.typeName.empty() || child.childCount != 1 || child.children[0]->childCount != 0)
                return juce::Result::fail ("Invalid collection in " + name);

            const auto zipText = TextFromUtf8 (child.children[0]->GetText (true));
            if (zipText.isEmpty())
                return juce::Result::fail ("Missing ZIP address for " + collection);
            const auto zip = zipText.contains ("://") ? juce::URL (zipText) : manifest.getParentURL().getChildURL (zipText);
            const auto scheme = zip.getScheme().toLowerCase();
            const bool bothLocal = scheme == "file" && manifest.isLocalFile();
            if (scheme != "http" && scheme != "https" && ! bothLocal)
                return juce::Result::fail ("Invalid ZIP address for " + collection);
            collections.push_back ({ collection, zip });
        }
        return juce::Result::ok();
    }

    juce::Result UnpackCollection (const RepositoryCollection& collection, const juce::File& staging,
                                   const RepositoryLimits& limits)
    {
        juce::TemporaryFile zip (".zip");
        {
            juce::FileOutputStream out (zip.getFile(), 16384);
            if (! out.openedOk())
                return out.getStatus();
            if (const auto downloaded = DownloadRepository (collection.zipAddress, out, limits); downloaded.failed())
                return downloaded;
            out.flush();
            if (out.getStatus().failed())
                return out.getStatus();
        }

        const auto unpacked = SafeUnzip::Unpack (zip.getFile(), staging.getChildFile (collection.name), {},
                                                 &WebFetch::StopRequested);
        switch (unpacked.outcome)
        {
            case SafeUnzip::Outcome::unpacked:
                break;
            case SafeUnzip::Outcome::notAnArchive:
                return juce::Result::fail ("No patches in the ZIP for " + collection.name);
            case SafeUnzip::Outcome::invalidEntry:
                return juce::Result::fail ("Invalid ZIP entry in " + collection.name);
            case SafeUnzip::Outcome::tooLarge:
                return juce::Result::fail ("The ZIP for " + collection.name + " is too large");
            case SafeUnzip::Outcome::cancelled:
                return juce::Result::fail ("Repository download cancelled");
            case SafeUnzip::Outcome::failed:
                return juce::Result::fail ("Could not unpack " + unpacked.detail + " of " + collection.name);
        }
        for (const auto& file : unpacked.files)
            if (file.endsWithIgnoreCase (".patch"))
                return juce::Result::ok();
        return juce::Result::fail ("No patches in the ZIP for " + collection.name);
    }
}

juce::String RepositoryFolderName (const juce::String& prefix)
{
    return prefix + juce::Uuid().toString();
}

void DeleteFolderPatiently (const juce::File& folder)
{
    for (int attempt = 0; attempt < 5 && folder.exists(); ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (50);
        folder.deleteRecursively (false);
    }
}

juce::Result DownloadRepository (const juce::URL& address, juce::OutputStream& out, const RepositoryLimits& limits)
{
    WebFetch::Options options;
    options.timeoutMs = limits.timeoutMs;
    options.maxBytes = limits.maxZipBytes;
    options.allowLocalFiles = true;
    WebFetch fetch (options);
    if (const auto opened = fetch.Open (address); opened.failed())
        return opened;
    return fetch.CopyTo (out);
}

juce::Result FetchPatchRepository (const juce::String& addressText, const juce::File& patchesFolder,
                                   FetchedRepository& fetched, const RepositoryLimits& limits)
{
    auto text = addressText;
    const auto manifest = ParseRepositoryAddress (text);
    if (manifest.isEmpty())
        return juce::Result::fail ("Enter a patch repository address");

    juce::MemoryBlock bytes;
    {
        auto manifestLimits = limits;
        manifestLimits.maxZipBytes = limits.maxManifestBytes;
        juce::MemoryOutputStream out (bytes, false);
        if (const auto downloaded = DownloadRepository (manifest, out, manifestLimits); downloaded.failed())
            return downloaded;
    }

    juce::String name;
    std::vector<RepositoryCollection> collections;
    if (const auto read = ReadManifest (bytes, manifest, name, collections); read.failed())
        return read;

    if (const auto created = patchesFolder.createDirectory(); created.failed())
        return created;
    const auto staging = patchesFolder.getChildFile (RepositoryFolderName (RepositoryWorkFolderPrefix));
    for (const auto& collection : collections)
    {
        if (const auto unpacked = UnpackCollection (collection, staging, limits); unpacked.failed())
        {
            DeleteFolderPatiently (staging);
            return unpacked;
        }
    }

    fetched.staging = staging;
    fetched.target = patchesFolder.getChildFile (name);
    fetched.info.name = name.toStdString();
    fetched.info.collection = collections.back().name.toStdString();
    fetched.info.address = BaseAddressOf (manifest);
    fetched.info.extra.clear();
    fetched.info.webAddress = fetched.info.address;
    return juce::Result::ok();
}
