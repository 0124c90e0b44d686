/*
 * Joins the expressor program to the rack: audio runs through ScriptedNHXEffect::ProcessBlock,
 * while knobs and sliders mirror the program's values. Render copies those values onto the knobs
 * before it handles the mouse, and a control that changes is evaluated and handed back through
 * callbacks.setParameter in the same pass. Loaded text state takes that route too, whereas a
 * binary block goes straight to the program. The processor's constructor sets the program before
 * loading anything.
 */
#include "modules/effects/halvek/HalvekExpressorModule.h"

#include "modules/effects/halvek/HarmonicSliders.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace
{
    // std::toupper is undefined for a negative char, so the bytes from 0x80 up in UTF-8 names must
    // pass through unsigned char.
    std::string UpperCase (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::toupper (c); });
        return text;
    }

    struct ExpressorKnobPlace
    {
        int32_t index;
        float x, y;
    };

    // Indices 5 to 12 are absent because Render places those levels as sliders. Rows lie 0.22
    // apart, the cell height Render uses, so four knobs fill the left edge from 0.11 to 0.99 and
    // three more continue the bottom row.
    constexpr ExpressorKnobPlace expressorKnobs[] = { { 0, 0.0f, 0.11f }, { 1, 0.0f, 0.33f }, { 2, 0.0f, 0.55f },
                                                      { 3, 0.0f, 0.77f }, { 4, 0.25f, 0.77f }, { 13, 0.5f, 0.77f },
                                                      { 14, 0.75f, 0.77f } };
}

HalvekExpressorModule::HalvekExpressorModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi), grooveTexture (api->CreateTexture (1))
{
}

// The program fills in attackTime and releaseTime here; without a prepare callback they keep their
// defaults of 7 and 100. A repeated call leaves the renderers in place, as PrepareRenderers makes
// them only once.
void HalvekExpressorModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    if (callbacks.prepare != nullptr)
        callbacks.prepare (context, sampleRate, ExpressorProgram::harmonicCount, attackTime, releaseTime);
    PrepareRenderers();
}

SkelmorFrame* HalvekExpressorModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || frame == nullptr)
        return frame;
    return &ScriptedNHXEffect::ProcessBlock (*audio, *frame);
}

void HalvekExpressorModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    static constexpr const char* intervals[levelCount] = { "Root", "Oct", "Fifth", "Oct", "Third", "Fifth", "b7th",
                                                           "Oct" };
    // Eight cells of 0.08375 from 0.28 end at 0.95, close to the span of the slider columns placed
    // in Render.
    DrawHarmonicHeader (*this, intervals, "H8", 0.28f, 0.08375f, 0.5f, 0.7f);
    DrawSliderGroove (grooveTexture);
}

void HalvekExpressorModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= parameterTextureCount)
        return;
    const ModulationSource& source = sources[index];
    if (index >= firstLevelParameter && index < firstLevelParameter + levelCount)
    {
        DrawSliderHandle (*texture, GetStyle(), highlight);
        return;
    }
    if (source.kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), nullptr);
        return;
    }
    const std::string label = index < (int32_t) parameterNames.size() ? UpperCase (parameterNames[(size_t) index]) : "";
    float range = source.value;
    // An envelope's range is the largest of its three levels: value 0.2, floor 0.1 and ceil 0.7
    // give 0.7.
    if (source.kind == ModulationSource::ADSR || source.kind == ModulationSource::ExpEnvelope
        || source.kind == ModulationSource::AttackEnvelope)
        range = std::max ({ source.value, source.floor, source.ceil });
    else if (source.kind == ModulationSource::FloorKnob)
        range = 1.0f;
    texture->DrawParameterKnob (highlight, GetStyle(), label.c_str(), ParameterText (index).c_str(), 0, range);
}

std::string HalvekExpressorModule::ParameterText (int32_t index)
{
    // The zeroed buffers and number make the text a plain 0 when the program has no text callback.
    char prefix[32] {};
    char unit[32] {};
    int32_t number = 0;
    if (callbacks.getParameterText != nullptr)
        callbacks.getParameterText (context, index, prefix, number, unit);
    return UpperCase (std::string (prefix) + std::to_string (number) + unit);
}

bool HalvekExpressorModule::SaveSettings (ByteBuffer& writer)
{
    // Values are saved under the program's parameter names, which LoadState looks up, so renaming
    // a parameter orphans its saved value.
    for (int32_t i = 0; i < ExpressorProgram::parameterCount; ++i)
        WriteModuleParameter (*this, writer, i < (int32_t) parameterNames.size() ? parameterNames[(size_t) i] : "", i);
    return true;
}

bool HalvekExpressorModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return true;
    // A parameter the state doesn't name keeps the value the program already has. One that is read
    // is handed over as its value at the current song position, since the program takes numbers
    // and not modulation sources.
    for (int32_t i = 0; i < ExpressorProgram::parameterCount && i < (int32_t) parameterNames.size(); ++i)
    {
        const auto* child = state.state->FindChild (parameterNames[(size_t) i].c_str());
        if (child != nullptr && ReadModuleParameter (*this, *child, i, ScalarSource (0.0f)) && sources != nullptr
            && callbacks.setParameter != nullptr)
            callbacks.setParameter (context, i, EvaluateModulationSource (&sources[i], api->GetSongPosition()));
    }
    return true;
}

bool HalvekExpressorModule::LoadBinaryState (const void* data, int32_t size)
{
    // Only the program receives these values; the knobs follow at the next ShowProgramOnKnobs.
    LoadStateBlock (data, size);
    return true;
}

void HalvekExpressorModule::ShowProgramOnKnobs (bool plainKnobsOnly)
{
    if (callbacks.getParameter == nullptr || sources == nullptr)
        return;
    for (int32_t i = 0; i < knobCount; ++i)
        if (! plainKnobsOnly || sources[i].kind == ModulationSource::Scalar)
            SetKnobFromSound (i, (float) std::clamp (callbacks.getParameter (context, i), 0.0, 1.0));
}

void HalvekExpressorModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    ShowProgramOnKnobs (false);

    // Without this hand-over the next Render would put the program's old value back on the knob
    // just moved.
    const auto handToProgram = [&] (int32_t index)
    {
        if (callbacks.setParameter != nullptr && sources != nullptr)
            callbacks.setParameter (context, index, EvaluateModulationSource (&sources[index], api->GetSongPosition()));
    };
    for (const auto& knob : expressorKnobs)
    {
        Sprite cell;
        SubSprite (cell, area, knob.x, knob.y, 0.25f, 0.22f);
        if (HandleKnobMouse (*this, cell, knob.index, mouse))
            handToProgram (knob.index);
        QueueTextured (loop, FitSquare (cell), parameterTextures[knob.index]);
    }

    Sprite sliders;
    SubSprite (sliders, area, 0.25f, 0.27f, 0.75f, 0.39f);
    for (int32_t i = 0; i < levelCount; ++i)
    {
        const int32_t index = firstLevelParameter + i;
        const float v = sources != nullptr ? EvaluateModulationSource (&sources[index], api->GetSongPosition()) : 0.0f;
        const Sprite column = HarmonicSliderColumn (sliders, 0.05f * sliders.w, 0.9f * sliders.w, i);
        // v was evaluated before the mouse is handled, so a drag shows in the handle from the next
        // Render on.
        if (PlaceHarmonicSlider (*this, column, index, v, grooveTexture, mouse, loop, false))
            handToProgram (index);
    }
}

PanelSize HalvekExpressorModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
HalvekExpressorProcessor::HalvekExpressorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Halvek Expressor", "Halvek Expressor", hostId)
{
    auto* expressor = new HalvekExpressorModule (moduleApi);
    module = expressor;
    // The order matters: SetProgram fills parameterNames, which limits both ways of loading, and
    // initialises the program, which would wipe values loaded earlier.
    expressor->SetProgram (ExpressorProgram::callbacks, &expressor->Program());
    expressor->LoadSavedState (state);
    // A value the state leaves out plays as the program's own, which the knobs and so the next save must hold too,
    // whether or not the face is ever drawn; a knob the state cabled or modulated keeps its source.
    expressor->ShowProgramOnKnobs (true);
}
