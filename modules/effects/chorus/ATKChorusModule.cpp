/*
 * Delays each stereo block through three noise-modulated voices and crossfades the result with the
 * dry signal. Knob values arrive through atomics, and every processed block turns them into delays
 * and cutoffs before any voice runs. The voices write into scratch arrays, so the block still
 * holds the dry signal when the mix is made. SetupForSampleRate creates the voices; until it has
 * run, blocks pass through unchanged.
 */
#include "modules/effects/chorus/ATKChorusModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <array>
#include <cmath>

// The delay line is given a sixteenth of a second, 3000 samples at 48000 Hz. With the depth knob
// at 1 the right voice has the longest base delay, 1.2817 * 20 = 25.6 ms, and the noise can
// stretch that to about 51 ms or 2449 samples, so raising the depth range or factors means
// checking this length too.
ATKMonoChorus::ATKMonoChorus (int32_t voiceVariant, int32_t sampleRate)
    : variant (voiceVariant), line (sampleRate / 16)
{
    smoother.SetCutoff (1.0f);
}

void ATKMonoChorus::Prepare (int32_t sampleRate)
{
    // preparedRate starts at 0, so the first call with a real rate sets up the smoother; later
    // calls at the same rate only clear the line and move the noise on.
    if (sampleRate != preparedRate)
    {
        smoother.SetSampleRate ((double) sampleRate);
        preparedRate = sampleRate;
    }
    line.Clear();
    noise.Skip ((int64_t) (100.0f * std::sqrt ((float) variant)));
}

void ATKMonoChorus::Process (const float* input, float* output, int32_t n)
{
    std::array<float, AudioBlock::maxSamples> raw {}, delays {};
    for (int32_t start = 0; start < n; start += AudioBlock::maxSamples)
    {
        const int32_t count = std::min (n - start, AudioBlock::maxSamples);
        for (int32_t i = 0; i < count; ++i)
            raw[(size_t) i] = noise.Next();
        smoother.Process (raw.data(), delays.data(), count);
        // Read once per piece, so a change from another thread cannot make the delay jump in the
        // middle of it.
        const float d = baseDelay.load (std::memory_order_relaxed);
        // The movement scales with the base delay: with d = 480, a noise value of 0.5 gives 720
        // samples and -0.99 gives 4.8. The delay stays positive as long as the smoothed noise
        // stays above -1.
        for (int32_t i = 0; i < count; ++i)
            delays[(size_t) i] = d + d * delays[(size_t) i];
        line.Process (input + start, delays.data(), output + start, count);
    }
}

//==============================================================================
ATKChorusModule::ATKChorusModule (ModuleAPI& moduleApi) : ATKEffect (moduleApi) {}

// An index other than the three knobs returns null without reaching the base class.
ModulationSource* ATKChorusModule::SetParameterValue (int32_t index, float value)
{
    switch (index)
    {
        case depthParameter: depthValue.store (value, std::memory_order_relaxed); break;
        case rateParameter: rateValue.store (value, std::memory_order_relaxed); break;
        case dryWetParameter: mix.store (value, std::memory_order_relaxed); break;
        default: return nullptr;
    }
    return ATKEffect::SetParameterValue (index, value);
}

// The order must match depthFactors and rateFactors, which ApplySettings reads by the same index.
// The casts hold because SetupForSampleRate puts ATKMonoChorus objects into left and right.
std::array<ATKMonoChorus*, 3> ATKChorusModule::Voices() const
{
    return { static_cast<ATKMonoChorus*> (left.get()), centre.get(), static_cast<ATKMonoChorus*> (right.get()) };
}

const ATKMonoChorus* ATKChorusModule::Voice (int32_t index) const
{
    return index >= 0 && index < 3 ? Voices()[(size_t) index] : nullptr;
}

// Needs all three voices to exist. At the defaults and 48000 Hz, depth 0.5 gives x = 10.5 ms, so
// the centre voice gets 504 samples and the left one 0.6796 of that, about 342.5. Rate 0.2 gives y
// = 0.58 Hz, which the left voice raises to about 0.67 Hz.
void ATKChorusModule::ApplySettings()
{
    const float x = depthValue.load (std::memory_order_relaxed) * 19.0f + 1.0f;
    const auto y = (float) ((double) rateValue.load (std::memory_order_relaxed) * 2.4 + 0.10000000149011612);
    const auto voices = Voices();
    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto* voice = voices[v];
        voice->SetBaseDelay (depthFactors[v] * x * (float) sampleRate / 1000.0f);
        voice->SetCutoff (rateFactors[v] * y);
    }
}

// Assigning the pointers destroys the previous voices at once, so this must not overlap a running
// Process.
void ATKChorusModule::SetupForSampleRate (int32_t rate)
{
    left = std::make_unique<ATKMonoChorus> (0, rate);
    right = std::make_unique<ATKMonoChorus> (2, rate);
    centre = std::make_unique<ATKMonoChorus> (1, rate);
    ATKEffect::SetupForSampleRate (rate);
    // The centre voice belongs to this class and is out of the base class's reach, so it is
    // prepared here. ApplySettings uses the sampleRate member rather than the argument and
    // therefore comes after the base set-up.
    centre->Prepare (rate);
    ApplyKnobsAsTheyStand();
    ApplySettings();
}

SkelmorFrame* ATKChorusModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Testing left is enough for all three voices, since they are created together.
    if (audio == nullptr || left == nullptr)
        return frame;
    ApplySettings();
    auto* stereo = audio->GetStereo();
    // Keeps the count within the scratch arrays; a negative count becomes 0 and leaves the block
    // as it is.
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    std::array<float, AudioBlock::maxSamples> a {}, b {}, c {};
    left->Process (stereo->left, a.data(), n);
    right->Process (stereo->right, b.data(), n);
    centre->Process (stereo->left, c.data(), n);
    // The weights add up to 1: at a mix of 0.75 each of the two voices on a side counts 0.375 and
    // the dry signal 0.25.
    const float m = mix.load (std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i)
    {
        stereo->left[i] = (c[(size_t) i] + a[(size_t) i]) * m * 0.5f + (1.0f - m) * stereo->left[i];
        stereo->right[i] = (c[(size_t) i] + b[(size_t) i]) * m * 0.5f + (1.0f - m) * stereo->right[i];
    }
    return frame;
}

// Halves round away from zero, so the default 0.5 shows "11ms" although the delay used is 10.5 ms.
std::string ATKChorusModule::DepthText (float value)
{
    return std::to_string (std::lround (19.0 * (double) value + 1.0)) + "ms";
}

// Only the text is rounded: at 0 it shows "0 Hz" while the voices still move at about 0.1 Hz, and
// at 1 the sum is just above 2.5, which gives "3 Hz".
std::string ATKChorusModule::RateText (float value)
{
    return std::to_string (std::lround (2.4000000953674316 * (double) value + 0.10000000149011612)) + " Hz";
}

void ATKChorusModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // Indices from 8 up go to the base class, while 3 to 7 draw nothing.
    if (index >= 8)
    {
        ATKEffect::DrawParameter (index, texture, highlight);
        return;
    }
    if (texture == nullptr || sources == nullptr)
        return;
    if (index == depthParameter)
        texture->DrawParameterKnob (highlight, GetStyle(), "DEPTH", DepthText (depthValue.load()).c_str(), 0,
                                    GetParameterValue (index, false));
    else if (index == rateParameter)
        texture->DrawParameterKnob (highlight, GetStyle(), "RATE", RateText (rateValue.load()).c_str(), 0,
                                    GetParameterValue (index, false));
    else if (index == dryWetParameter)
        DrawDryWetKnob (texture, highlight);
}

void ATKChorusModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    static constexpr std::array<KnobPlace, 3> knobs { { { depthParameter, 0.2f, 0.38f, 0.6f, 0.28f },
                                                        { rateParameter, 0.2f, 0.11f, 0.6f, 0.28f },
                                                        { dryWetParameter, 0.2f, 0.71f, 0.6f, 0.28f } } };
    RenderKnobs (area, mouse, loop, knobs);
}

//==============================================================================
ChorusProcessor::ChorusProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Chorus", hostId)
{
    // GetChorus casts this pointer back without a check, so it must stay an ATKChorusModule.
    module = new ATKChorusModule (moduleApi);
    // The knobs start where the sound starts.
    for (int32_t i = 0; i < 3; ++i)
        moduleApi.SetParameterValue (0, i, ATKChorusModule::defaults[i]);
    // Runs after the loop, so that the three starting values are already in place.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
}
