#pragma once

struct SkelmorFrame;

// Gives every voice the string of standard tuning its key is most plausibly played on: the frame's distinct keys go
// on distinct strings, lowest key on the lowest chosen string, at the least squared fret distance (a key below an
// open string counts six frets further away); among equal costs the placement on the higher strings wins. With six
// or more keys the six lowest go to strings 0 to 5 in order. Voices whose key is not placed keep their string.
void AssignStrings (SkelmorFrame& frame) noexcept;
