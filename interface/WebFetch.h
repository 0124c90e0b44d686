#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One download from outside: https anywhere, plain http only to the loopback address, local files only when the
// caller allows them. Redirects are followed by hand so that every hop passes the same address rule; a redirect keeps
// the scheme, and leads to a loopback or private address only from such an address, so a server outside cannot turn
// the download against this machine or its network. The connection and a stalled transfer time out, the whole
// transfer has a deadline (a server that trickles cannot hold the thread), and a stop request of the pool job or
// thread that runs the download breaks even a blocked read. Anything but a 2xx answer is a failure.
class WebFetch : private juce::Thread::Listener
{
public:
    struct Options
    {
        int timeoutMs = 15000;
        // From the start of Open to the end of CopyTo.
        int deadlineMs = 10 * 60 * 1000;
        int maxRedirects = 5;
        int64_t maxBytes = int64_t { 2 } << 30;
        bool allowLocalFiles = false;
    };

    static bool IsAllowedAddress (const juce::URL& url, bool allowLocalFiles);
    // Whether the host is this machine or a private, link-local or unique-local network address, by its name or literal
    // address (names are not resolved).
    static bool IsLocalNetworkHost (const juce::String& host);
    // Whether the thread that calls this (a pool job, or a juce::Thread) was asked to stop.
    static bool StopRequested();

    explicit WebFetch (Options fetchOptions);
    ~WebFetch() override;
    WebFetch (const WebFetch&) = delete;
    WebFetch& operator= (const WebFetch&) = delete;

    // Connects and reads the answer's head. Fails with "Could not download " and the address, followed by
    // " (HTTP <status>)" when the server answered.
    juce::Result Open (const juce::URL& url);
    // Streams the body of an opened download to out.
    juce::Result CopyTo (juce::OutputStream& out);

    int GetStatusCode() const { return statusCode; }
    // A response header, its name compared ignoring case; empty when absent.
    juce::String GetHeader (const juce::String& name) const;

    // Any thread: ends the download; a blocked read returns.
    void Cancel();

private:
    void exitSignalSent() override { Cancel(); }
    bool IsCancelled() const { return cancelled.load() || StopRequested(); }

    const Options options;
    // Kept as text: copying a juce::URL copies an empty block through a null pointer.
    juce::String addressText;
    std::unique_ptr<juce::InputStream> stream;
    juce::WebInputStream* web = nullptr;
    std::mutex streamMutex;
    std::atomic<bool> cancelled { false };
    int statusCode = 0;
    juce::uint32 startedMs = 0;
    juce::StringPairArray headers;
    juce::ThreadPoolJob* listenedJob = nullptr;
    juce::Thread* listenedThread = nullptr;
};
