/*
 * Checks a text form of binary blocks in both directions: a decimal byte count, a dot, then
 * characters that carry six bits each, lowest bits first. Encoded text is compared and decoded
 * back, and hand-written texts cover partly backed bytes, stray characters and refused counts.
 */
#include "modules/hosted/PluginBlockText.h"

#include <gtest/gtest.h>

#include <vector>

TEST (PluginBlockText, EncodesSixBitGroupsFromTheLeastSignificantBit)
{
    struct Case { std::vector<uint8_t> bytes; std::string text; };
    // 0xFF gives its low six bits, 63, as '+' and its top two, 3, as 'C'; 0x01 0x02 is the number
    // 513, which splits into 1, 8 and 0, hence "AH.".
    for (const auto& c : { Case { { 0x00 }, "1..." }, Case { { 0xFF }, "1.+C" }, Case { { 0x01, 0x02 }, "2.AH." },
                           Case { {}, "0." } })
    {
        const juce::MemoryBlock chunk (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (EncodePluginBlockText (chunk), c.text);
        juce::MemoryBlock decoded;
        ASSERT_TRUE (DecodePluginBlockText (c.text, decoded)) << c.text;
        EXPECT_EQ (decoded, chunk) << c.text;
    }
}

TEST (PluginBlockText, AHundredBytesTakeAHundredAndThirtyFourCharacters)
{
    std::vector<uint8_t> bytes (100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t) (i * 37 + 11);
    const juce::MemoryBlock chunk (bytes.data(), bytes.size());
    const auto text = EncodePluginBlockText (chunk);
    EXPECT_EQ (text.substr (0, 4), "100.");
    // 800 bits make 133.3 groups of six, rounded up to 134.
    EXPECT_EQ (text.size(), 4u + 134u);
    juce::MemoryBlock decoded;
    ASSERT_TRUE (DecodePluginBlockText (text, decoded));
    EXPECT_EQ (decoded, chunk);
}

TEST (PluginBlockText, ALastByteBackedInPartReadsItsMissingBitsAsZero)
{
    juce::MemoryBlock decoded;
    ASSERT_TRUE (DecodePluginBlockText ("1..", decoded));
    EXPECT_EQ (decoded, juce::MemoryBlock (1, true));
    ASSERT_TRUE (DecodePluginBlockText ("1.+", decoded));
    ASSERT_EQ (decoded.getSize(), 1u);
    EXPECT_EQ ((uint8_t) decoded[0], 0x3F);
}

TEST (PluginBlockText, SkipsCharactersOutsideTheAlphabet)
{
    juce::MemoryBlock decoded;
    ASSERT_TRUE (DecodePluginBlockText ("1.+ \n*C", decoded));
    ASSERT_EQ (decoded.getSize(), 1u);
    EXPECT_EQ ((uint8_t) decoded[0], 0xFF);
}

TEST (PluginBlockText, RefusesCountsTheTextCannotSupply)
{
    // "3.+C" fails because two characters hold 12 bits, which do not reach the third byte.
    for (const char* text : { "3.+C", "99999999999.AB", "-1.AB", "1e3.AB", " 1.+C", "no dot", ".+C", "" })
    {
        juce::MemoryBlock decoded;
        EXPECT_FALSE (DecodePluginBlockText (text, decoded)) << text;
        EXPECT_TRUE (decoded.isEmpty()) << text;
    }
}
