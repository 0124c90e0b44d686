#include "shell/media/MpvVideoWindow.h"

#include "shell/media/DesktopWindows.h"
#include "shell/media/MpvLibrary.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace
{
    // The picture only: no sound, keys, on-screen controls, scripts (none of the built-in ones either, so that no Lua
    // state is ever made) or companion files. It is drawn into JUCE's window, an X11 one even in a Wayland session.
    // Seeks land on the exact frame, and at its end a movie holds its last frame, so a later seek still finds it.
    constexpr const char* playerOptions[][2] = {
        { "aid", "no" },
        { "gpu-context", "x11egl" },
        { "hwdec", "no" },
        { "keep-open", "yes" },
        { "idle", "yes" },
        { "hr-seek", "yes" },
        { "input-default-bindings", "no" },
        { "input-vo-keyboard", "no" },
        { "input-cursor", "no" },
        { "osc", "no" },
        { "load-scripts", "no" },
        { "load-stats-overlay", "no" },
        { "load-osd-console", "no" },
        { "load-auto-profiles", "no" },
        { "ytdl", "no" },
        { "sub-auto", "no" },
    };

    bool NumbersWrittenAsInC()
    {
        const char* numeric = std::setlocale (LC_NUMERIC, nullptr);
        return numeric == nullptr || std::strcmp (numeric, "C") == 0;
    }

    // libmpv starts only where numbers are written as in C, which it checks when a player is made: a host that chose
    // its user's numeric locale (a decimal comma) has it back at once.
    mpv_handle* CreatePlayer (const MpvLibrary& library)
    {
        if (NumbersWrittenAsInC())
            return library.create();
        const std::string numeric = std::setlocale (LC_NUMERIC, nullptr);
        std::setlocale (LC_NUMERIC, "C");
        mpv_handle* made = library.create();
        std::setlocale (LC_NUMERIC, numeric.c_str());
        return made;
    }

    // OpenGL through EGL on X11, else plain X11. The OpenGL output writes its shaders' numbers in the process's
    // numeric locale, and a decimal comma leaves every shader broken and the picture black: there only plain X11 draws.
    const char* VideoOutput()
    {
        return NumbersWrittenAsInC() ? "gpu,x11" : "x11";
    }
}

MpvVideoWindow::MpvVideoWindow (const std::string& path)
    : juce::DocumentWindow (juce::File (juce::String::fromUTF8 (path.c_str())).getFileName(),
                            juce::Colour (0xff000000), allButtons, false),
      library (MpvLibrary::Get())
{
    // The X window is made once, with its title bar, limits and size already set: one made first at a default size
    // and made again for the native title bar could, on a busy machine, take the window manager's answer to the
    // first for its size.
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setResizeLimits (160, 90, 16000, 9000);
    getConstrainer()->setFixedAspectRatio (aspectRatio);
    centreWithSize (width, height);
    addToDesktop (getDesktopWindowStyleFlags());
    setVisible (true);

    if (library == nullptr)
        return;
    errorHandler.emplace();
    mpv = CreatePlayer (*library);
    if (mpv == nullptr)
    {
        errorHandler.reset();
        return;
    }
    auto window = (int64_t) (juce::pointer_sized_int) getWindowHandle();
    library->setOption (mpv, "wid", MPV_FORMAT_INT64, &window);
    library->setOptionString (mpv, "vo", VideoOutput());
    for (const auto& [name, value] : playerOptions)
        library->setOptionString (mpv, name, value);
    if (library->initialize (mpv) < 0)
    {
        EndPlayer();
        return;
    }
    library->setWakeupCallback (mpv, [] (void* self) { static_cast<MpvVideoWindow*> (self)->triggerAsyncUpdate(); }, this);
    // Only a file: a name that is no absolute path could read as one of the player's network or device addresses.
    if (juce::File::isAbsolutePath (juce::String::fromUTF8 (path.c_str())))
    {
        const char* command[] = { "loadfile", path.c_str(), nullptr };
        library->commandAsync (mpv, 0, command);
    }
}

MpvVideoWindow::~MpvVideoWindow()
{
    EndPlayer();
    cancelPendingUpdate();
}

std::unique_ptr<MediaModule::VideoWindow> MpvVideoWindow::Open (const std::string& path)
{
    if (! CanOpenDesktopWindows())
        return nullptr;
    return std::make_unique<MpvVideoWindow> (path);
}

double MpvVideoWindow::CurrentTime() const
{
    if (mpv == nullptr)
        return 0.0;
    double seconds = requested;
    if (loaded)
        library->getProperty (mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
    return seconds;
}

void MpvVideoWindow::PlayFrom (double seconds)
{
    TakeEvents();
    requested = seconds;
    if (loaded)
        Seek (seconds);
}

void MpvVideoWindow::closeButtonPressed()
{
    closed = true;
    setVisible (false);
    EndPlayer();
}

void MpvVideoWindow::TakeEvents()
{
    while (mpv != nullptr)
    {
        const mpv_event* event = library->waitEvent (mpv, 0.0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        if (event->event_id == MPV_EVENT_FILE_LOADED)
        {
            loaded = true;
            Seek (requested);
        }
    }
}

void MpvVideoWindow::Seek (double seconds)
{
    library->setPropertyAsync (mpv, 0, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
    // A movie that reached its end holds its last frame paused.
    int playing = 0;
    library->setPropertyAsync (mpv, 0, "pause", MPV_FORMAT_FLAG, &playing);
}

void MpvVideoWindow::EndPlayer()
{
    if (mpv == nullptr)
        return;
    library->setWakeupCallback (mpv, nullptr, nullptr);
    library->terminateDestroy (std::exchange (mpv, nullptr));
    errorHandler.reset();
    loaded = false;
}
