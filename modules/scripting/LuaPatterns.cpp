/*
 * Fills a Lua table with find, match, gmatch and gsub functions whose matching work is counted and
 * whose gsub output is charged for. Install gives each function the two host callbacks as
 * upvalues, and each call sets up a MatchState on the C++ stack. Match walks the pattern and,
 * where there is a choice, has a helper try the rest of the pattern by calling Match again; a null
 * result means going back to the next choice. A match is the pointer to its end in the source, and
 * the captures left in the state are then pushed as Lua values. Lua errors leave these functions
 * without a normal return, so their memory is either on the C++ stack or owned by Lua.
 */
#include "modules/scripting/LuaPatterns.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
    constexpr int maxCaptures = 32;
    // How deep the matcher may recurse, as LuaJIT's own.
    constexpr int maxDepth = 200;
    // Steps between two checks of the budget.
    constexpr uint32_t stepsPerCheck = 4096;
    // A plain search skips this many bytes in the time it tries a pattern item.
    constexpr ptrdiff_t skippedBytesPerStep = 64;
    // Both markers are negative, so they cannot be confused with a real capture length, which is 0
    // or more.
    constexpr ptrdiff_t unfinished = -1;
    constexpr ptrdiff_t position = -2;
    // The characters that make find use the matcher. ')' and ']' are not among them, so find takes
    // the pattern "a)" as plain text.
    constexpr const char specials[] = "^$*+?.([%-";

    // A piece of the source, pointed to and not copied. length is a byte count, or unfinished
    // while the ')' has not been reached, or position for a "()" capture.
    struct Capture
    {
        const char* init;
        ptrdiff_t length;
    };

    // What one call shares among the matching functions. level counts the captures in use and
    // depth the nested Match calls; both are set to 0 before each attempt. steps runs on across
    // attempts, so that many short failures add up to a check too.
    struct MatchState
    {
        lua_State* lua;
        LuaPatterns::Check check;
        const char* sourceBegin;
        const char* sourceEnd;
        const char* patternEnd;
        int level = 0;
        int depth = 0;
        uint32_t steps = 0;
        Capture captures[maxCaptures];

        void Step (uint32_t count = 1)
        {
            steps += count;
            if (steps >= stepsPerCheck)
            {
                // The surplus is dropped: a single count of 10000 makes one check, not two.
                steps = 0;
                check (lua);
            }
        }

        [[noreturn]] void Fail (const char* text) const
        {
            // The text goes in as an argument, because some messages hold a '%' that would be read
            // as a format. luaL_error does not return, so callers need no code after Fail.
            luaL_error (lua, "%s", text);
            __builtin_unreachable();
        }
    };

    LuaPatterns::Check CheckOf (lua_State* lua, int index)
    {
        return reinterpret_cast<LuaPatterns::Check> (lua_touserdata (lua, index));
    }

    // What gsub builds: in a block of its own while it is short, then in a block of the state's memory, held at a slot
    // of the stack, that doubles as it fills. Every byte is charged before it is written, and so is every block before
    // it is taken and the string at the end before it is made.
    class Result
    {
    public:
        // heldAt must be an absolute index of a stack slot that exists and is kept free for the
        // block. data starts out pointing into the object itself, so a Result must not be copied
        // or moved.
        Result (lua_State* state, int heldAt, LuaPatterns::Charge chargeBytes)
            : lua (state), slot (heldAt), charge (chargeBytes)
        {
        }

        void Add (const char* text, size_t length)
        {
            if (length == 0)
                return;
            charge (lua, (double) length);
            // size never exceeds capacity, so this subtraction cannot wrap.
            if (capacity - size < length)
            {
                // With 1000 of 1024 bytes used, adding 100 grows to 2048, while adding 5000 grows
                // to 6000, as doubling would not hold it.
                const size_t grown = std::max (2 * capacity, size + length);
                charge (lua, (double) grown);
                auto* block = static_cast<char*> (lua_newuserdata (lua, grown));
                // The old bytes are copied before lua_replace, which drops the slot's hold on the
                // old block and lets Lua collect it. The replace also pops the new block, leaving
                // the stack as high as before.
                std::memcpy (block, data, size);
                lua_replace (lua, slot);
                data = block;
                capacity = grown;
            }
            std::memcpy (data + size, text, length);
            size += length;
        }

        // The value on the stack's top, as text, taken off it.
        void AddValue()
        {
            // The value stays on the stack until Add has copied it; popped earlier, the text could
            // be collected while Add takes a new block.
            size_t length = 0;
            const char* text = lua_tolstring (lua, -1, &length);
            Add (text, length);
            lua_pop (lua, 1);
        }

        void Push()
        {
            charge (lua, (double) size);
            lua_pushlstring (lua, data, size);
        }

    private:
        lua_State* lua;
        int slot;
        LuaPatterns::Charge charge;
        char start[1024];
        char* data = start;
        size_t size = 0;
        size_t capacity = sizeof (start);
    };

    // Classes are tested by ASCII value and do not depend on the locale; bytes from 128 up belong
    // to none of them.
    bool IsAscii (int c, int cls)
    {
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
        switch (cls)
        {
            case 'a': return upper || lower;
            case 'c': return c < 32 || c == 127;
            case 'd': return digit;
            case 'l': return lower;
            case 'p': return c > 32 && c < 127 && ! upper && ! lower && ! digit;
            case 's': return c == ' ' || (c >= '\t' && c <= '\r');
            case 'u': return upper;
            case 'w': return upper || lower || digit;
            case 'x': return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            case 'z': return c == 0;
            default: return false;
        }
    }

    bool MatchClass (int c, int cls)
    {
        const int lower = cls >= 'A' && cls <= 'Z' ? cls - 'A' + 'a' : cls;
        // After '%', a character that names no class stands for itself, so "%." matches a dot.
        // strchr also finds the terminator of its list, so a zero byte needs the test of its own.
        if (std::strchr ("acdlpsuwxz", lower) == nullptr || lower == 0)
            return cls == c;
        const bool found = IsAscii (c, lower);
        // A capital letter turns the class round: for '5', 'd' gives true and 'D' gives false.
        return lower != cls ? ! found : found;
    }

    // Returns the place just after one single-character item, where a repeat suffix may stand: for
    // "%a+" the '+', for "[a-z]*" the '*'. p must lie before the pattern's end.
    const char* ClassEnd (MatchState& ms, const char* p)
    {
        if (*p++ == '%')
        {
            if (p >= ms.patternEnd)
                ms.Fail ("malformed pattern (ends with '%')");
            return p + 1;
        }
        if (p[-1] == '[')
        {
            if (p < ms.patternEnd && *p == '^')
                ++p;
            // The first character of a set is taken as it is, even ']'.
            do
            {
                // The loop goes on when p reaches the end, so that this test raises the error
                // before a byte past the pattern is read.
                if (p >= ms.patternEnd)
                    ms.Fail ("malformed pattern (missing ']')");
                if (*p++ == '%' && p < ms.patternEnd)
                    ++p;
                ms.Step();
            } while (p >= ms.patternEnd || *p != ']');
            return p + 1;
        }
        return p;
    }

    // p at the set's '[', end at its ']'.
    bool MatchSet (MatchState& ms, int c, const char* p, const char* end)
    {
        // The answer for a hit; a '^' turns it round, so for "[^0-9]" the character '5' hits the
        // range and gives false.
        bool inside = true;
        if (p[1] == '^')
        {
            inside = false;
            ++p;
        }
        while (++p < end)
        {
            ms.Step();
            if (*p == '%')
            {
                ++p;
                if (MatchClass (c, (unsigned char) *p))
                    return inside;
            }
            else if (p[1] == '-' && p + 2 < end)
            {
                // A '-' makes a range only with a character on both sides inside the set. In
                // "[a-]" the ']' follows it, so 'a' and '-' are each taken as they are.
                p += 2;
                if ((unsigned char) p[-2] <= c && c <= (unsigned char) *p)
                    return inside;
            }
            else if ((unsigned char) *p == c)
                return inside;
        }
        return ! inside;
    }

    bool SingleMatch (MatchState& ms, const char* s, const char* p, const char* itemEnd)
    {
        // The end of the source matches no item, so the repeating callers can step forward without
        // a bounds test of their own.
        if (s >= ms.sourceEnd)
            return false;
        const int c = (unsigned char) *s;
        switch (*p)
        {
            case '.': return true;
            case '%': return MatchClass (c, (unsigned char) p[1]);
            case '[': return MatchSet (ms, c, p, itemEnd - 1);
            default: return (unsigned char) *p == c;
        }
    }

    const char* Match (MatchState& ms, const char* s, const char* p);

    // p is at the two delimiters. For "%b()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the
    // result points at 'd'. The closing one is tested first, so with two equal delimiters the next
    // one met ends the match.
    const char* MatchBalance (MatchState& ms, const char* s, const char* p)
    {
        if (p + 1 >= ms.patternEnd)
            ms.Fail ("missing arguments to '%b'");
        if (s >= ms.sourceEnd || *s != *p)
            return nullptr;
        const char open = p[0], close = p[1];
        int depth = 1;
        while (++s < ms.sourceEnd)
        {
            ms.Step();
            if (*s == close)
            {
                if (--depth == 0)
                    return s + 1;
            }
            else if (*s == open)
                ++depth;
        }
        return nullptr;
    }

    // Takes as many repeats as it can, then gives them back one by one until the rest of the
    // pattern fits. For "a*ab" on "aaab" it counts 3, fails on the rest, and succeeds with 2. A
    // count of 0 is tried last.
    const char* MaxExpand (MatchState& ms, const char* s, const char* p, const char* itemEnd)
    {
        ptrdiff_t count = 0;
        while (SingleMatch (ms, s + count, p, itemEnd))
        {
            ++count;
            ms.Step();
        }
        for (; count >= 0; --count)
            if (const char* end = Match (ms, s + count, itemEnd + 1))
                return end;
        return nullptr;
    }

    // Tries the rest of the pattern first and takes one more character only when that fails, so
    // "<.->" on "<i><b>" stops at the first '>'.
    const char* MinExpand (MatchState& ms, const char* s, const char* p, const char* itemEnd)
    {
        for (;;)
        {
            if (const char* end = Match (ms, s, itemEnd + 1))
                return end;
            if (! SingleMatch (ms, s, p, itemEnd))
                return nullptr;
            ++s;
        }
    }

    const char* StartCapture (MatchState& ms, const char* s, const char* p, ptrdiff_t what)
    {
        if (ms.level >= maxCaptures)
            ms.Fail ("too many captures");
        // The capture is entered before the rest is matched, because the rest may close it or
        // refer to it. If the rest fails, the level goes back down so that the next choice finds
        // the captures as they were.
        ms.captures[ms.level] = { s, what };
        ++ms.level;
        const char* end = Match (ms, s, p);
        if (end == nullptr)
            --ms.level;
        return end;
    }

    const char* EndCapture (MatchState& ms, const char* s, const char* p)
    {
        // A ')' closes the latest capture still open: in "((a)b)" the first one closes capture 2.
        // Position captures carry another marker and are passed over.
        int open = ms.level - 1;
        while (open >= 0 && ms.captures[open].length != unfinished)
            --open;
        if (open < 0)
            ms.Fail ("invalid pattern capture");
        ms.captures[open].length = s - ms.captures[open].init;
        const char* end = Match (ms, s, p);
        // Opened again on failure, so that a retry with a longer or shorter match can close it
        // anew.
        if (end == nullptr)
            ms.captures[open].length = unfinished;
        return end;
    }

    const char* MatchCapture (MatchState& ms, const char* s, int digit)
    {
        // '1' means index 0. '0' gives -1 and fails, as does a capture that is not there yet or is
        // still open.
        const int index = digit - '1';
        if (index < 0 || index >= ms.level || ms.captures[index].length == unfinished)
            ms.Fail ("invalid capture index");
        const auto length = (size_t) ms.captures[index].length;
        ms.Step ((uint32_t) (length / 16));
        // The remaining length is compared first, so that memcmp does not read beyond the source.
        if ((size_t) (ms.sourceEnd - s) >= length && std::memcmp (ms.captures[index].init, s, length) == 0)
            return s + length;
        return nullptr;
    }

    // Matches the pattern from p at s and returns the match's end, or null. Plain items are
    // handled in the loop; captures and repeats recurse for the rest of the pattern, and their
    // result is final, so they leave the loop. The exits go through the single decrement of depth
    // at the end; an error skips it, but each attempt starts at 0.
    const char* Match (MatchState& ms, const char* s, const char* p)
    {
        if (++ms.depth > maxDepth)
            ms.Fail ("pattern too complex");
        ms.Step();
        for (;;)
        {
            if (p == ms.patternEnd)
                break;
            if (*p == '(')
            {
                // "()" is a capture of the position alone, complete at once, so both characters
                // are skipped.
                s = p + 1 < ms.patternEnd && p[1] == ')' ? StartCapture (ms, s, p + 2, position)
                                                          : StartCapture (ms, s, p + 1, unfinished);
                break;
            }
            if (*p == ')')
            {
                s = EndCapture (ms, s, p + 1);
                break;
            }
            // Only a '$' at the very end is an anchor; elsewhere it drops through and is matched
            // as an ordinary character.
            if (*p == '$' && p + 1 == ms.patternEnd)
            {
                s = s == ms.sourceEnd ? s : nullptr;
                break;
            }
            if (*p == '%' && p + 1 < ms.patternEnd && p[1] == 'b')
            {
                s = MatchBalance (ms, s, p + 2);
                if (s == nullptr)
                    break;
                // Skips '%', 'b' and the two delimiters.
                p += 4;
                continue;
            }
            if (*p == '%' && p + 1 < ms.patternEnd && p[1] == 'f')
            {
                p += 2;
                if (p >= ms.patternEnd || *p != '[')
                    ms.Fail ("missing '[' after '%f' in pattern");
                const char* itemEnd = ClassEnd (ms, p);
                // Outside the source, both neighbours count as a zero byte, so "%f[%w]" can match
                // before a word at the very start. In "(quick" it matches between '(' and 'q', and
                // s does not move.
                const int previous = s == ms.sourceBegin ? 0 : (unsigned char) s[-1];
                const int current = s < ms.sourceEnd ? (unsigned char) *s : 0;
                if (! MatchSet (ms, previous, p, itemEnd - 1) && MatchSet (ms, current, p, itemEnd - 1))
                {
                    p = itemEnd;
                    continue;
                }
                s = nullptr;
                break;
            }
            if (*p == '%' && p + 1 < ms.patternEnd && p[1] >= '0' && p[1] <= '9')
            {
                s = MatchCapture (ms, s, (unsigned char) p[1]);
                if (s == nullptr)
                    break;
                p += 2;
                continue;
            }
            const char* itemEnd = ClassEnd (ms, p);
            const bool matched = SingleMatch (ms, s, p, itemEnd);
            // A zero stands for no suffix, so the item at the pattern's end falls through to the
            // plain case.
            const char suffix = itemEnd < ms.patternEnd ? *itemEnd : 0;
            if (suffix == '?')
            {
                // Tries with the character first; if the rest then fails, the loop goes on without
                // it, at the same s.
                if (const char* end = matched ? Match (ms, s + 1, itemEnd + 1) : nullptr)
                {
                    s = end;
                    break;
                }
                p = itemEnd + 1;
                continue;
            }
            if (suffix == '*')
            {
                s = MaxExpand (ms, s, p, itemEnd);
                break;
            }
            if (suffix == '+')
            {
                // The first repeat is already known to match, so MaxExpand starts after it and may
                // add none.
                s = matched ? MaxExpand (ms, s + 1, p, itemEnd) : nullptr;
                break;
            }
            if (suffix == '-')
            {
                s = MinExpand (ms, s, p, itemEnd);
                break;
            }
            if (! matched)
            {
                s = nullptr;
                break;
            }
            // One plain character is consumed without recursion, so long literal patterns do not
            // use up maxDepth.
            ++s;
            p = itemEnd;
            ms.Step();
        }
        --ms.depth;
        return s;
    }

    void PushCapture (MatchState& ms, int i, const char* s, const char* e)
    {
        // i counts from 0. A pattern without captures acts as if it had one, the whole match from
        // s to e, so index 0 is valid then and others fail.
        if (i >= ms.level)
        {
            if (i != 0)
                ms.Fail ("invalid capture index");
            lua_pushlstring (ms.lua, s, (size_t) (e - s));
            return;
        }
        const Capture& capture = ms.captures[i];
        if (capture.length == unfinished)
            ms.Fail ("unfinished capture");
        // Lua counts from 1: a position capture at the source's first byte gives 1.
        if (capture.length == position)
            lua_pushinteger (ms.lua, capture.init - ms.sourceBegin + 1);
        else
            lua_pushlstring (ms.lua, capture.init, (size_t) capture.length);
    }

    int PushCaptures (MatchState& ms, const char* s, const char* e)
    {
        // A null s says that the whole match is not wanted, as in find, which has pushed its
        // bounds already. Then a pattern without captures pushes nothing.
        const int count = ms.level == 0 && s != nullptr ? 1 : ms.level;
        luaL_checkstack (ms.lua, count, "too many captures");
        for (int i = 0; i < count; ++i)
            PushCapture (ms, i, s, e);
        return count;
    }

    // sourceBegin is the start of the whole string even when the search begins further on, so that
    // positions count from there and "%f" can look at the byte before the search.
    MatchState Start (lua_State* lua, LuaPatterns::Check check, const char* source, size_t sourceLength,
                      const char* patternEnd)
    {
        MatchState ms {};
        ms.lua = lua;
        ms.check = check;
        ms.sourceBegin = source;
        ms.sourceEnd = source + sourceLength;
        ms.patternEnd = patternEnd;
        return ms;
    }

    bool HasSpecials (const char* pattern, size_t length)
    {
        // The first zero byte or special decides. strchr would find its own terminator for a zero
        // byte, so that is tested apart, and it ends the scan with the answer no.
        for (size_t i = 0; i < length; ++i)
            if (pattern[i] == 0 || std::strchr (specials, pattern[i]) != nullptr)
                return pattern[i] != 0;
        return false;
    }

    // A plain search, its comparisons and the bytes it skips counted as steps.
    const char* FindPlain (MatchState& ms, const char* s, size_t length, const char* pattern, size_t patternLength)
    {
        if (patternLength == 0)
            return s;
        // Also keeps the subtraction below from wrapping.
        if (patternLength > length)
            return nullptr;
        // The last place where the pattern still fits: 10 bytes and a pattern of 3 give s + 7.
        // Looking for the first byte no further than this keeps the memcmp inside the source.
        const char* last = s + (length - patternLength);
        while (s <= last)
        {
            const char* from = s;
            s = static_cast<const char*> (std::memchr (s, pattern[0], (size_t) (last - s) + 1));
            ms.Step ((uint32_t) (((s == nullptr ? last + 1 : s) - from) / skippedBytesPerStep));
            if (s == nullptr)
                return nullptr;
            ms.Step ((uint32_t) (1 + patternLength / 16));
            if (std::memcmp (s + 1, pattern + 1, patternLength - 1) == 0)
                return s;
            ++s;
        }
        return nullptr;
    }

    int FindOrMatch (lua_State* lua, bool find)
    {
        size_t length = 0, patternLength = 0;
        const char* s = luaL_checklstring (lua, 1, &length);
        const char* pattern = luaL_checklstring (lua, 2, &patternLength);
        lua_Integer init = luaL_optinteger (lua, 3, 1);
        // A negative start counts from the end: -3 in a string of 10 becomes 8, which is offset 7.
        // Starts before the string become offset 0, those beyond it the end, where an empty match
        // is still possible.
        if (init < 0)
            init += (lua_Integer) length + 1;
        init = init < 1 ? 0 : init - 1;
        if ((size_t) init > length)
            init = (lua_Integer) length;
        MatchState ms = Start (lua, CheckOf (lua, lua_upvalueindex (1)), s, length, pattern + patternLength);
        if (find && (lua_toboolean (lua, 4) || ! HasSpecials (pattern, patternLength)))
        {
            if (const char* at = FindPlain (ms, s + init, length - (size_t) init, pattern, patternLength))
            {
                // The bounds are 1-based and inclusive: a pattern of 3 bytes at offset 4 gives 5
                // and 7.
                lua_pushinteger (lua, at - s + 1);
                lua_pushinteger (lua, at - s + (lua_Integer) patternLength);
                return 2;
            }
            lua_pushnil (lua);
            return 1;
        }
        const bool anchored = patternLength > 0 && *pattern == '^';
        const char* p = anchored ? pattern + 1 : pattern;
        const char* from = s + init;
        do
        {
            // A failed attempt must not leave captures or depth to the next one.
            ms.level = ms.depth = 0;
            if (const char* end = Match (ms, from, p))
            {
                if (! find)
                    return PushCaptures (ms, from, end);
                lua_pushinteger (lua, from - s + 1);
                // The 0-based end just past the match equals the 1-based index of its last byte,
                // so nothing is added.
                lua_pushinteger (lua, end - s);
                return PushCaptures (ms, nullptr, nullptr) + 2;
            }
        } while (from++ < ms.sourceEnd && ! anchored);
        lua_pushnil (lua);
        return 1;
    }

    int Find (lua_State* lua)
    {
        return FindOrMatch (lua, true);
    }

    int MatchFunction (lua_State* lua)
    {
        return FindOrMatch (lua, false);
    }

    // One step of the iterator; its upvalues are the source, the pattern, the check and the offset
    // to go on from. A leading '^' is not taken as an anchor here but matched as a character. No
    // result ends the loop in Lua.
    int GmatchStep (lua_State* lua)
    {
        size_t length = 0, patternLength = 0;
        const char* s = lua_tolstring (lua, lua_upvalueindex (1), &length);
        const char* pattern = lua_tolstring (lua, lua_upvalueindex (2), &patternLength);
        MatchState ms = Start (lua, CheckOf (lua, lua_upvalueindex (3)), s, length, pattern + patternLength);
        for (const char* from = s + lua_tointeger (lua, lua_upvalueindex (4)); from <= ms.sourceEnd; ++from)
        {
            ms.level = ms.depth = 0;
            if (const char* end = Match (ms, from, pattern))
            {
                // An empty match moves on by one, so that the next call does not find it again.
                lua_pushinteger (lua, end - s + (end == from ? 1 : 0));
                lua_replace (lua, lua_upvalueindex (4));
                return PushCaptures (ms, from, end);
            }
        }
        return 0;
    }

    int Gmatch (lua_State* lua)
    {
        // The checks also turn numbers into strings in place, so that GmatchStep finds strings in
        // its upvalues.
        luaL_checkstring (lua, 1);
        luaL_checkstring (lua, 2);
        // Drops extra arguments, so that the four values on the stack are the upvalues in the
        // order that GmatchStep reads.
        lua_settop (lua, 2);
        lua_pushvalue (lua, lua_upvalueindex (1));
        lua_pushinteger (lua, 0);
        lua_pushcclosure (lua, &GmatchStep, 4);
        return 1;
    }

    // Expands the escapes of a replacement string: "%0" is the whole match, "%1" to "%9" are
    // captures, and '%' before another character gives that character. With the match "ab", "<%0>"
    // gives "<ab>".
    void AddReplacementText (MatchState& ms, Result& result, const char* s, const char* e)
    {
        size_t length = 0;
        const char* text = lua_tolstring (ms.lua, 3, &length);
        // The text between escapes goes in whole.
        size_t plain = 0;
        for (size_t i = 0; i < length; ++i)
        {
            ms.Step();
            // A '%' as the last character has nothing to escape and stays in the text.
            if (text[i] != '%' || i + 1 == length)
                continue;
            result.Add (text + plain, i - plain);
            const char c = text[++i];
            plain = i + 1;
            if (c < '0' || c > '9')
                result.Add (&c, 1);
            else if (c == '0')
                result.Add (s, (size_t) (e - s));
            else
            {
                // Without captures in the pattern, "%1" is index 0 and gives the whole match.
                PushCapture (ms, c - '1', s, e);
                result.AddValue();
            }
        }
        result.Add (text + plain, length - plain);
    }

    void AddReplacement (MatchState& ms, Result& result, const char* s, const char* e)
    {
        lua_State* lua = ms.lua;
        switch (lua_type (lua, 3))
        {
            case LUA_TNUMBER:
            case LUA_TSTRING:
                AddReplacementText (ms, result, s, e);
                return;
            case LUA_TFUNCTION:
            {
                lua_pushvalue (lua, 3);
                // The function gets the captures as arguments, or the whole match when there are
                // none.
                const int count = PushCaptures (ms, s, e);
                lua_call (lua, count, 1);
                break;
            }
            default:
                // A table is looked up by the first capture, or by the whole match when there are
                // none.
                PushCapture (ms, 0, s, e);
                lua_gettable (lua, 3);
                break;
        }
        // nil or false keeps the matched text as it was; the match still counts.
        if (! lua_toboolean (lua, -1))
        {
            lua_pop (lua, 1);
            result.Add (s, (size_t) (e - s));
            return;
        }
        // Numbers pass too, since lua_isstring accepts what can be turned into text.
        if (! lua_isstring (lua, -1))
            luaL_error (lua, "invalid replacement value (a %s)", luaL_typename (lua, -1));
        result.AddValue();
    }

    // Walks the source once, replacing up to "most" matches, and returns the new string and the
    // number of matches. With 0 or less the source comes back unchanged with a count of 0.
    int Gsub (lua_State* lua)
    {
        size_t length = 0, patternLength = 0;
        const char* source = luaL_checklstring (lua, 1, &length);
        const char* pattern = luaL_checklstring (lua, 2, &patternLength);
        const int replacement = lua_type (lua, 3);
        // The default cannot cut a run short: an empty pattern on "abc" matches before each letter
        // and at the end, 4 times.
        const lua_Integer most = luaL_optinteger (lua, 4, (lua_Integer) length + 1);
        luaL_argcheck (lua, replacement == LUA_TNUMBER || replacement == LUA_TSTRING || replacement == LUA_TFUNCTION
                                || replacement == LUA_TTABLE,
                       3, "string/function/table expected");
        const bool anchored = patternLength > 0 && *pattern == '^';
        const char* p = anchored ? pattern + 1 : pattern;
        MatchState ms = Start (lua, CheckOf (lua, lua_upvalueindex (1)), source, length, pattern + patternLength);
        // Fixes the arguments at slots 1 to 4, so that slot 5 is the one Result holds its block
        // in. The source and pattern stay on the stack, which keeps their pointers valid while
        // replacement functions run.
        lua_settop (lua, 4);
        lua_pushnil (lua);
        Result result (lua, 5, reinterpret_cast<LuaPatterns::Charge> (lua_touserdata (lua, lua_upvalueindex (2))));
        const char* s = source;
        // The source from here to s is kept as it is, added when a replacement or the end comes.
        const char* kept = source;
        lua_Integer count = 0;
        while (count < most)
        {
            ms.level = ms.depth = 0;
            const char* end = Match (ms, s, p);
            if (end != nullptr)
            {
                ++count;
                result.Add (kept, (size_t) (s - kept));
                AddReplacement (ms, result, s, end);
                kept = end;
            }
            // An empty match, or none, must still move on by one byte, which stays in the kept
            // text; otherwise the loop would stand still. Replacing "b*" by "x" in "abc" gives
            // "xaxxcx" with 4 matches.
            if (end != nullptr && end > s)
                s = end;
            else if (s < ms.sourceEnd)
                ++s;
            else
                break;
            if (anchored)
                break;
        }
        // Adds what follows the last match, which is the whole source when nothing matched.
        result.Add (kept, (size_t) (ms.sourceEnd - kept));
        result.Push();
        lua_pushinteger (lua, count);
        return 2;
    }
}

void LuaPatterns::Install (lua_State* lua, int table, Check check, Charge charge)
{
    // The pushes below would shift a relative index, so it is made absolute: -1 with 5 values on
    // the stack becomes 5.
    table = table < 0 ? lua_gettop (lua) + table + 1 : table;
    const std::pair<const char*, lua_CFunction> functions[] {
        { "find", &Find }, { "match", &MatchFunction }, { "gmatch", &Gmatch }, { "gsub", &Gsub }
    };
    for (const auto& [name, function] : functions)
    {
        // The order matters: the functions read check from upvalue 1 and charge from upvalue 2.
        // They travel as light userdata, so Lua neither owns nor frees them.
        lua_pushlightuserdata (lua, reinterpret_cast<void*> (check));
        lua_pushlightuserdata (lua, reinterpret_cast<void*> (charge));
        lua_pushcclosure (lua, function, 2);
        lua_setfield (lua, table, name);
    }
}
