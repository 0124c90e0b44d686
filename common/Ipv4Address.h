#pragma once

#include <cstdint>
#include <string>

// An IPv4 address as dotted text ("a.b.c.d") and as its 32-bit value, first byte highest.
std::string Ipv4Text (uint32_t address);
// 0 for text that is not exactly a dotted IPv4 address.
uint32_t ParseIpv4 (const std::string& text);
