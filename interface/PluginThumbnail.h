#pragma once

#include "common/PluginThumbnailFile.h"

#include <juce_graphics/juce_graphics.h>

// Scales the picture so that its longer side is 256 pixels and writes it as PNG in place of the file; a file that
// could not be written completely is removed. A picture of one colour shows nothing of the plug-in and is not
// written. False when nothing was written.
bool SavePluginThumbnail (const juce::Image& picture, const juce::File& file);
