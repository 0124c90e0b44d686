#pragma once

#include "modules/synths/keyboards/KeyboardInstrumentProcessor.h"

// The rack node of a wind instrument is built as a keyboard instrument's: the module seeds its knobs, which become
// the reset defaults, then loads the saved state and is prepared for the engine's rate, all before any block.
template <typename Module>
using VoiceInstrumentProcessor = KeyboardInstrumentProcessor<Module, 3>;
