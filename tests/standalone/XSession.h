#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A connection to the test's X server that finds the top-level windows of one process and acts on them as a user
// would: the pointer moves and presses through the XTEST extension, and a window closes through the window manager's
// protocol. Xlib's headers stay out of this one: their macros clash with GoogleTest's names.
class XSession
{
public:
    using WindowId = unsigned long;

    struct TopLevel
    {
        WindowId window = 0;
        std::string title;
        int x = 0, y = 0, width = 0, height = 0;
        bool overrideRedirect = false;
    };

    XSession();
    ~XSession();
    XSession (const XSession&) = delete;
    XSession& operator= (const XSession&) = delete;

    bool IsOpen() const { return display != nullptr; }
    bool HasXTest() const { return xtest; }

    // The viewable top-level windows that carry the process id, with their places on the screen.
    std::vector<TopLevel> FindWindows (pid_t pid);
    // Waits for a viewable window of the process with this title; its window is 0 when none came in time.
    TopLevel WaitForWindow (pid_t pid, const std::string& title, int timeoutMilliseconds);
    // Waits for a viewable override-redirect window of the process (a pop-up menu).
    TopLevel WaitForPopup (pid_t pid, int timeoutMilliseconds);

    // The pointer and a button (1 the first, 3 the right one), at a hand's pace: JUCE's menus also watch them on a
    // timer.
    void MoveTo (int screenX, int screenY);
    void Press (int screenX, int screenY, unsigned button = 1);
    void Release (unsigned button = 1);
    // Presses and releases the key of the keysym name ("a", "Return") in the focused window.
    void TypeKey (const std::string& keysymName, bool withControl = false);
    void RequestClose (WindowId window);
    // Drops the files on the window at the screen point as a file manager does, through the XDND protocol; true once
    // the window has taken them within the time.
    bool DropFiles (WindowId window, int screenX, int screenY, const std::vector<std::string>& paths,
                    int timeoutMilliseconds);
    // The screen's pixels in the rectangle, row by row as 0xAARRGGBB; empty when they could not be read.
    std::vector<unsigned> Capture (int x, int y, int width, int height);

    // The process's X error handler, which every connection of the process shares: this session's own while nothing
    // has replaced it.
    static bool ErrorHandlerIsOwn();

    // Whether a window manager runs on the screen, or starts to within the time.
    bool HasWindowManager();
    bool WaitForWindowManager (int timeoutMilliseconds);

    // Whether the keyboard focus came to the window, or a window inside it, within the time.
    bool WaitForFocus (WindowId window, int timeoutMilliseconds);
    // Whether the process's window with this title went within the time.
    bool WaitUntilGone (pid_t pid, const std::string& title, int timeoutMilliseconds);
    // Whether the window was destroyed within the time: JUCE unmaps a closed window at once and destroys it once it
    // has finished with it.
    bool WaitUntilDestroyed (WindowId window, int timeoutMilliseconds);

private:
    struct _XDisplay* display = nullptr;
    bool xtest = false;
};
