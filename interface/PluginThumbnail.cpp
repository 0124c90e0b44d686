/*
 * Writes a small PNG of a plug-in's picture, deleting the old file before writing and a partly
 * written one afterwards.
 */
#include "interface/PluginThumbnail.h"

bool SavePluginThumbnail (const juce::Image& picture, const juce::File& file)
{
    const int width = picture.getWidth();
    const int height = picture.getHeight();
    if (! picture.isValid() || width <= 0 || height <= 0 || IsOneColour (picture) || file == juce::File()
        || ! file.deleteFile())
        return false;

    constexpr int side = 256;
    const int longer = std::max (width, height);
    // Adding half the divisor rounds to the nearest pixel: 800 x 600 becomes 256 x 192. Very flat
    // pictures keep at least one pixel per side.
    const auto scaled = [&] (int length) { return std::max (1, (length * side + longer / 2) / longer); };
    const auto thumbnail = picture.rescaled (scaled (width), scaled (height), juce::Graphics::highResamplingQuality);

    bool written = false;
    {
        // The inner block closes the stream before the file may be deleted.
        juce::FileOutputStream out (file, 16384);
        written = out.openedOk() && juce::PNGImageFormat().writeImageToStream (thumbnail, out);
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (! written)
        file.deleteFile();
    return written;
}
