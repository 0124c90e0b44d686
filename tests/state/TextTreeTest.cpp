#include "state/HostParameterValues.h"
#include "state/TextTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{
    struct ParseResult
    {
        TextTreeNode* node = nullptr;
        bool error = false;
    };

    // Parses text with a pool that lives as long as the fixture.
    class TextTreeTest : public ::testing::Test
    {
    protected:
        ParseResult Parse (const std::string& text, const char* rawKey = nullptr)
        {
            TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
            ParseResult result;
            result.node = parser.ParseNode (rawKey);
            result.error = parser.error;
            return result;
        }

        // The tree in a compact form: kind, name and children, e.g. s(size)[+[c(f)[#(1),#(2)],#(3)]].
        static std::string Shape (const TextTreeNode* node)
        {
            std::string shape (1, node->kind);
            shape += "(" + node->name + ")";
            if (node->childCount > 0)
            {
                shape += "[";
                for (int32_t i = 0; i < node->childCount; ++i)
                    shape += (i > 0 ? "," : "") + Shape (node->children[i]);
                shape += "]";
            }
            return shape;
        }

        TextTreePool pool;
    };

    std::string Nested (int levels, const std::string& innermost)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "n : { ";
        text += innermost;
        for (int i = 0; i < levels; ++i)
            text += " }";
        return text;
    }
}

TEST_F (TextTreeTest, WorkedExampleCableBlock)
{
    const auto result = Parse ("velocity : Cable\n{\n   host : 3\n   parameter : 1\n}\n");
    ASSERT_NE (result.node, nullptr);
    EXPECT_FALSE (result.error);
    EXPECT_EQ (result.node->typeName, "Cable");
    EXPECT_EQ (Shape (result.node), "s(velocity)[s(host)[#(3)],s(parameter)[#(1)]]");
    EXPECT_EQ (result.node->children[0]->typeName, "");
}

TEST_F (TextTreeTest, LinesInsideABlock)
{
    struct Case
    {
        const char* line;
        const char* shape;
    };
    const Case cases[] = {
        { "gain : 0.50", "s(gain)[#(0.50)]" },
        { "offset : -12", "s(offset)[i(-12)]" },
        { "half : .5", "s(half)[i(.5)]" },
        { "title : \"My Patch\"", "s(title)[i(\"My Patch\")]" },
        { "keys : [1, 2, 3]", "s(keys)[a()[#(1),#(2),#(3)]]" },
        { "empty : []", "s(empty)[a()]" },
        { "size : f(1, 2) + 3", "s(size)[+()[c(f)[#(1),#(2)],#(3)]]" },
        { "Patch Bay 1   : 0.5", "s(Patch Bay 1)[#(0.5)]" },
        { "\"odd: {name}\" : \"a\nb\"", "s(\"odd: {name}\")[i(\"a\nb\")]" },
        { "cond ? { x : 1 }", "?(cond)[s(x)[#(1)]]" },
        { "nest : [[1], f(a, [b])]", "s(nest)[a()[a()[#(1)],c(f)[i(a),a()[i(b)]]]]" },
    };
    for (const auto& c : cases)
    {
        const auto result = Parse (std::string ("block : { ") + c.line + " }");
        ASSERT_NE (result.node, nullptr) << c.line;
        ASSERT_EQ (result.node->childCount, 1) << c.line;
        EXPECT_EQ (Shape (result.node->children[0]), c.shape) << c.line;
        EXPECT_FALSE (result.error) << c.line;
    }
}

// Every number the standard notation writes is one atom, which ReadNumberSetting reads: an exponent with its sign, a
// leading sign or point. A sign anywhere else keeps its old part: a sum's "+", a "-" that ends a word.
TEST_F (TextTreeTest, NumbersInTheStandardNotationAreOneAtomEach)
{
    struct Case
    {
        const char* value;
        const char* shape;
        double number;
    };
    const Case cases[] = {
        { "4400e-1", "#(4400e-1)", 440.0 }, { "1e-30", "#(1e-30)", 1e-30 },   { "4.4e2", "#(4.4e2)", 440.0 },
        { "1E+3", "#(1E+3)", 1000.0 },      { "5.", "#(5.)", 5.0 },           { "-1.5e-3", "i(-1.5e-3)", -0.0015 },
        { "+5", "i(+5)", 5.0 },             { "+.5", "i(+.5)", 0.5 },         { "-.5", "i(-.5)", -0.5 },
        { ".5e1", "i(.5e1)", 5.0 },         { "+1e+2", "i(+1e+2)", 100.0 },
    };
    for (const auto& c : cases)
    {
        const auto result = Parse (std::string ("block : { v : ") + c.value + " }");
        ASSERT_NE (result.node, nullptr) << c.value;
        EXPECT_FALSE (result.error) << c.value;
        EXPECT_EQ (Shape (result.node->children[0]), std::string ("s(v)[") + c.shape + "]") << c.value;
        EXPECT_DOUBLE_EQ (ReadNumberSetting (result.node, "v", -7.0), c.number) << c.value;
    }

    // Signs before a word are the atom's, whatever the word: a value that is no number leaves the text readable.
    const std::pair<const char*, const char*> others[] = {
        { "1 + 2", "+()[#(1),#(2)]" }, { "1+2", "+()[#(1),#(2)]" }, { "1 +2", "+()[#(1),#(2)]" },
        { "[+1, -2, +.5]", "a()[i(+1),i(-2),i(+.5)]" }, { "e5", "i(e5)" }, { "-inf", "i(-inf)" }, { "+-5", "i(+-5)" },
        { "-.", "i(-.)" }, { "1 + -inf", "+()[#(1),i(-inf)]" },
    };
    for (const auto& [value, shape] : others)
    {
        const auto result = Parse (std::string ("block : { v : ") + value + " }");
        ASSERT_NE (result.node, nullptr) << value;
        EXPECT_EQ (Shape (result.node->children[0]), std::string ("s(v)[") + shape + "]") << value;
    }

    // A text that is no number is passed over for a later value of the key; a number that is not finite gives the
    // default.
    const auto read = Parse ("s : { a : abc\n a : -3\n b : 1e999\n c : \"4\" }");
    ASSERT_NE (read.node, nullptr);
    EXPECT_EQ (ReadNumberSetting (read.node, "a", 0.0), -3.0);
    EXPECT_EQ (ReadNumberSetting (read.node, "b", 9.0), 9.0);
    EXPECT_EQ (ReadNumberSetting (read.node, "c", 9.0), 9.0);
}

// A number reads as what it says: one too small for a double is 0 of its sign, not the infinity from_chars leaves a
// reader to guess at, however it is written; one too large is the infinity of its sign. A text that only starts like
// a number is none.
TEST (ReadNumberText, ReadsWhatTheNumberSaysAndNoMore)
{
    const std::string million = "0." + std::string (1000000, '0') + "1";
    const std::string large = "1" + std::string (1000000, '0');
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        std::string text;
        size_t taken;
        double value;
    } cases[] {
        { "0.5", 3, 0.5 },           { "1e-400", 6, 0.0 },      { "-1e-400", 7, -0.0 },     { million, million.size(), 0.0 },
        { "12e-330", 7, 0.0 },       { "1e400", 5, infinity },  { "-1e400", 6, -infinity }, { large, large.size(), infinity },
        { "0.001e312", 9, infinity }, { "inf", 3, infinity },    { "-inf", 4, -infinity },   { "+inf", 4, infinity },
        { "+5", 2, 5.0 },            { "5 dB", 1, 5.0 },        { "1e5:", 3, 1e5 },
        { "+-5", 0, 7.0 },           { "++5", 0, 7.0 },         { "-.", 0, 7.0 },           { ".", 0, 7.0 },
        { "1+", 0, 7.0 },            { "0.5-", 0, 7.0 },        { "1-2", 0, 7.0 },          { "1e-5-", 0, 7.0 },
        { "0x10", 0, 7.0 },          { "1.2.3", 0, 7.0 },       { "1e", 0, 7.0 },           { "info", 0, 7.0 },
        { "", 0, 7.0 },              { "-", 0, 7.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 20));
        double value = 7.0;
        EXPECT_EQ (ReadNumberText (c.text, value), c.taken);
        EXPECT_EQ (value, c.value);
        EXPECT_EQ (std::signbit (value), std::signbit (c.value));
    }
    double value = 0.0;
    EXPECT_EQ (ReadNumberText ("nan", value), 3u);
    EXPECT_TRUE (std::isnan (value));
}

// A leading number is read as far as it goes, whatever follows it: a digit's number runs on into a letter, a sign or
// a point, where a word (inf, nan) stands only alone. Too small and too large read as the whole reader reads them.
TEST (ReadLeadingNumberText, ReadsTheNumberATextStartsWith)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        std::string text;
        size_t taken;
        double value;
    } cases[] {
        { "0.75x", 4, 0.75 },    { "0.75 0.6", 4, 0.75 }, { "440Hz", 3, 440.0 },   { "12x", 2, 12.0 },
        { "1+", 1, 1.0 },        { "-2-", 2, -2.0 },      { "1e--5", 1, 1.0 },     { "1.2.3", 3, 1.2 },
        { "0x10", 1, 0.0 },      { "+.5x", 3, 0.5 },      { "1e400x", 5, infinity }, { "1e-400Hz", 6, 0.0 },
        { "inf", 3, infinity },  { "-inf dB", 4, -infinity }, { "information", 0, 7.0 }, { "infx", 0, 7.0 },
        { "+-5", 0, 7.0 },       { "- 2", 0, 7.0 },       { "x1", 0, 7.0 },        { "", 0, 7.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        double value = 7.0;
        EXPECT_EQ (ReadLeadingNumberText (c.text, value), c.taken);
        EXPECT_EQ (value, c.value);
    }
}

// A value the grammar cannot read, or one that something other than a node follows on its line, is its line, up to
// the block's "}" on it, as one text, exactly as written: the lines after it read as they are. What the grammar reads
// stays as it reads it: sums, signed atoms, a node after a value on its line.
TEST_F (TextTreeTest, AValueThatDoesNotReadIsItsLineAsOneText)
{
    for (const char* value : { "1+", "5-", "0.5-", "1-2", "1e--5", "0x1p-3", "-", "+", "- 0.5", "+ 5", "2nd-3",
                               "1.2.3e-4", "e-5", "1 e-5", "-inf-", "1 -inf", "f(1, 2) +", "1 + + 5", "1 + 2-",
                               "\"x\"-", "0.5 # louder", "f(1)", "f(1,2,3)", "0.5,", "0.5)", "(0.5)", "0.5 ; c",
                               "0.5 // c", "0.5 \"x\"", "1 + 2 + 3", "a + b + c", "[1, 2,]", "[1, 2", "1 w : 2",
                               "Warm Pad (soft)", "[0,0,3,0,5,-2] # drop D", "0.5 \"}\" x", "1 \xC3\xA9" })
    {
        SCOPED_TRACE (value);
        for (const std::string& text : { "block : {\n   v : " + std::string (value) + "  \n   w : 0.4\n}",
                                         "block : { v : " + std::string (value) + " }" })
        {
            const auto result = Parse (text);
            ASSERT_NE (result.node, nullptr) << text;
            EXPECT_FALSE (result.error);
            EXPECT_EQ (Shape (result.node->children[0]), "s(v)[i(" + std::string (value) + ")]");
            if (text[7] == '\n')
                EXPECT_EQ (Shape (result.node->children[1]), "s(w)[#(0.4)]");
        }
    }
    // The value's line ends at the line break; the next line is read as the next node even after a sum's sign.
    EXPECT_EQ (Shape (Parse ("b : {\n v : 1+\n next : 2\n}").node), "s(b)[s(v)[i(1+)],s(next)[#(2)]]");
    // A value that the grammar reads is kept as its tree, its written text with it; "0.5 0.6" is one word.
    const struct
    {
        const char* text;
        const char* shape;
        const char* written;
    } read[] {
        { "b : { v : 0x1p+3 }", "s(b)[s(v)[+()[#(0x1p),#(3)]]]", "0x1p+3" },
        { "b : { v : 0.2+0.3 }", "s(b)[s(v)[+()[#(0.2),#(0.3)]]]", "0.2+0.3" },
        { "b : { v : f( 1,2 ) }", "s(b)[s(v)[c(f)[#(1),#(2)]]]", "f( 1,2 )" },
        { "b : { v : [ 0.5 ] }", "s(b)[s(v)[a()[#(0.5)]]]", "[ 0.5 ]" },
        { "b : { v : 1 +\n 2 }", "s(b)[s(v)[+()[#(1),#(2)]]]", "1 +\n 2" },
        { "b : { v : 0.5 0.6 }", "s(b)[s(v)[#(0.5 0.6)]]", "" },
        { "b : { v : 1 -2 : 3 }", "s(b)[s(v)[#(1)],s(-2)[#(3)]]", "" },
        { "b : { v : 1-2\n : 3 }", "s(b)[s(v)[#(1)],s(-2)[#(3)]]", "" },
        { "b : { v : [1] w : 2 }", "s(b)[s(v)[a()[#(1)]],s(w)[#(2)]]", "[1]" },
        { "b : { v : 1++5 }", "s(b)[s(v)[+()[#(1),i(+5)]]]", "1++5" },
        { "v : 5-", "s(v)[#(5)]", "" },
        { "v : - 0.5", "s(v)[i(- 0.5)]", "" },
    };
    for (const auto& [text, shape, written] : read)
    {
        SCOPED_TRACE (text);
        const auto result = Parse (text);
        ASSERT_NE (result.node, nullptr);
        EXPECT_EQ (Shape (result.node), shape);
        const auto* value = result.node->childCount > 0 && result.node->children[0]->childCount > 0
                                ? result.node->children[0]->children[0]
                                : result.node->children[0];
        EXPECT_EQ (value->written != nullptr ? *value->written : "", written);
    }

    // A block's structure still fails the text: a "{" where a value stands, a quote left open, a bare name, a block
    // left open, and a value that begins on a later line than its key.
    for (const char* text : { "b : { v : f(1) { } }", "b : { v : 0.5 # {\n } }", "b : { t : \"Quoted\" { x : 1 } }",
                              "b : { v : \"open }", "b : { v : 0.5 \"x\n w : \"y\" }",
                              "b : { v : [a { }] }", "b : { v }", "b : {\n v : 1+\n", "b : {\n v :\n f(1)\n}",
                              "b : { v : }" })
    {
        const auto result = Parse (text);
        EXPECT_TRUE (result.node == nullptr && result.error) << text;
    }

    // Without a pool the nodes of the expression read before are freed (a leak fails the address sanitizer's run).
    const std::string text = "a : { b : f(1, [2, 3]) + }";
    TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), nullptr);
    std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->FindChild ("b")->children[0]->name, "f(1, [2, 3]) +");
}

// An element of a node's list that does not read is its text up to the next "," or "]" outside the brackets it
// opens, and the elements around it read as they are; one that reads keeps its tree and its written text. An element
// whose end is not on its line, or an empty one, leaves the list unread: the line is then one text.
TEST_F (TextTreeTest, AListElementThatDoesNotReadIsItsText)
{
    const std::pair<const char*, const char*> rows[] {
        { "[0,0,3,0,5,-2-]", "a()[#(0),#(0),#(3),#(0),#(5),i(-2-)]" },
        { "[0,0,0,0,0,1+]", "a()[#(0),#(0),#(0),#(0),#(0),i(1+)]" },
        { "[0, - 2, 4]", "a()[#(0),i(- 2),#(4)]" },
        { "[0,0x1p+3]", "a()[#(0),+()[#(0x1p),#(3)]]" },
        { "[f(1,2,3), 4]", "a()[i(f(1,2,3)),#(4)]" },
        { "[(0.5), 0.5)]", "a()[i((0.5)),i(0.5))]" },
        { "[0.5 \"x,]\", 1 + 2 + 3]", "a()[i(0.5 \"x,]\"),i(1 + 2 + 3)]" },
        { "[[1, 2-], 3]", "a()[i([1, 2-]),#(3)]" },
        { "[1, 2,]", "i([1, 2,])" },
        { "[1,, 2]", "i([1,, 2])" },
        { "[1, 2- # x", "i([1, 2- # x)" },
    };
    for (const auto& [list, shape] : rows)
    {
        SCOPED_TRACE (list);
        const auto result = Parse ("b : {\n   v : " + std::string (list) + "\n   w : 1\n}");
        ASSERT_NE (result.node, nullptr);
        EXPECT_EQ (Shape (result.node->children[0]), "s(v)[" + std::string (shape) + "]");
        EXPECT_EQ (Shape (result.node->children[1]), "s(w)[#(1)]");
    }
    const auto sum = Parse ("b : { v : [0, 0x1p+3 ] }");
    ASSERT_NE (sum.node, nullptr);
    EXPECT_EQ (WrittenValueText (*sum.node->children[0]->children[0]), "[0, 0x1p+3 ]");
    EXPECT_EQ (WrittenValueText (*sum.node->children[0]->children[0]->children[1]), "0x1p+3");

    // A list that spans lines reads as it always did, an element that does not read on a later line of it too.
    EXPECT_EQ (Shape (Parse ("b : { v : [1,\n 2] }").node), "s(b)[s(v)[a()[#(1),#(2)]]]");
    EXPECT_EQ (Shape (Parse ("b : { v : [1,\n 2-]\n}").node), "s(b)[s(v)[a()[#(1),i(2-)]]]");
}

TEST_F (TextTreeTest, SyntaxErrorsSetTheFlag)
{
    const char* cases[] = {
        "block : { flag }",
        "block : { t : \"Quoted\" { x : 1 } }",
        "block : { a : 1 ",
        "a-b : 1",
        "name(x y) : 1",
        "block : { v : [a { }] }",
    };
    for (const char* text : cases)
    {
        const auto result = Parse (text);
        EXPECT_EQ (result.node, nullptr) << text;
        EXPECT_TRUE (result.error) << text;
    }
}

TEST_F (TextTreeTest, TooManyNodesFailAsASyntaxError)
{
    // "block" and its values: each line is one node with one value node.
    const auto block = [] (int32_t lines)
    {
        std::string text = "block : {\n";
        for (int32_t i = 0; i < lines; ++i)
            text += "v : 1\n";
        return text + "}";
    };
    const int32_t fitting = (TextTreeParser::MaxNodes - 1) / 2;
    const auto full = Parse (block (fitting));
    ASSERT_NE (full.node, nullptr);
    EXPECT_EQ (full.node->childCount, fitting);
    const auto over = Parse (block (fitting + 1));
    EXPECT_EQ (over.node, nullptr);
    EXPECT_TRUE (over.error);

    // Without a pool nothing of the failed parse is kept.
    const std::string text = block (fitting + 1);
    TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), nullptr);
    EXPECT_EQ (parser.ParseNode (nullptr), nullptr);
    EXPECT_TRUE (parser.error);
}

TEST_F (TextTreeTest, NoNodeLeavesTheFlagClear)
{
    for (const char* text : { "", "   \r\n\t ", "} a : 1", ") a : 1", "# comment", ": 1", "\x80name : 1" })
    {
        const auto result = Parse (text);
        EXPECT_EQ (result.node, nullptr) << text;
        EXPECT_FALSE (result.error) << text;
    }
}

TEST_F (TextTreeTest, OnlyTheFirstNodeIsRead)
{
    const auto result = Parse ("a : 1 }}} garbage");
    ASSERT_NE (result.node, nullptr);
    EXPECT_EQ (Shape (result.node), "s(a)[#(1)]");
    EXPECT_FALSE (result.error);
}

TEST_F (TextTreeTest, BytesOutsideTheTokenSetEndTheInput)
{
    // A NUL, a byte of 0x80 and above or an unterminated quote behave like the end of the data where a node stands
    // (after a value a byte of 0x80 and above is its text, above).
    for (const std::string& text : { std::string ("a : { b : 1 \0 }", 15), std::string ("a : { \xC3\xA9 : 1 }"),
                                    std::string ("a : { b : \"open }") })
    {
        const auto result = Parse (text);
        EXPECT_EQ (result.node, nullptr);
        EXPECT_TRUE (result.error);
    }
}

TEST_F (TextTreeTest, ArgumentsKeepTheirFirstCharacters)
{
    const auto result = Parse ("knob(left, 2) : 0.5");
    ASSERT_NE (result.node, nullptr);
    EXPECT_EQ (result.node->firstArgument, 'l');
    EXPECT_EQ (result.node->secondArgument, '2');
    EXPECT_EQ (Shape (result.node), "s(knob)[#(0.5)]");
}

TEST_F (TextTreeTest, EmptyBlockHasNoChildrenArray)
{
    const auto result = Parse ("a : {}");
    ASSERT_NE (result.node, nullptr);
    EXPECT_EQ (result.node->childCount, 0);
    EXPECT_EQ (result.node->children, nullptr);
}

TEST_F (TextTreeTest, RawKeyTakesTheRestOfTheLine)
{
    const auto raw = Parse ("program : Warm Pad (soft), v2 \t\nnext : 1", "program");
    ASSERT_NE (raw.node, nullptr);
    EXPECT_EQ (Shape (raw.node), "s(program)[i(Warm Pad (soft), v2)]");

    // A digit first still makes a text node, and a quoted value is read as an ordinary expression.
    EXPECT_EQ (Shape (Parse ("program : 12 Strings", "program").node), "s(program)[i(12 Strings)]");
    EXPECT_EQ (Shape (Parse ("program : \"Quoted (x)\"", "program").node), "s(program)[i(\"Quoted (x)\")]");

    // The value stops at a brace or a colon; an empty value is an error.
    EXPECT_EQ (Shape (Parse ("program : a:b", "program").node), "s(program)[i(a)]");
    for (const char* text : { "program :", "program :   ", "program :\nWarm", "program : {" })
    {
        const auto result = Parse (text, "program");
        EXPECT_EQ (result.node, nullptr) << text;
        EXPECT_TRUE (result.error) << text;
    }
}

TEST_F (TextTreeTest, RawKeyReachesOnlyTheNodesItIsGivenTo)
{
    // The raw key applies directly inside the block, not inside "inner", where "x (y, z)" is a call.
    const std::string text = "{\n program : x (y, z)\n inner : { program : x (y, z) }\n}";
    TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), &pool);
    TextTreeNode* block = pool.NewNode ('b');
    ASSERT_TRUE (parser.ParseBlock (block, "program"));
    EXPECT_EQ (Shape (block), "b()[s(program)[i(x (y, z))],s(inner)[s(program)[c(x)[i(y),i(z)]]]]");

    const std::string flat = "{\n program : Warm (soft)\n other : 2\n}";
    TextTreeParser flatParser (flat.data(), static_cast<int32_t> (flat.size()), &pool);
    TextTreeNode* own = pool.NewNode ('b');
    ASSERT_TRUE (flatParser.ParseBlock (own, "program"));
    EXPECT_EQ (Shape (own), "b()[s(program)[i(Warm (soft))],s(other)[#(2)]]");
}

TEST_F (TextTreeTest, DepthLimitCountsNodesAndExpressions)
{
    // 128 open nodes parse; one more level fails. A value inside the innermost node counts as one more level.
    EXPECT_NE (Parse (Nested (127, "x : {}")).node, nullptr);
    EXPECT_NE (Parse (Nested (126, "x : 1")).node, nullptr);

    for (const std::string& text : { Nested (128, "x : {}"), Nested (127, "x : 1") })
    {
        const auto result = Parse (text);
        EXPECT_EQ (result.node, nullptr);
        EXPECT_TRUE (result.error);
    }

    std::string lists = "x : " + std::string (200, '[') + std::string (200, ']');
    EXPECT_TRUE (Parse (lists).error);
}

TEST (TextTreeWithoutPool, BareNamesStandAloneAndTheCallerOwnsTheTree)
{
    const std::string text = "a : { flag\n other : 1 }";
    TextTreeParser parser (text.data(), static_cast<int32_t> (text.size()), nullptr);
    std::unique_ptr<TextTreeNode> root (parser.ParseNode (nullptr));
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->childCount, 2);
    EXPECT_EQ (root->children[0]->name, "flag");
    EXPECT_EQ (root->children[0]->childCount, 0);
    EXPECT_EQ (root->FindChild ("other")->children[0]->name, "1");

    const std::string dashed = "a-b : 1";
    TextTreeParser dashedParser (dashed.data(), static_cast<int32_t> (dashed.size()), nullptr);
    std::unique_ptr<TextTreeNode> bare (dashedParser.ParseNode (nullptr));
    ASSERT_NE (bare, nullptr);
    EXPECT_EQ (bare->name, "a");
    EXPECT_FALSE (dashedParser.error);
}

TEST (TextTreeWithoutPool, FailedParsesFreeTheirNodes)
{
    // Run under the address sanitizer, a leak here fails the test binary.
    for (const char* text : { "a : { flag, }", "a : { b : [1, 2, { }", "a : { b : f(1, [2, 3]) + c { }" })
    {
        TextTreeParser parser (text, static_cast<int32_t> (std::strlen (text)), nullptr);
        EXPECT_EQ (parser.ParseNode (nullptr), nullptr) << text;
        EXPECT_TRUE (parser.error) << text;
    }
}

TEST_F (TextTreeTest, TextHelpers)
{
    std::string quoted = "\"My Patch\"";
    EXPECT_TRUE (StripQuotes (quoted));
    EXPECT_EQ (quoted, "My Patch");

    struct Case
    {
        const char* in;
        const char* out;
        bool stripped;
    };
    for (const Case& c : { Case { "\"\"", "", true }, Case { "\"", "\"", false }, Case { "a\"", "a\"", false },
                           Case { "plain", "plain", false } })
    {
        std::string text = c.in;
        EXPECT_EQ (StripQuotes (text), c.stripped) << c.in;
        EXPECT_EQ (text, c.out) << c.in;
    }

    const auto result = Parse ("s : { title : \"My Patch\" }");
    const TextTreeNode* title = result.node->FindChild ("title");
    ASSERT_NE (title, nullptr);
    EXPECT_EQ (title->children[0]->GetText (true), "My Patch");
    EXPECT_EQ (title->children[0]->GetText (false), "\"My Patch\"");
    EXPECT_EQ (result.node->FindChild ("titl"), nullptr);
    EXPECT_EQ (title->children[0]->FindChild ("x"), nullptr);

    EXPECT_TRUE (StringEqualsCString ("abc", "abc"));
    EXPECT_FALSE (StringEqualsCString (std::string ("ab\0", 3), "ab"));
    EXPECT_TRUE (StringDiffers ("abc", "abd"));
}

TEST_F (TextTreeTest, ReadIntSetting)
{
    const auto result = Parse ("s : { channel : { x : 1 } channel : 5\n frac : 12.7\n neg : -5\n word : \"7\""
                               " huge : 99999999999\n list : [1] min : -2147483648\n }");
    ASSERT_NE (result.node, nullptr);
    EXPECT_EQ (ReadIntSetting (result.node, "channel", -1), 5);
    EXPECT_EQ (ReadIntSetting (result.node, "frac", -1), 12);
    EXPECT_EQ (ReadIntSetting (result.node, "neg", 0), -5);
    EXPECT_EQ (ReadIntSetting (result.node, "word", 42), 42);
    EXPECT_EQ (ReadIntSetting (result.node, "huge", 42), 42);
    EXPECT_EQ (ReadIntSetting (result.node, "list", 42), 42);
    EXPECT_EQ (ReadIntSetting (result.node, "min", 0), -2147483647 - 1);
    EXPECT_EQ (ReadIntSetting (result.node, "missing", 7), 7);
    EXPECT_EQ (ReadIntSetting (nullptr, "channel", 3), 3);
}

TEST_F (TextTreeTest, ReadStringSetting)
{
    const auto result = Parse ("s : { name : \"Lead\" pick : [1] empty : { } }");
    ASSERT_NE (result.node, nullptr);
    EXPECT_EQ (ReadStringSetting (result.node, "name", true), "Lead");
    EXPECT_EQ (ReadStringSetting (result.node, "name", false), "\"Lead\"");
    EXPECT_EQ (ReadStringSetting (result.node, "pick", true), "");
    EXPECT_EQ (ReadStringSetting (result.node, "empty", true), "");
    EXPECT_EQ (ReadStringSetting (result.node, "", true), "");
}

TEST_F (TextTreeTest, IsIntegerValueAtMost)
{
    struct Case
    {
        const char* value;
        int limit;
        bool expected;
    };
    const Case cases[] = {
        { "99", 99, true }, { "0099", 99, true }, { "100", 99, false }, { "10", 10, true },
        { "11", 10, false }, { "1a", 10, false }, { "\"\"", 10, false }, { "-1", 10, false },
        { "99999999999999999999", 2147483647, false },
    };
    for (const auto& c : cases)
    {
        const auto result = Parse (std::string ("v : ") + c.value);
        ASSERT_NE (result.node, nullptr) << c.value;
        EXPECT_EQ (IsIntegerValueAtMost (result.node, c.limit), c.expected) << c.value;
    }

    TextTreeNode emptyText ('s');
    TextTreeNode* child = new TextTreeNode ('i');
    emptyText.SetChildren ({ child });
    EXPECT_FALSE (IsIntegerValueAtMost (&emptyText, 10));
    EXPECT_FALSE (IsIntegerValueAtMost (nullptr, 10));
}

// The Patch Bay values a host state carries read back exactly, and an entry from outside that holds no usable value
// for a parameter leaves that parameter as it was.
TEST (HostParameterValues, ReadBackExactlyAndBadEntriesChangeNothing)
{
    HostParameterValues saved;
    const float set[] = { 0.0f, 0.25f, 1.0f, 0.1f, 1.0e-7f, 0.333333343f, 0.5f, 0.999999940f, 0.75f };
    for (int index = 1; index <= HostParameterValues::count; ++index)
        saved.values[(size_t) index].store (set[index - 1]);
    const auto text = saved.ToText();
    ByteBuffer bytes;
    AppendBytes (bytes, text.data(), (int32_t) text.size());
    HostParameterValues read;
    ASSERT_TRUE (read.Read (bytes)) << text;
    for (int index = 1; index <= HostParameterValues::count; ++index)
    {
        EXPECT_EQ (read.values[(size_t) index].load(), set[index - 1]) << index << "\n" << text;
        EXPECT_FALSE (read.changed[(size_t) index].load());
    }

    // Only "Patch Bay 2" holds a value a parameter takes; the rest keep 0.125.
    struct Case { const char* text; bool parses; float second; };
    const Case cases[] = {
        { "", false, 0.125f },
        { "not a block at all {", false, 0.125f },
        { "\"Patch Bay\" : HostParameters\n{\n   Patch Bay 2 : 0.5\n   Patch Bay 3 : nan\n   Patch Bay 4 : 2\n"
          "   Patch Bay 5 : -0.5\n   Patch Bay 6 : abc\n   Patch Bay 7 : [ 0.5 ]\n   Patch Bay 10 : 0.5\n"
          "   Patch Bay 0 : 0.5\n   Patch Bay 8 : { Patch Bay 9 : 0.5 }\n}\n", true, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HostParameterValues kept;
        for (int index = 0; index <= HostParameterValues::count; ++index)
            kept.values[(size_t) index].store (0.125f);
        ByteBuffer entry;
        AppendBytes (entry, c.text, (int32_t) std::strlen (c.text));
        EXPECT_EQ (kept.Read (entry), c.parses);
        for (int index = 0; index <= HostParameterValues::count; ++index)
            EXPECT_EQ (kept.values[(size_t) index].load(), index == 2 ? c.second : 0.125f) << index;
    }
}
