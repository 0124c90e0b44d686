/*
 * Hosts the unison unit as a rack module: it evaluates the knobs, runs the unit on each block, and
 * handles saving, loading and drawing. Prepare decides through the ready flag whether Process may
 * use the unit; a block the unit cannot take falls through to a plain stereo conversion instead.
 * Settings live in the module's modulation sources rather than in the unit, so each block hands
 * over a fresh set of knob values. The processor at the end builds the module, installs the
 * defaults and then applies a saved state.
 */
#include "modules/effects/unison/UnisonModule.h"

#include "modules/amps/VeskUnitFrames.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

UnisonModule::UnisonModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi), unit (std::make_unique<UnisonVeskUnit>())
{
    // Gives the unit a working rate from the start; ready stays false until Prepare, so Process
    // does not run the unit before then.
    unit->SetRate (44100);
}

void UnisonModule::Prepare (bool, int32_t sampleRate, int32_t)
{
    ready = sampleRate == 44100 || sampleRate == 48000;
    // Rate 0 frees the voices and differs from both supported rates, so the next valid Prepare
    // sets the unit up again. Preparing at the unchanged rate skips SetRate and lets sounding
    // voices carry on.
    if (! ready)
        unit->SetRate (0);
    else if (unit->GetRate() != sampleRate)
        unit->SetRate (sampleRate);
}

SkelmorFrame* UnisonModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    if (ready && audio->count <= StringBuffer::maxSamples)
    {
        // The unit reads the first seven entries; the rest stay zero. Without modulation sources
        // the unit's defaults stand in.
        float knobs[20] {};
        for (int32_t p = 0; p < parameterCount; ++p)
            knobs[p] = audioSources != nullptr ? EvaluateModulationSource (&audioSources[p], api->GetSongPosition())
                                               : UnisonVeskUnit::defaults[p];
        const VeskUnitFrame input = FillVeskUnitFrame (*audio);
        VeskUnitFrame output;
        unit->Process (nullptr, &input, knobs, &output);
        // The output frame points into the unit's own buffers, so it has to be turned back into
        // the block before the unit runs again. If that fails, control drops to the dry path
        // below.
        if (BuildVeskUnitFrame (output, *audio, nullptr))
            return frame;
    }
    // A block without a layout has no signal to convert, so both sides are cleared in full and
    // only the sample count is carried over.
    if (audio->layout == AudioBlock::none)
    {
        auto* stereo = audio->GetStereo();
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        stereo->count = audio->count;
    }
    else
        audio->GetStereo();
    return frame;
}

bool UnisonModule::SaveSettings (ByteBuffer& writer)
{
    for (int32_t p = 0; p < parameterCount; ++p)
        WriteModuleParameter (*this, writer, keys[p], p);
    return true;
}

bool UnisonModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;
    // A key missing from the state leaves its parameter as it was, which is why the processor sets
    // the defaults before loading.
    for (int32_t p = 0; p < parameterCount; ++p)
        if (const auto* child = node->FindChild (keys[p]))
            ReadModuleParameter (*this, *child, p, ModulationSource {});
    return true;
}

std::string UnisonModule::ParameterText (int32_t index, float value)
{
    // The factors mirror the unit's own scales: 10 cents, 40 ms and 2 dB at full knob. Stagger
    // 0.625 gives 40 * 0.625 = "25.0 ms". Change them together with the unit. Other indices return
    // an empty text.
    char text[32] {};
    switch (index)
    {
        case 1: std::snprintf (text, sizeof text, "%d", value >= 0.5f ? 8 : 4); break;
        case 2: std::snprintf (text, sizeof text, "%.1f ct", 10.0 * value); break;
        case 3: std::snprintf (text, sizeof text, "%.1f ms", 40.0 * value); break;
        case 4: std::snprintf (text, sizeof text, "%.2f dB", 2.0 * value); break;
        case 5:
        case 6: std::snprintf (text, sizeof text, "%.0f%%", 100.0 * value); break;
        default: break;
    }
    return text;
}

void UnisonModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // Enable, or a missing texture or source array, goes to the base class; an index past the last
    // parameter draws nothing.
    if (index < 1 || index >= parameterCount || texture == nullptr || sources == nullptr)
    {
        if (index < parameterCount)
            SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    if (sources[index].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), labels[index]);
        return;
    }
    // A source may evaluate to a non-finite number, which clamping would not repair, so the
    // default is shown instead, as the unit itself does.
    float value = EvaluateModulationSource (&sources[index], api->GetSongPosition());
    value = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : UnisonVeskUnit::defaults[index];
    texture->DrawParameterKnob (highlight, GetStyle(), labels[index], ParameterText (index, value).c_str(),
                                index == 1 ? 2 : 0, value);
}

void UnisonModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    for (int32_t p = 1; p < parameterCount; ++p)
    {
        const float value = sources != nullptr ? EvaluateModulationSource (&sources[p], api->GetSongPosition())
                                               : UnisonVeskUnit::defaults[p];
        // Parameters 1 to 6 fill two rows of three. Parameter 5 gives (5 - 1) % 3 = 1 and (5 - 1)
        // / 3 = 1, so x = 1/3 and y = 0.46.
        const float x = (float) ((p - 1) % 3) / 3.0f;
        const float y = 0.21f + 0.25f * (float) ((p - 1) / 3);
        if (p == 1)
            PlaceToggleKnob (*this, area, mouse, p, x, y, 1.0f / 3.0f, 0.25f, value);
        else
            PlaceKnob (*this, area, mouse, p, x, y, 1.0f / 3.0f, 0.25f, value);
    }
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

PanelSize UnisonModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
StereoUnisonProcessor::StereoUnisonProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Stereo Unison", hostId)
{
    // GetUnison casts the module pointer without a check, so it must hold a UnisonModule.
    auto* unison = new UnisonModule (moduleApi);
    module = unison;
    for (int32_t p = 0; p < UnisonModule::parameterCount; ++p)
    {
        moduleApi.SetParameterValue (0, p, UnisonVeskUnit::defaults[p]);
        moduleApi.SetParameterState (0, p, 3);
        moduleApi.SetParameterHelpText (moduleApi.GetHostId(), p, UnisonModule::labels[p]);
    }
    // Runs before LoadState so that the recorded defaults are the unit's and not the values of a
    // saved state.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        unison->LoadState (state);
}

ProcessorCapabilities StereoUnisonProcessor::GetCapabilities()
{
    auto capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.audioClass = 1;
    return capabilities;
}
