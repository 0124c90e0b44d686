#pragma once

#include "common/OfflineWait.h"
#include "modules/scripting/LuaArena.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

struct lua_State;
struct lua_Debug;

// A LuaJIT state for a user's script: memory from an arena of its own (where the build allows it), the JIT off so
// that the budget's hook reaches every instruction, the string library's pattern functions counting their steps
// against the budget too, every library function charged for what it reads, moves or builds in C before it runs, every
// byte the state allocates while the script runs charged as it is made, and the script in an environment of its own
// (_myEnv) that its prelude fills with what the script may use. The prelude runs first, in the state's full
// environment, with the given light userdata globals; the script's text (never compiled chunks) then runs in _myEnv as
// the chunk named "line".
//
// Time is counted on the calling thread's CPU clock, so a script is not charged for the time the thread was
// preempted. A budget covers every call made until the next one starts, their own time together: one for each block
// of audio, whatever the number of calls in it, and one for the whole of a script's loading.
//
// Whatever the host does with the state that could allocate runs inside a protected call: a state that cannot get
// memory outside one ends the process (Lua's panic), which on the audio thread takes the user's session with it.
//
// LuaJIT's collector never runs by itself, since its pace knows nothing of the arena's end and its steps inside a call
// would hold the script's instructions: it runs in CollectGarbage after the calls, paid from what they left of the
// budget. After a block's calls (StartBlockBudget) it takes LuaJIT's small steps, as many as the script's allocations
// owe to end each cycle before the arena's end; after a script's loading (off the audio thread) a whole cycle, whose
// time paces the blocks'. One step marks a whole table, which for a table of hundreds of thousands of entries takes
// milliseconds, and LuaJIT cannot cut it: a script whose steps have taken longer than a block may hold has them taken
// on the collector's thread (StartCollector) between blocks, as is the full collection a script waits for. The state
// goes there and back by atomics, used by one thread at a time; a live block that comes while the thread holds it
// does not touch it, and its script is not called, and an offline block waits for it. The collector's time beyond what the
// calls left, on either thread, and beyond the budgets of the blocks it held the state through, is owed and paid
// from what the calls of the blocks after it leave before it runs again: a script's memory work never makes its
// calls late, and takes no more than its budget over time. Offline no time paces it: a whole collection runs once
// the script has made an eighth of the arena, or half the room the last one left, so that a render does not depend
// on the machine's load.
//
// A full arena fails a call with outOfMemoryText only once a full collection found the script holding its memory to
// within an eighth of the arena of its end. A collection cannot run inside an allocation, where LuaJIT's objects may
// stand half made. Outside blocks the first allocation that finds the arena full goes into the host's room, and the
// script's next instruction (or its next call's start) collects whole, raising the refusal there when the memory is
// held; allocations past the end are then refused until the memory goes back below that, and the call after a refusal
// collects first, for what the script let go since (a fill it caught). In a block that allocation fails, as does one
// the arena cannot place, and the call ends: the script waits, its calls not run, while the collector takes the full
// collection after the block (in steps over the blocks that follow, without its thread); then it plays on, or its
// next call is refused, as is the next call that again finds a block the arena cannot place.
class LuaSandbox
{
public:
    static constexpr const char* outOfTimeText = "the script ran out of time";
    static constexpr const char* outOfMemoryText = "the script ran out of memory";

    explicit LuaSandbox (size_t arenaBytes);
    ~LuaSandbox();
    LuaSandbox (const LuaSandbox&) = delete;
    LuaSandbox& operator= (const LuaSandbox&) = delete;

    // The light userdata globals, and _myEnv with the few names every script may use; false when no state could be
    // made (no memory).
    bool Open (std::initializer_list<std::pair<const char*, void*>> userData);
    // Under the running budget; false with the Lua message on the stack top when the prelude or the script does not
    // load or run.
    bool RunPrelude (const char* prelude);
    bool RunScript (const std::string& text);

    // Off the audio thread, once the script has loaded: starts the thread that takes the collector's long steps and
    // the full collections a script waits for; false when none could start, and they run after the calls.
    bool StartCollector();

    // A budget of CPU time for the calls that follow, off the audio thread and never while the collector's thread
    // holds the state: a collection may run whole inside a call.
    void StartBudget (std::chrono::microseconds budget);
    // The audio thread, at a block's start: the budget of the block's calls, and of the collector's work after them;
    // on a live stream no collection runs whole. False while the collector's thread holds the state: the block must
    // not touch it, and its script is not called. Offline the block waits for the thread (false only when the wait
    // timed out).
    bool StartBlockBudget (std::chrono::microseconds budget, bool offline = false);
    // A call (the function and its arguments on the stack, pushed without making anything: a value the host holds)
    // under the running budget; false (the Lua message on the stack top) on failure, also when the script caught the
    // budget's error itself. A call that finds the budget spent fails without running. The function named is the
    // script's own that the call runs, none for the host's or the prelude's own.
    bool Call (int arguments, int results, const char* function = nullptr);
    // The same for a function the host looks up and arguments it makes: build (a callable given the state) pushes the
    // function and its arguments and returns how many arguments it pushed. It runs inside the call's protection, so
    // that a full arena fails the call, and what it makes is the call's: charged, and kept from the arena's last bytes,
    // as what the script makes.
    template <typename Build>
    bool Call (int results, const char* function, Build&& build)
    {
        HostWork work { &Run<std::remove_reference_t<Build>>, Address (build), results, true };
        return CallHostWork (work, function);
    }
    // Host work on the state between calls, reading what a call returned, inside a protected call of its own: step (a
    // callable given the state) finds the given values, taken from the stack's top, at 1 and up. Not charged, and
    // free to use the arena's last bytes. False, with the Lua message on the stack top, when it failed.
    template <typename Step>
    bool Protect (int given, Step&& step) const
    {
        HostWork work { &Run<std::remove_reference_t<Step>>, Address (step), 0, false };
        return ProtectHostWork (given, work);
    }
    // The collector's work after the calls, paid from what they left of the budget (see the class). After a live
    // block's calls it may hand the state to the collector's thread: nothing may touch it until the next block starts.
    void CollectGarbage();
    // Whether the script waits in a block for a full collection to end: its calls fail without running, and no
    // failure of theirs is the script's.
    bool AwaitsCollection() const { return collectionRounds > 0; }
    // The script's memory by the arena's own count, and the arena's size (LuaJIT's count, and the size the arena
    // would have had, which bounds it the same way, where the state has no arena).
    size_t MemoryUsed() const;
    size_t MemoryCapacity() const { return capacity; }
    // Whether the calls' budget ran out since it started: the calls after it do not run.
    bool RanOutOfTime() const { return budgetTripped; }
    // How far the calls since the budget started ran past it on the thread's CPU clock, their own time only (0 within
    // it): what was charged but refused ran for no time.
    std::chrono::nanoseconds Overrun() const { return std::max (spent - given, std::chrono::nanoseconds (0)); }
    // The script's function whose call took the most of the budget since it started, time and charges together; none
    // when no call of a named function ran.
    const char* CostliestFunction() const { return costliest; }

    lua_State* State() const { return lua; }
    // Whether the script defines the function a module calls by that name.
    bool Defines (const char* function) const;
    // Pushes the script's function of that name (nil when it defines none), or the function its prelude keeps in
    // _entries under that name: for a call's build.
    static void PushScriptFunction (lua_State* state, const char* name);
    static void PushPreludeFunction (lua_State* state, const char* name);

    // This thread's CPU time.
    static std::chrono::nanoseconds ThreadCpuTime();

    // What reading, moving or making one byte is charged: what LuaJIT takes to build a long string into arena memory
    // not touched before (it writes the string and then copies it into its string table; 10 MB took 14 ms), and more
    // than upper, lower or tonumber take to walk one (1.0 to 1.2 ns).
    static constexpr double nanosecondsPerByte = 1.5;
    // Charges wait for the hook's next look at the clock, or for this much of them together: a look costs more than
    // a small charge, and what they stand for is done by then.
    static constexpr std::chrono::microseconds chargesBetweenLooks { 20 };

private:
    // What a protected call of the host's runs: its work, and then, for a call, the function the work pushed.
    struct HostWork
    {
        int (*run) (lua_State*, void*);
        void* work;
        int results;
        bool calls;
    };
    template <typename Work>
    static void* Address (Work& work)
    {
        return const_cast<void*> (static_cast<const void*> (&work));
    }
    template <typename Work>
    static int Run (lua_State* state, void* work)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&, lua_State*>>)
        {
            (*static_cast<Work*> (work)) (state);
            return 0;
        }
        else
            return (*static_cast<Work*> (work)) (state);
    }
    static int RunHostWork (lua_State* state);
    bool CallHostWork (HostWork& work, const char* function);
    bool ProtectHostWork (int given, HostWork& work) const;
    static int OpenProtected (lua_State* state);
    // One of the texts kept in the registry, pushed without making it again.
    void PushKept (int reference) const;
    // A failure for want of memory says so in the sandbox's words.
    void NameFailure (int status) const;

    static void BudgetHook (lua_State* state, lua_Debug* debug);
    // Raises the budget's error when the running call's budget is spent.
    static void CheckBudget (lua_State* state);
    // Whether the script's calls may take that many bytes more, leaving the host its room.
    bool ScriptHasRoom (size_t bytes) const;
    // Within an eighth of the arena of the script's room's end: after a full collection, the script holds its memory.
    bool MemoryNearlyFull() const;
    // A full collection, inside a call or a protected call of the host's.
    void CollectFully (lua_State* state);
    // After a full collection: the script plays on, or what it holds is refused.
    void EndFullCollection();
    // In a block: the running call ends at the script's next instruction, and the script waits for a full collection;
    // placing when the arena could not place a block that the count had room for.
    void AwaitCollection (bool placing);
    class Collector;
    // The cycle under way ended, then a whole one: inside a protected call.
    void CollectWhole (lua_State* state);
    // Steps, inside a protected call: one at least for a full collection the script waits for, and then, for it or for
    // the steps owed, as many as goOn allows.
    template <typename GoOn>
    void CollectSteps (lua_State* state, GoOn&& goOn);
    // A live block's collector, after its calls: on this thread, or handed to the collector's.
    void CollectAfterBlock();
    // The collector's thread, holding the state.
    void CollectHandedOver();
    // Whether a step of the last cycle or of this one took longer than a block may hold past its budget.
    bool StepsRunLong() const;
    // Offline: whether the script has made what a whole collection is due for.
    bool WholeCollectionDue() const;
    // The steps' time the bytes made since the collector last ran owe, in a block.
    void OweSteps();
    // One step of LuaJIT's collector, timed; true when it ended a cycle.
    bool Step (lua_State* state);
    // A cycle ended, by steps or whole.
    void EndCycle();
    // Whether the running budget has more than this left on the thread's clock.
    bool TimeLeft (std::chrono::nanoseconds margin);
    size_t ScriptRoom() const;
    void Look (lua_State* state, std::chrono::nanoseconds wall);
    // Takes what a library function reads or makes from the running call's budget, raising the budget's error when it
    // cannot pay.
    static void ChargeBudget (lua_State* state, double bytes);
    // lua_Alloc in front of the state's own: what the running call allocates is charged.
    static void* ChargedAllocate (void* sandbox, void* block, size_t oldSize, size_t newSize);
    [[noreturn]] void RunOutOfTime (lua_State* state);
    // The hook's next look after this many instructions.
    void LookAfter (int instructions);

    std::unique_ptr<LuaArena> arena;
    size_t capacity = 0;
    lua_State* lua = nullptr;
    // Registry references, made when the state opens: the function that runs the host's work, and the texts of a
    // failure for time and for memory.
    int hostWorkFunction = 0;
    int outOfTimeMessage = 0;
    int outOfMemoryMessage = 0;
    // The state's own allocator (lua_Alloc).
    void* (*allocate) (void*, void*, size_t, size_t) = nullptr;
    void* allocator = nullptr;
    // What is left of the budget, and when the running call spends it.
    std::chrono::nanoseconds remaining { 0 };
    std::chrono::nanoseconds deadline { 0 };
    // The budget as given, and the calls' own time since.
    std::chrono::nanoseconds given { 0 };
    std::chrono::nanoseconds spent { 0 };
    // Charged since the clock was last looked at.
    std::chrono::nanoseconds unlooked { 0 };
    // The last reading of the thread's CPU clock and the wall clock beside it, and the wall clock at the hook's last
    // look.
    std::chrono::nanoseconds cpuAtReading { 0 };
    std::chrono::nanoseconds wallAtReading { 0 };
    std::chrono::nanoseconds wallAtLook { 0 };
    // Instructions between the hook's looks; 0 before the hook is set.
    int lookInterval = 0;
    bool budgetTripped = false;
    // Whether the running budget is a block's.
    bool blockBudget = false;
    // A full collection due at the call's next instruction, for an allocation let into the host's room (with the
    // refusal it stands for still to raise), or before the next call, for one refused; and whether the last one left
    // the script no room.
    bool collectionDue = false;
    bool refusalDue = false;
    // The running call's next instruction raised that refusal.
    bool refusalRaised = false;
    bool collectionBeforeCall = false;
    bool memoryHeld = false;
    // Cycle ends the full collection a script waits for in a block still needs: the cycle under way when it began to
    // wait, which may have marked what it let go since as held, and then a whole one.
    int collectionRounds = 0;
    // Whether the script waits because the arena could not place a block of its, and whether its wait ended with the
    // memory not held: the same failure in its next call is refused.
    bool waitingToPlace = false;
    bool placingAfterWait = false;
    // The collector's cycle: whether one is under way, the memory when it began and its steps' time so far, and the
    // same of the last whole one (no time before one was timed).
    bool cycleRunning = false;
    size_t cycleMemory = 0;
    std::chrono::nanoseconds cycleTime { 0 };
    size_t lastCycleMemory = 0;
    std::chrono::nanoseconds lastCycleTime { 0 };
    // Bytes allocated since the collector last ran, and the steps' time the allocations owe (below 0 for steps taken
    // ahead of them).
    size_t allocatedSinceCollection = 0;
    std::chrono::nanoseconds owedTime { 0 };
    // The longest step of the cycle under way and of the last whole one.
    std::chrono::nanoseconds longestStep { 0 };
    std::chrono::nanoseconds lastCycleLongestStep { 0 };
    // Bytes allocated since the last cycle ended, and the script's room that cycle left.
    size_t allocatedSinceCycle = 0;
    size_t roomAfterCycle = 0;
    // The collector's time that neither the calls' leftover nor the budgets of the blocks it held the state through
    // paid for, still to come off what later calls leave.
    std::chrono::nanoseconds owedByCollector { 0 };
    bool offlineBlock = false;
    // The collector's thread and the hand-over. The audio thread's: whether it handed the state over and has not taken
    // it back, what the calls had left of the budget then, and the budgets of the blocks since. The collector's,
    // written before it hands the state back: its time.
    std::unique_ptr<Collector> collector;
    std::atomic<bool> collectorHolds { false };
    bool handedOver = false;
    std::chrono::nanoseconds leftAtHandOver { 0 };
    std::chrono::nanoseconds heldBlocksBudget { 0 };
    std::chrono::nanoseconds collectorTime { 0 };
    OfflineWait offlineWait;
    const char* costliest = nullptr;
    std::chrono::nanoseconds costliestCost { 0 };
};
