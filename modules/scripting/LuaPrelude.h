#pragma once

#include <cstdint>

// What a script shares with its module through LuaJIT's FFI; the prelude declares the same layouts.
struct LuaSprite
{
    // 1 draw a texture, 100 set the colour, 102 fill a rectangle into a texture, 106 write text into a texture.
    uint8_t kind;
    uint8_t texture;
    // The low 8 bits of the time counter when the command was handed to the panel.
    uint8_t time;
    // Which note feeds a drawn texture's shader: 255 the loudest, 0..7 the note on that string.
    uint8_t shaderString;
    int8_t aspect;
    int8_t alignment;
    uint8_t meter;
    uint8_t reserved;
    // x, y, width, height; blue, red, green, alpha for a colour.
    float xx;
    float yy;
    float ww;
    float hh;
    const char* text;
};

struct LuaModuleDesc
{
    uint32_t moduleId;
    const char* name;
};

// The chunk that runs before every script, in the state's full environment: it adds the drawing and note toolkit to
// the script's environment (_myEnv) and the module's entry points (_entries), which the
// script cannot see. The globals userData, parameterData, moduleDescriptionData and _myEnv are set before it runs.
extern const char* const luaPrelude;
