#pragma once

#include "modules/scripting/LuaBuilders.h"

struct lua_State;

// Every library function a script can reach, for a script whose calls keep to a time budget. LuaJIT's own run in C,
// where no hook reaches them: one s:upper() of a 4 MB string takes 5 ms, and a loop of them held the audio thread for
// a second between two looks at the clock. Each C function of the script's environment and of its library tables is
// wrapped so that, before it runs, it is charged for what it reads or moves of what it is handed: s:byte(i, j) and
// s:sub(i, j) the bytes of their range, table.insert the entries it shifts, unpack the values of its range, upper,
// lower, reverse and tonumber the whole of their string; the pattern functions count their own steps, and rep, format
// and concat are charged for what they build (LuaBuilders). A function not known here is charged for the whole of
// every string and table it is handed. After it returns it is charged for the
// values it gives back. A charge the budget cannot pay raises a Lua error instead of the call.
namespace LuaCallCharges
{
    // What handing a function one table entry or taking one value back is charged, as bytes of a string: LuaJIT
    // moves an entry of table.insert in 1.4 ns and returns a value of unpack in 1.9 ns.
    constexpr double valueBytes = 2;

    // Wraps every C function of the table at the given stack index, and of the tables it holds.
    void Install (lua_State* lua, int table, LuaBuilders::Charge charge);
}
