#pragma once

#include "modules/midi/DropOldestQueue.h"
#include "ui/render/RenderPassClient.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SaveWarningView.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class EngineAudioDevices;
class RenderSwitchComponent;
class SpriteServer;
class StringQueue;
class TavrelInterface;

// The editor's render component: the sprite server draws it every frame on the render thread. It turns the mouse
// and key events of the message thread into each frame's input, builds the rack screen whenever no view is open,
// draws the views under a try-lock of the player and handles the editor's shortcuts. Input crosses threads through
// lock-free rings, and a question to ask under a lock the render thread only tries: it never waits for the message
// thread.
class MainComponent final : public RenderComponent, public RenderPassClient
{
public:
    // What the message thread saw of the mouse, in physical pixels.
    struct MouseEvent
    {
        enum class Kind : uint8_t { move, down, drag, up, wheel };

        Kind kind = Kind::move;
        bool rightButton = false;
        bool shift = false;
        int32_t x = 0;
        int32_t y = 0;
        float wheelX = 0.0f;
        float wheelY = 0.0f;
    };

    MainComponent (RenderSwitchComponent& owner, TavrelInterface& tavrelInterface, StringQueue& textQueue);
    ~MainComponent() override;

    // Message thread.
    void PostMouse (const MouseEvent& event) { mouseEvents.Push (event); }
    // Handles the shortcuts and queues the key for the views; always true.
    bool KeyPressed (int32_t keyCode, int32_t modifiers, int32_t character);
    // What would replace the rack (a key, a dropped patch) goes ahead at once over a rack as it was loaded or saved;
    // over one changed since, the next frame asks whether to save it first and the question's second button goes
    // ahead. Message thread.
    void ReplaceRackOrAsk (SaveWarningView::Before before, SaveWarningView::GoAhead goAhead);
    // The standalone's quit, by Ctrl+Q or the window's close: over a rack changed since it was loaded or saved the
    // next frame asks whether to save it first, and true comes back; otherwise false, and the caller quits.
    // Message thread.
    bool AskBeforeQuitting();
    // F1 to F12: the recording of that rank in the "Recordings" folder plays in place of the guitar from its start.
    void PlayRecording (int index);
    // The server the owner renders with, or null; read by the render thread.
    std::atomic<SpriteServer*> server { nullptr };

    // RenderComponent
    Style& GetStyle() override;
    // Kind 3: the plug-in view of the slot with the given index; kind 4: the audio devices.
    View* OpenView (int32_t kind, int32_t argument) override;
    bool ShowsSlot (const View& view, int32_t slot) override;
    void ShowKeyboard (const std::string& text) override;
    bool PopTextMessage (std::string& text) override;
    bool IsBatchFlagSet (int32_t batch) override;
    bool GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded) override;

    // RenderPassClient
    void Log (const std::string& text) override;
    void ShowMessage (const std::string& text) override;
    void ClearHoverTarget() override;
    bool GetImageEntry (int32_t index, std::string& text, const float*& parameters) override;
    void PublishDisplay (int32_t, int32_t, float) override {}
    void PublishFrameRate (int32_t) override {}
    void BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen, float dotsPerInch,
                     float framesPerSecond) override;
    int32_t GetViewCount() override { return static_cast<int32_t> (viewStack.size()); }
    DrawnView DrawViewAt (int32_t index, const Sprite& screen) override;
    std::vector<Sprite>& GetSpriteLayer (int32_t layer) override { return layers[layer == 1 ? 1 : 0]; }
    void CloseAllViews() override { RenderComponent::CloseAllViews(); }
    void ApplyViewChanges() override { RenderComponent::ApplyViewChanges(); }
    void GetFrameMouse (float& x, float& y) override;
    void PublishSources() override;
    void CountFrame() override { ++frameCounter; }

    MouseState frameMouse;
    MouseState rawMouse;
    MouseState previousMouse;
    KeyState frameKeys;
    bool keysDelivered = false;
    bool mouseDelivered = false;

private:
    void TakeMouseEvents();
    void AdvanceMouse();
    void OpenStartScreen();
    void AskLater (SaveWarningView::Before before, SaveWarningView::GoAhead goAhead);
    // Render thread: pushes the question the message thread asked for, if any.
    void PushAskedQuestion();

    RenderSwitchComponent& renderSwitch;
    StringQueue& texts;
    std::shared_ptr<EngineAudioDevices> audioDevices;
    DropOldestQueue<MouseEvent, 256> mouseEvents;
    // Holds at most 99 keys; a full ring drops its oldest.
    DropOldestQueue<KeyEvent, 99> keyEvents;
    // Set on the message thread by what would replace a rack changed since it was loaded or saved; the next frame
    // asks whether to save it first.
    struct Question
    {
        SaveWarningView::Before before;
        SaveWarningView::GoAhead goAhead;
    };
    std::mutex questionMutex;
    std::optional<Question> askedQuestion;
};
