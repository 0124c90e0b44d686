#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "ui/render/GLServer.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace
{
    constexpr int Width = 640;
    constexpr int Height = 480;
    constexpr int Clear = 26;

    // One screen whose sprites a test scripts; every service call is recorded.
    class SceneClient : public RenderPassClient
    {
    public:
        Style& GetStyle() override { return style; }
        void Log (const std::string& text) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            logs.push_back (text);
        }
        void ShowMessage (const std::string& text) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            messages.push_back (text);
        }
        void ClearHoverTarget() override {}
        bool GetImageEntry (int32_t index, std::string& text, const float*& parameters) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = images.find (index);
            text = found != images.end() ? found->second : std::string();
            parameters = nullptr;
            return found != images.end();
        }
        void PublishDisplay (int32_t, int32_t, float) override {}
        void PublishFrameRate (int32_t) override {}
        void BeginFrame (int32_t, int32_t, int32_t, bool, float, float) override { layers[0].clear(); }
        int32_t GetViewCount() override { return 1; }
        DrawnView DrawViewAt (int32_t, const Sprite&) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (scene)
                scene (layers[0]);
            DrawnView drawn { isNew, 0 };
            drawingNewScene = isNew;
            isNew = false;
            return drawn;
        }
        std::vector<Sprite>& GetSpriteLayer (int32_t layer) override { return layers[layer]; }
        void CloseAllViews() override {}
        void ApplyViewChanges() override {}
        void GetFrameMouse (float& x, float& y) override { x = y = 0.0f; }
        void PublishSources() override {}
        void CountFrame() override
        {
            if (drawingNewScene.exchange (false))
                sceneShown = true;
            ++frames;
        }

        void SetScene (std::function<void (std::vector<Sprite>&)> newScene)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            scene = std::move (newScene);
            isNew = true;
            // A frame under way drew the scene before.
            drawingNewScene = false;
            sceneShown = false;
        }

        bool Logged (const std::string& text)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return std::find (logs.begin(), logs.end(), text) != logs.end();
        }

        Style style;
        std::mutex mutex;
        std::function<void (std::vector<Sprite>&)> scene;
        std::vector<Sprite> layers[2];
        std::vector<std::string> logs;
        std::vector<std::string> messages;
        std::map<int32_t, std::string> images;
        std::atomic<int> frames { 0 };
        bool isNew = true;
        // A frame that began drawing the scene last set has been completed.
        std::atomic<bool> drawingNewScene { false };
        std::atomic<bool> sceneShown { false };
    };

    Sprite Quad (float x, float y, float w, float h, Texture* texture, uint32_t colour = 0xffffffffu,
                 float meter = -999.0f)
    {
        Sprite sprite;
        sprite.x = x;
        sprite.y = y;
        sprite.w = w;
        sprite.h = h;
        sprite.texture = texture;
        sprite.meter = meter;
        sprite.colour = colour;
        return sprite;
    }

    Sprite Record (SpriteKind kind, float x, float y, float w, float h, uint32_t colour = 0xffffffffu)
    {
        Sprite sprite = Quad (x, y, w, h, nullptr, colour, 0.0f);
        sprite.kind = static_cast<uint8_t> (kind);
        return sprite;
    }

    Sprite LineOver (const float* points, int32_t count, float width, uint32_t colour)
    {
        Sprite line;
        std::memcpy (&line.x, &points, sizeof (points));
        std::memcpy (&line.w, &count, sizeof (count));
        line.h = width;
        // The values at the area's top and bottom edges.
        const float transform[2] { 0.0f, 1.0f };
        std::memcpy (&line.texture, transform, sizeof (transform));
        line.kind = static_cast<uint8_t> (SpriteKind::Polyline);
        line.colour = colour;
        return line;
    }

    void FillGrey (SecretTexture& texture, float level, int size = 64)
    {
        texture.SetSize (static_cast<float> (size), static_cast<float> (size));
        texture.SetColour (GreyColour (level));
        texture.DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    int Grey (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getGreen(); }

    // A window under the virtual X server with a sprite server attached, its screenshots going to a fresh desktop.
    class GLServerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            setenv ("HOME", home.GetFolder().getFullPathName().toRawUTF8(), 1);
            desktop = home.GetChild ("Desktop");
            desktop.createDirectory();
        }

        void Start (bool flat)
        {
            client.style.flatLook = flat ? 1 : 0;
            client.style.frameLimit = 0;
            server = std::make_unique<GLServer> (client);
            window.setSize (Width, Height);
            window.setOpaque (true);
            window.addToDesktop (0);
            window.setVisible (true);
            server->SetSurfaceSize (Width, Height, Width, Height);
            server->AttachTo (window);
            ASSERT_TRUE (WaitFrames (2)) << "no frames from the OpenGL context";
        }

        void TearDown() override
        {
            if (server != nullptr)
                server->Detach();
            server.reset();
            window.removeFromDesktop();
        }

        bool WaitFrames (int count)
        {
            const int target = client.frames.load() + count;
            return PumpMessagesUntil ([&] { return client.frames.load() >= target; }, 10000);
        }

        // The scene may refer to the test's locals, and frames keep drawing until the server goes: the scene goes,
        // and so does the frame that may still be drawing it, before they do.
        void EndScene()
        {
            client.SetScene ({});
            EXPECT_TRUE (WaitFrames (2));
        }

        // Shows the scene for a few frames and takes one screenshot of it.
        juce::Image Capture (std::function<void (std::vector<Sprite>&)> scene)
        {
            client.SetScene (std::move (scene));
            EXPECT_TRUE (WaitFrames (3));
            const int before = desktop.getNumberOfChildFiles (juce::File::findFiles);
            server->RequestScreenshot();
            EXPECT_TRUE (PumpMessagesUntil ([&] { return desktop.getNumberOfChildFiles (juce::File::findFiles) > before; },
                                            10000));
            EXPECT_TRUE (WaitFrames (1));
            EndScene();
            juce::File newest;
            for (const auto& file : desktop.findChildFiles (juce::File::findFiles, false, "*.png"))
                if (newest == juce::File() || file.getLastModificationTime() >= newest.getLastModificationTime())
                    newest = file;
            auto image = juce::ImageFileFormat::loadFrom (newest);
            newest.deleteFile();
            return image;
        }

        TempFolder home { "quorvane-gl-home" };
        juce::File desktop;
        SceneClient client;
        juce::Component window;
        // The scenes' surfaces, which frames read until the server has gone.
        SecretTexture surfaces[4];
        std::unique_ptr<GLServer> server;
    };
}

TEST_F (GLServerTest, EveryProgramBuildsAndABrokenModuleTextReportsBothSteps)
{
    Start (false);
    EXPECT_TRUE (client.Logged ("Created OPENGL context"));

    std::string lineErrors, gradient, image, fallback, plain, broken;
    GLuint lineA = 0, lineB = 0;
    ProgramCacheEntry plainEntry;
    size_t entriesAfterBroken = 0;
    server->GetContext().executeOnGLThread ([&] (juce::OpenGLContext&)
    {
        lineA = BuildLineProgram (ShaderTexts::lineFragmentA, lineErrors);
        lineB = BuildLineProgram (ShaderTexts::lineFragmentB, lineErrors);
        juce::gl::glDeleteProgram (lineA);
        juce::gl::glDeleteProgram (lineB);

        ShaderLayer layer;
        const std::string prelude = ShaderTexts::modulePrelude;
        gradient = BuildModuleProgram (layer, 1, prelude + "void main() { o = vec4 (X(), Y(), meter, 1.0) * note / 255.0; }\n",
                                       nullptr);
        image = BuildModuleProgram (layer, 2, ShaderTexts::defaultImage, nullptr);
        fallback = BuildModuleProgram (layer, 3, ShaderTexts::fallback, nullptr);
        plain = BuildModuleProgram (layer, 4, prelude + "void main() { o = vec4 (1.0); }\n", nullptr);
        plainEntry = layer.programs[4];
        broken = BuildModuleProgram (layer, 5, prelude + "void main() { o = undefinedThing; }\n", nullptr);
        entriesAfterBroken = layer.programs.size();
        ReleaseShaderLayer (layer);
    }, true);

    EXPECT_TRUE (lineErrors.empty()) << lineErrors;
    EXPECT_NE (lineA, 0u);
    EXPECT_NE (lineB, 0u);
    EXPECT_EQ (gradient, "");
    EXPECT_EQ (image, "");
    EXPECT_EQ (fallback, "");
    EXPECT_EQ (plain, "");
    // Only the vertex shader's two uniforms are active in a text that uses none of the optional ones.
    EXPECT_GE (plainEntry.locations[UniformInvWidth], 0);
    EXPECT_GE (plainEntry.locations[UniformInvHeight], 0);
    for (int slot = UniformMouse; slot < ModuleUniformCount; ++slot)
        EXPECT_EQ (plainEntry.locations[slot], -1) << slot;
    EXPECT_EQ (broken.rfind ("Error in compilation of shader: ", 0), 0u) << broken;
    EXPECT_NE (broken.find ("Error in linking of shaders: "), std::string::npos) << broken;
    EXPECT_EQ (entriesAfterBroken, 4u);
}

TEST_F (GLServerTest, ABrokenModuleShaderFallsBackSilently)
{
    Start (true);
    client.images[7] = "void main() { this is not a shader }";
    auto& surface = surfaces[0];
    surface.kind = SecretTexture::ShaderSurface;
    surface.imageIndex = 7;
    client.SetScene ([&] (std::vector<Sprite>& layer) { layer.push_back (Quad (10, 10, 100, 100, &surface)); });
    ASSERT_TRUE (WaitFrames (3));

    bool fallback = false;
    server->GetContext().executeOnGLThread ([&] (juce::OpenGLContext&)
    {
        const auto& programs = server->GetShaderLayer().programs;
        fallback = programs.count (7) == 1 && programs.at (7).fallback && programs.at (7).program != 0;
    }, true);
    EXPECT_TRUE (fallback);
    const std::lock_guard<std::mutex> lock (client.mutex);
    EXPECT_TRUE (client.messages.empty());
}

TEST_F (GLServerTest, PixelsOfQuadsClipsMetersLinesAndShaders)
{
    Start (true);
    auto& grey = surfaces[0];
    auto& metered = surfaces[1];
    auto& shaded = surfaces[2];
    FillGrey (grey, 0.5f);
    FillGrey (metered, 0.5f);
    metered.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.75f);
    shaded.kind = SecretTexture::ShaderSurface;
    shaded.imageIndex = 3;
    client.images[3] = "void main() { o = vec4 (X(), Y(), 0.0, 1.0); }";
    static const float points[] { 0.0f, 0.5f, 1.0f, 0.5f };
    constexpr uint32_t red = 0xff0000ffu;
    // A plot of a series in -1..1, 1 at the top of its area (380 to 620 wide, 350 to 450 high): -0.5 lies at
    // three quarters of the way down.
    static const float series[] { -0.5f, -0.5f, -0.5f };
    struct Loop final : RenderLoop
    {
        int32_t GetFrameCount() const override { return 0; }
    } plot;
    plot.BeginFrame (Width, Height, 0, false, 100.0f, 60.0f);
    plot.currentColour = 0xffffffffu;
    plot.DrawPlot (Record (SpriteKind::Quad, 380, 350, 240, 100), series, 3, 0.05f * Height / 100.0f, 1.0f, -1.0f);

    const auto image = Capture ([&] (std::vector<Sprite>& layer)
    {
        layer.push_back (Quad (20, 20, 100, 100, &grey));
        layer.push_back (Quad (140, 20, 100, 100, &metered, red, 0.5f));
        layer.push_back (Quad (260, 20, 100, 100, &metered, red, 0.2f));
        layer.push_back (Quad (400, 20, 200, 100, &shaded));
        // A white line across the middle of an area 380 to 620 wide.
        layer.push_back (Record (SpriteKind::Quad, 380, 200, 240, 100));
        layer.push_back (LineOver (points, 2, 0.05f, 0xffffffffu));
        layer.insert (layer.end(), plot.layers[0].begin(), plot.layers[0].end());
        // Only the part of this quad inside the clip shows.
        layer.push_back (Record (SpriteKind::Clip, 20, 300, 100, 50));
        layer.push_back (Quad (0, 280, 300, 200, &grey));
    });
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), Width);
    ASSERT_EQ (image.getHeight(), Height);

    // The grey quad, with the clear colour around it.
    EXPECT_NEAR (Grey (image, 70, 70), 128, 2);
    EXPECT_NEAR (Grey (image, 10, 10), Clear, 1);
    EXPECT_NEAR (Grey (image, 125, 70), Clear, 1);

    // The mask (0.75) lights the texel in the sprite colour once the level passes 0.99 − mask.
    const auto lit = image.getPixelAt (190, 70);
    EXPECT_NEAR (lit.getRed(), 255, 2);
    EXPECT_NEAR (lit.getGreen(), 128, 2);
    const auto unlit = image.getPixelAt (310, 70);
    EXPECT_NEAR (unlit.getRed(), 128, 2);
    EXPECT_NEAR (unlit.getGreen(), 128, 2);

    // The shader sees X from the left edge and Y from the bottom edge.
    EXPECT_LT (image.getPixelAt (402, 70).getRed(), 10);
    EXPECT_GT (image.getPixelAt (597, 70).getRed(), 245);
    EXPECT_GT (image.getPixelAt (500, 22).getGreen(), 245);
    EXPECT_LT (image.getPixelAt (500, 117).getGreen(), 10);

    // The line runs along y = 250, between rows 249 and 250: brightest there, falling off symmetrically, gone ten
    // pixels away.
    const int centre = Grey (image, 500, 250);
    EXPECT_GT (centre, 200);
    EXPECT_NEAR (Grey (image, 500, 249), centre, 2);
    EXPECT_LT (Grey (image, 500, 253), centre - 40);
    EXPECT_NEAR (Grey (image, 500, 253), Grey (image, 500, 246), 4);
    EXPECT_NEAR (Grey (image, 500, 262), Clear, 2);
    EXPECT_NEAR (Grey (image, 500, 238), Clear, 2);

    // The plot stays inside its area.
    EXPECT_GT (Grey (image, 500, 425), 200);
    EXPECT_NEAR (Grey (image, 500, 440), Clear, 2);
    EXPECT_NEAR (Grey (image, 500, 410), Clear, 2);

    // The clip rectangle.
    EXPECT_NEAR (Grey (image, 60, 320), 128, 2);
    EXPECT_NEAR (Grey (image, 60, 290), Clear, 1);
    EXPECT_NEAR (Grey (image, 200, 320), Clear, 1);
    EXPECT_NEAR (Grey (image, 60, 400), Clear, 1);
}

TEST_F (GLServerTest, QuadsOfOneAtlasMergeIntoOneDrawCallAcrossColoursAndMeters)
{
    Start (true);
    auto& a = surfaces[0];
    auto& b = surfaces[1];
    FillGrey (a, 0.3f);
    FillGrey (b, 0.7f);
    client.SetScene ([&] (std::vector<Sprite>& layer)
    {
        layer.push_back (Quad (0, 0, 50, 50, &a, 0xff0000ffu));
        layer.push_back (Quad (60, 0, 50, 50, &b, 0xff00ff00u));
        layer.push_back (Quad (120, 0, 50, 50, &a, 0xff00ff00u, 0.4f));
    });
    ASSERT_TRUE (WaitFrames (3));
    int capacity = 0, rate = 0, calls = 0;
    bool uploaded = false;
    EXPECT_TRUE (server->GetStatistics (capacity, rate, calls, uploaded));
    EXPECT_EQ (calls, 1);

    // A clip between them splits the run.
    client.SetScene ([&] (std::vector<Sprite>& layer)
    {
        layer.push_back (Quad (0, 0, 50, 50, &a));
        layer.push_back (Record (SpriteKind::Clip, 0, 0, 100, 100));
        layer.push_back (Quad (60, 0, 50, 50, &b));
    });
    ASSERT_TRUE (WaitFrames (3));
    server->GetStatistics (capacity, rate, calls, uploaded);
    EXPECT_EQ (calls, 2);
}

TEST_F (GLServerTest, EachScreenshotRequestWritesOneFile)
{
    Start (true);
    EXPECT_FLOAT_EQ (server->GetDisplayScale(), 1.0f);
    const auto files = [this] { return desktop.getNumberOfChildFiles (juce::File::findFiles); };

    // Two requests made while a frame is held in its drawing, before it takes them: a frame free to run could take
    // the first before the second came.
    juce::WaitableEvent drawing, released (true);
    client.SetScene ([&] (std::vector<Sprite>&) {
        drawing.signal();
        released.wait (10000);
    });
    ASSERT_TRUE (PumpMessagesUntil ([&] { return drawing.wait (0); }, 10000));
    server->RequestScreenshot();
    server->RequestScreenshot();
    released.signal();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return files() > 0; }, 10000));
    // The frame after it, whose frame count comes before its screenshot, and one more.
    ASSERT_TRUE (WaitFrames (3));
    EXPECT_TRUE (desktop.getChildFile ("RYN3Screenshot.png").existsAsFile());
    EXPECT_EQ (files(), 1);

    server->RequestScreenshot();
    ASSERT_TRUE (PumpMessagesUntil ([&] { return files() > 1; }, 10000));
    ASSERT_TRUE (WaitFrames (3));
    EXPECT_EQ (files(), 2);
    EXPECT_EQ (desktop.findChildFiles (juce::File::findFiles, false, "RYN3Screenshot(2).png").size(), 1);
    EndScene();
}

// A picture that stays the same is drawn again only at the idle pace; a picture that changes by itself, or the
// user's input, brings the full rate back.
TEST_F (GLServerTest, AStillPictureIsRedrawnOnlyAtTheIdlePace)
{
    Start (true);
    SecretTexture grey;
    FillGrey (grey, 0.5f);
    std::atomic<float> place { 10.0f };
    client.SetScene ([&] (std::vector<Sprite>& layer) { layer.push_back (Quad (place.load(), 10, 100, 100, &grey)); });
    // The empty screen before may already have brought the idle pace, whose next frame would find the new scene and
    // leave it again: the scene is first shown at the full rate, held there as the user's input holds it.
    ASSERT_TRUE (PumpMessagesUntil ([&] { server->NoteActivity(); return client.sceneShown.load(); }, 20000));
    ASSERT_TRUE (PumpMessagesUntil ([&] { return server->IsIdle(); }, 20000));

    const int before = client.frames.load();
    const double start = juce::Time::getMillisecondCounterHiRes();
    PumpMessages (1000);
    // Timers come late, never early: at most one frame every idleFrameMilliseconds of the time the pump really took
    // (a loaded machine stretches it), and one for the way in.
    const double pumped = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LE (client.frames.load() - before, (int) (pumped / GLServer::idleFrameMilliseconds) + 2);
    EXPECT_TRUE (server->IsIdle());

    place.store (200.0f);
    EXPECT_TRUE (PumpMessagesUntil ([&] { return ! server->IsIdle(); }, 5000));
    EXPECT_GT (Capture ([&] (std::vector<Sprite>& layer) { layer.push_back (Quad (200, 10, 100, 100, &grey)); })
                   .getPixelAt (250, 60).getGreen(), Clear + 50);

    ASSERT_TRUE (PumpMessagesUntil ([&] { return server->IsIdle(); }, 20000));
    server->NoteActivity();
    EXPECT_FALSE (server->IsIdle());
    EndScene();
}

// A window that does not show draws nothing, however its picture changes, and draws again as it shows.
TEST_F (GLServerTest, AHiddenWindowDrawsNothingUntilItShowsAgain)
{
    Start (true);
    SecretTexture grey;
    FillGrey (grey, 0.5f);
    std::atomic<float> place { 10.0f };
    client.SetScene ([&] (std::vector<Sprite>& layer) {
        place.store (place.load() > 300.0f ? 10.0f : place.load() + 1.0f);
        layer.push_back (Quad (place.load(), 10, 100, 100, &grey));
    });
    ASSERT_TRUE (WaitFrames (3));

    window.setVisible (false);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ! server->IsShowing(); }, 10000));
    // A frame under way when the window went may still end.
    PumpMessages (200);
    const int looked = client.frames.load();
    const int drawn = server->GetDrawnFrameCount();
    PumpMessages (1000);
    EXPECT_EQ (client.frames.load(), looked);
    EXPECT_EQ (server->GetDrawnFrameCount(), drawn);

    window.setVisible (true);
    EXPECT_TRUE (PumpMessagesUntil ([&] { return server->IsShowing(); }, 10000));
    EXPECT_TRUE (WaitFrames (3));
    EXPECT_GT (server->GetDrawnFrameCount(), drawn);
    EndScene();
}

// A picture that changes every frame while nobody works the window (as meters do while sound plays), each of its
// frames costing the renderer 20 ms: frames keep the renderer busy for at most a quarter of the time, where the
// user's input brings the full rate back.
TEST_F (GLServerTest, FramesThatChangeByThemselvesLeaveThreeQuartersOfTheTimeToTheSound)
{
    Start (true);
    client.style.frameLimit = 1;
    SecretTexture grey;
    FillGrey (grey, 0.5f);
    std::atomic<float> place { 10.0f };
    client.SetScene ([&] (std::vector<Sprite>& layer) {
        const double until = juce::Time::getMillisecondCounterHiRes() + 20.0;
        while (juce::Time::getMillisecondCounterHiRes() < until) {}
        place.store (place.load() > 300.0f ? 10.0f : place.load() + 1.0f);
        layer.push_back (Quad (place.load(), 10, 100, 100, &grey));
    });
    const auto framesOver = [&] (int milliseconds, bool working, double& pumped)
    {
        const int before = client.frames.load();
        const double start = juce::Time::getMillisecondCounterHiRes();
        PumpMessagesUntil ([&] {
            if (working)
                server->NoteActivity();
            return juce::Time::getMillisecondCounterHiRes() - start >= milliseconds;
        }, milliseconds + 1000);
        pumped = juce::Time::getMillisecondCounterHiRes() - start;
        return client.frames.load() - before;
    };
    double pumped = 0.0;
    // Quiet for longer than the user's input counts.
    framesOver ((int) GLServer::idleAfterQuietMilliseconds + 200, false, pumped);
    ASSERT_FALSE (server->IsIdle());
    const int quiet = framesOver (1500, false, pumped);
    // Each frame at least 20 ms busy, so at least 80 ms apart; one more for the way in.
    EXPECT_LE (quiet, (int) (pumped / (0.020 / GLServer::quietBusyShare * 1000.0)) + 1);
    EXPECT_GT (quiet, 0);
    const int working = framesOver (1500, true, pumped);
    EXPECT_GT (working, quiet);
    std::printf ("costly frames over 1.5 s: %d with the user quiet, %d with the user working the window\n", quiet, working);
    EndScene();
}

