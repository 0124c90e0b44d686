#pragma once

#include "ui/render/CommandBuffer.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

struct FontCache;

// One line of text as a replay painted it: the font and the line's box in the image's pixels, in the turned frame of
// a text that reads from bottom to top.
struct PaintedTextLine
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> box;
    bool rotated = false;
};

// What one replay paints into: the image, a graphics context on it and the current region (image pixels).
struct ReplayTarget
{
    juce::Image& image;
    juce::Graphics& g;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    float inverseScale = 1.0f;
    FontCache& fonts;
    // Rotations (record 70) still open in this region; a restore (record 80) without one is ignored.
    int openRotations = 0;
    // When given, every line of text painted is added to it.
    std::vector<PaintedTextLine>* paintedText = nullptr;
};

// Paints a batch buffer into one image; each region record selects, clears and clips its rectangle.
void ReplayIntoImage (const CommandBuffer& buffer, juce::Image& image, float inverseScale, FontCache& fonts);

// Paints each region of a batch buffer into an image of its own (single-channel or ARGB), appended with its
// rectangle. Records before the first region record are skipped.
void ReplayIntoRegionImages (const CommandBuffer& buffer, std::vector<juce::Image>& images,
                             std::vector<juce::Rectangle<int>>& regions, bool singleChannel, float inverseScale,
                             FontCache& fonts);

// Paints the record whose opcode (already consumed) sits just before position and moves position past its
// operands. A record that does not fit in the bytes ends the walk: position becomes length.
void ReplayRecord (uint8_t opcode, const uint8_t* bytes, int32_t length, int& position, ReplayTarget& target);

// The integer pixel rectangle of a fractional rectangle in a region, with a one-pixel rounding spill at the right
// or bottom edge taken back.
juce::Rectangle<int> PixelRectInRegion (int x, int y, int w, int h, float fx, float fy, float fw, float fh);

// The closed outline of a pointer of the given radius about (cx, cy); an angle of 0 points straight down.
void AddPointerShape (juce::Path& path, float angle, float radius, float cx, float cy);

// Splits at the first newline, else at the space nearest the middle; false (and the halves untouched) when there
// is no split point after the first character.
bool SplitNearMiddle (const juce::String& text, juce::String& first, juce::String& second);

// An opaque colour with red in the lowest byte, then green, blue and alpha.
uint32_t ColourFromHsv (float hue, float saturation, float value);
