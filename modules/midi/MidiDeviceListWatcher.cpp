/*
 * Remembers the identifiers seen at construction and compares each poll with the last remembered
 * list, so devices already present are not reported.
 */
#include "modules/midi/MidiDeviceListWatcher.h"

namespace
{
    juce::StringArray Identifiers (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray ids;
        for (const auto& device : devices)
            ids.add (device.identifier);
        return ids;
    }
}

MidiDeviceListWatcher::MidiDeviceListWatcher (ListDevices listDevices, std::function<void()> changed,
                                              int intervalMilliseconds)
    : list (std::move (listDevices)), onChange (std::move (changed)), identifiers (Identifiers (list()))
{
    startTimer (intervalMilliseconds);
}

MidiDeviceListWatcher::~MidiDeviceListWatcher()
{
    stopTimer();
}

bool MidiDeviceListWatcher::Poll()
{
    auto now = Identifiers (list());
    // The comparison includes the order, so the same devices listed in another order count as a
    // change.
    if (now == identifiers)
        return false;
    // Stored before the callback, so that a Poll made from within onChange does not report the
    // same change again.
    identifiers = std::move (now);
    onChange();
    return true;
}
