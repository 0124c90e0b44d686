/*
 * Runs a block through one or two mono units and blends their output with the input. Prepare hands
 * the sample rate to the units, so left must exist by then, while right is optional and decides
 * whether stereo stays stereo. Knob values reach the effect through SetParameterValue, whether
 * they come from the mouse, a saved state or ApplyKnobsAsTheyStand.
 */
#include "modules/effects/atk/ATKEffect.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

ATKEffect::ATKEffect (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void ATKEffect::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    SetupForSampleRate (rate);
}

void ATKEffect::SetupForSampleRate (int32_t rate)
{
    sampleRate = rate;
    left->Prepare (rate);
    if (right != nullptr)
        right->Prepare (rate);
}

// Sends each current value through SetParameterValue again. A cabled parameter's source is copied
// first and put back afterwards, so the cable survives whatever that call does to the entry.
void ATKEffect::ApplyKnobsAsTheyStand()
{
    for (int32_t i = 0; i < GetParameterCount(); ++i)
    {
        const bool cabled = sources != nullptr && sources[i].kind == ModulationSource::Cable;
        const ModulationSource own = cabled ? sources[i] : ModulationSource {};
        SetParameterValue (i, GetParameterValue (i, false));
        if (cabled)
            sources[i] = own;
    }
}

void ATKEffect::ProcessMixed (AudioBlock& audio, float dry, float wet)
{
    if (left == nullptr)
        return;

    const int32_t n = std::clamp (audio.count, 0, AudioBlock::maxSamples);
    // The unit writes to its own buffer because the blend still needs the untouched input: with
    // dry and wet at 0.5, input 0.8 and output 0.4 give 0.6.
    const auto mix = [n, dry, wet] (ATKMonoUnit& unit, float* x) {
        std::array<float, AudioBlock::maxSamples> processed {};
        unit.Process (x, processed.data(), n);
        for (int32_t i = 0; i < n; ++i)
            x[i] = dry * x[i] + wet * processed[(size_t) i];
    };

    if (audio.layout == AudioBlock::stereo && right != nullptr)
    {
        auto* stereo = audio.GetStereo();
        mix (*left, stereo->left);
        mix (*right, stereo->right);
        return;
    }

    // A stereo block also comes here when there is no right unit. The mix is finished in a
    // separate buffer before the block's samples are overwritten.
    if (audio.layout != AudioBlock::mono)
    {
        std::array<float, AudioBlock::maxSamples> mixed {};
        MixToMono (audio, mixed.data());
        auto* mono = audio.GetMono();
        std::copy (mixed.begin(), mixed.end(), mono->samples);
    }
    mix (*left, audio.GetMono()->samples);
}

// The state is a version float followed by one float per parameter, so three parameters need
// exactly 16 bytes. Both checks come before the first SetParameterValue, so a rejected state
// changes nothing.
bool ATKEffect::LoadBinaryState (const void* data, int32_t size)
{
    if (data == nullptr || size < 5)
        return false;
    std::vector<float> values ((size_t) size / sizeof (float));
    std::memcpy (values.data(), data, values.size() * sizeof (float));
    // lround has no defined result for NaN or infinity, hence the finite test first.
    if (! std::isfinite (values[0]) || std::lround (values[0]) != GetStateVersion())
        return false;
    const int32_t count = GetParameterCount();
    if (size - 4 != 4 * count)
        return false;
    for (int32_t i = 0; i < count; ++i)
        SetParameterValue (i, values[(size_t) i + 1]);
    return true;
}

void ATKEffect::RenderKnobs (const Sprite& area, const MouseState& mouse, RenderLoop& loop,
                             std::span<const KnobPlace> knobs)
{
    SkelmorModule::Render (area, mouse, loop);
    for (const auto& knob : knobs)
    {
        Sprite rect;
        SubSprite (rect, area, knob.x, knob.y, knob.w, knob.h);
        if (HandleKnobMouse (*this, rect, knob.index, mouse))
            SetParameterValue (knob.index, GetParameterValue (knob.index, false));

        Texture* texture = knob.index < parameterTextureCount ? parameterTextures[knob.index] : nullptr;
        if (texture != nullptr)
        {
            Sprite square = FitSquare (rect);
            // Only the dry/wet knob passes its value on for drawing.
            square.meter = knob.index == dryWetParameter ? GetParameterValue (dryWetParameter, false) : 0.0f;
            QueueTextured (loop, square, texture);
        }
        if (knob.index == dryWetParameter)
            RegisterParameterArea (*this, 0, dryWetParameter, rect);
    }
}

void ATKEffect::DrawDryWetKnob (Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr)
        return;
    // A cabled knob is drawn without its value.
    if (sources[dryWetParameter].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), "DRY / WET");
        return;
    }
    texture->DrawParameterKnob (highlight, GetStyle(), "DRY / WET", "", 0, GetParameterValue (dryWetParameter, false));
}
