#pragma once

#include "ui/views/RenderLoop.h"
#include "ui/views/ScrollState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TavrelInterface;
class View;
struct KeyState;
struct MouseState;
struct Style;

// The render loop of the editor with its stack of views: at most a screen and one overlay above it. Views are
// queued for opening and closing while a frame draws and the changes are applied between frames, so a view is never
// deleted while it draws. Render thread only.
class RenderComponent : public RenderLoop
{
public:
    explicit RenderComponent (TavrelInterface* tavrelInterface);
    ~RenderComponent() override;

    RenderComponent (const RenderComponent&) = delete;
    RenderComponent& operator= (const RenderComponent&) = delete;

    int32_t GetFrameCount() const override { return frameCounter; }

    // The process-wide default style here.
    virtual Style& GetStyle();
    // The style in use; lists read their line height from it.
    virtual Style& GetActiveStyle() { return GetStyle(); }
    // The view kind's new view or null (1 preferences, 3 a slot's plug-in view, 4 audio devices, 5 tracker
    // selector, 6 the plug-in browser).
    virtual View* OpenView (int32_t, int32_t) { return nullptr; }
    // Whether a slot's view opened earlier still shows the processor in the slot.
    virtual bool ShowsSlot (const View&, int32_t) { return true; }
    void OpenNamedView (const std::string& name, int32_t argument);
    // Starts text entry with the text; the entry arrives in later frames through PopTextMessage. Never waits.
    virtual void ShowKeyboard (const std::string&) {}
    // The oldest text entered since; a text ending in a line feed was confirmed with Return.
    virtual bool PopTextMessage (std::string&) { return false; }
    // Whether the renderer's atlas of batch 0 or 1 ran out of room.
    virtual bool IsBatchFlagSet (int32_t) { return false; }
    // The renderer's smoothed capacity and frame rate, its last frame's draw calls and whether it uploaded textures;
    // false without a renderer.
    virtual bool GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded)
    {
        capacity = framesPerSecond = drawCalls = 0;
        uploaded = false;
        return false;
    }

    // Takes ownership; a view already queued is not queued twice.
    void PushView (View* view);
    // Closes the top view, or every view when the given one is not on top.
    void PopView (View* view);
    void CloseAllViews();
    // Between frames: deletes the closed views, then opens the queued ones, keeping at most two.
    void ApplyViewChanges();

    // One frame of the view stack: a changed size closes every view first; the views draw from the top down, only
    // the top one with the frame's keys, each into the layer of its stack place; then the counter grows and the
    // queued changes are applied. The sprite layers are left for the renderer.
    void RunFrame (int32_t width, int32_t height, float dpi, float fps, const MouseState& mouse, const KeyState& keys);

    TavrelInterface* tavrelInterface;
    std::vector<View*> viewStack;
    std::vector<View*> opening;
    std::vector<View*> closing;
    ScrollState scrollStates[2];
    // Set while a drawn face asks for power saving; the editor's timer reads it.
    std::atomic<uint8_t> idleShutdown { 0 };
    // Read by the editor's timer on the message thread.
    std::atomic<int32_t> frameCounter { 0 };
    std::atomic<int32_t> idleCountdown { 1000 };
};
