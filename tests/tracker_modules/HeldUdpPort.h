#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A UDP port on every interface held by a socket that does not share it (JUCE's sockets share a port with each
// other), so that a tracker asking for it fails to bind.
struct HeldUdpPort
{
    HeldUdpPort()
    {
        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        socklen_t length = sizeof (address);
        if (::bind (handle, (sockaddr*) &address, sizeof (address)) == 0
            && ::getsockname (handle, (sockaddr*) &address, &length) == 0)
            port = ntohs (address.sin_port);
    }
    ~HeldUdpPort() { Release(); }
    HeldUdpPort (const HeldUdpPort&) = delete;
    HeldUdpPort& operator= (const HeldUdpPort&) = delete;

    void Release()
    {
        if (handle >= 0)
            ::close (handle);
        handle = -1;
    }

    int handle = -1;
    int port = 0;
};
