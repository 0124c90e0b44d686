#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One node of parsed state text.
// kind: 's' named node, '?' conditional block, 'a' list, '#' number, 'i' text, 'c' call, '+' sum.
// A node owns its children array and, for trees read without a pool, its child nodes: deleting the root of such a
// tree frees all of it. Nodes made through a TextTreePool belong to the pool and are never deleted by hand.
class TextTreeNode
{
public:
    explicit TextTreeNode (char nodeKind = 0) : kind (nodeKind) {}
    ~TextTreeNode();
    TextTreeNode (const TextTreeNode&) = delete;
    TextTreeNode& operator= (const TextTreeNode&) = delete;

    // A copy of the name; with stripQuotes, a name that starts and ends with a double quote loses them.
    std::string GetText (bool stripQuotes) const;

    // The first child whose name equals name byte for byte, or null.
    TextTreeNode* FindChild (const char* name) const;

    // Installs a children array holding nodes; an earlier array is freed, its nodes are not.
    void SetChildren (const std::vector<TextTreeNode*>& nodes);

    char kind = 0;
    std::string name;
    int32_t childCount = 0;
    TextTreeNode** children = nullptr;
    std::string typeName;
    char firstArgument = 0;
    char secondArgument = 0;
    // A list, a call or a sum read as a node's value, or as an element of that value's list: its bytes as the text
    // holds them, blanks around them left out, for a reader that says it cannot take it. Null otherwise: a text in
    // every node made a large text parse a fifth slower.
    std::unique_ptr<const std::string> written;
};

// Owns every node of one parse. Destroying it frees each node's children array, then the nodes, last made first.
class TextTreePool
{
public:
    TextTreePool() = default;
    ~TextTreePool();
    TextTreePool (const TextTreePool&) = delete;
    TextTreePool& operator= (const TextTreePool&) = delete;

    TextTreeNode* NewNode (char kind);

private:
    friend class TextTreeParser;
    void Clear();
    void Release();
    // Frees the nodes made after the first count, which nothing made before them refers to.
    void Truncate (size_t count);

    std::vector<std::unique_ptr<TextTreeNode>> nodes;
};

// The state of one parse: recursive descent over the caller's bytes with one token of lookahead. A caller fills data,
// length and pool (may be null) and leaves the rest zero. The data need not end with a NUL. Nothing is thrown: a
// syntax error is a null result with the error flag set, "no node" is a null result with the flag clear.
// A value that the grammar cannot read ("1+", "f(1)", "(0.5)"), or inside a block one that something other than a
// node follows on its line ("0.5 # louder", "1 + 2 + 3"), is read to the end of its key's line (or to the block's "}"
// on it) as one text atom, for its reader to refuse, so that one such line costs the text no other. In the same way an
// element of a node's list that does not read is its text up to the next "," or "]" ("[0, 5, -2-]"). A "{" on such a
// line (a block where no value stands) or a quote it leaves open fails the text as before; a text the grammar reads
// is read as it always was.
class TextTreeParser
{
public:
    TextTreeParser() = default;
    TextTreeParser (const char* text, int32_t textLength, TextTreePool* nodePool)
        : data (text), length (textLength), pool (nodePool) {}
    TextTreeParser (const TextTreeParser&) = delete;
    TextTreeParser& operator= (const TextTreeParser&) = delete;

    // Reads one node; the document entry point. Without a pool the caller owns the returned tree (delete the root).
    TextTreeNode* ParseNode (const char* rawKey);
    // Reads a brace block into node's children; rawKey applies to the nodes directly inside it.
    bool ParseBlock (TextTreeNode* node, const char* rawKey);

    const char* NextToken();
    bool PeekChar (char c) const;
    bool ExpectToken (const char* text);

    bool ParseNodeArguments (TextTreeNode* node);
    bool IsTypedBlockAhead();
    TextTreeNode* ParseExpression();
    TextTreeNode* ParseValue();
    TextTreeNode* NewTextNode();

    const char* data = nullptr;
    int32_t length = 0;
    int32_t position = 0;
    std::string token;
    TextTreePool* pool = nullptr;
    bool error = false;
    int32_t depth = 0;
    // A parse that makes more nodes than this fails as a syntax error does. The largest patches people make hold a
    // few ten thousand; this keeps a hostile text from filling memory with nodes.
    static constexpr int32_t MaxNodes = 1 << 20;
    // Whether the parse failed for making more nodes than MaxNodes.
    bool TooManyNodes() const { return nodeCount > MaxNodes; }

private:
    static constexpr int32_t MaxDepth = 128;

    TextTreeNode* NewNode (char kind);
    // Where the nodes of this parse go: the pool, or the nodes kept until the outermost call ends.
    TextTreePool& Made();
    TextTreeNode* ParseNode (const char* rawKey, bool inBlock);
    TextTreeNode* ParseNodeTail (TextTreeNode* node, const char* rawKey, bool inBlock);
    TextTreeNode* ParseNodeValue (bool inBlock);
    bool IsFollowedOnItsLineByANode();
    // Where a value the grammar does not read, written from `from`, ends: at its line's end, a NUL or a "}", or, for a
    // list's element, at a "," or "]" outside the brackets it opens; a quoted text is passed over whole. -1 when a "{"
    // or a quote not closed on the line comes first.
    int32_t EndOfUnreadValue (int32_t from, bool element) const;
    // The text atom of the bytes start..end, in place of the nodes made since the counts given.
    TextTreeNode* UnreadValueText (int32_t start, int32_t end, size_t madeBefore, int32_t countedBefore);
    std::string WrittenSpan (int32_t start, int32_t end) const;
    bool ParseRawValue (TextTreeNode* node);
    TextTreeNode* ParseList();
    int32_t SkipBlanks (int32_t from) const;
    // Without a pool, the nodes of the current outermost call live here until it ends: kept on success, freed on
    // failure, so a failed parse leaks nothing.
    void FinishUnpooled (bool keep);

    TextTreePool unpooled;
    int32_t nodeCount = 0;
    // The depth at which the value of the node being read stands, whose lists' elements are read one by one; -1
    // outside a value.
    int32_t valueDepth = -1;
};

// A value as the text holds it: an atom's text, or the written bytes of a list, a call or a sum (empty for one read
// deeper inside a value, which no reader says).
std::string WrittenValueText (const TextTreeNode& value);

bool StripQuotes (std::string& text);
bool StringEqualsCString (const std::string& text, const char* other);
bool StringDiffers (const std::string& text, const char* other);

// The first child named key with exactly one '#' or 'i' child gives the leading decimal integer of that child's text;
// a text with no leading integer, or one beyond the 32-bit range, gives defaultValue.
int ReadIntSetting (const TextTreeNode* node, const std::string& key, int defaultValue);
// The first child named key whose single value is an atom ('#', or 'i' for a signed number or one beginning with a
// point) gives its number in the standard notation, read in the C locale; a child of another shape is passed over. A
// text that is no number, or a number that reads as infinite or NaN, gives defaultValue.
double ReadNumberSetting (const TextTreeNode* node, const std::string& key, double defaultValue);
// The number in the standard notation that begins text, read in the C locale as from_chars reads it (an optional "-",
// digits with a point and an exponent, or inf, infinity and nan), after at most one "+". A number too small for a
// double reads as 0 of its sign, one too large as the infinity of its sign. A number that runs on into a letter, a
// digit, a point, an underscore or a sign ("0x10", "1.2.3", "0.5-", "1+") is none, and so is a sign after the "+"
// ("+-5"). Answers how many bytes the number takes; 0, and value untouched, when no number begins the text.
size_t ReadNumberText (std::string_view text, double& value);
// As ReadNumberText, but a number in digits that runs on into more text is read as far as it goes, its leading number
// ("0.75x" and "0.75 0.6" are 0.75, "1+" is 1, "0x10" is 0); inf and nan still count only as words of their own.
size_t ReadLeadingNumberText (std::string_view text, double& value);
// The leading decimal integer of the node's text (blanks, an optional sign, digits); 0 for no node, a text with no
// leading integer, or one beyond the 32-bit range.
int ParseIntOrZero (const TextTreeNode* node);
std::string ReadStringSetting (const TextTreeNode* node, const std::string& key, bool stripQuotes);
// The first child named key whose single value is a list: appends the leading integer of each element (0 for an
// element without one) and answers true. An empty key answers true and reads nothing; no such child answers false.
bool ReadIntListSetting (const TextTreeNode* node, const std::string& key, std::vector<int32_t>& values);
bool IsIntegerValueAtMost (const TextTreeNode* node, int limit);
