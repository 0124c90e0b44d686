#include "modules/scripting/LuaSandbox.h"

#include "modules/scripting/LuaBuilders.h"
#include "modules/scripting/LuaCallCharges.h"
#include "modules/scripting/LuaPatterns.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace
{
    thread_local LuaSandbox* budgetOwner = nullptr;
    // Instructions between two looks at the clock, a few microseconds of the interpreter's time.
    constexpr int hookInterval = 4000;

    // What every script may use besides its module's toolkit: a few library names and copies of math, table and
    // string (without string.dump), so that a script changes nothing of the state's own. Strings' methods come from
    // the copy as well. A sort without an order of its own is given one in Lua, and table.maxn, which walks a table's
    // keys that no charge for its entries counts, runs in Lua: there the budget's hook reaches them.
    const char* const sandboxBase = R"lua(
local env = _myEnv
local function Copy(library, except)
    local copy = {}
    for k, v in pairs(library) do
        if k ~= except then copy[k] = v end
    end
    return copy
end
env.pairs, env.ipairs, env.next, env.unpack = pairs, ipairs, next, unpack
env.type, env.select, env.pcall, env.xpcall = type, select, pcall, xpcall
env.tostring, env.tonumber = tostring, tonumber
env.math, env.table, env.string = Copy(math), Copy(table), Copy(string, "dump")
local sort = table.sort
local function Less(a, b) return a < b end
env.table.sort = function(list, order) return sort(list, order or Less) end
local maxn = table.maxn
env.table.maxn = function(t)
    if type(t) ~= "table" then return maxn(t) end
    local most = 0
    for key in pairs(t) do
        if type(key) == "number" and key > most then most = key end
    end
    return most
end
getmetatable("").__index = env.string
env.print = function() end
)lua";
}

std::chrono::nanoseconds LuaSandbox::ThreadCpuTime()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec);
}

LuaSandbox::LuaSandbox (size_t arenaBytes)
{
#if QUORVANE_LUAJIT_TAKES_ALLOCATOR
    arena = std::make_unique<LuaArena> (arenaBytes);
    lua = lua_newstate (&LuaArena::Allocate, arena.get());
#else
    (void) arenaBytes;
    lua = luaL_newstate();
#endif
}

LuaSandbox::~LuaSandbox()
{
    if (lua != nullptr)
        lua_close (lua);
}

bool LuaSandbox::Open (std::initializer_list<std::pair<const char*, void*>> userData)
{
    if (lua == nullptr)
        return false;
    luaL_openlibs (lua);
    // Count hooks do not fire in compiled traces: the budget needs the interpreter.
    luaJIT_setmode (lua, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook (lua, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, hookInterval);
    for (const auto& [name, pointer] : userData)
    {
        lua_pushlightuserdata (lua, pointer);
        lua_setglobal (lua, name);
    }
    lua_newtable (lua);
    lua_setglobal (lua, "_myEnv");
    if (luaL_loadbuffer (lua, sandboxBase, std::strlen (sandboxBase), "sandbox") != 0 || lua_pcall (lua, 0, 0, 0) != 0)
    {
        lua_settop (lua, 0);
        return false;
    }
    lua_getglobal (lua, "_myEnv");
    lua_getfield (lua, -1, "string");
    LuaPatterns::Install (lua, -1, &LuaSandbox::CheckBudget);
    lua_getfield (lua, -2, "table");
    LuaBuilders::Install (lua, -2, -1, &LuaSandbox::ChargeBudget);
    lua_pop (lua, 2);
    LuaCallCharges::Install (lua, -1, &LuaSandbox::ChargeBudget);
    lua_pop (lua, 1);
    return true;
}

bool LuaSandbox::RunPrelude (const char* prelude, std::chrono::microseconds budget)
{
    return luaL_loadbuffer (lua, prelude, std::strlen (prelude), "prelude") == 0 && Call (0, 0, budget);
}

bool LuaSandbox::RunScript (const std::string& text, std::chrono::microseconds budget)
{
    // Text only: compiled chunks could step outside the script's environment.
    if (luaL_loadbufferx (lua, text.data(), text.size(), "line", "t") != 0)
        return false;
    lua_getfield (lua, LUA_GLOBALSINDEX, "_myEnv");
    lua_setfenv (lua, -2);
    return Call (0, 0, budget);
}

void LuaSandbox::RunOutOfTime (lua_State* state)
{
    // From here every instruction fails, so a script that catches the error cannot run on.
    if (! budgetTripped)
        lua_sethook (state, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, 1);
    budgetTripped = true;
    // The line is the script's, however many library functions lie between it and the check.
    lua_Debug place {};
    int level = 0;
    while (lua_getstack (state, level, &place) != 0
           && (lua_getinfo (state, "Sl", &place) == 0 || place.currentline <= 0))
        ++level;
    luaL_where (state, level);
    lua_pushstring (state, outOfTimeText);
    lua_concat (state, 2);
    lua_error (state);
    __builtin_unreachable();
}

void LuaSandbox::BudgetHook (lua_State* state, lua_Debug*)
{
    CheckBudget (state);
}

void LuaSandbox::CheckBudget (lua_State* state)
{
    LuaSandbox* owner = budgetOwner;
    if (owner == nullptr)
        return;
    owner->unlooked = std::chrono::nanoseconds (0);
    if (owner->budgetTripped || ThreadCpuTime() >= owner->deadline)
        owner->RunOutOfTime (state);
}

void LuaSandbox::ChargeBudget (lua_State* state, double bytes)
{
    LuaSandbox* owner = budgetOwner;
    if (owner == nullptr || bytes <= 0)
        return;
    // Past a day's worth the charge is the same to any budget.
    const auto charge = std::chrono::nanoseconds ((int64_t) std::min (bytes * nanosecondsPerByte, 1e14));
    owner->deadline -= charge;
    owner->unlooked += charge;
    if (owner->unlooked >= chargesBetweenLooks)
        CheckBudget (state);
}

void LuaSandbox::StartBudget (std::chrono::microseconds budget)
{
    if (budgetTripped)
        lua_sethook (lua, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, hookInterval);
    budgetTripped = false;
    remaining = budget;
    given = budget;
    spent = std::chrono::nanoseconds (0);
}

bool LuaSandbox::Defines (const char* function) const
{
    lua_getfield (lua, LUA_GLOBALSINDEX, "_myEnv");
    lua_getfield (lua, -1, function);
    const bool defined = lua_isfunction (lua, -1);
    lua_pop (lua, 2);
    return defined;
}

bool LuaSandbox::Call (int arguments, int results, std::chrono::microseconds budget)
{
    StartBudget (budget);
    return Call (arguments, results);
}

bool LuaSandbox::Call (int arguments, int results)
{
    if (budgetTripped || remaining <= std::chrono::nanoseconds (0))
    {
        budgetTripped = true;
        lua_pop (lua, arguments + 1);
        lua_pushstring (lua, outOfTimeText);
        return false;
    }
    // Only the calls' own time is the script's: what the host does between them is not.
    const auto start = ThreadCpuTime();
    deadline = start + remaining;
    unlooked = std::chrono::nanoseconds (0);
    LuaSandbox* const previous = budgetOwner;
    budgetOwner = this;
    const bool ok = lua_pcall (lua, arguments, results, 0) == 0;
    budgetOwner = previous;
    // The call's own time and what it was charged for what its library calls read and built.
    const auto end = ThreadCpuTime();
    spent += end - start;
    remaining = deadline - end;
    if (ok && budgetTripped)
    {
        lua_pop (lua, results);
        lua_pushstring (lua, outOfTimeText);
        return false;
    }
    return ok;
}
