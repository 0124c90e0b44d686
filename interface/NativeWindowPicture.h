#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The pixels a desktop window shows, read back from the X server: a hosted plug-in's editor is the plug-in's own X
// window embedded in ours, which none of our components paints, so only the screen holds its picture. The part of
// the window off the screen is left out. An invalid image when the window is not on the desktop or the server gives
// no picture. Message thread.
juce::Image CaptureNativeWindow (juce::Component& window);
