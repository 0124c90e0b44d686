/*
 * Reads a text of nested, named nodes into a tree, and reads settings back out of such a tree.
 * NextToken cuts the text at position into token, and ParseNode and the methods it calls work down
 * the grammar on those tokens, putting position back after a look-ahead. Nodes come from the pool
 * that Made returns: a given pool keeps them, while the parser's own pool lets go of them on
 * success and frees them on failure. The functions after the parser find a child by name and fall
 * back to a default when its value does not fit.
 */
#include "state/TextTree.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    bool IsBlank (uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    bool IsDigit (uint8_t c)
    {
        return c >= '0' && c <= '9';
    }

    bool IsLetter (uint8_t c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    bool IsWordStart (uint8_t c)
    {
        // A minus sign is not among these; NextToken lets one start a word only when a number
        // follows it.
        return IsLetter (c) || IsDigit (c) || c == '.' || c == '_';
    }

    // Spaces belong to words, so "Patch Bay 1" is one token.
    bool IsWordByte (uint8_t c)
    {
        return IsWordStart (c) || c == ' ';
    }

    bool IsDelimiter (uint8_t c)
    {
        // strchr also finds the terminating NUL, so without the first test a NUL byte would pass
        // as a delimiter.
        return c != 0 && std::strchr (":={}()[]?,+", c) != nullptr;
    }

    // Whether a number in the standard notation starts at data[at]: a digit, or a point followed by a digit.
    bool StartsUnsignedNumber (const char* data, int32_t at, int32_t length)
    {
        return at < length
            && (IsDigit (static_cast<uint8_t> (data[at]))
                || (data[at] == '.' && at + 1 < length && IsDigit (static_cast<uint8_t> (data[at + 1]))));
    }

    // Whether the word data[start, end) is a number's mantissa followed by its exponent's "e" or "E" (an optional
    // "-", then digits with a point among or before them): the sign that comes next belongs to the number.
    bool EndsInExponentMark (const char* data, int32_t start, int32_t end)
    {
        // "4400e" passes, so the "-" in "4400e-1" stays in the number; "note" fails at its "n", so
        // a sign after it begins something else.
        if (end - start < 2 || (data[end - 1] != 'e' && data[end - 1] != 'E'))
            return false;
        int32_t at = data[start] == '-' ? start + 1 : start;
        bool digits = false, point = false;
        for (; at < end - 1; ++at)
        {
            if (IsDigit (static_cast<uint8_t> (data[at])))
                digits = true;
            else if (data[at] == '.' && ! point)
                point = true;
            else
                return false;
        }
        // A point alone is no mantissa, so ".e" is turned down.
        return digits;
    }

    // A token that the grammar accepts as a name or an atom: a word or a quoted text.
    bool IsNameToken (const std::string& token)
    {
        return ! token.empty() && ! IsDelimiter (static_cast<uint8_t> (token[0]));
    }

    bool IsWordToken (const std::string& token)
    {
        return IsNameToken (token) && token[0] != '"';
    }

    bool IsCSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // The power of ten of the first significant digit of a number's digits, point and exponent (no sign before them),
    // which from_chars found out of a double's range: below 0 for a number too small, 0 or more for one too large.
    // The exponent is taken only as far as it decides that.
    int64_t DecimalExponentOf (const char* begin, const char* end)
    {
        int64_t integerDigits = 0, leadingFractionZeros = 0;
        bool significant = false, point = false;
        const char* at = begin;
        for (; at < end && (IsDigit (static_cast<uint8_t> (*at)) || *at == '.'); ++at)
        {
            // Zeros before the first significant digit do not count as integer digits, so "0012"
            // has two; zeros right after the point are counted apart, as they push the first digit
            // down.
            if (*at == '.')
                point = true;
            else if (! point && (significant || *at != '0'))
            {
                significant = true;
                ++integerDigits;
            }
            else if (point && ! significant)
            {
                if (*at != '0')
                    significant = true;
                else
                    ++leadingFractionZeros;
            }
        }
        int64_t exponent = 0;
        if (at < end && (*at == 'e' || *at == 'E'))
        {
            ++at;
            const bool negative = at < end && *at == '-';
            if (at < end && (*at == '-' || *at == '+'))
                ++at;
            constexpr int64_t farEnough = int64_t { 1 } << 40;
            // The exponent is below 2^40 before each step, so one more digit cannot overflow 64
            // bits, however long the exponent is written.
            for (; at < end && IsDigit (static_cast<uint8_t> (*at)) && exponent < farEnough; ++at)
                exponent = exponent * 10 + (*at - '0');
            if (negative)
                exponent = -exponent;
        }
        // "1234e400" has four integer digits, so 3 + 400 = 403 and the number is too large.
        // "0.00123e-400" has two zeros after the point, so -3 - 400 = -403 and it is too small.
        const int64_t first = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
        return first + exponent;
    }

    // The leading decimal integer of text, as strtol reads it; false when there is none or it leaves the int range.
    bool ParseLeadingInt (const std::string& text, int& value)
    {
        size_t i = 0;
        // Blanks and the sign are taken off here because from_chars skips no blanks and takes no
        // "+".
        while (i < text.size() && IsCSpace (text[i]))
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        {
            negative = text[i] == '-';
            ++i;
        }
        if (i >= text.size() || ! IsDigit (static_cast<uint8_t> (text[i])))
            return false;

        uint64_t magnitude = 0;
        const auto result = std::from_chars (text.data() + i, text.data() + text.size(), magnitude);
        if (result.ec != std::errc())
            return false;
        // The negative side reaches one further: with a 32-bit int "-2147483648" is accepted and
        // "2147483648" is not. The magnitude stays in 64 bits until its sign is applied, so that
        // the smallest int can be formed.
        const int64_t limit = negative ? -static_cast<int64_t> (std::numeric_limits<int>::min())
                                       : static_cast<int64_t> (std::numeric_limits<int>::max());
        if (magnitude > static_cast<uint64_t> (limit))
            return false;
        value = static_cast<int> (negative ? -static_cast<int64_t> (magnitude) : static_cast<int64_t> (magnitude));
        return true;
    }
}

//==============================================================================
TextTreeNode::~TextTreeNode()
{
    // Outside a pool a node owns its children, so deleting the root frees the whole tree.
    for (int32_t i = 0; i < childCount; ++i)
        delete children[i];
    delete[] children;
}

std::string TextTreeNode::GetText (bool stripQuotes) const
{
    std::string text = name;
    if (stripQuotes)
        StripQuotes (text);
    return text;
}

TextTreeNode* TextTreeNode::FindChild (const char* childName) const
{
    // With several children of the same name, the first one wins.
    for (int32_t i = 0; i < childCount; ++i)
        if (StringEqualsCString (children[i]->name, childName))
            return children[i];
    return nullptr;
}

void TextTreeNode::SetChildren (const std::vector<TextTreeNode*>& nodes)
{
    // Frees only the old array; the nodes it pointed to stay with whoever owns them.
    delete[] children;
    children = nullptr;
    childCount = 0;
    if (nodes.empty())
        return;
    children = new TextTreeNode*[nodes.size()];
    std::copy (nodes.begin(), nodes.end(), children);
    childCount = static_cast<int32_t> (nodes.size());
}

//==============================================================================
TextTreePool::~TextTreePool()
{
    Clear();
}

TextTreeNode* TextTreePool::NewNode (char kind)
{
    // The vector holds pointers, so a node keeps its address while the pool grows.
    nodes.push_back (std::make_unique<TextTreeNode> (kind));
    return nodes.back().get();
}

void TextTreePool::Clear()
{
    // The pool owns every node, so the nodes must not free each other.
    for (auto& node : nodes)
    {
        delete[] node->children;
        node->children = nullptr;
        node->childCount = 0;
    }
    while (! nodes.empty())
        nodes.pop_back();
}

// Drops the newest nodes until count are left, which undoes a failed attempt. A node that stays
// must not point to one that goes. As in Clear, the child arrays go first so that no node frees
// another.
void TextTreePool::Truncate (size_t count)
{
    while (nodes.size() > count)
    {
        delete[] nodes.back()->children;
        nodes.back()->children = nullptr;
        nodes.back()->childCount = 0;
        nodes.pop_back();
    }
}

void TextTreePool::Release()
{
    // Gives the nodes up without deleting them. From then on the tree frees itself through its
    // root, so a node that does not hang below the root would never be freed.
    for (auto& node : nodes)
        static_cast<void> (node.release());
    nodes.clear();
}

//==============================================================================
int32_t TextTreeParser::SkipBlanks (int32_t from) const
{
    while (from < length && IsBlank (static_cast<uint8_t> (data[from])))
        ++from;
    return from;
}

// Null means the end of the text, a quote that is not closed or a byte that no token starts with.
// In each case token is empty and position stands after the blanks, so a caller that must not move
// has to restore it.
const char* TextTreeParser::NextToken()
{
    token.clear();
    const int32_t start = SkipBlanks (position);
    position = start;
    if (start >= length)
        return nullptr;

    const auto first = static_cast<uint8_t> (data[start]);
    if (first == '"')
    {
        // There are no escapes: the next quote ends the text, even on a later line. The token
        // keeps both quotes, which is how a quoted text is later told from a word.
        const void* close = std::memchr (data + start + 1, '"', static_cast<size_t> (length - start - 1));
        if (close == nullptr)
            return nullptr;
        const auto end = static_cast<int32_t> (static_cast<const char*> (close) - data) + 1;
        token.assign (data + start, static_cast<size_t> (end - start));
        position = end;
        return token.c_str();
    }

    if (IsDelimiter (first))
    {
        token.assign (1, static_cast<char> (first));
        position = start + 1;
        return token.c_str();
    }

    // "-5" is one token here, but "-inf" is not; ParseValue puts such signs back in front of their
    // word.
    const bool negativeNumber = first == '-' && StartsUnsignedNumber (data, start + 1, length);
    if (! IsWordStart (first) && ! negativeNumber)
        return nullptr;

    int32_t end = start + 1;
    // With "4400e-1" the first round stops at the "-" with end at 5, EndsInExponentMark accepts
    // "4400e" and end moves to 7. The next round takes any further digits of the exponent.
    for (;;)
    {
        while (end < length && IsWordByte (static_cast<uint8_t> (data[end])))
            ++end;
        // "4400e-1" and "1e+30" are one number each, where a sign after any other word begins what follows it.
        if (end + 1 < length && (data[end] == '-' || data[end] == '+') && IsDigit (static_cast<uint8_t> (data[end + 1]))
            && EndsInExponentMark (data, start, end))
            end += 2;
        else
            break;
    }
    // Blanks at the end are cut from the token but still passed over, so "Gain :" gives "Gain" and
    // then ":". The first byte is never a blank, so the loop stops there at the latest.
    int32_t tokenEnd = end;
    while (data[tokenEnd - 1] == ' ')
        --tokenEnd;
    token.assign (data + start, static_cast<size_t> (tokenEnd - start));
    position = end;
    return token.c_str();
}

bool TextTreeParser::PeekChar (char c) const
{
    // Looks past line breaks as well, so the character may stand on a later line.
    const int32_t next = SkipBlanks (position);
    return next < length && data[next] == c;
}

// A mismatch puts back position but not token, so a caller that still needs the previous token
// must store it first.
bool TextTreeParser::ExpectToken (const char* text)
{
    const int32_t start = position;
    if (NextToken() != nullptr && token == text)
        return true;
    position = start;
    return false;
}

// The kind tells readers the node's shape: 's' for a named node, '?' for one whose name is
// followed by "?", 'i' for a text atom, '#' for an atom that begins with a digit, 'c' for a name
// with two arguments, '+' for a sum and 'a' for a list. A node is returned even past the cap, so
// callers need no null test.
TextTreeNode* TextTreeParser::NewNode (char kind)
{
    // Past the cap the rest of the text is skipped, so the parse ends at once; ParseNode then fails it.
    if (++nodeCount > MaxNodes)
    {
        error = true;
        position = length;
    }
    return Made().NewNode (kind);
}

TextTreePool& TextTreeParser::Made()
{
    return pool != nullptr ? *pool : unpooled;
}

TextTreeNode* TextTreeParser::NewTextNode()
{
    TextTreeNode* node = NewNode ('i');
    node->name = token;
    return node;
}

void TextTreeParser::FinishUnpooled (bool keep)
{
    if (keep)
        unpooled.Release();
    else
        unpooled.Clear();
}

TextTreeNode* TextTreeParser::ParseNode (const char* rawKey)
{
    return ParseNode (rawKey, false);
}

TextTreeNode* TextTreeParser::ParseNode (const char* rawKey, bool inBlock)
{
    // Taken before depth goes up. Only the outermost call may release or clear the parser's own
    // pool, because the nodes of inner calls are still in use.
    const bool outermost = pool == nullptr && depth == 0;
    TextTreeNode* node = nullptr;

    // The depth cap bounds the recursion, so a deeply nested text ends in an error instead of
    // exhausting the stack.
    if (depth >= MaxDepth)
    {
        error = true;
    }
    else
    {
        ++depth;
        const int32_t start = position;
        if (! PeekChar ('}') && NextToken() != nullptr && IsNameToken (token))
        {
            node = NewNode ('s');
            node->name = token;
            if (PeekChar ('(') && ! ParseNodeArguments (node))
            {
                error = true;
                node = nullptr;
            }
            else
            {
                node = ParseNodeTail (node, rawKey, inBlock);
            }
        }
        else
        {
            // No node begins here, which sets no error by itself: the caller gets null with
            // position put back, and decides what that means.
            position = start;
        }
        --depth;
    }

    if (depth == 0 && nodeCount > MaxNodes)
        node = nullptr;
    if (outermost)
        FinishUnpooled (node != nullptr);
    return node;
}

TextTreeNode* TextTreeParser::ParseNodeTail (TextTreeNode* node, const char* rawKey, bool inBlock)
{
    const auto fail = [this]() -> TextTreeNode*
    {
        error = true;
        return nullptr;
    };

    const int32_t afterName = position;
    if (NextToken() != nullptr)
    {
        if (token == ":")
        {
            // Blocks under this node are parsed with a null rawKey, so raw values exist only at
            // the level the caller asked for. A quoted value takes the normal way even here.
            if (rawKey != nullptr && node->name == rawKey && ! PeekChar ('"'))
                return ParseRawValue (node) ? node : fail();

            // This covers "key: Type { ... }". It has to come before the value, because ParseValue
            // refuses an atom with "{" after it.
            if (IsTypedBlockAhead())
            {
                NextToken();
                node->typeName = token;
                return ParseBlock (node, nullptr) ? node : fail();
            }

            if (PeekChar ('{'))
                return ParseBlock (node, nullptr) ? node : fail();

            TextTreeNode* value = ParseNodeValue (inBlock);
            if (value == nullptr)
                return fail();
            node->SetChildren ({ value });
            return node;
        }

        if (token == "?")
        {
            node->kind = '?';
            return ParseBlock (node, nullptr) ? node : fail();
        }
    }

    // What was read after the name belongs to the next node, so it is given back. A name alone is
    // a node only without a given pool and when no comma follows.
    position = afterName;
    if (pool != nullptr || PeekChar (','))
        return fail();
    return node;
}

// Tries the value as an expression first. Inside a block, if that fails or leaves something on the
// line that begins no node, the text up to the end of the line becomes one text atom. From "Label:
// 50% wet" the expression reads "50", "%" begins no node, and the value becomes "50% wet".
TextTreeNode* TextTreeParser::ParseNodeValue (bool inBlock)
{
    const int32_t afterColon = position;
    const int32_t start = SkipBlanks (position);
    // Both counts are taken before the attempt, so that UnreadValueText can undo it.
    const size_t madeBefore = Made().nodes.size();
    const int32_t countedBefore = nodeCount;
    // ParseExpression raises depth by one before it reaches ParseList, so a list that stands
    // directly in this value finds depth equal to valueDepth, and a list nested in it does not.
    valueDepth = depth + 1;
    TextTreeNode* value = ParseExpression();
    valueDepth = -1;
    // The name of a call, a sum or a list does not hold its whole text, so the text as written is
    // kept beside it for WrittenValueText.
    if (value != nullptr && value->kind != 'i' && value->kind != '#')
        value->written = std::make_unique<const std::string> (WrittenSpan (start, position));
    // At the top of a document nothing after the node is read, so its value always ends well.
    if (error || (value != nullptr && (! inBlock || IsFollowedOnItsLineByANode())))
        return value;

    // A value that begins on a later line than its key is no value of that line.
    if (std::memchr (data + afterColon, '\n', static_cast<size_t> (start - afterColon)) != nullptr)
        return value;
    const int32_t end = EndOfUnreadValue (start, false);
    // Without a usable end the result of the expression stands, and a null then fails the node in
    // ParseNodeTail.
    if (end <= start)
        return value;
    return UnreadValueText (start, end, madeBefore, countedBefore);
}

TextTreeNode* TextTreeParser::UnreadValueText (int32_t start, int32_t end, size_t madeBefore, int32_t countedBefore)
{
    // The nodes of the attempt go before the new one is made; otherwise they would count towards
    // the node cap and stay in the pool outside the tree.
    Made().Truncate (madeBefore);
    nodeCount = countedBefore;
    position = end;
    token = WrittenSpan (start, end);
    return NewTextNode();
}

std::string TextTreeParser::WrittenSpan (int32_t start, int32_t end) const
{
    while (end > start && IsBlank (static_cast<uint8_t> (data[end - 1])))
        --end;
    return std::string (data + start, static_cast<size_t> (std::max (end - start, 0)));
}

// The end of the line, the end of the text or a "}" counts as a good ending too. Whatever is
// tried, position is put back.
bool TextTreeParser::IsFollowedOnItsLineByANode()
{
    int32_t at = position;
    while (at < length && (data[at] == ' ' || data[at] == '\t'))
        ++at;
    if (at >= length || data[at] == '\r' || data[at] == '\n' || data[at] == '}')
        return true;
    const int32_t after = position;
    position = at;
    // Follows the forms ParseNodeTail accepts: a name with ":", "?" or "(" after it, or, without a
    // given pool, a name that no comma follows.
    const bool node = NextToken() != nullptr && IsNameToken (token)
                   && (PeekChar (':') || PeekChar ('?') || PeekChar ('(') || (pool == nullptr && ! PeekChar (',')));
    position = after;
    return node;
}

// Returns where the unread text ends, or -1 at a "{" outside quotes or a quote not closed on its
// line. For a list element, a "," or "]" outside inner brackets ends it too: in "[f(1,2)%, b]" the
// first element is "f(1,2)%", because the comma in the parentheses is passed over.
int32_t TextTreeParser::EndOfUnreadValue (int32_t from, bool element) const
{
    int32_t brackets = 0;
    for (int32_t at = from; at < length; ++at)
    {
        const char c = data[at];
        if (c == '\0' || c == '\r' || c == '\n' || c == '}')
            return at;
        if (c == '{')
            return -1;
        if (c == '"')
        {
            int32_t close = at + 1;
            // strchr matches a NUL byte as well, so the search stops there and the quote counts as
            // not closed.
            while (close < length && std::strchr ("\"\r\n", data[close]) == nullptr)
                ++close;
            if (close >= length || data[close] != '"')
                return -1;
            at = close;
            continue;
        }
        if (! element)
            continue;
        if (brackets == 0 && (c == ',' || c == ']'))
            return at;
        if (c == '(' || c == '[')
            ++brackets;
        else if ((c == ')' || c == ']') && brackets > 0)
            --brackets;
    }
    return length;
}

bool TextTreeParser::ParseNodeArguments (TextTreeNode* node)
{
    if (! ExpectToken ("(") || NextToken() == nullptr)
        return false;
    // Only the first byte of each argument is kept: "(ab, 12)" stores 'a' and '1'.
    node->firstArgument = token[0];
    if (! ExpectToken (",") || NextToken() == nullptr)
        return false;
    node->secondArgument = token[0];
    return ExpectToken (")");
}

bool TextTreeParser::IsTypedBlockAhead()
{
    const int32_t start = position;
    // A quoted text is no type name. ParseNodeTail reads the name again once this look-ahead has
    // put position back.
    const bool typed = NextToken() != nullptr && IsWordToken (token) && PeekChar ('{');
    position = start;
    return typed;
}

bool TextTreeParser::ParseRawValue (TextTreeNode* node)
{
    int32_t start = position;
    // Only spaces and tabs are skipped, so the value must begin on the line of its key; an empty
    // rest of the line fails the node.
    while (start < length && (data[start] == ' ' || data[start] == '\t'))
        ++start;
    position = start;
    if (start >= length)
        return false;

    // strchr also finds the terminating NUL, so a NUL byte ends the value too.
    int32_t end = start;
    // The value may hold bytes that no token starts with, such as "%" or "/", since it ends only
    // at a line end, a brace, a colon or a NUL.
    while (end < length && std::strchr ("\r\n{}:", data[end]) == nullptr)
        ++end;
    position = end;
    while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\t'))
        --end;
    if (end == start)
        return false;

    token.assign (data + start, static_cast<size_t> (end - start));
    node->SetChildren ({ NewTextNode() });
    return true;
}

bool TextTreeParser::ParseBlock (TextTreeNode* node, const char* rawKey)
{
    const bool outermost = pool == nullptr && depth == 0;
    bool parsed = ExpectToken ("{");

    std::vector<TextTreeNode*> nodes;
    while (parsed)
    {
        // An empty block is valid and leaves the node without children.
        if (PeekChar ('}'))
        {
            NextToken();
            break;
        }
        TextTreeNode* child = ParseNode (rawKey, true);
        // A null without error, as at the end of the text before a "}", fails the block as well.
        if (child == nullptr || error)
            parsed = false;
        else
            nodes.push_back (child);
    }
    // The children are attached only once the block is complete. After a failure their pool still
    // owns them.
    if (parsed && ! nodes.empty())
        node->SetChildren (nodes);

    if (outermost)
        FinishUnpooled (parsed);
    return parsed;
}

TextTreeNode* TextTreeParser::ParseExpression()
{
    if (depth >= MaxDepth)
    {
        error = true;
        return nullptr;
    }

    ++depth;
    TextTreeNode* expression = ParseValue();
    // At most one "+" is taken. In a block, "1 + 2 + 3" leaves "+ 3" behind, which begins no node,
    // so ParseNodeValue keeps the whole line as text.
    if (expression != nullptr && PeekChar ('+'))
    {
        NextToken();
        TextTreeNode* second = ParseValue();
        if (second == nullptr)
        {
            expression = nullptr;
        }
        else
        {
            TextTreeNode* sum = NewNode ('+');
            sum->SetChildren ({ expression, second });
            expression = sum;
        }
    }
    --depth;
    return expression;
}

TextTreeNode* TextTreeParser::ParseValue()
{
    if (PeekChar ('['))
        return ParseList();

    // Signs written right before a word belong to its atom ("+5", "-inf", "+-5"), which its readers then take as a
    // number or not; a value that is no number must not make the whole text unreadable. A "+" with a blank after it
    // is a sum's, as before.
    const int32_t signsStart = SkipBlanks (position);
    int32_t wordStart = signsStart;
    while (wordStart < length && (data[wordStart] == '+' || data[wordStart] == '-'))
        ++wordStart;
    const bool signedWord = wordStart > signsStart && wordStart < length && IsWordStart (static_cast<uint8_t> (data[wordStart]));
    if (signedWord)
        position = wordStart;

    if (NextToken() == nullptr || ! IsNameToken (token))
        return nullptr;
    // NextToken read the bare word, so the signs are put back in front: "+-5" is read as "5" and
    // stored as "+-5".
    if (signedWord)
        token.insert (0, data + signsStart, static_cast<size_t> (wordStart - signsStart));

    TextTreeNode* atom = NewTextNode();
    // The first byte decides: "5" and "5 strings" become '#', while "-5", "+5" and ".5" stay 'i'.
    // Readers of numbers must therefore accept both kinds.
    if (IsDigit (static_cast<uint8_t> (token[0])))
        atom->kind = '#';

    if (PeekChar ('{'))
        return nullptr;
    if (! ExpectToken ("("))
        return atom;

    // A name with parentheses takes exactly two arguments, each a full expression, so "f(1)" and
    // "f(1, 2, 3)" both fail here.
    atom->kind = 'c';
    TextTreeNode* first = ParseExpression();
    if (first == nullptr || ! ExpectToken (","))
        return nullptr;
    TextTreeNode* second = ParseExpression();
    if (second == nullptr || ! ExpectToken (")"))
        return nullptr;
    atom->SetChildren ({ first, second });
    return atom;
}

TextTreeNode* TextTreeParser::ParseList()
{
    // Only a list directly in a node's value rescues its elements one by one. A nested list fails
    // as a whole, and the outer one keeps it as text: "[1, [2, 3%], 4]" gives "1", "[2, 3%]" and
    // "4".
    const bool ownElements = depth == valueDepth;
    NextToken();
    TextTreeNode* list = NewNode ('a');
    if (ExpectToken ("]"))
        return list;

    std::vector<TextTreeNode*> items;
    for (;;)
    {
        const int32_t start = SkipBlanks (position);
        const size_t madeBefore = Made().nodes.size();
        const int32_t countedBefore = nodeCount;
        TextTreeNode* item = ParseExpression();
        if (ownElements && ! error)
        {
            if (item != nullptr && item->kind != 'i' && item->kind != '#')
                item->written = std::make_unique<const std::string> (WrittenSpan (start, position));
            if (item == nullptr || ! (PeekChar (',') || PeekChar (']')))
            {
                // The end must lie at a "," or "]", or the list could not go on from there. An
                // empty element, as after the comma in "[1, ]", has no text to keep, so the list
                // fails.
                const int32_t end = EndOfUnreadValue (start, true);
                if (end > start && end < length && (data[end] == ',' || data[end] == ']'))
                    item = UnreadValueText (start, end, madeBefore, countedBefore);
            }
        }
        if (item == nullptr)
            return nullptr;
        items.push_back (item);
        if (ExpectToken ("]"))
            break;
        if (! ExpectToken (","))
            return nullptr;
    }
    list->SetChildren (items);
    return list;
}

//==============================================================================
std::string WrittenValueText (const TextTreeNode& value)
{
    // An atom has no written text because its name already is that text, with any quotes still on
    // it.
    return value.written != nullptr ? *value.written : value.name;
}

bool StripQuotes (std::string& text)
{
    // The size test keeps a single quote mark from counting as both the opening and the closing
    // one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    text = text.substr (1, text.size() - 2);
    return true;
}

bool StringEqualsCString (const std::string& text, const char* other)
{
    // The sizes are compared first, so a text with a NUL byte inside does not equal the part
    // before it.
    const size_t otherLength = std::strlen (other);
    return text.size() == otherLength && std::memcmp (text.data(), other, otherLength) == 0;
}

bool StringDiffers (const std::string& text, const char* other)
{
    return ! StringEqualsCString (text, other);
}

int ReadIntSetting (const TextTreeNode* node, const std::string& key, int defaultValue)
{
    if (node == nullptr)
        return defaultValue;

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        // A child of that name with another shape is passed over, and a later one may still
        // answer.
        if (child->name != key || child->childCount != 1)
            continue;
        const TextTreeNode* value = child->children[0];
        if (value->kind != '#' && value->kind != 'i')
            continue;
        int result = defaultValue;
        // The first atom found decides, even when it holds no integer. Only the leading integer
        // counts, so "12 dB" gives 12 and "3.7" gives 3.
        return ParseLeadingInt (value->name, result) ? result : defaultValue;
    }
    return defaultValue;
}

double ReadNumberSetting (const TextTreeNode* node, const std::string& key, double defaultValue)
{
    if (node == nullptr)
        return defaultValue;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child->name != key || child->childCount != 1)
            continue;
        const char kind = child->children[0]->kind;
        const std::string& text = child->children[0]->name;
        // A number with a sign or a leading point is a text atom ('i'), though the standard notation writes it;
        // another text is no number and is passed over like a value of another shape.
        const bool signedOrPoint = kind == 'i' && ! text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '.');
        if (kind != '#' && ! signedOrPoint)
            continue;
        double value = 0.0;
        // A number may be followed by a blank but not by more of a word: "12 dB" gives 12, while
        // "12dB" gives the default. So does "1e999", which is read as infinite.
        return ReadNumberText (text, value) > 0 && std::isfinite (value) ? value : defaultValue;
    }
    return defaultValue;
}

namespace
{
    // The number that begins text, and how many bytes it takes; 0 when none does. runOn: whether the number may be
    // followed by more of a word (a digit, a letter, a point, an underscore) or a sign, which then is no part of it.
    size_t ReadNumberPrefix (std::string_view text, double& value, bool runOn)
    {
        size_t start = 0;
        if (! text.empty() && text[0] == '+')
        {
            // A sign after the sign is none that from_chars would take after skipping the "+".
            if (text.size() > 1 && (text[1] == '-' || text[1] == '+'))
                return 0;
            start = 1;
        }
        const char* begin = text.data() + start;
        const char* end = text.data() + text.size();
        double read = 0.0;
        const auto result = std::from_chars (begin, end, read);
        // from_chars stores no value here but still sets ptr after the number, so its digits can
        // show which way it left the range: "1e-400" becomes 0 and "-1e400" becomes minus
        // infinity.
        if (result.ec == std::errc::result_out_of_range)
        {
            const bool negative = *begin == '-';
            read = DecimalExponentOf (negative ? begin + 1 : begin, result.ptr) < 0 ? (negative ? -0.0 : 0.0)
                                                                                   : (negative ? -HUGE_VAL : HUGE_VAL);
        }
        else if (result.ec != std::errc())
            return 0;
        // A number written in digits may run on into what follows it; a word (inf, nan) only ends where the word
        // does, or "information" would read as an infinity.
        const char* digits = *begin == '-' ? begin + 1 : begin;
        const bool word = digits < end && IsLetter (static_cast<uint8_t> (*digits));
        // For "5dB" the result is 0 bytes without runOn, and 1 byte with the value 5 with it. A
        // blank, a comma or a bracket after the number is fine either way.
        if (result.ptr != end && (! runOn || word)
            && (IsWordStart (static_cast<uint8_t> (*result.ptr)) || *result.ptr == '+' || *result.ptr == '-'))
            return 0;
        value = read;
        // Counted from the start of text, so a skipped "+" is included: "+5" takes 2 bytes.
        return static_cast<size_t> (result.ptr - text.data());
    }
}

size_t ReadNumberText (std::string_view text, double& value)
{
    return ReadNumberPrefix (text, value, false);
}

size_t ReadLeadingNumberText (std::string_view text, double& value)
{
    return ReadNumberPrefix (text, value, true);
}

int ParseIntOrZero (const TextTreeNode* node)
{
    int value = 0;
    // Reads the node's own name, not that of a child, so it is meant for a value node.
    return node != nullptr && ParseLeadingInt (node->name, value) ? value : 0;
}

bool ReadIntListSetting (const TextTreeNode* node, const std::string& key, std::vector<int32_t>& values)
{
    // An empty key counts as read, with nothing added to values.
    if (key.empty())
        return true;
    if (node == nullptr)
        return false;
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        if (child == nullptr || child->name != key || child->childCount != 1 || child->children[0] == nullptr
            || child->children[0]->kind != 'a')
            continue;
        const TextTreeNode& list = *child->children[0];
        // Numbers are added behind what values already holds. An element that is no integer still
        // takes its place as 0, so later ones keep their positions.
        for (int32_t e = 0; e < list.childCount; ++e)
        {
            int value = 0;
            if (list.children[e] == nullptr || ! ParseLeadingInt (list.children[e]->name, value))
                value = 0;
            values.push_back (value);
        }
        return true;
    }
    return false;
}

std::string ReadStringSetting (const TextTreeNode* node, const std::string& key, bool stripQuotes)
{
    if (node == nullptr || key.empty())
        return {};

    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const TextTreeNode* child = node->children[i];
        // The value may be of any kind, but GetText returns only its name: for "f(1, 2)" that is
        // "f".
        if (child->name == key && child->childCount == 1)
            return child->children[0]->GetText (stripQuotes);
    }
    return {};
}

bool IsIntegerValueAtMost (const TextTreeNode* node, int limit)
{
    if (node == nullptr || node->childCount != 1)
        return false;

    const std::string& text = node->children[0]->name;
    if (text.empty())
        return false;

    int64_t value = 0;
    for (const char c : text)
    {
        // A sign, a blank or a point makes the answer false, so only plain digits pass.
        if (! IsDigit (static_cast<uint8_t> (c)))
            return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is never above an int's range before the next
        // multiplication, and a long row of digits cannot overflow.
        if (value > limit)
            return false;
    }
    return true;
}
