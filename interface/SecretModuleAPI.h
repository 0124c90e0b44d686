#pragma once

#include "interface/ModuleAPI.h"

// The module API of one hosted module: host id 0 in its parameter operations means its own slot, and everything
// else goes to the mother API it was made from, textures included.
class SecretModuleAPI final : public ModuleAPI
{
public:
    SecretModuleAPI (ModuleAPI& motherApi, PluginHostID ownHostId) : mother (&motherApi), hostId (ownHostId) {}

    float GetParameterValue (int host, int parameter, bool audioSide) override
    {
        return mother->GetParameterValue (Own (host), parameter, audioSide);
    }

    ModulationSource* SetParameterValue (int host, int parameter, float value) override
    {
        return mother->SetParameterValue (Own (host), parameter, value);
    }

    Style* GetStyle() override { return mother->GetStyle(); }
    Texture* CreateTexture (int kind) override { return mother->CreateTexture (kind); }
    PluginHostID GetHostId() override { return hostId; }
    bool GetHoveredParameter (int& host, int& parameter) override { return mother->GetHoveredParameter (host, parameter); }

    void SetParameterHelpText (int host, int index, const std::string& text) override
    {
        mother->SetParameterHelpText (host, index, text);
    }

    ModulationSource* GetParameterSources (int host) override { return mother->GetParameterSources (host); }
    ModulationSource* GetAlternateParameterSources (int host) override { return mother->GetAlternateParameterSources (host); }
    bool ConnectCable (int sourceHost, int sourceParameter, int targetHost, int targetParameter) override
    {
        return mother->ConnectCable (sourceHost, sourceParameter, targetHost, targetParameter);
    }

    bool GetCableSource (const ModulationSource* record, int& host, int& parameter) override
    {
        return mother->GetCableSource (record, host, parameter);
    }

    void ReservedNotify (int64_t a, int64_t b, int64_t c) override { mother->ReservedNotify (a, b, c); }
    void HideUndrawnTextures() override { mother->HideUndrawnTextures(); }

private:
    PluginHostID Own (int host) const { return host == 0 ? hostId : host; }

    ModuleAPI* mother;
    PluginHostID hostId;
};
