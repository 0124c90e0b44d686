#pragma once

#include "ui/render/DrawCallBuilder.h"
#include "ui/render/FontCache.h"
#include "ui/render/RenderBatch.h"
#include "ui/render/RenderPassClient.h"
#include "ui/render/ShaderPrograms.h"
#include "ui/render/SpriteServer.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <vector>

// The OpenGL sprite renderer. The owner creates it on the message thread, sets the surface size and attaches it to
// a component; each frame, on the context's render thread, the client's views draw into the two sprite layers, the
// changed textures are rasterised into one atlas per batch and the sprites are drawn with the sprite, line and
// module-shader programs. Detach before deleting the views and the server.
//
// Frames come continuously (at most 60 a second with the style's frame limit) while anything changes. Once half a
// second of frames has drawn the same picture and a second has passed without the user's input, a frame is drawn
// only every tenth of a second, to see whether something changed, and drawn only if it did; a changed frame, a key,
// a click or a mouse move brings the full rate back. Frames drawn by module shaders, which may animate by
// themselves, count as changed.
//
// What changes by itself while nobody works the window (meters, glows, keys, a ringing tail: the sound's doing) is
// drawn at a pace that leaves the machine to the sound: a frame begins four times as long after the one before
// began as that one kept the renderer busy, so frames of 20 ms (a software renderer's) come 12 a second where they
// came 60. A window that is not showing (minimised, hidden) draws nothing until it shows again. Frames are drawn
// below the priority of all other work (the render thread and, in the standalone, the GL driver's threads for it),
// so a frame never keeps the audio's threads or the sound server's from a processor.
class GLServer final : public SpriteServer, public juce::OpenGLRenderer, private juce::Timer, private juce::MouseListener
{
public:
    explicit GLServer (RenderPassClient& client);
    ~GLServer() override;

    void AttachTo (juce::Component& component) override;
    void Detach() override;
    void SetSurfaceSize (int width, int height, int width2, int height2) override;
    float GetDisplayScale() override { return displayScale.load(); }
    bool IsBatchFlagSet (int batch) override;
    bool GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded) override;
    bool RequestScreenshot() override;
    ScreenshotOutcome GetScreenshotOutcome (std::string& file) override;
    void NoteActivity() override;
    // Whether frames are drawn only to look for changes.
    bool IsIdle() const { return idle.load(); }
    // The frames whose picture was drawn, of all those looked at (RenderPassClient::CountFrame counts those).
    int32_t GetDrawnFrameCount() const { return drawnFrames.load(); }

    // Whether frames are drawn at all: not while the window is minimised or hidden.
    bool IsShowing() const { return ! hidden.load(); }

    static constexpr int32_t idleAfterUnchangedFrames = 30;
    static constexpr uint32_t idleAfterQuietMilliseconds = 1000;
    static constexpr int idleFrameMilliseconds = 100;
    // While the user is quiet: the share of the time that frames may keep the renderer busy, and the longest wait.
    static constexpr double quietBusyShare = 0.25;
    static constexpr double quietLongestFrameSeconds = 0.25;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // Render thread: the module program cache.
    ShaderLayer& GetShaderLayer() { return shaderLayer; }
    juce::OpenGLContext& GetContext() { return context; }

private:
    struct LineLayer
    {
        // A: soft lines; B: sharp lines.
        GLuint programs[2] {};
        GLuint vertexArray = 0;
        GLuint cornerBuffer = 0;
        GLuint elementBuffer = 0;
        GLuint vertexBuffer = 0;
        GLint sizeLocations[2] { -1, -1 };
        GLint colourLocations[2] { -1, -1 };
        int32_t indexCapacity = 0;
    };

    enum SpriteUniform
    {
        SpriteInvWidth = 0,
        SpriteInvHeight,
        SpritePixelSize,
        SpriteLightIntensity,
        SpriteLightDistance,
        SpriteLightX,
        SpriteLightY,
        SpriteUniformCount
    };

    struct SpriteLayer
    {
        GLuint program = 0;
        GLuint vertexArray = 0;
        GLuint buffers[3] {};
        GLuint atlases[2] {};
        GLint locations[SpriteUniformCount] { -1, -1, -1, -1, -1, -1, -1 };
    };

    // Message thread: switches between continuous frames and the idle pace, and asks for the idle frames.
    void timerCallback() override;
    void mouseMove (const juce::MouseEvent&) override { NoteActivity(); }
    void mouseDown (const juce::MouseEvent&) override { NoteActivity(); }
    void mouseDrag (const juce::MouseEvent&) override { NoteActivity(); }
    void mouseUp (const juce::MouseEvent&) override { NoteActivity(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { NoteActivity(); }
    // Render thread: whether this frame draws what the last one drew.
    bool CountUnchangedFrame (bool uploaded);
    // Render thread: waits until the frame may start, and answers the time it starts.
    int64_t WaitForFrameStart (const Style& style, int64_t now);

    bool DisplayChanged (float scale, int32_t width, int32_t height);
    void DrawViews (int32_t width, int32_t height);
    void UploadVertices();
    void Draw (const DrawCall& call, int32_t width, int32_t height);
    void DrawLines (const DrawCall& call);
    void DrawAtlasQuads (const DrawCall& call, int32_t width, int32_t height);
    void DrawShaderQuads (const DrawCall& call, int32_t width, int32_t height);
    ProgramCacheEntry* FindOrBuildProgram (int32_t imageIndex);
    void EvictPrograms();
    void WriteScreenshot (int32_t width, int32_t height);

    // Destroyed last: the destructor detaches it first, which closes the GL objects while it is alive.
    juce::OpenGLContext context;
    RenderPassClient& client;
    FontCache fonts;
    RenderBatch batches[2];
    std::atomic<bool> ready { false };
    bool firstFrame = true;
    bool started = false;
    int64_t startTime = 0;
    LineLayer lineLayer;
    SpriteLayer spriteLayer;
    ShaderLayer shaderLayer;
    DrawCallBuilder builder;
    std::vector<DrawGroup> drawGroups[2];
    std::atomic<int32_t> surfaceWidth { 0 };
    std::atomic<int32_t> surfaceHeight { 0 };
    // Points per inch of the main screen, sampled on the message thread where JUCE's display list lives.
    std::atomic<float> screenDotsPerInch { 0.0f };
    int64_t lastFrameStart = 0;
    int64_t frameStart = 0;
    juce::Component::SafePointer<juce::Component> attachedTo;
    // Written by the message thread, read by the render thread's pace.
    std::atomic<uint32_t> lastActivity { 0 };
    std::atomic<bool> idle { false };
    std::atomic<bool> hidden { false };
    std::atomic<bool> detaching { false };
    // Wakes a frame that waits for its start: the user's input or a detach.
    juce::WaitableEvent frameWake;
    // Render thread: how long the last frame kept the renderer busy, its pixels finished.
    double lastFrameBusy = 0.0;
    // Render thread, read by the message thread's timer.
    std::atomic<int32_t> unchangedFrames { 0 };
    std::atomic<int32_t> drawnFrames { 0 };
    uint64_t lastFingerprint = 0;
    std::atomic<float> displayScale { 1.0f };
    float reliefSize = 0.0f;
    int32_t lastLoggedWidth = 0;
    int32_t lastLoggedHeight = 0;
    // The display info as last published (the interface's initial values until then).
    float dotsPerInch = 200.0f;
    int32_t framesPerSecond = 10;
    int32_t frameCounter = 0;
    std::atomic<bool> screenshotRequest { false };
    std::mutex screenshotMutex;
    ScreenshotOutcome screenshotOutcome = ScreenshotOutcome::none;
    std::string screenshotFile;
    std::atomic<bool> batchFull[2] { false, false };

    double smoothedFrameRate = 0.0;
    // The time over which the frame rate is averaged: at 60 frames a second each frame weighs a hundredth.
    static constexpr double frameRateSeconds = 1.66;
    double smoothedCapacity = 0.0;
    std::atomic<int32_t> statisticsFrameRate { 0 };
    std::atomic<int32_t> statisticsCapacity { 0 };
    std::atomic<int32_t> uploadedThisFrame { 0 };
    std::atomic<int32_t> drawCallCount { 0 };
};
