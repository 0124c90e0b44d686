/*
 * Keeps one MIDI destination open and feeds it the converted notes while the system's device list
 * may change. RefreshDevices rebuilds the items and hands the wanted name to OpenDevice, which
 * publishes the result in pendingDevice under pendingLock and raises deviceChanged. Process picks
 * that up at the start of a block, sends the old destination its closing events and moves the new
 * one into currentDevice. The flag busy keeps Process, Reset and Shutdown apart. openedDevices
 * holds a second reference to an opened device, so that timerCallback can let go of it later, away
 * from the audio thread.
 */
#include "modules/midi/MIDIOutputModule.h"

#include "common/Utf8Text.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/ModuleEngine.h"
#include "modules/framework/ModuleParameterText.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/midi/AbstractMIDIOutputProcessor.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SlotMachineSelectorView.h"

#include <algorithm>
#include <mutex>
#include <thread>

MIDIOutputModule::MIDIOutputModule (ModuleAPI& moduleApi, ModuleEngine& owningEngine,
                                    const juce::PluginDescription& pluginDescription, MidiOutputPorts& outputPorts,
                                    bool isStandalone, const LoadData* state)
    : AbstractMIDIOutputModule (moduleApi, owningEngine, pluginDescription, true), ports (outputPorts),
      standalone (isStandalone), selectedName (isStandalone ? "" : hostTrackItem)
{
    deviceReel = api->CreateTexture (1);
    CreateKnobCells();
    // LoadState runs while watcher is still null, so it only records the saved name in
    // selectedName, and the RefreshDevices call below does the opening. With the steps swapped,
    // the default destination would be opened first and then replaced.
    if (state != nullptr && state->state != nullptr)
        LoadState (*state);

    runOnMessageThreadOrHere ([this]
    {
        watcher = std::make_unique<MidiDeviceListWatcher> ([this] { return ports.GetService().GetOutputDevices(); },
                                                           [this] { RefreshDevices(); });
        RefreshDevices();
    });
}

MIDIOutputModule::~MIDIOutputModule()
{
    runOnMessageThreadOrHere ([this] { TearDown(); });
}

void MIDIOutputModule::TearDown()
{
    // The timer and the watcher go first because both call back into this object and work on
    // openedDevices. Only then are the device references dropped.
    stopTimer();
    watcher.reset();
    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        pendingDevice.reset();
    }
    currentDevice.reset();
    openedDevices.clear();
}

// Runs once from the constructor and then as the watcher's callback. Reopening by name is what
// brings a device back: while it is unplugged OpenDevice fails but selectedName keeps its name, so
// a refresh after its return finds it listed and opens it.
void MIDIOutputModule::RefreshDevices()
{
    const auto available = ports.GetService().GetOutputDevices();
    ports.Prune (available);

    // noOutputItem has to stay first, because CurrentDeviceItem falls back to index 0. In a host
    // the first system device lands at index 3 (none, host track, virtual, device), standalone at
    // index 2.
    std::vector<std::string> newItems { noOutputItem };
    if (! standalone)
        newItems.emplace_back (hostTrackItem);
    newItems.emplace_back (virtualOutputItem);
    for (const auto& device : available)
        newItems.push_back (device.name.toStdString());

    // The name is copied under moduleMutex but used after its release, so readers of the list need
    // not wait while a port is opened. An empty name, the standalone default, becomes the virtual
    // output.
    juce::String toOpen;
    {
        const std::scoped_lock lock (moduleMutex);
        deviceList = available;
        items = std::move (newItems);
        toOpen = selectedName.isNotEmpty() ? selectedName : juce::String (virtualOutputItem);
    }
    OpenDevice (toOpen);
}

// The port is kept in ports.virtualOutput and reused by later calls, but the Device around it is
// new each time. Its target is null when no port could be created, which OpenDevice checks.
std::shared_ptr<MIDIOutputModule::Device> MIDIOutputModule::OpenVirtualOutput()
{
    if (ports.virtualOutput == nullptr)
    {
        auto port = ports.GetService().CreateVirtualOutput (virtualPortName);
        // A port with an empty name counts as a failure just as a null one does. The second try
        // adds a number from 0 to 124, for example "TAVREL OUT #57". If that fails too,
        // ports.virtualOutput stays null and the next call tries again.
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

// Turns a name into a Device, or into none for an empty name, noOutputItem or a failure, and
// publishes it for Process. selectedName takes the name even on failure, so the choice is saved
// and retried, while shownName falls back to noOutputItem.
void MIDIOutputModule::OpenDevice (const juce::String& name)
{
    std::shared_ptr<Device> device;
    if (name.isNotEmpty() && name != noOutputItem)
    {
        // Standalone, the host track's name falls through to the search in deviceList and fails
        // unless a device bears it. A state saved in a host can lead here.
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
    // Choosing noOutputItem is no failure and clears openFailed. The status text is posted only on
    // the change from working to failed, so further refreshes with the device still unplugged
    // don't repeat it.
    const bool failed = device == nullptr && name.isNotEmpty() && name != noOutputItem;
    if (failed && ! openFailed.load())
        api->PostStatusText (openFailedText);
    openFailed.store (failed);
    if (device != nullptr)
    {
        // An equal device already held replaces the one just built. Otherwise a refresh with the
        // host track selected would yield a new pointer, the comparison with pendingDevice below
        // would fail, and Process would cut sounding notes although the destination had not
        // changed.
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
        // The pointer and the flag change together under pendingLock, so Process can't clear the
        // flag for a device it has not seen. The lock order here is moduleMutex first, then
        // pendingLock.
        const juce::SpinLock::ScopedLockType pending (pendingLock);
        pendingDevice = device;
        deviceChanged.store (true);
    }
    timerCallback();
}

// Drops devices that only openedDevices still refers to. After a switch from A to B both are
// listed, and currentDevice keeps A's count at 2 until Process lets go of it. A later tick then
// sees 1, erases A and, with B pending, stops the timer. With nothing pending the last device has
// to go too, so polling lasts until the list is empty.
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

// An index outside the list gives an empty text, which ChooseDevice and DoAction take as nothing
// to open.
std::string MIDIOutputModule::GetItemText (int32_t index)
{
    const std::scoped_lock lock (moduleMutex);
    return index >= 0 && index < (int32_t) items.size() ? items[(size_t) index] : std::string();
}

// Looks for shownName rather than selectedName, so after a failed opening the reel stands on
// noOutputItem.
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

float MIDIOutputModule::DeviceSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    // The list changes with the system's devices: the reel is laid out again for a new count.
    if (const int32_t count = Count(); count != drawnCount)
    {
        drawnCount = count;
        Invalidate();
    }
    return module.IsActive() || MouseInside (mouse, area) ? 1.0f : 0.0f;
}

std::string MIDIOutputModule::DeviceSelector::ItemText (int32_t item)
{
    const auto text = module.GetItemText (item);
    return text == hostTrackItem ? hostTrackText : text;
}

bool MIDIOutputModule::DeviceSelector::HandleClick()
{
    // Only leaves a request: the list view needs the RenderComponent, which Render has at hand.
    module.listRequest.store (1);
    return true;
}

void MIDIOutputModule::DeviceSelector::DoAction (int32_t item)
{
    // ChooseDevice looks the index up again, since the list may have been rebuilt before the
    // message thread gets there.
    if (! module.GetItemText (item).empty())
        runOnMessageThreadOrHere ([this, item] { module.ChooseDevice (item); });
}

void MIDIOutputModule::DrawHeader (const std::string& newTitle)
{
    AbstractMIDIOutputModule::DrawHeader (newTitle);
    DrawSettingsHint (hintTop, hintHeight);
}

void MIDIOutputModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    // The right column's reels wide enough for "CHANNEL PRESSURE" at the size of the other items.
    RenderPanel (area, mouse, loop, { 0.705f, 0.29f });
    // Below this size a waiting listRequest also stays set until a larger drawing.
    if (area.w < 10.0f || area.h < 10.0f)
        return;
    RenderKnobCells (area, mouse, loop);
    // No plug-in plays a song here: the beat light stands as on a hosted plug-in's face, unlit.
    PlaceBeatToggle (area, mouse, -1.0f);
    // The on/off switch in the middle under the knob cells, clear of their lower row.
    const Sprite switchPlace = SubSprite (area, 0.375f, 0.775f, 0.25f, 0.225f);
    DrawEnableToggle (*this, switchPlace, parameterTextures[enableParameter], 32, mouse);
    RegisterParameterArea (*this, 0, enableParameter, switchPlace);

    // The destination reel where a hosted plug-in shows its programs, under the header's hint, and under it, above
    // the knob cells, the line that says when no output could be opened.
    constexpr float reelTop = defaultPanelHeaderHeight * (hintTop + hintHeight);
    Sprite reel;
    // The height is 0.275 minus reelTop, so the reel ends at 0.275 wherever it starts, exactly
    // where the failure line begins.
    SubSprite (reel, area, 0.295f, reelTop, 0.41f, 0.275f - reelTop);
    PlaceSlotMachineSelector (deviceSelector, &loop, reel, deviceReel, mouse, GetStyle(), deviceSelector.Current());
    Sprite line;
    SubSprite (line, area, 0.295f, 0.275f, 0.41f, 0.055f);
    failureLine.Place (loop, line, OpenFailed() ? openFailedText : "");

    auto* component = dynamic_cast<RenderComponent*> (&loop);
    // The exchange reads and clears the request in one step, so a click opens the list once. The
    // pointer is tested first, which leaves the request standing when the loop is no
    // RenderComponent.
    if (component != nullptr && listRequest.exchange (-1) >= 0)
        component->PushView (new SlotMachineSelectorView (*api, *component, deviceSelector));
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

// Reset and Shutdown claim the same busy flag. A block that finds it taken is silenced instead of
// waiting. Each way out after claiming it has to store 0, or later blocks would stay silent and
// Shutdown would spin forever.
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

    // tryEnter keeps the audio thread from waiting for OpenDevice. If the lock is taken,
    // deviceChanged stays set and the next block tries again.
    if (deviceChanged.load() && pendingLock.tryEnter())
    {
        auto next = pendingDevice;
        deviceChanged.store (false);
        pendingLock.exit();
        // A switch from A to B and back to A between two blocks ends up equal here, so sounding
        // notes go on.
        if (next != currentDevice)
        {
            processor->ReleaseAll();
            processor->ClearConversion();
            processor->resetPending.store (true);
            processor->restartVoices = true;
            // The closing events belong to the device that received the notes, so they are sent
            // before currentDevice is replaced.
            if (currentDevice != nullptr)
                SendNow (*currentDevice, processor->GetOutput());
            // openedDevices still refers to the old device, so this drops a reference without
            // closing a port on the audio thread.
            currentDevice = std::move (next);
        }
    }

    if (currentDevice != nullptr)
        AbstractMIDIOutputModule::Process (audio, frame, extra);
    else
    {
        // The base class's Process is skipped without a device, so activity is cleared here, or
        // the reel could stay lit.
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

// Gives up at once when busy is taken, unlike Shutdown, which waits for its turn.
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
    // A failed exchange writes the value it saw into idle. Without setting it back to 0, the next
    // try would compare with 1 and claim a flag that another thread holds.
    for (int32_t idle = 0; ! busy.compare_exchange_weak (idle, 1); idle = 0)
        std::this_thread::yield();

    // released is shared with ReleaseForSlotChange: whichever of the two sends the closing events
    // first keeps the other from sending them again.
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
    WriteEnableSetting (writer);
    int host = 0, parameter = 0;
    WriteConverterSettings (writer, processor->channelCable.load() != 2 && sources != nullptr
                                        && api->GetCableSource (&sources[channelParameter], host, parameter));
    WriteKnobCells (writer);

    const std::scoped_lock lock (moduleMutex);
    // The wanted name is saved even while its device is unplugged. An empty one writes no line,
    // and LoadState then leaves the selection as it is.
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
        if (const auto* child = node->children[i])
            ReadConverterSetting (*node, *child);

    if (device.empty())
        return true;
    // The lambda below captures device by reference, which relies on the call finishing before
    // LoadState returns.
    if (watcher == nullptr)
    {
        // Still being built: the first device refresh opens it.
        const std::scoped_lock lock (moduleMutex);
        selectedName = device;
    }
    else
        runOnMessageThreadOrHere ([this, &device] { OpenDevice (TextFromUtf8 (device)); });
    return true;
}

MIDIOutputProcessor::MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                                          const juce::PluginDescription& description, const LoadData& state)
    : MIDIOutputProcessor (motherApi, hostId, engine, description, state, MidiOutputPorts::Shared(),
                           juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
{
}

MIDIOutputProcessor::MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                                          const juce::PluginDescription& description, const LoadData& state,
                                          MidiOutputPorts& ports, bool standalone)
    : ModuleHostProcessor (motherApi, "MIDI Output", hostId)
{
    // GetOutputModule casts module without a check, so no other type may be stored here.
    module = new MIDIOutputModule (moduleApi, engine, description, ports, standalone, &state);
}

void MIDIOutputProcessor::SlotReplaced (bool deliverNow)
{
    GetOutputModule().ReleaseForSlotChange (deliverNow);
}
