// The sandbox scripts run in: the pattern functions that keep to the budget (checked against LuaJIT's own), one budget
// of CPU time for all the calls of a block, every library function charged for what it is handed, the string library
// reached through strings, the arena's memory, and the window that weighs how late a script's blocks were.
#include "modules/scripting/LuaArena.h"
#include "modules/scripting/LuaPatterns.h"
#include "modules/scripting/LuaSandbox.h"
#include "modules/scripting/OutOfTimeWindow.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;

    int CpuSeconds (lua_State* lua)
    {
        lua_pushnumber (lua, std::chrono::duration<double> (LuaSandbox::ThreadCpuTime()).count());
        return 1;
    }

    // Spends the milliseconds in C, where the budget's hook does not reach and nothing is charged.
    int Burn (lua_State* lua)
    {
        const auto until = LuaSandbox::ThreadCpuTime() + std::chrono::microseconds ((int64_t) (1000 * lua_tonumber (lua, 1)));
        while (LuaSandbox::ThreadCpuTime() < until)
        {
        }
        return 0;
    }

    // A sandbox running the script, with cpu() giving the thread's CPU time in seconds.
    struct Script
    {
        explicit Script (const std::string& text, size_t arenaBytes = size_t { 16 } << 20) : sandbox (arenaBytes)
        {
            EXPECT_TRUE (sandbox.Open ({}));
            lua_State* lua = sandbox.State();
            lua_getglobal (lua, "_myEnv");
            lua_pushcfunction (lua, &CpuSeconds);
            lua_setfield (lua, -2, "cpu");
            lua_pushcfunction (lua, &Burn);
            lua_setfield (lua, -2, "burn");
            lua_pop (lua, 1);
            sandbox.StartBudget (2s);
            ok = sandbox.RunScript (text);
            if (! ok)
                error = lua_tostring (lua, -1);
            lua_settop (lua, 0);
        }

        // Calls the script's function with a number under the running budget; the error text, empty when it ran.
        std::string Call (const char* name, double argument = 0.0)
        {
            lua_State* lua = sandbox.State();
            lua_getglobal (lua, "_myEnv");
            lua_getfield (lua, -1, name);
            lua_remove (lua, -2);
            lua_pushnumber (lua, argument);
            const bool ran = sandbox.Call (1, 0);
            std::string text = ran ? "" : lua_tostring (lua, -1);
            lua_settop (lua, 0);
            return text;
        }

        LuaSandbox sandbox;
        bool ok = false;
        std::string error;
    };

    // The table of a block's notes the host makes for a script's call: each note a table of its eight fields.
    void PushNotes (lua_State* state, int notes)
    {
        lua_createtable (state, 0, notes);
        for (int note = 0; note < notes; ++note)
        {
            lua_createtable (state, 0, 8);
            for (const char* field : { "nid", "age", "string", "inputPitch", "pitch", "strike", "pressure", "brightness" })
            {
                lua_pushnumber (state, note);
                lua_setfield (state, -2, field);
            }
            lua_rawseti (state, -2, note + 1);
        }
    }

    const char* const spend = R"(
function Spend(milliseconds)
    local from = cpu()
    while cpu() - from < milliseconds / 1000 do end
end
)";
}

// Every case runs through LuaJIT's own function and the bounded one: the same results, or both fail.
TEST (LuaPatterns, AgreeWithLuaJITsOwn)
{
    lua_State* lua = luaL_newstate();
    luaL_openlibs (lua);
    lua_newtable (lua);
    LuaPatterns::Install (lua, -1, [] (lua_State*) {}, [] (lua_State*, double) {});
    lua_setglobal (lua, "bounded");
    const char* const check = R"lua(
local function pack(...) return { n = select("#", ...), ... } end
local function same(a, b)
    if a.n ~= b.n then return false end
    for i = 1, a.n do if a[i] ~= b[i] then return false end end
    return true
end
local function show(r) local t = {} for i = 1, r.n do t[#t + 1] = tostring(r[i]) end return table.concat(t, ",") end
local cases = {
    { "find", "hello world", "o w" }, { "find", "hello world", "l+" }, { "find", "hello", "l", 4 },
    { "find", "hello", "l", -2 }, { "find", "hello", "", 10 }, { "find", "hello", "", -10 }, { "find", "a.b", ".", 1, true },
    { "find", "a+b", "+", 1, true }, { "find", "x", "x", 0 }, { "find", "abc", "^b" }, { "find", "abc", "c$" },
    { "find", "a$c", "$c" }, { "find", "key = value", "(%w+)%s*=%s*(%w+)" }, { "find", "THE (quick) fox", "%((%a+)%)" },
    { "find", "f(a(b)c)d", "%b()" }, { "find", "THE quick", "%f[%a]%a+", 4 }, { "find", "hello", "()ll()" },
    { "find", "aaa", "a-b" }, { "find", "aaab", "a-b" }, { "find", "aaa", "^a-$" }, { "find", "abba", "(a)(b)%2%1" },
    { "find", "[x]", "[]]" }, { "find", "a-z", "[a%-z]+" }, { "find", "hello123", "[^%a]+" }, { "find", "x\0y", "%z" },
    { "find", "tab\there", "%s" }, { "find", "  x", "%S" }, { "find", "abc", "[b-]" }, { "find", "3.14e-2", "^[+-]?%d+%.?%d*[eE]?[+-]?%d*$" },
    { "find", "ab", "a?b" }, { "find", "b", "a?b" }, { "find", "caab", "ca*b" }, { "find", "x", "[%w_]" },
    { "find", "\200\201", "[\200-\210]+" }, { "find", "AbC", "%u%l%u" }, { "find", "a,b;c", "%p" }, { "find", "\1x", "%c" },
    { "find", "ff", "%x+" }, { "find", "a", "%A" }, { "find", "(", "%(" },
    { "match", "hello world", "%w+" }, { "match", "hello world", "(%w+) (%w+)" }, { "match", "  trim  ", "^%s*(.-)%s*$" },
    { "match", "2024-12-18", "(%d+)-(%d+)-(%d+)" }, { "match", "abc", "()b()" }, { "match", "abc", "x" },
    { "match", "abc", ".", -1 }, { "match", "THE (quick) fox", "%f[%a]%a+" },
    { "gsub", "hello world", "o", "0" }, { "gsub", "hello world", "(%w+)", "<%1>" }, { "gsub", "hello", "", "-" },
    { "gsub", "abc", "%w", "%0%0" }, { "gsub", "abc", "%w", "%%" }, { "gsub", "hello world", "%w+", "X", 1 },
    { "gsub", "abc", "^a", "A" }, { "gsub", "a b c", " ", "" }, { "gsub", "$name is $age", "%$(%w+)", { name = "Ann", age = 7 } },
    { "gsub", "abc", "%w", function(c) return c:upper() end }, { "gsub", "abc", "%w", function() return nil end },
    { "gsub", "abc", "%w", function() return false end }, { "gsub", "abc", "(b)", 5 },
    { "gsub", "x = 1, y = 2", "(%w+) = (%w+)", "%2 = %1" }, { "gsub", "abc", ".-", "." },
    { "find", "a", "%" }, { "find", "a", "[a" }, { "find", "a", "(a" }, { "find", "a", "a)" }, { "find", "a", "%1" },
    { "find", "a", "%b" }, { "find", "a", "%f" }, { "gsub", "abc", "(a)", "%2" }, { "gsub", "abc", "%w", {} },
    { "gsub", "abc", "%w", function() return {} end }, { "find", nil, "a" }, { "gsub", "a", "a", true },
}
local failures = {}
for i, c in ipairs(cases) do
    local name = c[1]
    local function run(f) return pack(pcall(f, c[2], c[3], c[4], c[5])) end
    local a, b = run(string[name]), run(bounded[name])
    if a[1] ~= b[1] or (a[1] and not same(a, b)) then
        failures[#failures + 1] = i .. " " .. name .. ": " .. show(a) .. " | " .. show(b)
    end
end
for _, c in ipairs({ { "hello world from lua", "%a+" }, { "k=v, a=b", "(%w+)=(%w+)" }, { "abc", "" }, { "a1b2", "()%d" } }) do
    local a, b = {}, {}
    for x, y in c[1]:gmatch(c[2]) do a[#a + 1] = tostring(x) .. "/" .. tostring(y) end
    for x, y in bounded.gmatch(c[1], c[2]) do b[#b + 1] = tostring(x) .. "/" .. tostring(y) end
    if table.concat(a, " ") ~= table.concat(b, " ") then
        failures[#failures + 1] = "gmatch " .. c[2] .. ": " .. table.concat(a, " ") .. " | " .. table.concat(b, " ")
    end
end
return table.concat(failures, "\n")
)lua";
    ASSERT_EQ (luaL_loadstring (lua, check), 0);
    ASSERT_EQ (lua_pcall (lua, 0, 1, 0), 0) << lua_tostring (lua, -1);
    EXPECT_STREQ (lua_tostring (lua, -1), "");
    lua_close (lua);
}

// A backtracking pattern, called every way a script can reach the pattern functions, ends once the budget is spent,
// with the script's line in the error; a script that catches the error cannot run on.
TEST (LuaSandbox, APatternThatBacktracksEndsWithTheBudget)
{
    Script script (R"(
local s, p = ("a"):rep(24), ("a*"):rep(12) .. "b"
local long = ("a"):rep(200000)
local function Try(f)
    return function() f() end
end
Find = Try(function() string.find(s, p) end)
Method = Try(function() s:find(p) end)
Match = Try(function() s:match(p) end)
Gsub = Try(function() s:gsub(p, "x") end)
Gmatch = Try(function() for x in s:gmatch(p) do end end)
Plain = Try(function() for i = 1, 100000 do long:find(("a"):rep(1000) .. "b", 1, true) end end)
Caught = Try(function() pcall(string.find, s, p) while true do end end)
)");
    ASSERT_TRUE (script.ok) << script.error;
    for (const char* name : { "Find", "Method", "Match", "Gsub", "Gmatch", "Plain", "Caught" })
    {
        const auto before = LuaSandbox::ThreadCpuTime();
        script.sandbox.StartBudget (2ms);
        const std::string error = script.Call (name);
        const auto spent = LuaSandbox::ThreadCpuTime() - before;
        EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << name << ": " << error;
        EXPECT_NE (error.find ("[string \"line\"]:"), std::string::npos) << name << ": " << error;
        EXPECT_LT (spent, 200ms) << name;
    }
}

// xpcall's handler runs under the budget: one that loops, or that runs long and ends, is cut as the call it handles
// is, a few milliseconds past the budget, whether the budget ran out in the Lua code it handles or in a library call,
// and the error names the script's line; within the budget a handler is given the error and its result is xpcall's,
// as LuaJIT's own.
TEST (LuaSandbox, AnXpcallHandlerRunsUnderTheBudget)
{
    Script script (R"(
local function Forever() while true do end end
local function Backtrack() string.find(("a"):rep(24), ("a*"):rep(12) .. "b") end
Looping = function() xpcall(Forever, Forever) end
LoopingAfterALibraryCall = function() xpcall(Backtrack, Forever) end
Ending = function() xpcall(Forever, function(e) local x = 0 for i = 1, 1e9 do x = x + i end return x end) end
Nested = function() xpcall(function() xpcall(Forever, Forever) end, Forever) end
-- The sandbox has no error(): a failure names its text in the message of a call of nothing.
local function Fail(text) local failed = nil failed(text) end
function Handles()
    local ok, value = xpcall(function(a, b) local sum = a + b sum() end, function(e) return "handled " .. e end, 1, 2)
    if ok or not value:find("^handled .*call local 'sum'") then Fail("handler: " .. tostring(value)) end
    local results = { xpcall(function(a) return a, "two" end, print, 5) }
    if results[1] ~= true or results[2] ~= 5 or results[3] ~= "two" then Fail("results") end
    ok, value = xpcall(function() local x = nil x() end, function(e) local y = nil y() end)
    if ok or value ~= "error in error handling" then Fail("failing handler: " .. tostring(value)) end
    ok, value = pcall(xpcall, Forever, nil)
    if ok or not value:find("bad argument #2 to 'xpcall'") then Fail("no handler: " .. tostring(value)) end
end
)");
    ASSERT_TRUE (script.ok) << script.error;
    for (const char* name : { "Looping", "LoopingAfterALibraryCall", "Ending", "Nested" })
    {
        script.sandbox.StartBudget (2ms);
        const auto before = LuaSandbox::ThreadCpuTime();
        const std::string error = script.Call (name);
        EXPECT_LT (LuaSandbox::ThreadCpuTime() - before, 50ms) << name;
        EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << name << ": " << error;
        // The script's line, not the sandbox's xpcall.
        EXPECT_EQ (error.rfind ("[string \"line\"]:", 0), 0u) << name << ": " << error;
    }
    script.sandbox.StartBudget (100ms);
    EXPECT_EQ (script.Call ("Handles"), "");
}

// What the state allocates while a call runs is charged, so that the .. operator, which builds in LuaJIT without a
// call to charge, keeps to the budget too: joining long strings in a loop ends past it by the one join that was under
// way (21 MB written into memory not touched before take some 20 ms), also when every join makes a string made before
// (LuaJIT then allocates nothing), where such a loop ran for seconds; the same loop over short strings runs within it.
// The join's own time is measured first, unbudgeted: the sanitizers' memmove makes it slow (the join of seven moves
// its buffer as it grows, 170 to 570 ms under ThreadSanitizer on a loaded machine), and the load stretches it.
TEST (LuaSandbox, BuildingWithTheConcatenationOperatorKeepsToTheBudget)
{
#if defined(QUORVANE_THREAD_SANITIZER) || defined(QUORVANE_ADDRESS_SANITIZER)
    // The short joins' own time, which a loaded machine stretches under the sanitizers past 2 ms now and then.
    constexpr auto shortJoinsBudget = 20ms;
#else
    constexpr auto shortJoinsBudget = 2ms;
#endif
    Script script (R"(
local long = ("x"):rep(7 * 1024 * 1024)
local third = ("y"):rep(3 * 1024 * 1024)
local made = long .. long
function JoinOnce() local r = long .. long end
function Join() while true do local r = long .. long end end
function JoinSevenOnce() local r = third .. third .. third .. third .. third .. third .. third end
function JoinSeven() while true do local r = third .. third .. third .. third .. third .. third .. third end end
function JoinMadeBefore()
    for i = 1, 100000 do local quick = i + 1 end
    while true do local r = long .. long end
end
function JoinShort()
    local s = ""
    for i = 1, 1000 do local r = "ab" .. i .. "cd" end
end
)",
                   size_t { 128 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    const auto timed = [&script] (const char* name, std::chrono::microseconds budget, std::string& error) {
        lua_gc (script.sandbox.State(), LUA_GCCOLLECT, 0);
        script.sandbox.StartBudget (budget);
        const auto before = LuaSandbox::ThreadCpuTime();
        error = script.Call (name);
        return LuaSandbox::ThreadCpuTime() - before;
    };
    const std::pair<const char*, const char*> loops[] = { { "Join", "JoinOnce" },
                                                          { "JoinSeven", "JoinSevenOnce" },
                                                          { "JoinMadeBefore", "JoinOnce" } };
    for (const auto& [loop, once] : loops)
    {
        std::string error;
        const auto oneJoin = timed (once, 60s, error);
        ASSERT_EQ (error, "") << once;
        EXPECT_LT (timed (loop, 2ms, error), 2ms + 3 * oneJoin + 20ms) << loop;
        EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << loop << ": " << error;
    }
    script.sandbox.StartBudget (shortJoinsBudget);
    EXPECT_EQ (script.Call ("JoinShort"), "");
}

// The string library reached through a string is the script's own copy: no string.dump, and the bounded patterns.
TEST (LuaSandbox, StringsReachOnlyTheScriptsStringLibrary)
{
    Script script (R"(
Results = {}
function Probe()
    Results.dump = ("").dump == nil and string.dump == nil
    Results.same = ("x").find == string.find
    Results.upper = ("abc"):upper() == "ABC"
    Results.meta = getmetatable == nil and setmetatable == nil
end
function Check() if not (Results.dump and Results.same and Results.upper and Results.meta) then error("leak") end end
)");
    ASSERT_TRUE (script.ok) << script.error;
    script.sandbox.StartBudget (100ms);
    EXPECT_EQ (script.Call ("Probe"), "");
    EXPECT_EQ (script.Call ("Check"), "");
}

// One budget covers every call until the next starts; a call that finds it spent does not run.
TEST (LuaSandbox, OneBudgetCoversAllTheCallsOfABlock)
{
    Script script (spend);
    ASSERT_TRUE (script.ok) << script.error;
    script.sandbox.StartBudget (40ms);
    EXPECT_EQ (script.Call ("Spend", 25), "");
    EXPECT_FALSE (script.sandbox.RanOutOfTime());
    EXPECT_NE (script.Call ("Spend", 25).find (LuaSandbox::outOfTimeText), std::string::npos);
    EXPECT_TRUE (script.sandbox.RanOutOfTime());
    EXPECT_EQ (script.Call ("Spend", 0), LuaSandbox::outOfTimeText);

    script.sandbox.StartBudget (40ms);
    EXPECT_EQ (script.Call ("Spend", 25), "");
    EXPECT_FALSE (script.sandbox.RanOutOfTime());
}

// Time the thread waited is not the script's: beside threads that keep every core busy, a script that takes 30 % of
// its budget a block is never cut off.
TEST (LuaSandbox, TheBudgetCountsOnlyTheScriptsOwnTime)
{
    Script script (spend);
    ASSERT_TRUE (script.ok) << script.error;
    std::atomic<bool> stop { false };
    std::vector<std::thread> hogs;
    for (unsigned i = 0; i < 2 * std::max (1u, std::thread::hardware_concurrency()); ++i)
        hogs.emplace_back ([&stop] {
            volatile uint64_t x = 0;
            while (! stop.load (std::memory_order_relaxed))
                x = x + 1;
        });
    int failures = 0;
    for (int block = 0; block < 200; ++block)
    {
        script.sandbox.StartBudget (2ms);
        failures += script.Call ("Spend", 0.6).empty() ? 0 : 1;
    }
    stop.store (true);
    for (auto& hog : hogs)
        hog.join();
    EXPECT_EQ (failures, 0);
}

// A sort without an order of its own runs in Lua, where the budget reaches it.
TEST (LuaSandbox, ASortKeepsToTheBudget)
{
    Script script (R"(
local list = {}
for i = 1, 300000 do list[i] = (i * 7919) % 300007 end
function Sort() table.sort(list) end
)");
    ASSERT_TRUE (script.ok) << script.error;
    script.sandbox.StartBudget (2ms);
    const auto before = LuaSandbox::ThreadCpuTime();
    EXPECT_NE (script.Call ("Sort").find (LuaSandbox::outOfTimeText), std::string::npos);
    EXPECT_LT (LuaSandbox::ThreadCpuTime() - before, 200ms);
}

// Blocks of every size taken (large ones at the end of their free block), grown (in place, up or down), shrunk and
// given back in a random order keep their bytes; once all are back the arena is one block again.
TEST (LuaArena, BlocksKeepTheirBytesAndMergeWhenFreed)
{
    LuaArena arena (size_t { 4 } << 20);
    const size_t whole = arena.LargestFree();
    EXPECT_GE (whole, arena.Capacity() - 64);
    struct Live
    {
        unsigned char* data;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    std::mt19937 random (7);
    const auto check = [] (const Live& block) {
        return std::all_of (block.data, block.data + block.size, [&block] (unsigned char c) { return c == block.fill; });
    };
    bool intact = true;
    for (int step = 0; step < 200000; ++step)
    {
        const int action = (int) (random() % 3);
        const size_t size = random() % 64 == 0  ? 1 + random() % 200000
                            : random() % 4 == 0 ? 1 + random() % 20000
                                                : 1 + random() % 200;
        if (action == 0 || live.empty())
        {
            auto* data = static_cast<unsigned char*> (LuaArena::Allocate (&arena, nullptr, 0, size));
            if (data == nullptr)
                continue;
            EXPECT_EQ (reinterpret_cast<uintptr_t> (data) % 16, 0u);
            const auto fill = (unsigned char) random();
            std::memset (data, fill, size);
            live.push_back ({ data, size, fill });
        }
        else
        {
            const size_t index = random() % live.size();
            Live& block = live[index];
            intact = intact && check (block);
            if (action == 1)
            {
                LuaArena::Allocate (&arena, block.data, block.size, 0);
                live[index] = live.back();
                live.pop_back();
            }
            else if (auto* moved = static_cast<unsigned char*> (LuaArena::Allocate (&arena, block.data, block.size, size)))
            {
                std::memset (moved + std::min (size, block.size), block.fill, size > block.size ? size - block.size : 0);
                block = { moved, size, block.fill };
            }
            else
                EXPECT_GT (size, block.size);
        }
    }
    for (const Live& block : live)
    {
        intact = intact && check (block);
        LuaArena::Allocate (&arena, block.data, block.size, 0);
    }
    EXPECT_TRUE (intact);
    EXPECT_EQ (arena.Used(), 0u);
    EXPECT_EQ (arena.LargestFree(), whole);
}

// A long session whose script moves from small strings to ever larger ones: what it frees merges again, so each size in
// turn finds room where the ones before it lived.
TEST (LuaArena, ALongSessionDoesNotRunOutOfMemory)
{
    Script script (R"(
function Round(r)
    local size = 2 ^ r
    local list, total = {}, 0
    while total < 2 * 1024 * 1024 do
        list[#list + 1] = ("z"):rep(size) .. #list
        total = total + size
    end
end
)", size_t { 8 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    for (int round = 6; round <= 15; ++round)
    {
        script.sandbox.StartBudget (10s);
        EXPECT_EQ (script.Call ("Round", round), "") << round;
        lua_gc (script.sandbox.State(), LUA_GCCOLLECT, 0);
    }
}

// A list that doubles needs only the room it grows by, as a script's table that keeps what it makes grows between the
// small blocks the script takes after it: with 3 MiB of a 16 MiB arena left, a list of 2 MiB doubles, keeping its
// bytes, and the small blocks go on taking the rest. Taking room for its whole new size, it found none.
TEST (LuaArena, AListThatDoublesNeedsOnlyTheRoomItGrowsBy)
{
    LuaArena arena (size_t { 16 } << 20);
    constexpr size_t listBytes = size_t { 2 } << 20;
    auto* list = static_cast<unsigned char*> (LuaArena::Allocate (&arena, nullptr, 0, listBytes));
    ASSERT_NE (list, nullptr);
    std::memset (list, 0x5a, listBytes);
    while (arena.Capacity() - arena.Used() > (size_t { 3 } << 20))
        ASSERT_NE (LuaArena::Allocate (&arena, nullptr, 0, 64), nullptr);
    auto* grown = static_cast<unsigned char*> (LuaArena::Allocate (&arena, list, listBytes, 2 * listBytes));
    ASSERT_NE (grown, nullptr);
    EXPECT_TRUE (std::all_of (grown, grown + listBytes, [] (unsigned char c) { return c == 0x5a; }));
    size_t taken = 0;
    while (LuaArena::Allocate (&arena, nullptr, 0, 64) != nullptr)
        ++taken;
    EXPECT_GT (taken * 80, size_t { 900 } << 10);
}

// A script that fills its memory, with strings of every size and then with tables, fails in its own call with "the
// script ran out of memory"; the notes tables the host makes for its calls after, inside them, and the script keeps,
// fail a call the same way, and the host's work between calls runs in the room left. Even with the arena filled to its end by the
// host's own work, which nothing holds back, each call, each piece of the host's work and the collector's step fails or
// runs, and the process goes on: a table made outside a protected call ended it.
TEST (LuaArena, AFullArenaFailsTheCallNeverTheProcess)
{
    Script script (R"(
local keep = {}
function Fill()
    for size = 20, 0, -1 do
        local s = ("x"):rep(2 ^ size)
        while pcall(function() keep[#keep + 1] = s .. #keep end) do end
    end
    while true do keep[#keep + 1] = {} end
end
function Keep(notes) keep[#keep + 1] = notes end
)",
                   size_t { 16 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    LuaSandbox& sandbox = script.sandbox;
    lua_State* lua = sandbox.State();
    sandbox.StartBudget (10s);
    EXPECT_EQ (script.Call ("Fill"), LuaSandbox::outOfMemoryText);
    const auto notesTable = [] (lua_State* state) { PushNotes (state, 16); };
    const auto keepNotes = [&] {
        sandbox.StartBudget (10ms);
        const bool ran = sandbox.Call (0, "Keep", [&notesTable] (lua_State* state) {
            lua_getfield (state, LUA_GLOBALSINDEX, "_myEnv");
            lua_getfield (state, -1, "Keep");
            lua_remove (state, -2);
            notesTable (state);
            return 1;
        });
        std::string text = ran ? "" : lua_tostring (lua, -1);
        lua_settop (lua, 0);
        return text;
    };
    // What the failed call left behind is collected as the host makes the notes; kept, they fill the arena again.
    std::string failure;
    for (int call = 0; call < 100000 && failure.empty(); ++call)
        failure = keepNotes();
    EXPECT_EQ (failure, LuaSandbox::outOfMemoryText);
    EXPECT_TRUE (sandbox.Protect (0, [&notesTable] (lua_State* state) {
        notesTable (state);
        lua_pushstring (state, std::string (64 * 1024, 'k').c_str());
    }));

    // Kept in the registry until no table fits.
    const auto fillRegistry = [&sandbox, lua] {
        int kept = 0;
        while (sandbox.Protect (0, [] (lua_State* state) {
            lua_newtable (state);
            luaL_ref (state, LUA_REGISTRYINDEX);
        }))
            ++kept;
        EXPECT_STREQ (lua_tostring (lua, -1), LuaSandbox::outOfMemoryText);
        lua_settop (lua, 0);
        return kept;
    };
    EXPECT_GT (fillRegistry(), 1000);
    EXPECT_EQ (keepNotes(), LuaSandbox::outOfMemoryText);
    // The call collected what the host's work had left first; the registry takes that room as well.
    fillRegistry();
    EXPECT_FALSE (sandbox.Protect (0, notesTable));
    lua_settop (lua, 0);
    sandbox.CollectGarbage();
    EXPECT_TRUE (sandbox.Defines ("Keep"));
    EXPECT_FALSE (sandbox.Defines ("NoSuchFunction"));
    EXPECT_EQ (lua_gettop (lua), 0);
}

// A script holding 9 of its 16 MB, past where LuaJIT's collector would start its next cycle before the arena's end,
// that makes 20 MB of strings it drops as it goes in one call, plays on: the arena found full, the collection at the
// script's next instruction gives the dropped strings back. The same strings kept fail the call with "the script ran
// out of memory", and a fill the script caught and let go is collected before its next call makes anything.
TEST (LuaArena, AFullCollectionLooksForRoomBeforeTheMemoryIsRefused)
{
    Script script (R"(
local held, piece = {}, ("x"):rep(2048)
for i = 1, 4500 do held[i] = piece .. i end
function Churn() for i = 1, 10000 do local s = piece .. i .. #held end end
function Keep() local kept = {} for i = 1, 10000 do kept[i] = piece .. i end end
function Fill() local kept = {} while pcall(function() kept[#kept + 1] = piece .. #kept end) do end end
function Make() local made = {} for i = 1, 1000 do made[i] = piece .. i end end
)");
    ASSERT_TRUE (script.ok) << script.error;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        script.sandbox.StartBudget (10s);
        EXPECT_EQ (script.Call ("Churn"), "");
        EXPECT_EQ (script.Call ("Keep"), LuaSandbox::outOfMemoryText);
        EXPECT_EQ (script.Call ("Fill"), "");
        EXPECT_EQ (script.Call ("Make"), "");
    }
}

namespace
{
    double ScriptNumber (LuaSandbox& sandbox, const char* name)
    {
        double value = 0.0;
        EXPECT_TRUE (sandbox.Protect (0, [&value, name] (lua_State* state) {
            LuaSandbox::PushScriptFunction (state, name);
            value = lua_tonumber (state, -1);
        }));
        return value;
    }

    struct BlockEnd
    {
        // Whether the collector's thread held the state: nothing else of the block ran.
        bool held = false;
        // Whether the script waited for a collection as the block began, and as its call ended.
        bool waitingBefore = false;
        bool waiting = false;
        // The call's error text, empty when it ran.
        std::string error {};
        // The script's memory as the block began, and its global "made" (0 without one) as the call ended.
        size_t used = 0;
        double made = 0.0;
    };

    // One block of a module on the script: its function called with a notes table the host makes inside the call,
    // then the collector's work.
    BlockEnd Block (LuaSandbox& sandbox, const char* function, std::chrono::microseconds budget = 2ms)
    {
        if (! sandbox.StartBlockBudget (budget))
            return { .held = true };
        lua_State* lua = sandbox.State();
        BlockEnd end { .waitingBefore = sandbox.AwaitsCollection() };
        end.used = sandbox.MemoryUsed();
        const bool ran = sandbox.Call (0, function, [function] (lua_State* state) {
            LuaSandbox::PushScriptFunction (state, function);
            PushNotes (state, 6);
            return 1;
        });
        end.error = ran ? "" : lua_tostring (lua, -1);
        end.waiting = sandbox.AwaitsCollection();
        lua_settop (lua, 0);
        end.made = ScriptNumber (sandbox, "made");
        sandbox.CollectGarbage();
        return end;
    }

    // The sandbox's collector after each block, and where its thread takes the full collection the script waits for.
    struct CollectorPlace
    {
        const char* name;
        bool thread;
    };
    constexpr CollectorPlace collectorPlaces[] = { { "after the calls", false }, { "on its thread", true } };
}

// In blocks, a script that keeps 50 small tables a block, between the notes tables the host makes and lets go, is
// refused "the script ran out of memory" only once its memory is within an eighth of the arena's end by the arena's
// own count, and only after it waited for a full collection, taken after the blocks or by the collector's thread; the
// same script dropping its tables plays as many blocks, and never waits. The list of kept tables, which doubles,
// finds room between the notes tables let go.
TEST (LuaArena, AScriptKeepingWhatItMakesIsRefusedNearTheArenasEnd)
{
    for (const CollectorPlace& place : collectorPlaces)
    {
        SCOPED_TRACE (place.name);
        Script script (R"(
local kept = {}
function Keep() for i = 1, 50 do kept[#kept + 1] = {} end end
)");
        ASSERT_TRUE (script.ok) << script.error;
        LuaSandbox& sandbox = script.sandbox;
        sandbox.CollectGarbage();
        ASSERT_TRUE (! place.thread || sandbox.StartCollector());
        // The blocks the thread holds the state through follow each other at once, and count for nothing.
        const auto until = std::chrono::steady_clock::now() + 60s;
        int blocks = 0;
        bool waited = false;
        std::string refusal;
        size_t usedAtRefusal = 0;
        while (blocks < 40000 && refusal.empty() && std::chrono::steady_clock::now() < until)
        {
            const BlockEnd end = Block (sandbox, "Keep");
            waited = waited || end.held || end.waiting;
            if (end.held)
                continue;
            ++blocks;
            // A list that doubles may cost a block more than its budget.
            if (! end.error.empty() && ! end.waiting && end.error.find (LuaSandbox::outOfTimeText) == std::string::npos)
            {
                refusal = end.error;
                usedAtRefusal = end.used;
            }
        }
        EXPECT_EQ (refusal, LuaSandbox::outOfMemoryText);
        EXPECT_TRUE (waited);
        EXPECT_GE (usedAtRefusal, sandbox.MemoryCapacity() / 8 * 7) << blocks;

        Script dropping (R"(
function Drop() local made = {} for i = 1, 50 do made[#made + 1] = {} end end
)");
        ASSERT_TRUE (dropping.ok) << dropping.error;
        dropping.sandbox.CollectGarbage();
        ASSERT_TRUE (! place.thread || dropping.sandbox.StartCollector());
        for (int block = 0; block < blocks; ++block)
        {
            const BlockEnd end = Block (dropping.sandbox, "Drop");
            ASSERT_EQ (end.error, "") << block;
            ASSERT_FALSE (end.waiting) << block;
        }
    }
}

// In blocks of 300 us, a script holding 9 of its 16 MB that spends every block's budget making strings it drops leaves
// its collector no time: its arena fills, and the script waits, its calls not run, for a full collection, which the
// collector takes in steps over the blocks that follow, or its thread between them; then it is called again and
// plays on. The same strings kept are refused "the script ran out of memory" at the script's first call after the
// wait.
TEST (LuaArena, AScriptWaitsForAFullCollectionTakenBetweenBlocks)
{
    for (const CollectorPlace& place : collectorPlaces)
    {
        SCOPED_TRACE (place.name);
        Script script (R"(
local held, piece, kept = {}, ("x"):rep(2048), {}
made = 0
for i = 1, 4500 do held[i] = piece .. i end
function Churn() while true do made = made + 1 local s = piece .. made end end
function Keep() while true do made = made + 1 kept[#kept + 1] = piece .. made end end
)");
        ASSERT_TRUE (script.ok) << script.error;
        LuaSandbox& sandbox = script.sandbox;
        sandbox.CollectGarbage();
        ASSERT_TRUE (! place.thread || sandbox.StartCollector());
        for (const char* function : { "Churn", "Keep" })
        {
            SCOPED_TRACE (function);
            const auto until = std::chrono::steady_clock::now() + 60s;
            int waitingBlocks = 0;
            std::string afterTheWait;
            double madeBeforeTheWait = 0.0;
            for (int block = 0; block < 20000 && afterTheWait.empty() && std::chrono::steady_clock::now() < until;)
            {
                const BlockEnd end = Block (sandbox, function, 300us);
                // The thread may still hold the state for the function before.
                if (end.held && block == 0)
                    continue;
                block += end.held ? 0 : 1;
                if (end.held || end.waitingBefore)
                {
                    ++waitingBlocks;
                    ASSERT_TRUE (end.held || end.waiting) << block;
                    ASSERT_TRUE (end.held || end.made == madeBeforeTheWait) << block;
                    continue;
                }
                madeBeforeTheWait = end.made;
                if (waitingBlocks > 0)
                    afterTheWait = end.error;
                else if (! end.waiting)
                {
                    ASSERT_NE (end.error.find (LuaSandbox::outOfTimeText), std::string::npos) << block << ": " << end.error;
                }
            }
            EXPECT_GT (waitingBlocks, 1);
            if (std::strcmp (function, "Keep") == 0)
            {
                EXPECT_EQ (afterTheWait, LuaSandbox::outOfMemoryText);
            }
            else
            {
                EXPECT_NE (afterTheWait.find (LuaSandbox::outOfTimeText), std::string::npos) << afterTheWait;
            }
        }
    }
}

// A script holding 400,000 small tables, which one step of its collector marks in milliseconds, and making
// 500 more a block that it lets go: with the collector's thread, the blocks hand the state to it for the steps, and
// a block that comes while the thread holds it (here they follow each other at once, so that many do) touches
// nothing and calls nothing; the others call the script, which counts each call it gets and plays on. Without the
// thread every block calls the script.
TEST (LuaSandbox, TheCollectorsThreadTakesTheStateBetweenBlocks)
{
    for (const CollectorPlace& place : collectorPlaces)
    {
        SCOPED_TRACE (place.name);
        Script script (R"(
local live = {}
for i = 1, 400000 do live[i] = { i } end
made = 0
function Make() made = made + 1 for i = 1, 500 do local t = { i } end end
function Held() return #live end
)",
                       size_t { 64 } << 20);
        ASSERT_TRUE (script.ok) << script.error;
        LuaSandbox& sandbox = script.sandbox;
        sandbox.CollectGarbage();
        ASSERT_TRUE (! place.thread || sandbox.StartCollector());
        constexpr int blocks = 3000;
        const auto until = std::chrono::steady_clock::now() + 60s;
        int called = 0;
        int held = 0;
        int handedBack = 0;
        bool holding = false;
        while (called < blocks && std::chrono::steady_clock::now() < until)
        {
            const BlockEnd end = Block (sandbox, "Make", 10ms);
            if (end.held)
            {
                ++held;
                holding = true;
                continue;
            }
            handedBack += holding ? 1 : 0;
            holding = false;
            // A script whose memory filled (at the thread sanitizer's pace) waits for a collection.
            called += end.waitingBefore ? 0 : 1;
            ASSERT_TRUE (end.error.empty() || (end.waiting && end.error == LuaSandbox::outOfMemoryText)) << end.error;
            ASSERT_EQ (end.made, called);
        }
        EXPECT_EQ (called, blocks);
        if (place.thread)
        {
            EXPECT_GT (handedBack, 10) << held;
        }
        else
        {
            EXPECT_EQ (held, 0);
        }
    }
}

// The library's C loops that a script makes long, gsub replacing matches with long strings from a function, a table or
// its own text, and rep, format and concat joining long strings, end within a block's length past the budget (128
// frames at 44.1 kHz) on the sandbox's own count: what they write is charged before it is written. gsub's result
// grew where no charge reached, and held a block for 20 to 55 ms or ran until the memory was full.
TEST (LuaSandbox, LongBuildingLoopsEndWithinABlockOfTheBudget)
{
#if defined(QUORVANE_THREAD_SANITIZER) || defined(QUORVANE_ADDRESS_SANITIZER)
    // A sanitizer maps its shadow of each page of fresh arena memory when a string is first built there.
    constexpr auto pastTheBudget = 50ms;
#else
    constexpr auto pastTheBudget = std::chrono::microseconds (128 * 1000000 / 44100);
#endif
    Script script (R"lua(
local big = ("x"):rep(1024 * 1024)
local matches = ("a"):rep(1000)
local parts = { big, big, big }
Loops = {
    gsubFunction = function() return matches:gsub(".", function() return big end) end,
    gsubTable = function() return matches:gsub(".", { a = big }) end,
    gsubText = function() return matches:gsub(".", big) end,
    gsubWhole = function() return matches:gsub(".", "%0" .. big) end,
    rep = function() while true do local s = big:rep(3) end end,
    format = function() while true do local s = string.format("%s%s%s", big, big, big) end end,
    concat = function() while true do local s = table.concat(parts) end end,
}
)lua",
                   size_t { 64 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    lua_State* lua = script.sandbox.State();
    for (const char* name : { "gsubFunction", "gsubTable", "gsubText", "gsubWhole", "rep", "format", "concat" })
    {
        lua_gc (lua, LUA_GCCOLLECT, 0);
        lua_getglobal (lua, "_myEnv");
        lua_getfield (lua, -1, "Loops");
        lua_getfield (lua, -1, name);
        lua_insert (lua, 1);
        lua_settop (lua, 1);
        script.sandbox.StartBudget (2ms);
        const bool ran = script.sandbox.Call (0, 0);
        const std::string error = ran ? "" : lua_tostring (lua, -1);
        lua_settop (lua, 0);
        EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << name << ": " << error;
        EXPECT_LT (script.sandbox.Overrun(), pastTheBudget) << name;
    }
}

// string.rep, string.format and table.concat asked for more than the budget can pay are refused before they build
// anything, every way a script reaches them; asked for a little they build what LuaJIT's own build, and LuaJIT's own
// errors still reach the script.
TEST (LuaSandbox, StringBuildersArePaidForBeforeTheyBuild)
{
    Script script (R"(
local big = ("y"):rep(1000000)
local parts = {}
for i = 1, 400000 do parts[i] = "abcdefghij" end
Rep = function() local s = string.rep("x", 3e7) end
Method = function() local s = ("x"):rep(1e7) end
Separated = function() local s = ("x"):rep(2e6, ("-"):rep(10)) end
Format = function() local s = string.format("%s%s%q", big, big, big) end
Concat = function() local s = table.concat(parts) end
Joined = function() local s = table.concat({ big, big, big }, big) end
function Small()
    local checks = {
        ("ab"):rep(3, ",") == "ab,ab,ab", ("ab"):rep(0) == "", string.rep("x", -1) == "",
        table.concat({ 1, "a", 2.5 }, "-") == "1-a-2.5", table.concat({ "a", "b", "c" }, "", 2, 3) == "bc",
        table.concat({}) == "",
        string.format("%5.1f|%-4s|%q|%d|%%|%c|%x", 3.14159, "hi", "a\n\0", 42, 65, 255) == "  3.1|hi  |\"a\\\n\\0\"|42|%|A|ff",
        string.format("%s %s", true, nil) == "true nil",
    }
    for i, ok in ipairs(checks) do
        if not ok then error("check " .. i) end
    end
    local ok, message = pcall(table.concat, { {} })
    if ok or not message:find("concat") then error("concat's own error: " .. tostring(message)) end
    ok, message = pcall(string.format, "%y", 1)
    if ok or not message:find("format") then error("format's own error: " .. tostring(message)) end
    ok = pcall(string.rep)
    if ok then error("rep without arguments") end
    ok = pcall(string.format, "100%")
    if ok then error("format ending in a lone %") end
end
)",
                   size_t { 64 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    lua_State* lua = script.sandbox.State();
    for (const char* name : { "Rep", "Method", "Separated", "Format", "Concat", "Joined" })
    {
        lua_gc (lua, LUA_GCCOLLECT, 0);
        const int kilobytesBefore = lua_gc (lua, LUA_GCCOUNT, 0);
        script.sandbox.StartBudget (2ms);
        const std::string error = script.Call (name);
        EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << name << ": " << error;
        EXPECT_NE (error.find ("[string \"line\"]:"), std::string::npos) << name << ": " << error;
        // Nothing was built: the state holds no more than it did.
        EXPECT_LT (lua_gc (lua, LUA_GCCOUNT, 0) - kilobytesBefore, 64) << name;
    }
    script.sandbox.StartBudget (2ms);
    EXPECT_EQ (script.Call ("Small"), "");
}

// Every C function a script reaches, in its environment and its library tables, is charged before it runs for what it
// reads or moves of what it is handed: handed 4 MB under a budget of 2 ms, none runs for long, and handed four bytes
// each runs, or fails with its own error. Walking the whole of a long string or list, in C or in Lua, ends out of time
// at once or at the budget; reading a range of it, shifting a few entries or none, or reading nothing of it, runs.
TEST (LuaSandbox, EveryLibraryFunctionIsChargedForWhatItReads)
{
    Script script (R"(
Big = ("x"):rep(4 * 1024 * 1024)
List = {}
for i = 1, 1000000 do List[i] = i end
Walks = {
    upper = function() return Big:upper() end, lower = function() return Big:lower() end,
    reverse = function() return Big:reverse() end, tonumber = function() return tonumber(Big) end,
    format = function() return string.format(Big) end, sub = function() return Big:sub(2) end,
    byteRange = function() return Big:byte(1, -1) end, sort = function() table.sort(List) end,
    unpack = function() return unpack(List, 1, 1000000) end, insertFirst = function() table.insert(List, 1, 0) end,
    removeFirst = function() table.remove(List, 1) end,
}
Reads = {
    byte = function() return Big:byte(1) + Big:byte(-1) + Big:byte(2000000) end,
    sub = function() return Big:sub(2, 5) .. Big:sub(-3) end, len = function() return Big:len() + #Big end,
    findPlain = function() return Big:find("x", 1, true) end, findFromEnd = function() return Big:find("y", -10, true) end,
    tostring = function() return tostring(Big) end, type = function() return type(Big) .. type(List) end,
    select = function() return select("#", Big, List) end,
    insertLast = function() table.insert(List, 0) table.remove(List) end,
    unpackFew = function() return unpack(List, 999990) end,
}
)",
                   size_t { 64 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    lua_State* lua = script.sandbox.State();
    std::vector<std::pair<std::string, std::string>> functions;
    lua_getglobal (lua, "_myEnv");
    const int env = lua_gettop (lua);
    const auto collect = [&] (int table, const std::string& prefix) {
        for (lua_pushnil (lua); lua_next (lua, table) != 0; lua_pop (lua, 1))
            // Past the rig's own cpu() and burn().
            if (lua_iscfunction (lua, -1) && lua_type (lua, -2) == LUA_TSTRING && std::strcmp (lua_tostring (lua, -2), "cpu") != 0
                && std::strcmp (lua_tostring (lua, -2), "burn") != 0)
                functions.emplace_back (prefix, lua_tostring (lua, -2));
    };
    collect (env, "");
    for (const char* library : { "string", "table", "math" })
    {
        lua_getfield (lua, env, library);
        collect (lua_gettop (lua), library);
        lua_pop (lua, 1);
    }
    lua_settop (lua, 0);
    // The base names, the string library and table.insert at least.
    EXPECT_GE (functions.size(), 30u);

    const auto call = [&] (const std::pair<std::string, std::string>& function, const char* argument) {
        lua_getglobal (lua, "_myEnv");
        if (! function.first.empty())
            lua_getfield (lua, -1, function.first.c_str());
        lua_getfield (lua, -1, function.second.c_str());
        lua_getglobal (lua, "_myEnv");
        lua_getfield (lua, -1, argument);
        lua_remove (lua, -2);
        script.sandbox.StartBudget (2ms);
        const bool ran = script.sandbox.Call (1, 0);
        std::string text = ran ? "" : lua_tostring (lua, -1);
        lua_settop (lua, 0);
        return text;
    };
    lua_getglobal (lua, "_myEnv");
    lua_pushstring (lua, "abcd");
    lua_setfield (lua, -2, "Small");
    lua_settop (lua, 0);
    for (const auto& function : functions)
    {
        const std::string name = (function.first.empty() ? "" : function.first + ".") + function.second;
        EXPECT_EQ (call (function, "Small").find (LuaSandbox::outOfTimeText), std::string::npos) << name;
        for (const char* big : { "Big", "List" })
        {
            const auto before = LuaSandbox::ThreadCpuTime();
            call (function, big);
            EXPECT_LT (LuaSandbox::ThreadCpuTime() - before, 2ms) << name << " of " << big;
        }
    }

    for (const auto& [table, refused] : { std::pair { "Walks", true }, std::pair { "Reads", false } })
    {
        lua_getglobal (lua, "_myEnv");
        lua_getfield (lua, -1, table);
        std::vector<std::string> names;
        for (lua_pushnil (lua); lua_next (lua, -2) != 0; lua_pop (lua, 1))
            names.emplace_back (lua_tostring (lua, -2));
        lua_settop (lua, 0);
        for (const std::string& name : names)
        {
            lua_getglobal (lua, "_myEnv");
            lua_getfield (lua, -1, table);
            lua_getfield (lua, -1, name.c_str());
            lua_insert (lua, 1);
            lua_settop (lua, 1);
            script.sandbox.StartBudget (2ms);
            const auto before = LuaSandbox::ThreadCpuTime();
            const bool ran = script.sandbox.Call (0, 0);
            const auto spent = LuaSandbox::ThreadCpuTime() - before;
            const std::string error = ran ? "" : lua_tostring (lua, -1);
            lua_settop (lua, 0);
            if (refused)
            {
                EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << table << "." << name << ": " << error;
                EXPECT_LT (spent, 4ms) << table << "." << name;
            }
            else
                EXPECT_EQ (error, "") << table << "." << name;
        }
    }
}

// A loop of library calls that walk or build from long strings and tables ends within a few milliseconds of the
// budget, whatever it calls: the calls it could afford ran and were charged, and the first it could not was refused.
// The same loops over short inputs run to their end within the budget.
TEST (LuaSandbox, NoLoopOfLibraryCallsRunsFarPastTheBudget)
{
#if defined(QUORVANE_THREAD_SANITIZER) || defined(QUORVANE_ADDRESS_SANITIZER)
    // A sanitizer maps its shadow of each page of fresh arena memory when a string is first built there.
    constexpr auto pastTheBudget = 50ms;
#else
    constexpr auto pastTheBudget = 8ms;
#endif
    Script script (R"(
local long = ("x"):rep(256 * 1024)
local upper = long:upper()
local digits = ("1"):rep(256 * 1024)
local list = {}
for i = 1, 200000 do list[i] = i end
local keys = {}
for i = 1, 100000 do keys["k" .. i] = i end
local short, shortList, empty = "abc", { 1, 2, 3 }, {}
local cases = {
    upper = function(s) return s:upper() end, lower = function(s) return (s == long and upper or "ABC"):lower() end,
    reverse = function(s) return s:reverse() end, sub = function(s) return s:sub(2) end,
    byte = function(s) return s:byte(1) end, len = function(s) return s:len() end,
    rep = function(s) return s:rep(2) end, format = function(s) return string.format("%s%s", s, s) end,
    gsub = function(s) return s:gsub("y", "z") end, tostring = function(s) return tostring(s) end,
    tonumber = function(s) return tonumber(s == long and digits or "12") end,
    concat = function(s) return table.concat({ s, s, s }) end,
    insert = function(s) local t = s == long and list or shortList table.insert(t, 1, 0) table.remove(t, 1) end,
    unpack = function(s) return select("#", unpack(empty, 1, s == long and 7000 or 3)) end,
    maxn = function(s) return table.maxn(s == long and keys or shortList) end,
}
function Loop(name, useLong)
    local f = cases[name]
    if not useLong then
        for i = 1, 1000 do f(short) end
        return
    end
    while true do f(long) end
end
)",
                   size_t { 64 } << 20);
    ASSERT_TRUE (script.ok) << script.error;
    lua_State* lua = script.sandbox.State();
    for (const char* name : { "upper", "lower", "reverse", "sub", "byte", "len", "rep", "format", "gsub", "tostring",
                              "tonumber", "concat", "insert", "unpack", "maxn" })
    {
        for (const bool longInputs : { false, true })
        {
            lua_gc (lua, LUA_GCCOLLECT, 0);
            lua_getglobal (lua, "_myEnv");
            lua_getfield (lua, -1, "Loop");
            lua_remove (lua, -2);
            lua_pushstring (lua, name);
            lua_pushboolean (lua, longInputs);
            script.sandbox.StartBudget (longInputs ? 2ms : 100ms);
            const auto before = LuaSandbox::ThreadCpuTime();
            const bool ran = script.sandbox.Call (2, 0);
            const auto spent = LuaSandbox::ThreadCpuTime() - before;
            const std::string error = ran ? "" : lua_tostring (lua, -1);
            lua_settop (lua, 0);
            if (! longInputs)
            {
                EXPECT_EQ (error, "") << name;
                continue;
            }
            EXPECT_NE (error.find (LuaSandbox::outOfTimeText), std::string::npos) << name << ": " << error;
            EXPECT_LT (spent, pastTheBudget + 2ms) << name;
        }
    }
}

// The calls' own time past the budget is measured, so that the window can weigh how late a block was: a call that
// holds the thread in C for 30 ms runs 28 ms past a budget of 2 ms, and one refused for what it would cost ran none.
TEST (LuaSandbox, TheOverrunIsTheCallsOwnTimePastTheBudget)
{
    Script script ("function Burn(ms) burn(ms) end\nfunction Build() local s = (\"x\"):rep(1e8) end\n");
    ASSERT_TRUE (script.ok) << script.error;
    script.sandbox.StartBudget (2ms);
    EXPECT_EQ (script.Call ("Burn", 30), "");
    EXPECT_GE (script.sandbox.Overrun(), 27ms);
    EXPECT_LT (script.sandbox.Overrun(), 60ms);
    script.sandbox.StartBudget (2ms);
    EXPECT_EQ (script.Call ("Burn", 1), "");
    EXPECT_EQ (script.sandbox.Overrun(), 0ms);
    EXPECT_NE (script.Call ("Build").find (LuaSandbox::outOfTimeText), std::string::npos);
    EXPECT_LT (script.sandbox.Overrun(), 1ms);
}

// Late blocks weigh one and more the further past the budget they ran: two of the last 16, or one that ran 20 ms or
// more past it, switch a script off; one late block, by a little or by half that, does not, nor do two 16 apart.
TEST (OutOfTimeWindow, WeighsHowLateTheLastBlocksWere)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, std::chrono::microseconds>> late;
        int switchedOffAt;
    };
    const Case cases[] = {
        { "once, by little", { { 5, 10us } }, -1 },
        { "once, by 10 ms", { { 5, 10000us } }, -1 },
        { "twice in 16, by little", { { 5, 10us }, { 20, 10us } }, 20 },
        { "twice, 16 apart", { { 5, 10us }, { 21, 10us } }, -1 },
        { "once, far past", { { 5, 25000us } }, 5 },
        { "by 10 ms, then by little", { { 5, 10000us }, { 12, 0us } }, 12 },
        { "every twentieth", { { 10, 10us }, { 30, 10us }, { 50, 10us }, { 70, 10us } }, -1 },
    };
    for (const Case& c : cases)
    {
        OutOfTimeWindow window;
        int switchedOffAt = -1;
        for (int block = 0; block < 80 && switchedOffAt < 0; ++block)
        {
            std::chrono::microseconds overrun { 0 };
            bool outOfTime = false;
            for (const auto& [at, by] : c.late)
                if (at == block)
                {
                    outOfTime = true;
                    overrun = by;
                }
            if (window.Record (outOfTime, overrun))
                switchedOffAt = block;
        }
        EXPECT_EQ (switchedOffAt, c.switchedOffAt) << c.name;
    }
}
