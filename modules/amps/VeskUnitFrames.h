#pragma once

#include "modules/amps/VeskUnit.h"

class AudioBlock;
struct StringBuffer;

// Describes the block's audio for a unit: mono, stereo, the first six of eight channels, or its six-string plane.
VeskUnitFrame FillVeskUnitFrame (AudioBlock& block);

// Stores a unit's output frame into the block (whose sample count is already set), copying only where the frame does
// not already point into the block's own planes. False, with the block untouched, for a frame it cannot hold: a
// count that differs from the block's, more than 128 samples, 3 to 5 channels, a null channel or plane. A whole plane
// is copied into scratch when given, else into the block's own string buffer.
bool BuildVeskUnitFrame (const VeskUnitFrame& frame, AudioBlock& block, StringBuffer* scratch);

// Whether a six-string plane is well formed: a positive finite rate, at most 128 samples, each record's count within
// the block, empty records without samples, distinct ids, pitches 0..127, entries with finite values, phases in
// [0, 1), finite non-negative levels and frequencies, and a finite mix.
bool ValidateVeskUnitFrame (const StringBuffer& frame);
