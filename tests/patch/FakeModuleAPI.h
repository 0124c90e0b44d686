/*
 * Answers queries with zero, null or false and ignores what it is told; only CreateSlotAPI builds
 * something, a SecretModuleAPI around this object.
 */
#pragma once

#include "interface/SecretModuleAPI.h"
#include "rack_api/ModuleAPI.h"

// A module API that serves nothing: enough for the factory to build processors around it.
class FakeModuleAPI : public ModuleAPI
{
public:
    float GetParameterValue (int, int, bool) override { return 0.0f; }
    ModulationSource* SetParameterValue (int, int, float) override { return nullptr; }
    Style* GetStyle() override { return nullptr; }
    Texture* CreateTexture (int) override { return nullptr; }
    PluginHostID GetHostId() override { return 0; }
    // The two references are left as they were, so a caller may read them only after a true
    // result.
    bool GetHoveredParameter (int&, int&) override { return false; }
    void SetParameterHelpText (int, int, const std::string&) override {}
    ModulationSource* GetParameterSources (int) override { return nullptr; }
    ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
    bool GetCableSource (const ModulationSource*, int&, int&) override { return false; }
    bool ConnectCable (int, int, int, int) override { return false; }
    void ReservedNotify (int64_t, int64_t, int64_t) override {}
    void HideUndrawnTextures() override {}
    // Each call allocates another object and returns it as a raw pointer; this class neither keeps
    // nor deletes it.
    ModuleAPI* CreateSlotAPI (PluginHostID hostId) override { return new SecretModuleAPI (*this, hostId); }
};
