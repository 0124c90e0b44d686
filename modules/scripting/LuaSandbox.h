#pragma once

#include "modules/scripting/LuaArena.h"

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

struct lua_State;
struct lua_Debug;

// A LuaJIT state for a user's script: memory from an arena of its own (where the build allows it), the JIT off so
// that every call keeps to its time budget, and the script in an environment of its own (_myEnv) that its prelude
// fills with what the script may use. The prelude runs first, in the state's full environment, with the given light
// userdata globals; the script's text (never compiled chunks) then runs in _myEnv as the chunk named "line".
class LuaSandbox
{
public:
    explicit LuaSandbox (size_t arenaBytes);
    ~LuaSandbox();
    LuaSandbox (const LuaSandbox&) = delete;
    LuaSandbox& operator= (const LuaSandbox&) = delete;

    // The light userdata globals, and _myEnv with the few names every script may use; false when no state could be
    // made (no memory).
    bool Open (std::initializer_list<std::pair<const char*, void*>> userData);
    // False with the Lua message on the stack top when the prelude or the script does not load or run.
    bool RunPrelude (const char* prelude, std::chrono::microseconds budget);
    bool RunScript (const std::string& text, std::chrono::microseconds budget);

    // A call into the state under the budget; false (the Lua message on the stack top) on failure, also when the
    // script caught the budget's error itself.
    bool Call (int arguments, int results, std::chrono::microseconds budget);

    lua_State* State() const { return lua; }

private:
    static void BudgetHook (lua_State* state, lua_Debug* debug);

    std::unique_ptr<LuaArena> arena;
    lua_State* lua = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool budgetTripped = false;
};
