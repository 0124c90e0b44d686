/*
 * Drops notes struck more softly than a threshold knob asks. BeginBlock turns the knob into strike
 * units for Passes to compare with, NoticeVoice gathers the hardest strike, and EndBlock publishes
 * it for Render to light the knob. The threshold and the running maximum are plain fields used by
 * the block calls; the atomic strikeLevel carries the result to other threads.
 */
#include "modules/notes/StrikeFilterModule.h"
#include "modules/framework/ModuleParameterText.h"

#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>

StrikeFilterModule::StrikeFilterModule (ModuleAPI& moduleApi, const LoadData& saved) : NoteFilterModule (moduleApi)
{
    if (sources != nullptr)
        StoreModulationValue (sources[thresholdParameter], 0.5f);
    // The default threshold is stored before this call, so it cannot overwrite a value loaded from
    // the saved state.
    FinishConstruction (saved);
}

bool StrikeFilterModule::BeginBlock()
{
    // A knob at 0.5 gives 64, and a strike of exactly 64 still passes.
    blockThreshold = 128.0f * AudioValue (thresholdParameter);
    blockLevel = 0.0f;
    return true;
}

void StrikeFilterModule::NoticeVoice (const SkelmorFrame::Voice& voice)
{
    // With the level as first argument, std::max keeps it when the strike is not a number.
    blockLevel = std::max (blockLevel, voice.strike / 128.0f);
}

void StrikeFilterModule::EndBlock()
{
    // One store per block, so a reader never sees a maximum that is still being built.
    strikeLevel.store (blockLevel, std::memory_order_relaxed);
}

bool StrikeFilterModule::Passes (const SkelmorFrame::Voice& voice)
{
    // A strike that is not a number fails the comparison and is dropped.
    return voice.strike >= blockThreshold;
}

void StrikeFilterModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index != thresholdParameter)
    {
        if (index == enableParameter)
            SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    if (texture != nullptr)
        texture->DrawParameterKnob (true, GetStyle(), "THRESHOLD", "THRESHOLD", 0, GetParameterValue (index, false));
}

void StrikeFilterModule::SaveRuleSettings (ByteBuffer& writer)
{
    const float t = SavedKnobValue (*this, thresholdParameter);
    // The text holds a whole strike: a knob at 0.3 gives floor(38.4 + 0.5) = 38, and 38 / 128 =
    // 0.297 is what gets marked as saved.
    const auto from = (int32_t) std::floor (128.0f * t + 0.5f);
    AppendIntLine (writer, "from : ", from, true);
    MarkSteppedModuleParameterSaved (*this, thresholdParameter, std::clamp ((float) from / 128.0f, 0.0f, 1.0f));
}

void StrikeFilterModule::LoadRuleSetting (const TextTreeNode& node)
{
    // A saved 38 becomes 0.297, which saves as 38 again; numbers outside 0..128 are clamped to the
    // knob's ends.
    if (node.name == "from" && sources != nullptr)
        StoreModulationValue (sources[thresholdParameter],
                              std::clamp ((float) ReadSingleInteger (node) / 128.0f, 0.0f, 1.0f));
}

void StrikeFilterModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    PlaceKnob (*this, area, mouse, thresholdParameter, 0.0f, 0.38f, 1.0f, 0.27f, StrikeLevel());
    Sprite toggle;
    SubSprite (toggle, area, 0.0f, 0.705f, 1.0f, 0.29f);
    PlaceToggle (*this, toggle, parameterTextures[enableParameter], enableParameter, PassingCount() > 0 ? 1.0f : 0.0f,
                 ' ', mouse);
    RegisterParameterArea (*this, 0, enableParameter, toggle);
}

StrikeFilterProcessor::StrikeFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : BeforeInstrumentProcessor (motherApi, "Strike Filter", hostId)
{
    module = new StrikeFilterModule (moduleApi, state);
}
