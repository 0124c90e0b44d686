/*
 * Scales notes and audio by gains that glide toward their knobs, either one gain for everything or
 * one per string. ProcessNotes advances the glide and scales a copy of the frame; the audio
 * methods then apply the gain it left behind without moving it, so the glide advances once per
 * ProcessNotes call. The audio methods also measure the scaled signal and publish it through
 * atomics, which Render reads for the knobs. The processors at the end create the modules, write
 * defaults and then load saved values over them.
 */
#include "modules/notes/GainModule.h"

#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "modules/notes/GainLaw.h"
#include "modules/notes/OpenStringsFilterModule.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    // Strike and the newest pressure by the square root of the gain, harmonic levels by the gain.
    void ScaleVoice (SkelmorFrame::Voice& voice, float g)
    {
        // With g = 0.25 the strike halves while harmonic levels drop to a quarter. g must not be
        // negative; the glide guarantees that, since it starts at 1 and moves toward targets of
        // zero or more.
        const float root = std::sqrt (g);
        voice.strike *= root;
        // Only the entry at pressureHead changes, older history stays as it was. Pressure is
        // raised to at least 1 before scaling, so 0 at g = 0.25 becomes 0.5, and the floor applies
        // even when g is 1.
        voice.pressure[voice.pressureHead] = std::max (voice.pressure[voice.pressureHead], 1.0f) * root;
        for (auto& harmonic : voice.harmonics)
        {
            harmonic.level *= g;
            harmonic.rawLevel *= g;
        }
    }

    double MeanSquare (const float* samples, int32_t n)
    {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i)
            sum += (double) samples[i] * samples[i];
        // An empty block yields 0, which the meter law treats as silence, instead of dividing by
        // zero.
        return n > 0 ? sum / n : 0.0;
    }

    void DrawDecibelKnob (Texture* texture, bool highlight, const Style* style, const char* label, float value)
    {
        const std::string text = std::to_string (GainLaw::RoundedDecibels (value)) + "dB";
        texture->DrawParameterKnob (highlight, style, label, text.c_str(), 51, value);
    }

    // keys and indices are parallel arrays of count entries. Children with other names are
    // skipped, and a parameter whose key is absent isn't touched, so it keeps the value it had
    // before loading. Returns false only when there is no state at all.
    bool LoadSavedKeys (VeskModule& module, const LoadData& state, const char* const* keys, const int32_t* indices,
                        int32_t count)
    {
        if (state.state == nullptr)
            return false;
        const auto* node = state.state;
        for (int32_t c = 0; c < node->childCount; ++c)
            if (const auto* child = node->children[c])
                for (int32_t k = 0; k < count; ++k)
                    if (child->name == keys[k])
                        ReadModuleParameter (module, *child, indices[k], ScalarSource (1.0f));
        return true;
    }

    // Entry k here belongs to entry k of the index table below: "gain0" is parameter 10, the first
    // string. Saving and loading both go through these tables, so a renamed key would no longer
    // match values stored under the old name.
    constexpr const char* stringGainKeys[] = { "enable", "gain0", "gain1", "gain2", "gain3", "gain4", "gain5" };
    constexpr int32_t stringGainIndices[] = { 0, 10, 11, 12, 13, 14, 15 };
}

//==============================================================================
GainModule::GainModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

SkelmorFrame* GainModule::ProcessNotes (SkelmorFrame* in)
{
    const bool on = GetParameterValue (0, true) > 0.5f;
    // Glides before the null check because the audio uses this gain too and must keep moving when
    // no notes arrive. Switched off, the target is 0 dB, so the audio returns gradually to unity.
    // Each call closes 2% of the gap: from 1.0 toward +10 dB (about 3.16) the first step gives
    // about 1.043.
    gain = GainLaw::Glide (gain, on ? GainLaw::KnobDecibels (GetParameterValue (gainParameter, true)) : 0.0f);
    if (in == nullptr)
        return nullptr;
    // Works on a copy so the caller's frame stays unchanged. The returned pointer refers to this
    // member and its contents last until the next call.
    output = *in;
    if (on)
        for (int32_t v = 0; v < output.count; ++v)
            ScaleVoice (output.voices[v], (float) gain);
    return &output;
}

SkelmorFrame* GainModule::ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    const auto a = (float) gain;
    // Bounds the loops to the capacity of the sample arrays, including the local mono mix below.
    const int32_t n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    double meanSquare = 0.0;
    switch (audio->layout)
    {
        case AudioBlock::mono:
        {
            float* x = audio->GetMono()->samples;
            if (a != 1.0f)
                for (int32_t i = 0; i < n; ++i)
                    x[i] *= a;
            meanSquare = MeanSquare (x, n);
            break;
        }
        case AudioBlock::stereo:
        {
            auto* stereo = audio->GetStereo();
            double sum = 0.0;
            for (int32_t i = 0; i < n; ++i)
            {
                if (a != 1.0f)
                {
                    stereo->left[i] *= a;
                    stereo->right[i] *= a;
                }
                // The meter follows the sum of both channels after scaling: 0.5 on each side
                // counts as 1.0, while equal and opposite samples cancel to silence.
                const double both = (double) stereo->left[i] + stereo->right[i];
                sum += both * both;
            }
            meanSquare = n > 0 ? sum / n : 0.0;
            break;
        }
        case AudioBlock::eightChannels:
        {
            auto* plane = audio->EightChannelPlane();
            ScaleMultiChannelBuffer (*plane, a);
            const int32_t count = std::clamp (plane->count, 0, AudioBlock::maxSamples);
            double sum = 0.0;
            // Metering takes every eighth sample to save work and adds the power of all channels,
            // without averaging across them. With 128 samples that is 16 per channel, hence the
            // division by count / 8; fewer than 8 samples read as silence.
            for (const auto& pair : plane->pairs)
                for (int32_t i = 0; i < count; i += 8)
                    sum += (double) pair.left[i] * pair.left[i] + (double) pair.right[i] * pair.right[i];
            meanSquare = count >= 8 ? sum / (count / 8) : 0.0;
            break;
        }
        case AudioBlock::sixStrings:
        {
            if (a != 1.0f && audio->stringPlane != nullptr)
            {
                // The strings are scaled in a private copy and the block is pointed at it, leaving
                // the original plane as it was. This module must therefore outlive any use of the
                // block's string plane.
                stringCopy = *audio->stringPlane;
                const auto m = (int32_t) std::clamp<int64_t> (stringCopy.count, 0, StringBuffer::maxSamples);
                for (int32_t i = 0; i < m; ++i)
                    stringCopy.mix[i] *= a;
                for (auto& string : stringCopy.strings)
                {
                    if (string.id == 0)
                        continue;
                    // Limits each string to the shorter of its own count and the plane's, and a
                    // negative count to zero.
                    const auto k = (int32_t) std::clamp<int64_t> (std::min (string.count, (int64_t) m), 0, m);
                    for (int32_t i = 0; i < k; ++i)
                        string.entries[i].sample *= a;
                }
                audio->stringPlane = &stringCopy;
            }
            // Mixed after the pointer swap, so the meter is taken from the block with its scaled
            // strings. Zero filling makes samples the mix doesn't write count as silence.
            float mixed[AudioBlock::maxSamples] {};
            MixToMono (*audio, mixed);
            meanSquare = MeanSquare (mixed, n);
            break;
        }
        default:
            return frame;
    }
    // Relaxed order is enough because no other data depends on the reading. The load and store are
    // separate steps, so only one thread may update the meter.
    level.store (GainLaw::NextMeter (level.load (std::memory_order_relaxed), meanSquare), std::memory_order_relaxed);
    return frame;
}

void GainModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == 0)
        SkelmorModule::DrawParameter (index, texture, highlight);
    else if (index == gainParameter && texture != nullptr && sources != nullptr)
        DrawDecibelKnob (texture, highlight, GetStyle(), "GAIN", GetParameterValue (gainParameter, false));
}

bool GainModule::SaveSettings (ByteBuffer& writer)
{
    // These keys must stay the same as the ones LoadState looks for.
    WriteModuleParameter (*this, writer, "enable", 0);
    WriteModuleParameter (*this, writer, "gain", gainParameter);
    return true;
}

bool GainModule::LoadState (const LoadData& state)
{
    static constexpr const char* keys[] = { "enable", "gain" };
    static constexpr int32_t indices[] = { 0, gainParameter };
    return LoadSavedKeys (*this, state, keys, indices, 2);
}

void GainModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    PlaceMainKnob (*this, area, mouse, GetLevel());
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

PanelSize GainModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
StringGainModule::StringGainModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

SkelmorFrame* StringGainModule::ProcessNotes (SkelmorFrame* in)
{
    const bool on = GetParameterValue (0, true) > 0.5f;
    for (int32_t k = 0; k < stringCount; ++k)
        gains[k] = (float) GainLaw::Glide (gains[k], GainLaw::KnobDecibels (GetParameterValue (firstStringParameter + k, true)));
    if (in == nullptr)
        return nullptr;
    output = *in;
    if (on)
        for (int32_t v = 0; v < output.count; ++v)
        {
            auto& voice = output.voices[v];
            // The range check also protects the array, as voice.string may lie outside the six
            // strings.
            ScaleVoice (voice, voice.string >= 0 && voice.string < stringCount ? gains[voice.string] : 1.0f);
        }
    return &output;
}

SkelmorFrame* StringGainModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    // Other layouts are left alone, and the string meters keep their last readings.
    if (audio == nullptr || audio->layout != AudioBlock::eightChannels)
        return frame;
    auto* plane = audio->EightChannelPlane();
    const int32_t n = std::clamp (plane->count, 0, AudioBlock::maxSamples);
    for (int32_t c = 0; c < MultiChannelBuffer::channelCount; ++c)
    {
        // Channels alternate left and right within pairs: channel 5 is the right side of pair 2.
        float* x = c % 2 == 0 ? plane->pairs[c / 2].left : plane->pairs[c / 2].right;
        for (int32_t i = 0; i < n; ++i)
            x[i] *= gains[c];
    }
    for (int32_t k = 0; k < stringCount; ++k)
    {
        const float* x = k % 2 == 0 ? plane->pairs[k / 2].left : plane->pairs[k / 2].right;
        double sum = 0.0;
        for (int32_t i = 0; i < 128; i += 8)
            sum += (double) x[i] * x[i];
        levels[k].store (GainLaw::NextMeter (levels[k].load (std::memory_order_relaxed), sum / 16.0),
                         std::memory_order_relaxed);
    }
    return frame;
}

void StringGainModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index == 0)
        SkelmorModule::DrawParameter (index, texture, highlight);
    else if (index >= firstStringParameter && index < firstStringParameter + stringCount && texture != nullptr
             && sources != nullptr)
        DrawDecibelKnob (texture, highlight, GetStyle(),
                         NoteName (OpenStringsFilterModule::openKeys[index - firstStringParameter]),
                         GetParameterValue (index, false));
}

bool StringGainModule::SaveSettings (ByteBuffer& writer)
{
    for (size_t k = 0; k < std::size (stringGainKeys); ++k)
        WriteModuleParameter (*this, writer, stringGainKeys[k], stringGainIndices[k]);
    return true;
}

bool StringGainModule::LoadState (const LoadData& state)
{
    return LoadSavedKeys (*this, state, stringGainKeys, stringGainIndices, (int32_t) std::size (stringGainKeys));
}

void StringGainModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // Lays the knobs out in two columns and three rows; string 5 lands at x = 0.5, y = 0.51.
    for (int32_t k = 0; k < stringCount; ++k)
        PlaceKnob (*this, area, mouse, firstStringParameter + k, (float) (k % 2) * 0.5f, 0.11f + (float) (k / 2) * 0.2f,
                   0.5f, 0.2f, GetLevel (k));
    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}

//==============================================================================
namespace
{
    void WriteDefaults (ModuleAPI& api, std::initializer_list<std::pair<int32_t, float>> defaults,
                        std::initializer_list<int32_t> stated)
    {
        for (const auto& [index, value] : defaults)
            api.SetParameterValue (0, index, value);
        for (const int32_t index : stated)
            api.SetParameterState (0, index, 3);
        // Comes last so that the values and states set above are in place when the defaults are
        // stored.
        api.StoreParameterDefaults (api.GetHostId());
    }
}

GainProcessor::GainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Gain", hostId)
{
    auto* gain = new GainModule (moduleApi);
    // GetGain casts this pointer back to GainModule, so no other type may be put here.
    module = gain;
    WriteDefaults (moduleApi, { { 0, 1.0f }, { GainModule::gainParameter, GainModule::defaultGain } },
                   { 0, GainModule::gainParameter });
    // Loaded after the defaults so that saved values win and missing ones fall back to them.
    gain->LoadSavedState (state);
}

StringGainProcessor::StringGainProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "String Gain", hostId)
{
    auto* gains = new StringGainModule (moduleApi);
    module = gains;
    // 0.8 on the knob is 0 dB, so a new node leaves each string at its original level. Unlike
    // Gain, only the switch is given a parameter state here.
    WriteDefaults (moduleApi, { { 0, 1.0f }, { 10, 0.8f }, { 11, 0.8f }, { 12, 0.8f }, { 13, 0.8f }, { 14, 0.8f },
                                { 15, 0.8f } },
                   { 0 });
    gains->LoadSavedState (state);
}
