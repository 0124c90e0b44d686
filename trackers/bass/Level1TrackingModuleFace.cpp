/*
 * Draws the bass tracker's panel and passes knob moves on to the audio interface. Render works
 * from values the analysis publishes, the input level, the template level and the note summary,
 * and does not touch the analysis itself. The order of its drawing matters, since the colour set
 * for an open gate applies to what is queued after it.
 */
#include "trackers/bass/Level1TrackingModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr uint32_t gateOpenColour = 0xff808080;
}

std::string Level1TrackingModule::GainText (float v)
{
    char text[8] {};
    // Floor after adding a half rounds negative values to the nearest, where a plain cast would
    // cut towards zero: 0.01 is -9.8 dB and prints as "-10dB".
    std::snprintf (text, sizeof (text), "%ddB", (int) std::floor ((double) v * 20.0 - 10.0 + 0.5));
    return text;
}

PanelSize Level1TrackingModule::GetPanelSize (int32_t, int32_t)
{
    return TrackerFaceParts::Panel();
}

void Level1TrackingModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    TrackerFaceParts::DrawMaker (headerTexture);
}

void Level1TrackingModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture != nullptr)
        TrackerFaceParts::DrawKnob (*texture, index, GetParameterValue (index, false), highlight, GetStyle(), GainText);
}

void Level1TrackingModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    Style* style = GetStyle();
    PlaceSlotMachineSelector (polyphonySelector, &loop, SubSprite (area, 0.15f, 0.59f, 0.7f, 0.07f), reelTexture, mouse,
                              style, -1);

    const float level = inputLevel.load();
    // Silence is kept away from the logarithm, and levels under -60 dB rest at 0: a level of 0.1
    // is -20 dB, giving 40 and so two thirds of the meter.
    const float meter = level > 0.0f ? std::max (20.0f * std::log10 (level), -60.0f) + 60.0f : 0.0f;
    const Sprite gainKnob = FitSquare (SubSprite (area, 0.0f, 0.77f, 0.5f, 0.22f));
    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (20.0f * GetParameterValue (gainParameter, false) - 10.0f);
    QueueTextured (loop, gainKnob, parameterTextures[gainParameter], meter / 60.0f);

    // Everything from the GATE knob on turns grey while the input's template level stands above the gate.
    const float indicator = templateLevel.load();
    if (indicator > GateThreshold (GetParameterValue (gateParameter, false)))
        loop.currentColour = gateOpenColour;

    const Sprite gateKnob = FitSquare (SubSprite (area, 0.5f, 0.77f, 0.5f, 0.22f));
    if (HandleKnobMouse (*this, gateKnob, gateParameter, mouse))
        api->SetInputGate (GetParameterValue (gateParameter, false));
    // Five times the level undoes GateThreshold's factor of 0.2, so meter and knob share a scale:
    // a level of 0.1 reads 0.5, and 0.1 is the threshold of a knob at 0.5.
    QueueTextured (loop, gateKnob, parameterTextures[gateParameter], 5.0f * indicator);

    const Sprite display = SubSprite (area, 0.0f, 0.1f, 1.0f, 0.44f);
    const OutputNoteSummary summary = noteSummary.Load();
    DrawStringMeters (api->GetInstrument(), *this, display, GetLowestNote(), summary.pitch, summary.pressure,
                      summary.count, meterPointsA, meterPointsB, loop);

    // The picture is drawn once, as pictureState starts at -1 and becomes 0 here; without a
    // texture it stays at -1 and nothing is drawn.
    if (pictureState != 0 && pictureTexture != nullptr)
    {
        pictureState = 0;
        pictureTexture->Clear();
        const int32_t wanted = api->GetInstrument();
        const float b = style != nullptr ? style->backgroundLevel : Style {}.backgroundLevel;
        if (wanted == 20 || wanted == 10)
        {
            const bool flat = style != nullptr && style->flatLook != 0;
            pictureTexture->DrawBuiltInShape (20, 0.1f, 0.11f, 1.0f, 0.78f, 0.0f, 0.0f, flat ? b - 0.05f : b - 0.1f);
        }
        else
            pictureTexture->DrawBuiltInShape (2, 0.0f, 0.18f, 1.0f, -0.78f, 0.0f, 0.0f, b - 0.1f);
    }
    QueueTextured (loop, display, pictureTexture, 0.0f);
}
