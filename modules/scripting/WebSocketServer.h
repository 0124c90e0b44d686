#pragma once

#include "common/TextRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The browser link of a script: a WebSocket server whose I/O loop runs on its owner's thread. Texts the clients send
// wait in `incoming` for the audio thread, the oldest lost (and counted) once their bytes or their number overrun it;
// the audio thread's texts go to every open connection. It listens on the loopback addresses (IPv4 and IPv6) unless
// network listening is asked for, and admits only clients whose address carries the token ("?token=" and the token,
// as the page the module opens has it) from pages of this computer: no Origin, "null", file:// or http(s) from
// localhost or a loopback address. Frames above 64 KiB close the connection. The text "stop-listening" from a client
// stops new connections.
class WebSocketServer
{
public:
    static constexpr int32_t defaultPort = 8080;
    static constexpr size_t maxMessageBytes = 64 * 1024;
    static constexpr int32_t incomingCapacity = 10000;
    // What the waiting texts may hold together: sixteen of the longest.
    static constexpr size_t incomingBytes = 16 * maxMessageBytes;
    // The longest text SendToAll carries; longer ones are not sent.
    static constexpr size_t maxOutgoingBytes = 8192;

    // Diagnostics (connections opening and closing, library failures) go to the log function, on the calling or the
    // I/O thread. Construction never fails: a port that cannot be listened on leaves a server whose Run fails.
    WebSocketServer (int32_t port, bool listenOnNetwork, std::string token,
                     std::function<void (const std::string&)> log = {});
    ~WebSocketServer();

    WebSocketServer (const WebSocketServer&) = delete;
    WebSocketServer& operator= (const WebSocketServer&) = delete;

    // Serves until nothing listens and no connection is open (true), or until a failure or destruction (false).
    bool Run();
    // Stops listening and closes every open connection with 1001 (going away) and an empty reason.
    void Stop();
    // Audio thread: the same, carried out by the I/O loop within a few milliseconds. Never waits or allocates.
    void StopSoon();
    // Audio thread: hands a copy to the I/O loop, which sends it to every open connection. Never waits or allocates;
    // when the loop has fallen behind by a few texts, this one is dropped.
    void SendToAll (std::string_view text);
    bool HasEndpoint() const;

    // Whether a page that names this origin may connect.
    static bool IsLocalOrigin (std::string_view origin);
    // Whether a request for this resource (path and query) carries the token.
    static bool CarriesToken (std::string_view resource, std::string_view token);
    // The token of this run of the program: 32 hexadecimal digits from the system's random source, the same for every
    // module, so that a page stays admitted when its patch is reloaded.
    static const std::string& SessionToken();

    // Filled by the I/O thread, emptied by the audio thread.
    TextRing incoming { incomingCapacity, maxMessageBytes, incomingBytes };

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
