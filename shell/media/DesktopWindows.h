#pragma once

// Whether JUCE can put a top-level window on this display: there is one, and JUCE found the window manager's
// protocol atoms when it connected. It takes those only where they exist (a window manager makes them), and without
// them every new window sends atom 0 to the server, which Xlib's default handler, the one a plug-in runs under, answers
// by ending the process. Message thread only.
bool CanOpenDesktopWindows();

// libmpv's X11 video output sets an X error handler of its own while it draws and, when it ends, puts back Xlib's
// default, which ends the process at the next X error (one of the host's, or of JUCE's own windows). While any of
// these lives, the handler from before the first is kept, and it is put back when the last goes. Message thread only.
class KeptXErrorHandler
{
public:
    KeptXErrorHandler();
    ~KeptXErrorHandler();
    KeptXErrorHandler (const KeptXErrorHandler&) = delete;
    KeptXErrorHandler& operator= (const KeptXErrorHandler&) = delete;
};

// JUCE hands the X server's events to its windows when its connection has bytes to read. Any call that waits on the
// connection for a reply (the renderer's OpenGL, JUCE's own look at the pointer or the focus) reads the events that
// came before the reply too, and those wait in Xlib's queue, unseen, until the server next sends something: a key or
// a click among them could wait for seconds. This hands such events on as JUCE's own reading does. Message thread
// only.
void DispatchQueuedXEvents();
