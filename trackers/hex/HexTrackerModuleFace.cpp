/*
 * Draws the module's face and turns mouse input into settings, once per Render call. It shares no
 * locks with the analysis: levels, scores and the note summary come from values the hop publishes,
 * and choices go back through atomics or the module API. The layout depends on two switches,
 * whether a hexaphonic input is present and whether the channels are being configured. Positions
 * are fractions of the panel area, so regions that must not overlap have to be kept apart by hand.
 */
#include "trackers/hex/HexTrackerModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // RGB 48, 80, 144 with the red in the low byte.
    constexpr uint32_t knobColour = 0xff905030;

    // Rejects a click while mouseTaken is set, even inside the area.
    bool Clicked (const MouseState& mouse, const Sprite& area)
    {
        return mouse.clicked > 0 && mouse.mouseTaken == 0 && MouseInside (mouse, area);
    }

    // A loop that is not a RenderComponent has no named views to open, so the click is then
    // ignored.
    void OpenAudioDevices (RenderLoop& loop, int32_t host)
    {
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->OpenNamedView ("AudioDevices", host);
    }

    // Rows step by 0.07 and are drawn 0.06 high, leaving a gap of 0.01. String 0 sits at 0.543 and
    // string 5 at 0.193; string 0's row ends at 0.603, just short of the statistics at 0.61.
    float RowOf (int32_t string)
    {
        return 0.543f - 0.07f * (float) string;
    }
}

// Renders the text again only when the figure differs from the one last drawn. The shown values
// start at -1, so a first figure of 0 is still drawn.
void HexTrackerModule::DrawStatistic (Texture* texture, int32_t& shown, int32_t figure, const char* unit)
{
    if (texture == nullptr || figure == shown)
        return;
    shown = figure;
    static const Style standard;
    const Style* style = GetStyle();
    const float level = std::clamp ((style != nullptr ? *style : standard).valueLevel + 0.1f, 0.0f, 1.0f);
    // The same grey goes into all three colour bytes: a valueLevel of 0.5 gives level 0.6, g = 153
    // and the colour 0xff999999.
    const auto g = (uint32_t) std::lround (255.0f * level);
    texture->Clear();
    texture->SetColour (0xff000000u + g * 0x010101u);
    texture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture->SetColour (0xff000000u);
    texture->DrawText ((std::to_string (figure) + unit).c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void HexTrackerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // Zero at first and again after ReleaseAnalysis; until a rate is set the panel shows what the
    // base class draws and takes no clicks here.
    if (sampleRate.load() == 0)
        return;
    const Style* style = GetStyle();

    if (Clicked (mouse, SubSprite (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        OpenTrackerSelector (*api, loop);

    const Sprite status = SubSprite (area, 0.01f, 0.17f, 0.4f, 0.08f);
    if (hexInputPresent.load())
    {
        QueueTextured (loop, status, configureTexture, 1.0f);
        if (Clicked (mouse, status))
            configureMode.store (! configureMode.load());
    }
    else
    {
        QueueTextured (loop, status, noticeTexture, 1.0f);
        if (Clicked (mouse, status))
            OpenAudioDevices (loop, api->GetHostId());
    }

    // Read after the status click above, so a toggle changes the layout in the same pass.
    const bool configuring = configureMode.load();
    for (int32_t s = 0; s < stringCount; ++s)
    {
        // The channel reels lie inside the meter display, so they are drawn in configure mode and
        // the meters outside it. The tuning reels are there in both.
        if (configuring)
            PlaceSlotMachineSelector (*channelSelectors[(size_t) s], &loop,
                                      SubSprite (area, 0.5f, RowOf (s), 0.25f, 0.06f), channelTextures[(size_t) s],
                                      mouse, style, -1);
        PlaceSlotMachineSelector (*tuningSelectors[(size_t) s], &loop, SubSprite (area, 0.75f, RowOf (s), 0.25f, 0.06f),
                                  tuningTextures[(size_t) s], mouse, style, -1);
    }

    if (! configuring)
    {
        // The hop updates openNotes when a retuned tracker takes over, so the meters are drawn for
        // the tuning in use, not for one just chosen on the reels.
        const Sprite display = SubSprite (area, 0.0f, 0.1f, 1.0f, 0.44f);
        const OutputNoteSummary summary = GetNoteSummary();
        DrawStringMeters (10, *this, display, openNotes[0].load(), summary.pitch, summary.pressure, summary.count,
                          meterLines, meterShapes, loop);
        QueueTextured (loop, display, headerMarkTexture, 1.0f);
    }

    loop.currentColour = knobColour;

    const Sprite dynamicsKnob = FitSquare (SubSprite (area, 0.0f, 0.55f, 0.5f, 0.22f));
    if (HandleKnobMouse (*this, dynamicsKnob, dynamicsParameter, mouse))
        api->SetInputDynamics (GetParameterValue (dynamicsParameter, false));
    QueueTextured (loop, dynamicsKnob, parameterTextures[dynamicsParameter],
                   GetParameterValue (dynamicsParameter, false));
    RegisterParameterArea (*this, 0, dynamicsParameter, dynamicsKnob);

    const Sprite gateKnob = FitSquare (SubSprite (area, 0.5f, 0.77f, 0.5f, 0.22f));
    if (HandleKnobMouse (*this, gateKnob, gateParameter, mouse))
    {
        api->SetInputGate (GetParameterValue (gateParameter, false));
        // The figures gathered so far belong to the old gate, so they start afresh with the new
        // one.
        ClearStatistics();
    }
    // The hop multiplies the knob value by 4 to get its gate and the best score by 0.25 to get
    // this meter, so both share a scale: a knob at 0.3 means a gate of 1.2, and a score of 1.2
    // reads 0.3.
    QueueTextured (loop, gateKnob, parameterTextures[gateParameter], gateMeter.load());
    RegisterParameterArea (*this, 0, gateParameter, gateKnob);

    const Sprite gainKnob = FitSquare (SubSprite (area, 0.0f, 0.77f, 0.5f, 0.22f));
    // Maps 0, 0.5 and 1 to -20, 0 and +20 dB. The hop repeats this formula, so the two must change
    // together.
    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (40.0f * GetParameterValue (gainParameter, false) - 20.0f);
    float loudest = 0.0f;
    for (const auto& level : stringInputLevel)
        loudest = std::max (loudest, level.load());
    // Shows the loudest of the six strings, doubled: an input level of 0.5 already reads 1.
    QueueTextured (loop, gainKnob, parameterTextures[gainParameter], 2.0f * loudest);
    RegisterParameterArea (*this, 0, gainParameter, gainKnob);

    DrawStatistic (latencyTexture, shownLatency, LatencyFigure(), "ms");
    DrawStatistic (shortNoteTexture, shownShortNotes, ShortNoteFigure(), "%");
    DrawStatistic (trackedShareTexture, shownTrackedShare, TrackedShareFigure(), "%");
    QueueTextured (loop, SubSprite (area, 0.50625f, 0.61f, 0.2375f, 0.07f), latencyTexture, 1.0f);
    QueueTextured (loop, SubSprite (area, 0.50625f, 0.69f, 0.2375f, 0.07f), trackedShareTexture, 1.0f);
    QueueTextured (loop, SubSprite (area, 0.75625f, 0.69f, 0.2375f, 0.07f), shortNoteTexture, 1.0f);

    const Sprite tracking = SubSprite (area, 0.02f, 0.46f, 0.5f, 0.08f);
    PlaceSlotMachineSelector (trackingSelector, &loop, tracking, trackingTexture, mouse, style, -1);
    // Once: the views would otherwise stay shut for as long as a switch that did not happen is remembered.
    if (trackingSelector.switchRequested.exchange (false))
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->CloseAllViews();
    if (MouseInside (mouse, tracking))
        api->SetStatusText ("Default hexaphonic tracking", true);

    const Sprite inputMode = SubSprite (area, 0.06f, 0.35f, 0.5f, 0.06f);
    PlaceButton (loop, inputMode, modeLabel.load(), MouseInside (mouse, inputMode));
    if (Clicked (mouse, inputMode))
        OpenAudioDevices (loop, 0);
}
