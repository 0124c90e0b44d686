/*
 * Names a MIDI key by its remainder mod 12 and counts octaves by whole twelves, so 60 becomes C in
 * octave 4.
 */
#include "modules/framework/PitchNames.h"

namespace
{
    const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

const char* NoteName (int32_t key)
{
    // The added 12 lifts C++'s negative remainders: -1 stays -1, then becomes 11, "B".
    return noteNames[((key % 12) + 12) % 12];
}

std::string PitchName (int32_t key)
{
    if (key < 28 || key > 99)
        return "?";
    std::string name = NoteName (key);
    if (name.size() == 1)
        name += ' ';
    return name + std::to_string (key / 12 - 1);
}

std::string NoteNameWithOctave (int32_t key)
{
    return std::string (NoteName (key)) + std::to_string (key / 12 - 1);
}
