/*
 * Finds live outputs by identifier through weak references, so the callers' shared pointers alone
 * keep a device open and it closes with its last user.
 */
#include "modules/midi/MidiOutputPorts.h"

#include "modules/midi/JuceMidiDeviceService.h"

MidiOutputPorts& MidiOutputPorts::Shared()
{
    // Declared before the ports, which hold a reference to it, and therefore destroyed after them.
    static JuceMidiDeviceService system;
    static MidiOutputPorts ports (system);
    return ports;
}

void MidiOutputPorts::Prune (const juce::Array<juce::MidiDeviceInfo>& available)
{
    for (auto entry = opened.begin(); entry != opened.end();)
    {
        const bool listed = std::any_of (available.begin(), available.end(),
                                         [&] (const juce::MidiDeviceInfo& info) { return info.identifier == entry->first; });
        if (entry->second.expired() || ! listed)
            entry = opened.erase (entry);
        else
            ++entry;
    }
}

std::shared_ptr<MidiOutputPort> MidiOutputPorts::Open (const juce::String& identifier)
{
    // The lookup inserts an empty entry for an unknown identifier; the erase below takes it out
    // again when opening fails.
    if (auto live = opened[identifier].lock())
        return live;
    std::shared_ptr<MidiOutputPort> port = service.OpenOutput (identifier);
    if (port != nullptr)
        opened[identifier] = port;
    else
        opened.erase (identifier);
    return port;
}
