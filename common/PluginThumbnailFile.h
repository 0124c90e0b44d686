#pragma once

#include <juce_core/juce_core.h>

// Where the picture of a hosted plug-in's window goes: the data folder's "Temp/PluginThumbs", named after the
// processor's display name made a plain file name (letters, digits, space, "_", "+", "-" and inner dots) with
// ".png". Plug-in names are the plug-in's own, so nothing in them may lead outside that folder. An empty file when
// the name leaves nothing usable.
juce::File PluginThumbnailFile (const juce::String& displayName);
