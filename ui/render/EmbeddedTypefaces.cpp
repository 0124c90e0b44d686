/*
 * Maps a font name to a typeface made from font data linked into the program; the first lookup
 * makes all the typefaces, and MakeFont leaves a name outside the table to JUCE.
 */
#include "ui/render/EmbeddedTypefaces.h"

#include "RenderFonts.h"

#include <array>

namespace
{
    struct BuiltInFace
    {
        const char* name;
        const char* data;
        int size;
    };

    const BuiltInFace faces[] {
        { "[Module]", RenderFonts::RobotoCondensedRegular_ttf, RenderFonts::RobotoCondensedRegular_ttfSize },
        { "[Default]", RenderFonts::RobotoRegular_ttf, RenderFonts::RobotoRegular_ttfSize },
        { "DAZE", RenderFonts::ComfortaaRegular_ttf, RenderFonts::ComfortaaRegular_ttfSize },
        { "[Logo]", RenderFonts::BebasNeueRegular_otf, RenderFonts::BebasNeueRegular_otfSize },
        { "Xolonium", RenderFonts::FerriteCoreDXRegular_otf, RenderFonts::FerriteCoreDXRegular_otfSize },
        { "Courier New", RenderFonts::LiberationMonoRegular_ttf, RenderFonts::LiberationMonoRegular_ttfSize },
    };

    constexpr size_t FaceCount = sizeof (faces) / sizeof (faces[0]);
}

juce::Typeface::Ptr EmbeddedTypefaces::Find (const juce::String& name)
{
    // A function-local static is initialised once even when several threads arrive here together,
    // and the array then lives until the program ends.
    static const auto typefaces = []
    {
        std::array<juce::Typeface::Ptr, FaceCount> loaded;
        for (size_t i = 0; i < FaceCount; ++i)
            loaded[i] = juce::Typeface::createSystemTypefaceFor (faces[i].data, static_cast<size_t> (faces[i].size));
        return loaded;
    }();

    // The table and the array share their index, so a name found in row 2 returns typeface 2. The
    // comparison is exact, case included.
    for (size_t i = 0; i < FaceCount; ++i)
        if (name == faces[i].name)
            return typefaces[i];
    return nullptr;
}

juce::Font EmbeddedTypefaces::MakeFont (const juce::String& name, float height)
{
    if (auto typeface = Find (name))
        return juce::Font (typeface).withHeight (height);
    return juce::Font (name, height, juce::Font::plain);
}
