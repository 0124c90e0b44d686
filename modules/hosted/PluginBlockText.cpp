#include "modules/hosted/PluginBlockText.h"

#include <charconv>

namespace
{
    bool InAlphabet (char c)
    {
        return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
}

std::string EncodePluginBlockText (const juce::MemoryBlock& chunk)
{
    return chunk.toBase64Encoding().toStdString();
}

bool DecodePluginBlockText (const std::string& text, juce::MemoryBlock& out)
{
    out.reset();
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return false;

    // The count comes from outside: it may only ask for what the characters carry, so nothing is allocated for
    // a count the text cannot back.
    uint64_t declared = 0;
    const auto* first = text.data();
    const auto [end, error] = std::from_chars (first, first + dot, declared);
    if (error != std::errc {} || end != first + dot)
        return false;

    uint64_t characters = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
        characters += InAlphabet (text[i]) ? 1 : 0;
    // The last byte may be backed only in part (its missing bits read as zero).
    if (declared > (characters * 6 + 7) / 8)
        return false;

    return out.fromBase64Encoding (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
