#pragma once

struct lua_State;

// The string library's pattern functions, find, match, gmatch and gsub, with Lua 5.1's patterns, for a script whose
// calls keep to a time budget. LuaJIT's own run in C, where no hook reaches them: one backtracking pattern could hold
// the audio thread for seconds. These count their steps (characters tried, pattern items, bytes compared) and every
// few thousand steps call the check, which raises a Lua error to end a call that has run out of time. gsub has what it
// builds charged before it writes it, each replacement as it goes: LuaJIT's buffer joined ever longer strings where
// neither the hook nor a charge came between, so that replacements of 1 MB held the audio thread for 20 to 55 ms.
namespace LuaPatterns
{
    using Check = void (*) (lua_State*);
    // Charges the writing of this many bytes, raising a Lua error when the budget cannot pay.
    using Charge = void (*) (lua_State*, double bytes);

    // Replaces the four functions in the table at the given stack index.
    void Install (lua_State* lua, int table, Check check, Charge charge);
}
