#pragma once

#include "interface/SecretModuleAPI.h"
#include "modules/framework/ModuleAPI.h"
#include "ui/views/Style.h"

// The module API of modules that run outside a rack (the tracking harness, benchmarks): no parameters, textures,
// cables or interface; every question gets the empty answer.
class OfflineModuleAPI : public ModuleAPI
{
public:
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
    void ReservedNotify (int64_t, int64_t, int64_t) override {}
    void HideUndrawnTextures() override {}
    ModuleAPI* CreateSlotAPI (PluginHostID hostId) override { return new SecretModuleAPI (*this, hostId); }

private:
    Style style;
};
