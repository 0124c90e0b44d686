// JUCE's own connection to the X server, which only its X headers show.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "shell/platform/SurviveLostDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace
{
    // Xlib calls its handlers on whichever thread found the connection broken, with nothing but the connection.
    std::atomic<Display*> guardedDisplay { nullptr };
    std::atomic<XIOErrorHandler> handlerBefore { nullptr };
    std::string product;

    // Xlib's handler for every connection of the process. Its default prints the loss and ends the process, which
    // is what the connections that are not JUCE's keep.
    int SayLostConnection (Display* display)
    {
        if (display != guardedDisplay.load())
        {
            const auto before = handlerBefore.load();
            return before != nullptr ? before (display) : 0;
        }
        std::fprintf (stderr, "%s: the connection to the X server %s was lost; the plug-in goes on without a display\n",
                      product.c_str(), DisplayString (display));
        return 0;
    }

    // Called in place of Xlib's exit, for JUCE's connection alone, on the thread that found it broken. Xlib locked
    // the connection for that thread to exit holding it; left locked, JUCE's shut-down would wait on it for ever. Xlib
    // answers every later call on the connection at once, as a failure, but the closed socket stays readable: JUCE's
    // message loop must stop watching it, or it would wake for it without end. (JUCE's shut-down lets the watch go
    // once more, which it takes as a slip only in a debug build.)
    void StopReadingLostConnection (Display* display, void*)
    {
        XUnlockDisplay (display);
        const int descriptor = ConnectionNumber (display);
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            juce::LinuxEventLoop::unregisterFdCallback (descriptor);
            return;
        }
        juce::MessageManager::callAsync ([display, descriptor] {
            if (guardedDisplay.load() == display)
                juce::LinuxEventLoop::unregisterFdCallback (descriptor);
        });
    }

    // Xlib's handler of every connection of the process is ours from the first connection guarded on, through JUCE's
    // shut-down, whose closing of its connection may be the first call to find it broken, until this library is
    // unloaded or the process ends; then the handler from before is put back, unless another was set over ours.
    struct HandlerKeeper
    {
        ~HandlerKeeper()
        {
            if (! installed)
                return;
            if (const auto replaced = XSetIOErrorHandler (handlerBefore.load()); replaced != SayLostConnection)
                XSetIOErrorHandler (replaced);
        }

        bool installed = false;
    } handlerKeeper;
}

void SurviveLostDisplay (const std::string& productName)
{
    static std::mutex guarding;
    const std::scoped_lock lock (guarding);
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;
    // Guarded again however often asked: a connection JUCE opens again may stand where the one it closed stood.
    if (display == nullptr)
        return;
    // Read by the handlers only once a connection is guarded below.
    if (product.empty())
        product = productName;
    XSetIOErrorExitHandler (display, StopReadingLostConnection, nullptr);
    guardedDisplay.store (display);
    if (! std::exchange (handlerKeeper.installed, true))
        handlerBefore.store (XSetIOErrorHandler (SayLostConnection));
}
