/*
 * Feeds one channel of a separately chosen input device into the rack's mono block, or the host's
 * own input while no such device runs. Devices are listed, opened and closed inside
 * runOnMessageThreadOrHere; the device callback then appends samples, and Process takes them out
 * block by block. The atomics channel, level and deviceRunning link these threads and the panel,
 * while deviceLock covers swapping the device and asking for its name. Choices from the reels and
 * from saved state end in the same two setters, SetChannel and SetAudioInputDevice.
 */
#include "modules/midi/AudioDeviceModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderComponent.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> SystemDeviceTypes()
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        // JUCE answers null for a backend it was built without, so nulls are dropped. The order
        // matters: SwitchDevice takes the first type with a usable default input, so ALSA is
        // preferred to JACK.
        for (auto* type : { juce::AudioIODeviceType::createAudioIODeviceType_ALSA(),
                            juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
            if (type != nullptr)
                types.emplace_back (type);
        return types;
    }
}

//==============================================================================
AudioDeviceModule::AudioDeviceModule (ModuleAPI& moduleApi, const LoadData* state, DeviceTypes deviceTypes)
    : SkelmorModule (moduleApi), makeDeviceTypes (deviceTypes ? std::move (deviceTypes) : DeviceTypes (&SystemDeviceTypes))
{
    // Half way on the knob is unity gain, since Process multiplies by 4 g squared: 4 * 0.25 = 1.
    if (sources != nullptr)
        StoreModulationValue (sources[gainParameter], 0.5f);

    // The names found here follow mainDeviceItem, which the member's initialiser has already put
    // at index 0.
    runOnMessageThreadOrHere ([this]
    {
        for (auto& type : makeDeviceTypes())
        {
            // JUCE requires a scan before a type is asked for its device names.
            type->scanForDevices();
            for (const auto& name : type->getDeviceNames (true))
                deviceNames.push_back (name.toStdString());
        }
    });

    // Comes last so that stored values replace the defaults above. A stored device line opens the
    // device from within this constructor.
    if (state != nullptr && state->state != nullptr)
        LoadState (*state);
}

// The running device holds a pointer to this object as its callback, so it has to be stopped
// before the members go.
AudioDeviceModule::~AudioDeviceModule()
{
    runOnMessageThreadOrHere ([this] { DeleteDevice(); });
}

// Answers a copy made under the lock, so a caller can index it without holding anything.
std::vector<std::string> AudioDeviceModule::GetDeviceNames()
{
    const juce::ScopedLock lock (deviceLock);
    return deviceNames;
}

// An empty string means that no separate device runs and the host's input is in use.
juce::String AudioDeviceModule::GetRunningDeviceName()
{
    const juce::ScopedLock lock (deviceLock);
    return device != nullptr ? device->getName() : juce::String();
}

// The index goes to both possible inputs: the api for the host's audio, and the atomic for the
// device callback.
void AudioDeviceModule::SetChannel (int32_t index)
{
    api->SetInputChannel (index);
    channel.store (index);
}

void AudioDeviceModule::DeleteDevice()
{
    std::unique_ptr<juce::AudioIODevice> old;
    std::unique_ptr<juce::AudioIODeviceType> oldType;
    {
        // Ownership moves to locals and the flag drops within one locked section, so from here
        // Process turns to the host's input.
        const juce::ScopedLock lock (deviceLock);
        old = std::move (device);
        oldType = std::move (deviceType);
        deviceRunning.store (false);
    }
    // Stopping can take a while and calls audioDeviceStopped, so it happens after the lock is
    // released.
    if (old != nullptr)
        old->stop();
}

void AudioDeviceModule::SetAudioInputDevice (const juce::String& name)
{
    runOnMessageThreadOrHere ([this, name] { SwitchDevice (name); });
}

// Opens and checks the new device completely before touching the old one. Each early return before
// DeleteDevice therefore leaves the current input playing.
void AudioDeviceModule::SwitchDevice (const juce::String& name)
{
    auto types = makeDeviceTypes();
    std::unique_ptr<juce::AudioIODeviceType> chosenType;
    for (auto& type : types)
    {
        type->scanForDevices();
        // A type counts as usable when its default input index lies inside its own list of input
        // names. The search ends at the first such type, and only that one is asked for the
        // device.
        const int index = type->getDefaultDeviceIndex (true);
        if (index >= 0 && index < type->getDeviceNames (true).size())
        {
            chosenType = std::move (type);
            break;
        }
    }
    if (chosenType == nullptr)
        return;

    // The first row of the list stands for the host's input, so choosing it just closes the
    // separate device.
    if (name == mainDeviceItem)
    {
        DeleteDevice();
        return;
    }

    std::unique_ptr<juce::AudioIODevice> created (chosenType->createDevice ({}, name));
    if (created == nullptr)
        return;
    const int inputs = created->getInputChannelNames().size();
    if (inputs == 0)
        return;

    int rate = 0, blockSize = 0;
    api->GetAudioFormat (rate, blockSize);
    juce::BigInteger channels;
    // Opens at most the first two inputs, matching the two rows of the channel reel: bits 0 and 1,
    // or bit 0 alone for a one-input device.
    channels.setRange (0, inputs == 1 ? 1 : 2, true);
    // JUCE's open answers an error text; an empty one means success.
    if (created->open (channels, {}, rate, blockSize).isNotEmpty())
        return;
    // A device may settle on another rate than the one asked for, and it is then refused. Rounding
    // lets 47999.9 pass as 48000.
    if (std::lround (created->getCurrentSampleRate()) != rate)
        return;

    DeleteDevice();
    {
        const juce::ScopedLock lock (deviceLock);
        device = std::move (created);
        deviceType = std::move (chosenType);
        // Starting calls audioDeviceAboutToStart, which empties the ring. The flag is raised only
        // afterwards, so Process does not read the ring before that reset.
        device->start (this);
        deviceRunning.store (true);
    }
}

void AudioDeviceModule::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                          float* const*, int, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    // Read once, so the bounds check and the access use the same index even if the panel changes
    // the channel meanwhile.
    const int index = channel.load();
    if (numSamples > 0 && inputChannelData != nullptr && index < numInputChannels && inputChannelData[index] != nullptr)
        AppendSamples (inputChannelData[index], numSamples);
}

//==============================================================================
SkelmorFrame* AudioDeviceModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio == nullptr)
        return frame;
    audio->SetChannelCount (1);
    auto* mono = audio->GetMono();
    const int32_t n = std::min (audio->count, AudioBlock::maxSamples);
    // Clearing precedes the switch test, so a module that is off puts out silence and shows a
    // level of zero rather than its last values.
    std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
    level.store (0.0f);

    const float songPosition = api->GetSongPosition();
    if (audioSources == nullptr || EvaluateModulationSource (&audioSources[enableParameter], songPosition) < 0.5f)
        return frame;
    const float g = std::clamp (EvaluateModulationSource (&audioSources[gainParameter], songPosition), 0.0f, 1.0f);

    if (deviceRunning.load())
        ReadBlock (mono->samples, n);
    else
        api->CopyInputAudio (mono);

    // The squared law gives finer control at the low end: g 0.5 is 0 dB, g 1 is a factor of 4 or
    // about +12 dB.
    const float factor = 4.0f * g * g;
    double sumOfSquares = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (factor != 1.0f)
            mono->samples[i] *= factor;
        sumOfSquares += (double) mono->samples[i] * mono->samples[i];
    }
    const double meanSquare = n > 0 ? sumOfSquares / n : 0.0;
    // Maps -60..0 dB of the block's RMS, taken after the gain, to 0..1. An RMS of 0.1 is -20 dB
    // and gives 40 / 60 = 0.67. Silence, whose logarithm is minus infinity, and non-finite sums
    // keep the zero stored above.
    if (meanSquare > 0.0 && std::isfinite (meanSquare))
        level.store ((float) ((std::max (20.0 * std::log10 (std::sqrt (meanSquare)), -60.0) + 60.0) / 60.0));
    return frame;
}

void AudioDeviceModule::Shutdown()
{
    runOnMessageThreadOrHere ([this] { DeleteDevice(); });
}

bool AudioDeviceModule::SaveSettings (ByteBuffer& writer)
{
    WriteModuleParameter (*this, writer, "enable", enableParameter);
    WriteModuleParameter (*this, writer, "gain", gainParameter);
    // The line is written only while a separate device runs; its absence stands for the host's
    // input.
    if (const auto name = GetRunningDeviceName(); name.isNotEmpty())
        AppendText (writer, ("device : " + QuoteStateText (name.toStdString()) + "\n").c_str());
    AppendIntLine (writer, "channel : ", channel.load(), true);
    return true;
}

// Applies the children in stored order and skips names it does not know. A setting with no line
// keeps its present value, and a device that cannot be opened does not make loading fail.
bool AudioDeviceModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    for (int32_t i = 0; node != nullptr && i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "enable")
            ReadModuleParameter (*this, *child, enableParameter, ScalarSource (1.0f));
        else if (child->name == "gain")
            ReadModuleParameter (*this, *child, gainParameter, ScalarSource (0.5f));
        else if (child->name == "channel")
            SetChannel (child->childCount == 1 ? std::clamp (ReadIntSetting (node, "channel", 0), 0, 1) : 0);
        else if (child->name == "device" && child->childCount == 1 && child->children[0] != nullptr)
            SetAudioInputDevice (TextFromUtf8 (child->children[0]->GetText (true)));
    }
    return true;
}

//==============================================================================
int32_t AudioDeviceModule::AudioDeviceSelector::Count()
{
    return (int32_t) module.GetDeviceNames().size();
}

std::string AudioDeviceModule::AudioDeviceSelector::ItemText (int32_t item)
{
    // One copy serves both the range check and the lookup; an item outside the list gives an empty
    // text.
    const auto names = module.GetDeviceNames();
    return item >= 0 && item < (int32_t) names.size() ? names[(size_t) item] : std::string();
}

float AudioDeviceModule::AudioDeviceSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    if (const int32_t count = Count(); count != drawnCount)
    {
        drawnCount = count;
        Invalidate();
    }
    return SlotMachineSelector::HitTest (area, mouse);
}

// Only raises a flag, because opening the list needs the RenderComponent that Render has at hand.
bool AudioDeviceModule::AudioDeviceSelector::HandleClick()
{
    module.listRequest.store (true);
    return true;
}

void AudioDeviceModule::AudioDeviceSelector::DoAction (int32_t item)
{
    const auto names = module.GetDeviceNames();
    if (item >= 0 && item < (int32_t) names.size())
        module.SetAudioInputDevice (TextFromUtf8 (names[(size_t) item]));
}

// With no separate device the running name is empty and matches nothing, so the answer is row 0,
// the host's input.
int32_t AudioDeviceModule::AudioDeviceSelector::Current()
{
    const auto names = module.GetDeviceNames();
    const auto running = module.GetRunningDeviceName().toStdString();
    const auto found = std::find (names.begin(), names.end(), running);
    return found != names.end() ? (int32_t) (found - names.begin()) : 0;
}

void AudioDeviceModule::ChannelSelector::DoAction (int32_t item)
{
    module.SetChannel (item);
}

//==============================================================================
AudioDeviceProcessor::AudioDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                                            AudioDeviceModule::DeviceTypes deviceTypes)
    : ModuleHostProcessor (motherApi, "Audio Device", hostId)
{
    module = new AudioDeviceModule (moduleApi, &state, std::move (deviceTypes));
}

ProcessorCapabilities AudioDeviceProcessor::GetCapabilities()
{
    auto capabilities = ModuleHostProcessor::GetCapabilities();
    capabilities.role = 3;
    return capabilities;
}

//==============================================================================
std::string AudioDeviceModule::GainCaption (float g)
{
    // Adding 0.5 before floor rounds to the nearest whole dB: g 0.25 gives -12.04 and the caption
    // "-12dB". A gain of zero skips the logarithm and shows -100.
    const double factor = 4.0 * (double) g * (double) g;
    const int d = factor > 0.0 ? (int) std::floor (std::max (20.0 * std::log10 (factor), -100.0) + 0.5) : -100;
    return (d > 0 ? "+" : "") + std::to_string (d) + "dB";
}

void AudioDeviceModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    // Textures 2 and 3 belong to the two reels, which Render hands to PlaceSlotMachineSelector.
    if (texture == nullptr || index == 2 || index == 3)
        return;
    if (index != gainParameter || sources == nullptr)
    {
        SkelmorModule::DrawParameter (index, texture, highlight);
        return;
    }
    const float g = std::clamp (EvaluateModulationSource (&sources[gainParameter], api->GetSongPosition()), 0.0f, 1.0f);
    texture->DrawParameterKnob (highlight, GetStyle(), "GAIN", GainCaption (g).c_str(), 0, g);
}

void AudioDeviceModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const Style* style = GetStyle();

    Sprite reel;
    SubSprite (reel, area, 0.0f, 0.12f, 1.0f, 0.11f);
    PlaceSlotMachineSelector (deviceSelector, &loop, reel, parameterTextures[2], mouse, style, deviceSelector.Current());
    SubSprite (reel, area, 0.0f, 0.24f, 1.0f, 0.11f);
    PlaceSlotMachineSelector (channelSelector, &loop, reel, parameterTextures[3], mouse, style, channelSelector.Current());

    PlaceKnob (*this, area, mouse, gainParameter, 0.05f, 0.37f, 0.9f, 0.28f, GetLevel());

    Sprite toggle;
    SubSprite (toggle, area, 0.0f, 0.705f, 1.0f, 0.29f);
    const float on = sources != nullptr ? EvaluateModulationSource (&sources[enableParameter], api->GetSongPosition()) : 0.0f;
    PlaceToggle (*this, toggle, parameterTextures[enableParameter], enableParameter, on >= 0.5f ? 1.0f : 0.0f, ' ', mouse);
    RegisterParameterArea (*this, 0, enableParameter, toggle);

    // The request is taken only when the loop is a RenderComponent; otherwise it stays pending for
    // a later draw. The exchange clears it, so one request opens one list.
    auto* component = dynamic_cast<RenderComponent*> (&loop);
    if (component != nullptr && listRequest.exchange (false))
        component->PushView (new SlotMachineSelectorView (*api, *component, deviceSelector));
}
