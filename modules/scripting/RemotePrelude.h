#pragma once

#include <cstdint>

// A sprite a Remote module's script places; the prelude declares the same 28-byte layout.
struct RemoteSprite
{
    // 0 a box, 1..19 the knob of that parameter; anything else is not drawn.
    uint32_t texture;
    // Left, top, width and height: fractions of the panel, a negative size in pixels.
    float xx;
    float yy;
    float ww;
    float hh;
    float meter;
    // The low 32 bits of the render counter when the sprite was queued.
    uint32_t frame;
};
static_assert (sizeof (RemoteSprite) == 28);

// Runs before a Remote module's script, in the state's full environment: it gives the script's environment
// "parameters", "time", Parameter and DrawSprite, and keeps the sprite record and the entry point _Render to itself
// (in _entries). The global userData points at the module's 100 sprites.
extern const char* const remotePrelude;

// The data folder's "Lua/Example.lua", written when missing: the notes pass, two named knobs and a box.
extern const char* const remoteExampleScript;
