#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "ui/views/View.h"

#include <array>
#include <cstdint>
#include <string>

class Texture;

// The plug-in and resource folders screen: how much of the module set is offered (minimal, default or
// experimental), the plug-in folders and their scan, and each resource folder of the data folder with its file
// count, re-chosen by a click. "Apply" starts resource discovery and closes the screen.
class DirectoriesView final : public View
{
public:
    // A resource folder: its key at the interface and its title.
    struct ResourceRow
    {
        const char* key;
        const char* title;
    };
    static constexpr std::array<ResourceRow, 8> resourceRows { {
        { "datafolder", "Data Folder" },
        { "patches", "Patches" },
        { "samplebanks", "Sample Banks" },
        { "neuralampmodels", "Neural Amp Models" },
        { "cabinets", "Cabinet IRs" },
        { "reverbs", "Reverb IRs" },
        { "backingtracks", "Backing Tracks" },
        { "tunings", "Tunings" },
    } };

    // "Minimal", "Default" or "Experimental", kept in the settings "only core modules" and "show experimental".
    class ExperimentalSelector final : public SlotMachineSelector
    {
    public:
        explicit ExperimentalSelector (DirectoriesView& owner) : SlotMachineSelector (1), view (owner) {}
        int32_t Count() override { return 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        DirectoriesView& view;
    };

    // "Wexbow Disabled" or "Wexbow Enabled", kept in the setting "show wexbow".
    class WexbowSelector final : public SlotMachineSelector
    {
    public:
        explicit WexbowSelector (DirectoriesView& owner) : SlotMachineSelector (1), view (owner) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        DirectoriesView& view;
    };

    DirectoriesView (ModuleAPI& api, RenderComponent& component);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // The plug-in descriptions the scanner keeps in "Plugins" (one "*.txt" file each, beside its own list file).
    static int32_t CountPluginDescriptions();
    // The explanation of a mode; empty for another index.
    static const char* ModeDescription (int32_t mode);

    const bool wexbowEdition;
    const bool standalone;
    ExperimentalSelector modeSelector { *this };
    WexbowSelector wexbowSelector { *this };
    std::array<Texture*, resourceRows.size()> titles {};
    std::array<Texture*, resourceRows.size()> counts {};
    Texture* pluginCount = nullptr;
    Texture* applyButton = nullptr;
    // Null when no help address is set.
    Texture* helpButton = nullptr;
    Texture* wexbowStatus = nullptr;
    // The status is a button that opens the download address.
    bool wexbowDownload = false;
    bool counted = false;

private:
    void DrawDescription();
    void DrawPluginCount (const std::string& text);
    // One resource row at the content's top-left corner plus y; r is the row height.
    void DrawResourceRow (size_t row, const Sprite& content, float y, float r, const MouseState& mouse,
                          bool resourcesChanged, RenderLoop& loop);

    ModuleAPI& motherApi;
    Texture* backdrop = nullptr;
    Texture* scanButton = nullptr;
    Texture* folderScanButton = nullptr;
    Texture* resetButton = nullptr;
    Texture* description = nullptr;
    Texture* scanStatus = nullptr;
    Texture* modeReel = nullptr;
    Texture* wexbowReel = nullptr;
    std::string scanText;
};
