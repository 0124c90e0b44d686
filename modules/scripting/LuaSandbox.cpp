#include "modules/scripting/LuaSandbox.h"

#include "modules/scripting/LuaBuilders.h"
#include "modules/scripting/LuaCallCharges.h"
#include "modules/scripting/LuaPatterns.h"

#include <lua.hpp>
#include <luajit.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <semaphore>
#include <utility>

namespace
{
    thread_local LuaSandbox* budgetOwner = nullptr;
    // Instructions between two looks at the clock at most, a microsecond or two of the interpreter's time. A look
    // reads the wall clock alone unless the deadline could have passed, so that looking often costs little.
    constexpr int mostInstructionsBetweenLooks = 256;
    // A stretch between two looks longer than this held instructions that take long (a .. of long strings, which
    // LuaJIT builds without a call the budget could charge, and without allocating when it makes a string it made
    // before): the hook looks again at the next instruction, and waits twice as long after each quick stretch.
    constexpr std::chrono::microseconds slowStretch { 50 };
    // The name of the script's chunk, which its messages show.
    constexpr const char* scriptChunk = "line";
    // Arena memory a script's calls, and what the host makes for them, leave to the host's own work between calls:
    // reading what they returned, the collector's steps.
    constexpr size_t hostReserve = 512 * 1024;
    // A block's collector takes no step with less than this left of the budget: a step takes a few microseconds, or
    // tens where it sweeps long strings.
    constexpr std::chrono::microseconds stepMargin { 100 };
    // What a cycle of the collector is taken to cost before one was timed, for each MiB LuaJIT counts: 400,000 small
    // tables (38 MiB) took 47 ms, 36 MiB of 1 KB strings 12 ms.
    constexpr std::chrono::microseconds cycleTimePerMiB { 1500 };

    // What every script may use besides its module's toolkit: a few library names and copies of math, table and
    // string (without string.dump), so that a script changes nothing of the state's own. Strings' methods come from
    // the copy as well. A sort without an order of its own is given one in Lua, and table.maxn, which walks a table's
    // keys that no charge for its entries counts, runs in Lua: there the budget's hook reaches them. xpcall's handler
    // runs once the call has failed and unwound: LuaJIT's own runs it where the error was raised, which for the
    // budget's error is inside the count hook, where no hook fires, so that a handler that looped held the thread for
    // good.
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
env.type, env.select, env.pcall = type, select, pcall
local function Handled(handler, ok, ...)
    if ok then return true, ... end
    local handled, result = pcall(handler, (...))
    if handled then return false, result end
    return false, "error in error handling"
end
env.xpcall = function(f, handler, ...)
    if type(handler) ~= "function" then
        error("bad argument #2 to 'xpcall' (function expected, got " .. type(handler) .. ")", 2)
    end
    return Handled(handler, pcall(f, ...))
end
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

namespace
{
    // Read without a system call, where the thread's CPU clock takes one.
    std::chrono::nanoseconds WallTime()
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec);
    }
}

LuaSandbox::LuaSandbox (size_t arenaBytes) : capacity (arenaBytes)
{
#if QUORVANE_LUAJIT_TAKES_ALLOCATOR
    arena = std::make_unique<LuaArena> (arenaBytes);
    lua = lua_newstate (&LuaArena::Allocate, arena.get());
#else
    lua = luaL_newstate();
#endif
    if (arena != nullptr)
        capacity = arena->Capacity();
    if (lua != nullptr)
    {
        allocate = lua_getallocf (lua, &allocator);
        lua_setallocf (lua, &LuaSandbox::ChargedAllocate, this);
    }
}

LuaSandbox::~LuaSandbox()
{
    // Before the state goes: the thread may hold it.
    collector.reset();
    if (lua != nullptr)
        lua_close (lua);
}

namespace
{
    struct Opening
    {
        LuaSandbox* sandbox;
        std::initializer_list<std::pair<const char*, void*>> userData;
    };
}

bool LuaSandbox::Open (std::initializer_list<std::pair<const char*, void*>> userData)
{
    if (lua == nullptr)
        return false;
    Opening opening { this, userData };
    if (lua_cpcall (lua, &LuaSandbox::OpenProtected, &opening) != 0)
    {
        lua_settop (lua, 0);
        return false;
    }
    return true;
}

int LuaSandbox::OpenProtected (lua_State* state)
{
    const auto& opening = *static_cast<const Opening*> (lua_touserdata (state, 1));
    LuaSandbox& self = *opening.sandbox;
    lua_settop (state, 0);
    lua_gc (state, LUA_GCSTOP, 0);
    luaL_openlibs (state);
    // Count hooks do not fire in compiled traces: the budget needs the interpreter.
    luaJIT_setmode (state, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    self.LookAfter (mostInstructionsBetweenLooks);
    lua_pushcfunction (state, &LuaSandbox::RunHostWork);
    self.hostWorkFunction = luaL_ref (state, LUA_REGISTRYINDEX);
    lua_pushstring (state, outOfTimeText);
    self.outOfTimeMessage = luaL_ref (state, LUA_REGISTRYINDEX);
    lua_pushstring (state, outOfMemoryText);
    self.outOfMemoryMessage = luaL_ref (state, LUA_REGISTRYINDEX);
    for (const auto& [name, pointer] : opening.userData)
    {
        lua_pushlightuserdata (state, pointer);
        lua_setglobal (state, name);
    }
    lua_newtable (state);
    lua_setglobal (state, "_myEnv");
    if (luaL_loadbuffer (state, sandboxBase, std::strlen (sandboxBase), "sandbox") != 0)
        lua_error (state);
    lua_call (state, 0, 0);
    lua_getglobal (state, "_myEnv");
    lua_getfield (state, -1, "string");
    LuaPatterns::Install (state, -1, &LuaSandbox::CheckBudget, &LuaSandbox::ChargeBudget);
    lua_getfield (state, -2, "table");
    LuaBuilders::Install (state, -2, -1, &LuaSandbox::ChargeBudget);
    lua_pop (state, 2);
    LuaCallCharges::Install (state, -1, &LuaSandbox::ChargeBudget);
    return 0;
}

int LuaSandbox::RunHostWork (lua_State* state)
{
    const auto& work = *static_cast<const HostWork*> (lua_touserdata (state, 1));
    lua_remove (state, 1);
    const int arguments = work.run (state, work.work);
    if (! work.calls)
        return 0;
    lua_call (state, arguments, work.results);
    return work.results;
}

bool LuaSandbox::CallHostWork (HostWork& work, const char* function)
{
    lua_rawgeti (lua, LUA_REGISTRYINDEX, hostWorkFunction);
    lua_pushlightuserdata (lua, &work);
    return Call (1, work.results, function);
}

bool LuaSandbox::ProtectHostWork (int given, HostWork& work) const
{
    lua_rawgeti (lua, LUA_REGISTRYINDEX, hostWorkFunction);
    lua_pushlightuserdata (lua, &work);
    // Below the values the work is given.
    lua_insert (lua, -(given + 2));
    lua_insert (lua, -(given + 2));
    const int status = lua_pcall (lua, given + 1, 0, 0);
    NameFailure (status);
    return status == 0;
}

size_t LuaSandbox::MemoryUsed() const
{
    if (arena != nullptr)
        return arena->Used();
    return ((size_t) lua_gc (lua, LUA_GCCOUNT, 0) << 10) + (size_t) lua_gc (lua, LUA_GCCOUNTB, 0);
}

size_t LuaSandbox::ScriptRoom() const
{
    return capacity - std::min (capacity, hostReserve);
}

// Sleeps until a block hands it the state, takes the collector's work and hands the state back.
class LuaSandbox::Collector final : public juce::Thread
{
public:
    explicit Collector (LuaSandbox& owner) : juce::Thread ("lua collector"), sandbox (owner) {}

    ~Collector() override
    {
        signalThreadShouldExit();
        wake.release();
        stopThread (-1);
    }

    void Wake() { wake.release(); }

    void run() override
    {
        for (;;)
        {
            wake.acquire();
            if (threadShouldExit())
                return;
            if (! sandbox.collectorHolds.load (std::memory_order_acquire))
                continue;
            sandbox.CollectHandedOver();
            sandbox.collectorHolds.store (false, std::memory_order_release);
        }
    }

private:
    LuaSandbox& sandbox;
    std::counting_semaphore<> wake { 0 };
};

bool LuaSandbox::StartCollector()
{
    if (lua == nullptr)
        return false;
    collector = std::make_unique<Collector> (*this);
    // Its steps are the script's work, which runs on the audio thread at real-time priority.
    if (collector->startRealtimeThread (juce::Thread::RealtimeOptions { 5, 0 })
        || collector->startThread (juce::Thread::Priority::normal))
        return true;
    collector.reset();
    return false;
}

void LuaSandbox::CollectGarbage()
{
    if (lua == nullptr)
        return;
    if (blockBudget && ! offlineBlock)
    {
        CollectAfterBlock();
        return;
    }
    allocatedSinceCollection = 0;
    // Offline, a whole collection when the bytes made ask for it, charged to no one: its time is not the render's.
    if (blockBudget && collectionRounds == 0 && ! WholeCollectionDue())
        return;
    if (! Protect (0, [this] (lua_State* state) { CollectWhole (state); }))
        lua_pop (lua, 1);
    lua_gc (lua, LUA_GCSTOP, 0);
}

void LuaSandbox::CollectAfterBlock()
{
    if (collectionRounds == 0)
        OweSteps();
    allocatedSinceCollection = 0;
    const auto paid = std::clamp (remaining, std::chrono::nanoseconds (0), owedByCollector);
    owedByCollector -= paid;
    remaining -= paid;
    if (owedByCollector > std::chrono::nanoseconds (0) || (collectionRounds == 0 && owedTime <= std::chrono::nanoseconds (0)))
        return;
    if (collector != nullptr && (collectionRounds > 0 || StepsRunLong()))
    {
        // A step or two owed are not worth waking the thread for: as many as the calls left the time for are, where
        // they left it time for any.
        if (collectionRounds == 0 && (remaining <= stepMargin || owedTime < remaining))
            return;
        leftAtHandOver = std::max (remaining, std::chrono::nanoseconds (0));
        heldBlocksBudget = std::chrono::nanoseconds (0);
        remaining = std::chrono::nanoseconds (0);
        handedOver = true;
        collectorHolds.store (true, std::memory_order_release);
        collector->Wake();
        return;
    }
    const auto start = ThreadCpuTime();
    cpuAtReading = start;
    wallAtReading = WallTime();
    deadline = start + remaining;
    // A step that found no memory leaves the collector where it was, to try again at its next.
    if (! Protect (0, [this] (lua_State* state) { CollectSteps (state, [this] { return TimeLeft (stepMargin); }); }))
        lua_pop (lua, 1);
    // A step that ends a cycle sets LuaJIT's own pace going again.
    lua_gc (lua, LUA_GCSTOP, 0);
    remaining -= ThreadCpuTime() - start;
    owedByCollector = std::max (-remaining, std::chrono::nanoseconds (0));
}

void LuaSandbox::CollectHandedOver()
{
    const auto start = ThreadCpuTime();
    cpuAtReading = start;
    wallAtReading = WallTime();
    deadline = start + leftAtHandOver;
    // One step at least, then what the calls left pays for.
    bool stepped = false;
    if (! Protect (0, [this, &stepped] (lua_State* state) {
            CollectSteps (state, [this, &stepped] { return ! std::exchange (stepped, true) || TimeLeft (std::chrono::nanoseconds (0)); });
        }))
        lua_pop (lua, 1);
    lua_gc (lua, LUA_GCSTOP, 0);
    collectorTime = ThreadCpuTime() - start;
}

bool LuaSandbox::StepsRunLong() const
{
    return std::max (longestStep, lastCycleLongestStep) > stepMargin;
}

bool LuaSandbox::WholeCollectionDue() const
{
    return allocatedSinceCycle >= std::min (capacity / 8, roomAfterCycle / 2);
}

void LuaSandbox::CollectWhole (lua_State* state)
{
    // The cycle under way ended, then a whole one timed: the pace the blocks start from.
    while (cycleRunning && ! Step (state))
    {
    }
    while (! Step (state))
    {
    }
    owedTime = std::chrono::nanoseconds (0);
    EndFullCollection();
}

template <typename GoOn>
void LuaSandbox::CollectSteps (lua_State* state, GoOn&& goOn)
{
    bool stepped = false;
    while ((collectionRounds > 0 && ! stepped)
           || ((collectionRounds > 0 || owedTime > std::chrono::nanoseconds (0)) && goOn()))
    {
        stepped = true;
        if (! Step (state) || collectionRounds == 0)
            continue;
        // The full collection ends with a cycle that leaves the memory not held, or with its last.
        if (--collectionRounds == 0 || ! MemoryNearlyFull())
        {
            EndFullCollection();
            break;
        }
    }
}

void LuaSandbox::OweSteps()
{
    // The cycle's time, from the last whole cycle's grown with the memory it goes through, and a quarter as much
    // again (a quarter of that still to run once the cycle ran longer), is owed by the bytes made: the cycle ends
    // before the script has taken three quarters of the room left, and, so that what the script lets go does not
    // scatter through the arena the room its larger blocks will need, before an eighth of the arena was made, where
    // that costs no more than an eighth of the budget.
    const double used = (double) MemoryUsed();
    const double grown = std::max (1.0, used / (double) std::max<size_t> (lastCycleMemory, 1));
    const double expected = lastCycleTime > std::chrono::nanoseconds (0)
                                ? (double) lastCycleTime.count() * grown * 1.25
                                : (double) std::chrono::nanoseconds (cycleTimePerMiB).count() * used / (1 << 20);
    const double toRun = std::max (expected - (double) cycleTime.count(), expected / 4);
    const double made = (double) allocatedSinceCollection;
    const double byRoom = toRun * made / std::max ((double) ScriptRoom() - used, 1.0) / 0.75;
    const double tidy = std::min (toRun * made / ((double) capacity / 8), (double) given.count() / 8);
    // Past a day's worth the debt is the same to any budget.
    owedTime += std::chrono::nanoseconds ((int64_t) std::min (std::max (byRoom, tidy), 1e14));
}

bool LuaSandbox::Step (lua_State* state)
{
    if (! cycleRunning)
        cycleMemory = MemoryUsed();
    const auto before = WallTime();
    const bool ended = lua_gc (state, LUA_GCSTEP, 0) != 0;
    const auto took = WallTime() - before;
    owedTime -= took;
    cycleTime += took;
    longestStep = std::max (longestStep, took);
    cycleRunning = ! ended;
    if (ended)
    {
        lastCycleTime = cycleTime;
        lastCycleMemory = cycleMemory;
        lastCycleLongestStep = longestStep;
        EndCycle();
    }
    return ended;
}

void LuaSandbox::EndCycle()
{
    cycleTime = std::chrono::nanoseconds (0);
    longestStep = std::chrono::nanoseconds (0);
    allocatedSinceCycle = 0;
    roomAfterCycle = ScriptRoom() - std::min (ScriptRoom(), MemoryUsed());
}

bool LuaSandbox::TimeLeft (std::chrono::nanoseconds margin)
{
    const auto wall = WallTime();
    if (cpuAtReading + (wall - wallAtReading) + margin < deadline)
        return true;
    wallAtReading = wall;
    cpuAtReading = ThreadCpuTime();
    return cpuAtReading + margin < deadline;
}

void LuaSandbox::AwaitCollection (bool placing)
{
    waitingToPlace = waitingToPlace || placing;
    if (collectionRounds == 0)
        collectionRounds = cycleRunning ? 2 : 1;
    refusalDue = true;
    LookAfter (1);
}

void LuaSandbox::PushKept (int reference) const
{
    lua_rawgeti (lua, LUA_REGISTRYINDEX, reference);
}

void LuaSandbox::NameFailure (int status) const
{
    if (status != LUA_ERRMEM)
        return;
    lua_pop (lua, 1);
    PushKept (outOfMemoryMessage);
}

bool LuaSandbox::RunPrelude (const char* prelude)
{
    return luaL_loadbuffer (lua, prelude, std::strlen (prelude), "prelude") == 0 && Call (0, 0);
}

bool LuaSandbox::RunScript (const std::string& text)
{
    // Text only: compiled chunks could step outside the script's environment.
    if (luaL_loadbufferx (lua, text.data(), text.size(), scriptChunk, "t") != 0)
        return false;
    lua_getfield (lua, LUA_GLOBALSINDEX, "_myEnv");
    lua_setfenv (lua, -2);
    return Call (0, 0);
}

void LuaSandbox::RunOutOfTime (lua_State* state)
{
    // From here every instruction fails, so a script that catches the error cannot run on.
    LookAfter (1);
    budgetTripped = true;
    // The line is the script's, however many library functions, and functions of the sandbox's or the prelude's own,
    // lie between it and the check; without one of the script's, the innermost line there is.
    lua_Debug place {};
    int lined = -1;
    int level = 0;
    for (; lua_getstack (state, level, &place) != 0; ++level)
    {
        if (lua_getinfo (state, "Sl", &place) == 0 || place.currentline <= 0)
            continue;
        if (lined < 0)
            lined = level;
        if (std::strcmp (place.source, scriptChunk) == 0)
            break;
    }
    luaL_where (state, lua_getstack (state, level, &place) != 0 ? level : std::max (lined, 0));
    lua_pushstring (state, outOfTimeText);
    lua_concat (state, 2);
    lua_error (state);
    __builtin_unreachable();
}

void LuaSandbox::LookAfter (int instructions)
{
    if (instructions == lookInterval)
        return;
    lookInterval = instructions;
    lua_sethook (lua, &LuaSandbox::BudgetHook, LUA_MASKCOUNT, instructions);
}

void LuaSandbox::BudgetHook (lua_State* state, lua_Debug*)
{
    LuaSandbox* owner = budgetOwner;
    if (owner == nullptr)
        return;
    // The script waits for its memory: nothing more of the call runs, whatever it catches.
    if (owner->collectionRounds > 0)
    {
        owner->PushKept (owner->outOfMemoryMessage);
        lua_error (state);
    }
    if (owner->collectionDue)
        owner->CollectFully (state);
    // What a refused allocation would have raised, an instruction later.
    if (owner->memoryHeld && owner->refusalDue)
    {
        owner->refusalDue = false;
        owner->refusalRaised = true;
        owner->collectionBeforeCall = true;
        owner->PushKept (owner->outOfMemoryMessage);
        lua_error (state);
    }
    const auto wall = WallTime();
    const bool slow = wall - owner->wallAtLook >= slowStretch;
    owner->wallAtLook = wall;
    owner->Look (state, wall);
    owner->LookAfter (slow ? 1 : std::min (2 * owner->lookInterval, mostInstructionsBetweenLooks));
}

void LuaSandbox::CheckBudget (lua_State* state)
{
    if (LuaSandbox* owner = budgetOwner)
        owner->Look (state, WallTime());
}

void LuaSandbox::Look (lua_State* state, std::chrono::nanoseconds wall)
{
    unlooked = std::chrono::nanoseconds (0);
    if (budgetTripped)
        RunOutOfTime (state);
    // The thread cannot have run for longer than the wall clock went on since its own clock was read.
    if (cpuAtReading + (wall - wallAtReading) < deadline)
        return;
    wallAtReading = wall;
    cpuAtReading = ThreadCpuTime();
    if (cpuAtReading >= deadline)
        RunOutOfTime (state);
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

bool LuaSandbox::ScriptHasRoom (size_t bytes) const
{
    return MemoryUsed() + bytes + hostReserve <= capacity;
}

bool LuaSandbox::MemoryNearlyFull() const
{
    return ! ScriptHasRoom (capacity / 8);
}

void LuaSandbox::CollectFully (lua_State* state)
{
    lua_gc (state, LUA_GCCOLLECT, 0);
    lua_gc (state, LUA_GCSTOP, 0);
    cycleRunning = false;
    EndCycle();
    EndFullCollection();
}

void LuaSandbox::EndFullCollection()
{
    collectionRounds = 0;
    collectionDue = false;
    collectionBeforeCall = false;
    memoryHeld = MemoryNearlyFull();
    refusalDue = refusalDue && memoryHeld;
    placingAfterWait = waitingToPlace && ! memoryHeld;
    waitingToPlace = false;
}

void* LuaSandbox::ChargedAllocate (void* sandbox, void* block, size_t oldSize, size_t newSize)
{
    auto* self = static_cast<LuaSandbox*> (sandbox);
    const size_t grown = block == nullptr ? newSize : newSize - std::min (oldSize, newSize);
    const bool called = grown > 0 && budgetOwner == self;
    // What the script makes, and what the host makes for its calls, may not take the arena's last bytes: they are
    // the host's, for its work between calls. Outside blocks, until a collection has found the memory held, they
    // may, up to the call's next instruction, which collects, and raises the refusal then when it finds the memory
    // held.
    if (called && ! self->ScriptHasRoom (grown))
    {
        if (self->collectionRounds > 0)
            return nullptr;
        if (self->memoryHeld && ! self->collectionDue)
        {
            self->collectionBeforeCall = true;
            return nullptr;
        }
        // In a block nothing more of the call runs: the script waits for the collection.
        if (self->blockBudget)
        {
            self->AwaitCollection (false);
            return nullptr;
        }
        self->collectionDue = true;
        self->refusalDue = true;
        self->LookAfter (1);
    }
    void* made = self->allocate (self->allocator, block, oldSize, newSize);
    if (made == nullptr && called)
    {
        // What the arena could not place, the collector may make room for; what it could not place after a full
        // collection is refused.
        if (! self->blockBudget)
            self->collectionBeforeCall = true;
        else if (! self->placingAfterWait)
            self->AwaitCollection (true);
    }
    if (made != nullptr)
    {
        self->allocatedSinceCollection += grown;
        self->allocatedSinceCycle += grown;
    }
    if (made == nullptr || ! called)
        return made;
    // No error may be raised inside an allocation: a charge the budget cannot pay is found at the next instruction.
    const auto charge = std::chrono::nanoseconds ((int64_t) ((double) grown * nanosecondsPerByte));
    self->deadline -= charge;
    self->unlooked += charge;
    if (self->unlooked >= chargesBetweenLooks)
        self->LookAfter (1);
    return made;
}

bool LuaSandbox::StartBlockBudget (std::chrono::microseconds budget, bool offline)
{
    if (handedOver)
    {
        const auto back = [this] { return ! collectorHolds.load (std::memory_order_acquire); };
        // Offline the block waits for the thread, however busy the machine is; live it goes on without the script.
        if (! (offline ? offlineWait.Wait (back) : back()))
        {
            heldBlocksBudget += budget;
            return false;
        }
        handedOver = false;
        owedByCollector = std::max (collectorTime - leftAtHandOver - heldBlocksBudget, std::chrono::nanoseconds (0));
    }
    StartBudget (budget);
    blockBudget = true;
    offlineBlock = offline;
    return true;
}

void LuaSandbox::StartBudget (std::chrono::microseconds budget)
{
    blockBudget = false;
    budgetTripped = false;
    remaining = budget;
    given = budget;
    spent = std::chrono::nanoseconds (0);
    costliest = nullptr;
    costliestCost = std::chrono::nanoseconds (0);
}

bool LuaSandbox::Defines (const char* function) const
{
    bool defined = false;
    // Looking up a name the state holds no string of makes one, and fails only when the arena is full: then no
    // table of the script's has that key.
    if (! Protect (0, [&defined, function] (lua_State* state) {
            PushScriptFunction (state, function);
            defined = lua_isfunction (state, -1);
        }))
        lua_pop (lua, 1);
    return defined;
}

void LuaSandbox::PushScriptFunction (lua_State* state, const char* name)
{
    lua_getfield (state, LUA_GLOBALSINDEX, "_myEnv");
    lua_getfield (state, -1, name);
    lua_remove (state, -2);
}

void LuaSandbox::PushPreludeFunction (lua_State* state, const char* name)
{
    lua_getfield (state, LUA_GLOBALSINDEX, "_entries");
    lua_getfield (state, -1, name);
    lua_remove (state, -2);
}

bool LuaSandbox::Call (int arguments, int results, const char* function)
{
    if (budgetTripped || remaining <= std::chrono::nanoseconds (0))
    {
        budgetTripped = true;
        lua_pop (lua, arguments + 1);
        PushKept (outOfTimeMessage);
        return false;
    }
    // In a block, what was to collect before the call is collected in steps after it, the script waiting.
    if (blockBudget && (collectionDue || collectionBeforeCall))
        AwaitCollection (false);
    if (collectionRounds > 0)
    {
        lua_pop (lua, arguments + 1);
        PushKept (outOfMemoryMessage);
        return false;
    }
    // Only the calls' own time is the script's: what the host does between them is not.
    wallAtReading = wallAtLook = WallTime();
    const auto start = ThreadCpuTime();
    deadline = start + remaining;
    cpuAtReading = start;
    unlooked = std::chrono::nanoseconds (0);
    // Nothing is known yet of what the call's first instructions take.
    LookAfter (1);
    LuaSandbox* const previous = budgetOwner;
    budgetOwner = this;
    // Before the call makes anything: what the script let go since an allocation was refused, or since one found the
    // arena full where no instruction of its followed to collect; that one's refusal, when the collection made no
    // room, fails this call.
    if (! MemoryNearlyFull())
        memoryHeld = false;
    if ((collectionDue || collectionBeforeCall) && ! Protect (0, [this] (lua_State* state) { CollectFully (state); }))
        lua_pop (lua, 1);
    // A test or the host may have run a collection of LuaJIT's own, which sets its pace going again.
    lua_gc (lua, LUA_GCSTOP, 0);
    bool refused = refusalDue;
    refusalDue = false;
    refusalRaised = false;
    // Failed with the sandbox's own words when refused before it runs.
    int status = LUA_ERRRUN;
    if (refused)
    {
        lua_pop (lua, arguments + 1);
        PushKept (outOfMemoryMessage);
    }
    else
    {
        status = lua_pcall (lua, arguments, results, 0);
        refused = status == LUA_ERRMEM || (status != 0 && refusalRaised);
    }
    placingAfterWait = false;
    const bool ok = status == 0;
    budgetOwner = previous;
    // The call's own time and what it was charged for what it read, moved and built.
    const auto end = ThreadCpuTime();
    spent += end - start;
    const auto cost = remaining - (deadline - end);
    remaining = deadline - end;
    if (function != nullptr && cost > costliestCost)
    {
        costliest = function;
        costliestCost = cost;
    }
    const bool raised = budgetTripped;
    // A call that returned just past the deadline leaves nothing for the next; one refused its memory failed for that,
    // whatever the collection before the refusal took.
    budgetTripped = budgetTripped || (remaining <= std::chrono::nanoseconds (0) && ! refused);
    if (ok && raised)
    {
        lua_pop (lua, results);
        PushKept (outOfTimeMessage);
        return false;
    }
    NameFailure (status);
    return ok;
}
