#include "shell/media/MpvVideoWindow.h"

#include <mpv/client.h>

#include <cstdint>
#include <utility>

namespace
{
    // The picture only: no sound, keys, on-screen controls, scripts or companion files. It is drawn into JUCE's
    // window, an X11 one even in a Wayland session: OpenGL through EGL on X11, else plain X11. Seeks land on the exact
    // frame, and at its end a movie holds its last frame, so a later seek still finds it.
    constexpr const char* playerOptions[][2] = {
        { "aid", "no" },
        { "vo", "gpu,x11" },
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
        { "ytdl", "no" },
        { "sub-auto", "no" },
    };
}

MpvVideoWindow::MpvVideoWindow (const std::string& path)
    : juce::DocumentWindow (juce::File (juce::String::fromUTF8 (path.c_str())).getFileName(),
                            juce::Colour (0xff000000), allButtons, true)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setResizeLimits (160, 90, 16000, 9000);
    getConstrainer()->setFixedAspectRatio (aspectRatio);
    centreWithSize (width, height);
    setVisible (true);

    mpv = mpv_create();
    if (mpv == nullptr)
        return;
    auto window = (int64_t) (juce::pointer_sized_int) getWindowHandle();
    mpv_set_option (mpv, "wid", MPV_FORMAT_INT64, &window);
    for (const auto& [name, value] : playerOptions)
        mpv_set_option_string (mpv, name, value);
    if (mpv_initialize (mpv) < 0)
    {
        EndPlayer();
        return;
    }
    mpv_set_wakeup_callback (mpv, [] (void* self) { static_cast<MpvVideoWindow*> (self)->triggerAsyncUpdate(); }, this);
    // Only a file: a name that is no absolute path could read as one of the player's network or device addresses.
    if (juce::File::isAbsolutePath (juce::String::fromUTF8 (path.c_str())))
    {
        const char* command[] = { "loadfile", path.c_str(), nullptr };
        mpv_command_async (mpv, 0, command);
    }
}

MpvVideoWindow::~MpvVideoWindow()
{
    EndPlayer();
    cancelPendingUpdate();
}

std::unique_ptr<MediaModule::VideoWindow> MpvVideoWindow::Open (const std::string& path)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return nullptr;
    return std::make_unique<MpvVideoWindow> (path);
}

double MpvVideoWindow::CurrentTime() const
{
    if (mpv == nullptr)
        return 0.0;
    double seconds = requested;
    if (loaded)
        mpv_get_property (mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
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
        const mpv_event* event = mpv_wait_event (mpv, 0.0);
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
    mpv_set_property_async (mpv, 0, "time-pos", MPV_FORMAT_DOUBLE, &seconds);
    // A movie that reached its end holds its last frame paused.
    int playing = 0;
    mpv_set_property_async (mpv, 0, "pause", MPV_FORMAT_FLAG, &playing);
}

void MpvVideoWindow::EndPlayer()
{
    if (mpv == nullptr)
        return;
    mpv_set_wakeup_callback (mpv, nullptr, nullptr);
    mpv_terminate_destroy (std::exchange (mpv, nullptr));
    loaded = false;
}
