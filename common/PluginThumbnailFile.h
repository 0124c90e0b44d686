#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// Where the picture of a hosted plug-in's window goes: the data folder's "Temp/PluginThumbs", named after the
// processor's display name made a plain file name (letters, digits, space, "_", "+", "-" and inner dots) with
// ".png". Plug-in names are the plug-in's own, so nothing in them may lead outside that folder. An empty file when
// the name leaves nothing usable.
juce::File PluginThumbnailFile (const juce::String& displayName);

// Whether every pixel of the picture is the same: what a window whose editor was not captured gives (its background
// alone), which shows nothing of the plug-in and is no thumbnail.
bool IsOneColour (const juce::Image& picture);

// The thumbnail kept in the file; an invalid image when there is none, it cannot be read, or it is of one colour.
juce::Image ReadPluginThumbnail (const juce::File& file);
