/*
 * Downloads the manifest of a patch repository, then each ZIP it names, and unpacks them into one
 * new staging folder. FetchPatchRepository has ReadManifest check the whole manifest before the
 * first ZIP is fetched, then calls UnpackCollection for each entry in order. One RepositoryBudget
 * is passed along by reference and shrinks on the way, so a later collection gets what the earlier
 * ones left. The first failure deletes staging and ends the fetch; after a success the caller has
 * to move or delete that folder.
 */
#include "interface/PatchRepositoryFetch.h"

#include "state/ResourceLocation.h"
#include "state/SafeUnzip.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <set>

namespace
{
    // Expects a root of type Repository whose text is the name, with one untyped child per
    // collection, each holding a single leaf with the ZIP address. The collections are appended
    // while checking, so after a failure the vector may hold the first few and must not be used.
    juce::Result ReadManifest (const juce::MemoryBlock& bytes, const juce::URL& manifest, juce::String& name,
                               std::vector<RepositoryCollection>& collections, int maxCollections)
    {
        TextTreePool pool;
        const TextTreeNode* root = ParseStateDocument (bytes, pool);
        if (root != nullptr)
            name = TextFromUtf8 (root->GetText (true));
        // A repository without collections is refused here, which is what lets
        // FetchPatchRepository call collections.back().
        if (root == nullptr || root->typeName != "Repository" || ! IsValidRepositoryName (name) || root->childCount == 0)
            return juce::Result::fail ("Invalid patch repository manifest at " + manifest.toString (true));

        if (root->childCount > maxCollections)
            return juce::Result::fail ("Too many collections in " + name);
        std::set<juce::String> seen;
        for (int32_t i = 0; i < root->childCount; ++i)
        {
            const TextTreeNode& child = *root->children[i];
            const auto collection = TextFromUtf8 (child.GetText (true));
            // Each collection becomes a folder of its name, so "Pads" and "pads" count as
            // duplicates: on a disk that ignores case they would share one folder.
            if (! IsValidRepositoryName (collection) || ! seen.insert (collection.toLowerCase()).second
                || ! child.typeName.empty() || child.childCount != 1 || child.children[0]->childCount != 0)
                return juce::Result::fail ("Invalid collection in " + name);

            const auto zipText = TextFromUtf8 (child.children[0]->GetText (true));
            if (zipText.isEmpty())
                return juce::Result::fail ("Missing ZIP address for " + collection);
            // Text without a scheme is relative to the manifest's folder: "pads.zip" is looked for
            // beside the manifest.
            const auto zip = zipText.contains ("://") ? juce::URL (zipText) : manifest.getParentURL().getChildURL (zipText);
            const auto scheme = zip.getScheme().toLowerCase();
            // A file address is taken only from a manifest that is itself a local file; a web
            // manifest has to name http or https.
            const bool bothLocal = scheme == "file" && manifest.isLocalFile();
            // A manifest from outside does not point downloads into this machine or its network.
            const bool intoLocalNetwork = ! zip.isLocalFile() && WebFetch::IsLocalNetworkHost (zip.getDomain())
                                          && ! manifest.isLocalFile()
                                          && ! WebFetch::IsLocalNetworkHost (manifest.getDomain());
            if ((scheme != "http" && scheme != "https" && ! bothLocal) || intoLocalNetwork)
                return juce::Result::fail ("Invalid ZIP address for " + collection);
            collections.push_back ({ collection, zip });
        }
        return juce::Result::ok();
    }

    // What may still be written to the disk of the folder, keeping its reserve free, within the budget.
    int64_t Allowance (const juce::File& folder, int64_t budget, const RepositoryLimits& limits)
    {
        // The folder may not exist yet, so the nearest existing ancestor is asked for its volume.
        // The root is its own parent, which ends the climb.
        auto existing = folder;
        while (! existing.exists() && existing != existing.getParentDirectory())
            existing = existing.getParentDirectory();
        const int64_t free = existing.getBytesFreeOnVolume();
        // With a budget of 1000 MB, 900 MB free and a reserve of 256 MB, 644 MB may be written.
        // With 200 MB free the difference is negative and the result is 0.
        return std::max<int64_t> (0, std::min (budget, free - limits.freeSpaceReserveBytes));
    }

    // What is left of the repository's totals after each collection.
    struct RepositoryBudget
    {
        int64_t zipBytes;
        int64_t unpackedBytes;
    };

    // Downloads into a temporary ZIP, charges its size to the budget, unpacks it and charges the
    // unpacked files too. The TemporaryFile deletes the ZIP on each way out, while a partly filled
    // folder in staging is left for the caller to delete.
    juce::Result UnpackCollection (const RepositoryCollection& collection, const juce::File& staging,
                                   const RepositoryLimits& limits, RepositoryBudget& budget)
    {
        juce::TemporaryFile zip (".zip");
        int64_t zipBytes = 0;
        {
            // This scope closes the stream before the ZIP is opened for reading.
            juce::FileOutputStream out (zip.getFile(), 16384);
            if (! out.openedOk())
                return out.getStatus();
            auto collectionLimits = limits;
            // The temporary ZIP and the staging folder may lie on different disks, so each step
            // asks for the allowance of the place it writes to.
            collectionLimits.maxZipBytes = std::min (limits.maxZipBytes,
                                                     Allowance (zip.getFile(), budget.zipBytes, limits));
            if (const auto downloaded = DownloadRepository (collection.zipAddress, out, collectionLimits);
                downloaded.failed())
                return downloaded;
            // Up to 16384 bytes can still sit in the buffer, so a full disk may show only after
            // this flush.
            out.flush();
            if (out.getStatus().failed())
                return out.getStatus();
            zipBytes = out.getPosition();
        }
        budget.zipBytes -= zipBytes;

        SafeUnzip::Limits unzipLimits;
        unzipLimits.maxTotalBytes = std::min (unzipLimits.maxTotalBytes,
                                              Allowance (staging, budget.unpackedBytes, limits));
        const auto folder = staging.getChildFile (collection.name);
        const auto unpacked = SafeUnzip::Unpack (zip.getFile(), folder, unzipLimits, &WebFetch::StopRequested);
        // The charge is the size on disk of the files reported as unpacked, not a size claimed by
        // the archive.
        for (const auto& file : unpacked.files)
            budget.unpackedBytes -= folder.getChildFile (file).getSize();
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
        // An archive can unpack without error and still hold no patch. One is enough, in any
        // folder and any case: "Lead.PATCH" counts.
        for (const auto& file : unpacked.files)
            if (file.endsWithIgnoreCase (".patch"))
                return juce::Result::ok();
        return juce::Result::fail ("No patches in the ZIP for " + collection.name);
    }
}

juce::String RepositoryFolderName (const juce::String& prefix)
{
    // The random part keeps two runs in the same patches folder from meeting in one work folder.
    return prefix + juce::Uuid().toString();
}

void DeleteFolderPatiently (const juce::File& folder)
{
    for (int attempt = 0; attempt < 5 && folder.exists(); ++attempt)
    {
        // The wait comes before the second to fifth attempt, so the pauses add up to at most 200
        // ms, and a folder that is already gone costs nothing.
        if (attempt > 0)
            juce::Thread::sleep (50);
        // With false, symbolic links are removed as links and what they point to is kept.
        folder.deleteRecursively (false);
    }
}

juce::Result DownloadRepository (const juce::URL& address, juce::OutputStream& out, const RepositoryLimits& limits)
{
    WebFetch::Options options;
    options.timeoutMs = limits.timeoutMs;
    options.deadlineMs = limits.deadlineMs;
    // This is the cap for whatever is downloaded; FetchPatchRepository puts the manifest's smaller
    // cap into the same field.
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
    // ParseRepositoryAddress trims its argument in place, so it gets a copy.
    auto text = addressText;
    const auto manifest = ParseRepositoryAddress (text);
    if (manifest.isEmpty())
        return juce::Result::fail ("Enter a patch repository address");

    juce::MemoryBlock bytes;
    {
        auto manifestLimits = limits;
        manifestLimits.maxZipBytes = limits.maxManifestBytes;
        // The block has its final size only once this stream is destroyed, so the scope must end
        // before ReadManifest looks at the bytes.
        juce::MemoryOutputStream out (bytes, false);
        if (const auto downloaded = DownloadRepository (manifest, out, manifestLimits); downloaded.failed())
            return downloaded;
    }

    juce::String name;
    std::vector<RepositoryCollection> collections;
    if (const auto read = ReadManifest (bytes, manifest, name, collections, limits.maxCollections); read.failed())
        return read;

    if (const auto created = patchesFolder.createDirectory(); created.failed())
        return created;
    // Staging and the final target share one parent, so the installer can move the folder into
    // place without copying between disks.
    const auto staging = patchesFolder.getChildFile (RepositoryFolderName (RepositoryWorkFolderPrefix));
    RepositoryBudget budget { limits.maxTotalZipBytes, limits.maxTotalUnpackedBytes };
    for (const auto& collection : collections)
    {
        if (const auto unpacked = UnpackCollection (collection, staging, limits, budget); unpacked.failed())
        {
            // This also drops the collections that were unpacked before the failing one.
            DeleteFolderPatiently (staging);
            return unpacked;
        }
    }

    // The result is filled only when all collections are unpacked; an earlier return leaves it as
    // the caller passed it.
    fetched.staging = staging;
    fetched.target = patchesFolder.getChildFile (name);
    fetched.info.name = name.toStdString();
    fetched.info.collection = collections.back().name.toStdString();
    // The manifest's parent is the form kept in the repository list, so InstallRepository can
    // compare the two as plain strings.
    fetched.info.address = BaseAddressOf (manifest);
    fetched.info.extra.clear();
    fetched.info.webAddress = fetched.info.address;
    return juce::Result::ok();
}
