#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

struct Style;

// The sprite server's fonts for the two text styles that every face uses, one entry per pixel height, made on first
// use and kept for the life of the cache. Render thread only.
struct FontCache
{
    explicit FontCache (const Style& style);

    // Style 0: the module font; style 1: the default font.
    const juce::Font& GetModuleFont (int height);
    const juce::Font& GetDefaultFont (int height);

    std::map<int, juce::Font> defaultFonts;
    std::map<int, juce::Font> moduleFonts;
    juce::Font defaultBase;
    juce::Font moduleBase;
};
