// Every program or plug-in that links quorvane_given_display (shell/platform/CMakeLists.txt), each VST3 of ours and
// the test programs, sends every getenv of its own code and of the JUCE it carries through here (-Wl,--wrap=getenv).
// JUCE's window system, which a VST3 wrapper's message thread starts as soon as the host makes an instance, takes
// ":0.0" when DISPLAY is unset or empty: a DAW run without a display would connect to whatever X server holds :0,
// someone else's or a virtual one a script started, and go down with it. Asked for DISPLAY then, JUCE is answered
// with a name no X server can have ("none" holds no ':'), which Xlib refuses without connecting, so it runs without a
// display as it does where no server runs. Xlib's own look at DISPLAY, libmpv's and every other library's are theirs
// and see the environment as it is.
#include <cstring>

extern "C" char* __real_getenv (const char* name);

extern "C" char* __wrap_getenv (const char* name)
{
    char* value = __real_getenv (name);
    if ((value == nullptr || *value == '\0') && name != nullptr && std::strcmp (name, "DISPLAY") == 0)
    {
        static char noDisplay[] = "none";
        return noDisplay;
    }
    return value;
}
