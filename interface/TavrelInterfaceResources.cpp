/*
 * Installs patch repositories on a background pool and starts and reads the resource discovery.
 * StartRepositoryDownload hands back a shared record at once, and its pool job fills in that
 * record and then raises finished. Downloads and discovered lists are separate state, each under
 * its own lock.
 */
#include "interface/TavrelInterface.h"

#include "interface/DiscoverResourcesThread.h"
#include "interface/PatchRepositoryInstall.h"
#include "modules/media/SampleBank.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <exception>

std::shared_ptr<TavrelInterface::RepositoryDownload> TavrelInterface::StartRepositoryDownload (const std::string& address)
{
    auto text = TextFromUtf8 (address);
    const auto manifest = ParseRepositoryAddress (text);
    // Text that parses to a manifest address is reduced to its base address, so different
    // spellings of one repository can share a download; anything else is its own key.
    const std::string key = manifest.isEmpty() ? address : BaseAddressOf (manifest);

    const juce::ScopedLock lock (repositoryDownloadLock);
    const auto same = std::find_if (repositoryDownloads.begin(), repositoryDownloads.end(),
                                    [&key] (const auto& download) { return download->address == key; });
    // A running download is shared with the new caller. A finished one, failed or not, is replaced
    // in its slot, which keeps one entry per key, while earlier callers still hold the old record.
    if (same != repositoryDownloads.end() && ! (*same)->finished.load())
        return *same;

    auto download = std::make_shared<RepositoryDownload>();
    download->address = key;
    if (same != repositoryDownloads.end())
        *same = download;
    else
        repositoryDownloads.push_back (download);

    // One thread, so installs run one after another.
    if (repositoryPool == nullptr)
        repositoryPool = std::make_unique<juce::ThreadPool> (1);

    // The job takes what it needs by value and never calls back into the interface, so a job that outlives the
    // pool's wait at shut-down cannot reach a destroyed interface.
    juce::File patches;
    if (const auto location = moduleApi.CreateResourceLocation ("patches", true);
        location != nullptr && ! location->GetPath().empty())
        patches = juce::File (TextFromUtf8 (location->GetPath()));
    repositoryPool->addJob ([download, patches, listFile = RepositoryListFile()]
    {
        juce::String error;
        try
        {
            RepositoryInfo info;
            const auto result = patches == juce::File()
                                  ? juce::Result::fail ("Could not access the patch directory")
                                  : AddPatchRepository (patches, download->address, info, listFile);
            if (result.wasOk())
                download->info = info;
            // The message is empty on success, so a finished download with an empty error has
            // succeeded.
            error = result.getErrorMessage();
        }
        catch (const std::exception& failure)
        {
            error = "Could not install the patch repository. " + juce::String (failure.what());
        }
        download->error = error;
        // Stored after info and error, so a reader that waits for true can read both without a
        // lock.
        download->finished.store (true);
    });
    return download;
}

void TavrelInterface::DiscoverResources()
{
    const std::lock_guard<std::mutex> lock (resourceDiscoveryMutex);
    DiscoverResourcesThread::Restart (resourceDiscovery, moduleApi, resourceLists, SampleBankFilesExist);
}

std::vector<std::string> TavrelInterface::GetResourceList (const std::string& kind)
{
    const std::lock_guard<std::mutex> lock (resourceDiscoveryMutex);
    return resourceLists.Get (kind);
}
