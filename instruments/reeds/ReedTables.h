#pragma once

#include <cstdint>

// The reed instruments' constant tables, written at build time by tools/reed_tables. Each is a run of layer records,
// note-major, three layers a note; a record is 32-bit words: 7 head floats (riseTime, attackFade, sustainStart,
// sustainFade, attackPitch, vibratoRate, vibratoPitch), then C components of F frames, each frame one word of two
// int16 weights (the mouthpiece signal's in the low half, the bore pressure's in the high), then the tail floats
// (clarinets: vibratoDepth, tuneLips0, tuneLips50, tuneLips100, attackGain13, attackGain29, attackGain50; the oboe
// the three attack gains). The clarinet in Eb reads the clarinet's table.
namespace reeds::reedTables
{
    extern const uint32_t bassClarinet[];
    extern const uint32_t clarinet[];
    extern const uint32_t oboe[];
    extern const uint32_t bassoon[];
    extern const uint32_t englishHorn[];
}
