#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The process's look-and-feel: JUCE's V4 look with native alert windows, a dark window background and the built-in
// typefaces behind the font names "[Module]", "[Default]" and "[Logo]".
class RYNLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RYNLookAndFeel();
    ~RYNLookAndFeel() override;

    // The exact (case-sensitive) names select the built-in faces; any other name is JUCE's.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    juce::Typeface::Ptr moduleTypeface;
    juce::Typeface::Ptr logoTypeface;
    juce::Typeface::Ptr defaultTypeface;
};
