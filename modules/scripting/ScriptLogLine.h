#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

// A script module's line for the log, "Lua (host 6): text", written into storage of its own: scripts are switched
// off on the audio thread, where building a text must not allocate. A text too long for the line is cut.
class ScriptLogLine
{
public:
    std::string_view Write (std::string_view kind, int32_t host, std::string_view text)
    {
        size_t at = 0;
        const auto append = [this, &at] (std::string_view part) {
            const size_t n = std::min (part.size(), line.size() - at);
            std::copy_n (part.data(), n, line.data() + at);
            at += n;
        };
        append (kind);
        append (" (host ");
        at = (size_t) (std::to_chars (line.data() + at, line.data() + line.size(), host).ptr - line.data());
        append ("): ");
        append (text);
        return { line.data(), at };
    }

private:
    std::array<char, 640> line {};
};
