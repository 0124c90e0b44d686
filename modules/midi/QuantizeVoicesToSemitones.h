#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/midi/FixedIdMap.h"

#include <cstdint>

// Incoming voice id to the id of the own voice that mirrors it.
using QuantiserIdMap = FixedIdMap<int32_t, SkelmorFrame::voiceCapacity>;

// Keeps a module's own frame (at most 8 voices) in step with an incoming one: every incoming voice is mirrored by an
// own voice with its own id and a fixed key, and is replaced by a new own voice (a re-strike) once its pitch moves
// more than threshold semitones from that key. With threshold 0 the own voices hold whole semitones. idMap maps
// incoming ids to own ids and is kept by the caller; audio thread, allocation-free.
void QuantizeVoicesToSemitones (const SkelmorFrame& in, SkelmorFrame& out, int32_t threshold,
                                QuantiserIdMap& idMap, bool useStrike);
