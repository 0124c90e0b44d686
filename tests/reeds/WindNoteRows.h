#pragma once

#include "tests/support/NoteFrameScript.h"

#include <string>
#include <vector>

// Note rows of the wind modules' tests: pressure 64 (about the breath knob's reach) and strike 90.
inline NoteRow WindRow (int32_t block, int32_t nid, int32_t age, int32_t string, float pitch)
{
    return { block, nid, age, string, (int32_t) pitch, pitch, 64.0f, 90.0f };
}

// One note held from block first to block last (age 1 at first).
inline std::vector<NoteRow> WindHeld (int32_t nid, float pitch, int32_t first, int32_t last, int32_t string = 0)
{
    std::vector<NoteRow> rows;
    for (int32_t b = first; b <= last; ++b)
        rows.push_back (WindRow (b, nid, b - first + 1, string, pitch));
    return rows;
}

inline bool Contains (const std::string& text, const std::string& line) { return text.find (line) != std::string::npos; }
