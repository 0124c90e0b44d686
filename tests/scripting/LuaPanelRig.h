#pragma once

#include "rack_api/EngineTimingRecord.h"
#include "rack_api/RackLayoutNode.h"
#include "rack_api/SlotInfo.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "state/LoadData.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <memory>
#include <string>
#include <vector>

// A Lua module's panel drawn frame by frame into a plain render loop, with its blocks run in between, a recording
// launcher and an API that keeps the rack's maximised module, the status text and the posted commands.
namespace LuaPanel
{
    constexpr int host = 6;

    class PanelAPI final : public FaceModuleAPI
    {
    public:
        PanelAPI() : FaceModuleAPI (host)
        {
            slot.hostId.store (host);
            RackLayoutNode::EnsureChild (RackLayoutNode::EnsureChild (layout, 1), 0).hostId = host;
        }

        const int32_t* GetBlockCounterAddress() override { return reinterpret_cast<const int32_t*> (&timing); }
        void PostInterfaceCommand (int slot, int kind, const std::string& text) override
        {
            posted.push_back (std::to_string (kind) + " " + text + (slot != 0 ? "(host " + std::to_string (slot) + ")" : ""));
        }
        void SetStatusText (const std::string& text, bool) override { status = text; }
        void ShowMessage (const std::string& text) override { messages.push_back (text); }
        void ReadCurrentPatch (CurrentPatch& out) override { out.shownHostId = shownHostId; }
        void SetShownHostId (int32_t id) override { shownHostId = id; }
        const RackLayoutNode* GetRackLayout() override { return &layout; }
        SlotInfo* GetSlotInfo (int index) override { return index == host ? &slot : nullptr; }
        int32_t AddImage (ImageEntry entry) override
        {
            shaders.push_back (entry.name);
            return 6 + (int32_t) shaders.size();
        }

        EngineTimingRecord timing;
        RackLayoutNode layout;
        SlotInfo slot;
        std::vector<std::string> posted;
        std::vector<std::string> messages;
        std::string status;
        std::vector<std::string> shaders;
        int32_t shownHostId = 0;
    };

    struct Launches
    {
        std::vector<std::string> files;
        std::vector<std::string> urls;
        std::vector<int32_t> browsers;
        int32_t closings = 0;
    };

    class RecordingLauncher final : public PanelLauncher
    {
    public:
        explicit RecordingLauncher (Launches& into) : launches (into) {}
        void OpenFile (const juce::File& file) override { launches.files.push_back (file.getFullPathName().toStdString()); }
        void RevealFile (const juce::File& file) override { launches.files.push_back (file.getFullPathName().toStdString()); }
        void OpenUrl (const juce::URL& url) override { launches.urls.push_back (url.toString (true).toStdString()); }
        void OpenModuleBrowser (ModuleAPI&, RenderLoop&, int32_t chain) override { launches.browsers.push_back (chain); }
        void CloseAllViews (RenderLoop&) override { ++launches.closings; }

        Launches& launches;
    };

    struct Loop final : RenderLoop
    {
        int32_t GetFrameCount() const override { return frames; }
        int32_t frames = 0;
    };

    MouseState At (int x, int y);
    MouseState Click (int x, int y);

    struct Rig
    {
        // The panel lies at (10, 20), 400 by 200.
        static constexpr Sprite panel { 10.0f, 20.0f, 400.0f, 200.0f };

        std::string Write (const std::string& name, const std::string& text, bool allow = true);
        // A processor from the module list ("Lua") with a script file, or with saved state.
        void Build (const std::string& path, const LoadData& state = {});
        LuaModule& Module() { return *static_cast<LuaModule*> (processor->GetModule()); }
        // One block: the notes, then the audio step, with the transport stopped.
        void Block();
        // One panel frame; answers the sprites drawn with the texture.
        std::vector<Sprite> Frame (const MouseState& mouse = {}, Texture* texture = nullptr);

        TempFolder folder;
        PanelAPI api;
        Launches launches;
        Loop loop;
        SkelmorFrame in;
        std::unique_ptr<LuaProcessor> processor;
    };
}
