#include "modules/scripting/LuaCallCharges.h"

#include <lua.hpp>

namespace
{
    LuaBuilders::Charge ChargeOf (lua_State* lua)
    {
        return reinterpret_cast<LuaBuilders::Charge> (lua_touserdata (lua, lua_upvalueindex (2)));
    }

    // The wrapped function, the first upvalue, with the call's arguments and results.
    int ChargedCall (lua_State* lua)
    {
        const int arguments = lua_gettop (lua);
        double bytes = 0;
        for (int i = 1; i <= arguments; ++i)
        {
            const int type = lua_type (lua, i);
            if (type == LUA_TSTRING)
                bytes += (double) lua_objlen (lua, i);
            else if (type == LUA_TTABLE)
                bytes += LuaCallCharges::valueBytes * (double) lua_objlen (lua, i);
        }
        const LuaBuilders::Charge charge = ChargeOf (lua);
        charge (lua, bytes);
        lua_pushvalue (lua, lua_upvalueindex (1));
        lua_insert (lua, 1);
        lua_call (lua, arguments, LUA_MULTRET);
        const int results = lua_gettop (lua);
        charge (lua, LuaCallCharges::valueBytes * results);
        return results;
    }

    void WrapFunctions (lua_State* lua, int table, LuaBuilders::Charge charge, bool intoTables)
    {
        lua_pushnil (lua);
        while (lua_next (lua, table) != 0)
        {
            if (lua_iscfunction (lua, -1))
            {
                lua_pushvalue (lua, -2);
                lua_pushvalue (lua, -2);
                lua_pushlightuserdata (lua, reinterpret_cast<void*> (charge));
                lua_pushcclosure (lua, &ChargedCall, 2);
                // Setting a field the traversal already holds leaves the traversal as it was.
                lua_rawset (lua, table);
            }
            else if (intoTables && lua_istable (lua, -1))
                WrapFunctions (lua, lua_gettop (lua), charge, false);
            lua_pop (lua, 1);
        }
    }
}

void LuaCallCharges::Install (lua_State* lua, int table, LuaBuilders::Charge charge)
{
    WrapFunctions (lua, table < 0 ? lua_gettop (lua) + table + 1 : table, charge, true);
}
