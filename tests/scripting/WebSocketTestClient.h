#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A browser stand-in: websocketpp's own client on a thread of its own, connected to a server on this computer.
class WebSocketTestClient
{
public:
    // The resource a page opened by a script module asks for: the session's token as its address carries it.
    static std::string PageResource();

    // Connects to ws://host:port followed by the resource, with the Origin header when it is not empty; waits until
    // the connection is open or has failed.
    WebSocketTestClient (int32_t port, const std::string& origin = {}, const std::string& host = "127.0.0.1",
                         const std::string& resource = PageResource());
    ~WebSocketTestClient();

    bool IsOpen() const;
    // Sends a text frame; the payload may be of any size.
    void Send (const std::string& text);
    // The texts received so far, once at least count have come (or a minute passed).
    std::vector<std::string> WaitForMessages (size_t count);
    std::vector<std::string> Messages() const;
    // Waits until the server closed the connection (or a minute passed); false when it did not.
    bool WaitForClose();
    // The close code and reason the server sent.
    uint16_t CloseCode() const;
    std::string CloseReason() const;
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// A TCP port nobody listens on right now, on both loopback addresses.
int32_t FreeLoopbackPort();
