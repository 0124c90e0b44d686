#include "modules/scripting/LuaBuilders.h"

#include <lua.hpp>

#include <climits>
#include <cstddef>
#include <cstring>

namespace
{
    // The most a format's width adds to one item (two digits at most).
    constexpr double formatWidthBytes = 99;
    // A number written by any format, whatever its width and precision.
    constexpr double builtNumberBytes = 512;
    // Any other value written as text ("table: 0x…", "true", a number, a record's address).
    constexpr double builtValueBytes = 128;
    // Joining one entry of a table costs as much as making this many bytes (100,000 short entries took 2.8 ms).
    constexpr double tableEntryBytes = 24;
    // Entries looked at between two charges, so that a long table is stopped part way.
    constexpr int entriesPerCharge = 4096;

    void ChargeBuild (lua_State* lua, double bytes)
    {
        reinterpret_cast<LuaBuilders::Charge> (lua_touserdata (lua, lua_upvalueindex (2))) (lua, bytes);
    }

    // LuaJIT's own function, the first upvalue, with the call's arguments and results.
    int CallLuaJitsOwn (lua_State* lua)
    {
        lua_pushvalue (lua, lua_upvalueindex (1));
        lua_insert (lua, 1);
        lua_call (lua, lua_gettop (lua) - 1, LUA_MULTRET);
        return lua_gettop (lua);
    }

    int BuildRep (lua_State* lua)
    {
        size_t length = 0, separator = 0;
        luaL_checklstring (lua, 1, &length);
        const double count = luaL_checknumber (lua, 2);
        luaL_optlstring (lua, 3, "", &separator);
        if (count >= 1.0)
            ChargeBuild (lua, (double) length * count + (double) separator * (count - 1.0));
        return CallLuaJitsOwn (lua);
    }

    bool IsFormatFlag (char c)
    {
        return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
    }

    bool IsFormatDigit (char c)
    {
        return c >= '0' && c <= '9';
    }

    int BuildFormat (lua_State* lua)
    {
        size_t length = 0;
        // Its own text is charged as read (LuaCallCharges) before this reads it.
        const char* format = luaL_checklstring (lua, 1, &length);
        double bytes = 0;
        int argument = 1;
        const char* const end = format + length;
        for (const char* at = format; at < end; ++at)
        {
            if (*at != '%')
                continue;
            if (++at == end)
                break;
            if (*at == '%')
                continue;
            while (at < end && (IsFormatFlag (*at) || IsFormatDigit (*at) || *at == '.'))
                ++at;
            if (at == end)
                break;
            ++argument;
            bytes += formatWidthBytes;
            if (*at == 'c')
                bytes += 1;
            else if (*at == 's' || *at == 'q')
            {
                size_t text = 0;
                if (lua_type (lua, argument) == LUA_TSTRING)
                {
                    lua_tolstring (lua, argument, &text);
                    // Quoting writes a byte as at most four.
                    bytes += *at == 'q' ? 4.0 * (double) text + 2.0 : (double) text;
                }
                else
                    bytes += *at == 'q' ? builtNumberBytes : builtValueBytes;
            }
            else
                bytes += builtNumberBytes;
        }
        ChargeBuild (lua, bytes);
        return CallLuaJitsOwn (lua);
    }

    int BuildConcat (lua_State* lua)
    {
        luaL_checktype (lua, 1, LUA_TTABLE);
        size_t separator = 0;
        luaL_optlstring (lua, 2, "", &separator);
        const lua_Integer first = luaL_optinteger (lua, 3, 1);
        const lua_Integer last = lua_isnoneornil (lua, 4) ? (lua_Integer) lua_objlen (lua, 1) : luaL_checkinteger (lua, 4);
        double pending = 0;
        int looked = 0;
        // Up to the first entry that is no string or number: there LuaJIT's own raises its error.
        for (lua_Integer i = first; i <= last && i >= INT_MIN && i <= INT_MAX; ++i)
        {
            lua_rawgeti (lua, 1, (int) i);
            const int type = lua_type (lua, -1);
            size_t text = 0;
            if (type == LUA_TSTRING)
                lua_tolstring (lua, -1, &text);
            lua_pop (lua, 1);
            if (type != LUA_TSTRING && type != LUA_TNUMBER)
                break;
            pending += (type == LUA_TSTRING ? (double) text : builtValueBytes) + (double) separator + tableEntryBytes;
            if (++looked == entriesPerCharge)
            {
                ChargeBuild (lua, pending);
                pending = 0;
                looked = 0;
            }
        }
        ChargeBuild (lua, pending);
        return CallLuaJitsOwn (lua);
    }
}

void LuaBuilders::Install (lua_State* lua, int stringTable, int tableTable, Charge charge)
{
    stringTable = stringTable < 0 ? lua_gettop (lua) + stringTable + 1 : stringTable;
    tableTable = tableTable < 0 ? lua_gettop (lua) + tableTable + 1 : tableTable;
    const struct
    {
        int table;
        const char* name;
        lua_CFunction function;
    } functions[] { { stringTable, "rep", &BuildRep }, { stringTable, "format", &BuildFormat }, { tableTable, "concat", &BuildConcat } };
    for (const auto& [table, name, function] : functions)
    {
        lua_getfield (lua, table, name);
        lua_pushlightuserdata (lua, reinterpret_cast<void*> (charge));
        lua_pushcclosure (lua, function, 2);
        lua_setfield (lua, table, name);
    }
}
