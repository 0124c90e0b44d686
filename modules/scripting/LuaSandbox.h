#pragma once

#include "modules/scripting/LuaArena.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

struct lua_State;
struct lua_Debug;

// A LuaJIT state for a user's script: memory from an arena of its own (where the build allows it), the JIT off so
// that the budget's hook reaches every instruction, the string library's pattern functions counting their steps
// against the budget too, every library function charged for what it is handed before it runs (and the functions
// that build long strings for what they build), and the script in an environment of its own (_myEnv) that its
// prelude fills with what the script may use. The prelude runs first, in the state's full environment, with the given
// light userdata globals; the script's text (never compiled chunks) then runs in _myEnv as the chunk named "line".
//
// Time is counted on the calling thread's CPU clock, so a script is not charged for the time the thread was
// preempted. A budget covers every call made until the next one starts, their own time together: one for each block
// of audio, whatever the number of calls in it.
class LuaSandbox
{
public:
    static constexpr const char* outOfTimeText = "the script ran out of time";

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

    // A budget of CPU time for the calls that follow.
    void StartBudget (std::chrono::microseconds budget);
    // A call (the function and its arguments on the stack) under the running budget; false (the Lua message on the
    // stack top) on failure, also when the script caught the budget's error itself. A call that finds the budget
    // spent fails without running.
    bool Call (int arguments, int results);
    // A call under a budget of its own.
    bool Call (int arguments, int results, std::chrono::microseconds budget);
    // Whether the budget ran out since it started.
    bool RanOutOfTime() const { return budgetTripped; }
    // How far the calls since the budget started ran past it on the thread's CPU clock, their own time only (0 within
    // it): what was charged but refused ran for no time.
    std::chrono::nanoseconds Overrun() const { return std::max (spent - given, std::chrono::nanoseconds (0)); }

    lua_State* State() const { return lua; }
    // Whether the script defines the function a module calls by that name.
    bool Defines (const char* function) const;

    // This thread's CPU time.
    static std::chrono::nanoseconds ThreadCpuTime();

    // What reading or making one byte of a string is charged: what LuaJIT takes to build a long one into arena memory
    // not touched before (it writes the string and then copies it into its string table; 10 MB took 14 ms), and
    // more than upper, lower or tonumber take to walk one (1.0 to 1.2 ns).
    static constexpr double nanosecondsPerByte = 1.5;
    // Charges wait for the hook's next look at the clock, or for this much of them together: a look costs more than
    // a small charge, and what they stand for is done by then.
    static constexpr std::chrono::microseconds chargesBetweenLooks { 20 };

private:
    static void BudgetHook (lua_State* state, lua_Debug* debug);
    // Raises the budget's error when the running call's budget is spent.
    static void CheckBudget (lua_State* state);
    // Takes what a library function reads or makes from the running call's budget, raising the budget's error when it
    // cannot pay.
    static void ChargeBudget (lua_State* state, double bytes);
    [[noreturn]] void RunOutOfTime (lua_State* state);

    std::unique_ptr<LuaArena> arena;
    lua_State* lua = nullptr;
    // What is left of the budget, and when the running call spends it.
    std::chrono::nanoseconds remaining { 0 };
    std::chrono::nanoseconds deadline { 0 };
    // The budget as given, and the calls' own time since.
    std::chrono::nanoseconds given { 0 };
    std::chrono::nanoseconds spent { 0 };
    // Charged since the clock was last looked at.
    std::chrono::nanoseconds unlooked { 0 };
    bool budgetTripped = false;
};
