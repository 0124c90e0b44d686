/*
 * Converts through the system's socket functions, swapping between host order and the network
 * order they use.
 */
#include "common/Ipv4Address.h"

#include <arpa/inet.h>

std::string Ipv4Text (uint32_t address)
{
    in_addr in {};
    in.s_addr = htonl (address);
    char text[INET_ADDRSTRLEN] {};
    return inet_ntop (AF_INET, &in, text, sizeof (text)) != nullptr ? text : "";
}

uint32_t ParseIpv4 (const std::string& text)
{
    in_addr in {};
    // The all-zero address also gives 0, so callers cannot tell it from invalid text.
    return inet_pton (AF_INET, text.c_str(), &in) == 1 ? ntohl (in.s_addr) : 0;
}
