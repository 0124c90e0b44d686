/*
 * Draws the views' sprites with OpenGL through JUCE's context and slows the frames down while the
 * picture stands still. On the render thread a frame waits for its start, lets the client fill the
 * sprite layers, places and uploads their textures, has the builder turn them into vertices and
 * calls, and runs those calls. Attaching, the timer and the notes of activity steer the pace from
 * outside through atomics and a wake event. Context creation must succeed before a frame draws,
 * and context closing resets the GL names so that a later attach starts afresh.
 */
#include "ui/render/GLServer.h"

#include "ui/render/SecretTexture.h"
#include "ui/views/Style.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

using namespace juce::gl;

namespace
{
    constexpr int32_t AtlasSize = RenderBatch::AtlasSize;
    // Counted in frames, not in time: 20 seconds at 60 frames a second, longer at the idle pace.
    constexpr int32_t ProgramLifetimeFrames = 1200;
    constexpr int32_t MinimumLineIndexCapacity = 512;
    // Must agree with the clip defaults of DrawGroup, whose sides of this size mean that nothing
    // is clipped.
    constexpr float NoClip = 1000000.0f;

    double Seconds (int64_t ticks)
    {
        return static_cast<double> (ticks) / static_cast<double> (juce::Time::getHighResolutionTicksPerSecond());
    }

    // The location is -1 when the linked program has no such active uniform, for instance because
    // the shader's text does not use it.
    void SetUniform (GLint location, float value)
    {
        if (location != -1)
            glUniform1f (location, value);
    }

    // Three tightly packed float attributes (2, 2 and 4 components) at locations 0, 1 and 2.
    void MakeQuadVertexArray (GLuint& vertexArray, GLuint (&buffers)[3])
    {
        glGenVertexArrays (1, &vertexArray);
        glBindVertexArray (vertexArray);
        glGenBuffers (3, buffers);
        const GLint sizes[3] { 2, 2, 4 };
        for (GLuint i = 0; i < 3; ++i)
        {
            // glVertexAttribPointer records the buffer bound at that moment, so each buffer has to
            // be bound before its attribute is described.
            glBindBuffer (GL_ARRAY_BUFFER, buffers[i]);
            // The store starts empty. StreamFloats later replaces the store under the same buffer
            // name, so the vertex array stays valid without being described again.
            glBufferData (GL_ARRAY_BUFFER, 0, nullptr, GL_STREAM_DRAW);
            glVertexAttribPointer (i, sizes[i], GL_FLOAT, GL_FALSE, 0, nullptr);
            glEnableVertexAttribArray (i);
        }
        glBindVertexArray (0);
    }

    // Replaces the buffer's whole store instead of writing into it, so the size may change from
    // frame to frame and draws still using the old store are not disturbed.
    void StreamFloats (GLuint buffer, const std::vector<float>& values)
    {
        glBindBuffer (GL_ARRAY_BUFFER, buffer);
        glBufferData (GL_ARRAY_BUFFER, static_cast<GLsizeiptr> (values.size() * sizeof (float)), values.data(),
                      GL_STREAM_DRAW);
    }

    // Limits drawing to the call's clip, or lifts the limit when both sides are at NoClip or more.
    // One bounded side is enough to turn the test on; the other then passes as a very large
    // number.
    void SetScissor (const DrawCall& call, int32_t height, bool nonNegative)
    {
        if (call.clip[2] < NoClip || call.clip[3] < NoClip)
        {
            int w = static_cast<int> (call.clip[2]);
            int h = static_cast<int> (call.clip[3]);
            if (nonNegative)
            {
                // glScissor rejects a negative side and keeps the previous box. At zero the box is
                // empty and nothing of the line shows.
                w = std::max (0, w);
                h = std::max (0, h);
            }
            // The clip measures y down from the top edge and GL measures up from the bottom one.
            // With a height of 600, a clip at y 100 that is 50 high starts at 600 - (50 + 100) =
            // 450.
            glScissor (static_cast<int> (call.clip[0]), static_cast<int> (static_cast<float> (height)
                                                                           - (call.clip[3] + call.clip[1])),
                       w, h);
            glEnable (GL_SCISSOR_TEST);
        }
        else
        {
            glDisable (GL_SCISSOR_TEST);
        }
    }

    // Render thread: drawing runs below the priority of all other work, so that it never takes a processor from
    // the audio's threads or from the sound server's, which a frame of a software renderer (20 ms of two processors)
    // would, however low its share. In the standalone, whose threads are all its own, the renderer's threads that
    // the GL driver started for it go below too: the software renderer's ("llvmpipe-N"), and those it left with the
    // render thread's name.
    void DrawBelowAllOtherWork()
    {
        // SCHED_IDLE demands a static priority of zero, which the empty braces give. The process
        // id 0 in the next call means the calling thread.
        const sched_param none {};
        sched_setscheduler (0, SCHED_IDLE, &none);
        if (! juce::JUCEApplicationBase::isStandaloneApp())
            return;
        // Linux thread names take at most 15 characters and a terminating zero, and
        // pthread_getname_np fails with a smaller buffer.
        char ownName[16] {};
        pthread_getname_np (pthread_self(), ownName, sizeof (ownName));
        const std::string name (ownName);
        std::error_code error;
        // Each entry of this directory is named after a thread's id, which is what the call below
        // needs as a number. If the directory can't be opened, the error code is set and the loop
        // runs zero times.
        for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
        {
            std::string thread;
            std::getline (std::ifstream (task.path() / "comm"), thread);
            if (thread == name || thread.rfind ("llvmpipe-", 0) == 0)
                sched_setscheduler (std::stoi (task.path().filename().string()), SCHED_IDLE, &none);
        }
    }

    // The state that atlas and shader quads share. The blend function is not part of it: the two
    // kinds use different ones and set their own.
    void QuadState()
    {
        glDisable (GL_CULL_FACE);
        glFrontFace (GL_CCW);
        glEnable (GL_BLEND);
        glDisable (GL_DEPTH_TEST);
    }
}

// The context is only configured here; no GL call can be made until AttachTo gives it a component.
// The pixel format asks for 8 bits per colour and alpha channel and no depth or stencil bits,
// which suits drawing in call order with the depth test off.
GLServer::GLServer (RenderPassClient& renderClient)
    : client (renderClient), fonts (renderClient.GetStyle())
{
    context.setRenderer (this);
    context.setPixelFormat (juce::OpenGLPixelFormat (8, 8, 0, 0));
    context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (true);
}

// The render thread calls into this object, so it has to be stopped before the members go.
GLServer::~GLServer()
{
    Detach();
}

// Moves the renderer to the component; the one already attached is left as it is, which spares a
// rebuild of the context.
void GLServer::AttachTo (juce::Component& component)
{
    if (context.getTargetComponent() == &component)
        return;
    Detach();
    // Detach has just set the flag, and while it is set WaitForFrameStart does not wait. Clearing
    // it must therefore come after Detach and before the new context starts its frames.
    detaching.store (false);
    context.attachTo (component);
    attachedTo = &component;
    component.addMouseListener (this, true);
    NoteActivity();
    startTimer (idleFrameMilliseconds);
}

void GLServer::Detach()
{
    // A frame waiting for its start gives way at once: detaching waits for it.
    detaching.store (true);
    frameWake.signal();
    stopTimer();
    if (attachedTo != nullptr)
        attachedTo->removeMouseListener (this);
    attachedTo = nullptr;
    context.detach();
}

// Marks the moment of the last activity, wakes a waiting frame and ends the idle pace.
void GLServer::NoteActivity()
{
    // Stored before the signal, because the woken frame compares this value with the one it saw
    // when it began to wait.
    lastActivity.store (juce::Time::getMillisecondCounter());
    frameWake.signal();
    // The exchange lets just the call that ends the idle pace switch repainting back on. While the
    // window is hidden it stays off, and the timer turns it on when the window shows again.
    if (idle.exchange (false) && ! hidden.load())
        context.setContinuousRepainting (true);
}

// Chooses between three paces: no repainting while hidden, one frame per timer tick while idle,
// and continuous repainting otherwise.
void GLServer::timerCallback()
{
    // Minimised or hidden, the window shows nothing that frames could draw.
    const bool showing = attachedTo != nullptr && attachedTo->isShowing();
    // The two flags are opposites in the steady state, so equal values mean that the window has
    // just been shown or hidden.
    if (showing == hidden.load())
    {
        hidden.store (! showing);
        context.setContinuousRepainting (showing);
        if (showing)
        {
            idle.store (false);
            // Restarts the quiet time, so the window does not fall back to the idle pace straight
            // after it appears.
            NoteActivity();
            context.triggerRepaint();
        }
    }
    if (! showing)
        return;

    // Idling needs both a time without activity and a run of unchanged frames; an animation
    // without input keeps the full pace.
    const bool quiet = juce::Time::getMillisecondCounter() - lastActivity.load() > idleAfterQuietMilliseconds;
    const bool still = unchangedFrames.load() >= idleAfterUnchangedFrames;
    if (! idle.load() && quiet && still)
    {
        idle.store (true);
        context.setContinuousRepainting (false);
    }
    else if (idle.load() && ! still)
    {
        // CountUnchangedFrame has set its count back to zero, so something on the screen changed
        // without input and the full pace returns.
        idle.store (false);
        context.setContinuousRepainting (true);
    }
    if (idle.load())
        context.triggerRepaint();
}

// Compares this frame with the last one by a single hash over vertices and draw calls, and keeps
// the length of the unchanged run for the timer. The return value tells renderOpenGL whether the
// picture is the same.
bool GLServer::CountUnchangedFrame (bool uploaded)
{
    const auto bytes = [] (const std::vector<float>& values) {
        return std::string_view (reinterpret_cast<const char*> (values.data()), values.size() * sizeof (float));
    };
    const std::hash<std::string_view> hash;
    uint64_t fingerprint = 0;
    // The multiplication after each xor makes the result depend on the order of the values, so the
    // same values in swapped places give another fingerprint.
    const auto add = [&fingerprint] (uint64_t value) { fingerprint = (fingerprint ^ value) * 0x100000001b3ull; };
    for (const auto* values : { &builder.spritePositions, &builder.spriteUvs, &builder.spriteStyles,
                                &builder.lineVertices })
        add (hash (bytes (*values)));
    for (const auto& call : builder.calls)
    {
        // The meter or width takes place 0, the light places 1 to 4 and the clip places 5 to 8.
        // The braces set the last place to zero, which matters because all ten floats are hashed
        // as bytes.
        float fields[10] { call.widthOrMeter };
        std::copy (std::begin (call.light), std::end (call.light), fields + 1);
        std::copy (std::begin (call.clip), std::end (call.clip), fields + 5);
        add (hash (std::string_view (reinterpret_cast<const char*> (fields), sizeof (fields))));
        for (const int64_t value : { (int64_t) call.kind, (int64_t) call.textureKind, (int64_t) call.imageIndex,
                                     (int64_t) call.batch, call.first, call.count, (int64_t) call.colour })
            add ((uint64_t) value);
    }
    // New texels do not show in the vertices, so an upload counts as a change by itself. So do
    // shader quads, whose programs can draw differently from the time alone; this is also why
    // their vertices are left out of the hash.
    const bool same = fingerprint == lastFingerprint && ! uploaded && builder.shaderTriangles == 0;
    lastFingerprint = fingerprint;
    // The count stops at the limit that the timer tests, so it can't overflow in a window that
    // stands still for days.
    unchangedFrames.store (same ? std::min (unchangedFrames.load() + 1, idleAfterUnchangedFrames) : 0);
    return same;
}

// Keeps the size in points and the density for the render thread, which picks them up in its next
// frame.
void GLServer::SetSurfaceSize (int width, int height, int, int)
{
    surfaceWidth.store (width);
    surfaceHeight.store (height);
    float density = 0.0f;
    // Dividing by the display's scale gives the density per point: 192 dpi at scale 2 becomes 96.
    // DisplayChanged multiplies by the context's own scale again. Without a display the density is
    // 0, and DisplayChanged then publishes nothing.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        density = static_cast<float> (display->dpi / std::max (display->scale, 1.0e-3));
    screenDotsPerInch.store (density);
}

// Tells whether the batch's atlas was full when DrawViews last placed textures in it; a number
// other than 0 or 1 gives false.
bool GLServer::IsBatchFlagSet (int batch)
{
    return batch >= 0 && batch < 2 && batchFull[batch].load();
}

bool GLServer::GetStatistics (int& capacity, int& rate, int& drawCalls, bool& uploaded)
{
    capacity = statisticsCapacity.load();
    rate = statisticsFrameRate.load();
    drawCalls = drawCallCount.load();
    uploaded = uploadedThisFrame.load() > 0;
    return true;
}

// Returns before the picture exists. The flag makes the next frame draw even when hidden or idle,
// and the trigger asks for that frame when repainting is off; the result comes through
// GetScreenshotOutcome.
bool GLServer::RequestScreenshot()
{
    screenshotRequest.store (true);
    context.triggerRepaint();
    return true;
}

// The lock keeps the path and the outcome together, since the render thread writes both when a
// screenshot ends.
SpriteServer::ScreenshotOutcome GLServer::GetScreenshotOutcome (std::string& file)
{
    const std::scoped_lock lock (screenshotMutex);
    file = screenshotFile;
    return screenshotOutcome;
}

// Builds programs, buffers and atlases for a new context. The error text gathers across the steps:
// buffers and textures are made just while it is empty, and frames are let through at the end on
// the same condition.
void GLServer::newOpenGLContextCreated()
{
    if (client.DrawsBelowAllOtherWork())
        DrawBelowAllOtherWork();
    ready.store (false);
    // The new context's atlases hold no picture yet, so DrawViews must place the textures by force
    // in the first frame.
    firstFrame = true;
    std::string errors;

    lineLayer.programs[0] = BuildLineProgram (ShaderTexts::lineFragmentA, errors);
    if (errors.empty())
        lineLayer.programs[1] = BuildLineProgram (ShaderTexts::lineFragmentB, errors);

    if (errors.empty())
    {
        auto& lines = lineLayer;
        glGenVertexArrays (1, &lines.vertexArray);
        glBindVertexArray (lines.vertexArray);
        glGenBuffers (1, &lines.cornerBuffer);
        glGenBuffers (1, &lines.vertexBuffer);
        glGenBuffers (1, &lines.elementBuffer);
        // One vertex array serves both line programs, so the locations asked of the first have to
        // hold for the second too.
        const GLint index = glGetAttribLocation (lines.programs[0], "aIdx");
        const GLint start = glGetAttribLocation (lines.programs[0], "aStart");
        const GLint end = glGetAttribLocation (lines.programs[0], "aEnd");
        glBindBuffer (GL_ARRAY_BUFFER, lines.cornerBuffer);
        if (index >= 0)
        {
            // One short per vertex, two bytes apart: the corner number that UploadVertices writes.
            glVertexAttribPointer (static_cast<GLuint> (index), 1, GL_SHORT, GL_FALSE, 2, nullptr);
            glEnableVertexAttribArray (static_cast<GLuint> (index));
        }
        glBindBuffer (GL_ARRAY_BUFFER, lines.vertexBuffer);
        if (start >= 0)
        {
            glVertexAttribPointer (static_cast<GLuint> (start), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray (static_cast<GLuint> (start));
        }
        if (end >= 0)
        {
            // Four vertices on: the next point of the line.
            glVertexAttribPointer (static_cast<GLuint> (end), 2, GL_FLOAT, GL_FALSE, 8,
                                   reinterpret_cast<const void*> (static_cast<uintptr_t> (32)));
            glEnableVertexAttribArray (static_cast<GLuint> (end));
        }
        // The element buffer's binding belongs to the vertex array, so it must be made while that
        // is bound and is left bound when the array is released.
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, lines.elementBuffer);
        glBindVertexArray (0);
        for (int p = 0; p < 2; ++p)
        {
            lines.sizeLocations[p] = glGetUniformLocation (lines.programs[p], "uSize");
            lines.colourLocations[p] = glGetUniformLocation (lines.programs[p], "uColor");
        }
        // Makes the first frame with lines fill the new corner and element buffers.
        lines.indexCapacity = 0;
    }

    const Style& style = client.GetStyle();
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glFrontFace (GL_CCW);
    glEnable (GL_BLEND);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);

    const GLuint vertex = CompileShader (ShaderTexts::spriteVertex, GL_VERTEX_SHADER, errors);
    const GLuint fragment = CompileShader (style.flatLook != 0 ? ShaderTexts::spriteFlatFragment
                                                               : ShaderTexts::spriteReliefFragment,
                                           GL_FRAGMENT_SHADER, errors);
    spriteLayer.program = glCreateProgram();
    glAttachShader (spriteLayer.program, vertex);
    glAttachShader (spriteLayer.program, fragment);
    // Attribute locations take effect at linking, so they are bound before it. The numbers match
    // the order in which MakeQuadVertexArray lays out its buffers: position, uv, style.
    glBindAttribLocation (spriteLayer.program, 0, "vert");
    glBindAttribLocation (spriteLayer.program, 1, "_uv");
    glBindAttribLocation (spriteLayer.program, 2, "spriteStyle");
    glLinkProgram (spriteLayer.program);
    GLint linked = GL_FALSE;
    glGetProgramiv (spriteLayer.program, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE)
    {
        char log[512] {};
        glGetProgramInfoLog (spriteLayer.program, sizeof (log), nullptr, log);
        errors += std::string ("Error in linking of shaders: ") + log + "\n";
    }
    // A shader that is still attached lives on until its program is deleted, so this just gives up
    // our hold on it.
    glDeleteShader (vertex);
    glDeleteShader (fragment);
    // The text may also come from the line programs or the compiler; in each case the sprite
    // program is dropped and its name set to zero.
    if (! errors.empty())
    {
        glDeleteProgram (spriteLayer.program);
        spriteLayer.program = 0;
    }

    if (errors.empty())
    {
        glActiveTexture (GL_TEXTURE0);
        glGenTextures (2, spriteLayer.atlases);
        for (const GLuint atlas : spriteLayer.atlases)
        {
            glBindTexture (GL_TEXTURE_2D, atlas);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // A null pointer reserves the texture without filling it; the batches send their
            // texels later, in rectangles.
            glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, AtlasSize, AtlasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        // glUniform1i writes to the program in use, so the program has to be selected first. The
        // sampler keeps texture unit 0 from here on.
        glUseProgram (spriteLayer.program);
        glUniform1i (glGetUniformLocation (spriteLayer.program, "tex"), 0);
        // The order must follow the enumeration that DrawAtlasQuads uses as an index; a name out
        // of place would send its value to another uniform.
        static const char* const names[SpriteUniformCount] { "invWidth", "invHeight", "pixelSize", "lightIntensity",
                                                             "lightDistance", "lightX", "lightY" };
        for (int i = 0; i < SpriteUniformCount; ++i)
            spriteLayer.locations[i] = glGetUniformLocation (spriteLayer.program, names[i]);
        MakeQuadVertexArray (spriteLayer.vertexArray, spriteLayer.buffers);
        MakeQuadVertexArray (shaderLayer.vertexArray, shaderLayer.buffers);
    }

    if (errors.empty())
    {
        ready.store (true);
        client.Log ("Created OPENGL context");
    }
    else
    {
        client.Log ("Error! Failed to create OPENGL context:\n");
        client.Log (errors);
    }
}

// Runs while the context is still current, which the deletions need. Each layer is then reset, so
// that names of the old context can't be used in the next one.
void GLServer::openGLContextClosing()
{
    ready.store (false);

    auto& sprites = spriteLayer;
    if (sprites.vertexArray != 0)
        glDeleteVertexArrays (1, &sprites.vertexArray);
    glDeleteBuffers (3, sprites.buffers);
    glDeleteTextures (2, sprites.atlases);
    if (sprites.program != 0)
        glDeleteProgram (sprites.program);
    sprites = SpriteLayer {};

    auto& lines = lineLayer;
    if (lines.vertexArray != 0)
        glDeleteVertexArrays (1, &lines.vertexArray);
    for (const GLuint buffer : { lines.cornerBuffer, lines.elementBuffer, lines.vertexBuffer })
        if (buffer != 0)
            glDeleteBuffers (1, &buffer);
    for (const GLuint program : lines.programs)
        if (program != 0)
            glDeleteProgram (program);
    lines = LineLayer {};

    ReleaseShaderLayer (shaderLayer);
}

// Handles a new surface size: logs it, publishes the density and closes the views. The result is
// true for the frame that meets the change, and BeginFrame gets it inverted.
bool GLServer::DisplayChanged (float scale, int32_t width, int32_t height)
{
    const int32_t pointsWide = surfaceWidth.load();
    const int32_t pointsHigh = surfaceHeight.load();
    if (pointsWide == lastLoggedWidth && pointsHigh == lastLoggedHeight)
        return false;

    const float dpi = screenDotsPerInch.load() * scale;
    // A density this low, such as the 0 stored when there is no display, is not taken over;
    // dotsPerInch keeps its earlier value.
    if (dpi > 10.0f)
    {
        dotsPerInch = dpi;
        client.PublishDisplay (width, height, dpi);
    }
    client.Log ("Display change: " + std::to_string (pointsWide) + "x" + std::to_string (pointsHigh) + ", scale "
                + juce::String (scale).toStdString() + ", dpi " + juce::String (dpi).toStdString());
    lastLoggedWidth = pointsWide;
    lastLoggedHeight = pointsHigh;
    client.CloseAllViews();
    client.ApplyViewChanges();
    return true;
}

void GLServer::renderOpenGL()
{
    if (! ready.load())
        return;
    // Emptied at the start, because DrawViews skips a view whose textures don't fit, and its
    // groups of the last frame must not be drawn again.
    drawGroups[0].clear();
    drawGroups[1].clear();

    // A frame asked for anyway (a screenshot, a repaint of the window) while it does not show.
    if (hidden.load() && ! screenshotRequest.load())
        return;

    const Style& style = client.GetStyle();
    int64_t now = juce::Time::getHighResolutionTicks();
    if (! started)
    {
        started = true;
        startTime = now;
    }
    now = WaitForFrameStart (style, now);
    // A longer pause counts as one second, and a gap under 5 ms counts as 200 frames a second, so
    // a single odd frame can't throw the average far off.
    const double sinceLast = std::min (1.0, Seconds (now - lastFrameStart));
    const double rate = sinceLast < 0.005 ? 200.0 : 1.0 / sinceLast;
    // The idle pace is no frame rate for animations to go by. Each frame weighs by the time it stood, so the rate
    // follows the frames of the last seconds at any pace: weighed alike, they took a hundred frames to, half a minute
    // at the four a second of a paced window.
    if (! idle.load())
        smoothedFrameRate += (1.0 - std::exp (-sinceLast / frameRateSeconds)) * (rate - smoothedFrameRate);
    framesPerSecond = std::max (1, static_cast<int32_t> (std::floor (smoothedFrameRate + 0.5)));
    client.PublishFrameRate (framesPerSecond);
    statisticsFrameRate.store (static_cast<int32_t> (std::floor (smoothedFrameRate + 0.5)));
    lastFrameStart = now;
    frameStart = now;

    const float scale = static_cast<float> (context.getRenderingScale());
    displayScale.store (scale);
    // Points times scale, rounded to the nearest pixel: 801 points at scale 1.5 are 1201.5, which
    // gives 1202.
    const int32_t width = static_cast<int32_t> (std::floor (scale * static_cast<float> (surfaceWidth.load()) + 0.5f));
    const int32_t height = static_cast<int32_t> (std::floor (scale * static_cast<float> (surfaceHeight.load()) + 0.5f));
    if (width < 10 || height < 10)
        return;
    glViewport (0, 0, width, height);

    const bool unchanged = ! DisplayChanged (scale, width, height);
    reliefSize = static_cast<float> (style.reliefSize);
    client.ClearHoverTarget();
    client.BeginFrame (width, height, 1, unchanged, dotsPerInch, static_cast<float> (framesPerSecond));

    DrawViews (width, height);
    const int32_t viewCount = client.GetViewCount();
    if (viewCount > 0)
        client.PublishSources();

    // Cleared after the views are drawn, so that a frame which returned early, for a tiny window
    // say, leaves the forced placement to the next.
    firstFrame = false;
    uploadedThisFrame.store (0);
    for (int32_t b = 0; b < std::min (viewCount, 2); ++b)
    {
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, spriteLayer.atlases[b]);
        glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
        const bool uploaded = batches[b].Upload (style.flatLook != 0, 1.0f / scale, fonts,
            [] (int x, int y, int w, int h, const uint8_t* pixels, int lineStride)
            {
                // GL counts the row length in pixels and the stride is in bytes, four to a pixel:
                // a stride of 8192 means 2048 pixels.
                glPixelStorei (GL_UNPACK_ROW_LENGTH, lineStride / 4);
                glTexSubImage2D (GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            });
        // Back to tightly packed rows, as the setting would otherwise hold for later uploads of
        // this context.
        glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
        if (uploaded)
            uploadedThisFrame.store (1);
    }

    builder.Clear();
    // Batch 1 is added after batch 0 and so is drawn over it.
    builder.AddGroups (drawGroups[0], client.GetSpriteLayer (0), 0, width, height);
    if (viewCount >= 2)
        builder.AddGroups (drawGroups[1], client.GetSpriteLayer (1), 1, width, height);

    // While idle an unchanged frame is not drawn again: every buffer the swap chain may hand back holds the same
    // picture, drawn over the many unchanged frames before the idle pace began.
    const bool samePicture = CountUnchangedFrame (uploadedThisFrame.load() > 0);
    if (! (idle.load() && samePicture) || screenshotRequest.load())
    {
        glDisable (GL_SCISSOR_TEST);
        glClearColor (0.1f, 0.1f, 0.1f, 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);
        UploadVertices();
        for (const auto& call : builder.calls)
            Draw (call, width, height);
        glBindVertexArray (0);
        // The frame's cost is known once its pixels are: a software renderer draws them on its own threads, and a
        // swap that waits for the display's refresh would count that wait too.
        glFinish();
        drawnFrames.fetch_add (1);
    }

    drawCallCount.store (static_cast<int32_t> (builder.calls.size()));
    const double seconds = std::max (1.0e-9, Seconds (juce::Time::getHighResolutionTicks() - frameStart));
    lastFrameBusy = seconds;
    // Each frame moves the average by one hundredth of the way to the rate its own working time
    // would allow. The published number is rounded to hundreds: 1234 becomes 1200.
    smoothedCapacity = 0.99 * smoothedCapacity + 0.01 / seconds;
    statisticsCapacity.store (static_cast<int32_t> (std::floor (smoothedCapacity / 100.0 + 0.5)) * 100);

    client.CountFrame();
    ++frameCounter;
    // Runs after the calls are drawn, when no pointer to a cache entry is in use any more.
    EvictPrograms();
    // Reads the frame just drawn, before JUCE swaps the buffers. The exchange makes one picture
    // per request, however many frames follow.
    if (screenshotRequest.exchange (false))
        WriteScreenshot (width, height);
    client.ApplyViewChanges();
}

// Holds the frame back until its period since the last start is over and returns the time it then
// is. Without a frame limit or quiet the period is 0 and the frame starts at once.
int64_t GLServer::WaitForFrameStart (const Style& style, int64_t now)
{
    const bool quiet = juce::Time::getMillisecondCounter() - lastActivity.load() > idleAfterQuietMilliseconds;
    double period = style.frameLimit != 0 ? 1.0 / 60.0 : 0.0;
    // In quiet times the period grows with the last frame's cost, so that drawing takes no more
    // than the set share of the time, until the longest allowed period caps it.
    if (quiet)
        period = std::max (period, std::min (lastFrameBusy / quietBusyShare, quietLongestFrameSeconds));
    // The user's input, or a detach, does not wait.
    const uint32_t activity = lastActivity.load();
    // The rest is worked out anew after each wake, since a signal can come early. With a period of
    // 16.7 ms and 10 ms gone, 6.7 ms are left and the wait is rounded up to 7 ms.
    for (double left = period - Seconds (now - lastFrameStart);
         left > 0.0 && lastActivity.load() == activity && ! detaching.load();
         left = period - Seconds (now - lastFrameStart))
    {
        frameWake.wait (std::max (1, (int) std::ceil (1000.0 * left)));
        now = juce::Time::getHighResolutionTicks();
    }
    return now;
}

// Lets the client draw each view into its sprite layer, from the last view to the first, then
// finds atlas room for the sprites and cuts the layer into groups for the builder.
void GLServer::DrawViews (int32_t width, int32_t height)
{
    Sprite screen;
    screen.w = static_cast<float> (width);
    screen.h = static_cast<float> (height);
    const int32_t count = client.GetViewCount();
    for (int32_t i = count - 1; i >= 0; --i)
    {
        const auto drawn = client.DrawViewAt (i, screen);
        const int32_t layerIndex = i < 2 ? i : 0;
        const bool force = drawn.wasNew || firstFrame;
        // With exactly two views, the last one uses batch 1 and the first batch 0; a single view
        // uses batch 0.
        const int32_t batch = count == 2 && i == count - 1 ? 1 : 0;
        // The layer the client drew must be the one this batch reads, or the groups would be built
        // from another view's sprites. If they differ, the views are closed and this one is left
        // out of the frame.
        if (drawn.layer != batch)
        {
            client.CloseAllViews();
            continue;
        }

        auto& layer = client.GetSpriteLayer (layerIndex);
        auto& atlas = batches[batch];
        bool placed = atlas.PlaceTextures (layer, force);
        // When the textures don't fit, a second try places the layer by force. It is pointless
        // when the first try was forced already.
        if (! placed && ! force)
            placed = atlas.PlaceTextures (layer, true);
        batchFull[batch].store (atlas.full);
        if (! placed)
        {
            // The message is shown once per batch and not again with each frame that fails.
            if (! atlas.messageShown)
            {
                client.ShowMessage ("Error: Not enough graphics memory allocated!");
                atlas.messageShown = true;
            }
            continue;
        }
        DrawCallBuilder::BuildGroups (layer, drawGroups[batch]);
    }
}

// Sends the builder's arrays to the GL buffers, leaving out the layers that are empty. It has to
// run before the calls, whose offsets point into these arrays.
void GLServer::UploadVertices()
{
    if (builder.spriteTriangles > 0)
    {
        StreamFloats (spriteLayer.buffers[0], builder.spritePositions);
        StreamFloats (spriteLayer.buffers[1], builder.spriteUvs);
        StreamFloats (spriteLayer.buffers[2], builder.spriteStyles);
    }

    const int32_t lineCount = builder.lineVertexCount;
    if (lineCount > 0)
    {
        auto& lines = lineLayer;
        // Corners and elements depend on the vertex count alone, so they are rewritten just when a
        // frame has more line vertices than before.
        if (lineCount > lines.indexCapacity)
        {
            // At least doubles, so that a slowly growing line doesn't refill the buffers each
            // frame. From 0, a need of 600 gives 1024; from 1024, a need of 3000 gives 3000. The
            // next line rounds up to whole points of four vertices.
            int32_t capacity = std::max (2 * std::max (lines.indexCapacity, MinimumLineIndexCapacity), lineCount);
            capacity = (capacity + 3) / 4 * 4;
            std::vector<int16_t> corners (static_cast<size_t> (capacity));
            // Numbers the vertices 0 to 7 over two neighbouring points, so a shader can tell the
            // four corners of a segment, and even points from odd ones.
            for (int32_t i = 0; i < capacity; ++i)
                corners[static_cast<size_t> (i)] = static_cast<int16_t> (i % 8);
            std::vector<uint32_t> elements;
            elements.reserve (static_cast<size_t> (capacity / 4 * 6));
            // Two triangles for the four vertices of one point, which span the segment to the next
            // point. The point at vertex 4 gives 4, 6, 5 and 5, 6, 7.
            for (uint32_t g = 0; g < static_cast<uint32_t> (capacity); g += 4)
                for (const uint32_t k : { 0u, 2u, 1u, 1u, 2u, 3u })
                    elements.push_back (g + k);
            glBindVertexArray (lines.vertexArray);
            glBindBuffer (GL_ARRAY_BUFFER, lines.cornerBuffer);
            glBufferData (GL_ARRAY_BUFFER, static_cast<GLsizeiptr> (corners.size() * sizeof (int16_t)),
                          corners.data(), GL_STATIC_DRAW);
            glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, lines.elementBuffer);
            glBufferData (GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr> (elements.size() * sizeof (uint32_t)),
                          elements.data(), GL_STATIC_DRAW);
            glBindVertexArray (0);
            lines.indexCapacity = capacity;
        }
        StreamFloats (lines.vertexBuffer, builder.lineVertices);
    }

    if (builder.shaderTriangles > 0)
    {
        StreamFloats (shaderLayer.buffers[0], builder.shaderPositions);
        StreamFloats (shaderLayer.buffers[1], builder.shaderUvs);
        StreamFloats (shaderLayer.buffers[2], builder.shaderBounds);
    }
}

// Sets the clip and picks the drawing method by kind for lines and by texture kind for the rest.
// Kinds above 5 are not drawn.
void GLServer::Draw (const DrawCall& call, int32_t width, int32_t height)
{
    if (call.kind > 5)
        return;
    const bool line = call.kind >= 1 && call.kind <= 3;
    SetScissor (call, height, line);
    if (line)
        DrawLines (call);
    else if (call.textureKind == 2 || call.textureKind == 3)
        DrawShaderQuads (call, width, height);
    else
        DrawAtlasQuads (call, width, height);
}

void GLServer::DrawLines (const DrawCall& call)
{
    auto& lines = lineLayer;
    // Eight vertices are two points, the least that make a segment.
    if (lines.programs[0] == 0 || lines.programs[1] == 0 || call.count < 8)
        return;
    const int p = call.kind == 3 ? 1 : 0;
    glUseProgram (lines.programs[p]);
    // The sign of the width is not part of its size: it chooses the blending below. The second
    // program gets a quarter of the width.
    if (lines.sizeLocations[p] != -1)
        glUniform1f (lines.sizeLocations[p], std::abs (call.widthOrMeter) / (p == 1 ? 4.0f : 1.0f));
    // The lowest byte is red and the highest alpha: 0xff0000ff gives red 1, green 0, blue 0, alpha
    // 1.
    if (lines.colourLocations[p] != -1)
        glUniform4f (lines.colourLocations[p], static_cast<float> (call.colour & 0xffu) / 255.0f,
                     static_cast<float> ((call.colour >> 8) & 0xffu) / 255.0f,
                     static_cast<float> ((call.colour >> 16) & 0xffu) / 255.0f,
                     static_cast<float> ((call.colour >> 24) & 0xffu) / 255.0f);
    glDisable (GL_CULL_FACE);
    glDisable (GL_DEPTH_TEST);
    glEnable (GL_BLEND);
    // A width of zero or more adds the line's light to what is there; a negative one covers it by
    // alpha.
    glBlendFunc (GL_SRC_ALPHA, call.widthOrMeter >= 0.0f ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray (lines.vertexArray);
    // Six indices per point, less six for the last point, which has no next one: 20 vertices are 5
    // points and 24 indices. This also keeps the line from running on into the following one. The
    // offset is in bytes, 24 for each point's six indices.
    glDrawElements (GL_TRIANGLES, static_cast<GLsizei> ((call.count / 4) * 6 - 6), GL_UNSIGNED_INT,
                    reinterpret_cast<const void*> (static_cast<uintptr_t> ((call.first / 4) * 24)));
}

// Draws a run of atlas quads with the sprite program, sending the light of this call first because
// calls can differ in it.
void GLServer::DrawAtlasQuads (const DrawCall& call, int32_t width, int32_t height)
{
    glUseProgram (spriteLayer.program);
    // The colours are taken as already multiplied by their alpha. It is set for each call, since
    // lines and shader quads leave other blend functions behind.
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    QuadState();
    const auto* at = spriteLayer.locations;
    // Scales the relief against a height of 800 pixels: a relief size of 2 gives 4 at a height of
    // 400 and 1 at 1600.
    SetUniform (at[SpritePixelSize], reliefSize * 800.0f / static_cast<float> (height));
    SetUniform (at[SpriteInvWidth], 1.0f / static_cast<float> (width));
    SetUniform (at[SpriteInvHeight], 1.0f / static_cast<float> (height));
    SetUniform (at[SpriteLightIntensity], call.light[2]);
    SetUniform (at[SpriteLightDistance], call.light[3]);
    SetUniform (at[SpriteLightX], call.light[0]);
    SetUniform (at[SpriteLightY], call.light[1]);
    glBindVertexArray (spriteLayer.vertexArray);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, spriteLayer.atlases[call.batch]);
    glDrawArrays (GL_TRIANGLES, static_cast<GLint> (call.first), static_cast<GLsizei> (call.count));
}

// Returns the cached program of an image, building it on first use. The pointer leads into the
// cache and is good until EvictPrograms removes the entry; null means that even the fallback could
// not be built.
ProgramCacheEntry* GLServer::FindOrBuildProgram (int32_t imageIndex)
{
    const auto found = shaderLayer.programs.find (imageIndex);
    if (found != shaderLayer.programs.end())
        return &found->second;

    std::string text;
    const float* parameters = nullptr;
    client.GetImageEntry (imageIndex, text, parameters);
    // An image without text gets the default shader; the others get the common prelude in front of
    // their own text.
    const std::string source = text.empty() ? std::string (ShaderTexts::defaultImage)
                                            : std::string (ShaderTexts::modulePrelude) + text + "\n";
    const std::string error = BuildModuleProgram (shaderLayer, imageIndex, source, parameters);
    if (error.empty())
        return &shaderLayer.programs[imageIndex];

    // The fallback is stored under the same image index, so a text that does not compile is not
    // tried again each frame. The user sees a message just when the fallback fails as well.
    const std::string fallbackError = BuildModuleProgram (shaderLayer, imageIndex, ShaderTexts::fallback, parameters);
    if (! fallbackError.empty())
    {
        client.ShowMessage (error + "\nFallback shader: " + fallbackError);
        return nullptr;
    }
    auto& entry = shaderLayer.programs[imageIndex];
    entry.fallback = true;
    return &entry;
}

void GLServer::DrawShaderQuads (const DrawCall& call, int32_t width, int32_t height)
{
    ProgramCacheEntry* entry = FindOrBuildProgram (call.imageIndex);
    if (entry == nullptr)
        return;
    // Marks the entry as used in this frame, which starts its lifetime in EvictPrograms again.
    entry->lastUsed = frameCounter;
    glUseProgram (entry->program);
    glBlendFunc (entry->fallback ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    QuadState();

    const auto* at = entry->locations;
    // The resolution is the clip's width and height, rounded to whole pixels, not the size of the
    // window.
    if (at[UniformResolution] != -1)
        glUniform2f (at[UniformResolution], std::floor (call.clip[2] + 0.5f), std::floor (call.clip[3] + 0.5f));
    // Seconds since the first frame that got past the ready and hidden checks, taken at this
    // frame's start, so all quads of a frame see the same time.
    SetUniform (at[UniformBeat], static_cast<float> (Seconds (frameStart - startTime)));
    if (at[UniformMouse] != -1)
    {
        float x = 0.0f, y = 0.0f;
        client.GetFrameMouse (x, y);
        glUniform2f (at[UniformMouse], x, y);
    }
    // A group whose meter was not set has -999, which reaches the shader as 0.
    SetUniform (at[UniformMeter], std::clamp (call.widthOrMeter, 0.0f, 1.0f));
    if (at[UniformParam] != -1 && entry->parameters != nullptr)
        glUniform4f (at[UniformParam], entry->parameters[0], entry->parameters[1], entry->parameters[2],
                     entry->parameters[3]);
    // The four bytes of the colour go out as whole numbers from 0 to 255, not as fractions as for
    // lines.
    if (at[UniformNote] != -1)
        glUniform4f (at[UniformNote], static_cast<float> (call.colour & 0xffu),
                     static_cast<float> ((call.colour >> 8) & 0xffu), static_cast<float> ((call.colour >> 16) & 0xffu),
                     static_cast<float> ((call.colour >> 24) & 0xffu));
    SetUniform (at[UniformInvWidth], 1.0f / static_cast<float> (width));
    SetUniform (at[UniformInvHeight], 1.0f / static_cast<float> (height));
    glBindVertexArray (shaderLayer.vertexArray);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, spriteLayer.atlases[call.batch]);
    glDrawArrays (GL_TRIANGLES, static_cast<GLint> (call.first), static_cast<GLsizei> (call.count));
    glBindVertexArray (0);
}

// Deletes programs that have not been drawn for more than 1200 frames; the next use builds them
// again. One last used in frame 100 stays while the counter is 1300 and goes at 1301.
void GLServer::EvictPrograms()
{
    for (auto it = shaderLayer.programs.begin(); it != shaderLayer.programs.end();)
    {
        if (it->second.program != 0 && it->second.lastUsed < frameCounter - ProgramLifetimeFrames)
        {
            glDeleteProgram (it->second.program);
            // Erasing makes the iterator invalid, so the loop goes on from the one that erase
            // returns.
            it = shaderLayer.programs.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

// Reads the drawn frame back and saves it as a new PNG file on the desktop, then records the path
// and the outcome. It runs on the render thread, so the next frame waits for the file.
void GLServer::WriteScreenshot (int32_t width, int32_t height)
{
    // Only the drawable is read: what lies beyond it is undefined.
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        glPixelStorei (GL_PACK_ALIGNMENT, 4);
        // The image's rows may be padded, so GL is told their full length in pixels; otherwise the
        // rows would shift against each other.
        glPixelStorei (GL_PACK_ROW_LENGTH, pixels.lineStride / 4);
        glReadPixels (0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data);
        glPixelStorei (GL_PACK_ROW_LENGTH, 0);
        std::vector<uint8_t> row (static_cast<size_t> (pixels.lineStride));
        // GL delivers the bottom row first and the image wants the top one first, so the rows are
        // swapped in pairs. With 5 rows, 0 and 4 change places, then 1 and 3, and row 2 stays.
        for (int y = 0; y < height / 2; ++y)
        {
            uint8_t* top = pixels.getLinePointer (y);
            uint8_t* bottom = pixels.getLinePointer (height - 1 - y);
            std::copy (top, top + pixels.lineStride, row.begin());
            std::copy (bottom, bottom + pixels.lineStride, top);
            std::copy (row.begin(), row.end(), bottom);
        }
        // The window is opaque; blending leaves the framebuffer's alpha below one in places.
        for (int y = 0; y < height; ++y)
        {
            uint8_t* line = pixels.getLinePointer (y);
            for (int x = 0; x < width; ++x)
                line[x * 4 + 3] = 255;
        }
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // Picks a name that is not taken, so earlier screenshots are kept.
    const auto file = folder.getNonexistentChildFile ("RYN3Screenshot", ".png", true);
    bool written = folder.createDirectory().wasOk();
    if (written)
    {
        juce::FileOutputStream stream (file, 16384);
        written = stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
        // The stream buffers its data, so an error such as a full disk may show up only when the
        // rest is flushed; the status is asked after that.
        stream.flush();
        written = written && stream.getStatus().wasOk();
    }
    if (! written)
        client.Log ("Could not write the screenshot " + file.getFullPathName().toStdString());

    // Locked just for the two assignments, so a caller asking for the outcome does not wait while
    // the file is written.
    const std::scoped_lock lock (screenshotMutex);
    screenshotFile = file.getFullPathName().toStdString();
    screenshotOutcome = written ? ScreenshotOutcome::written : ScreenshotOutcome::failed;
}
