/*
 * Gives the browser tests a fake API, a screen of fixed size and builders for mouse and key input.
 * A test fills the lists, settings and resources of the first BrowserAPI, hands it to a view with
 * the screen's component, and then reads back the loads, commands and messages the view caused.
 * Screen draws the view one frame at a time, and its mouse helpers turn a row of a list into
 * pixels.
 */
#pragma once

#include "state/ResourceLocation.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/views/KeyState.h"
#include "ui/views/ListView.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The services the browsers reach, kept by the first API and shared with every API made from it.
class BrowserAPI : public FakeModuleAPI
{
public:
    BrowserAPI() : root (this) {}
    // The pointer is not owned: the first API must outlive those made from it.
    explicit BrowserAPI (BrowserAPI* first) : root (first) {}

    // Passes root and not this, so an API made from a made one still writes to the first, where
    // the test looks.
    ModuleAPI* CreateModuleAPI() override { return new BrowserAPI (root); }
    Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }
    std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& name, bool) override
    {
        return std::make_unique<JuceResourceLocation> (name, juce::File(), root->patches);
    }
    std::string GetProductName() override { return root->product.productName; }
    ProductInfo* GetProductInfo() override { return &root->product; }
    int32_t GetInstrument() override { return root->instrument; }
    void ReadCurrentPatch (CurrentPatch& out) override { out = root->current; }
    int32_t GetPatchStep() override { return root->step; }
    void PostInterfaceCommand (int, int kind, const std::string& text) override
    {
        root->commands.push_back ({ kind, text });
    }
    void Log (const std::string& text, bool) override { root->log.push_back (text); }
    // Hands the message out once; the next call gets an empty string until a test sets another.
    std::string TakeMessage() override { return std::exchange (root->message, {}); }
    // A key that was never set reads as an empty string, because the map adds it on access.
    std::string GetSetting (const std::string& key) override { return root->settings[key]; }
    // A number outside 0 to 6 gives the nearest list, so 9 reads list 6.
    std::vector<CatalogueItem> GetPluginList (int list) override { return root->lists[(size_t) std::clamp (list, 0, 6)]; }
    // Searches the lists in order of their number and takes the first item with that display name.
    // Without a match, out stays as it was.
    bool FindPlugin (const std::string& name, CatalogueItem& out) override
    {
        for (const auto& list : root->lists)
            for (const auto& item : list)
                if (item.displayName == name)
                {
                    out = item;
                    return true;
                }
        return false;
    }
    std::vector<std::string> GetResourceList (const std::string& kind) override { return root->resources[kind]; }
    bool IsImportableFile (const std::string& name) override { return name == ".exs" && root->importsExs; }
    void DiscoverResources() override { ++root->discoveries; }
    void LoadPluginAt (int32_t chain, int32_t slot, int kind, const std::string& text) override
    {
        root->loads.push_back ({ chain, slot, kind, text });
    }
    void ShowMessage (const std::string& text) override { root->shown.push_back (text); }
    bool RackChangedSinceSaved() override { return root->rackChanged; }

    BrowserAPI* root;
    bool rackChanged = false;
    std::string patches;
    ProductInfo product { "Tavrel 3", "", 1 };
    int32_t instrument = 10;
    CurrentPatch current;
    int32_t step = 0;
    std::string message;
    std::vector<std::pair<int, std::string>> commands;
    std::map<std::string, std::string> settings;
    std::array<std::vector<CatalogueItem>, 7> lists;
    std::map<std::string, std::vector<std::string>> resources;
    bool importsExs = false;
    int discoveries = 0;

    struct Load
    {
        int32_t chain, slot;
        int kind;
        std::string text;
        // Lets a test compare the whole record of loads with an expected list.
        bool operator== (const Load&) const = default;
    };
    std::vector<Load> loads;
    std::vector<std::string> shown;
};

// A screen of 3000 × 2000 pixels at 100 pixels per centimetre: 20 rows of 1 cm; three columns of 8 cm at the left.
struct Screen
{
    Screen() { Begin(); }

    void Begin() { component.BeginFrame (3000, 2000, 1, true, 254.0f, 60.0f); }

    // One frame of the view alone; false when it asks to close.
    bool Draw (View& view, const MouseState& mouse = {}, const KeyState& keys = {})
    {
        // A new frame is begun before each draw, so the component's sprites can be checked for
        // this frame, and the view is drawn without a slide offset.
        Begin();
        view.slideOffset = 0.0f;
        return view.Draw (component.screen, {}, mouse, keys, component);
    }

    // The middle of a drawn row.
    static MouseState At (const ListView& view, int column, int item)
    {
        // Reads where the column was last drawn, so draw the view first. Column 1, item 3 with a
        // drawn position of 2 gives x = 900 and y = 550.
        MouseState m;
        m.x = column * 800 + 100;
        m.y = static_cast<int> ((item + view.columns[column].drawnPosition) * 100.0f + 50.0f);
        return m;
    }

    static MouseState Click (MouseState m)
    {
        m.clicked = 1;
        return m;
    }

    static MouseState Held (MouseState m, int frames)
    {
        m.buttonDown = 1;
        m.heldFrames = frames;
        return m;
    }

    // The first match in layer 0, or null. The pointer leads into the component's own list, so use
    // it before the next frame begins.
    const Sprite* QuadOf (const Texture* texture) const
    {
        for (const auto& s : component.layers[0])
            if (s.texture == texture)
                return &s;
        return nullptr;
    }

    BrowserAPI api;
    RenderComponent component { nullptr };
};

inline KeyState Typed (const std::string& text)
{
    // Each character becomes an event of its own, with the character as its key code too, so "\b"
    // arrives as a backspace.
    KeyState keys;
    for (char c : text)
        keys.events.push_back ({ c, 0, c });
    return keys;
}

inline KeyState Key (int code, int modifiers = 0)
{
    KeyState keys;
    // The character is 0, so the event carries a key code and modifiers but no text.
    keys.events.push_back ({ code, modifiers, 0 });
    return keys;
}

