#include "tests/standalone/XSession.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace
{
    // Windows come and go while they are looked at; an error on one that went is no reason to end the test.
    int IgnoreError (Display*, XErrorEvent*) { return 0; }

    // The property's one 32-bit value of that type, if it has one.
    std::optional<unsigned long> ReadValue (Display* display, Window window, Atom property, Atom expectedType)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty (display, window, property, 0, 1, False, expectedType, &type, &format, &count,
                                &remaining, &data) == Success
            && data != nullptr && format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            XFree (data);
        return value;
    }

    // JUCE names its windows in UTF-8, which XFetchName does not read.
    std::string ReadTitle (Display* display, Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &count,
                                &remaining, &data) == Success
            && data != nullptr && format == 8)
            title.assign (reinterpret_cast<const char*> (data), count);
        if (data != nullptr)
            XFree (data);
        return title;
    }

    // What this connection hears of the windows it looks at: top-level windows coming, going and moving (through
    // the root or a window manager's frame), their titles and process ids being set, and the keyboard focus entering
    // or leaving them.
    constexpr long topLevelEvents = PropertyChangeMask | FocusChangeMask | StructureNotifyMask;
    constexpr long frameEvents = SubstructureNotifyMask;

    std::vector<Window> Children (Display* display, Window window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> found;
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
            found.assign (children, children + count);
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // Until the X server sends an event or the time is up; the events themselves only tell the caller to look again.
    bool WaitForEvent (Display* display, std::chrono::steady_clock::time_point end)
    {
        XFlush (display);
        if (XPending (display) == 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd connection { ConnectionNumber (display), POLLIN, 0 };
            if (::poll (&connection, 1, (int) left.count()) <= 0)
                return false;
        }
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
        return true;
    }

    // Looks again at every change the X server reports, until the condition holds or the time is up.
    template <typename Condition>
    bool WaitUntil (Display* display, int timeoutMilliseconds, Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
        while (! condition())
            if (display == nullptr || ! WaitForEvent (display, end))
                return condition();
        return true;
    }

    // A file URI of a text/uri-list: bytes outside the unreserved set, and the path's own '%', are escaped.
    std::string FileUri (const std::string& path)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string uri = "file://";
        for (const unsigned char c : path)
        {
            if (std::isalnum (c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
                uri += (char) c;
            else
                uri += { '%', hex[c >> 4], hex[c & 15] };
        }
        return uri;
    }

    template <typename Found>
    XSession::TopLevel WaitFor (XSession& session, Display* display, pid_t pid, int timeoutMilliseconds, Found found)
    {
        XSession::TopLevel match;
        WaitUntil (display, timeoutMilliseconds, [&] {
            for (const auto& window : session.FindWindows (pid))
                if (found (window))
                {
                    match = window;
                    return true;
                }
            return false;
        });
        return match;
    }
}

XSession::XSession()
{
    XSetErrorHandler (IgnoreError);
    // The server resets when its last client leaves, as between two tests; a connection is refused meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while ((display = XOpenDisplay (nullptr)) == nullptr && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    if (display == nullptr)
        return;
    // A window manager makes these atoms. JUCE only looks them up, so on a bare X server its windows would neither
    // announce nor honour the close request, and setting the protocols property would fail with BadAtom; nor would
    // a window manager started later minimise them, or they know they are. The atoms live as long as this
    // connection, which outlives the application under test.
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask | PropertyChangeMask);
    int event = 0, error = 0, major = 0, minor = 0;
    xtest = XTestQueryExtension (display, &event, &error, &major, &minor) == True;
}

XSession::~XSession()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

std::vector<XSession::TopLevel> XSession::FindWindows (pid_t pid)
{
    std::vector<TopLevel> found;
    if (display == nullptr)
        return found;

    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow (display);
    // Under a window manager an application's window sits in the manager's frame, one or two levels down.
    std::vector<std::pair<Window, int>> candidates;
    for (const auto child : Children (display, root))
        candidates.emplace_back (child, 0);
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const auto [candidate, depth] = candidates[i];
        // Before reading it, so that a change after the reading is heard.
        XSelectInput (display, candidate, topLevelEvents);
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, candidate, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        const auto owner = ReadValue (display, candidate, pidAtom, XA_CARDINAL);
        if (! owner.has_value() && ! attributes.override_redirect && depth < 2)
        {
            XSelectInput (display, candidate, topLevelEvents | frameEvents);
            for (const auto child : Children (display, candidate))
                candidates.emplace_back (child, depth + 1);
            continue;
        }
        if (owner != (unsigned long) pid)
            continue;

        TopLevel window;
        window.window = candidate;
        Window child = 0;
        XTranslateCoordinates (display, candidate, root, 0, 0, &window.x, &window.y, &child);
        window.width = attributes.width;
        window.height = attributes.height;
        window.overrideRedirect = attributes.override_redirect == True;
        window.title = ReadTitle (display, candidate);
        found.push_back (window);
    }
    return found;
}

bool XSession::ErrorHandlerIsOwn()
{
    const XErrorHandler current = XSetErrorHandler (IgnoreError);
    XSetErrorHandler (current);
    return current == IgnoreError;
}

bool XSession::HasWindowManager()
{
    if (display == nullptr)
        return false;
    // A manager names a window of its own on the root and on that window itself; a stale name on the root from one
    // that has gone names a window that is no more.
    const Atom check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto named = ReadValue (display, DefaultRootWindow (display), check, XA_WINDOW);
    return named.has_value() && ReadValue (display, (Window) *named, check, XA_WINDOW) == named;
}

bool XSession::WaitForWindowManager (int timeoutMilliseconds)
{
    return WaitUntil (display, timeoutMilliseconds, [this] { return HasWindowManager(); });
}

XSession::TopLevel XSession::WaitForWindow (pid_t pid, const std::string& title, int timeoutMilliseconds)
{
    return WaitFor (*this, display, pid, timeoutMilliseconds,
                    [&] (const TopLevel& window) { return ! window.overrideRedirect && window.title == title; });
}

XSession::TopLevel XSession::WaitForPopup (pid_t pid, int timeoutMilliseconds)
{
    return WaitFor (*this, display, pid, timeoutMilliseconds,
                    [] (const TopLevel& window) { return window.overrideRedirect; });
}

void XSession::MoveTo (int screenX, int screenY)
{
    if (display == nullptr || ! xtest)
        return;
    XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
}

void XSession::Press (int screenX, int screenY, unsigned button)
{
    MoveTo (screenX, screenY);
    if (display == nullptr || ! xtest)
        return;
    XTestFakeButtonEvent (display, button, True, CurrentTime);
    XSync (display, False);
}

void XSession::Release (unsigned button)
{
    if (display == nullptr || ! xtest)
        return;
    XTestFakeButtonEvent (display, button, False, CurrentTime);
    XSync (display, False);
}

void XSession::TypeKey (const std::string& keysymName, bool withControl)
{
    if (display == nullptr || ! xtest)
        return;
    const auto control = XKeysymToKeycode (display, XStringToKeysym ("Control_L"));
    const auto code = XKeysymToKeycode (display, XStringToKeysym (keysymName.c_str()));
    if (withControl)
        XTestFakeKeyEvent (display, control, True, CurrentTime);
    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XTestFakeKeyEvent (display, code, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent (display, control, False, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

bool XSession::WaitUntilGone (pid_t pid, const std::string& title, int timeoutMilliseconds)
{
    return WaitUntil (display, timeoutMilliseconds, [&] {
        const auto windows = FindWindows (pid);
        return std::none_of (windows.begin(), windows.end(), [&] (const TopLevel& window) { return window.title == title; });
    });
}

bool XSession::WaitUntilDestroyed (WindowId window, int timeoutMilliseconds)
{
    return WaitUntil (display, timeoutMilliseconds, [&] {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) == 0;
    });
}

bool XSession::WaitForFocus (WindowId window, int timeoutMilliseconds)
{
    if (display == nullptr)
        return false;
    XSelectInput (display, window, topLevelEvents);
    return WaitUntil (display, timeoutMilliseconds, [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        // Walks up from the focused window: JUCE may give the focus to a child of its top-level window.
        while (focus != 0 && focus != (Window) PointerRoot && focus != window)
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, focus, &root, &parent, &children, &count) == 0)
                break;
            if (children != nullptr)
                XFree (children);
            focus = parent == root ? 0 : parent;
        }
        return focus == window;
    });
}

void XSession::RequestClose (WindowId window)
{
    if (display == nullptr)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
}

bool XSession::DropFiles (WindowId window, int screenX, int screenY, const std::vector<std::string>& paths,
                          int timeoutMilliseconds)
{
    if (display == nullptr)
        return false;
    const auto atom = [this] (const char* name) { return XInternAtom (display, name, False); };
    const Atom uriList = atom ("text/uri-list");
    const Atom selection = atom ("XdndSelection");
    // The version the window speaks, up to the protocol's fifth.
    const auto version = ReadValue (display, window, atom ("XdndAware"), XA_ATOM);
    if (! version.has_value())
        return false;

    std::string uris;
    for (const auto& path : paths)
        uris += FileUri (path) + "\r\n";
    // The dragging side's own window: the target answers to it and asks its selection for the files.
    const Window source = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (display, selection, source, CurrentTime);
    const auto send = [&] (const char* type, long second, long third, long fourth, long fifth)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom (type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) source;
        event.xclient.data.l[1] = second;
        event.xclient.data.l[2] = third;
        event.xclient.data.l[3] = fourth;
        event.xclient.data.l[4] = fifth;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    };
    send ("XdndEnter", (long) std::min (*version, 5ul) << 24, (long) uriList, None, None);
    send ("XdndPosition", 0, ((long) screenX << 16) | (long) screenY, CurrentTime, (long) atom ("XdndActionCopy"));

    // The drop follows once the window has asked for the files and accepted them; it has taken them when it says it
    // has finished.
    bool answered = false, accepted = false, dropped = false, finished = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    while (! finished)
    {
        if (XPending (display) == 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            pollfd connection { ConnectionNumber (display), POLLIN, 0 };
            if (left.count() <= 0 || ::poll (&connection, 1, (int) left.count()) <= 0)
                break;
            continue;
        }
        XEvent event;
        XNextEvent (display, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == selection)
        {
            const auto& request = event.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == uriList)
            {
                XChangeProperty (display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
                reply.xselection.property = request.property;
                answered = true;
            }
            XSendEvent (display, request.requestor, False, NoEventMask, &reply);
            XFlush (display);
        }
        else if (event.type == ClientMessage && event.xclient.window == source)
        {
            if (event.xclient.message_type == atom ("XdndStatus"))
                accepted = accepted || (event.xclient.data.l[1] & 1) != 0;
            else if (event.xclient.message_type == atom ("XdndFinished"))
                finished = true;
        }
        if (answered && accepted && ! dropped)
        {
            send ("XdndDrop", 0, CurrentTime, 0, 0);
            dropped = true;
        }
    }
    if (! dropped)
        send ("XdndLeave", 0, 0, 0, 0);
    XDestroyWindow (display, source);
    XFlush (display);
    return finished;
}

std::vector<unsigned> XSession::Capture (int x, int y, int width, int height)
{
    std::vector<unsigned> pixels;
    if (display == nullptr || width <= 0 || height <= 0)
        return pixels;
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve ((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back (0xff000000u | (unsigned) (XGetPixel (image, column, row) & 0xffffff));
    XDestroyImage (image);
    return pixels;
}
