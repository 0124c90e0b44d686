#pragma once

#include <string>

// A plug-in's JUCE connects to the X server its host's DISPLAY names (its VST3 wrapper's message thread does, before
// any code of ours runs) and leaves Xlib's own handling of a broken connection in place, which ends the host's whole
// process when that server goes away: a DAW's take or a render, which never showed a window, would end with it.
// After this call the loss of JUCE's connection is said once on standard error, under the product's name, and the
// plug-in goes on without a display; every other connection of the process (the host's own) keeps the handling it
// had. Any thread, once JUCE's window system is up, as it is in a VST3 by the time the host makes an instance: a
// connection lost before (in the moment between JUCE's connecting and this call) still ends the process. A new
// connection, made after JUCE shut down and started again, needs the call again. Not for the standalone, whose JUCE
// handles its own display.
void SurviveLostDisplay (const std::string& productName);
