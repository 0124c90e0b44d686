/*
 * Checks the UTF-8 validity test and the conversion to juce::String against one table, in which a
 * malformed sequence makes the whole text read as one character per byte.
 */
#include "common/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

TEST (Utf8Text, MalformedBytesAreReadAsLatin1)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string bytes;
        bool wellFormed;
        juce::String text;
    };
    // Two of the bad sequences are well shaped but encode forbidden code points: ed a0 80 gives
    // the surrogate U+D800, and f4 90 80 80 gives 0x110000, one above the Unicode maximum.
    const Case cases[] = {
        { "plain", true, "plain" },
        { "Caf\xc3\xa9", true, juce::String::fromUTF8 ("Caf\xc3\xa9") },
        { "\xf0\x9f\x8e\xb8", true, juce::String::charToString ((juce::juce_wchar) 0x1f3b8) },
        { "Caf\xe9", false, juce::String::charToString ('C') + "af" + juce::String::charToString ((juce::juce_wchar) 0xe9) },
        // An overlong NUL: JUCE's own reading ends the string there but copies every byte.
        { "a\xc0\x80zz", false, "a" + juce::String::charToString (0xc0) + juce::String::charToString (0x80) + "zz" },
        { "\xe2\x82", false, juce::String::charToString (0xe2) + juce::String::charToString (0x82) },
        { "\x80", false, juce::String::charToString (0x80) },
        { "\xed\xa0\x80", false, juce::String::charToString (0xed) + juce::String::charToString (0xa0) + juce::String::charToString (0x80) },
        { "\xf4\x90\x80\x80", false, juce::String::charToString (0xf4) + juce::String::charToString (0x90) + juce::String::charToString (0x80) + juce::String::charToString (0x80) },
        { "ab\0\xe9"s, true, "ab" },
        { "", true, "" },
    };
    for (const auto& c : cases)
    {
        // Validity is judged on the bytes before the first NUL, while the conversion gets them all
        // and must stop there itself. Without a NUL, find returns npos and substr keeps
        // everything.
        const auto beforeNul = c.bytes.substr (0, c.bytes.find ('\0'));
        EXPECT_EQ (IsWellFormedUtf8 (beforeNul), c.wellFormed) << c.bytes;
        EXPECT_EQ (TextFromUtf8 (c.bytes), c.text) << c.bytes;
    }
}
