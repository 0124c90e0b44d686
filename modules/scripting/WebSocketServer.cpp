// Compiled as C++17: websocketpp 0.8.2 does not build as C++20.
#include "modules/scripting/WebSocketServer.h"
#include "modules/scripting/WebSocketEndpointSetup.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
    using Endpoint = websocketpp::server<websocketpp::config::asio>;
    using Handle = websocketpp::connection_hdl;

    // The loop polls at this interval, so the audio thread can hand over a text without waking or
    // posting to it.
    constexpr auto sendInterval = std::chrono::milliseconds (2);
    constexpr size_t outgoingSlots = 8;
    // Limits how long a client that does not answer the close handshake can keep its connection,
    // and with it the loop.
    constexpr long closeTimeoutMs = 1000;

    std::string PointerText (const Endpoint::connection_ptr& connection)
    {
        std::ostringstream text;
        text << static_cast<const void*> (connection.get());
        return text.str();
    }

    bool EqualsIgnoringCase (std::string_view a, std::string_view b)
    {
        // The sizes are compared first because std::equal reads as many characters of b as a has.
        // The casts are needed since tolower is undefined for negative values.
        return a.size() == b.size()
               && std::equal (a.begin(), a.end(), b.begin(),
                              [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
    }
}

// The server's state, shared by three sides. The loop's thread accepts, receives and sends; the
// audio thread touches the atomics and the outgoing ring; the owner's thread starts and stops.
// connections is guarded by connectionsLock, looping and ended by loopLock.
struct WebSocketServer::Impl
{
    // Storage of fixed size, so that queueing a text is a copy without an allocation.
    struct Outgoing
    {
        std::array<char, maxOutgoingBytes> bytes {};
        size_t length = 0;
    };

    Impl (std::string sessionToken, std::function<void (const std::string&)> logFunction)
        : token (std::move (sessionToken)), log (std::move (logFunction))
    {
    }

    void Log (const std::string& text)
    {
        if (log)
            log (text);
    }

    bool Listening() const
    {
        for (const auto& endpoint : endpoints)
            if (endpoint->is_listening())
                return true;
        return false;
    }

    // Refuses new clients and leaves the open connections as they are. Both addresses are handled;
    // one that no longer listens is skipped.
    void StopListening()
    {
        for (const auto& endpoint : endpoints)
            if (endpoint->is_listening())
            {
                websocketpp::lib::error_code error;
                endpoint->stop_listening (error);
                if (error)
                    Log (error.message());
            }
    }

    Endpoint::connection_ptr Find (const Handle& handle, websocketpp::lib::error_code& error)
    {
        // A handle is a weak pointer to the connection itself, so the first endpoint also resolves
        // handles of the second. It gives an error once the connection is gone. There must be at
        // least one endpoint.
        return endpoints.front()->get_con_from_hdl (handle, error);
    }

    void CloseAll()
    {
        const std::scoped_lock lock (connectionsLock);
        for (const auto& handle : connections)
        {
            websocketpp::lib::error_code error;
            // This starts the close handshake; the handle leaves connections later, when the close
            // handler runs.
            if (auto connection = Find (handle, error); ! error)
                connection->close (websocketpp::close::status::going_away, "", error);
            if (error)
                Log (error.message());
        }
    }

    void Configure (Endpoint& endpoint)
    {
        SetUpWebSocketEndpoint (
            endpoint, token, [this] (const std::string& line) { Log (line); },
            [this, &endpoint] (Handle handle, bool open) {
                {
                    const std::scoped_lock lock (connectionsLock);
                    if (open)
                        connections.insert (handle);
                    else
                        connections.erase (handle);
                    // A copy of the set's size that SendToAll can read without taking the lock.
                    openCount.store ((int32_t) connections.size(), std::memory_order_release);
                }
                // Logged once the connection is counted, so that whoever reads the line can send to it.
                websocketpp::lib::error_code error;
                Log ((open ? "on_open called with hdl: " : "on_closed called with hdl: ")
                     + PointerText (endpoint.get_con_from_hdl (handle, error)));
            },
            [this] (const std::string& payload) { Received (payload); });
        // Both endpoints share one io_context, so a single Run serves them. This has to precede
        // listen.
        endpoint.init_asio (&io);
        endpoint.set_reuse_addr (true);
        endpoint.set_close_handshake_timeout (closeTimeoutMs);
    }

    void Received (const std::string& payload)
    {
        // This text is a command from the page and does not reach the script; all others wait in
        // the incoming queue, where a full queue gives up its oldest text.
        if (payload != "stop-listening")
        {
            incoming->PushDropOldest (payload);
            return;
        }
        if (Listening())
            StopListening();
        else
        {
            // A second request finds nothing to stop: the loop ends as a failure.
            Log ("Websocket: stop-listening while not listening");
            failed = true;
            io.stop();
        }
    }

    // I/O thread: sends what the audio thread handed over, and keeps polling while anything could still be sent.
    void ArmSendTimer()
    {
        // The timer fires once, so its handler arms it again for as long as it is needed.
        sendTimer.expires_after (sendInterval);
        sendTimer.async_wait ([this] (const boost::system::error_code& error) {
            if (error)
                return;
            // The exchange takes the request, so one StopSoon is carried out once, here on the
            // loop's thread.
            if (stopRequested.exchange (false))
            {
                StopListening();
                CloseAll();
            }
            SendWaiting();
            bool open = false;
            {
                const std::scoped_lock lock (connectionsLock);
                open = ! connections.empty();
            }
            // This is how the loop ends in the normal case: with no listener and no client the
            // timer is not armed again, the io_context runs out of work and io.run returns.
            if (open || Listening())
                ArmSendTimer();
        });
    }

    // The reading side of the ring: sends the waiting texts in order to each client. With no
    // client left they are taken out and dropped.
    void SendWaiting()
    {
        for (;;)
        {
            const uint64_t read = outRead.load (std::memory_order_relaxed);
            // The acquire pairs with the release in SendToAll, so the text's bytes and length are
            // visible once its number is.
            if (read == outWritten.load (std::memory_order_acquire))
                return;
            const Outgoing& text = outgoing[read % outgoingSlots];
            const std::scoped_lock lock (connectionsLock);
            for (const auto& handle : connections)
            {
                websocketpp::lib::error_code error;
                if (auto connection = Find (handle, error); ! error)
                    error = connection->send (text.bytes.data(), text.length, websocketpp::frame::opcode::text);
                // A client that fails is logged and the others still get the text.
                if (error)
                    Log (error.message());
            }
            // Frees the slot after the last send; any earlier, SendToAll could overwrite the bytes
            // while they are read.
            outRead.store (read + 1, std::memory_order_release);
        }
    }

    const std::string token;
    std::function<void (const std::string&)> log;
    TextRing* incoming = nullptr;
    std::atomic<bool> stopRequested { false };
    // Declared before the timer and the endpoints, which use it: members are destroyed in reverse
    // order, so it outlives them.
    boost::asio::io_context io;
    boost::asio::steady_timer sendTimer { io };
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    // Weak pointers have no order of their own; owner_less compares what they share, which holds
    // even after the connection is gone.
    std::set<Handle, std::owner_less<Handle>> connections;
    std::mutex connectionsLock;
    std::atomic<int32_t> openCount { 0 };
    bool failed = false;

    std::array<Outgoing, outgoingSlots> outgoing;
    // The two counters sit on separate cache lines, so the writing and the reading thread do not
    // slow each other down.
    alignas (64) std::atomic<uint64_t> outWritten { 0 };
    alignas (64) std::atomic<uint64_t> outRead { 0 };

    // Whether Run is inside the loop; Stop and destruction then hand their work to the loop.
    std::mutex loopLock;
    bool looping = false;
    // Set when Run finishes or destruction begins; a later Run returns false.
    bool ended = false;
};

// Binds the addresses at once, but clients are accepted from Run on. If the first address fails
// there are no endpoints, and HasEndpoint, Run, Stop and SendToAll all treat the server as absent.
WebSocketServer::WebSocketServer (int32_t port, bool listenOnNetwork, std::string token,
                                  std::function<void (const std::string&)> log)
    : impl (std::make_unique<Impl> (std::move (token), std::move (log)))
{
    impl->incoming = &incoming;
    using boost::asio::ip::tcp;
    std::vector<tcp::endpoint> addresses;
    if (listenOnNetwork)
        addresses = { tcp::endpoint (tcp::v6(), (unsigned short) port) };
    else
        addresses = { tcp::endpoint (boost::asio::ip::address_v4::loopback(), (unsigned short) port),
                      tcp::endpoint (boost::asio::ip::address_v6::loopback(), (unsigned short) port) };
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        auto endpoint = std::make_unique<Endpoint>();
        try
        {
            impl->Configure (*endpoint);
            endpoint->listen (addresses[i]);
            // Kept after listen succeeded. The handlers refer to the endpoint itself, which stays
            // in place when its pointer is moved.
            impl->endpoints.push_back (std::move (endpoint));
        }
        catch (const websocketpp::exception& exception)
        {
            // Only the first address is needed: a computer without IPv6 still serves on IPv4.
            if (i == 0)
            {
                impl->Log (exception.what());
                impl->endpoints.clear();
                return;
            }
        }
        catch (...)
        {
            if (i == 0)
            {
                impl->Log ("other exception");
                impl->endpoints.clear();
                return;
            }
        }
    }
}

WebSocketServer::~WebSocketServer()
{
    {
        const std::scoped_lock lock (impl->loopLock);
        // Set before the loop is stopped, so a Run that has not begun yet turns back instead of
        // using a server that is being destroyed.
        impl->ended = true;
    }
    // A Run that has set looping but not reached io.run is covered too: on a stopped io_context
    // run returns at once.
    impl->io.stop();
    for (;;)
    {
        {
            const std::scoped_lock lock (impl->loopLock);
            if (! impl->looping)
                break;
        }
        std::this_thread::yield();
    }
    // The endpoints' handlers use Impl's other members, so they go while those still exist and
    // after the loop has left.
    impl->endpoints.clear();
}

bool WebSocketServer::HasEndpoint() const
{
    return ! impl->endpoints.empty();
}

bool WebSocketServer::Run()
{
    if (impl->endpoints.empty())
        return false;
    {
        const std::scoped_lock lock (impl->loopLock);
        if (impl->ended)
            return false;
        impl->looping = true;
    }
    bool normal = false;
    try
    {
        // Stop may have come before Run, and then nothing listens any more; the first timer tick
        // ends the loop and Run returns true.
        for (const auto& endpoint : impl->endpoints)
            if (endpoint->is_listening())
                endpoint->start_accept();
        // Gives the loop work before io.run, which would otherwise return at once if nothing
        // listened.
        impl->ArmSendTimer();
        impl->io.run();
        normal = ! impl->failed;
    }
    catch (const websocketpp::exception& exception)
    {
        impl->Log (exception.what());
    }
    catch (const std::exception& exception)
    {
        impl->Log (exception.what());
    }
    catch (...)
    {
        impl->Log ("other exception");
    }
    const std::scoped_lock lock (impl->loopLock);
    // Reached after an exception as well; were looping left true, the destructor would wait
    // forever.
    impl->looping = false;
    impl->ended = true;
    return normal;
}

void WebSocketServer::Stop()
{
    if (impl->endpoints.empty())
        return;
    // Held over the test and the work, so Run cannot enter or leave the loop in between. While it
    // runs, the work is posted to its thread and Stop returns without waiting for it.
    const std::scoped_lock lock (impl->loopLock);
    if (impl->looping)
        boost::asio::post (impl->io, [this] {
            impl->StopListening();
            impl->CloseAll();
        });
    else
    {
        impl->StopListening();
        impl->CloseAll();
    }
}

void WebSocketServer::StopSoon()
{
    // A single atomic store, fit for the audio thread; the next timer tick sees it.
    impl->stopRequested.store (true);
}

// The writing side of the ring, for one thread at a time. It neither waits nor allocates: a text
// is dropped when no client is open, when it is too long or when the ring is full.
void WebSocketServer::SendToAll (std::string_view text)
{
    if (impl->endpoints.empty() || impl->openCount.load (std::memory_order_acquire) == 0
        || text.size() > maxOutgoingBytes)
        return;
    const uint64_t written = impl->outWritten.load (std::memory_order_relaxed);
    // With 12 written and 4 read all 8 slots are taken and the new text is dropped; with 5 read it
    // goes into slot 12 % 8 = 4.
    if (written - impl->outRead.load (std::memory_order_acquire) >= outgoingSlots)
        return;
    Impl::Outgoing& slot = impl->outgoing[written % outgoingSlots];
    std::memcpy (slot.bytes.data(), text.data(), text.size());
    slot.length = text.size();
    // Publishes the slot, so it has to follow the copy and the length.
    impl->outWritten.store (written + 1, std::memory_order_release);
}

bool WebSocketServer::IsLocalOrigin (std::string_view origin)
{
    // Clients that send no origin and pages from files pass here; the token tested before has to
    // tell them apart.
    if (origin.empty() || origin == "null")
        return true;
    if (origin.size() >= 7 && EqualsIgnoringCase (origin.substr (0, 7), "file://"))
        return true;
    std::string_view rest;
    if (origin.size() > 7 && EqualsIgnoringCase (origin.substr (0, 7), "http://"))
        rest = origin.substr (7);
    else if (origin.size() > 8 && EqualsIgnoringCase (origin.substr (0, 8), "https://"))
        rest = origin.substr (8);
    else
        return false;
    // An origin is scheme, host and an optional port: nothing follows the port.
    std::string_view host = rest;
    std::string_view port;
    // Tested first because an IPv6 address has colons of its own: "[::1]:8080" splits into "[::1]"
    // and "8080".
    if (! rest.empty() && rest.front() == '[')
    {
        const size_t close = rest.find (']');
        if (close == std::string_view::npos)
            return false;
        host = rest.substr (0, close + 1);
        const std::string_view after = rest.substr (close + 1);
        if (! after.empty() && after.front() != ':')
            return false;
        port = after.empty() ? after : after.substr (1);
    }
    else if (const size_t colon = rest.find (':'); colon != std::string_view::npos)
    {
        host = rest.substr (0, colon);
        port = rest.substr (colon + 1);
        if (port.empty())
            return false;
    }
    // A path or anything else after the port fails here, as in "localhost:80/x". The digits are
    // not checked against the largest port.
    if (port.size() > 5 || ! std::all_of (port.begin(), port.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The whole host has to match, so "localhost.example" is refused.
    return EqualsIgnoringCase (host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool WebSocketServer::CarriesToken (std::string_view resource, std::string_view token)
{
    // SessionToken is empty when no random bytes could be had; then every client is refused.
    if (token.empty())
        return false;
    const size_t query = resource.find ('?');
    if (query == std::string_view::npos)
        return false;
    std::string_view rest = resource.substr (query + 1);
    rest = rest.substr (0, rest.find ('#'));
    // Goes through the query's pairs: for "/?a=1&token=abc" and the token "abc" the pair "a=1" is
    // too short and the second matches. Nothing is percent-decoded, which hexadecimal digits do
    // not need.
    while (! rest.empty())
    {
        const size_t end = rest.find ('&');
        const std::string_view pair = rest.substr (0, end);
        constexpr std::string_view key = "token=";
        // The length is tested first, since CRYPTO_memcmp reads token.size() bytes. Its time does
        // not depend on where the bytes differ.
        if (pair.size() == key.size() + token.size() && pair.substr (0, key.size()) == key
            && CRYPTO_memcmp (pair.data() + key.size(), token.data(), token.size()) == 0)
            return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr (end + 1);
    }
    return false;
}

const std::string& WebSocketServer::SessionToken()
{
    // Made on the first call and kept until the process ends, so the page's address and the server
    // get the same token: 16 random bytes as 32 hex digits.
    static const std::string token = [] {
        std::array<unsigned char, 16> random {};
        if (RAND_bytes (random.data(), (int) random.size()) != 1)
            return std::string();
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (const unsigned char byte : random)
            text += { hex[byte >> 4], hex[byte & 15] };
        return text;
    }();
    return token;
}
