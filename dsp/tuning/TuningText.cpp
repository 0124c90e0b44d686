/*
 * Loads a small text file whole and cuts it into trimmed lines, whose first words the two parsers
 * turn into numbers. The lines are views into the caller's text, so the string from ReadTuningFile
 * has to outlive them. File trouble is thrown as TuningError, while a word that is no number only
 * gives false.
 */
#include "dsp/tuning/TuningText.h"

#include "dsp/tuning/TuningError.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace tuning
{
    namespace
    {
        // Carriage return counts as blank, so lines ending in "\r\n" come out without it.
        bool IsBlank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

        std::string_view Trimmed (std::string_view s)
        {
            while (! s.empty() && IsBlank (s.front()))
                s.remove_prefix (1);
            while (! s.empty() && IsBlank (s.back()))
                s.remove_suffix (1);
            return s;
        }

        std::string_view FirstWord (std::string_view line)
        {
            line = Trimmed (line);
            size_t end = 0;
            while (end < line.size() && ! IsBlank (line[end]))
                ++end;
            return line.substr (0, end);
        }
    }

    std::string ReadTuningFile (const std::filesystem::path& path)
    {
        // With an error code, a missing file ends in TuningError below instead of a
        // filesystem_error.
        std::error_code error;
        const auto size = std::filesystem::file_size (path, error);
        if (error || ! std::filesystem::is_regular_file (path, error))
            throw TuningError ("cannot open " + path.string());
        if (size > maxTuningFileBytes)
            throw TuningError ("file too large: " + path.string());
        std::ifstream stream (path, std::ios::binary);
        if (! stream)
            throw TuningError ("cannot open " + path.string());
        std::string text (static_cast<size_t> (size), '\0');
        stream.read (text.data(), static_cast<std::streamsize> (size));
        // A read that comes up short, as when the file shrank after the size was taken, keeps only
        // the bytes received, not the zero filling behind them.
        text.resize (static_cast<size_t> (stream.gcount()));
        return text;
    }

    std::vector<std::string_view> TuningLines (std::string_view text, bool keepFirstBlank)
    {
        std::vector<std::string_view> lines;
        size_t start = 0;
        while (start <= text.size())
        {
            auto end = text.find ('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            const auto raw = text.substr (start, end - start);
            const auto line = Trimmed (raw);
            // The mark is looked for before trimming, so " ! x" is an ordinary line.
            const bool comment = ! raw.empty() && raw.front() == '!';
            // A blank line is kept only as the very first result and only if a line break ends it:
            // "! c\n\n12\n" gives "" and "12" with keepFirstBlank, otherwise just "12".
            if (! comment && (! line.empty() || (keepFirstBlank && lines.empty() && end < text.size())))
                lines.push_back (line);
            start = end + 1;
        }
        return lines;
    }

    bool ParseLeadingInteger (std::string_view line, long long& value)
    {
        const auto word = FirstWord (line);
        const auto* end = word.data() + word.size();
        const auto result = std::from_chars (word.data(), end, value);
        // The whole word has to be used up: "12 notes" gives 12, "12x" fails.
        return ! word.empty() && result.ec == std::errc() && result.ptr == end;
    }

    bool ParseLeadingDecimal (std::string_view line, double& value)
    {
        auto word = FirstWord (line);
        // from_chars takes a minus sign but no plus, so a leading plus is removed first.
        if (! word.empty() && word.front() == '+')
            word.remove_prefix (1);
        const auto* end = word.data() + word.size();
        // Fixed format stops at an exponent, so "1e3" is refused by the end check.
        const auto result = std::from_chars (word.data(), end, value, std::chars_format::fixed);
        return ! word.empty() && result.ec == std::errc() && result.ptr == end;
    }
}
