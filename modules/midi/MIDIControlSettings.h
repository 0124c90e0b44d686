#pragma once

#include "modules/midi/AbstractMIDIInputModule.h"

#include <cstdint>

class TextTreeNode;

// A MIDI-control settings text as read: the routing and the controllers that step to the previous and next patch.
struct MIDIControlSettings
{
    AbstractMIDIInputModule::InputRouting routing;
    int32_t prevPatchCC = 14;
    int32_t nextPatchCC = 15;
};

// The settings text with root "midicontrol : MIDI Control"; a patch-step number below 0 leaves its line out.
juce::String WriteMIDIControlSettings (const AbstractMIDIInputModule::InputRouting& routing, int32_t prevPatch,
                                       int32_t nextPatch);
// Never fails: unusable input gives the defaults.
MIDIControlSettings ParseMIDIControlSettings (const char* bytes, int32_t count);
// The key's single value (quotes removed) read like atoi; the default when missing, below 1 or above upperBound.
int32_t ReadBoundedIntSetting (const TextTreeNode* node, const char* key, int32_t upperBound, int32_t defaultValue);

// The preference file of the build kind, relative to the data folder.
const char* MIDIControlPreferencePath (bool standalone);
// The preference file of the build kind, parsed.
MIDIControlSettings LoadMIDIControlSettings (bool standalone);
