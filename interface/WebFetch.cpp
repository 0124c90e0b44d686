/*
 * Fetches one address into an output stream in two steps, run in order on the constructing thread:
 * Open walks the redirect chain and leaves a stream ready, then CopyTo drains it and checks its
 * length. Local files and web answers share the stream member, so CopyTo reads them the same way.
 * web is a bare pointer into that stream, changed with it under streamMutex because Cancel may
 * come from another thread.
 */
#include "interface/WebFetch.h"

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace
{
    constexpr int BlockBytes = 32768;

    bool IsLoopbackHost (const juce::String& host)
    {
        return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
    }

    // The address a Location header names, relative to the address that answered.
    juce::URL ResolveLocation (const juce::URL& from, const juce::String& location)
    {
        if (location.contains ("://"))
            return juce::URL (location);
        // Finds the first slash after the host: from host/a/b, a Location of /z gives host/z,
        // while a bare z replaces only the last part and gives host/a/z.
        const auto text = from.toString (false);
        const int hostStart = text.indexOf ("://") + 3;
        const int pathStart = text.indexOfChar (hostStart, '/');
        const auto origin = pathStart < 0 ? text : text.substring (0, pathStart);
        if (location.startsWithChar ('/'))
            return juce::URL (origin + location);
        return from.getParentURL().getChildURL (location);
    }

    juce::String LastPathComponent (const juce::String& address)
    {
        return address.fromLastOccurrenceOf ("/", false, false);
    }
}

bool WebFetch::IsAllowedAddress (const juce::URL& url, bool allowLocalFiles)
{
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme == "file")
        return allowLocalFiles;
    const auto host = url.getDomain().toLowerCase();
    if (host.isEmpty())
        return false;
    return scheme == "https" || (scheme == "http" && IsLoopbackHost (host));
}

bool WebFetch::IsLocalNetworkHost (const juce::String& hostText)
{
    auto host = hostText.toLowerCase().trim();
    if (host.startsWithChar ('[') && host.endsWithChar (']'))
        host = host.substring (1, host.length() - 1);
    // An empty name counts as local, so a redirect from outside to an address without a host is
    // refused.
    if (host == "localhost" || host.endsWith (".localhost") || host.isEmpty())
        return true;

    in_addr v4 {};
    if (::inet_pton (AF_INET, host.toRawUTF8(), &v4) == 1)
    {
        const uint32_t a = ntohl (v4.s_addr);
        // Compares the top bits in host byte order, hence ntohl. With 12 bits both sides shift by
        // 20: 0xac140101 becomes 0xac1 and matches 0xac100000, while 0xac200001 becomes 0xac2 and
        // does not.
        const auto in = [a] (uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return in (0x00000000, 8) || in (0x0a000000, 8) || in (0x7f000000, 8) || in (0xa9fe0000, 16)
               || in (0xac100000, 12) || in (0xc0a80000, 16) || in (0x64400000, 10);
    }
    in6_addr v6 {};
    if (::inet_pton (AF_INET6, host.toRawUTF8(), &v6) == 1)
    {
        const auto* b = v6.s6_addr;
        // An IPv4 address wrapped in IPv6 is judged by its last four bytes; otherwise a private
        // one would pass as an outside host.
        if (IN6_IS_ADDR_V4MAPPED (&v6))
            return IsLocalNetworkHost (juce::String (b[12]) + "." + juce::String (b[13]) + "." + juce::String (b[14]) + "."
                                       + juce::String (b[15]));
        return IN6_IS_ADDR_LOOPBACK (&v6) || IN6_IS_ADDR_UNSPECIFIED (&v6) || (b[0] & 0xfe) == 0xfc
               || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
    }
    return false;
}

bool WebFetch::StopRequested()
{
    // The job comes first: a pool thread is a juce::Thread too, and a job can be told to stop
    // while its thread goes on.
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        return job->shouldExit();
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->threadShouldExit();
    return false;
}

WebFetch::WebFetch (Options fetchOptions) : options (fetchOptions)
{
    // Listens to whatever runs this constructor, so build the object on the thread that downloads.
    // Where JUCE knows neither a job nor a thread, both pointers stay null and stopping early
    // takes a call to Cancel.
    if ((listenedJob = juce::ThreadPoolJob::getCurrentThreadPoolJob()) != nullptr)
        listenedJob->addListener (this);
    else if ((listenedThread = juce::Thread::getCurrentThread()) != nullptr)
        listenedThread->addListener (this);
}

WebFetch::~WebFetch()
{
    if (listenedJob != nullptr)
        listenedJob->removeListener (this);
    if (listenedThread != nullptr)
        listenedThread->removeListener (this);
    const std::lock_guard<std::mutex> lock (streamMutex);
    web = nullptr;
    stream.reset();
}

void WebFetch::Cancel()
{
    // Set before web is looked at. If web is still null here, Open publishes it later and then
    // reads this flag as true, so one side or the other cancels the connection.
    cancelled.store (true);
    const std::lock_guard<std::mutex> lock (streamMutex);
    if (web != nullptr)
        web->cancel();
}

juce::String WebFetch::GetHeader (const juce::String& name) const
{
    for (int i = 0; i < headers.size(); ++i)
        if (headers.getAllKeys()[i].equalsIgnoreCase (name))
            return headers.getAllValues()[i];
    return {};
}

juce::Result WebFetch::Open (const juce::URL& url)
{
    addressText = url.toString (true);
    const auto failure = [this] (const juce::URL& at)
    {
        auto text = "Could not download " + at.toString (true);
        if (statusCode > 0)
            text << " (HTTP " << statusCode << ")";
        return juce::Result::fail (text);
    };

    startedMs = juce::Time::getMillisecondCounter();
    const auto scheme = url.getScheme().toLowerCase();
    const bool fromLocalNetwork = IsLocalNetworkHost (url.getDomain());
    juce::URL current = url;
    for (int hop = 0;; ++hop)
    {
        statusCode = 0;
        headers.clear();
        {
            const std::lock_guard<std::mutex> lock (streamMutex);
            web = nullptr;
            stream.reset();
        }
        // A server never sends the download to a local file, nor from outside into this machine or its network.
        const bool redirectAllowed = hop == 0
                                     || (current.getScheme().toLowerCase() == scheme
                                         && (fromLocalNetwork || ! IsLocalNetworkHost (current.getDomain())));
        // Local files are possible only on hop 0. As the scheme must match the first one, even a
        // redirect from http to https ends here.
        if (IsCancelled() || ! redirectAllowed || ! IsAllowedAddress (current, options.allowLocalFiles && hop == 0))
            return failure (current);

        if (current.isLocalFile())
        {
            auto file = std::make_unique<juce::FileInputStream> (current.getLocalFile());
            if (! file->openedOk() || current.getLocalFile().isDirectory())
                return failure (current);
            const std::lock_guard<std::mutex> lock (streamMutex);
            stream = std::move (file);
            return juce::Result::ok();
        }

        // Redirects are switched off in the transport, so a 3xx answer comes back here and its
        // target goes through the checks at the top of the loop.
        auto opened = std::make_unique<juce::WebInputStream> (current, false);
        opened->withConnectionTimeout (options.timeoutMs).withNumRedirectsToFollow (0);
        {
            const std::lock_guard<std::mutex> lock (streamMutex);
            web = opened.get();
            stream = std::move (opened);
        }
        // A cancel between the check above and here would otherwise be lost.
        if (cancelled.load())
            web->cancel();
        // Called without streamMutex, since it blocks and Cancel needs that mutex to interrupt it.
        const bool connected = web->connect (nullptr);
        statusCode = web->getStatusCode();
        // A body cut short still has its head; CopyTo reports what is missing.
        if (! connected || statusCode <= 0)
            return failure (current);
        headers = web->getResponseHeaders();

        if (statusCode >= 300 && statusCode < 400 && GetHeader ("Location").isNotEmpty())
        {
            // With maxRedirects at 5, hops 0 to 5 may send requests, six in all; a redirect
            // answered on hop 5 fails.
            if (hop >= options.maxRedirects)
                return failure (current);
            current = ResolveLocation (current, GetHeader ("Location").trim());
            continue;
        }
        if (statusCode < 200 || statusCode > 299)
            return failure (current);
        addressText = current.toString (true);
        return juce::Result::ok();
    }
}

juce::Result WebFetch::CopyTo (juce::OutputStream& out)
{
    if (stream == nullptr)
        return juce::Result::fail ("Could not download " + addressText);

    const int64_t total = stream->getTotalLength();
    int64_t received = 0;
    std::vector<char> block (BlockBytes);
    const auto late = [this]
    {
        // Unsigned subtraction survives the counter's wrap: a start at 4294967000 and a reading of
        // 704 give 1000 ms.
        return juce::Time::getMillisecondCounter() - startedMs > (juce::uint32) std::max (0, options.deadlineMs);
    };
    for (;;)
    {
        if (IsCancelled())
            return juce::Result::fail ("Repository download cancelled");
        int filled = 0;
        // A read may return fewer bytes than asked, so several may fill one block; the deadline is
        // tested before each.
        while (filled < BlockBytes)
        {
            if (late())
                return juce::Result::fail ("Download took too long: " + addressText);
            const int read = stream->read (block.data() + filled, BlockBytes - filled);
            if (read <= 0)
                break;
            filled += read;
        }
        // A cancelled read can look like the end of the body, so this test comes before the data
        // is counted or written.
        if (IsCancelled())
            return juce::Result::fail ("Repository download cancelled");
        if (filled == 0)
            break;
        received += filled;
        // Tested before the write, so out receives at most maxBytes from this call.
        if (received > options.maxBytes)
            return juce::Result::fail ("Download too large: " + addressText);
        if (! out.write (block.data(), static_cast<size_t> (filled)))
            return juce::Result::fail ("Could not write " + LastPathComponent (addressText));
    }

    // A negative total means the length is unknown. With a Content-Encoding the announced length
    // counts encoded bytes, which need not equal the bytes read here.
    const bool lengthKnown = total >= 0 && GetHeader ("Content-Encoding").isEmpty();
    if (received == 0 || (lengthKnown && received != total))
        return juce::Result::fail ("Incomplete download of " + addressText);
    // The transport reports a cut connection or a stalled transfer as an error, never as a short read.
    if (web != nullptr && web->isError())
        return juce::Result::fail ("Interrupted download of " + addressText);
    return juce::Result::ok();
}
