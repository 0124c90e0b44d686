/*
 * Converts bytes to a JUCE string, checking them first and choosing between UTF-8 and Latin-1 for
 * the text as a whole. One bad sequence therefore makes every byte a character of its own.
 */
#include "common/Utf8Text.h"

bool IsWellFormedUtf8 (std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size())
    {
        const auto lead = (unsigned char) bytes[at];
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        int extra = 0;
        uint32_t code = 0;
        // The lowest code that needs this length: 0xc0 0x80 decodes to 0, below 0x80, and is
        // refused.
        uint32_t smallest = 0;
        if ((lead & 0xe0) == 0xc0)      { extra = 1; code = lead & 0x1fu; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; code = lead & 0x0fu; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; code = lead & 0x07u; smallest = 0x10000; }
        else
            return false;
        // Refuses a sequence cut off by the end before its continuation bytes are read.
        if (at + (size_t) extra >= bytes.size())
            return false;
        for (int i = 1; i <= extra; ++i)
        {
            const auto next = (unsigned char) bytes[at + (size_t) i];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }
        // Overlong forms (one decodes to NUL), surrogates and code points past Unicode's end are all malformed.
        if (code < smallest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return false;
        at += (size_t) extra + 1;
    }
    return true;
}

juce::String TextFromUtf8 (std::string_view bytes)
{
    // Cut before the check, so that malformed bytes after the NUL do not affect how the text is
    // read.
    if (const auto nul = bytes.find ('\0'); nul != std::string_view::npos)
        bytes = bytes.substr (0, nul);
    if (bytes.empty())
        return {};
    if (IsWellFormedUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String latin1;
    // A Latin-1 character takes at most two bytes in UTF-8.
    latin1.preallocateBytes (bytes.size() * 2);
    // The unsigned cast keeps 0xe9 at 233 where char is signed.
    for (const char byte : bytes)
        latin1 += (juce::juce_wchar) (unsigned char) byte;
    return latin1;
}
