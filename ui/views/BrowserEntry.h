#pragma once

#include <cstdint>
#include <string>

// One row of a selector list: what it shows, what choosing it acts on (a module or tracker name, or a file path),
// and the two text flags it is drawn with.
struct BrowserEntry
{
    std::string label;
    std::string value;
    int32_t firstTextFlag = 1;
    int32_t secondTextFlag = 0;
};
