#pragma once

#include <string>

// ASCII case is ignored; an empty text starts and ends with nothing.
bool StartsWithIgnoreCase (const std::string& text, const std::string& prefix);
bool EndsWithIgnoreCase (const std::string& text, const std::string& suffix);
bool EqualsIgnoreCase (const std::string& text, const std::string& other);
bool ContainsIgnoreCase (const std::string& text, const std::string& part);
