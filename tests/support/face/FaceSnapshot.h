#pragma once

#include "tests/support/TempFolder.h"
#include "ui/render/RenderPassClient.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class GLServer;
struct FontCache;
class VSTHostProcessor;

// A module face drawn by the sprite renderer in a window of the virtual X server, fed one scripted mouse state per
// frame, with screenshots written as PNG files to the test output folder for a person to look at. The module's API
// must hand out real drawing textures (SecretTexture). Message thread only; needs a display.
class FaceSnapshot : private RenderPassClient, private RenderLoop
{
public:
    // Most faces fill their panel; a module whose panel is no units wide (the String Filter) draws only into the
    // overlay area the rack hands it beside the panel.
    enum class Area
    {
        panel,
        overlay
    };

    FaceSnapshot (VSTHostProcessor& processor, int width, int height, Area area = Area::panel);
    // What draws into the window each frame when it is no processor's own face (a view, say): the window's
    // rectangle, the frame's input and the loop.
    using Drawing = std::function<void (const Sprite& window, const MouseState& mouse, const KeyState& keys,
                                        RenderLoop& loop)>;
    FaceSnapshot (Drawing drawing, int width, int height);
    ~FaceSnapshot() override;

    // One frame's input: the mouse and the keys pressed in that frame.
    struct Frame
    {
        MouseState mouse;
        std::vector<KeyEvent> keys;
    };

    // The window's rectangle.
    Sprite Window() const;
    // Plays the states, one a frame, then idles; false when the renderer stopped drawing.
    bool Play (const std::vector<MouseState>& states);
    bool PlayFrames (const std::vector<Frame>& frames);
    // Where the mouse rests, untouched, once the played frames are used up; off the window unless set.
    void RestMouseAt (int x, int y);
    // The colour of the chain the face stands in, set before every frame as the rack sets it before it draws a face;
    // unless set, the loop keeps whatever colour the face left it.
    void SetChainColour (uint32_t colour);
    // Writes the current frame as name.png in the test output folder, once written out whole, and answers the file
    // (none on failure).
    juce::File Save (const juce::String& name);
    // The same, read back as a picture.
    juce::Image Shot (const juce::String& name);
    // The sprites the face placed in the last frame, both layers.
    std::vector<Sprite> Drawn();
    // A line of text as the last frame shows it: the height of its capitals on the screen, in pixels, the sprite
    // that shows it, and whether its box is too narrow for it, so that the renderer ends it in an ellipsis.
    struct ShownText
    {
        std::string text;
        float capHeight = 0.0f;
        Sprite sprite;
        bool cut = false;
    };
    // Every line of text the face shows in the next frame drawn, on sprites that reach into the window.
    std::vector<ShownText> ShownTexts();
    // The lines of text that the sprites of a frame show in a window of the size, set in the renderer's fonts. On
    // the thread that drew the sprites, while their textures live.
    static std::vector<ShownText> MeasureTexts (const std::vector<Sprite>& sprites, int width, int height,
                                                FontCache& fonts);
    // Adds a line for each text to the file in the test output folder, for a person to read the figures: the
    // picture's name, the capitals' height in pixels and the text, between tabs.
    static void KeepTexts (const juce::String& fileName, const juce::String& picture,
                           const std::vector<ShownText>& texts);
    // How many pixels of the rectangle differ between the two pictures.
    static int ChangedPixels (const juce::Image& a, const juce::Image& b, int x, int y, int w, int h);
    // The folder: $QUORVANE_TEST_OUTPUT, else the build tree's test-output.
    static juce::File OutputFolder();

private:
    // Opens the window and starts the renderer.
    void Open();
    bool WaitFrames (int count);

    // RenderPassClient
    Style& GetStyle() override { return style; }
    void Log (const std::string&) override {}
    void ShowMessage (const std::string&) override {}
    void ClearHoverTarget() override {}
    bool GetImageEntry (int32_t, std::string& text, const float*& parameters) override;
    void PublishDisplay (int32_t, int32_t, float) override {}
    void PublishFrameRate (int32_t) override {}
    void BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen, float dpi,
                     float fps) override;
    int32_t GetViewCount() override { return 1; }
    DrawnView DrawViewAt (int32_t index, const Sprite& screen) override;
    std::vector<Sprite>& GetSpriteLayer (int32_t layer) override { return layers[layer]; }
    void CloseAllViews() override {}
    void ApplyViewChanges() override {}
    void GetFrameMouse (float& x, float& y) override;
    void PublishSources() override {}
    void CountFrame() override { ++frames; }
    bool DrawsBelowAllOtherWork() override { return false; }

    // RenderLoop
    int32_t GetFrameCount() const override { return frames.load(); }

    // Null when a drawing stands in for the processor.
    VSTHostProcessor* processor = nullptr;
    Drawing drawing;
    const int width;
    const int height;
    const Area area = Area::panel;
    TempFolder home { "quorvane-face-home" };
    Style style;
    juce::Component window;
    std::unique_ptr<GLServer> server;
    std::mutex mutex;
    std::deque<Frame> script;
    Frame current;
    std::vector<Sprite> drawn;
    // Render thread: the fonts the renderer sets text in.
    std::unique_ptr<FontCache> fonts;
    bool measureTexts = false;
    std::optional<std::vector<ShownText>> shownTexts;
    MouseState resting;
    // The top byte 0 while none is set.
    std::atomic<uint32_t> chainColour { 0 };
    bool isNew = true;
    std::atomic<int> frames { 0 };
};
