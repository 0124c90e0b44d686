#pragma once

#include <cstdint>
#include <string>

// A WebSocket client written out byte by byte over a plain socket, as a web browser speaks: the upgrade request with
// the headers a browser sends from a page opened from a file, then masked text frames. Its writes block, so a flood
// goes at the pace the server reads it.
class RawWebSocketClient
{
public:
    // Connects to the port on 127.0.0.1 and asks for the resource (path and query) with the given Origin header.
    RawWebSocketClient (int32_t port, const std::string& resource, const std::string& origin = "null");
    ~RawWebSocketClient();
    RawWebSocketClient (const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator= (const RawWebSocketClient&) = delete;

    // The status of the server's answer to the upgrade: 101 when it took the connection, 0 when it did not answer.
    int Status() const { return status; }
    bool SendText (const std::string& text);
    // The next text frame's payload; empty with closed set when the connection ended or a minute passed.
    std::string ReadText();
    bool IsClosed() const { return closed; }

private:
    bool ReadExactly (void* into, size_t count);

    int socket = -1;
    int status = 0;
    bool closed = false;
    uint32_t maskSeed = 0x1234567u;
};
