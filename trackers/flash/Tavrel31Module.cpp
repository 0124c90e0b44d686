/*
 * Wraps the core as a rack module with two knobs and a model reel. For each block Process carries
 * out a waiting clear, copies the gate to the core, scales the mono input into its own buffer,
 * removes DC and runs the analysis, then stores a note summary and returns the core's frame. A
 * stream reset only raises a flag, so the state is cleared between analyses and not during one.
 * The constructor turns the interface's settings into knob positions, and Render draws the face
 * and passes the mouse to its controls.
 */
#include "trackers/flash/Tavrel31Module.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    // Repeats the clamped level in the three colour bytes under a full alpha: 0.5 rounds to 128
    // and gives 0xff808080.
    uint32_t CaptionGrey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u + g * 0x010101u;
    }
}

Tavrel31Module::Tavrel31Module (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
    core.gateThreshold.exchange (api->GetInputGate());
    // The knob covers 0 to 20 dB, so 10 dB is stored as 0.5, and Process multiplies by 20 again.
    SetParameter (gainParameter, std::clamp (api->GetInputGain(), 0.0f, 20.0f) / 20.0f);
    SetParameter (gateParameter, std::clamp (api->GetInputGate(), 0.0f, 1.0f));

    captionTexture = api->CreateTexture (1);
    reelTexture = api->CreateTexture (1);
    if (captionTexture != nullptr)
    {
        const Style* style = GetStyle();
        const Style standard;
        const Style& s = style != nullptr ? *style : standard;
        captionTexture->SetColour (CaptionGrey (s.backgroundLevel));
        captionTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        captionTexture->SetColour (CaptionGrey (s.textLevel));
        captionTexture->DrawText ("TRACKING MODEL", 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

void Tavrel31Module::SetParameter (int32_t index, float value)
{
    if (sources != nullptr)
        StoreModulationValue (sources[index], value);
}

std::string Tavrel31Module::PolyphonySelector::ItemText (int32_t item)
{
    static const char* const names[] = { "Monophonic", "No Bends", "Expressive", "Flash" };
    return item >= 0 && item < 4 ? names[item] : "-";
}

void Tavrel31Module::PolyphonySelector::DoAction (int32_t item)
{
    // Shares its order with the first three names in ItemText, so the two lists must change
    // together: item 1, "No Bends", loads RY20. Item 3 is this module and does nothing.
    static const char* const models[] = { "Monophonic", "RY20", "RY30" };
    if (item < 0 || item > 2)
        return;
    pending.store (true);
    module.api->LoadPlugin (nullptr, 6, std::string ("Tavrel 3 { model : ") + models[item] + " }");
}

std::string Tavrel31Module::GainText (float v)
{
    char text[8] {};
    // Values from 0 to 20 with the unit need at most four characters and the terminator; snprintf
    // cuts off anything longer.
    std::snprintf (text, sizeof (text), "%ddB", (int) std::floor ((double) v * 20.0 + 0.5));
    return text;
}

void Tavrel31Module::Prepare (bool, int32_t sampleRate, int32_t)
{
    core.Configure (sampleRate);
    dcBlocker.Prepare (sampleRate);
}

SkelmorFrame* Tavrel31Module::Process (AudioBlock* audio, SkelmorFrame*, bool*)
{
    if (clearPending.exchange (false))
    {
        core.ClearState();
        dcBlocker.Reset();
    }
    // The knobs act every block: the gate is the onset threshold, the gain scales what the core hears.
    core.gateThreshold.store (GetParameterValue (gateParameter, true), std::memory_order_relaxed);
    // A knob at 0.5 gives 10 dB, a factor of about 3.16.
    const float dB = 20.0f * GetParameterValue (gainParameter, true);
    const float gain = std::pow (10.0f, dB / 20.0f);

    // Stays 0 when there is no audio. The core still runs, with no samples, so a frame comes back
    // either way.
    int32_t count = 0;
    if (audio != nullptr)
    {
        MonoBuffer* mono = audio->GetMono();
        // The upper limit is the size of input, which the loop fills; the block's own samples stay
        // unchanged.
        count = std::clamp (audio->count, 0, AudioBlock::maxSamples);
        for (int32_t i = 0; i < count; ++i)
            input[i] = gain * mono->samples[i];
        dcBlocker.Process (0, input, count);
    }
    SkelmorFrame& frame = core.Analyse (input, count);

    OutputNoteSummary summary;
    SummarizeOutputNotes (summary, &frame);
    outputSummary.Store (summary);
    return &frame;
}

void Tavrel31Module::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    switch (index)
    {
        case 0:
            texture->DrawParameterKnob (highlight, style, "?", nullptr, 0, v);
            break;
        case gainParameter:
            // The temporary string lives until the call returns, so the pointer is valid only
            // during the drawing.
            texture->DrawParameterKnob (highlight, style, "INPUT GAIN", GainText (v).c_str(), 21, v);
            break;
        case gateParameter:
            texture->DrawParameterKnob (highlight, style, "GATE", nullptr, 101, v);
            break;
        default:
            VeskModule::DrawParameter (index, texture, highlight);
            break;
    }
}

void Tavrel31Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);

    // The tracking-model reel is the way back to the other models.
    Sprite caption;
    SubSprite (caption, area, 0.02f, 0.61f, 0.96f, 0.05f);
    QueueTextured (loop, caption, captionTexture);
    Sprite reel;
    SubSprite (reel, area, 0.02f, 0.66f, 0.96f, 0.08f);
    PlaceSlotMachineSelector (trackingModelSelector, &loop, reel, reelTexture, mouse, GetStyle(), -1);

    // The standard knob widgets of the two parameters the face shows.
    for (const auto& [index, x] : { std::pair { gainParameter, 0.0f }, std::pair { gateParameter, 0.5f } })
    {
        Sprite knob;
        SubSprite (knob, area, x, 0.77f, 0.5f, 0.22f);
        // Squared before the mouse is handled, so the area that answers the pointer is the area
        // drawn.
        knob = FitSquare (knob);
        HandleKnobMouse (*this, knob, index, mouse);
        QueueTextured (loop, knob, parameterTextures[index]);
    }
}

PanelSize Tavrel31Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}
