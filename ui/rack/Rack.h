#pragma once

#include "ui/views/AudioStatusCheck.h"
#include "ui/views/View.h"

class Texture;

// The main screen, the bottom of the view stack: the rack drawn by its child view, with the screen-wide work around
// it: the product's notice page once per process, the audio set-up check that sets the status text, module messages
// turned into warnings, the patch stepper while a MIDI controller steps through patches, the resize grip in a host,
// the Delete key that resets the parameter under the mouse and the Enter key that opens the patch browser.
class Rack final : public View
{
public:
    Rack (ModuleAPI& api, RenderComponent& component, bool standalone);
    ~Rack() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // The warning view a module message asks for; null for an empty message.
    View* WarningFor (const std::string& message);

    static constexpr int32_t noticeRows = 4;

    // The rack slides down to the notice page once per process, the first time a rack sees notice lines.
    static bool noticeShown;

    const bool standalone;
    // The rack itself, or the one slot shown instead; made in the first frame.
    View* child = nullptr;
    Texture* background = nullptr;
    Texture* resizeGrip = nullptr;
    Texture* notices[noticeRows] {};
    Texture* noticeButton = nullptr;
    BlockCounterRing blockCounters;
    // The check runs again only when what it reads changed, so a steady frame builds no text; its text stands on the
    // status line until it changes.
    AudioStatus checked;
    std::string statusText;
    bool everChecked = false;

private:
    // While the rack is slid down: the notice lines over the top of the screen with their OK button.
    void DrawNoticePage (const MouseState& mouse, RenderLoop& loop);
    void CheckAudio();
    // The view directly above the rack on the stack, or null.
    View* ViewAbove() const;
    // While the engine holds a pending patch step, the stepper stands above the rack; true while a step is pending.
    bool OpenPatchStepper();
    void TakeMessage();
};
