#include <X11/Xlib.h>

namespace
{
    // A test binary is no JUCE application, so JUCE leaves Xlib as it finds it: the render thread needs Xlib's
    // thread support, and atoms that no window manager created must not end the process. A host does both for a
    // plug-in; this runs before main, ahead of any Xlib call.
    const bool xlibPrepared = []
    {
        XInitThreads();
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        return true;
    }();
}
