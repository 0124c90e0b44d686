/*
 * Converts between the tab-separated note list and TruthNote records. Reading goes line by line,
 * splits the fields and checks them as it converts; one bad line abandons the whole list. Writing
 * uses the same column order and marks an absent pitch, or an absent attack ahead of a string,
 * with "-", which the reader takes back as empty.
 */
#include "tools/track_offline/TruthNotes.h"

#include <charconv>
#include <cmath>

namespace
{
    // Keeps empty fields, so columns hold their positions: two tabs in a row give an empty field
    // between them. The loop runs while start equals the line's length too, which is how a
    // trailing tab yields a last empty field.
    std::vector<std::string_view> SplitFields (std::string_view line)
    {
        std::vector<std::string_view> fields;
        size_t start = 0;
        while (start <= line.size())
        {
            const size_t tab = line.find ('\t', start);
            const size_t end = tab == std::string_view::npos ? line.size() : tab;
            fields.push_back (line.substr (start, end - start));
            start = end + 1;
        }
        return fields;
    }

    // Trims spaces and carriage returns, then requires the conversion to use up the field: "60x"
    // fails, and so does "60.5" when Number is int. An empty field fails as well. from_chars
    // accepts "inf" and "nan" for a double, which is why callers test isfinite themselves.
    template <typename Number>
    bool ReadNumber (std::string_view field, Number& value)
    {
        while (! field.empty() && (field.back() == ' ' || field.back() == '\r'))
            field.remove_suffix (1);
        while (! field.empty() && field.front() == ' ')
            field.remove_prefix (1);
        const auto result = std::from_chars (field.data(), field.data() + field.size(), value);
        return result.ec == std::errc() && result.ptr == field.data() + field.size();
    }

    void AppendNumber (std::string& text, double value, int decimals)
    {
        char field[64];
        // to_chars ignores the locale, so the decimal mark stays a point, and it writes no
        // terminator; result.ptr marks the end of the text.
        const auto result = std::to_chars (field, field + sizeof (field), value, std::chars_format::fixed, decimals);
        text.append (field, result.ptr);
    }
}

std::optional<std::vector<TruthNote>> ParseNoteList (std::string_view text, std::string& error)
{
    std::vector<TruthNote> notes;
    int lineNumber = 0;
    while (! text.empty())
    {
        const size_t newline = text.find ('\n');
        std::string_view line = text.substr (0, newline);
        text = newline == std::string_view::npos ? std::string_view {} : text.substr (newline + 1);
        ++lineNumber;
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        if (line.empty() || line.front() == '#')
            continue;

        const auto fields = SplitFields (line);
        TruthNote note;
        bool valid = fields.size() >= 3 && fields.size() <= 6 && ReadNumber (fields[0], note.onset)
                     && ReadNumber (fields[1], note.offset) && ReadNumber (fields[2], note.key);
        if (valid && fields.size() >= 4 && fields[3] != "-")
        {
            double pitch = 0.0;
            valid = ReadNumber (fields[3], pitch) && std::isfinite (pitch);
            note.pitch = pitch;
        }
        else if (valid)
        {
            // Three columns mean a steady note at its key; a "-" in the fourth means the pitch
            // moves, so it stays empty.
            note.pitch = fields.size() == 3 ? std::optional<double> (note.key) : std::nullopt;
        }
        if (valid && fields.size() >= 5 && fields[4] != "-")
        {
            double attack = 0.0;
            // An attack may coincide with the onset but not precede it.
            valid = ReadNumber (fields[4], attack) && std::isfinite (attack) && attack >= note.onset;
            note.attack = attack;
        }
        if (valid && fields.size() == 6)
        {
            int string = 0;
            valid = ReadNumber (fields[5], string) && string >= 0 && string <= 5;
            note.string = string;
        }
        valid = valid && std::isfinite (note.onset) && std::isfinite (note.offset) && note.offset >= note.onset
                && note.key >= 0 && note.key <= 127;
        if (! valid)
        {
            error = "line " + std::to_string (lineNumber) + " is not onset, offset, key [, pitch [, attack [, string]]]";
            return std::nullopt;
        }
        notes.push_back (note);
    }
    return notes;
}

std::string FormatNoteList (const std::vector<TruthNote>& notes)
{
    std::string text;
    for (const auto& note : notes)
    {
        AppendNumber (text, note.onset, 6);
        text += '\t';
        AppendNumber (text, note.offset, 6);
        text += '\t';
        text += std::to_string (note.key);
        text += '\t';
        if (note.pitch)
            AppendNumber (text, *note.pitch, 4);
        else
            text += '-';
        // A known string forces the attack column out even when it is empty, since the string has
        // to land in the sixth field.
        if (note.attack || note.string)
        {
            text += '\t';
            if (note.attack)
                AppendNumber (text, *note.attack, 6);
            else
                text += '-';
        }
        if (note.string)
        {
            text += '\t';
            text += std::to_string (*note.string);
        }
        text += '\n';
    }
    return text;
}
