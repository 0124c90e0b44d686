/*
 * Draws the cello tracker's panel, handles its knobs and shows help for the knob under the mouse.
 * Render takes its meters from atomics and the note summary that the audio side publishes, and
 * sends gain and gate moves on to the interface. The help texture is painted only when the hovered
 * knob changes, but it is queued every frame.
 */
#include "trackers/cello/BaseTrackerModule.h"

#include "modules/framework/PanelWidgets.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/highway/DFTModule.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t hotInputColour = 0xff4040d0;

    uint32_t Grey (float level)
    {
        // Clamping keeps the value within one byte, so no channel spills into the next: 0.5 gives
        // 128 and the colour 0xff808080.
        const auto g = static_cast<uint32_t> (std::lround (255.0f * std::clamp (level, 0.0f, 1.0f)));
        return 0xff000000u | (g << 16) | (g << 8) | g;
    }
}

std::string BaseTrackerModule::GainText (float v)
{
    return std::to_string (static_cast<int32_t> (std::floor (20.0 * v + 0.5))) + "dB";
}

PanelSize BaseTrackerModule::GetPanelSize (int32_t, int32_t)
{
    return TrackerFaceParts::Panel();
}

void BaseTrackerModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    TrackerFaceParts::DrawMaker (headerTexture);
    if (noteTracker != nullptr)
        noteTracker->DrawHeader (newTitle);
}

void BaseTrackerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture != nullptr)
        TrackerFaceParts::DrawKnob (*texture, index, GetParameterValue (index, false), highlight, GetStyle(), GainText);
}

void BaseTrackerModule::DrawHelp (int32_t knob)
{
    if (helpTexture == nullptr)
        return;
    // Where GetStyle gives none, a default style serves, built once and kept for later calls.
    static const Style standard;
    const Style* style = GetStyle();
    const Style& s = style != nullptr ? *style : standard;
    helpTexture->Clear();
    const char* text = knob == gainParameter ? gainHelp : knob == gateParameter ? gateHelp
                     : knob == noiseFloorParameter ? noiseFloorHelp : nullptr;
    // Knob 0 has no text and falls through to the instrument picture.
    if (text != nullptr)
    {
        helpTexture->SetColour (Grey (s.valueLevel));
        helpTexture->DrawRectangle (0.0f, 0.2f, 1.0f, 0.8f, 0.0f);
        helpTexture->SetColour (Grey (s.backgroundLevel));
        helpTexture->DrawText (text, 7, 1, 0.0f, 0.2f, 1.0f, 0.6f);
    }
    else
        helpTexture->DrawBuiltInShape (instrument == 10 || instrument == 20 ? 1 : 2, 0.0f, 0.18f, 1.0f, -0.78f, 0.0f,
                                       0.0f, s.valueLevel - 0.1f);
}

void BaseTrackerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);

    // A click opens the selector only in the top 11 percent of the panel and only while mouseTaken
    // is still 0.
    if (mouse.clicked > 0 && mouse.mouseTaken == 0 && MouseInside (mouse, SubSprite (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        OpenTrackerSelector (*api, loop);

    // The reel follows the range however it was set: by the reel, a loaded patch or the tracker selector.
    if (instrument == 30 || instrument == 100)
        PlaceSlotMachineSelector (lowestNoteSelector, &loop, SubSprite (area, 0.61f, 0.6f, 0.33f, 0.11f), reelTexture,
                                  mouse, GetStyle(), lowestNoteSelector.Current());

    const Sprite gainKnob = FitSquare (SubSprite (area, 0.0f, 0.55f, 0.5f, 0.22f));
    const Sprite gateKnob = FitSquare (SubSprite (area, 0.5f, 0.77f, 0.5f, 0.22f));
    const Sprite floorKnob = FitSquare (SubSprite (area, 0.0f, 0.77f, 0.5f, 0.22f));

    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (20.0f * GetParameterValue (gainParameter, false));
    const float level = inputLevel.load();
    // The -1000 stands for silence: it avoids the logarithm of 0 and cannot pass the -6 dB test
    // below.
    const float levelDb = level > 0.0f ? 20.0f * std::log10 (level) : -1000.0f;
    QueueTextured (loop, gainKnob, parameterTextures[gainParameter],
                    level > 0.0f ? (std::max (levelDb, -60.0f) + 60.0f) / 60.0f : 0.0f);
    // The colour changes after the gain knob is queued, so the warning tints what follows it; -6
    // dB is a level of about 0.5.
    if (levelDb > -6.0f)
        loop.currentColour = hotInputColour;

    if (HandleKnobMouse (*this, gateKnob, gateParameter, mouse))
        api->SetInputGate (GetParameterValue (gateParameter, false));
    const float indicator = noteTracker != nullptr ? noteTracker->indicator.load (std::memory_order_relaxed) : 0.0f;
    QueueTextured (loop, gateKnob, parameterTextures[gateParameter], indicator);

    HandleKnobMouse (*this, floorKnob, noiseFloorParameter, mouse);
    const float floorLevel = spectrumModule != nullptr ? spectrumModule->peakLevelDb.load (std::memory_order_relaxed) : -100.0f;
    // A peak of -90 dB reads 0 and one of -70 dB reads 1, the span of the noise floor knob, so
    // meter and knob can be compared directly.
    QueueTextured (loop, floorKnob, parameterTextures[noiseFloorParameter], (floorLevel + 90.0f) / 20.0f);

    const Sprite display = SubSprite (area, 0.0f, 0.1f, 1.0f, 0.44f);
    const OutputNoteSummary summary = noteSummary.Load();
    // The meters start an octave under the range: a lowest note of 36 passes 24.
    DrawStringMeters (instrument, *this, display, lowestNote.load() - 12, summary.pitch, summary.pressure,
                      summary.count, meterPointsA, meterPointsB, loop);

    // No knob has index 0, so 0 can mean that none is hovered.
    int32_t hovered = 0;
    for (const auto& [knob, square] : { std::pair { gainParameter, gainKnob }, std::pair { gateParameter, gateKnob },
                                        std::pair { noiseFloorParameter, floorKnob } })
        if (MouseInside (mouse, square))
            hovered = knob;
    // shownHelp starts at -1, which no hover result equals, so the first frame always calls
    // DrawHelp.
    if (hovered != shownHelp)
    {
        shownHelp = hovered;
        DrawHelp (hovered);
    }
    QueueTextured (loop, display, helpTexture, 0.0f);
}
