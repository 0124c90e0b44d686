#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// The parts one after the other in the storage, the last cut where it ends; the length written. Texts of a script
// that fails on the audio thread are put together so, where building a text must not allocate.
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

// A script module's line for the log, "Lua (host 6): text", written into storage of its own: scripts are switched
// off on the audio thread, where building a text must not allocate. A text too long for the line is cut.
class ScriptLogLine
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
