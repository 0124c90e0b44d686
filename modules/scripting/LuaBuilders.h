#pragma once

struct lua_State;

// The library functions that build a string as long as their arguments ask, string.rep, string.format and
// table.concat, for a script whose calls keep to a time budget. LuaJIT's own run in C, where no hook reaches them: one
// string.rep("x", 3e7) holds the audio thread for tens of milliseconds, though it is handed two bytes and a number.
// These work out how long the string they build can be (concat walking the entries it joins) and have that charged
// before they build it; the charge raises a Lua error when the budget cannot pay it. Then LuaJIT's own function builds
// the string.
namespace LuaBuilders
{
    // Charges the making of a string of this many bytes (a count of table entries is charged as bytes too).
    using Charge = void (*) (lua_State*, double bytes);

    // Wraps rep and format in the string table and concat in the table table, at the given stack indexes.
    void Install (lua_State* lua, int stringTable, int tableTable, Charge charge);
}
