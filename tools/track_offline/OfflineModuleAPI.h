#pragma once

#include "interface/SecretModuleAPI.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/ModuleAPI.h"
#include "modules/framework/VeskModule.h"
#include "ui/views/Style.h"

#include <array>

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

// The same, with the interface's default input gate and knob sources the module sets and its hops read.
class OfflineKnobModuleAPI : public OfflineModuleAPI
{
public:
    float GetParameterValue (int, int parameter, bool) override
    {
        return parameter >= 0 && parameter < VeskModule::parameterCount
                   ? EvaluateModulationSource (&sources[(size_t) parameter], 0.0f) : 0.0f;
    }
    ModulationSource* GetParameterSources (int) override { return sources.data(); }
    ModulationSource* GetAlternateParameterSources (int) override { return sources.data(); }
    float GetInputGate() override { return 0.14f; }

private:
    std::array<ModulationSource, VeskModule::parameterCount> sources {};
};

// No dedicated audio input: the run hands the module its hops.
class OfflineInputSource final : public DedicatedInputSource
{
public:
    void SetDedicatedInputListener (DedicatedAudioInput*) override {}
    void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
    bool IsNonRealtime() const override { return true; }
};
