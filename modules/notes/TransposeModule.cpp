/*
 * Transposes everything by one interval put together from a semitone, a cent and an octave knob.
 * The table transposeKnobs holds each knob's name, label and scale, and drawing, saving, loading
 * and the sound itself all go through it. Interval combines the three steps; the two voice hooks
 * apply the result to notes, and ProcessBlock adds it to eight-channel audio. Notes and audio read
 * the audio-side values, while drawing reads the other side.
 */
#include "modules/notes/TransposeModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/StepKnob.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <cmath>
#include <iterator>

namespace
{
    struct TransposeKnob
    {
        const char* name;
        const char* label;
        int32_t steps;
        // The step from a knob value v: floor(scale v + offset + 0.5).
        double scale, offset;
    };

    // The rows must stand in parameter order, as they are found by parameter - 1. The step count
    // is the scale plus one, since both ends count: 24 gives the 25 steps -12..12. The names are
    // also the keys in saved settings, so renaming one makes older settings lose that value.
    constexpr TransposeKnob transposeKnobs[] = {
        { "semitones", "SEMITONES", 25, 24.0, -12.0 },
        { "cents", "CENTS", 101, 100.0, -50.0 },
        { "octaves", "OCTAVES", 5, 4.0, -2.0 },
    };

    // Takes parameters 1 to 3 only; 0, the switch, would index before the table. An octave knob at
    // 0.75 gives floor(3 - 2 + 0.5) = 1, a semitone knob at 0.75 gives floor(18 - 12 + 0.5) = 6.
    int32_t TransposeStep (int32_t parameter, float v)
    {
        const auto& knob = transposeKnobs[parameter - 1];
        return (int32_t) std::floor (knob.scale * v + knob.offset + 0.5);
    }
}

TransposeModule::TransposeModule (ModuleAPI& moduleApi) : VoiceTransformerModule (moduleApi) {}

double TransposeModule::Interval (bool audioSide)
{
    const int32_t semitones = TransposeStep (semitonesParameter, GetParameterValue (semitonesParameter, audioSide));
    const int32_t cents = TransposeStep (centsParameter, GetParameterValue (centsParameter, audioSide));
    const int32_t octaves = TransposeStep (octavesParameter, GetParameterValue (octavesParameter, audioSide));
    // Dividing by 100.0 keeps the fraction, which integer division would drop. One octave up, 2
    // semitones down and 30 cents give 0.3 + (12 - 2) = 10.3.
    return cents / 100.0 + (octaves * 12 + semitones);
}

void TransposeModule::ComputeVoiceShift (bool on, const SkelmorFrame::Voice&, SkelmorFrame::Voice& copy)
{
    // The nearest whole semitone, halves upwards: 10.3 adds 10 to the key, 10.5 adds 11 and -0.5
    // adds 0.
    if (on)
        copy.key += (int32_t) std::floor (Interval (true) + 0.5);
}

void TransposeModule::TransformVoice (bool on, const SkelmorFrame::Voice& input, SkelmorFrame::Voice& held, float)
{
    // When switched off the voice still goes through ApplyShift, with a shift of 0.
    ApplyShift (input, held, on ? (float) Interval (true) : 0.0f);
}

SkelmorFrame* TransposeModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels || GetParameterValue (0, true) <= 0.5f)
        return frame;
    auto& plane = *audio->EightChannelPlane();
    // One shift serves the whole plane, as the interval is the same for every string. It is added
    // to what the plane already holds, so earlier shifts are kept.
    plane.shift += (float) Interval (true);
    plane.pending = true;
    return frame;
}

void TransposeModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // Indexes other than the switch and the three knobs draw nothing, which also keeps the table
    // lookup below in range.
    if (index == 0)
        SkelmorModule::DrawParameter (index, texture, highlight);
    else if (index >= semitonesParameter && index <= octavesParameter && texture != nullptr && sources != nullptr)
    {
        const float v = GetParameterValue (index, false);
        const auto& knob = transposeKnobs[index - 1];
        texture->DrawParameterKnob (highlight, GetStyle(), knob.label, SignedStepText (TransposeStep (index, v)).c_str(),
                                    knob.steps, v);
    }
}

bool TransposeModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", 0);
    for (int32_t p = semitonesParameter; p <= octavesParameter; ++p)
        WriteModuleParameter (*this, writer, transposeKnobs[p - 1].name, p);
    return true;
}

bool TransposeModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    const TextTreeNode& node = *state.state;
    for (int32_t c = 0; c < node.childCount; ++c)
    {
        const TextTreeNode* child = node.children[c];
        if (child == nullptr)
            continue;
        // Children are matched by name, so their order in the saved state doesn't matter and
        // unknown ones are skipped.
        if (child->name == "enable")
            ReadModuleParameter (*this, *child, 0, ScalarSource (0.0f));
        for (int32_t p = semitonesParameter; p <= octavesParameter; ++p)
            if (child->name == transposeKnobs[p - 1].name)
                ReadModuleParameter (*this, *child, p, ScalarSource (p == octavesParameter ? 0.25f : 0.5f));
    }
    return true;
}

void TransposeModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite toggle;
    SubSprite (toggle, area, 0.2f, 0.72f, 0.6f, 0.28f);
    PlaceToggle (*this, toggle, parameterTextures[0], 0, GetParameterValue (0, false) > 0.5f ? 1.0f : 0.0f, ' ', mouse);
    RegisterParameterArea (*this, 0, 0, toggle);
    PlaceKnob (*this, area, mouse, semitonesParameter, 0.0f, 0.12f, 0.5f, 0.22f, 0.0f);
    PlaceKnob (*this, area, mouse, centsParameter, 0.5f, 0.12f, 0.5f, 0.22f, 0.0f);
    PlaceKnob (*this, area, mouse, octavesParameter, 0.0f, 0.38f, 1.0f, 0.27f, 0.0f);
}

TransposeProcessor::TransposeProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Transposer", hostId)
{
    auto* transpose = new TransposeModule (moduleApi);
    module = transpose;
    moduleApi.SetParameterValue (0, TransposeModule::semitonesParameter, 0.5f);
    moduleApi.SetParameterValue (0, TransposeModule::centsParameter, 0.5f);
    moduleApi.SetParameterValue (0, TransposeModule::octavesParameter, 0.25f);
    moduleApi.SetParameterValue (0, 0, 0.0f);
    // The order matters: the values are set first, then stored as defaults, and only then is the
    // saved state loaded. Loading earlier would let a user's saved settings end up as the
    // defaults.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    transpose->LoadSavedState (state);
    moduleApi.SetParameterState (0, 0, 4);
}

ProcessorCapabilities TransposeProcessor::GetCapabilities()
{
    // Starts from the base class's answer, so that everything except pitchClass stays as
    // ModuleHostProcessor reports it.
    ProcessorCapabilities capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.pitchClass = 2;
    return capabilities;
}
