/*
 * Checks the growable byte buffer that state text is built in, from its growth rules to the text a
 * parser can read back. The append functions store text as pieces, each ended by a NUL, and
 * FormatIndentedText later uses those ends to place the indentation. The last steps feed that
 * output to TextTreeParser, so writer and reader are held to the same format.
 */
#include "state/ByteBuffer.h"
#include "state/TextTree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
    // Copies the whole view, NULs included, so comparisons also see the piece ends.
    std::string Bytes (const ByteBuffer& buffer)
    {
        return std::string (buffer.View());
    }

    // FormatIndentedText changes the depth it is given, so a local copy lets callers pass literals
    // and ask for the final depth only when they need it.
    std::string Format (const ByteBuffer& buffer, int32_t startDepth, int32_t* finalDepth = nullptr)
    {
        int32_t depth = startDepth;
        std::string text = FormatIndentedText (buffer, depth);
        if (finalDepth != nullptr)
            *finalDepth = depth;
        return text;
    }

    // Switches LC_NUMERIC to a locale with a decimal comma for the scope, when one is installed.
    class CommaLocale
    {
    public:
        CommaLocale()
        {
            // The returned string may be overwritten by the next setlocale call, so it is copied
            // before the loop tries other names.
            previous = std::setlocale (LC_NUMERIC, nullptr);
            for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8" })
                if (std::setlocale (LC_NUMERIC, name) != nullptr)
                {
                    active = true;
                    break;
                }
        }
        // The locale belongs to the whole process, so later tests would inherit the comma without
        // this.
        ~CommaLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }

        bool active = false;

    private:
        std::string previous;
    };
}

TEST (ByteBuffer, TextGrowthDoublesAndKeepsAFreeByte)
{
    ByteBuffer buffer;
    EXPECT_EQ (buffer.capacity, 64);
    EXPECT_EQ (buffer.size, 0);

    // 63 characters and the NUL fill all 64 bytes; the byte that must stay free forces the
    // doubling to 128.
    const std::string text (63, 'x');
    AppendText (buffer, text.c_str());
    EXPECT_EQ (buffer.capacity, 128);
    EXPECT_EQ (buffer.size, 64);

    ByteBuffer raw;
    // Raw text gets no NUL, so 63 bytes still leave one free in 64.
    AppendRawText (raw, text.c_str());
    EXPECT_EQ (raw.capacity, 64);
    EXPECT_EQ (raw.size, 63);

    ByteBuffer large;
    AppendRawText (large, std::string (1000, 'y').c_str());
    EXPECT_EQ (large.capacity, 1024);
    EXPECT_EQ (Bytes (large), std::string (1000, 'y'));
}

TEST (ByteBuffer, BinaryGrowthAddsExactlyWhatIsNeeded)
{
    ByteBuffer buffer;
    const std::string bytes (100, '\x01');
    AppendBytes (buffer, bytes.data(), 100);
    // The whole length is added to the capacity, 64 + 100, not just the 36 bytes lacking.
    EXPECT_EQ (buffer.capacity, 164);
    EXPECT_EQ (buffer.size, 100);

    AppendBytes (buffer, bytes.data(), 0);
    AppendBytes (buffer, bytes.data(), -5);
    EXPECT_EQ (buffer.size, 100);
}

TEST (ByteBuffer, CopiesAreIndependent)
{
    ByteBuffer source;
    AppendText (source, "abc");
    ByteBuffer copy;
    // These 201 bytes grow the target past the source's capacity, so the check below shows that
    // assignment takes over the smaller one.
    AppendText (copy, std::string (200, 'z').c_str());
    copy = source;
    EXPECT_EQ (copy.capacity, source.capacity);
    EXPECT_EQ (Bytes (copy), Bytes (source));
    AppendText (copy, "more");
    EXPECT_EQ (Bytes (source), std::string ("abc\0", 4));

    ByteBuffer constructed (source);
    EXPECT_EQ (Bytes (constructed), Bytes (source));
}

TEST (ByteBuffer, NumberLines)
{
    ByteBuffer buffer;
    AppendIntLine (buffer, "host : ", 3, true);
    // The line break is a piece of its own: 8 characters, NUL, "\n", NUL make 11 bytes. The
    // explicit length keeps std::string from stopping at the first NUL.
    EXPECT_EQ (Bytes (buffer), std::string ("host : 3\0\n\0", 11));

    ByteBuffer bare;
    AppendIntLine (bare, "", -2147483647 - 1, false);
    EXPECT_EQ (Bytes (bare), std::string ("-2147483648\0", 12));

    struct Case
    {
        double value;
        const char* text;
    };
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. Values that are not finite are written as 0.00.
    const Case cases[] = {
        { 0.125, "0.12" }, { 0.375, "0.38" }, { -0.004, "-0.00" }, { 0.5, "0.50" }, { 1e6, "1000000.00" },
        { -12.345678, "-12.35" }, { std::numeric_limits<double>::quiet_NaN(), "0.00" },
        { std::numeric_limits<double>::infinity(), "0.00" },
    };
    for (const auto& c : cases)
    {
        ByteBuffer line;
        AppendFloatLine (line, "gain : ", c.value);
        EXPECT_EQ (Bytes (line), std::string ("gain : ") + c.text + std::string ("\0\n\0", 3)) << c.value;
    }
    // A sign, 309 digits, the point and two decimals make 313 characters.
    EXPECT_EQ (FormatFixed2 (-std::numeric_limits<double>::max()).size(), 313u);
}

TEST (ByteBuffer, NumbersIgnoreTheLocale)
{
    CommaLocale locale;
    if (! locale.active)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    ByteBuffer buffer;
    AppendFloatLine (buffer, "gate : ", 0.14);
    EXPECT_EQ (Bytes (buffer), std::string ("gate : 0.14\0\n\0", 14));
}

TEST (ByteBuffer, IndentedText)
{
    ByteBuffer buffer;
    AppendIntLine (buffer, "stealing : ", 1, true);
    AppendText (buffer, "velocity : Cable");
    AppendText (buffer, "\n");
    AppendText (buffer, "{\n");
    AppendIntLine (buffer, "host : ", 3, true);
    AppendIntLine (buffer, "parameter : ", 1, true);
    AppendText (buffer, "}\n");

    int32_t depth = 0;
    const std::string text = Format (buffer, 1, &depth);
    // Each piece is indented by three blanks per level, also a lone "\n", which is where the
    // trailing blanks come from. "}" lowers the depth before its own line is indented.
    EXPECT_EQ (text, "   stealing : 1   \n"
                     "   velocity : Cable   \n"
                     "   {\n"
                     "      host : 3      \n"
                     "      parameter : 1      \n"
                     "   }\n");
    EXPECT_EQ (depth, 1);

    // Readers skip the trailing blanks.
    const std::string document = text.substr (text.find ("velocity"));
    TextTreePool pool;
    TextTreeParser parser (document.data(), static_cast<int32_t> (document.size()), &pool);
    const TextTreeNode* node = parser.ParseNode (nullptr);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->typeName, "Cable");
    EXPECT_EQ (ReadIntSetting (node, "host", 0), 3);
}

TEST (ByteBuffer, IndentationEdges)
{
    ByteBuffer empty;
    EXPECT_EQ (Format (empty, 3), "");

    ByteBuffer pieces;
    for (const char* piece : { "a", "\n", "b" })
        AppendText (pieces, piece);
    EXPECT_EQ (Format (pieces, 0), "a\nb");
    EXPECT_EQ (Format (pieces, 1), "   a   \n   b");

    ByteBuffer closing;
    AppendRawText (closing, "x}");
    int32_t depth = 0;
    EXPECT_EQ (Format (closing, 0, &depth), "x}");
    // The depth is not held at zero: an unmatched "}" takes it to -1.
    EXPECT_EQ (depth, -1);
}

TEST (ByteBuffer, QuotedValuesStayReadable)
{
    using namespace std::string_literals;
    // The s suffix keeps the text after the embedded NUL.
    const std::string value = "C:\\My \"Best\" Takes\r\nTake\0 2.wav"s;
    bool replaced = false;
    const std::string quoted = QuoteStateText (value, &replaced);
    EXPECT_TRUE (replaced);

    ByteBuffer buffer;
    AppendText (buffer, "patch : Patch");
    AppendText (buffer, "\n");
    AppendText (buffer, "{\n");
    AppendText (buffer, ("file : " + quoted).c_str());
    AppendText (buffer, "\n");
    AppendIntLine (buffer, "after : ", 5, true);
    AppendText (buffer, "}\n");
    int32_t depth = 0;
    const std::string document = FormatIndentedText (buffer, depth);

    TextTreePool pool;
    TextTreeParser parser (document.data(), static_cast<int32_t> (document.size()), &pool);
    const TextTreeNode* root = parser.ParseNode (nullptr);
    ASSERT_NE (root, nullptr) << document;
    // Double quotes become single ones, and CR, LF and NUL become one blank each, while
    // backslashes stay.
    EXPECT_EQ (ReadStringSetting (root, "file", true), "C:\\My 'Best' Takes  Take  2.wav");
    EXPECT_EQ (ReadIntSetting (root, "after", 0), 5);

    // The flag is still true from the first call, so this also shows that it is cleared when
    // nothing is replaced.
    EXPECT_EQ (QuoteStateText ("plain", &replaced), "\"plain\"");
    EXPECT_FALSE (replaced);
}
