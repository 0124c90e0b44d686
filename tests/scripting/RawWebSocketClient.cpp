/*
 * Speaks the client side of the WebSocket protocol to a port on this computer, building and
 * parsing frames by hand over a blocking TCP socket. The constructor connects, sends the upgrade
 * request and reads the answer's head; only status 101 leaves the connection open. After that
 * SendText writes one masked frame per call and ReadText waits for the next text frame. They share
 * the closed flag, which nothing here clears again after a failure or a close frame.
 */
#include "tests/scripting/RawWebSocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

RawWebSocketClient::RawWebSocketClient (int32_t port, const std::string& resource, const std::string& origin)
{
    socket = ::socket (AF_INET, SOCK_STREAM, 0);
    // The limit holds for a single send or recv, not a whole message; when it runs out the call
    // returns -1 and counts as a failure.
    timeval patience { 60, 0 };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));
    ::setsockopt (socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof (patience));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (socket, (sockaddr*) &address, sizeof (address)) != 0)
    {
        closed = true;
        return;
    }
    // What Firefox sends for a page opened from a file.
    const std::string request = "GET " + resource + " HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" + std::to_string (port) + "\r\n"
                                "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                                "Accept: */*\r\n"
                                "Accept-Language: en-US,en;q=0.5\r\n"
                                "Accept-Encoding: gzip, deflate, br\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "Origin: " + origin + "\r\n"
                                "Sec-WebSocket-Extensions: permessage-deflate\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Connection: keep-alive, Upgrade\r\n"
                                "Sec-Fetch-Dest: websocket\r\n"
                                "Sec-Fetch-Mode: websocket\r\n"
                                "Sec-Fetch-Site: cross-site\r\n"
                                "Pragma: no-cache\r\n"
                                "Cache-Control: no-cache\r\n"
                                "Upgrade: websocket\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return instead
    // of a SIGPIPE.
    if (::send (socket, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t) request.size())
    {
        closed = true;
        return;
    }
    // The answer's head, read a byte at a time so that no frame after it is taken.
    std::string head;
    char c = 0;
    while (head.size() < 8192 && (head.size() < 4 || head.compare (head.size() - 4, 4, "\r\n\r\n") != 0))
    {
        if (::recv (socket, &c, 1, 0) != 1)
            break;
        head += c;
    }
    // The three status digits sit at 9 to 11, right after "HTTP/1.1 ", hence the minimum of 12.
    if (head.rfind ("HTTP/1.1 ", 0) == 0 && head.size() >= 12)
        status = std::atoi (head.substr (9, 3).c_str());
    closed = status != 101;
}

RawWebSocketClient::~RawWebSocketClient()
{
    if (socket >= 0)
        ::close (socket);
}

bool RawWebSocketClient::SendText (const std::string& text)
{
    if (closed)
        return false;
    std::vector<uint8_t> frame { 0x81 };
    // The second byte joins the mask bit to the length: 5 bytes give 0x85, while 300 give 0xFE,
    // 0x01, 0x2C, highest byte first.
    if (text.size() < 126)
        frame.push_back ((uint8_t) (0x80 | text.size()));
    else if (text.size() < 65536)
        frame.insert (frame.end(), { 0x80 | 126, (uint8_t) (text.size() >> 8), (uint8_t) text.size() });
    else
    {
        frame.push_back (0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back ((uint8_t) ((uint64_t) text.size() >> shift));
    }
    // Client frames must be masked; stepping the seed gives each frame its own key, repeatable
    // from the same starting seed.
    maskSeed = maskSeed * 1664525u + 1013904223u;
    const std::array<uint8_t, 4> mask { (uint8_t) (maskSeed >> 24), (uint8_t) (maskSeed >> 16), (uint8_t) (maskSeed >> 8),
                                        (uint8_t) maskSeed };
    frame.insert (frame.end(), mask.begin(), mask.end());
    for (size_t i = 0; i < text.size(); ++i)
        frame.push_back ((uint8_t) text[i] ^ mask[i % 4]);
    // send may take only part of the frame, so the loop resumes behind what went out.
    for (size_t sent = 0; sent < frame.size();)
    {
        const ssize_t n = ::send (socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            closed = true;
            return false;
        }
        sent += (size_t) n;
    }
    return true;
}

bool RawWebSocketClient::ReadExactly (void* into, size_t count)
{
    for (size_t got = 0; got < count;)
    {
        const ssize_t n = ::recv (socket, static_cast<char*> (into) + got, count - got, 0);
        // Zero means the peer closed, negative an error or a timeout.
        if (n <= 0)
            return false;
        got += (size_t) n;
    }
    return true;
}

std::string RawWebSocketClient::ReadText()
{
    while (! closed)
    {
        uint8_t head[2] {};
        if (! ReadExactly (head, 2))
            break;
        uint64_t length = head[1] & 0x7f;
        if (length >= 126)
        {
            uint8_t extended[8] {};
            const size_t bytes = length == 126 ? 2 : 8;
            if (! ReadExactly (extended, bytes))
                break;
            // The marker 126 or 127 gives way to the real length: 0x01, 0x2C becomes 1, then 256 +
            // 44 = 300.
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | extended[i];
        }
        // The payload is read before the opcode is judged, so a skipped frame, such as a ping,
        // leaves the stream at the next frame's head.
        std::string payload (length, '\0');
        if (! ReadExactly (payload.data(), payload.size()))
            break;
        const int opcode = head[0] & 0x0f;
        if (opcode == 1)
            return payload;
        if (opcode == 8)
            break;
    }
    closed = true;
    return {};
}
