#include "modules/scripting/LuaSandbox.h"

#include <lua.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A script's strings and a number handed to every library function a script reaches, as a script in the sandbox
// would hand them: the input up to its first 0xff byte is the subject, the rest the pattern (or format, separator,
// replacement), the first bytes a count; then joined with .. and handed to xpcall with handlers that return, fail or
// loop, as a block's call, the collector's steps following. Each call returns, raises its own error or the budget's;
// none may run far past the budget, and the pattern functions, the builders and every call's charge read only what
// they are given.
namespace
{
    using namespace std::chrono_literals;

    constexpr auto budget = 20ms;
    // Far more than one call past the budget can take on inputs of a few kilobytes, even under the sanitizers.
    constexpr auto farPast = 2s;

    const char* const driver = R"lua(
function Each(subject, pattern, number)
    local list = { subject, pattern, number }
    for _, library in ipairs({ string, table, math }) do
        for _, f in pairs(library) do
            pcall(f, subject, pattern, number)
            pcall(f, list, pattern, number)
            pcall(f, subject, number, pattern)
            pcall(f, subject, -number, number)
        end
    end
    for _, f in ipairs({ tostring, tonumber, unpack, select, type, next, pairs, ipairs }) do
        pcall(f, subject, pattern, number)
        pcall(f, list, 1, number)
    end
    pcall(function() for a, b in subject:gmatch(pattern) do end end)
    pcall(string.gsub, subject, pattern, pattern)
    pcall(string.gsub, subject, pattern, function(a) return a end)
    pcall(string.gsub, subject, pattern, { [subject] = pattern })
    pcall(string.format, pattern, subject, number, subject, list)
    xpcall(string.rep, string.upper, subject, number % 1000, pattern)
    xpcall(function() return subject .. list end, function(e) return e .. subject end)
    xpcall(function() local x = nil x() end, function(e) for i = 1, number % 100 do e = e .. pattern end return e end)
    pcall(function()
        local s = subject .. pattern .. number
        for i = 1, number % 8 do s = s .. s .. pattern end
    end)
    -- A handler that loops takes the whole budget: only where the count's last byte is 0xff.
    if number % 256 == 255 then
        xpcall(function() while true do end end, function(e) while true do local s = subject .. pattern end end)
    end
end
)lua";

    LuaSandbox& Sandbox()
    {
        static LuaSandbox* sandbox = [] {
            auto* made = new LuaSandbox (size_t { 16 } << 20);
            made->StartBudget (1s);
            if (! made->Open ({}) || ! made->RunScript (driver))
                __builtin_trap();
            lua_settop (made->State(), 0);
            return made;
        }();
        return *sandbox;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view input (reinterpret_cast<const char*> (data), size);
    const size_t split = std::min (input.find ('\xff'), input.size());
    const std::string_view subject = input.substr (0, split);
    const std::string_view pattern = input.substr (std::min (split + 1, input.size()));
    double number = 0;
    for (size_t i = 0; i < std::min<size_t> (size, 3); ++i)
        number = number * 256 + data[i];

    LuaSandbox& sandbox = Sandbox();
    lua_State* lua = sandbox.State();
    lua_getglobal (lua, "_myEnv");
    lua_getfield (lua, -1, "Each");
    lua_remove (lua, -2);
    lua_pushlstring (lua, subject.data(), subject.size());
    lua_pushlstring (lua, pattern.data(), pattern.size());
    lua_pushnumber (lua, number);
    sandbox.StartBlockBudget (budget);
    const auto before = LuaSandbox::ThreadCpuTime();
    sandbox.Call (3, 0);
    if (LuaSandbox::ThreadCpuTime() - before > budget + farPast)
        __builtin_trap();
    lua_settop (lua, 0);
    sandbox.CollectGarbage();
    return 0;
}
