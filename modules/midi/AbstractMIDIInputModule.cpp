/*
 * Decides which MIDI inputs feed the module, opens them, and passes on the control and program
 * changes their channel filters let through. Edits to currentRouting are made under routingMutex;
 * ResolvePorts then packs each port's filter into one atomic word, and an immutable copy of the
 * routing is published for readers that do not take the mutex. RequestUpdate afterwards brings the
 * open inputs in line on the message thread. The MIDI callback reads only its port's word, so a
 * new filter acts without reopening anything.
 */
#include "modules/midi/AbstractMIDIInputModule.h"

#include "rack_api/ModuleAPI.h"
#include "modules/midi/OwnMidiPortNames.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <mutex>

namespace
{
    bool OnMessageThread()
    {
        return juce::MessageManager::existsAndIsCurrentThread();
    }
}

//==============================================================================
class AbstractMIDIInputModule::OpenInput final : public juce::MidiInputCallback
{
public:
    OpenInput (AbstractMIDIInputModule& module, std::shared_ptr<InputPort> inputPort)
        : owner (module), port (std::move (inputPort)) {}

    ~OpenInput() override
    {
        if (input != nullptr)
            input->Stop();
        port->isOpen.store (false);
        input.reset();
    }

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        // One load takes the channel and both flags together. A port that has lost wantedBit is
        // silenced here at once, before OpenInputs gets round to closing it.
        const uint32_t settings = port->settings.load();
        if ((settings & wantedBit) == 0 || message.getRawDataSize() < 1)
            return;
        const int channel = (int) (settings & 0xffffu);
        const int status = message.getRawData()[0];
        // Status 0xb2 gives channel 3 and kind 0xb0. System messages, from 0xf0 on, give 0, so a
        // set channel rejects them; with channel 0, which takes every channel, the test on kind
        // drops them.
        const int messageChannel = status < 0xf0 ? (status & 0x0f) + 1 : 0;
        if (channel != 0 && messageChannel != channel)
            return;
        const int kind = status & 0xf0;
        if (kind == 0xb0 || (kind == 0xc0 && (settings & programChangeBit) != 0))
            owner.HandleMidiMessage (message);
    }

    AbstractMIDIInputModule& owner;
    std::shared_ptr<InputPort> port;
    std::unique_ptr<MidiInputPort> input;
};

struct AbstractMIDIInputModule::InputConnections
{
    explicit InputConnections (AbstractMIDIInputModule& module)
        : owner (&module),
          deviceListConnection (std::make_unique<MidiDeviceListWatcher> ([&devices = module.service] { return devices.GetInputDevices(); },
                                                                         [this] { if (owner != nullptr) owner->UpdatePorts(); }))
    {
    }

    ~InputConnections()
    {
        inputs.clear();
        deviceListConnection.reset();
    }

    // CloseInputs sets it to null, after which the watcher's callback does nothing, even if this
    // object outlives the module.
    AbstractMIDIInputModule* owner;
    std::unique_ptr<MidiDeviceListWatcher> deviceListConnection;
    std::vector<std::unique_ptr<OpenInput>> inputs;
};

//==============================================================================
AbstractMIDIInputModule::AbstractMIDIInputModule (ModuleAPI& moduleApi, ModuleEngine& skelmorEngine,
                                                  MidiDeviceService& deviceService, bool standalone)
    : inputApi (moduleApi), engine (skelmorEngine), service (deviceService), standaloneBuild (standalone),
      publishedRouting (std::make_shared<const InputRouting>())
{
}

AbstractMIDIInputModule::~AbstractMIDIInputModule()
{
    closing.store (true);
    cancelPendingUpdate();
    connections.reset();
}

bool AbstractMIDIInputModule::IsOwnPortName (const juce::String& name)
{
    // This exact name, in whatever case, is not taken as the module's own, so UpdatePorts still
    // offers such a port.
    if (name.equalsIgnoreCase ("Tavrel"))
        return false;
    return BeginsWithOwnPortName (name);
}

const AbstractMIDIInputModule::DeviceSettings& AbstractMIDIInputModule::FindDeviceSettings (const InputRouting& routing,
                                                                                             const juce::String& name)
{
    // A lookup must not add an entry, or ResolvePorts would fill the published routing with one
    // for each connected port.
    static const DeviceSettings defaults;
    const auto found = routing.devices.find (name);
    return found != routing.devices.end() ? found->second : defaults;
}

AbstractMIDIInputModule::DeviceSettings& AbstractMIDIInputModule::FindOrAddDeviceSettings (InputRouting& routing,
                                                                                           const juce::String& name)
{
    return routing.devices[name];
}

std::vector<std::shared_ptr<AbstractMIDIInputModule::InputPort>> AbstractMIDIInputModule::GetPorts()
{
    // The copy keeps the ports alive and lets OpenInputs walk them without the mutex, which it
    // takes itself when a port fails.
    const std::scoped_lock lock (routingMutex);
    return ports;
}

//==============================================================================
void AbstractMIDIInputModule::SetRouting (InputRouting routing)
{
    {
        const std::scoped_lock lock (routingMutex);
        currentRouting = std::move (routing);
        PublishRouting();
    }
    // Outside the lock: on the message thread this runs the update right here, and UpdatePorts
    // takes routingMutex itself.
    RequestUpdate();
}

void AbstractMIDIInputModule::PublishRouting()
{
    // The caller holds routingMutex. Resolving comes first so that the copy carries the fresh
    // names and wanted lists; later edits change currentRouting, not the copy a reader holds.
    ResolvePorts();
    std::atomic_store (&publishedRouting, std::make_shared<const InputRouting> (currentRouting));
    deviceSelector.Invalidate();
}

void AbstractMIDIInputModule::PublishEdit()
{
    PublishRouting();
    std::atomic_store (&pendingSave, GetPublishedRouting());
}

void AbstractMIDIInputModule::ClearPendingSave (const std::shared_ptr<const InputRouting>& expected)
{
    // Clears only if the snapshot the caller passes is still the pending one; an edit made
    // meanwhile has put another object there, which stays to be saved. The local copy is needed
    // because a failed exchange writes the actual value into it.
    auto current = expected;
    std::atomic_compare_exchange_strong (&pendingSave, &current, std::shared_ptr<const InputRouting>());
}

void AbstractMIDIInputModule::ResolvePorts()
{
    // The port to use for each name when no identifiers are set: the first that has not failed,
    // unless a later one is already open. If the second of two ports named Pad is open, it stays
    // in use.
    std::map<juce::String, InputPort*, ByteWiseLess> chosen;
    for (const auto& port : ports)
    {
        if (port->failed)
            continue;
        auto& choice = chosen[port->name];
        if (choice == nullptr || (! choice->isOpen.load() && port->isOpen.load()))
            choice = port.get();
    }

    currentRouting.names.clear();
    currentRouting.wanted.clear();
    for (const auto& port : ports)
    {
        const auto& entry = FindDeviceSettings (currentRouting, port->name);
        bool wanted = false;
        if (currentRouting.any)
            wanted = ! port->failed;
        else if (! entry.enabled)
            wanted = false;
        else if (! entry.portIds.isEmpty())
            wanted = entry.portIds.contains (port->identifier) && ! port->failed;
        else
            wanted = chosen[port->name] == port.get() && ! port->failed;

        // One store, so the MIDI callback cannot combine a new channel with old flags.
        port->settings.store (((uint32_t) entry.channel & 0xffffu) | (entry.programChange ? programChangeBit : 0u)
                              | (wanted ? wantedBit : 0u));
        // names and wanted share one index, which Current relies on. A name that two ports share
        // appears twice.
        currentRouting.names.add (port->name);
        currentRouting.wanted.push_back (wanted);
    }
    // An enabled device that is not connected is listed after the ports as wanted, so the selector
    // still shows it.
    for (const auto& [name, entry] : currentRouting.devices)
    {
        if (entry.enabled && ! currentRouting.names.contains (name))
        {
            currentRouting.names.add (name);
            currentRouting.wanted.push_back (true);
        }
    }

    // The host's port is not opened as a device, so its filter also goes into a word of its own.
    const auto& host = FindDeviceSettings (currentRouting, hostPortName);
    uint32_t word = ((uint32_t) host.channel & 0xffffu) | (host.programChange ? programChangeBit : 0u);
    if (! standaloneBuild && (currentRouting.any || host.enabled))
        word |= wantedBit;
    hostMidiSettings.store (word);
}

//==============================================================================
void AbstractMIDIInputModule::RequestUpdate()
{
    if (OnMessageThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void AbstractMIDIInputModule::handleAsyncUpdate()
{
    if (closing.load())
    {
        CloseInputs();
        return;
    }
    // Only the first update builds the connections and lists the ports. Later device changes
    // arrive through the watcher, and an update just matches the open inputs to the settings.
    if (connections != nullptr)
    {
        OpenInputs();
        return;
    }
    connections = std::make_unique<InputConnections> (*this);
    UpdatePorts();
}

void AbstractMIDIInputModule::UpdatePorts()
{
    if (closing.load())
        return;

    std::vector<std::pair<juce::String, juce::String>> candidates;
    if (! standaloneBuild)
        candidates.emplace_back (hostPortName, hostPortName);
    for (const auto& device : service.GetInputDevices())
        if (! IsOwnPortName (device.name))
            candidates.emplace_back (device.name, device.identifier);

    {
        const std::scoped_lock lock (routingMutex);
        std::vector<std::shared_ptr<InputPort>> fresh;
        for (const auto& [name, identifier] : candidates)
        {
            // A known port stays the same object, because its OpenInput shares it; with a new one
            // the isOpen flag would be lost and the device opened twice. The identifier tells
            // devices of one name apart.
            auto existing = std::find_if (ports.begin(), ports.end(),
                                          [&name = name, &identifier = identifier] (const std::shared_ptr<InputPort>& port)
            {
                return port->identifier == identifier && port->name == name;
            });
            std::shared_ptr<InputPort> port;
            if (existing != ports.end())
                port = *existing;
            else
            {
                port = std::make_shared<InputPort>();
                port->name = name;
                port->identifier = identifier;
            }
            port->failed = false;
            fresh.push_back (std::move (port));
        }
        // With settings at 0 a vanished port passes no more messages, and OpenInputs closes it.
        for (const auto& old : ports)
            if (std::find (fresh.begin(), fresh.end(), old) == fresh.end())
                old->settings.store (0);
        ports = std::move (fresh);
        PublishRouting();
    }
    OpenInputs();
}

void AbstractMIDIInputModule::OpenInputs()
{
    if (connections == nullptr)
        return;

    auto& inputs = connections->inputs;
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), [] (const std::unique_ptr<OpenInput>& open)
    {
        return (open->port->settings.load() & wantedBit) == 0;
    }), inputs.end());

    for (const auto& port : GetPorts())
    {
        if (port->identifier == hostPortName || port->isOpen.load() || (port->settings.load() & wantedBit) == 0)
            continue;
        auto open = std::make_unique<OpenInput> (*this, port);
        open->input = service.OpenInput (port->identifier, open.get());
        if (open->input != nullptr && open->input->GetName().isNotEmpty())
        {
            inputApi.Log ("Opening MIDI controller: " + port->name.toStdString(), true);
            port->isOpen.store (true);
            open->input->Start();
            inputs.push_back (std::move (open));
        }
        else
        {
            open->input.reset();
            const std::scoped_lock lock (routingMutex);
            // Resolving again can choose the next port of the same name, which this loop still
            // reaches: if the first of two ports named Pad does not open, the second is tried in
            // the same pass.
            port->failed = true;
            PublishRouting();
        }
    }
}

void AbstractMIDIInputModule::CloseInputs()
{
    cancelPendingUpdate();
    if (connections == nullptr)
        return;
    connections->owner = nullptr;

    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // Without a running message loop a posted call might never be carried out, so the connections
    // are then destroyed here, as they are on the message thread itself.
    if (manager == nullptr || manager->isThisTheMessageThread() || manager->hasStopMessageBeenSent())
    {
        connections.reset();
        return;
    }
    for (auto& open : connections->inputs)
        if (open->input != nullptr)
            open->input->Stop();
    // callAsync needs a copyable function, which capturing a unique_ptr would prevent. The
    // function's body is empty: letting go of the capture destroys the connections.
    std::shared_ptr<InputConnections> retired (connections.release());
    juce::MessageManager::callAsync ([retired = std::move (retired)] {});
}

//==============================================================================
void AbstractMIDIInputModule::SelectPortsByName (DeviceSettings& entry, const juce::String& name, bool onlyWanted)
{
    // The caller holds routingMutex. Identifiers stay only where two or more ports share the name;
    // a single port is selected by name alone. With one of two Pad ports wanted, onlyWanted keeps
    // that one identifier; with neither wanted, the entry is disabled.
    entry.portIds.clear();
    int count = 0;
    for (const auto& port : ports)
    {
        if (std::strcmp (port->name.toRawUTF8(), name.toRawUTF8()) != 0)
            continue;
        ++count;
        if (! onlyWanted || (port->settings.load() & wantedBit) != 0)
            entry.portIds.add (port->identifier);
    }
    entry.enabled = ! onlyWanted || ! entry.portIds.isEmpty();
    if (count < 2)
        entry.portIds.clear();
}

void AbstractMIDIInputModule::ChangeDeviceSettings (const DeviceSettingsChange& change)
{
    {
        const std::scoped_lock lock (routingMutex);
        if (currentRouting.any && ! change.enabled)
        {
            // The any setting cannot leave out one device, so it first becomes one entry per name,
            // taken from the wanted bits as they still stand. With A, B and C connected, switching
            // B off leaves A and C enabled.
            currentRouting.any = false;
            const auto names = currentRouting.names;
            for (const auto& name : names)
                SelectPortsByName (FindOrAddDeviceSettings (currentRouting, name), name, true);
        }
        auto& entry = FindOrAddDeviceSettings (currentRouting, change.name);
        // With two or more identifiers, switching off removes one port at a time: two Pad ports go
        // down to one and the entry stays enabled, and the next call disables it.
        if (change.enabled || entry.portIds.size() < 2)
        {
            entry.enabled = change.enabled;
            if (! change.enabled)
                entry.portIds.clear();
        }
        else
        {
            int remove = 0;
            for (const auto& port : ports)
            {
                if (port->name == change.name && (port->settings.load() & wantedBit) != 0
                    && entry.portIds.contains (port->identifier))
                {
                    remove = entry.portIds.indexOf (port->identifier);
                    break;
                }
            }
            entry.portIds.remove (remove);
        }
        if (change.enabled)
            for (const auto& port : ports)
                if (port->name == change.name)
                    port->failed = false;
        // A negative channel leaves the stored one as it is.
        if (change.channel >= 0)
            entry.channel = change.channel;
        PublishEdit();
    }
    RequestUpdate();
}

void AbstractMIDIInputModule::SetProgramChange (const juce::String& name, bool accept)
{
    {
        const std::scoped_lock lock (routingMutex);
        FindOrAddDeviceSettings (currentRouting, name).programChange = accept;
        PublishEdit();
    }
    RequestUpdate();
}

void AbstractMIDIInputModule::SetChannel (const juce::String& name, int32_t channel)
{
    {
        const std::scoped_lock lock (routingMutex);
        // Channel 0 takes every channel. An open port follows the change as soon as PublishEdit
        // stores its word.
        FindOrAddDeviceSettings (currentRouting, name).channel = channel;
        PublishEdit();
    }
    RequestUpdate();
}

//==============================================================================
int32_t AbstractMIDIInputModule::DeviceSelector::Count()
{
    return module.GetPublishedRouting()->names.size() + 2;
}

std::string AbstractMIDIInputModule::DeviceSelector::ItemText (int32_t item)
{
    if (item == 0)
        return noControllerItem;
    if (item == 1)
        return anyControllerItem;
    // One snapshot serves both the range test and the access. With two names, item 3 is the
    // second, and item 4 gives an empty text, which DoAction ignores.
    const auto routing = module.GetPublishedRouting();
    return item >= 2 && item - 2 < routing->names.size() ? routing->names[item - 2].toStdString() : std::string();
}

bool AbstractMIDIInputModule::DeviceSelector::HandleClick()
{
    module.deviceListRequested.store (true);
    return true;
}

void AbstractMIDIInputModule::DeviceSelector::DoAction (int32_t item)
{
    // The choice is carried by its text, so a list that changes before the lock is taken cannot
    // shift it to another device.
    const auto text = TextFromUtf8 (ItemText (item));
    if (text.isEmpty())
        return;
    {
        const std::scoped_lock lock (module.routingMutex);
        // A choice made here replaces the whole selection, but each entry keeps its channel and
        // programChange.
        for (auto& [name, entry] : module.currentRouting.devices)
        {
            entry.enabled = false;
            entry.portIds.clear();
        }
        for (const auto& port : module.ports)
            port->failed = false;
        module.currentRouting.any = text == anyControllerItem;
        if (text != anyControllerItem && text != noControllerItem)
            module.SelectPortsByName (FindOrAddDeviceSettings (module.currentRouting, text), text, false);
        module.PublishEdit();
    }
    module.RequestUpdate();
}

int32_t AbstractMIDIInputModule::DeviceSelector::Current()
{
    const auto routing = module.GetPublishedRouting();
    if (routing->any)
        return 1;
    int32_t found = -1, count = 0;
    for (int i = 0; i < routing->names.size() && i < (int) routing->wanted.size(); ++i)
    {
        if (routing->wanted[(size_t) i])
        {
            found = i;
            ++count;
        }
    }
    // Wanted flags false, true, false give item 3. Several wanted ports show as item 1 even when
    // any is not set, and two ports of one name count as two.
    return count == 1 ? found + 2 : count > 1 ? 1 : 0;
}
