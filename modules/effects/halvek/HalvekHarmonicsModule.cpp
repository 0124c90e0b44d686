/*
 * Offers eight level sliders while leaving notes and audio unchanged. ObserveFrame keeps a copy of
 * one voice from each frame, SliderValue evaluates a slider's modulation for that voice, and
 * Render places the handles at the results. What the face shows therefore depends on the last
 * frame observed.
 */
#include "modules/effects/halvek/HalvekHarmonicsModule.h"

#include "modules/effects/halvek/HarmonicSliders.h"
#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/LoadData.h"
#include "ui/render/Texture.h"

#include <algorithm>

HalvekHarmonicsModule::HalvekHarmonicsModule (ModuleAPI& moduleApi)
    : SkelmorModule (moduleApi), grooveTexture (api->CreateTexture (1)), stripTexture (api->CreateTexture (1))
{
}

void HalvekHarmonicsModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

SkelmorFrame* HalvekHarmonicsModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    // The caller's frame stays untouched, and the returned pointer refers to a member that the
    // next call overwrites. The test avoids copying output onto itself when it comes back in as
    // the input.
    if (in != &output)
        output = *in;
    return &output;
}

SkelmorFrame* HalvekHarmonicsModule::ProcessBlock (AudioBlock*, SkelmorFrame* frame, bool*)
{
    return frame;
}

void HalvekHarmonicsModule::ObserveFrame (SkelmorFrame* frame)
{
    // Cleared first, so that a null or empty frame doesn't leave the last note on the face.
    leadVoice = SkelmorFrame::Voice {};
    if (frame == nullptr)
        return;
    float best = 0.0f;
    for (int32_t v = 0; v < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++v)
    {
        // Lifting pressures to at least 1 lets the first voice beat the initial 0 even at no
        // pressure, and the strict test keeps the earlier of equals. Pressures 0.5, 0.8, 3 and 3
        // count as 1, 1, 3 and 3, so the third voice leads.
        const float pressure = std::max (frame->voices[v].NewestPressure(), 1.0f);
        if (pressure > best)
        {
            best = pressure;
            leadVoice = frame->voices[v];
        }
    }
}

float HalvekHarmonicsModule::SliderValue (int32_t i)
{
    float v = 0.0f;
    // The note's position grows by 128 per step of age, from 0: age 1 gives 0 and age 3 gives 256.
    // A failed evaluation returns 0, whatever it left in v.
    if (sources == nullptr
        || ! EvaluateModulationSourceForNote (&sources[firstLevelParameter + i], &leadVoice, &v, 1,
                                              (leadVoice.age - 1) * 128, (float) sampleRate,
                                              (float) PublishedBeatClock (api->GetBlockCounterAddress())))
        return 0.0f;
    return v;
}

void HalvekHarmonicsModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    static constexpr const char* intervals[levelCount] = { "Root", "Oct", "Fifth", "Oct", "Third", "Fifth", "b7th",
                                                           "Highs" };
    DrawHarmonicHeader (*this, intervals, "H8+.", 0.0f, 0.125f, 0.43f, 0.64f);
    DrawSliderGroove (grooveTexture);
}

void HalvekHarmonicsModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture != nullptr && index >= firstLevelParameter && index < firstLevelParameter + levelCount)
        DrawSliderHandle (*texture, GetStyle(), highlight);
    else
        VeskModule::DrawParameter (index, texture, highlight);
}

void HalvekHarmonicsModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite strip;
    SubSprite (strip, area, 0.0f, 0.11f, 1.0f, 0.11f);
    strip.meter = 1.0f;
    QueueTextured (loop, strip, stripTexture);

    Sprite sliders;
    SubSprite (sliders, area, 0.0f, 0.2f, 1.0f, 0.44f);
    for (int32_t i = 0; i < levelCount; ++i)
    {
        const Sprite column = HarmonicSliderColumn (sliders, 0.02f * area.w, 0.96f * area.w, i);
        // The change flag can be ignored here, as this module has no program holding a second copy
        // of the value.
        PlaceHarmonicSlider (*this, column, firstLevelParameter + i, SliderValue (i), grooveTexture, mouse, loop, true);
    }
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

PanelSize HalvekHarmonicsModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 3.0f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
HalvekHarmonicsProcessor::HalvekHarmonicsProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Harmonics", "Harmonics", hostId)
{
    auto* harmonics = new HalvekHarmonicsModule (moduleApi);
    module = harmonics;
    // Parameters 1 to 8 are the levels, and 9 to 11 get the same middle value. This comes before
    // LoadSavedState so that saved values have the last word.
    for (int32_t p = 1; p <= 11; ++p)
        moduleApi.SetParameterValue (moduleApi.GetHostId(), p, 0.5f);
    harmonics->LoadSavedState (state);
}
