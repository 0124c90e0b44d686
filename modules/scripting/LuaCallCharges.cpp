#include "modules/scripting/LuaCallCharges.h"

#include <lua.hpp>

#include <algorithm>
#include <string_view>

namespace
{
    // What a call reads or moves of its arguments (at 1..arguments on the stack), in bytes.
    using Reach = double (*) (lua_State* lua, int arguments);

    double Size (lua_State* lua, int index)
    {
        const int type = lua_type (lua, index);
        if (type == LUA_TSTRING)
            return (double) lua_objlen (lua, index);
        return type == LUA_TTABLE ? LuaCallCharges::valueBytes * (double) lua_objlen (lua, index) : 0.0;
    }

    double Whole (lua_State* lua, int arguments)
    {
        double bytes = 0;
        for (int i = 1; i <= arguments; ++i)
            bytes += Size (lua, i);
        return bytes;
    }

    double Nothing (lua_State*, int)
    {
        return 0;
    }

    double Text (lua_State* lua, int)
    {
        return Size (lua, 1);
    }

    double Values (lua_State*, int arguments)
    {
        return LuaCallCharges::valueBytes * arguments;
    }

    // The argument at the index as a number, or the fallback where it is none; what is no number gets the function's
    // own error when it runs.
    double NumberOr (lua_State* lua, int index, double fallback)
    {
        return lua_type (lua, index) == LUA_TNUMBER ? lua_tonumber (lua, index) : fallback;
    }

    // How many of length places from first to last (counted from 1, or back from the end when negative) exist.
    double Span (double length, double first, double last)
    {
        first = first < 0 ? std::max (length + first + 1, 1.0) : std::max (first, 1.0);
        last = last < 0 ? length + last + 1 : std::min (last, length);
        return std::max (last - first + 1, 0.0);
    }

    double ByteRange (lua_State* lua, int)
    {
        if (lua_type (lua, 1) != LUA_TSTRING)
            return 0;
        const double first = NumberOr (lua, 2, 1);
        return Span ((double) lua_objlen (lua, 1), first, NumberOr (lua, 3, first));
    }

    double SubRange (lua_State* lua, int)
    {
        if (lua_type (lua, 1) != LUA_TSTRING)
            return 0;
        return Span ((double) lua_objlen (lua, 1), NumberOr (lua, 2, 1), NumberOr (lua, 3, -1));
    }

    double Unpacked (lua_State* lua, int)
    {
        const double length = lua_type (lua, 1) == LUA_TTABLE ? (double) lua_objlen (lua, 1) : 0.0;
        const double first = NumberOr (lua, 2, 1), last = NumberOr (lua, 3, length);
        return LuaCallCharges::valueBytes * std::max (last - first + 1, 0.0);
    }

    // table.insert (t, pos, v) moves the entries from pos on up one; table.insert (t, v) moves none.
    double Inserted (lua_State* lua, int arguments)
    {
        if (lua_type (lua, 1) != LUA_TTABLE || arguments < 3)
            return 0;
        const double length = (double) lua_objlen (lua, 1);
        return LuaCallCharges::valueBytes * std::max (length + 1 - NumberOr (lua, 2, length + 1), 0.0);
    }

    struct Rule
    {
        const char* library;
        const char* name;
        Reach reach;
    };

    // What LuaJIT's own C functions read and move (string.len, table.remove and the rest of table are Lua, and sort is
    // given an order in Lua, where the hook reaches them). The pattern functions count their steps against the budget
    // themselves (LuaPatterns); rep, format and concat are charged for what they build (LuaBuilders), format for its
    // text here too.
    constexpr Rule rules[] {
        { "", "tonumber", &Whole },         { "", "unpack", &Unpacked },        { "", "tostring", &Nothing },
        { "", "type", &Nothing },           { "", "select", &Nothing },         { "", "next", &Nothing },
        { "", "pairs", &Nothing },          { "", "ipairs", &Nothing },         { "", "pcall", &Nothing },
        { "string", "byte", &ByteRange },   { "string", "sub", &SubRange },     { "string", "char", &Values },
        { "string", "upper", &Whole },      { "string", "lower", &Whole },      { "string", "reverse", &Whole },
        { "string", "rep", &Nothing },      { "string", "format", &Text },      { "string", "find", &Nothing },
        { "string", "match", &Nothing },    { "string", "gmatch", &Nothing },   { "string", "gsub", &Nothing },
        { "table", "insert", &Inserted },   { "table", "concat", &Nothing },    { "math", "min", &Values },
        { "math", "max", &Values },
    };

    Reach ReachOf (std::string_view library, std::string_view name)
    {
        for (const Rule& rule : rules)
            if (library == rule.library && name == rule.name)
                return rule.reach;
        // The rest of math takes a number or two.
        return library == "math" ? &Nothing : &Whole;
    }

    // The wrapped function, the first upvalue, with the call's arguments and results.
    int ChargedCall (lua_State* lua)
    {
        const int arguments = lua_gettop (lua);
        const auto reach = reinterpret_cast<Reach> (lua_touserdata (lua, lua_upvalueindex (3)));
        const auto charge = reinterpret_cast<LuaBuilders::Charge> (lua_touserdata (lua, lua_upvalueindex (2)));
        charge (lua, reach (lua, arguments));
        lua_pushvalue (lua, lua_upvalueindex (1));
        lua_insert (lua, 1);
        lua_call (lua, arguments, LUA_MULTRET);
        const int results = lua_gettop (lua);
        charge (lua, LuaCallCharges::valueBytes * results);
        return results;
    }

    void WrapFunctions (lua_State* lua, int table, LuaBuilders::Charge charge, std::string_view library)
    {
        lua_pushnil (lua);
        while (lua_next (lua, table) != 0)
        {
            if (lua_iscfunction (lua, -1) && lua_type (lua, -2) == LUA_TSTRING)
            {
                const Reach reach = ReachOf (library, lua_tostring (lua, -2));
                lua_pushvalue (lua, -2);
                lua_pushvalue (lua, -2);
                lua_pushlightuserdata (lua, reinterpret_cast<void*> (charge));
                lua_pushlightuserdata (lua, reinterpret_cast<void*> (reach));
                lua_pushcclosure (lua, &ChargedCall, 3);
                // Setting a field the traversal already holds leaves the traversal as it was.
                lua_rawset (lua, table);
            }
            else if (library.empty() && lua_istable (lua, -1) && lua_type (lua, -2) == LUA_TSTRING)
                WrapFunctions (lua, lua_gettop (lua), charge, lua_tostring (lua, -2));
            lua_pop (lua, 1);
        }
    }
}

void LuaCallCharges::Install (lua_State* lua, int table, LuaBuilders::Charge charge)
{
    WrapFunctions (lua, table < 0 ? lua_gettop (lua) + table + 1 : table, charge, "");
}
