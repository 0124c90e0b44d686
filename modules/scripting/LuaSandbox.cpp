#include "modules/scripting/LuaSandbox.h"

#include <lua.hpp>
#include <luajit.h>

#include <cstring>

namespace
{
    thread_local LuaSandbox* budgetOwner = nullptr;
    // Instructions between two looks at the clock.
    constexpr int hookInterval = 1000;

    // What every script may use besides its module's toolkit: a few library names and copies of math, table and
    // string (without string.dump), so that a script changes nothing of the state's own.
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
env.print = function() end
)lua";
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

void LuaSandbox::BudgetHook (lua_State* state, lua_Debug*)
{
    LuaSandbox* owner = budgetOwner;
    if (owner == nullptr || std::chrono::steady_clock::now() < owner->deadline)
        return;
    // From here every instruction fails, so a script that catches the error cannot run on.
    if (! owner->budgetTripped)
        lua_sethook (state, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, 1);
    owner->budgetTripped = true;
    luaL_error (state, "the script ran out of time");
}

bool LuaSandbox::Call (int arguments, int results, std::chrono::microseconds budget)
{
    budgetOwner = this;
    budgetTripped = false;
    deadline = std::chrono::steady_clock::now() + budget;
    const bool ok = lua_pcall (lua, arguments, results, 0) == 0;
    budgetOwner = nullptr;
    if (budgetTripped)
        lua_sethook (lua, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, hookInterval);
    if (ok && budgetTripped)
    {
        lua_pop (lua, results);
        lua_pushstring (lua, "the script ran out of time");
        return false;
    }
    return ok;
}
