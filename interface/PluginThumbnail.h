#pragma once

#include <juce_graphics/juce_graphics.h>

// Where the picture of a hosted plug-in's window goes: the data folder's "Temp/PluginThumbs", named after the
// processor's display name made a plain file name (letters, digits, space, "_", "+", "-" and inner dots) with
// ".png". Plug-in names are the plug-in's own, so nothing in them may lead outside that folder. An empty file when
// the name leaves nothing usable.
juce::File PluginThumbnailFile (const juce::String& displayName);

// Scales the picture so that its longer side is 256 pixels and writes it as PNG in place of the file; a file that
// could not be written completely is removed. False when nothing was written.
bool SavePluginThumbnail (const juce::Image& picture, const juce::File& file);
