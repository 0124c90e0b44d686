#pragma once

#include <juce_core/juce_core.h>

// The system's own virtual MIDI ports carry these names; they are never opened as controllers.
inline constexpr const char* ownMidiPortNames[] = { "Tavrel", "Bolmar", "Pennow", "Ruskel", "Quillet" };

inline bool BeginsWithOwnPortName (const juce::String& name)
{
    for (const char* own : ownMidiPortNames)
        if (name.startsWithIgnoreCase (own))
            return true;
    return false;
}

inline bool ContainsOwnPortName (const juce::String& name)
{
    for (const char* own : ownMidiPortNames)
        if (name.containsIgnoreCase (own))
            return true;
    return false;
}
