#pragma once

#include <string>
#include <string_view>

// A name (a device, a font) as a quoted state-text value that reads back whole. The text reader knows no escapes and
// ends a quoted value at the next double quote, so the quote, the percent sign and line breaks are written as "%22",
// "%25", "%0A" and "%0D"; a NUL is dropped.
std::string QuoteName (std::string_view name);

// The name a quoted value (quotes already removed) stands for: those four escapes become their characters again, in
// either case of hex digit; any other percent sign stays as it is.
std::string UnquoteName (std::string_view value);
