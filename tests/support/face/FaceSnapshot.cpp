#include "tests/support/face/FaceSnapshot.h"

#include "modules/framework/VSTHostProcessor.h"
#include "tests/support/MessagePump.h"
#include "ui/render/GLServer.h"

#include <cstdlib>
#include <cstring>

FaceSnapshot::FaceSnapshot (VSTHostProcessor& hostProcessor, int w, int h, Area drawnArea)
    : processor (&hostProcessor), width (w), height (h), area (drawnArea)
{
    Open();
    // As the rack does when a face comes into view: headers and every knob drawn afresh.
    processor->ResetView (this);
    WaitFrames (2);
}

FaceSnapshot::FaceSnapshot (Drawing faceDrawing, int w, int h) : drawing (std::move (faceDrawing)), width (w), height (h)
{
    Open();
    WaitFrames (2);
}

void FaceSnapshot::Open()
{
    resting.x = resting.y = -1;
    // Screenshots land on the desktop of the home folder.
    setenv ("HOME", home.GetFolder().getFullPathName().toRawUTF8(), 1);
    home.GetChild ("Desktop").createDirectory();
    style.frameLimit = 0;
    server.reset (new GLServer (static_cast<RenderPassClient&> (*this)));
    window.setSize (width, height);
    window.setOpaque (true);
    window.addToDesktop (0);
    window.setVisible (true);
    server->SetSurfaceSize (width, height, width, height);
    server->AttachTo (window);
}

FaceSnapshot::~FaceSnapshot()
{
    server->Detach();
    server.reset();
    window.removeFromDesktop();
}

Sprite FaceSnapshot::Window() const
{
    Sprite window;
    window.w = (float) width;
    window.h = (float) height;
    return window;
}

bool FaceSnapshot::WaitFrames (int count)
{
    const int target = frames.load() + count;
    return PumpMessagesUntil ([&] { return frames.load() >= target; }, 10000);
}

bool FaceSnapshot::Play (const std::vector<MouseState>& states)
{
    std::vector<Frame> frames;
    for (const auto& state : states)
        frames.push_back ({ state, {} });
    return PlayFrames (frames);
}

bool FaceSnapshot::PlayFrames (const std::vector<Frame>& frames)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        script.insert (script.end(), frames.begin(), frames.end());
    }
    const bool drained = PumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (mutex);
        return script.empty();
    }, 10000);
    return drained && WaitFrames (2);
}

void FaceSnapshot::RestMouseAt (int x, int y)
{
    const std::lock_guard<std::mutex> lock (mutex);
    resting.x = x;
    resting.y = y;
}

void FaceSnapshot::SetChainColour (uint32_t colour)
{
    chainColour.store (colour);
}

juce::File FaceSnapshot::OutputFolder()
{
    if (const char* folder = std::getenv ("QUORVANE_TEST_OUTPUT"); folder != nullptr && *folder != 0)
        return juce::File (folder);
    return juce::File (QUORVANE_TEST_OUTPUT_DIR);
}

juce::File FaceSnapshot::Save (const juce::String& name)
{
    const auto desktop = home.GetChild ("Desktop");
    const int before = desktop.getNumberOfChildFiles (juce::File::findFiles);
    if (! server->RequestScreenshot()
        || ! PumpMessagesUntil ([&] { return desktop.getNumberOfChildFiles (juce::File::findFiles) > before; }, 10000))
        return {};
    juce::File newest;
    for (const auto& file : desktop.findChildFiles (juce::File::findFiles, false, "*.png"))
        if (newest == juce::File() || file.getLastModificationTime() >= newest.getLastModificationTime())
            newest = file;
    // The render thread is still writing the file when it appears; a PNG ends with its IEND chunk.
    const auto written = [&] {
        static const uint8_t trailer[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 };
        juce::MemoryBlock bytes;
        return newest.loadFileAsData (bytes) && bytes.getSize() >= sizeof (trailer)
               && std::memcmp (static_cast<const uint8_t*> (bytes.getData()) + bytes.getSize() - sizeof (trailer),
                               trailer, sizeof (trailer)) == 0;
    };
    if (! PumpMessagesUntil (written, 10000))
        return {};
    const auto folder = OutputFolder();
    folder.createDirectory();
    const auto target = folder.getChildFile (name + ".png");
    return newest.moveFileTo (target) ? target : juce::File();
}

juce::Image FaceSnapshot::Shot (const juce::String& name)
{
    const juce::File file = Save (name);
    return file == juce::File() ? juce::Image() : juce::ImageFileFormat::loadFrom (file);
}

int FaceSnapshot::ChangedPixels (const juce::Image& a, const juce::Image& b, int x, int y, int w, int h)
{
    int changed = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            changed += a.getPixelAt (i, j) != b.getPixelAt (i, j) ? 1 : 0;
    return changed;
}

bool FaceSnapshot::GetImageEntry (int32_t, std::string& text, const float*& parameters)
{
    text.clear();
    parameters = nullptr;
    return false;
}

void FaceSnapshot::BeginFrame (int32_t w, int32_t h, int32_t updateMouse, bool viewsMayOpen, float dpi, float fps)
{
    RenderLoop::BeginFrame (w, h, updateMouse, viewsMayOpen, dpi, fps);
    const std::lock_guard<std::mutex> lock (mutex);
    if (script.empty())
        current = { resting, {} };
    else
    {
        current = script.front();
        script.pop_front();
    }
}

RenderPassClient::DrawnView FaceSnapshot::DrawViewAt (int32_t, const Sprite&)
{
    MouseState mouse;
    KeyState keys;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        mouse = current.mouse;
        // Keys belong to one frame, even when the view is drawn again.
        keys.events.swap (current.keys);
    }
    const Sprite none;
    if (const uint32_t colour = chainColour.load(); colour != 0)
        currentColour = colour;
    if (processor != nullptr)
        processor->Draw (area == Area::panel ? Window() : none, area == Area::overlay ? Window() : none, mouse, keys,
                         *this);
    else if (drawing)
        drawing (Window(), mouse, keys, *this);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        drawn = layers[0];
        drawn.insert (drawn.end(), layers[1].begin(), layers[1].end());
    }
    DrawnView drawn { isNew, 0 };
    isNew = false;
    return drawn;
}

std::vector<Sprite> FaceSnapshot::Drawn()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return drawn;
}

void FaceSnapshot::GetFrameMouse (float& x, float& y)
{
    const std::lock_guard<std::mutex> lock (mutex);
    x = (float) current.mouse.x;
    y = (float) current.mouse.y;
}
