#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// Text from files, patches and the network as a JUCE string. JUCE's own conversion trusts its input: bytes that are
// not well-formed UTF-8 make it write past the string it allocates. Malformed text is read as Latin-1 instead, which
// is also what older patch files written outside UTF-8 hold. Like a C string, the text ends at its first NUL.
juce::String TextFromUtf8 (std::string_view bytes);

bool IsWellFormedUtf8 (std::string_view bytes);
