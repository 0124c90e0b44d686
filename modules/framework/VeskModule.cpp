/*
 * Gives a module its default behaviour: frames pass through Process untouched, the preparing and
 * panel hooks do nothing, and parameter reads and writes go to the host through api. The
 * constructor fetches the host's two source arrays once and keeps the pointers, which
 * ParameterChanged and the knob drawing then read directly. The value on a knob is worked out from
 * its source at the current song position.
 */
#include "modules/framework/VeskModule.h"

#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// Answers false for an index outside 0..99, because both arrays are indexed directly.
bool VeskModule::ParameterChanged (int32_t index)
{
    if (sources == nullptr || index < 0 || index >= parameterCount)
        return false;
    return ModulationSourceDiffers (sources[index], cachedSources[index]);
}

void VeskModule::DrawParameterKnob (int32_t index, Texture* texture, bool highlight, const char* label, bool second)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index > 23)
        return;
    const ModulationSource& source = sources[index];
    // A cable source is drawn as a plain knob without a number; other sources show a rounded
    // percentage, so 0.254 reads 25.
    if (source.kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, api->GetStyle(), label);
        return;
    }
    const float v = EvaluateModulationSource (&source, api->GetSongPosition());
    const std::string text = std::to_string (std::lround (100.0f * v));
    texture->DrawParameterKnob (highlight, api->GetStyle(), label, text.c_str(), second ? 1 : 0, v);
}

void VeskModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index > 23)
        return;
    if (index == 0)
    {
        texture->DrawGlyphButton (' ', false, highlight ? 1 : 0, api->GetStyle());
        return;
    }
    const ModulationSource& source = sources[index];
    if (source.kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, api->GetStyle(), nullptr);
        return;
    }
    const float v = EvaluateModulationSource (&source, api->GetSongPosition());
    // Room for five characters and the terminator: -1000 still fits, and snprintf cuts longer text
    // instead of overrunning.
    char text[6];
    std::snprintf (text, sizeof (text), "%d", static_cast<int> (std::lround (100.0f * v)));
    texture->DrawParameterKnob (highlight, api->GetStyle(), text, text, 0, v);
}

void DestroyGuitarScript (VeskModule* p)
{
    delete p;
}
