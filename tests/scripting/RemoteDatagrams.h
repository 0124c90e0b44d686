/*
 * Put appends values to a byte vector with no padding, and SendTo sends the finished vector as one
 * UDP datagram to a port on loopback.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Datagrams for the Remote module's link, built byte by byte as a sending program writes them.
namespace RemoteDatagrams
{
    using Bytes = std::vector<uint8_t>;

    // The argument's type sets the width, hence the callers' casts: an int32_t adds four bytes, in
    // the machine's own byte order.
    template <typename T>
    void Put (Bytes& bytes, T value)
    {
        const auto at = bytes.size();
        bytes.resize (at + sizeof (T));
        // Copied bytewise as the place may be unaligned: after a one-byte tag, an int32_t starts
        // at offset 1.
        std::memcpy (bytes.data() + at, &value, sizeof (T));
    }

    inline void SendTo (int port, const Bytes& bytes)
    {
        const int handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);
        ::sendto (handle, bytes.data(), bytes.size(), 0, (sockaddr*) &address, sizeof (address));
        ::close (handle);
    }
}
