/*
 * Hands out fonts by pixel height, deriving one from the style's base font on the first request
 * for a height and returning the stored one after that.
 */
#include "ui/render/FontCache.h"

#include "ui/render/EmbeddedTypefaces.h"
#include "ui/views/Style.h"
#include "common/Utf8Text.h"

namespace
{
    // A map does not move its entries, so a returned reference stays valid when other heights are
    // added.
    const juce::Font& FindOrAdd (std::map<int, juce::Font>& fonts, const juce::Font& base, int height)
    {
        auto found = fonts.find (height);
        if (found == fonts.end())
            found = fonts.emplace (height, base.withHeight (static_cast<float> (height))).first;
        return found->second;
    }
}

FontCache::FontCache (const Style& style)
    : defaultBase (EmbeddedTypefaces::MakeFont (TextFromUtf8 (style.defaultFont), 30.0f)),
      moduleBase (EmbeddedTypefaces::MakeFont (TextFromUtf8 (style.moduleFont), 30.0f))
{
}

const juce::Font& FontCache::GetModuleFont (int height)
{
    return FindOrAdd (moduleFonts, moduleBase, height);
}

const juce::Font& FontCache::GetDefaultFont (int height)
{
    return FindOrAdd (defaultFonts, defaultBase, height);
}
