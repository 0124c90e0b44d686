/*
 * Averages the recent pitch of up to six voices on the processing side and draws each average as a
 * vertical line on the render side. Process writes the results into atomics and passes the frame
 * on; DrawOverlay reads them back and turns pitch into position, width and colour. The processor
 * at the end builds the module and prepares its title texture.
 */
#include "trackers/modules/PolyTunerModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

PolyTunerModule::PolyTunerModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi)
{
}

PolyTunerModule::~PolyTunerModule() = default;

SkelmorFrame* PolyTunerModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
{
    // Without a frame the values published last stay on display.
    if (frame == nullptr)
        return frame;

    const int32_t notes = std::clamp (frame->count, 0, maxNotes);
    float sum = 0.0f;
    for (int32_t i = 0; i < notes; ++i)
    {
        const auto& voice = frame->voices[i];
        // A voice of age 0 has not been pushed yet by its writer; its newest entry is all there is.
        const int32_t n = std::clamp (voice.age, 1, pitchWindow);
        float total = 0.0f;
        // Walks back from the newest entry, so a voice of age 5 averages 5 entries and one of age
        // 100 the newest 18. The lower limit of 1 on n also keeps the division below valid.
        for (int32_t back = 0; back < n; ++back)
            total += HistoryValue (voice.pitch, voice.pitchHead, back);
        const float noteLevel = std::max (voice.NewestPressure(), 1.0f);
        meanPitch[(size_t) i].store (total / (float) n, std::memory_order_relaxed);
        level[(size_t) i].store (noteLevel, std::memory_order_relaxed);
        sum += noteLevel;
    }
    levelSum.store (sum, std::memory_order_relaxed);
    // Stored after the values, so a reader that sees the new count also sees the entries it
    // covers.
    count.exchange (notes);
    return frame;
}

float PolyTunerModule::LinePosition (float pitch, int32_t lowestNote)
{
    // Spreads 40 semitones over 0.8 of the width, starting at 0.1. With a lowest note of 40, pitch
    // 40 stands at 0.1 and pitch 64 at 24 * 0.02 + 0.1 = 0.58.
    return (pitch - (float) lowestNote) * 0.8f / 40.0f + 0.1f;
}

float PolyTunerModule::LineWidth (float pitch)
{
    // A pitch of 40.25 gives 0.25 * 5 + 0.05 = 1.3; an exact semitone keeps the thin 0.05 and the
    // widest line, halfway between two, is 2.55.
    return std::abs (pitch - std::round (pitch)) * 5.0f + 0.05f;
}

void PolyTunerModule::DrawOverlay (const Sprite& area, const MouseState&, RenderLoop& loop)
{
    if (titleTexture != nullptr)
    {
        titleTexture->SetSize (area.w, area.h);
        auto& layer = loop.layers[loop.currentLayer == 1 ? 1 : 0];
        layer.push_back ({ area.x, area.y, area.w, area.h, titleTexture, 1.0f, area.kind, loop.currentColour });
    }

    const int32_t lowest = api->GetStringTuning (0);
    const int32_t notes = std::clamp (count.load(), 0, maxNotes);
    const uint32_t colour = loop.currentColour;
    for (int32_t i = 0; i < notes; ++i)
    {
        const float p = GetMeanPitch (i);
        const float x = LinePosition (p, lowest);
        // Written as a negation so that a NaN position is skipped as well.
        if (! (x > 0.0f && x < 1.0f))
            continue;
        float* points = linePoints[i];
        points[0] = x;
        points[1] = 0.0f;
        points[2] = x;
        points[3] = 1.0f;
        loop.currentColour = PitchClassColour (p, 255);
        loop.DrawPolyline (area, points, 2, LineWidth (p), 0.0f, 1.0f, false);
    }
    // The loop's colour is shared drawing state, so the value found on entry goes back after the
    // lines have changed it.
    loop.currentColour = colour;
}

void PolyTunerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == 0)
        DrawParameterKnob (index, texture, highlight, "...", false);
    else if (index == 1)
        SkelmorModule::DrawParameter (index, texture, highlight);
}

PanelSize PolyTunerModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 0.0f;
    size.colour = 0xff000000;
    return size;
}

PolyTunerProcessor::PolyTunerProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Poly Tuner", hostId)
{
    auto* tuner = new PolyTunerModule (moduleApi);
    module = tuner;

    tuner->titleTexture = moduleApi.CreateTexture (1);
    if (tuner->titleTexture != nullptr)
    {
        const Style* style = moduleApi.GetStyle();
        const float brightness = style != nullptr ? style->backgroundLevel : Style {}.backgroundLevel;
        // One grey level, repeated in all three colour bytes by the multiplication: a brightness
        // of 0.1 gives 0.2 * 255 = 51, so the colour is 0xff333333.
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (brightness + 0.1f, 0.0f, 1.0f));
        tuner->titleTexture->SetColour (0xff000000u | g * 0x010101u);
        // A strip along the top: over the whole overlay the title was fitted to its height and cut to "P...".
        tuner->titleTexture->DrawText ("Poly Tuner", 1, 1, 0.02f, 0.01f, 0.96f, 0.07f);
    }
}
