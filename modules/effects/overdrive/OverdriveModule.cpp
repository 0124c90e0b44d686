/*
 * Drives audio through an oversampled tanh and scales it back, in place. Prepare builds one state
 * per supported channel count; Process smooths the drive gain, picks the state that fits the
 * block's layout, multiplies the samples by the gain, runs the state and applies the make-up gain.
 * Blocks without a matching state come back untouched. The face and the settings work on the same
 * drive parameter, which the processor's constructor fills with defaults before any saved state is
 * loaded.
 */
#include "modules/effects/overdrive/OverdriveModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleParameterText.h"
#include "rack_api/PanelSize.h"
#include "modules/framework/PanelWidgets.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"

#include <algorithm>
#include <cmath>

// The oversampler is asked for a whole-sample latency by its last argument. Each channel gets its
// own curve object, because the anti-aliasing remembers the channel's previous input.
OverdriveState::OverdriveState (int channelCount, double sampleRate, int maxBlockSize)
    : channels (channelCount),
      oversampler ((size_t) channelCount, factorExponent, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                   true, false)
{
    oversampler.initProcessing ((size_t) maxBlockSize);
    for (int c = 0; c < channels; ++c)
    {
        curves.push_back (std::make_unique<TanhNL<ADAA1>>());
        curves.back()->Prepare (sampleRate * (double) oversampler.getOversamplingFactor(), maxBlockSize);
    }
}

void OverdriveState::Reset()
{
    // Filters and curves both hold past samples, so both are cleared. The zeros passed to Prepare
    // are harmless: the curves ignore rate and size and just reset.
    oversampler.reset();
    for (auto& curve : curves)
        curve->Prepare (0.0, 0);
}

void OverdriveState::Process (juce::dsp::AudioBlock<float> block)
{
    // The upsampled block lives in the oversampler's own buffer, at twice the length: 256 samples
    // become 512. The curves change it there, and processSamplesDown then filters it back into the
    // caller's block, so the three steps can't be reordered.
    auto up = oversampler.processSamplesUp (block);
    for (size_t c = 0; c < up.getNumChannels(); ++c)
        curves[c]->ProcessBlock (up.getChannelPointer (c), (int) up.getNumSamples());
    oversampler.processSamplesDown (block);
}

int OverdriveState::GetLatencySamples() const
{
    return (int) std::lround (oversampler.getLatencyInSamples());
}

//==============================================================================
OverdriveModule::OverdriveModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void OverdriveModule::Prepare (bool, int32_t rate, int32_t blockSize)
{
    sampleRate = (double) rate;
    // Process accepts up to AudioBlock::maxSamples whatever size is announced here, so the
    // oversampler buffers must hold at least that many.
    const int size = std::max (blockSize, AudioBlock::maxSamples);
    const int counts[] = { 1, 2, 8 };
    // The old states are about to be destroyed, so the pointer must not outlive them. Null also
    // makes the next processed block start with a reset.
    active = nullptr;
    for (size_t i = 0; i < states.size(); ++i)
        states[i] = std::make_unique<OverdriveState> (counts[i], sampleRate, size);
}

OverdriveState* OverdriveModule::StateFor (int channels)
{
    for (auto& state : states)
        if (state != nullptr && state->ChannelCount() == channels)
            return state.get();
    // Reached for an unsupported layout, which Process passes as 0 channels, and before Prepare,
    // while the states are still null.
    return nullptr;
}

int OverdriveModule::GetLatencySamples() const
{
    // The mono state answers for all three, since they share the same oversampling factor and
    // filter settings.
    return states[0] != nullptr ? states[0]->GetLatencySamples() : 0;
}

SkelmorFrame* OverdriveModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const float value = audioSources != nullptr
                            ? EvaluateModulationSource (&audioSources[driveParameter], api->GetSongPosition())
                            : defaultDrive;
    const float db = 40.0f * value;
    const float target = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    // One smoothing step per call, not per sample, taken even when there is no audio. At the
    // default drive of 0.1 the target is 4 dB, a gain of 1.585; starting from 0, the first call
    // reaches 0.079 and about 59 calls cover 95 percent.
    smoothedGain = 0.95 * smoothedGain + 0.05 * (double) target;
    // With a gain of 10, a sample of 0.05 becomes tanh(0.5) = 0.462, and the factor 0.05 / 0.462 =
    // 0.108 returns it to 0.05.
    const double makeUp = unityLevel / std::tanh (unityLevel * smoothedGain);

    if (audio == nullptr)
        return frame;
    int channels = 0;
    if (audio->layout == AudioBlock::mono)
        channels = 1;
    else if (audio->layout == AudioBlock::stereo)
        channels = 2;
    else if (audio->layout == AudioBlock::eightChannels)
        channels = 8;
    OverdriveState* state = StateFor (channels);
    // A smoothed gain of 0 makes the make-up gain infinite; such a block passes through
    // unprocessed.
    if (state == nullptr || ! std::isfinite (makeUp) || (channels == 8 && audio->eightChannelPlane == nullptr))
        return frame;
    // A state that was idle while another layout played still holds old samples, which would leak
    // into this block without the reset.
    if (state != active)
    {
        state->Reset();
        active = state;
    }

    const int n = std::clamp (audio->count, 0, AudioBlock::maxSamples);
    // Pointers straight into the audio block, so the result lands where the input was. Pair p of
    // an eight-channel block fills planes 2p and 2p + 1.
    float* planes[MultiChannelBuffer::channelCount] {};
    if (channels == 1)
        planes[0] = audio->GetMono()->samples;
    else if (channels == 2)
    {
        planes[0] = audio->GetStereo()->left;
        planes[1] = audio->GetStereo()->right;
    }
    else
        for (int p = 0; p < MultiChannelBuffer::pairCount; ++p)
        {
            planes[2 * p] = audio->eightChannelPlane->pairs[p].left;
            planes[2 * p + 1] = audio->eightChannelPlane->pairs[p].right;
        }

    // A non-finite sample would stay in the oversampler's filters for good.
    const auto drive = (float) smoothedGain;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            planes[c][i] = std::isfinite (planes[c][i]) ? planes[c][i] * drive : 0.0f;

    state->Process (juce::dsp::AudioBlock<float> (planes, (size_t) channels, (size_t) n));

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            planes[c][i] = channels == 8 ? (float) ((double) planes[c][i] * makeUp) : planes[c][i] * (float) makeUp;
    return frame;
}

bool OverdriveModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", 0);
    WriteModuleParameter (*this, writer, "drive", driveParameter);
    return true;
}

bool OverdriveModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    // Children with other names are skipped, and a parameter with no child keeps its current
    // value. The names must match those written by SaveSettings.
    for (int32_t i = 0; node != nullptr && i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "enable")
            ReadModuleParameter (*this, *child, 0, ScalarSource (1.0f));
        else if (child->name == "drive")
            ReadModuleParameter (*this, *child, driveParameter, ScalarSource (defaultDrive));
    }
    return true;
}

std::string OverdriveModule::DriveText (float value)
{
    // The same 40 dB scale as in Process: 0.33 is 13.2 dB and reads "13dB".
    return std::to_string ((long) std::lround (40.0 * (double) value)) + "dB";
}

void OverdriveModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index != driveParameter || texture == nullptr || sources == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    // A cabled knob is drawn without a value text.
    if (sources[driveParameter].kind == ModulationSource::Cable)
    {
        texture->DrawKnob (highlight, 0, GetStyle(), "DRIVE");
        return;
    }
    const float value = EvaluateModulationSource (&sources[driveParameter], api->GetSongPosition());
    texture->DrawParameterKnob (highlight, GetStyle(), "DRIVE", DriveText (value).c_str(), 0, value);
}

void OverdriveModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const float value = sources != nullptr ? EvaluateModulationSource (&sources[driveParameter], api->GetSongPosition())
                                           : defaultDrive;
    PlaceKnob (*this, area, mouse, driveParameter, 0.0f, 0.33f, 1.0f, 0.28f, value);
}

PanelSize OverdriveModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

//==============================================================================
OverdriveProcessor::OverdriveProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Overdrive", hostId)
{
    auto* overdrive = new OverdriveModule (moduleApi);
    module = overdrive;
    moduleApi.SetParameterValue (0, 0, 1.0f);
    moduleApi.SetParameterValue (0, OverdriveModule::driveParameter, OverdriveModule::defaultDrive);
    moduleApi.SetParameterState (0, OverdriveModule::driveParameter, 3);
    // Called before LoadState, so it sees the values set just above and not those of a saved
    // patch.
    moduleApi.StoreParameterDefaults (moduleApi.GetHostId());
    if (state.state != nullptr)
        overdrive->LoadState (state);
}
