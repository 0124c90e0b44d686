/*
 * Draws a face in a real window through the render server, feeds it scripted mouse and key input,
 * and gives back its pictures, sprites and texts. The test side queues input or requests and pumps
 * messages until enough frames have passed; BeginFrame takes one scripted step per frame and
 * DrawViewAt draws with it. The mutex guards the script, the resting mouse, the current step, the
 * drawn sprites and the measured texts, which both sides touch. Waits give up at a limit, and the
 * result then tells of failure or is empty.
 */
#include "tests/support/face/FaceSnapshot.h"

#include "modules/framework/VSTHostProcessor.h"
#include "tests/support/MessagePump.h"
#include "ui/render/FontCache.h"
#include "ui/render/GLServer.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps only the address of the processor, which must therefore outlive this object.
FaceSnapshot::FaceSnapshot (VSTHostProcessor& hostProcessor, int w, int h, Area drawnArea)
    : processor (&hostProcessor), width (w), height (h), area (drawnArea)
{
    Open();
    // As the rack does when a face comes into view: headers and every knob drawn afresh.
    processor->ResetView (this);
    // One frame may already be under way when the count is read; a second one begins after the
    // reset.
    WaitFrames (2);
}

// Without a processor, DrawViewAt calls the given drawing instead. It is in place before Open
// starts the frames that use it.
FaceSnapshot::FaceSnapshot (Drawing faceDrawing, int w, int h) : drawing (std::move (faceDrawing)), width (w), height (h)
{
    Open();
    WaitFrames (2);
}

void FaceSnapshot::Open()
{
    // Outside the window, so nothing lies under the mouse until RestMouseAt. No lock is needed, as
    // the server does not exist yet.
    resting.x = resting.y = -1;
    // Screenshots land on the desktop of the home folder.
    setenv ("HOME", home.GetFolder().getFullPathName().toRawUTF8(), 1);
    // Save counts the files in this folder, so it has to exist before the first screenshot.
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
    // Detaching comes first, while the window and everything the frames draw from still exist.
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
    // The target is relative to the frames already drawn, so earlier frames never satisfy a wait.
    const int target = frames.load() + count;
    return PumpMessagesUntil ([&] { return frames.load() >= target; }, 10000);
}

bool FaceSnapshot::Play (const std::vector<MouseState>& states)
{
    // This local list hides the frame counter of the same name. Each state becomes one frame
    // without keys.
    std::vector<Frame> frames;
    for (const auto& state : states)
        frames.push_back ({ state, {} });
    return PlayFrames (frames);
}

bool FaceSnapshot::PlayFrames (const std::vector<Frame>& frames)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Queued under one lock, so BeginFrame cannot find the script empty halfway and slip a
        // resting frame into a press, drag and release.
        script.insert (script.end(), frames.begin(), frames.end());
    }
    const bool drained = PumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (mutex);
        return script.empty();
    }, 10000);
    // An empty script means only that the last step was taken, not that it was drawn; two more
    // frames, with the mouse at rest, see it finished.
    return drained && WaitFrames (2);
}

void FaceSnapshot::RestMouseAt (int x, int y)
{
    // Takes effect in the next frame that finds the script empty.
    const std::lock_guard<std::mutex> lock (mutex);
    resting.x = x;
    resting.y = y;
}

void FaceSnapshot::SetChainColour (uint32_t colour)
{
    // With 0, DrawViewAt leaves currentColour as it is.
    chainColour.store (colour);
}

juce::File FaceSnapshot::OutputFolder()
{
    // A variable that is set but empty counts as unset, and the folder fixed at build time is
    // used.
    if (const char* folder = std::getenv ("QUORVANE_TEST_OUTPUT"); folder != nullptr && *folder != 0)
        return juce::File (folder);
    return juce::File (QUORVANE_TEST_OUTPUT_DIR);
}

juce::File FaceSnapshot::Save (const juce::String& name)
{
    const auto desktop = home.GetChild ("Desktop");
    // Counted before the request; a screenshot that landed sooner would be in the count already
    // and the wait would run out.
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
        // The IEND chunk carries no data, so its length, name and checksum are the same twelve
        // bytes in every PNG. The size test keeps the comparison from starting before the buffer.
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
    // Moving replaces an earlier picture of that name and takes the file off the desktop again.
    return newest.moveFileTo (target) ? target : juce::File();
}

juce::Image FaceSnapshot::Shot (const juce::String& name)
{
    const juce::File file = Save (name);
    // A failed save gives a null image, which callers can tell by isValid.
    return file == juce::File() ? juce::Image() : juce::ImageFileFormat::loadFrom (file);
}

int FaceSnapshot::ChangedPixels (const juce::Image& a, const juce::Image& b, int x, int y, int w, int h)
{
    int changed = 0;
    // Counts exact differences, however slight, in the rectangle from x, y of size w by h.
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
    // One step per frame: a script of press and release gives a pressed frame, a released one,
    // then resting ones without keys.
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
        // The input is copied out and the lock released before drawing, because GetFrameMouse
        // takes the same mutex and would deadlock if the face called it while drawing.
        const std::lock_guard<std::mutex> lock (mutex);
        mouse = current.mouse;
        // Keys belong to one frame, even when the view is drawn again.
        keys.events.swap (current.keys);
    }
    const Sprite none;
    if (const uint32_t colour = chainColour.load(); colour != 0)
        currentColour = colour;
    // The area asked for gets the whole window and the other an empty sprite.
    if (processor != nullptr)
        processor->Draw (area == Area::panel ? Window() : none, area == Area::overlay ? Window() : none, mouse, keys,
                         *this);
    else if (drawing)
        drawing (Window(), mouse, keys, *this);
    std::vector<Sprite> sprites = layers[0];
    sprites.insert (sprites.end(), layers[1].begin(), layers[1].end());
    bool measure = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        drawn = sprites;
        measure = measureTexts;
    }
    // Measured here, right after drawing, because the sprites only point to their textures. The
    // lock is not held meanwhile; the fonts are made at the first request and kept.
    if (measure)
    {
        if (fonts == nullptr)
            fonts = std::make_unique<FontCache> (style);
        auto texts = MeasureTexts (sprites, width, height, *fonts);
        const std::lock_guard<std::mutex> lock (mutex);
        shownTexts = std::move (texts);
        // Cleared together with storing the result, so one request is measured once.
        measureTexts = false;
    }
    DrawnView drawn { isNew, 0 };
    isNew = false;
    return drawn;
}

std::vector<FaceSnapshot::ShownText> FaceSnapshot::ShownTexts()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Dropping the old result first makes the wait end only on texts measured after this call.
        shownTexts.reset();
        measureTexts = true;
    }
    PumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (mutex);
        return shownTexts.has_value();
    }, 10000);
    const std::lock_guard<std::mutex> lock (mutex);
    return shownTexts.value_or (std::vector<ShownText> {});
}

std::vector<FaceSnapshot::ShownText> FaceSnapshot::MeasureTexts (const std::vector<Sprite>& sprites, int width,
                                                                  int height, FontCache& fonts)
{
    std::vector<ShownText> shown;
    for (const auto& sprite : sprites)
    {
        // Only a quad's texture field holds a texture.
        const bool visible = sprite.kind == static_cast<uint8_t> (SpriteKind::Quad) && (sprite.colour >> 24) != 0
                             && sprite.w > 0.0f && sprite.h > 0.0f && sprite.x < (float) width
                             && sprite.x + sprite.w > 0.0f && sprite.y < (float) height && sprite.y + sprite.h > 0.0f;
        const auto* texture = visible ? dynamic_cast<const SecretTexture*> (sprite.texture) : nullptr;
        // Sprites that are invisible, outside the window or without a SecretTexture have no
        // recorded text to read.
        if (texture == nullptr)
            continue;
        // The cell the renderer paints the surface into, which the sprite stretches over its rectangle.
        const int cellW = texture->width / std::max (1, texture->GetDivisorX());
        const int cellH = texture->height / std::max (1, texture->GetDivisorY());
        if (cellW <= 0 || cellH <= 0)
            continue;
        juce::Image image (juce::Image::ARGB, cellW, cellH, true);
        juce::Graphics g (image);
        std::vector<PaintedTextLine> lines;
        for (int plane = 0; plane < 3; ++plane)
        {
            const CommandBuffer& buffer = *texture->ReadPlane (plane);
            if (buffer.hasText == 0)
                continue;
            // The picture painted here is thrown away; the replay is run for the lines it
            // collects.
            ReplayTarget target { image, g, 0, 0, cellW, cellH, 1.0f, fonts, 0, &lines };
            for (int position = 0; position < buffer.size;)
            {
                const uint8_t opcode = buffer.data[position++];
                // ReplayRecord has to move position past the record's operands, since the loop
                // itself steps over the opcode only.
                ReplayRecord (opcode, buffer.data, buffer.size, position, target);
            }
        }
        for (const auto& line : lines)
        {
            const juce::Rectangle<float> cell (0.0f, 0.0f, (float) cellW, (float) cellH);
            if (line.text.trim().isEmpty() || (! line.rotated && ! line.box.intersects (cell)))
                continue;
            // Measures the ink of a capital, not the font's nominal height.
            juce::GlyphArrangement capital;
            capital.addLineOfText (line.font, "H", 0.0f, 0.0f);
            juce::Path ink;
            capital.createPath (ink);
            const float inCell = ink.getBounds().getHeight();
            // From cell to window pixels: a 7 pixel capital in a cell 20 high, on a sprite 40
            // high, shows 14 high. Rotated text stands along the width, so the width's stretch
            // applies.
            const float scale = line.rotated ? sprite.w / (float) cellW : sprite.h / (float) cellH;
            // As JUCE curtails a line: a glyph that ends past the box's width and a pixel more.
            juce::Array<int> glyphs;
            juce::Array<float> ends;
            line.font.getGlyphPositions (line.text, glyphs, ends);
            // In a box 50 wide, a last glyph ending at 51.5 is cut and one ending at 50.8 is not.
            const bool cut = ! ends.isEmpty() && ends.getLast() > line.box.getWidth() + 1.0f;
            shown.push_back ({ line.text.toStdString(), inCell * scale, sprite, cut });
        }
    }
    return shown;
}

void FaceSnapshot::KeepTexts (const juce::String& fileName, const juce::String& picture,
                              const std::vector<ShownText>& texts)
{
    const auto folder = OutputFolder();
    folder.createDirectory();
    juce::String lines;
    for (const auto& shown : texts)
        lines << picture << "\t" << juce::String (shown.capHeight, 2) << "\t" << shown.text << "\n";
    // Appends, so the texts of several pictures gather in one file, one per line after picture
    // name and capital height.
    folder.getChildFile (fileName).appendText (lines, false, false, "\n");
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
