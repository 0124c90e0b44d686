#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <string>
#include <vector>

struct Style;

// The editor's side of one frame of the sprite server: the services of the interface it needs and the view stack
// it draws. The render pass calls all of it on the OpenGL render thread, in the order of a frame.
class RenderPassClient
{
public:
    virtual ~RenderPassClient() = default;

    // What a view's drawing reports back.
    struct DrawnView
    {
        // The view's new flag, cleared by this draw: its textures are rebuilt in the atlas.
        bool wasNew = false;
        // 0 a screen, 1 an overlay.
        int32_t layer = 0;
    };

    // The interface's style (flat look, relief size, frame limit, fonts).
    virtual Style& GetStyle() = 0;
    // Always written, whatever the log verbosity.
    virtual void Log (const std::string& text) = 0;
    virtual void ShowMessage (const std::string& text) = 0;
    // Hover target id 0 with the sprite (0, 0, 1, 1).
    virtual void ClearHoverTarget() = 0;
    // The interface's image entry: its shader text and its four "param" floats (null for none). False, with an
    // empty text and null, for an index beyond the list.
    virtual bool GetImageEntry (int32_t index, std::string& text, const float*& parameters) = 0;
    // The display info of the interface: size and density on a display change, the frame rate every frame.
    virtual void PublishDisplay (int32_t pixelWidth, int32_t pixelHeight, float dotsPerInch) = 0;
    virtual void PublishFrameRate (int32_t framesPerSecond) = 0;

    // Starts the frame (screen size, mouse, start-up screens).
    virtual void BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen, float dotsPerInch,
                             float framesPerSecond) = 0;
    virtual int32_t GetViewCount() = 0;
    // Draws the view at this stack index (the top one with the frame's keys) into sprite layer min(index, 1) or 0
    // for indices above 1, and marks the frame's mouse as taken when the view is a top-level one.
    virtual DrawnView DrawViewAt (int32_t index, const Sprite& screen) = 0;
    virtual std::vector<Sprite>& GetSpriteLayer (int32_t layer) = 0;
    // Queues every open view for closing.
    virtual void CloseAllViews() = 0;
    // Deletes the closed views and opens the queued ones.
    virtual void ApplyViewChanges() = 0;
    // The frame's mouse position in drawable pixels (shader textures read it).
    virtual void GetFrameMouse (float& x, float& y) = 0;
    // Lets the player publish its sources for the faces (a try-lock; returns when the player is busy).
    virtual void PublishSources() = 0;
    // The render loop's frame counter grows by one.
    virtual void CountFrame() = 0;
    // Whether the render thread draws below all other work, as a window beside audio must. A test's window, which
    // shares the processors with no audio, draws at the ordinary priority: on a busy machine the lowest one would
    // hold its frames back for as long as other work keeps the processors.
    virtual bool DrawsBelowAllOtherWork() { return true; }
};
