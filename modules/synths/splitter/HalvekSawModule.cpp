/*
 * Draws and sets up a face over the splitter's audio engine. HalvekSynthProcessor creates the
 * module, fills in parameter values, defaults and help texts through the module API, and loads the
 * saved state last so that it wins over those values. DrawPanel handles the click in the top band
 * and lays out the three knobs, while DrawParameter paints the texture of one parameter and passes
 * indices it has no case for to the base class.
 */
#include "modules/synths/splitter/HalvekSawModule.h"

#include "rack_api/ModulationSource.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr uint32_t dimmedKnobColour = 0xff303030;
    constexpr uint32_t faceEndColour = 0xff99ff80;
}

HalvekSawModule::HalvekSawModule (ModuleAPI& moduleApi) : HalvekSplitterModule (moduleApi) {}

void HalvekSawModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= parameterTextureCount)
        return;
    // Indexed by parameter number. The table ends at 9, so a lookup has to be limited to indices
    // that count as knobs.
    static constexpr const char* knobLabels[] = { nullptr, nullptr, "ATTACK", "PRESSURE", "FILTER", "GLIDE",
                                                  nullptr, nullptr, nullptr, "GAIN" };
    const ModulationSource& source = sources[index];
    const bool knob = (index >= 2 && index <= 5) || index == gainParameter;
    // A cabled parameter is drawn without a value, so this test must precede the cases below,
    // which would read one.
    if (source.kind == ModulationSource::Cable && (knob || index == 0))
    {
        texture->DrawKnob (highlight, 0, GetStyle(), index == 0 ? nullptr : knobLabels[index]);
        return;
    }
    if (index == 0 || index == 1)
        texture->DrawGlyphButton (index == 0 ? 32 : 73, false, highlight ? 1 : 0, GetStyle());
    else if (index >= 2 && index <= 5)
        texture->DrawParameterKnob (highlight, GetStyle(), knobLabels[index], nullptr, 101,
                                    StoredModulationValue (source));
    else if (index >= 6 && index <= 8)
        texture->DrawKnob (highlight, 0, GetStyle(), nullptr);
    else if (index == gainParameter)
    {
        const float v = EvaluateModulationSource (&source, api->GetSongPosition());
        char text[16];
        // Position 0.5 reads 0dB, 0 reads -10dB and 1 reads 10dB. Adding 0.5 before the floor
        // rounds to the nearest whole decibel, also for negative values.
        std::snprintf (text, sizeof text, "%ddB", (int) std::floor ((v - 0.5f) * 20.0f + 0.5f));
        texture->DrawParameterKnob (highlight, GetStyle(), "GAIN", text, 0, v);
    }
    else if (index == 10)
        texture->DrawTile (GetStyle(), highlight);
    else
        HalvekSplitterModule::DrawParameter (index, texture, highlight);
}

void HalvekSawModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    Render (area, mouse, loop);
    // An unclaimed click in the top 11 % flips the flag; the knob cells start at that height, so
    // the two areas do not overlap. The flip precedes the dimming test, so the change shows in the
    // same frame.
    if (mouse.clicked > 0 && mouse.mouseTaken == 0 && mouse.x >= area.x && mouse.x < area.x + area.w
        && mouse.y >= area.y && mouse.y < area.y + 0.11f * area.h)
        displayFlag.store (! DisplayFlag(), std::memory_order_relaxed);
    if (DisplayFlag())
        loop.currentColour = dimmedKnobColour;

    for (int32_t k = 0; k < 3; ++k)
    {
        // Starts one parameter before the pressure, so the cells run ATTACK, PRESSURE, FILTER from
        // 0.11 to 0.77 of the height.
        const int32_t index = pressureParameter - 1 + k;
        Sprite cell;
        SubSprite (cell, area, 0.0f, 0.11f + 0.22f * (float) k, 1.0f, 0.22f);
        const Sprite square = FitSquare (cell);
        HandleKnobMouse (*this, square, index, mouse);
        Sprite sprite = square;
        sprite.meter = 0.0f;
        QueueTextured (loop, sprite, parameterTextures[index]);
        RegisterParameterArea (*this, 0, index, cell);
    }
    // Set whether or not the knobs were dimmed, so the dimmed colour does not leak into later
    // drawing.
    loop.currentColour = faceEndColour;
}

PanelSize HalvekSawModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
HalvekSynthProcessor::HalvekSynthProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Halvek Synth", "Halvek Synth", hostId)
{
    auto* synth = new HalvekSawModule (moduleApi);
    module = synth;
    const int32_t host = moduleApi.GetHostId();

    moduleApi.SetParameterValue (0, 0, 1.0f);
    moduleApi.SetParameterValue (0, HalvekSawModule::transienceParameter, 0.5f);
    moduleApi.SetParameterValue (0, HalvekSawModule::pressureParameter, 0.5f);
    moduleApi.SetParameterValue (0, HalvekSawModule::brightnessParameter, 0.7f);
    // Begins one before the first harmonic, so that parameter gets 0.5 too. The help-text loop
    // below must start at the first harmonic, since its table has no entry for the one before.
    for (int32_t p = HalvekSawModule::firstHarmonicParameter - 1; p <= HalvekSawModule::highsParameter; ++p)
        moduleApi.SetParameterValue (0, p, 0.5f);
    moduleApi.StoreParameterDefaults (host);
    moduleApi.SetParameterHelpText (host, HalvekSawModule::transienceParameter, "Guitar Transience");
    moduleApi.SetParameterHelpText (host, HalvekSawModule::pressureParameter, "Synth Pressure");
    moduleApi.SetParameterHelpText (host, HalvekSawModule::brightnessParameter, "Synth Brightness");
    for (int32_t p = HalvekSawModule::firstHarmonicParameter; p <= HalvekSawModule::highsParameter; ++p)
        moduleApi.SetParameterHelpText (host, p,
                                        HalvekSawModule::harmonicHelpTexts[p - HalvekSawModule::firstHarmonicParameter]);

    // Set after the first StoreParameterDefaults call, so only the second call can take the gain
    // in.
    moduleApi.SetParameterValue (0, HalvekSawModule::gainParameter, 0.5f);
    static constexpr int32_t parameterStates[][2] = { { 0, 7 }, { 2, 6 }, { 3, 6 }, { 4, 6 }, { 5, 6 }, { 10, 3 } };
    for (const auto& [index, value] : parameterStates)
        moduleApi.SetParameterState (host, index, value);
    moduleApi.StoreParameterDefaults (host);

    synth->LoadSavedState (state);
}
