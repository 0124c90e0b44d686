#pragma once

#include <string>

namespace juce
{
    class Component;
}

// What the editor's components see of the renderer: attaching it to a component, the drawable size, and the
// figures the main component shows.
class SpriteServer
{
public:
    virtual ~SpriteServer() = default;

    virtual void AttachTo (juce::Component&) {}
    virtual void Detach() = 0;
    // The owner's size in points; the second pair is kept and not used.
    virtual void SetSurfaceSize (int width, int height, int width2, int height2) = 0;
    virtual float GetDisplayScale() = 0;
    // Whether the atlas of batch 0 or 1 ran out of room.
    virtual bool IsBatchFlagSet (int batch) = 0;
    virtual bool GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded) = 0;
    // The next frame writes a screenshot to the desktop folder, making the folder when it is missing.
    virtual bool RequestScreenshot() = 0;
    // Message thread: the user did something (a key, a click, a resize); frames come at the full rate again.
    virtual void NoteActivity() {}

    enum class ScreenshotOutcome { none, written, failed };
    // What became of the last screenshot written or tried; none until a frame has tried one. file: the file it was
    // written (or meant) to.
    virtual ScreenshotOutcome GetScreenshotOutcome (std::string& file) = 0;
};
