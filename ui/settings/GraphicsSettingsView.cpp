/*
 * Lets the user choose fonts, line height, arrow keys, tooltips and thumbnails, and saves them as
 * a text in Preferences/style.txt. Tooltips and thumbnails are changed in the live Style at once,
 * while the other selectors hold their choice until "Apply Settings". StyleText then builds the
 * text from both sources, WriteStyleFile saves it and Report shows the outcome before the view
 * closes. "Restore Defaults" takes the same path with an empty text. The constructor sets the
 * selectors from the live Style, so a view built anew starts from what is stored there.
 */
#include "ui/settings/GraphicsSettingsView.h"

#include "common/Utf8Text.h"
#include "rack_api/ModuleAPI.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/QuotedName.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"
#include "ui/views/WarningView.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace
{
    const char* const restartMessage = "The settings will be changed after restarting the application.";
    const char* const styleFile = "style.txt";

    // Without an Api the texture is null. FillTexture and LabelTexture test for that, so the
    // constructor can chain them without checks of its own.
    Texture* NewViewTexture (View& view)
    {
        return view.Api() != nullptr ? view.Api()->CreateTexture (1) : nullptr;
    }

    void FillTexture (Texture* texture, uint32_t colour)
    {
        if (texture == nullptr)
            return;
        texture->SetColour (colour);
        texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }

    Texture* LabelTexture (View& view, const char* text)
    {
        Texture* texture = NewViewTexture (view);
        if (texture != nullptr)
        {
            texture->SetColour (0xffd9d9d9u);
            texture->DrawText (text, 2, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        return texture;
    }

    // Six decimals in the C locale, as the standard conversion of a float writes them.
    std::string SixDecimals (float value)
    {
        // A float needs at most 47 characters here (sign, 39 digits, point and 6 decimals), so the
        // buffer is large enough. Widening to double does not show in the result: 0.7f becomes
        // "0.700000".
        char number[64];
        const auto result = std::to_chars (number, number + sizeof (number), static_cast<double> (value),
                                           std::chars_format::fixed, 6);
        return std::string (number, result.ptr);
    }

    // The first entry of a font list is a bracketed label such as "[Module Font]". Neither that
    // nor an empty name is a font, so StyleText writes no font line for it.
    bool IsChosenFont (const std::string& name)
    {
        return ! name.empty() && name.front() != '[';
    }

    bool ContainsIgnoringCase (const std::string& text, const char* part)
    {
        return TextFromUtf8 (text).containsIgnoreCase (part);
    }

    bool InsideButton (const MouseState& mouse, const Sprite& area)
    {
        return SpriteContains (area, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
    }
}

GraphicsSettingsView::GraphicsSettingsView (ModuleAPI& api, RenderComponent& component)
    : View (api, component, 1), motherApi (api)
{
    backdrop = NewViewTexture (*this);
    FillTexture (backdrop, 0xd0000000u);
    panel = NewViewTexture (*this);
    FillTexture (panel, 0xff000000u);
    for (auto*& reel : reels)
        reel = NewViewTexture (*this);
    thumbsLabel = LabelTexture (*this, "Thumbnails are pictures of plugin windows, kept in the data folder.");
    moduleFontLabel = LabelTexture (*this, "Module font");
    defaultFontLabel = LabelTexture (*this, "Default font");
    if (Api() != nullptr)
    {
        applyButton = Api()->CreateButtonTexture ("Apply Settings", 0);
        restoreButton = Api()->CreateButtonTexture ("Restore Defaults", 0);
    }

    const juce::StringArray families = juce::Font::findAllTypefaceNames();
    moduleFontSelector = std::make_unique<FontSelector> (*this, 0, families);
    defaultFontSelector = std::make_unique<FontSelector> (*this, 1, families);

    const Style& style = CurrentStyle();
    // The limits lie between the heights that StyleText writes, so 0.7, 1.0 and 1.5 come back as
    // 0, 1 and 2.
    lineHeightSelector.value = style.lineHeight < 0.9f ? 0 : style.lineHeight > 1.3f ? 2 : 1;
    arrowKeySelector.value = style.arrowKeys.empty() || style.arrowKeys == "patchchange" ? 0 : 1;
    depthSelector.value = style.flatLook != 0 ? 0 : 1;
    brightnessSelector.value = 1;
    // The limits separate the levels 0.2, 0.25 and 0.35 into 0, 1 and 2. _Draw places no reel for
    // depth or brightness, so Apply passes on the values set here.
    if (style.flatLook != 0)
        brightnessSelector.value = style.backgroundLevel > 0.27f ? 2 : style.backgroundLevel > 0.22f ? 1 : 0;
}

GraphicsSettingsView::~GraphicsSettingsView() = default;

Style& GraphicsSettingsView::CurrentStyle() const
{
    return renderComponent->GetStyle();
}

// Tooltips and thumbnails are read from current because their selectors write straight into it;
// fonts, line height, depth and arrow keys come from the arguments.
std::string GraphicsSettingsView::StyleText (const Style& current, int32_t depthChoice, int32_t brightnessChoice,
                                             int32_t lineHeightChoice, const std::string& defaultFont,
                                             const std::string& moduleFont, int32_t arrowKeyChoice)
{
    float brightness = 0.2f;
    if (current.flatLook != 0)
        brightness = brightnessChoice == 2 ? 0.35f : brightnessChoice == 1 ? 0.25f : 0.2f;
    const float lineHeight = lineHeightChoice == 0 ? 0.7f : lineHeightChoice == 2 ? 1.5f : 1.0f;

    std::string text = "style : Style\n{";
    text += "\n   depth : ";
    text += depthChoice != 0 ? "default" : "flat";
    text += "\n   brightness : " + SixDecimals (brightness);
    text += "\n   lineheight : " + SixDecimals (lineHeight);
    if (IsChosenFont (defaultFont))
        text += "\n   font default : " + QuoteName (defaultFont);
    if (IsChosenFont (moduleFont))
        text += "\n   font module : " + QuoteName (moduleFont);
    if (arrowKeyChoice == 1)
        text += "\n   keys arrows : navigation";
    if (current.thumbs != 0)
        text += "\n   thumbs : enabled";
    if (current.tooltips == 0)
        text += "\n   tooltips : disabled";
    text += "\n}\n";
    return text;
}

std::vector<std::string> GraphicsSettingsView::FontList (const std::string& first, const juce::StringArray& families)
{
    static const char* const anyCase[] { "hebrew", "bagdad", "beirut", "dingbats", "damascus", "Ornaments" };
    // These parts must match in case, spaces included: "Noto Sans" is dropped because it contains
    // "Noto ", while a family called just "Noto" stays.
    static const char* const exactCase[] { "Naskh", "Devanagari", "Diwan", "Farah", "Geeza", "Gujarati", "Kailasa",
                                           "Kokonor", "Mishafi", "Mshtakan", "Nadeem", "Peninim", "Urdu", "Raanana",
                                           "Noto ", "Sana", "Tamil ", "Webdings", "Wingdings" };
    std::vector<std::string> names;
    for (const auto& family : families)
    {
        const std::string name = family.toStdString();
        const bool excluded
            = std::any_of (std::begin (anyCase), std::end (anyCase),
                           [&] (const char* part) { return ContainsIgnoringCase (name, part); })
              || std::any_of (std::begin (exactCase), std::end (exactCase),
                              [&] (const char* part) { return name.find (part) != std::string::npos; });
        if (! excluded && ! name.empty())
            names.push_back (name);
    }
    // std::unique drops only neighbouring duplicates, hence the sort. The label goes in
    // afterwards: sorted with the rest, its '[' would land behind names that start with a capital,
    // and index 0 must stay the built-in choice for Current and DrawItem.
    std::sort (names.begin(), names.end());
    names.erase (std::unique (names.begin(), names.end()), names.end());
    names.insert (names.begin(), first);
    return names;
}

// Returns an empty string on success and otherwise a message for the user, which is the form
// Report expects.
std::string GraphicsSettingsView::WriteStyleFile (const std::string& text)
{
    std::unique_ptr<FileTree> folder (OpenFileTree ("Preferences", false, true));
    if (folder == nullptr || ! folder->IsValid())
        return "The Preferences folder could not be opened.";
    const char* const failed = "The settings could not be written to Preferences/style.txt.";
    // A folder tree deletes a file it is given no bytes for; the defaults are an empty file.
    if (text.empty())
        return WriteDataFile (std::string ("Preferences/") + styleFile, {}).empty() ? std::string() : failed;
    ByteBuffer buffer;
    AppendText (buffer, text.c_str());
    return folder->WriteBuffer (styleFile, buffer) ? std::string() : failed;
}

void GraphicsSettingsView::Report (const std::string& writeError)
{
    renderComponent->PushView (new WarningView (motherApi, *renderComponent,
                                                writeError.empty() ? restartMessage : writeError));
}

bool GraphicsSettingsView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    PlaceLight (loop, 0.5f, -0.01f, 0.75f, 0.75f);
    PlaceTexture (loop, area, backdrop);
    const float side = std::min (area.w, area.h);
    Sprite square = area;
    square.x = area.x + 0.5f * (area.w - side);
    square.y = area.y + 0.5f * (area.h - side);
    square.w = side;
    square.h = side;
    PlaceTexture (loop, square, panel);

    // Taken from the selector and not from the style, so a new choice changes the row height at
    // once: at 96 dots per inch 0.7, 1.0 and 1.5 centimetres give 26, 38 and 57 pixels.
    const float lineHeight = lineHeightSelector.LineHeight();
    const int32_t rowPixels
        = std::max (1, static_cast<int32_t> (std::lround (loop.dotsPerInch * lineHeight / 2.54f)));
    // Zero marks the first frame, which has nothing to compare with. A later change of the height,
    // or of the dots per inch, pushes a new view; the height has to be in the style before that,
    // because the constructor sets the new selector from it.
    if (previousRowPixels != 0 && previousRowPixels != rowPixels)
    {
        CurrentStyle().lineHeight = lineHeight;
        renderComponent->PushView (new GraphicsSettingsView (motherApi, *renderComponent));
    }
    previousRowPixels = rowPixels;
    // One row as a fraction of the square: 38 pixels in a side of 760 give 0.05. The buttons end
    // at 14 r, so the layout fits while the side holds at least 14 rows, 532 pixels in this case.
    const float r = static_cast<float> (rowPixels) / std::max (1.0f, side);

    const auto at = [&] (float x, float y, float w, float h)
    {
        Sprite s = square;
        s.x = square.x + x * side;
        s.y = square.y + y * side;
        s.w = w * side;
        s.h = h * side;
        return s;
    };
    const Style* style = &CurrentStyle();
    PlaceSlotMachineSelector (lineHeightSelector, &loop, at (0.05f, 2 * r, 0.4f, r), reels[0], mouse, style, -1);
    PlaceSlotMachineSelector (tooltipsSelector, &loop, at (0.05f, 4 * r, 0.4f, r), reels[1], mouse, style, -1);
    PlaceSlotMachineSelector (arrowKeySelector, &loop, at (0.05f, 6 * r, 0.4f, r), reels[2], mouse, style, -1);
    PlaceSlotMachineSelector (thumbsSelector, &loop, at (0.05f, 8 * r, 0.4f, r), reels[3], mouse, style, -1);
    PlaceTexture (loop, at (0.05f, 9 * r, 0.4f, r), thumbsLabel);
    PlaceTexture (loop, at (0.55f, 2 * r, 0.4f, r), moduleFontLabel);
    PlaceSlotMachineSelector (*moduleFontSelector, &loop, at (0.55f, 3 * r, 0.4f, 3 * r), reels[4], mouse, style, -1);
    PlaceTexture (loop, at (0.55f, 7 * r, 0.4f, r), defaultFontLabel);
    PlaceSlotMachineSelector (*defaultFontSelector, &loop, at (0.55f, 8 * r, 0.4f, 3 * r), reels[5], mouse, style,
                              -1);

    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;
    const Sprite applyArea = at (0.3f, 13 * r, 0.2f, r);
    PlaceButton (loop, applyArea, applyButton, InsideButton (mouse, applyArea));
    if (click && InsideButton (mouse, applyArea))
    {
        // The default font is passed before the module font. Both are strings, so swapping them
        // would still compile and exchange the two settings.
        Report (WriteStyleFile (StyleText (CurrentStyle(), depthSelector.value, brightnessSelector.value,
                                           lineHeightSelector.value, defaultFontSelector->currentName,
                                           moduleFontSelector->currentName, arrowKeySelector.value)));
        return false;
    }
    const Sprite restoreArea = at (0.5f, 13 * r, 0.2f, r);
    PlaceButton (loop, restoreArea, restoreButton, InsideButton (mouse, restoreArea));
    if (click && InsideButton (mouse, restoreArea))
    {
        // Only the file is reset; the style in memory keeps its values, so the defaults wait for
        // the restart that the message speaks of.
        Report (WriteStyleFile ({}));
        return false;
    }
    return true;
}

std::string GraphicsSettingsView::ItemSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? items[static_cast<size_t> (item)] : "?";
}

std::string GraphicsSettingsView::TooltipsSelector::ItemText (int32_t item)
{
    return item == 0 ? "Tooltips disabled" : item == 1 ? "Tooltips enabled" : "?";
}

void GraphicsSettingsView::TooltipsSelector::DoAction (int32_t item)
{
    // Changes the live style directly, so leaving the screen without Apply does not undo it; Apply
    // is needed only to put it in the file.
    view.CurrentStyle().tooltips = item > 0 ? 1 : 0;
}

int32_t GraphicsSettingsView::TooltipsSelector::Current()
{
    return view.CurrentStyle().tooltips != 0 ? 1 : 0;
}

std::string GraphicsSettingsView::ThumbsSelector::ItemText (int32_t item)
{
    return item == 0 ? "Don't show plugin thumbnails" : item == 1 ? "Show plugin thumbnails" : "?";
}

void GraphicsSettingsView::ThumbsSelector::DoAction (int32_t item)
{
    view.CurrentStyle().thumbs = item > 0 ? 1 : 0;
}

int32_t GraphicsSettingsView::ThumbsSelector::Current()
{
    return view.CurrentStyle().thumbs != 0 ? 1 : 0;
}

GraphicsSettingsView::FontSelector::FontSelector (GraphicsSettingsView& owner, int32_t font,
                                                  const juce::StringArray& families)
    : Selector (owner, 3),
      which (font),
      names (FontList (font == 0 ? "[Module Font]" : "[Default Font]", families))
{
    const Style& style = owner.CurrentStyle();
    // Kept even when the font is missing from names. Current then points to item 0, yet Apply
    // still writes the old name unless an item has been chosen.
    currentName = font == 0 ? style.moduleFont : style.defaultFont;
}

std::string GraphicsSettingsView::FontSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? names[static_cast<size_t> (item)] : std::string();
}

void GraphicsSettingsView::FontSelector::DoAction (int32_t item)
{
    if (item >= 0 && item < Count())
        currentName = names[static_cast<size_t> (item)];
}

int32_t GraphicsSettingsView::FontSelector::Current()
{
    const auto found = std::find (names.begin(), names.end(), currentName);
    return found != names.end() ? static_cast<int32_t> (found - names.begin()) : 0;
}

void GraphicsSettingsView::FontSelector::DrawItem (int32_t item, Texture* texture, const Style* style, double offset)
{
    if (texture == nullptr || item < 0 || item >= Count())
        return;
    static const Style defaults;
    const Style& s = style != nullptr ? *style : defaults;
    // At least one row, because the box below divides by this number.
    const int32_t rows = std::max (1, reel.rows);
    // The offset shifts the reel in rows: with 3 rows and an offset of -4, item 5 falls on row 1,
    // the middle one, and its box starts at (5 - 4) / 3 = 0.33 of the height.
    const bool centre = std::lround (offset) + item == rows / 2;
    float level;
    // Items off the centre are toned down: in the flat look halfway to the background level,
    // otherwise to half the text level.
    if (s.flatLook != 0)
        level = centre ? s.valueLevel : (s.valueLevel + s.backgroundLevel) / 2.0f;
    else
        level = centre ? s.textLevel : s.textLevel / 2.0f;
    // The first item stands for the built-in choice and is drawn in it.
    const std::string font = item == 0 ? std::string() : names[static_cast<size_t> (item)];
    TextureRect box;
    box.x = 0.05f;
    box.y = static_cast<float> ((item + offset) / rows);
    box.w = 0.9f;
    box.h = 1.0f / static_cast<float> (rows);
    texture->DrawTextInFont (names[static_cast<size_t> (item)], 1, font, box, level);
}
