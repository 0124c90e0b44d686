#include "modules/effects/flanger/MDAFlangerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "ui/render/Texture.h"

#include <cmath>

FlangerCoefficients FlangerCoefficients::For (const FlangerProgram& program, double sampleRate)
{
    FlangerCoefficients c;
    c.rateIncrement = (float) (2.0 * std::pow (10.0, 3.0 * (double) program.rate - 2.0) / sampleRate);
    const float t = 2000.0f * program.depth * program.depth;
    c.minimumDelay = t - t * program.depthModulation;
    c.depth = t - c.minimumDelay;
    c.wet = program.mix;
    c.dry = 1.0f - program.mix;
    c.stopped = program.rate < 0.01f;
    if (c.stopped)
        c.rateIncrement = 0.0f;
    c.feedback = 1.9f * program.feedback - 0.95f;
    return c;
}

MDAFlangerModule::MDAFlangerModule (ModuleAPI& moduleApi) : ATKEffect (moduleApi) {}

FlangerProgram MDAFlangerModule::Program() const
{
    return { rate.load (std::memory_order_relaxed), depth.load (std::memory_order_relaxed),
             mix.load (std::memory_order_relaxed), feedback.load (std::memory_order_relaxed),
             depthModulation.load (std::memory_order_relaxed) };
}

ModulationSource* MDAFlangerModule::SetParameterValue (int32_t index, float value)
{
    switch (index)
    {
        case 0: rate.store ((float) ((double) value * 0.6), std::memory_order_relaxed); break;
        case 1: depth.store (value * 0.5f, std::memory_order_relaxed); break;
        case dryWetParameter: mix.store (value, std::memory_order_relaxed); break;
        case 3:
            restartSweep.store (true, std::memory_order_relaxed);
            feedback.store (value * 0.334f + 0.1f, std::memory_order_relaxed);
            break;
        case 4: depthModulation.store (value, std::memory_order_relaxed); break;
        default: return nullptr;
    }
    return ATKEffect::SetParameterValue (index, value);
}

void MDAFlangerModule::SetupForSampleRate (int32_t rate)
{
    if (rate <= 0)
        return;
    sampleRate = rate;
    ApplyKnobsAsTheyStand();
}

SkelmorFrame* MDAFlangerModule::Process (AudioBlock* audio, SkelmorFrame*, bool*)
{
    if (audio == nullptr)
        return nullptr;
    const auto c = FlangerCoefficients::For (Program(), sampleRate > 0 ? (double) sampleRate : 44100.0);
    if (restartSweep.exchange (false, std::memory_order_relaxed) || c.stopped)
        phase = 0.0f;

    auto* stereo = audio->GetStereo();
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    float l = leftFeedbackSample, r = rightFeedbackSample;
    int32_t p = writePosition;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = stereo->left[i], b = stereo->right[i];
        phase += c.rateIncrement;
        if (phase > 1.0f)
            phase -= 2.0f;
        p = (p - 1) & (lineLength - 1);
        leftLine[(size_t) p] = a + c.feedback * l;
        rightLine[(size_t) p] = b + c.feedback * r;
        const float t = c.minimumDelay + c.depth * (1.0f - phase * phase);
        const auto k = (int32_t) t;
        const float frac = t - (float) k;
        const auto j0 = (size_t) ((p + k) & (lineLength - 1));
        const auto j1 = (size_t) ((p + k + 1) & (lineLength - 1));
        l = leftLine[j0] + frac * (leftLine[j1] - leftLine[j0]);
        r = rightLine[j0] + frac * (rightLine[j1] - rightLine[j0]);
        stereo->left[i] = a * c.dry - l * c.wet;
        stereo->right[i] = b * c.dry - r * c.wet;
    }
    // Denormals would otherwise build up in the feedback path.
    const bool audible = std::abs ((double) l) > 1e-10;
    leftFeedbackSample = audible ? l : 0.0f;
    rightFeedbackSample = audible ? r : 0.0f;
    writePosition = p;
    return nullptr;
}

std::string MDAFlangerModule::SweepText (const FlangerProgram& program)
{
    return std::to_string (std::lround (19.0 * ((double) program.rate / 0.6) + 1.0)) + "ms";
}

std::string MDAFlangerModule::DepthText (const FlangerProgram& program)
{
    return std::to_string (std::lround (2.4000000953674316 * (2.0 * (double) program.depth) + 0.10000000149011612))
           + " Hz";
}

void MDAFlangerModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index >= 8)
    {
        ATKEffect::DrawParameter (index, texture, highlight);
        return;
    }
    if (texture == nullptr || sources == nullptr)
        return;
    // The flanger draws its knobs unhighlighted whatever the face passes.
    if (index == 0)
        texture->DrawParameterKnob (false, GetStyle(), "DEPTH", SweepText (Program()).c_str(), 0, GetParameterValue (0, false));
    else if (index == 1)
        texture->DrawParameterKnob (false, GetStyle(), "RATE", DepthText (Program()).c_str(), 0, GetParameterValue (1, false));
    else if (index == dryWetParameter)
        DrawDryWetKnob (texture, sources[dryWetParameter].kind != ModulationSource::Cable);
}

void MDAFlangerModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    static constexpr std::array<KnobPlace, 3> knobs { { { 0, 0.2f, 0.38f, 0.6f, 0.28f },
                                                        { 1, 0.2f, 0.11f, 0.6f, 0.28f },
                                                        { dryWetParameter, 0.2f, 0.71f, 0.6f, 0.28f } } };
    RenderKnobs (area, mouse, loop, knobs);
}

//==============================================================================
FlangerProcessor::FlangerProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Flanger", hostId)
{
    module = new MDAFlangerModule (moduleApi);
    // The knobs start where program 0 is.
    for (int32_t i = 0; i < 3; ++i)
        moduleApi.SetParameterValue (0, i, MDAFlangerModule::defaults[i]);
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
}
