// Compiled as C++17, as websocketpp needs.
#include "tests/scripting/WebSocketTestClient.h"

#include "modules/scripting/WebSocketServer.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
    using Client = websocketpp::client<websocketpp::config::asio_client>;
    // Upper limit for each single wait below. A wait that runs out throws nothing; the caller sees
    // it from the state, such as a list that is too short or a false result.
    constexpr auto patience = std::chrono::seconds (60);
}

// Shared by the test's thread and the thread that runs the client's handlers. The lock guards the
// fields below it, and every change to them is followed by a notification on changed.
struct WebSocketTestClient::Impl
{
    Client client;
    Client::connection_ptr connection;
    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> messages;
    bool opened = false;
    bool ended = false;
    uint16_t closeCode = 0;
    std::string closeReason;
};

std::string WebSocketTestClient::PageResource()
{
    return "/?token=" + WebSocketServer::SessionToken();
}

WebSocketTestClient::WebSocketTestClient (int32_t port, const std::string& origin, const std::string& host,
                                          const std::string& resource)
    : impl (std::make_unique<Impl>())
{
    auto& client = impl->client;
    client.clear_access_channels (websocketpp::log::alevel::all);
    client.clear_error_channels (websocketpp::log::elevel::all);
    client.init_asio();
    Impl* state = impl.get();
    // Exactly one of the two flags is set here, so a refused handshake also ends the constructor's
    // wait, with IsOpen() false. The handlers hold a plain pointer to Impl, which stays valid
    // because the destructor joins the thread before impl is released.
    const auto finish = [state] (bool open) {
        const std::scoped_lock guard (state->lock);
        state->opened = open;
        state->ended = ! open;
        state->changed.notify_all();
    };
    client.set_open_handler ([finish] (websocketpp::connection_hdl) { finish (true); });
    client.set_fail_handler ([finish] (websocketpp::connection_hdl) { finish (false); });
    // opened stays true after a close, which is why IsOpen() checks both flags. Code and reason
    // are stored under the same lock as ended, so whoever sees ended can read them at once.
    client.set_close_handler ([state] (websocketpp::connection_hdl) {
        const std::scoped_lock guard (state->lock);
        state->ended = true;
        state->closeCode = state->connection->get_remote_close_code();
        state->closeReason = state->connection->get_remote_close_reason();
        state->changed.notify_all();
    });
    client.set_message_handler ([state] (websocketpp::connection_hdl, Client::message_ptr message) {
        const std::scoped_lock guard (state->lock);
        state->messages.push_back (message->get_payload());
        state->changed.notify_all();
    });
    websocketpp::lib::error_code error;
    const std::string address = host.find (':') != std::string::npos ? "[" + host + "]" : host;
    impl->connection = client.get_connection ("ws://" + address + ":" + std::to_string (port) + resource, error);
    if (error)
    {
        // No thread runs yet, so this needs no lock, and the destructor finds nothing to join.
        impl->ended = true;
        return;
    }
    if (! origin.empty())
        impl->connection->replace_header ("Origin", origin);
    // The connect is queued before the thread starts, because run() returns as soon as it has no
    // work left.
    client.connect (impl->connection);
    impl->thread = std::thread ([state] { state->client.run(); });
    std::unique_lock guard (impl->lock);
    impl->changed.wait_for (guard, patience, [state] { return state->opened || state->ended; });
}

WebSocketTestClient::~WebSocketTestClient()
{
    // Stopping makes run() return even with the connection still open; without it the join could
    // wait forever.
    impl->client.stop();
    if (impl->thread.joinable())
        impl->thread.join();
}

bool WebSocketTestClient::IsOpen() const
{
    const std::scoped_lock guard (impl->lock);
    return impl->opened && ! impl->ended;
}

void WebSocketTestClient::Send (const std::string& text)
{
    websocketpp::lib::error_code error;
    impl->connection->send (text, websocketpp::frame::opcode::text);
}

std::vector<std::string> WebSocketTestClient::WaitForMessages (size_t count)
{
    std::unique_lock guard (impl->lock);
    // The list is never emptied, so count means all texts since the connection began, not those
    // since the last call.
    impl->changed.wait_for (guard, patience, [this, count] { return impl->messages.size() >= count; });
    return impl->messages;
}

std::vector<std::string> WebSocketTestClient::Messages() const
{
    const std::scoped_lock guard (impl->lock);
    return impl->messages;
}

bool WebSocketTestClient::WaitForClose()
{
    std::unique_lock guard (impl->lock);
    // Also true at once when the connection had already ended or never opened, since ended is
    // never reset after that.
    return impl->changed.wait_for (guard, patience, [this] { return impl->ended; });
}

uint16_t WebSocketTestClient::CloseCode() const
{
    const std::scoped_lock guard (impl->lock);
    return impl->closeCode;
}

std::string WebSocketTestClient::CloseReason() const
{
    const std::scoped_lock guard (impl->lock);
    return impl->closeReason;
}

void WebSocketTestClient::Close()
{
    websocketpp::lib::error_code error;
    // This only starts the closing handshake; ended is set later, by the close handler on the
    // client's thread.
    impl->connection->close (websocketpp::close::status::normal, "", error);
}

// Port 0 in the IPv4 bind lets the system choose a number, which is then tried on ::1 as well.
// Both sockets are closed before returning, so the port is not reserved for the caller.
int32_t FreeLoopbackPort()
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const int v4 = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        ::bind (v4, (sockaddr*) &address, sizeof (address));
        ::getsockname (v4, (sockaddr*) &address, &length);
        const uint16_t port = ntohs (address.sin_port);
        const int v6 = ::socket (AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address6 {};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons (port);
        // A computer without IPv6 gives no v6 socket; the IPv4 result alone then decides.
        const bool free6 = v6 < 0 || ::bind (v6, (sockaddr*) &address6, sizeof (address6)) == 0;
        ::close (v4);
        if (v6 >= 0)
            ::close (v6);
        if (free6)
            return port;
    }
    // Reached when all 100 numbers were taken on ::1; 0 is never a port that was found.
    return 0;
}
