/*
 * Gives one module its own view of the shared API. Parameter calls have their host id resolved and
 * go on to the mother, timing adds elapsed milliseconds to an atomic accumulator, and the texture
 * makers draw into a fixed pool. Each texture maker goes through TakeTexture and gives null once
 * the pool is used up. Image data takes a longer path: fetch or read, Decode, the cut to one frame
 * in ImageTexture, then a copy into the texture's plane. BeginTiming has to come before EndTiming,
 * which subtracts the tick count stored there.
 */
#include "interface/SecretModuleAPI.h"

#include "interface/ImageDownloadCache.h"
#include "rack_api/RackLayoutNode.h"
#include "ui/views/Style.h"
#include "common/Utf8Text.h"

#include <juce_graphics/juce_graphics.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
    constexpr uint32_t DarkTile = 0xff1a1a1au;

    // The image entry every image and shader surface of the process draws with; registered once.
    int32_t SharedImageIndex (ModuleAPI& mother)
    {
        // Static to the process, so the first caller's mother does the registering and later
        // callers get the same index, whatever their mother. call_once makes threads that arrive
        // together wait until the index is set.
        static std::once_flag registered;
        static int32_t index = -1;
        std::call_once (registered, [&] { index = mother.AddImage (ImageEntry {}); });
        return index;
    }

    bool IsNetworkAddress (const std::string& text)
    {
        const auto lower = TextFromUtf8 (text).toLowerCase();
        return lower.startsWith ("http:") || lower.startsWith ("https:") || lower.startsWith ("ftp:");
    }

    const char* TextOrNull (const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

    // Depth first, the node itself before its children. The result points into the given tree and
    // is null when no node has the id.
    RackLayoutNode* FindNode (RackLayoutNode& node, int32_t hostId)
    {
        if (node.hostId == hostId)
            return &node;
        for (auto& child : node.children)
            if (auto* found = FindNode (child, hostId))
                return found;
        return nullptr;
    }

    // The pixel limit is 67,108,864, tighter than two full sides: a PNG of 16384 by 4096 just
    // passes, one of 16384 by 4097 does not.
    constexpr int64_t MaxImageFileBytes = 64 * 1024 * 1024;
    constexpr uint32_t MaxImageSide = 16384;
    constexpr uint64_t MaxImagePixels = 64ull * 1024 * 1024;

    // PNG through libpng's own reader, which reports a damaged file as a failure; JUCE's reader over the system
    // libpng ends the process on one.
    juce::Image DecodePng (const void* data, size_t size)
    {
        // libpng's simplified reader needs the structure zeroed and its version set before the
        // first call.
        png_image png {};
        png.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory (&png, data, size) == 0)
            return {};
        // At this point the header has been read and no pixels. The product is taken in 64 bits
        // because both sides are 32-bit, and a refusal comes before JUCE allocates the bitmap.
        if (png.width == 0 || png.height == 0 || png.width > MaxImageSide || png.height > MaxImageSide
            || static_cast<uint64_t> (png.width) * png.height > MaxImagePixels)
        {
            png_image_free (&png);
            return {};
        }
        // The byte order of JUCE's ARGB pixels on a little-endian machine, so libpng can write
        // straight into the bitmap with JUCE's own line stride.
        png.format = PNG_FORMAT_BGRA;
        // The software type keeps the pixels in main memory. They are not cleared first, as the
        // read below fills them or the image is dropped.
        juce::Image image (juce::Image::ARGB, static_cast<int> (png.width), static_cast<int> (png.height), false,
                           juce::SoftwareImageType());
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        if (png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
        {
            png_image_free (&png);
            return {};
        }
        // JUCE keeps its colours premultiplied.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
        return image;
    }

    juce::Image DecodeOnce (const void* data, size_t size)
    {
        static const uint8_t signature[8] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        // The length is tested first, since memcmp would read past a block of fewer than 8 bytes.
        // Other formats go to JUCE, which finds the format from the data.
        if (size >= sizeof (signature) && std::memcmp (data, signature, sizeof (signature)) == 0)
            return DecodePng (data, size);
        return juce::ImageFileFormat::loadFrom (data, size);
    }

    // A decoded image, tried twice as decoders can fail on a first read.
    juce::Image Decode (const void* data, size_t size)
    {
        auto image = DecodeOnce (data, size);
        if (! image.isValid())
            image = DecodeOnce (data, size);
        return image;
    }
}

SecretModuleAPI::SecretModuleAPI (ModuleAPI& motherApi, PluginHostID ownHostId)
    : mother (&motherApi), hostId (ownHostId), cpuTime (motherApi.GetCpuTimeAccumulator (ownHostId))
{
}

float SecretModuleAPI::GetParameterValue (int host, int parameter, bool audioSide)
{
    return mother->GetParameterValue (Own (host), parameter, audioSide);
}

bool SecretModuleAPI::EvaluateParameterForNote (int host, int parameter, const SkelmorFrame::Voice& voice,
                                                bool audioSide, float& value)
{
    return mother->EvaluateParameterForNote (Own (host), parameter, voice, audioSide, value);
}

ModulationSource* SecretModuleAPI::SetParameterValue (int host, int parameter, float value)
{
    return mother->SetParameterValue (Own (host), parameter, value);
}

void SecretModuleAPI::SetParameterState (int host, int parameter, int value)
{
    mother->SetParameterState (Own (host), parameter, value);
}

void SecretModuleAPI::ResetParameter (int host, int parameter)
{
    mother->ResetParameter (Own (host), parameter);
}

void SecretModuleAPI::SetHoveredParameter (int, int parameter)
{
    mother->SetHoveredParameter (hostId, parameter);
}

void SecretModuleAPI::SetHoveredOwnParameter (int parameter)
{
    SetHoveredParameter (hostId, parameter);
}

void SecretModuleAPI::BeginTiming()
{
    timingStart = juce::Time::getHighResolutionTicks();
}

void SecretModuleAPI::EndTiming()
{
    // 2,500,000 ticks at 1,000,000,000 ticks a second come to 2.5 ms.
    const double ms = static_cast<double> (juce::Time::getHighResolutionTicks() - timingStart)
                      / static_cast<double> (juce::Time::getHighResolutionTicksPerSecond()) * 1000.0;
    if (cpuTime == nullptr)
        return;
    // The player takes and zeroes the accumulator from another thread.
    float seen = cpuTime->load();
    // A failed exchange loads the current value into seen, so the next try adds to what is there
    // now: when 4.0 is zeroed in between, 2.5 ms leaves 2.5 and not 6.5. The weak form may also
    // fail without a change, which the loop absorbs.
    while (! cpuTime->compare_exchange_weak (seen, static_cast<float> (static_cast<double> (seen) + ms)))
    {
    }
}

void SecretModuleAPI::LoadPlugin (RackLayoutNode* target, int kind, const std::string& description)
{
    if (target == nullptr)
    {
        // The layout is the player's; the command that acts on the node runs under its rules.
        auto* root = const_cast<RackLayoutNode*> (mother->GetRackLayout());
        // Looked up anew on each call, so no node pointer is kept while the layout changes.
        target = root != nullptr ? FindNode (*root, hostId) : nullptr;
        if (target == nullptr)
            return;
    }
    mother->LoadPlugin (target, kind, description);
}

SecretTexture* SecretModuleAPI::TakeTexture (int kind)
{
    if (usedCount >= PoolSize)
        return nullptr;
    // The first call takes entry 7 and the last one entry 199. Nothing lowers usedCount, so a
    // texture stays taken for the life of this object.
    auto& texture = textures[static_cast<size_t> (usedCount++)];
    texture.kind = kind;
    // These two kinds draw through the shared image entry; the others keep the imageIndex they
    // had.
    if (kind == SecretTexture::ImageSurface || kind == SecretTexture::ShaderSurface)
        texture.imageIndex = SharedImageIndex (*mother);
    return &texture;
}

Texture* SecretModuleAPI::CreateTexture (int kind)
{
    return TakeTexture (kind);
}

// Without a style from the mother, the level of a default-built Style is used.
float SecretModuleAPI::ValueLevel()
{
    const Style* style = mother->GetStyle();
    return style != nullptr ? style->valueLevel : Style().valueLevel;
}

// Cuts one strip: 300 columns in 3 frames put frame 1 at column 100, 100 wide. With 100 columns
// the width is 33 and frame 2 starts at 66, so it ends at 99, still inside the row.
Texture* SecretModuleAPI::ImageTexture (const juce::Image& decoded, int frameIndex, int frameCount)
{
    // A count of 0 or less becomes 1, which the division and the upper bound of the clamp below
    // both need.
    frameCount = std::max (1, frameCount);
    // The caller's index is kept inside the image: a strip beyond it would read past the pixel rows.
    frameIndex = std::clamp (frameIndex, 0, frameCount - 1);
    const juce::Image image = decoded.convertedToFormat (juce::Image::ARGB);
    const int frameWidth = image.getWidth() / frameCount;
    // More frames than columns make the width 0. The test stands before TakeTexture so that no
    // pool entry is spent on it.
    if (frameWidth < 1 || image.getHeight() < 1)
        return nullptr;
    auto* texture = TakeTexture (SecretTexture::ImageSurface);
    if (texture == nullptr)
        return nullptr;
    texture->width = frameWidth;
    texture->height = image.getHeight();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const int firstColumn = image.getWidth() * frameIndex / frameCount;
    // The stride goes along with the first pixel because the rows of a strip lie a whole image row
    // apart.
    WriteImage (texture->planes[0], pixels.getPixelPointer (firstColumn, 0), pixels.lineStride, frameWidth,
                image.getHeight());
    return texture;
}

Texture* SecretModuleAPI::LoadImageTexture (const std::string& pathOrAddress, int frameIndex, int frameCount)
{
    // Stays empty for a text that is neither an address nor an absolute path; existsAsFile is then
    // false and the result null.
    juce::File file;
    if (IsNetworkAddress (pathOrAddress))
        file = ImageDownloadCache::Get().Fetch (pathOrAddress);
    else if (juce::File::isAbsolutePath (TextFromUtf8 (pathOrAddress)))
        file = juce::File (TextFromUtf8 (pathOrAddress));
    juce::MemoryBlock bytes;
    // The size is tested before the load, so a file over the limit is not read into memory.
    if (! file.existsAsFile() || file.getSize() > MaxImageFileBytes || ! file.loadFileAsData (bytes))
        return nullptr;
    const auto image = Decode (bytes.getData(), bytes.getSize());
    return image.isValid() ? ImageTexture (image, frameIndex, frameCount) : nullptr;
}

Texture* SecretModuleAPI::CreateImageTexture (const uint8_t* data, int32_t size, int frameIndex, int frameCount)
{
    if (data == nullptr || size <= 0)
        return nullptr;
    const auto image = Decode (data, static_cast<size_t> (size));
    return image.isValid() ? ImageTexture (image, frameIndex, frameCount) : nullptr;
}

Texture* SecretModuleAPI::CreateButtonTexture (const std::string& text, int)
{
    auto* texture = TakeTexture (SecretTexture::Layered);
    if (texture != nullptr)
        texture->DrawMetalButton (TextOrNull (text));
    return texture;
}

Texture* SecretModuleAPI::CreateIconTileTexture (const std::string& text)
{
    auto* texture = TakeTexture (SecretTexture::Layered);
    if (texture == nullptr)
        return nullptr;
    texture->SetColour (DarkTile);
    texture->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    if (! text.empty())
    {
        texture->SetColour (GreyColour (ValueLevel()));
        texture->DrawText (text.c_str(), 1, 1, 0.05f, 0.0f, 0.9f, 1.0f);
    }
    return texture;
}

Texture* SecretModuleAPI::CreateIconTexture (const std::string& text)
{
    auto* texture = TakeTexture (SecretTexture::Layered);
    // An empty text still takes a pool entry, which is returned without any drawing.
    if (texture != nullptr && ! text.empty())
    {
        texture->SetColour (GreyColour (ValueLevel()));
        texture->DrawText (text.c_str(), 1, 1, 0.05f, 0.0f, 0.9f, 1.0f);
    }
    return texture;
}

Texture* SecretModuleAPI::CreateTextButtonTexture (const std::string& svgPath, float x, float y, float w, float h)
{
    auto* texture = CreateButtonTexture ({}, 0);
    if (texture == nullptr)
        return nullptr;
    const Style* style = mother->GetStyle();
    // A flat style gives the path its own grey level; otherwise, and without a style, it is a dark
    // 0.15.
    texture->SetColour (style != nullptr && style->flatLook != 0 ? GreyColour (style->valueLevel) : GreyColour (0.15f));
    texture->DrawPath (svgPath.c_str(), x, y, w, h);
    return texture;
}

Texture* SecretModuleAPI::IconButton (const std::string& text, uint32_t textColour)
{
    auto* texture = TakeTexture (SecretTexture::Layered);
    if (texture == nullptr)
        return nullptr;
    texture->SetColour (DarkTile);
    texture->DrawRoundedRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);

    GradientSpec upper;
    upper.count = 3;
    upper.x1 = upper.x2 = 0.5f;
    upper.y1 = 0.0f;
    upper.y2 = 0.5f;
    upper.colour1 = 0xffaaaaaau;
    upper.colour2 = 0xff707070u;
    upper.colour3 = 0xff5d5d5du;
    upper.position1 = 0;
    upper.position2 = 15;
    upper.position3 = 100;
    texture->SetGradient (upper);
    // Reaches down to 0.54 while the lower half starts at 0.5. The lower half is drawn second and
    // covers the overlap, so no gap shows between them.
    texture->DrawRoundedRect (0.01f, 0.02f, 0.98f, 0.52f, 0.1f, 0.0f);

    // The copy carries over the three stops, the x line and the positions 0 and 100. The lower
    // half begins with 0xff5d5d5d, the colour the upper one ends on, so the two join without a
    // step.
    GradientSpec lower = upper;
    lower.y1 = 0.5f;
    lower.y2 = 1.0f;
    lower.colour1 = 0xff5d5d5du;
    lower.colour2 = 0xff565656u;
    lower.colour3 = 0xff383838u;
    lower.position2 = 80;
    texture->SetGradient (lower);
    texture->DrawRoundedRect (0.01f, 0.5f, 0.98f, 0.46f, 0.1f, 0.0f);

    texture->SetColour (textColour);
    texture->DrawText (TextOrNull (text), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    return texture;
}

Texture* SecretModuleAPI::CreateDarkIconButtonTexture (const std::string& text)
{
    return IconButton (text, 0xff333333u);
}

Texture* SecretModuleAPI::CreateLightIconButtonTexture (const std::string& text)
{
    return IconButton (text, 0xffffffffu);
}

Texture* SecretModuleAPI::CreateStyledIconTexture (const std::string& text, Style* style, int lit)
{
    auto* texture = TakeTexture (SecretTexture::Layered);
    if (texture == nullptr)
        return nullptr;
    texture->Clear();
    texture->DrawTile (style, lit != 0);
    if (! text.empty())
    {
        // The style passed in sets the grey level; without one the mother's style does.
        texture->SetColour (GreyColour (style != nullptr ? style->valueLevel : ValueLevel()));
        texture->DrawText (text.c_str(), 1, 0, 0.05f, 0.0f, 0.9f, 1.0f);
    }
    return texture;
}

void SecretModuleAPI::HideUndrawnTextures()
{
    for (int32_t i = 0; i < usedCount; ++i)
        if (! textures[static_cast<size_t> (i)].IsEmpty())
            textures[static_cast<size_t> (i)].SetPlaneChanged (0, true);
}
