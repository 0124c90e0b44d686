#pragma once

#include <cstdint>
#include <string>

// One row of a selector list or browser column: what it shows, what choosing it acts on (a module or tracker name, or
// a file path), and the line count and text style it is drawn with. Leading "!" characters of the label only sort the
// row to the front; they are not shown.
struct BrowserEntry
{
    std::string label;
    std::string value;
    int32_t lineCount = 1;
    // 1 for headings, categories, group rows, files and blank separators; 0 for anything that can be chosen by name.
    int32_t textStyle = 1;

    bool operator== (const BrowserEntry&) const = default;
};
