/*
 * Retunes each string by its own semitones and cents, along two paths. For notes,
 * ComputeVoiceShift and TransformVoice are the hooks of VoiceTransformerModule that move the key
 * and apply the exact shift; for eight-channel audio, Process adds the shift to the block's plane.
 * Both paths take it from Shift, which reads the audio-side knobs. The same step functions serve
 * sound, display and saving, so the number drawn on a knob is rounded by the same rule as the one
 * heard.
 */
#include "modules/notes/StringRetuningModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/StepKnob.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    // floor(scale v + offset + 0.5) with the product rounded to single precision first.
    int32_t RetuningStep (float v, double scale, double offset)
    {
        // Adding 0.5 before the floor rounds to the nearest step, halves upwards. For semitones v
        // = 0.75 gives 48 * 0.75 - 24 = 12; for cents v = 0.6 gives 100 * 0.6 - 50 = 10.
        return (int32_t) std::floor ((float) (scale * v + offset) + 0.5f);
    }

    // Knob 0..1 to -24..24, with 0.5 as no shift.
    int32_t SemitonesStep (float v)
    {
        return RetuningStep (v, 48.0, -24.0);
    }

    // Knob 0..1 to -50..50, with 0.5 as no shift.
    int32_t CentsStep (float v)
    {
        return RetuningStep (v, 100.0, -50.0);
    }

    // Gives one line of settings text, such as "semitones : [0,0,0,0,0,-2]" and a line break.
    std::string StepList (const char* key, const int32_t* values, int32_t count)
    {
        std::string line = std::string (key) + " : [";
        for (int32_t k = 0; k < count; ++k)
            line += (k > 0 ? "," : "") + std::to_string (values[k]);
        return line + "]\n";
    }
}

StringRetuningModule::StringRetuningModule (ModuleAPI& moduleApi) : VoiceTransformerModule (moduleApi) {}

// The string must be 0..5, which the callers ensure: string 6 would read parameter 8 + 6 = 14, the
// first cents knob.
int32_t StringRetuningModule::Semitones (int32_t string, bool audioSide)
{
    return SemitonesStep (GetParameterValue (firstSemitonesParameter + string, audioSide));
}

int32_t StringRetuningModule::Cents (int32_t string, bool audioSide)
{
    return CentsStep (GetParameterValue (firstCentsParameter + string, audioSide));
}

// 2 semitones and 30 cents give 2.3.
float StringRetuningModule::Shift (int32_t string)
{
    return (float) Cents (string, true) / 100.0f + (float) Semitones (string, true);
}

// The key can move by whole semitones only: a shift of 2.3 adds 2, while 2.5 adds 3 because halves
// round up. Voices without a valid string keep their key.
void StringRetuningModule::ComputeVoiceShift (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& copy)
{
    if (on && input.string >= 0 && input.string < stringCount)
        copy.key += (int32_t) std::floor (Shift (input.string) + 0.5f);
}

void StringRetuningModule::TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held,
                                           float)
{
    // The range test guards Shift, whose parameter index is built from the string. A voice that
    // fails it still goes through ApplyShift, with a shift of 0.
    const bool shifted = on && input.string >= 0 && input.string < stringCount;
    ApplyShift (input, held, shifted ? Shift (input.string) : 0.0f);
}

SkelmorFrame* StringRetuningModule::ProcessNotes (SkelmorFrame* in)
{
    // The base class runs first because the flags below describe the held voices it returns, not
    // the incoming ones.
    SkelmorFrame* held = VoiceTransformerModule::ProcessNotes (in);
    // Cleared before the switch is tested, so turning the module off also puts out the knobs'
    // lights.
    std::fill (std::begin (stringInUse), std::end (stringInUse), uint8_t { 0 });
    if (GetParameterValue (0, true) > 0.5f)
        for (int32_t v = 0; v < held->count; ++v)
            if (const int32_t s = held->voices[v].string; s >= 0 && s < stringCount)
                stringInUse[s] = 1;
    return held;
}

SkelmorFrame* StringRetuningModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // The layout is tested before EightChannelPlane is asked for, as its result is dereferenced
    // without a check.
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels || GetParameterValue (0, true) <= 0.5f)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    plane.pending = true;
    // Added, not assigned, so shifts already in the plane survive: a string at 1.0 with 2.3 from
    // here ends at 3.3.
    for (int32_t k = 0; k < stringCount; ++k)
        plane.stringShift[k] += Shift (k);
    return frame;
}

void StringRetuningModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture == nullptr)
        return;
    const Style* style = GetStyle();
    const float level = std::clamp (style != nullptr ? style->backgroundLevel : Style {}.backgroundLevel, 0.0f, 1.0f);
    // The clamped level becomes one grey byte used for red, green and blue: 0.5 gives 127 and so
    // 0xff7f7f7f. Without the clamp a level above 1 would spill into the neighbouring channels.
    const auto g = (uint32_t) (level * 255.0f);
    headerTexture->DrawTextIn ("SEMITONES   CENTS   ", 0xff000000u | g << 16 | g << 8 | g, 0.0f, 0.55f, 1.0f, 0.4f);
}

void StringRetuningModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == 0)
        SkelmorModule::DrawParameter (index, texture, highlight);
    if (texture == nullptr || sources == nullptr)
        return;
    // 49 and 101 are the step counts of -24..24 and -50..50 with zero included, so they must
    // change along with the step functions.
    if (index >= firstSemitonesParameter && index < firstSemitonesParameter + stringCount)
        DrawStepKnob (*texture, GetStyle(), "SEMITONES",
                      SignedStepText (Semitones (index - firstSemitonesParameter, false)).c_str(), 49,
                      GetParameterValue (index, false));
    else if (index >= firstCentsParameter && index < firstCentsParameter + stringCount)
        DrawStepKnob (*texture, GetStyle(), "CENTS", SignedStepText (Cents (index - firstCentsParameter, false)).c_str(),
                      101, GetParameterValue (index, false));
}

bool StringRetuningModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", 0);
    int32_t semitones[stringCount], cents[stringCount];
    for (int32_t k = 0; k < stringCount; ++k)
    {
        // The steps are taken once and used both for the text and for the marks below, so the two
        // cannot disagree.
        semitones[k] = SemitonesStep (SavedKnobValue (*this, firstSemitonesParameter + k));
        cents[k] = CentsStep (SavedKnobValue (*this, firstCentsParameter + k));
    }
    AppendText (writer, StepList ("semitones", semitones, stringCount).c_str());
    AppendText (writer, StepList ("cents", cents, stringCount).c_str());
    for (int32_t k = 0; k < stringCount; ++k)
    {
        // The inverse of the step functions: 2 semitones give (2 + 24) / 48 = 0.5417, which turns
        // into 2 again.
        MarkSteppedModuleParameterSaved (*this, firstSemitonesParameter + k, ((float) semitones[k] + 24.0f) / 48.0f);
        MarkSteppedModuleParameterSaved (*this, firstCentsParameter + k, ((float) cents[k] + 50.0f) / 100.0f);
    }
    return true;
}

bool StringRetuningModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    const TextTreeNode& node = *state.state;
    // Loads one list into six neighbouring parameters. A key that is absent leaves its knobs
    // alone, and if a key occurs twice the later list is applied over the earlier one.
    const auto loadList = [this, &node] (const char* key, int32_t first, int32_t (*step) (float), int32_t most) {
        if (sources == nullptr)
            return;
        for (int32_t c = 0; c < node.childCount; ++c)
        {
            if (node.children[c] == nullptr || node.children[c]->name != key)
                continue;
            std::vector<int32_t> kept;
            // The knobs' present steps, handed to SavedStepList together with the bounds.
            for (int32_t k = 0; k < stringCount; ++k)
                kept.push_back (step (StoredModulationValue (sources[first + k])));
            const auto steps = SavedStepList (*node.children[c], kept, -most, most);
            // A parameter fed by a cable is passed over, since storing a plain value would replace
            // what the cable delivers.
            for (int32_t k = 0; k < stringCount; ++k)
                if (sources[first + k].kind != ModulationSource::Cable)
                    StoreModulationValue (sources[first + k], (float) (steps[(size_t) k] + most) / (float) (2 * most));
        }
    };
    loadList ("semitones", firstSemitonesParameter, SemitonesStep, 24);
    loadList ("cents", firstCentsParameter, CentsStep, 50);
    for (int32_t c = 0; c < node.childCount; ++c)
        if (node.children[c] != nullptr && node.children[c]->name == "enable")
            ReadModuleParameter (*this, *node.children[c], 0, ScalarSource (0.0f));
    return true;
}

void StringRetuningModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite toggle;
    SubSprite (toggle, area, 0.2f, 0.71f, 0.6f, 0.28f);
    PlaceToggle (*this, toggle, parameterTextures[0], 0, GetParameterValue (0, false) > 0.5f ? 1.0f : 0.0f, ' ', mouse);
    RegisterParameterArea (*this, 0, 0, toggle);
    for (int32_t k = 0; k < stringCount; ++k)
    {
        // String 0 gets the lowest row, at 0.64, and string 5 the highest, at 0.19.
        const float row = 0.19f + 0.09f * (float) (stringCount - 1 - k);
        const float inUse = StringInUse (k) ? 1.0f : 0.0f;
        PlaceWideKnob (*this, area, mouse, firstSemitonesParameter + k, 0.1f, row, 0.4f, 0.08f, inUse);
        PlaceWideKnob (*this, area, mouse, firstCentsParameter + k, 0.5f, row, 0.4f, 0.08f, inUse);
    }
}

StringRetuningProcessor::StringRetuningProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : StringPitchModifier (motherApi, "String Retuning", hostId)
{
    auto* retuning = new StringRetuningModule (moduleApi);
    module = retuning;
    // 0.5 is the zero step of both knobs. The loop runs before LoadSavedState, so that loaded
    // values replace these defaults and not the other way round.
    for (int32_t k = 0; k < StringRetuningModule::stringCount; ++k)
    {
        moduleApi.SetParameterValue (0, StringRetuningModule::firstSemitonesParameter + k, 0.5f);
        moduleApi.SetParameterValue (0, StringRetuningModule::firstCentsParameter + k, 0.5f);
    }
    retuning->LoadSavedState (state);
    moduleApi.SetParameterState (0, 0, 4);
}
