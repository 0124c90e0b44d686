/*
 * Writes names as quoted values and reads them back, with percent escapes for the characters that
 * would break the value.
 */
#include "state/QuotedName.h"

namespace
{
    int HexDigit (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
}

std::string QuoteName (std::string_view name)
{
    std::string quoted;
    quoted.reserve (name.size() + 2);
    quoted += '"';
    for (const char c : name)
    {
        switch (c)
        {
            case '"': quoted += "%22"; break;
            // Escaping the percent sign itself keeps the two ways consistent: a name holding "%22"
            // is written as "%2522" and comes back as "%22", not as a quote.
            case '%': quoted += "%25"; break;
            case '\n': quoted += "%0A"; break;
            case '\r': quoted += "%0D"; break;
            case 0: break;
            default: quoted += c; break;
        }
    }
    quoted += '"';
    return quoted;
}

std::string UnquoteName (std::string_view value)
{
    std::string name;
    name.reserve (value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        // Two characters must follow, so a "%2" at the end is copied as it stands.
        if (value[i] == '%' && i + 2 < value.size())
        {
            const int high = HexDigit (value[i + 1]);
            const int low = HexDigit (value[i + 2]);
            const int code = high >= 0 && low >= 0 ? high * 16 + low : -1;
            // Other codes are left alone: "%41" stays "%41".
            if (code == '"' || code == '%' || code == '\n' || code == '\r')
            {
                name += static_cast<char> (code);
                i += 2;
                continue;
            }
        }
        name += value[i];
    }
    return name;
}
