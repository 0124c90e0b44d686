#pragma once

#include <cstdint>

struct StringBuffer;

namespace brass
{
    // A block's note for one brass voice, as the module hands it over.
    struct BrassNoteInput
    {
        // The six-string plane, or null.
        const StringBuffer* strings = nullptr;
        // The mixed guitar input of the block, or null.
        const float* monoIn = nullptr;
        double pickAttack = 0.0;
        // 0 releases the voice.
        uint64_t noteId = 0;
        double pitch = 60.0;
        double strike = 0.0;
        bool legato = false;
        bool restrike = false;
        double breath = 0.0;
        double embouchure = 0.5;
        double tongue = 0.0;
        // The attack from silence takes 3·crescendo² seconds.
        double crescendo = 0.0;
        double vibrato = 0.0;
        // 0 lead voice (mono), 1 lead voice (poly), 2 any other voice: its samples are added to the output.
        int32_t mode = 0;
    };
}
