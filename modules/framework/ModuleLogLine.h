#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// The parts one after the other in the storage, the last cut where it ends; the length written. Texts said on the
// audio thread are put together so, where building a text must not allocate.
inline size_t JoinInto (std::span<char> storage, std::initializer_list<std::string_view> parts)
{
    size_t at = 0;
    for (const std::string_view part : parts)
    {
        const size_t n = std::min (part.size(), storage.size() - at);
        std::copy_n (part.data(), n, storage.data() + at);
        at += n;
    }
    return at;
}

// A module's line for the log, "Lua (host 6): text", written into storage of its own: a module that says something
// from the audio thread (a script switched off, an amp falling behind) must not allocate. A text too long is cut.
class ModuleLogLine
{
public:
    std::string_view Write (std::string_view kind, int32_t host, std::string_view text)
    {
        std::array<char, 16> number {};
        const char* end = std::to_chars (number.data(), number.data() + number.size(), host).ptr;
        return { line.data(), JoinInto (line, { kind, " (host ", { number.data(), end }, "): ", text }) };
    }

private:
    std::array<char, 640> line {};
};
