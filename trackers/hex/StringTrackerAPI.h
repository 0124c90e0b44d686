#pragma once

#include "rack_api/ModuleAPI.h"
#include "ui/views/Style.h"

// The services of the string trackers inside a hexaphonic tracker. They have no rack slot of their own, draw nothing
// and read no knobs (their owner sets them before every hop), so they take no textures or sources from the owner's
// slot; log lines go to the owner's API.
class StringTrackerAPI final : public ModuleAPI
{
public:
    explicit StringTrackerAPI (ModuleAPI& ownerApi) : owner (ownerApi) {}

    float GetParameterValue (int, int, bool) override { return 0.0f; }
    ModulationSource* SetParameterValue (int, int, float) override { return nullptr; }
    Style* GetStyle() override { return &style; }
    Texture* CreateTexture (int) override { return nullptr; }
    PluginHostID GetHostId() override { return 0; }
    bool GetHoveredParameter (int&, int&) override { return false; }
    void SetParameterHelpText (int, int, const std::string&) override {}
    ModulationSource* GetParameterSources (int) override { return nullptr; }
    ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
    bool GetCableSource (const ModulationSource*, int&, int&) override { return false; }
    bool ConnectCable (int, int, int, int) override { return false; }
    ModuleAPI* CreateSlotAPI (PluginHostID) override { return nullptr; }
    void ReservedNotify (int64_t, int64_t, int64_t) override {}
    void HideUndrawnTextures() override {}
    void Log (const std::string& text, bool force) override { owner.Log (text, force); }

private:
    ModuleAPI& owner;
    Style style;
};
