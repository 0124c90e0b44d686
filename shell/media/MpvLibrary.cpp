/*
 * Opens libmpv at run time and fills one table with its functions, which callers reach through a
 * process-wide pointer. The table is handed out only when the library's major version matches the
 * headers and every name was found; otherwise the library is closed again and callers get null.
 */
#include "shell/media/MpvLibrary.h"

#include <dlfcn.h>

#include <string>

namespace
{
    // The sanitizers' runtimes refuse a library that binds to its own dependencies first; their builds load libmpv
    // plainly, still apart from the plug-in's libraries.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int ownNamesFirst = 0;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr int ownNamesFirst = 0;
 #else
    constexpr int ownNamesFirst = RTLD_DEEPBIND;
 #endif
#else
    constexpr int ownNamesFirst = RTLD_DEEPBIND;
#endif

    template <typename Function>
    bool Find (void* library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function> (dlsym (library, name));
        return function != nullptr;
    }

    MpvLibrary* Load()
    {
        // The library of the client API these headers describe: its major version is the library's.
        const std::string name = "libmpv.so." + std::to_string (MPV_CLIENT_API_VERSION >> 16);
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call.
        void* library = dlopen (name.c_str(), RTLD_NOW | RTLD_LOCAL | ownNamesFirst);
        if (library == nullptr)
            return nullptr;
        static MpvLibrary mpv;
        decltype (&mpv_client_api_version) version = nullptr;
        // The major version sits above the low 16 bits: 0x20003 shifts to 2, so a differing minor
        // version still passes. The first failure ends the chain.
        if (Find (library, "mpv_client_api_version", version) && version() >> 16 == MPV_CLIENT_API_VERSION >> 16
            && Find (library, "mpv_create", mpv.create) && Find (library, "mpv_initialize", mpv.initialize)
            && Find (library, "mpv_terminate_destroy", mpv.terminateDestroy)
            && Find (library, "mpv_set_option", mpv.setOption)
            && Find (library, "mpv_set_option_string", mpv.setOptionString)
            && Find (library, "mpv_set_wakeup_callback", mpv.setWakeupCallback)
            && Find (library, "mpv_command_async", mpv.commandAsync)
            && Find (library, "mpv_get_property", mpv.getProperty)
            && Find (library, "mpv_set_property_async", mpv.setPropertyAsync)
            && Find (library, "mpv_wait_event", mpv.waitEvent))
            return &mpv;
        dlclose (library);
        return nullptr;
    }
}

const MpvLibrary* MpvLibrary::Get()
{
    // Load runs once, even when several threads ask first together. A failure is kept as well:
    // later calls get null without another try.
    static const MpvLibrary* const loaded = Load();
    return loaded;
}
