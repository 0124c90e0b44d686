#pragma once

#include <juce_opengl/juce_opengl.h>

#include <cstdint>
#include <map>
#include <string>

// The GPU programs of the sprite renderer besides its sprite program: the two soft-line programs, and one module
// program per image index built from a module's fragment text behind the shader prelude. Render thread only, with
// the renderer's context current.

// Uniform slots of a module program, in the order of ProgramCacheEntry::locations.
enum ModuleUniform
{
    UniformInvWidth = 0,
    UniformInvHeight,
    UniformMouse,
    UniformResolution,
    UniformBeat,
    UniformParam,
    UniformNote,
    UniformMeter,
    ModuleUniformCount
};

struct ProgramCacheEntry
{
    GLuint program = 0;
    // Built from the fallback shader: drawn with premultiplied blending.
    bool fallback = false;
    int32_t lastUsed = 0;
    int32_t locations[ModuleUniformCount] { -1, -1, -1, -1, -1, -1, -1, -1 };
    // The image entry's four "param" floats, owned by the module; may be null.
    const float* parameters = nullptr;
};

// The GL side of shader-drawn textures: a vertex array over position, uv and bounds buffers, and the program cache.
struct ShaderLayer
{
    GLuint vertexArray = 0;
    GLuint buffers[3] {};
    std::map<int32_t, ProgramCacheEntry> programs;
};

namespace ShaderTexts
{
    extern const char* const spriteVertex;
    extern const char* const spriteFlatFragment;
    extern const char* const spriteReliefFragment;
    extern const char* const lineVertex;
    // Line program A: a soft stroke; B: a narrower one drawn on every second segment.
    extern const char* const lineFragmentA;
    extern const char* const lineFragmentB;
    extern const char* const moduleVertex;
    // What a module's fragment text is written against; it has no main.
    extern const char* const modulePrelude;
    // For an image entry without text.
    extern const char* const defaultImage;
    // For an image entry whose text does not build.
    extern const char* const fallback;
}

// Compiles one shader; on failure appends "Error in compilation of shader: " + log + "\n" and still returns it.
GLuint CompileShader (const char* source, GLenum type, std::string& errors);

// Compiles one shader of a line program; on failure appends "\nError in compilation of shader:\n" + log and
// returns 0 with the shader deleted.
GLuint CompileLineShader (const char* source, GLenum type, std::string& errors);

// The line vertex shader with this fragment text, attributes "aIdx", "aStart", "aEnd" at 0, 1, 2; 0 on failure,
// with the reasons appended to errors.
GLuint BuildLineProgram (const char* fragmentText, std::string& errors);

// Builds the module program of an image index and stores it in the cache, replacing (and deleting) the index's
// earlier program. On failure the error text comes back and the cache is not touched.
std::string BuildModuleProgram (ShaderLayer& layer, int32_t imageIndex, const std::string& fragmentText,
                                const float* parameters);

// Deletes the layer's vertex array, buffers and every cached program.
void ReleaseShaderLayer (ShaderLayer& layer);
