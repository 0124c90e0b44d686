#pragma once

#include <mpv/client.h>

// libmpv, loaded into a scope of its own when the first movie window opens. Linked with the program or the plug-in,
// its Lua 5.2 calls would bind to LuaJIT's like-named lua_* functions wherever LuaJIT came first (a plug-in's own
// libraries, or a host that loads a plug-in's libraries for every library): its built-in scripts then ran on a mix of
// the two. Loaded apart, it finds its own Lua before any other.
struct MpvLibrary
{
    // The process's one copy, kept until the process ends (libmpv's threads may outlive a player); null where
    // libmpv cannot be loaded.
    static const MpvLibrary* Get();

    decltype (&mpv_create) create = nullptr;
    decltype (&mpv_initialize) initialize = nullptr;
    decltype (&mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype (&mpv_set_option) setOption = nullptr;
    decltype (&mpv_set_option_string) setOptionString = nullptr;
    decltype (&mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype (&mpv_command_async) commandAsync = nullptr;
    decltype (&mpv_get_property) getProperty = nullptr;
    decltype (&mpv_set_property_async) setPropertyAsync = nullptr;
    decltype (&mpv_wait_event) waitEvent = nullptr;
};
