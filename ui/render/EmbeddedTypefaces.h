#pragma once

#include <juce_graphics/juce_graphics.h>

// The typefaces built into the program, from Debian's font packages. The application's look-and-feel resolves the
// names "[Module]", "[Default]", "DAZE", "[Logo]" and "Xolonium" through Find; "Courier New" maps to a metric-
// compatible monospace face.
namespace EmbeddedTypefaces
{
    // Null for a name that is not built in.
    juce::Typeface::Ptr Find (const juce::String& name);

    // The named font at the height in pixels: a built-in typeface when there is one, else JUCE's ordinary lookup.
    juce::Font MakeFont (const juce::String& name, float height);
}
