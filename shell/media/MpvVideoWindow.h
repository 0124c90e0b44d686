#pragma once

#include "modules/media/MediaModule.h"
#include "shell/media/DesktopWindows.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <string>

struct mpv_handle;
struct MpvLibrary;

// A media player's movie window: a desktop window named after the file, whose picture libmpv draws into it. Its own
// sound is never played: the module's audio path sounds. Message thread only.
class MpvVideoWindow final : public MediaModule::VideoWindow, public juce::DocumentWindow, private juce::AsyncUpdater
{
public:
    static constexpr int width = 500;
    static constexpr int height = 333;
    static constexpr double aspectRatio = 16.0 / 9.0;

    explicit MpvVideoWindow (const std::string& path);
    ~MpvVideoWindow() override;

    // The media modules' window factory: none where the display cannot show a window.
    static std::unique_ptr<MediaModule::VideoWindow> Open (const std::string& path);

    // Before the file has loaded, the position last asked for.
    double CurrentTime() const override;
    void PlayFrom (double seconds) override;
    bool Closed() const override { return closed; }

    void closeButtonPressed() override;

private:
    void handleAsyncUpdate() override { TakeEvents(); }
    // A loaded file goes to the position asked for while it loaded.
    void TakeEvents();
    void Seek (double seconds);
    void EndPlayer();

    // None where libmpv cannot be loaded: the window stays empty.
    const MpvLibrary* const library;
    // While the player below lives.
    std::optional<KeptXErrorHandler> errorHandler;
    mpv_handle* mpv = nullptr;
    bool loaded = false;
    double requested = 0.0;
    bool closed = false;
};
