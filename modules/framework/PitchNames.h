#pragma once

#include <cstdint>
#include <string>

// Sharps only: "C", "C#", ... "B" for pitch classes 0..11 (any key is taken mod 12).
const char* NoteName (int32_t key);

// The note name and its octave, octaves counted from C1 = 24: "B0" for 23, "C4" for 60.
std::string NoteNameWithOctave (int32_t key);

// The reel text of a MIDI key: note name, a blank after a natural note, then the octave ("E 1" for 28, "C 4" for
// 60, "D#7" for 99); "?" outside 28..99.
std::string PitchName (int32_t key);
