/*
 * Looks up the built-in typefaces once, at construction, and answers JUCE's font requests from
 * those kept pointers.
 */
#include "shell/RYNLookAndFeel.h"

#include "ui/render/EmbeddedTypefaces.h"

RYNLookAndFeel::RYNLookAndFeel()
{
    setUsingNativeAlertWindows (true);
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff202020));
    moduleTypeface = EmbeddedTypefaces::Find ("[Module]");
    defaultTypeface = EmbeddedTypefaces::Find ("[Default]");
    logoTypeface = EmbeddedTypefaces::Find ("[Logo]");
}

RYNLookAndFeel::~RYNLookAndFeel() = default;

juce::Typeface::Ptr RYNLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name == "[Module]" && moduleTypeface != nullptr)
        return moduleTypeface;
    if (name == "[Default]" && defaultTypeface != nullptr)
        return defaultTypeface;
    if (name == "[Logo]" && logoTypeface != nullptr)
        return logoTypeface;
    // Also reached when a built-in name matches but its typeface was not found, so such text falls
    // back to JUCE's choice instead of a null face.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
