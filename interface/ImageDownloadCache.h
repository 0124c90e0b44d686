#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Network images of image textures, kept as files in the data folder's "Temp/Textures". Downloads run on a thread
// of the cache's own, never on the caller's: a caller waits for one up to the time-out, except on the message
// thread and on a render thread, which only start it and find the file on a later call. Only https addresses (and
// http to the loopback address, for tests) are fetched, at most MaxBytes each.
class ImageDownloadCache
{
public:
    static constexpr int64_t MaxBytes = 1000000;
    static constexpr int TimeoutMs = 10000;

    static ImageDownloadCache& Get();

    // The cached file of the address, fetched first when it is not cached yet. A file that does not exist when the
    // address is refused, the download failed (it is not tried again) or it has not finished within the wait.
    juce::File Fetch (const std::string& address);

    // The cache file of an address: a hash of the whole address and the address's last name, reduced to safe
    // characters, so that every address has its own file inside the folder.
    static juce::File CacheFileFor (const juce::File& folder, const std::string& address);

    ~ImageDownloadCache();

private:
    struct Download
    {
        bool finished = false;
    };

    ImageDownloadCache();
    static bool DownloadTo (const juce::URL& url, const juce::File& target);

    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, std::shared_ptr<Download>> downloads;
    juce::ThreadPool pool { 1 };
};
