#include "modules/midi/MIDIOutputModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/engine/WaitForExecutionOnMainThread.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace
{
    void RunOnMessageThread (const std::function<void()>& job)
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager == nullptr || manager->isThisTheMessageThread() || ! waitForExecutionOnMainThread (job))
            job();
    }

    ModulationSource NoteSource (int32_t kind, float value)
    {
        ModulationSource source;
        source.kind = kind;
        StoreModulationValue (source, value);
        return source;
    }

    struct SavedParameter
    {
        const char* key;
        int32_t index;
        ModulationSource standard;
    };

    const std::array<SavedParameter, 6>& SavedParameters()
    {
        static const std::array<SavedParameter, 6> parameters {
            SavedParameter { "enable", AbstractMIDIOutputModule::enableParameter, NoteSource (ModulationSource::Scalar, 1.0f) },
            SavedParameter { "strike", AbstractMIDIOutputModule::strikeParameter, NoteSource (ModulationSource::Strike, 1.0f) },
            SavedParameter { "pressure", AbstractMIDIOutputModule::pressureParameter, NoteSource (ModulationSource::Pressure, 1.0f) },
            SavedParameter { "cc74", AbstractMIDIOutputModule::brightnessParameter, NoteSource (ModulationSource::Brightness, 0.0f) },
            SavedParameter { "glide", AbstractMIDIOutputModule::glideParameter, NoteSource (ModulationSource::Scalar, 0.5f) },
            SavedParameter { "release", AbstractMIDIOutputModule::releaseParameter, NoteSource (ModulationSource::Pressure, 0.0f) }
        };
        return parameters;
    }

    int32_t ReadClamped (const TextTreeNode* node, const char* key, int32_t low, int32_t high, int32_t fallback)
    {
        return std::clamp (ReadIntSetting (node, key, fallback), low, high);
    }
}

MIDIOutputModule::MIDIOutputModule (ModuleAPI& moduleApi, SkelmorEngine& owningEngine,
                                    const juce::PluginDescription& pluginDescription, MidiOutputPorts& outputPorts,
                                    bool isStandalone, const LoadData* state)
    : AbstractMIDIOutputModule (moduleApi, owningEngine, pluginDescription, true), ports (outputPorts),
      standalone (isStandalone), selectedName (isStandalone ? "" : hostTrackItem)
{
    if (state != nullptr && state->state != nullptr)
        LoadState (*state);

    RunOnMessageThread ([this]
    {
        watcher = std::make_unique<MidiDeviceListWatcher> ([this] { return ports.GetService().GetOutputDevices(); },
                                                           [this] { RefreshDevices(); });
        RefreshDevices();
    });
}

MIDIOutputModule::~MIDIOutputModule()
{
    RunOnMessageThread ([this] { TearDown(); });
}

void MIDIOutputModule::TearDown()
{
    stopTimer();
    watcher.reset();
    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        pendingDevice.reset();
    }
    currentDevice.reset();
    openedDevices.clear();
}

void MIDIOutputModule::RefreshDevices()
{
    const auto available = ports.GetService().GetOutputDevices();
    ports.Prune (available);

    std::vector<std::string> newItems { noOutputItem };
    if (! standalone)
        newItems.emplace_back (hostTrackItem);
    newItems.emplace_back (virtualOutputItem);
    for (const auto& device : available)
        newItems.push_back (device.name.toStdString());

    juce::String toOpen;
    {
        const std::scoped_lock lock (moduleMutex);
        deviceList = available;
        items = std::move (newItems);
        toOpen = selectedName.isNotEmpty() ? selectedName : juce::String (virtualOutputItem);
    }
    OpenDevice (toOpen);
}

std::shared_ptr<MIDIOutputModule::Device> MIDIOutputModule::OpenVirtualOutput()
{
    if (ports.virtualOutput == nullptr)
    {
        auto port = ports.GetService().CreateVirtualOutput (virtualPortName);
        if (port == nullptr || port->GetName().isEmpty())
        {
            engine.Notify ("Error creating virtual MIDI output \"TAVREL OUT\", so randomize name:");
            static juce::Random random;
            port = ports.GetService().CreateVirtualOutput (juce::String (virtualPortName) + " #"
                                                           + juce::String (random.nextInt (125)));
        }
        if (port != nullptr && port->GetName().isNotEmpty())
        {
            engine.Notify ("Opening MIDI output: " + port->GetName());
            ports.virtualOutput = std::move (port);
        }
    }
    auto device = std::make_shared<Device>();
    device->name = virtualOutputItem;
    device->output = ports.virtualOutput;
    device->target = ports.virtualOutput.get();
    return device;
}

void MIDIOutputModule::OpenDevice (const juce::String& name)
{
    std::shared_ptr<Device> device;
    if (name.isNotEmpty() && name != noOutputItem)
    {
        if (name == hostTrackItem && ! standalone)
        {
            device = std::make_shared<Device>();
            device->name = name;
            device->hostTrack = true;
        }
        else if (name == virtualOutputItem)
            device = OpenVirtualOutput();
        else
        {
            juce::String identifier;
            bool listed = false;
            {
                const std::scoped_lock lock (moduleMutex);
                for (const auto& info : deviceList)
                    if (info.name == name)
                    {
                        identifier = info.identifier;
                        listed = true;
                        break;
                    }
            }
            if (listed)
            {
                device = std::make_shared<Device>();
                device->name = name;
                device->identifier = identifier;
                device->output = ports.Open (identifier);
                device->target = device->output.get();
            }
        }
    }

    if (device != nullptr && ! device->hostTrack && device->target == nullptr)
    {
        api->Log (("Could not open MIDI output: " + name).toStdString(), true);
        device.reset();
    }
    if (device != nullptr)
    {
        const auto same = std::find_if (openedDevices.begin(), openedDevices.end(), [&] (const auto& opened)
        {
            return opened->name == device->name && opened->identifier == device->identifier
                   && opened->target == device->target && opened->hostTrack == device->hostTrack;
        });
        if (same != openedDevices.end())
            device = *same;
        else
            openedDevices.push_back (device);
    }

    {
        const std::scoped_lock lock (moduleMutex);
        selectedName = name;
        {
            const juce::SpinLock::ScopedLockType pending (pendingLock);
            if (device == pendingDevice)
                return;
        }
        shownName = device != nullptr ? device->name : juce::String (noOutputItem);
        const juce::SpinLock::ScopedLockType pending (pendingLock);
        pendingDevice = device;
        deviceChanged.store (true);
    }
    timerCallback();
}

void MIDIOutputModule::timerCallback()
{
    std::erase_if (openedDevices, [] (const std::shared_ptr<Device>& device) { return device.use_count() == 1; });
    bool pendingExists = false;
    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        pendingExists = pendingDevice != nullptr;
    }
    if ((openedDevices.size() <= 1 && pendingExists) || openedDevices.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (100);
}

int32_t MIDIOutputModule::GetItemCount()
{
    const std::scoped_lock lock (moduleMutex);
    return (int32_t) items.size();
}

std::string MIDIOutputModule::GetItemText (int32_t index)
{
    const std::scoped_lock lock (moduleMutex);
    return index >= 0 && index < (int32_t) items.size() ? items[(size_t) index] : std::string();
}

int32_t MIDIOutputModule::CurrentDeviceItem()
{
    const std::scoped_lock lock (moduleMutex);
    const auto found = std::find (items.begin(), items.end(), shownName.toStdString());
    return found != items.end() ? (int32_t) (found - items.begin()) : 0;
}

void MIDIOutputModule::ChooseDevice (int32_t index)
{
    const auto text = GetItemText (index);
    if (! text.empty())
        OpenDevice (juce::String (text));
}

juce::String MIDIOutputModule::GetSelectedName()
{
    const std::scoped_lock lock (moduleMutex);
    return selectedName;
}

juce::String MIDIOutputModule::GetShownName()
{
    const std::scoped_lock lock (moduleMutex);
    return shownName;
}

SkelmorFrame* MIDIOutputModule::ProcessNotes (SkelmorFrame* in)
{
    AbstractMIDIOutputModule::ProcessNotes (in);
    return in;
}

void MIDIOutputModule::SendNow (const Device& device, const juce::MidiBuffer& events)
{
    if (events.isEmpty())
        return;
    if (device.hostTrack)
        engine.DrainMidiOutput (events);
    else if (device.target != nullptr)
        device.target->Send (events);
}

SkelmorFrame* MIDIOutputModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra)
{
    int32_t idle = 0;
    if (! busy.compare_exchange_strong (idle, 1))
    {
        SilenceBlock (audio);
        return frame;
    }
    if (stopped.load())
    {
        SilenceBlock (audio);
        busy.store (0);
        return frame;
    }

    if (deviceChanged.load() && pendingLock.tryEnter())
    {
        auto next = pendingDevice;
        deviceChanged.store (false);
        pendingLock.exit();
        if (next != currentDevice)
        {
            processor->ReleaseAll();
            processor->ClearConversion();
            processor->resetPending.store (true);
            processor->restartVoices = true;
            if (currentDevice != nullptr)
                SendNow (*currentDevice, processor->GetOutput());
            currentDevice = std::move (next);
        }
    }

    if (currentDevice != nullptr)
        AbstractMIDIOutputModule::Process (audio, frame, extra);
    else
    {
        activity.store (false);
        SilenceBlock (audio);
    }
    busy.store (0);
    return frame;
}

void MIDIOutputModule::DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                                    juce::MidiBuffer&)
{
    activity.store (converted.count >= 1);
    if (currentDevice != nullptr)
        SendNow (*currentDevice, midi);
    SilenceBlock (block);
}

void MIDIOutputModule::Reset()
{
    int32_t idle = 0;
    if (! busy.compare_exchange_strong (idle, 1))
        return;
    if (! stopped.load())
    {
        processor->ReleaseAll();
        processor->ClearConversion();
        processor->inputFrame.count = 0;
        processor->restartVoices = false;
        if (currentDevice != nullptr && ! currentDevice->hostTrack)
            SendNow (*currentDevice, processor->GetOutput());
        activity.store (false);
    }
    busy.store (0);
}

void MIDIOutputModule::Shutdown()
{
    AbstractMIDIOutputModule::Shutdown();
    for (int32_t idle = 0; ! busy.compare_exchange_weak (idle, 1); idle = 0)
        std::this_thread::yield();

    if (! released && currentDevice != nullptr)
    {
        processor->ReleaseAll();
        if (currentDevice->hostTrack)
        {
            juce::MidiBuffer finalEvents (processor->GetOutput());
            engine.PostMidiOutput (finalEvents);
        }
        else
            SendNow (*currentDevice, processor->GetOutput());
        released = true;
    }
    currentDevice.reset();
    busy.store (0);
}

void MIDIOutputModule::ReleaseForSlotChange (bool deliverNow)
{
    if (released || currentDevice == nullptr)
        return;
    processor->ReleaseAll();
    if (deliverNow || ! currentDevice->hostTrack)
        SendNow (*currentDevice, processor->GetOutput());
    else
    {
        juce::MidiBuffer finalEvents (processor->GetOutput());
        engine.PostMidiOutput (finalEvents);
    }
    released = true;
}

bool MIDIOutputModule::SaveSettings (ByteBuffer& writer)
{
    const auto& saved = SavedParameters();
    WriteModuleParameter (*this, writer, saved[0].key, saved[0].index);

    const int32_t format = processor->format.load();
    AppendText (writer, format == midiMPE ? "mode : MPE\n" : format == midiMultiChannel ? "mode : multichannel\n"
                                                                                      : "mode : legacy\n");
    AppendIntLine (writer, "bendrange : ", processor->bendRange.load(), true);
    AppendIntLine (writer, "channelpressure : ", processor->pressureMode.load(), true);
    int host = 0, parameter = 0;
    if (processor->channelCable.load() != 2 && sources != nullptr
        && api->GetCableSource (&sources[channelParameter], host, parameter))
        WriteModuleParameter (*this, writer, "midi channel", channelParameter);
    else if (format == midiLegacy || processor->channel.load() != 1)
        AppendIntLine (writer, "midi channel : ", processor->channel.load(), true);
    for (size_t i = 1; i < saved.size(); ++i)
        WriteModuleParameter (*this, writer, saved[i].key, saved[i].index);

    const std::scoped_lock lock (moduleMutex);
    if (selectedName.isNotEmpty())
        AppendText (writer, ("device : " + QuoteStateText (selectedName.toStdString()) + "\n").c_str());
    return true;
}

bool MIDIOutputModule::LoadState (const LoadData& data)
{
    const auto* node = data.state;
    if (node == nullptr)
        return false;

    const auto device = ReadStringSetting (node, "device", true);
    for (int32_t i = 0; i < node->childCount; ++i)
    {
        const auto* child = node->children[i];
        if (child == nullptr)
            continue;
        if (child->name == "mode")
        {
            const auto mode = ReadStringSetting (node, "mode", true);
            processor->format.exchange (mode == "MPE" ? midiMPE : mode == "multichannel" ? midiMultiChannel : midiLegacy);
        }
        else if (child->name == "bendrange")
            processor->bendRange.exchange (ReadClamped (node, "bendrange", 0, 48, 0));
        else if (child->name == "channelpressure")
            processor->pressureMode.exchange (ReadClamped (node, "channelpressure", 0, 2, 0));
        else if (child->name == "midi channel")
        {
            if (child->typeName == "Cable")
                ReadModuleParameter (*this, *child, channelParameter, NoteSource (ModulationSource::Scalar, 0.0f));
            else
            {
                const int32_t channel = ReadIntSetting (node, "midi channel", 1);
                processor->channel.exchange (channel < 1 ? 1 : std::min (channel, 16));
            }
        }
        else
            for (const auto& saved : SavedParameters())
                if (child->name == saved.key && sources != nullptr)
                {
                    sources[saved.index] = saved.standard;
                    ReadModuleParameter (*this, *child, saved.index, saved.standard);
                }
    }

    if (device.empty())
        return true;
    if (watcher == nullptr)
    {
        // Still being built: the first device refresh opens it.
        const std::scoped_lock lock (moduleMutex);
        selectedName = device;
    }
    else
        RunOnMessageThread ([this, &device] { OpenDevice (juce::String (device)); });
    return true;
}

MIDIOutputProcessor::MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, SkelmorEngine& engine,
                                          const juce::PluginDescription& description, const LoadData& state)
    : MIDIOutputProcessor (motherApi, hostId, engine, description, state, MidiOutputPorts::Shared(),
                           juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
{
}

MIDIOutputProcessor::MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, SkelmorEngine& engine,
                                          const juce::PluginDescription& description, const LoadData& state,
                                          MidiOutputPorts& ports, bool standalone)
    : ModuleHostProcessor (motherApi, "MIDI Output", hostId)
{
    module = new MIDIOutputModule (moduleApi, engine, description, ports, standalone, &state);
}

void MIDIOutputProcessor::SlotReplaced (bool deliverNow)
{
    GetOutputModule().ReleaseForSlotChange (deliverNow);
}
