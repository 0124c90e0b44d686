/*
 * Turns the address of a network image into a file on disk. Fetch refuses addresses that are not
 * allowed, returns a cached file at once, and otherwise queues one job per address on the pool's
 * single thread. The job downloads without the lock, then sets finished under mutex and signals
 * done, which a caller that may wait is sleeping on. Success shows only in whether the file exists
 * afterwards.
 */
#include "interface/ImageDownloadCache.h"

#include "common/DataFolder.h"
#include "interface/WebFetch.h"
#include "common/Utf8Text.h"

#include <juce_events/juce_events.h>
#include <juce_opengl/juce_opengl.h>

#include <chrono>

namespace
{
    constexpr int MaxNameLength = 64;

    uint64_t Fnv1a (const std::string& text)
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        // Read as unsigned: a signed char above 127 would be sign-extended and change the hash,
        // and with it the names of files already cached.
        for (const unsigned char c : text)
        {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
        return hash;
    }

    // Threads whose frames would stall while a download runs.
    bool MayNotWait()
    {
        return juce::MessageManager::existsAndIsCurrentThread() || juce::OpenGLContext::getCurrentContext() != nullptr;
    }
}

ImageDownloadCache& ImageDownloadCache::Get()
{
    static ImageDownloadCache cache;
    return cache;
}

ImageDownloadCache::ImageDownloadCache() = default;

ImageDownloadCache::~ImageDownloadCache()
{
    // A job reaches mutex and done through this, so queued jobs are dropped and a running one gets
    // up to TimeoutMs to end before the members go.
    pool.removeAllJobs (true, TimeoutMs);
}

juce::File ImageDownloadCache::CacheFileFor (const juce::File& folder, const std::string& address)
{
    std::string last = address.substr (address.find_last_of ('/') == std::string::npos ? 0
                                                                                      : address.find_last_of ('/') + 1);
    // A last part of "..cat%20.png?s=2" is cut to "..cat%20.png", filtered to "..cat20.png" and
    // stripped of its dots to "cat20.png".
    last = last.substr (0, last.find_first_of ("?#"));
    std::string safe;
    for (const char c : last)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_')
            safe += c;
    // No leading dots: neither ".." nor a hidden file.
    safe.erase (0, safe.find_first_not_of ('.'));
    // Keeps the end, so the extension survives.
    if (safe.size() > MaxNameLength)
        safe = safe.substr (safe.size() - MaxNameLength);
    const auto hash = juce::String::toHexString (static_cast<juce::int64> (Fnv1a (address))).paddedLeft ('0', 16);
    return folder.getChildFile (safe.empty() ? hash : hash + "-" + juce::String (safe));
}

bool ImageDownloadCache::DownloadTo (const juce::URL& url, const juce::File& target)
{
    WebFetch::Options options;
    options.timeoutMs = TimeoutMs;
    options.maxRedirects = 0;
    options.maxBytes = MaxBytes;
    WebFetch fetch (options);
    if (fetch.Open (url).failed())
        return false;

    // Streamed into a file of its own first, so a cut-off or oversized download never shows up under the name.
    const auto partial = target.getSiblingFile (target.getFileName() + ".part");
    bool complete = false;
    {
        // An existing file is opened for appending, so the remains of an earlier attempt are cut
        // off first. The block closes the stream before the file is moved.
        juce::FileOutputStream out (partial);
        complete = out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && fetch.CopyTo (out).wasOk();
    }
    if (! complete || ! partial.moveFileTo (target))
    {
        partial.deleteFile();
        return false;
    }
    return true;
}

juce::File ImageDownloadCache::Fetch (const std::string& address)
{
    const juce::URL url (TextFromUtf8 (address));
    if (! WebFetch::IsAllowedAddress (url, false))
        return {};
    const auto file = CacheFileFor (DataFolderFile ("Temp/Textures"), address);
    if (file.existsAsFile())
        return file;

    std::unique_lock<std::mutex> lock (mutex);
    auto& download = downloads[address];
    // One attempt per address and process: a failed one is not retried on every frame that asks.
    if (download == nullptr)
    {
        auto started = std::make_shared<Download>();
        download = started;
        pool.addJob ([this, url, file, started]
        {
            DownloadTo (url, file);
            // Set under the mutex, so that a caller between its check of finished and its sleep
            // cannot miss the signal.
            const std::lock_guard<std::mutex> finishing (mutex);
            started->finished = true;
            done.notify_all();
        });
    }
    if (! MayNotWait())
    {
        const auto waited = download;
        // The wait releases the mutex, which the job needs in order to finish, and returns at once
        // for an address already finished.
        done.wait_for (lock, std::chrono::milliseconds (TimeoutMs + 1000), [&] { return waited->finished; });
    }
    return file.existsAsFile() ? file : juce::File();
}
