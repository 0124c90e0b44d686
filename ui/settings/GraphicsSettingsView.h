#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "ui/views/View.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Texture;
struct Style;

// The overlay of the interface's look: text size, tooltips, arrow keys, plug-in thumbnails and the two fonts.
// Tooltips, thumbnails and the text size act on the style in use at once; "Apply Settings" writes every choice to
// "Preferences/style.txt" for the next start and "Restore Defaults" empties that file.
class GraphicsSettingsView : public View
{
public:
    static constexpr float lineHeights[3] { 0.7f, 1.0f, 1.5f };

    GraphicsSettingsView (ModuleAPI& api, RenderComponent& component);
    ~GraphicsSettingsView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // What the style file holds for the choices, without its terminating NUL.
    static std::string StyleText (const Style& current, int32_t depthChoice, int32_t brightnessChoice,
                                  int32_t lineHeightChoice, const std::string& defaultFont,
                                  const std::string& moduleFont, int32_t arrowKeyChoice);
    // The font reel's items: the first, then the families in code point order without repeats, leaving out those
    // that are no text faces.
    static std::vector<std::string> FontList (const std::string& first, const juce::StringArray& families);
    // Writes the style file (an empty text writes an empty file); the error text, empty on success.
    static std::string WriteStyleFile (const std::string& text);

    struct Selector : SlotMachineSelector
    {
        Selector (GraphicsSettingsView& owner, int32_t rows) : SlotMachineSelector (rows), view (owner) {}
        GraphicsSettingsView& view;
    };
    // A choice kept in the selector.
    struct ItemSelector : Selector
    {
        ItemSelector (GraphicsSettingsView& owner, std::vector<std::string> itemTexts)
            : Selector (owner, 1), items (std::move (itemTexts)) {}
        int32_t Count() override { return static_cast<int32_t> (items.size()); }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { value = item; }
        int32_t Current() override { return value; }

        std::vector<std::string> items;
        int32_t value = 0;
    };
    struct LineHeightSelector final : ItemSelector
    {
        explicit LineHeightSelector (GraphicsSettingsView& owner)
            : ItemSelector (owner, { "Small Text", "Medium Text", "Large Text" }) {}
        float LineHeight() const { return lineHeights[std::clamp (value, 0, 2)]; }
    };
    struct ArrowKeyControlSelector final : ItemSelector
    {
        explicit ArrowKeyControlSelector (GraphicsSettingsView& owner)
            : ItemSelector (owner, { "Arrow keys change patch", "Arrow keys do nothing" }) {}
    };
    struct DepthSelector final : ItemSelector
    {
        explicit DepthSelector (GraphicsSettingsView& owner) : ItemSelector (owner, { "Flat Look", "Default Look" }) {}
    };
    struct BrightnessSelector final : ItemSelector
    {
        explicit BrightnessSelector (GraphicsSettingsView& owner)
            : ItemSelector (owner, { "Darker", "Default Grey", "Brighter" }) {}
    };
    // Choices kept in the style in use, so they act at once.
    struct TooltipsSelector final : Selector
    {
        explicit TooltipsSelector (GraphicsSettingsView& owner) : Selector (owner, 1) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
    };
    struct ThumbsSelector final : Selector
    {
        explicit ThumbsSelector (GraphicsSettingsView& owner) : Selector (owner, 1) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
    };
    struct FontSelector final : Selector
    {
        // which: 0 the module font, 1 the default font.
        FontSelector (GraphicsSettingsView& owner, int32_t which, const juce::StringArray& families);
        int32_t Count() override { return static_cast<int32_t> (names.size()); }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;
        void DrawItem (int32_t item, Texture* texture, const Style* style, double offset) override;

        int32_t which;
        std::vector<std::string> names;
        std::string currentName;
    };

    ModuleAPI& motherApi;
    int32_t previousRowPixels = 0;

    LineHeightSelector lineHeightSelector { *this };
    TooltipsSelector tooltipsSelector { *this };
    ArrowKeyControlSelector arrowKeySelector { *this };
    ThumbsSelector thumbsSelector { *this };
    std::unique_ptr<FontSelector> moduleFontSelector;
    std::unique_ptr<FontSelector> defaultFontSelector;
    DepthSelector depthSelector { *this };
    BrightnessSelector brightnessSelector { *this };

    Texture* backdrop = nullptr;
    Texture* panel = nullptr;
    Texture* reels[6] {};
    Texture* thumbsLabel = nullptr;
    Texture* moduleFontLabel = nullptr;
    Texture* defaultFontLabel = nullptr;
    Texture* applyButton = nullptr;
    Texture* restoreButton = nullptr;

private:
    Style& CurrentStyle() const;
    // Pushes the message that tells how the write went.
    void Report (const std::string& writeError);
};
