#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A UDP socket on a free loopback port that takes the datagrams a sender writes, waiting for each as long as a slow
// machine needs.
class UdpListener
{
public:
    UdpListener()
    {
        handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (handle, (sockaddr*) &address, sizeof (address)) == 0
            && ::getsockname (handle, (sockaddr*) &address, &length) == 0)
            port = ntohs (address.sin_port);
    }
    ~UdpListener() { ::close (handle); }
    UdpListener (const UdpListener&) = delete;
    UdpListener& operator= (const UdpListener&) = delete;

    // The next datagram; empty when none came within the time.
    std::vector<uint8_t> Next (int timeoutMilliseconds = 10000)
    {
        pollfd waiting { handle, POLLIN, 0 };
        if (::poll (&waiting, 1, timeoutMilliseconds) != 1)
            return {};
        std::vector<uint8_t> datagram (65536);
        const auto size = ::recv (handle, datagram.data(), datagram.size(), 0);
        datagram.resize (size > 0 ? (size_t) size : 0);
        return datagram;
    }

    // Whether a datagram waits now.
    bool HasWaiting()
    {
        pollfd waiting { handle, POLLIN, 0 };
        return ::poll (&waiting, 1, 0) == 1;
    }

    int handle = -1;
    int port = 0;
};
