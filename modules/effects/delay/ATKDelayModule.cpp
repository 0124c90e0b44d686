/*
 * Runs a stereo delay as two mono lines driven by four knobs. The three line settings pass through
 * one clamping step into atomics; at the start of a block the audio side refreshes them from its
 * own copy of the knobs, pushes them into both lines and lets the base class mix. The lines are
 * built when the sample rate is set up, and until then audio passes untouched. The remaining code
 * saves, loads and draws the knobs, and the processor at the end sets the defaults before it loads
 * a saved state.
 */
#include "modules/effects/delay/ATKDelayModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <array>
#include <cmath>

void ATKMonoDelay::Prepare (int32_t sampleRate)
{
    // The 100 extra samples leave room above the longest delay: at 48000 Hz the line has 48100,
    // and the knob at 1.0 asks for 48000.
    line = std::make_unique<UniversalDelayLine> (sampleRate + 100);
    line->Clear();
}

void ATKMonoDelay::Process (const float* input, float* output, int32_t n)
{
    line->Process (input, output, n);
}

//==============================================================================
ATKDelayModule::ATKDelayModule (ModuleAPI& moduleApi) : ATKEffect (moduleApi) {}

// Called by the knob setter and by Process, so the settings are atomics; relaxed order is enough
// because none of them depends on another being seen first. DRY / WET matches no case and gets
// just the 0 to 1 clamp.
float ATKDelayModule::HandOver (int32_t index, float value)
{
    // Knob range first: a binary state can hold any float, and a NaN or a gain above 1 must not reach the feedback.
    float v = value >= 0.0f ? std::min (value, 1.0f) : 0.0f;
    switch (index)
    {
        case delayTimeParameter:
            // The knob position is the time in seconds, so a knob at 0.02 comes back as 0.05,
            // which is 50 ms.
            v = std::max (v, 0.05f);
            delaySeconds.store (v, std::memory_order_relaxed);
            break;
        case feedbackParameter:
            // Two limits apply: the knob may stand as high as 0.999 while the line gets at most
            // 0.9. A knob at 0.95 stays there, and the line runs at 0.9.
            v = std::min (v, 0.999f);
            feedback.store (std::min (v, 0.9f), std::memory_order_relaxed);
            break;
        case slapbackParameter:
            feedforward.store (v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
    return v;
}

ModulationSource* ATKDelayModule::SetParameterValue (int32_t index, float value)
{
    if (index < 0 || index >= GetParameterCount())
        return nullptr;
    // The base class receives the clamped value, not the raw one, so the stored knob agrees with
    // what was handed to the audio side.
    return ATKEffect::SetParameterValue (index, HandOver (index, value));
}

int32_t ATKDelayModule::DelaySamples() const
{
    // The cast drops the fraction of a sample: 48000 × 0.5 gives 24000, and 44100 × 0.3333 gives
    // 14698.
    return (int32_t) ((float) sampleRate * delaySeconds.load (std::memory_order_relaxed));
}

void ATKDelayModule::ApplySettings()
{
    // Both units must exist here, which Process checks and SetupForSampleRate ensures. A unit that
    // has not been prepared has no line and is skipped. The cast holds because this class fills
    // left and right with ATKMonoDelay.
    for (auto* unit : { left.get(), right.get() })
        if (auto* line = static_cast<ATKMonoDelay*> (unit)->Line())
        {
            line->SetDelay (DelaySamples());
            line->SetFeedback (feedback.load (std::memory_order_relaxed));
            line->SetFeedforward (feedforward.load (std::memory_order_relaxed));
        }
}

void ATKDelayModule::SetupForSampleRate (int32_t rate)
{
    // The units are created before the base call because their lines are dereferenced right after
    // it, so they have to be prepared by then.
    left = std::make_unique<ATKMonoDelay>();
    right = std::make_unique<ATKMonoDelay>();
    ATKEffect::SetupForSampleRate (rate);
    for (auto* unit : { left.get(), right.get() })
        static_cast<ATKMonoDelay*> (unit)->Line()->SetBlend (1.0f);
    ApplyKnobsAsTheyStand();
    ApplySettings();
}

SkelmorFrame* ATKDelayModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // The mix is read from the audio thread's own copy of the knobs: the interface's copy is the face's to change.
    const float mix = GetParameterValue (dryWetParameter, true);
    if (audio == nullptr || left == nullptr)
        return frame;
    // The knobs as the audio side has them: a cable or a modulator moves them between the face's turns.
    for (const int32_t index : { delayTimeParameter, feedbackParameter, slapbackParameter })
        HandOver (index, GetParameterValue (index, true));
    ApplySettings();
    // With blend 1 a line's output still contains the direct signal. At mix 0.3 the direct part
    // adds up to 0.7 + 0.3 = 1, and the echoes alone are scaled by 0.3.
    ProcessMixed (*audio, 1.0f - mix, mix);
    return frame;
}

bool ATKDelayModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "drywet", dryWetParameter);
    // These three are written as plain numbers and the mix as a module parameter. LoadState picks
    // the matching reader by name, so the two methods must change together.
    AppendFloatLine (writer, "delaytime : ", SavedKnobValue (*this, delayTimeParameter));
    AppendFloatLine (writer, "feedback : ", SavedKnobValue (*this, feedbackParameter));
    AppendFloatLine (writer, "slapback : ", SavedKnobValue (*this, slapbackParameter));
    for (const int32_t index : { delayTimeParameter, feedbackParameter, slapbackParameter })
        MarkPlainModuleParameterSaved (*this, index);
    return true;
}

bool ATKDelayModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;
    // Children are matched by name, so their order is free, unknown names are ignored, and a knob
    // without a child keeps its value.
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "delaytime")
            ReadPlainModuleValue (*this, *child, delayTimeParameter);
        else if (child->name == "feedback")
            ReadPlainModuleValue (*this, *child, feedbackParameter);
        else if (child->name == "slapback")
            ReadPlainModuleValue (*this, *child, slapbackParameter);
        else if (child->name == "drywet")
            ReadModuleParameter (*this, *child, dryWetParameter, ModulationSource {});
    }
    return true;
}

std::string ATKDelayModule::DelayTimeText (float value)
{
    // Rounding comes before the branch, so 0.9996 reads "1.0SEC" and not "1000MS". The tenths are
    // cut, not rounded, and the formula holds for 1000 to 1999 ms, which covers the knob's maximum
    // of 1.
    const long ms = std::lround ((double) value * 1000.0);
    if (ms <= 999)
        return std::to_string (ms) + "MS";
    return std::to_string (ms / 1000) + "." + std::to_string ((ms - 1000) / 100) + "SEC";
}

void ATKDelayModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index >= 8)
    {
        ATKEffect::DrawParameter (index, texture, highlight);
        return;
    }
    if (texture == nullptr || sources == nullptr)
        return;
    const float value = GetParameterValue (index, false);
    switch (index)
    {
        case delayTimeParameter:
            texture->DrawParameterKnob (highlight, GetStyle(), "DELAY TIME", DelayTimeText (value).c_str(), 0, value);
            break;
        case feedbackParameter:
            texture->DrawParameterKnob (highlight, GetStyle(), "FEEDBACK", "", 0, value);
            break;
        case dryWetParameter:
            DrawDryWetKnob (texture, highlight);
            break;
        case slapbackParameter:
            texture->DrawParameterKnob (highlight, GetStyle(), "SLAPBACK", "", 0, value);
            break;
        default:
            break;
    }
}

void ATKDelayModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    static constexpr std::array<KnobPlace, 4> knobs { { { delayTimeParameter, 0.2f, 0.38f, 0.6f, 0.28f },
                                                        { feedbackParameter, 0.025f, 0.11f, 0.45f, 0.22f },
                                                        { dryWetParameter, 0.2f, 0.71f, 0.6f, 0.28f },
                                                        { slapbackParameter, 0.525f, 0.11f, 0.45f, 0.22f } } };
    RenderKnobs (area, mouse, loop, knobs);
}

//==============================================================================
DelayProcessor::DelayProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Delay", hostId)
{
    auto* delay = new ATKDelayModule (moduleApi);
    module = delay;
    // The defaults array is read once per parameter, so it and GetParameterCount must grow
    // together. Defaults go in and are stored before the saved state loads, so the state's values
    // do not become the defaults.
    for (int32_t i = 0; i < delay->GetParameterCount(); ++i)
        moduleApi.SetParameterValue (0, i, ATKDelayModule::defaults[i]);
    moduleApi.SetParameterState (0, ATKEffect::dryWetParameter, 4);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    delay->LoadSavedState (state);
}
