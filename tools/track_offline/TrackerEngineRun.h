#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

struct TrackerEngineHandle;

// Feeds samples through a tracker library engine in 128-sample hops, through its C interface, and follows each hop's
// notes by key as the library's client does: a new key with a rounded pitch of 2 to 127 starts a note, a key
// missing from a frame ends its note. A last partial hop is left out.
std::vector<TrackedNote> RunTrackerEngine (TrackerEngineHandle* engine, const std::vector<float>& samples,
                                           int32_t sampleRate);
