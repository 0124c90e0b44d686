#pragma once

struct lua_State;

// The string library's pattern functions, find, match, gmatch and gsub, with Lua 5.1's patterns, for a script whose
// calls keep to a time budget. LuaJIT's own run in C, where no hook reaches them: one backtracking pattern could hold
// the audio thread for seconds. These count their steps (characters tried, pattern items, bytes compared) and every
// few thousand steps call the check, which raises a Lua error to end a call that has run out of time.
namespace LuaPatterns
{
    using Check = void (*) (lua_State*);

    // Replaces the four functions in the table at the given stack index.
    void Install (lua_State* lua, int table, Check check);
}
