/*
 * Folds only A to Z before comparing byte by byte, so no locale plays a part and bytes of UTF-8
 * letters outside ASCII must match exactly.
 */
#include "modules/framework/IgnoreCase.h"

#include <algorithm>

namespace
{
    char LowerAscii (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; }

    bool SameIgnoringCase (char a, char b) { return LowerAscii (a) == LowerAscii (b); }
}

bool StartsWithIgnoreCase (const std::string& text, const std::string& prefix)
{
    // The size check must come first: std::equal reads prefix.size() characters of text unchecked.
    return ! text.empty() && text.size() >= prefix.size()
        && std::equal (prefix.begin(), prefix.end(), text.begin(), SameIgnoringCase);
}

bool EndsWithIgnoreCase (const std::string& text, const std::string& suffix)
{
    // Walks both strings backwards, so "A.WAV" matches ".wav" from the last letter.
    return ! text.empty() && text.size() >= suffix.size()
        && std::equal (suffix.rbegin(), suffix.rend(), text.rbegin(), SameIgnoringCase);
}

bool EqualsIgnoreCase (const std::string& text, const std::string& other)
{
    return text.size() == other.size() && std::equal (text.begin(), text.end(), other.begin(), SameIgnoringCase);
}

bool ContainsIgnoreCase (const std::string& text, const std::string& part)
{
    // An empty part is found in any text but an empty one, where begin() already equals end().
    return std::search (text.begin(), text.end(), part.begin(), part.end(), SameIgnoringCase) != text.end();
}
