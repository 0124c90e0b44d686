#include "modules/framework/VeskModule.h"

VeskModule::VeskModule (ModuleAPI& moduleApi)
    : api (&moduleApi)
{
    const PluginHostID host = api->GetHostId();
    audioSources = api->GetAlternateParameterSources (host);
    sources = api->GetParameterSources (host);
}

VeskModule::~VeskModule() = default;

float VeskModule::GetParameterValue (int32_t index, bool audioSide)
{
    return api->GetParameterValue (0, index, audioSide);
}

ModulationSource* VeskModule::SetParameterValue (int32_t index, float value)
{
    return api->SetParameterValue (0, index, value);
}

void VeskModule::Prepare (bool, int32_t, int32_t) {}

void VeskModule::ObserveFrame (SkelmorFrame*) {}

SkelmorFrame* VeskModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    return frame;
}

void VeskModule::DrawHeader (const std::string&) {}

void VeskModule::DrawPanel (const Sprite&, const MouseState&, const KeyState&, RenderLoop&) {}

bool VeskModule::ParameterChanged (int32_t index)
{
    if (sources == nullptr || index < 0 || index >= parameterCount)
        return false;
    return ModulationSourceDiffers (sources[index], cachedSources[index]);
}

void VeskModule::DrawParameterKnob (int32_t, Texture*, bool, const char*, bool) {}

void VeskModule::DrawParameter (int32_t, Texture*, bool) {}

void DestroyGuitarScript (VeskModule* p)
{
    delete p;
}
