// JUCE's own connection to the X server, the atoms it found and its Xlib functions, which only its X headers show.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "shell/media/DesktopWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>
// JUCE's call of the reading it does for a descriptor, which its VST3 wrapper makes for the host's run loop.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <utility>

namespace
{
    struct Kept
    {
        int keepers = 0;
        bool saved = false;
        XErrorHandler handler = nullptr;
    } keptHandler;

    juce::X11Symbols* Xlib()
    {
        auto* windows = juce::XWindowSystem::getInstance();
        return windows != nullptr && windows->isX11Available() ? juce::X11Symbols::getInstance() : nullptr;
    }
}

bool CanOpenDesktopWindows()
{
    auto* windows = juce::XWindowSystem::getInstance();
    if (windows == nullptr || ! windows->isX11Available() || windows->getDisplay() == nullptr)
        return false;
    const auto& atoms = windows->getAtoms();
    return atoms.protocols != None && atoms.state != None;
}

KeptXErrorHandler::KeptXErrorHandler()
{
    if (keptHandler.keepers++ > 0)
        return;
    if (auto* xlib = Xlib())
    {
        keptHandler.handler = xlib->xSetErrorHandler (nullptr);
        xlib->xSetErrorHandler (keptHandler.handler);
        keptHandler.saved = true;
    }
}

KeptXErrorHandler::~KeptXErrorHandler()
{
    if (--keptHandler.keepers > 0 || ! std::exchange (keptHandler.saved, false))
        return;
    if (auto* xlib = Xlib())
        xlib->xSetErrorHandler (keptHandler.handler);
}

void DispatchQueuedXEvents()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windows == nullptr || ! windows->isX11Available() || windows->getDisplay() == nullptr)
        return;
    // JUCE's reading returns at once when Xlib holds no event and the connection has none to read.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (Xlib()->xConnectionNumber (windows->getDisplay()));
}
