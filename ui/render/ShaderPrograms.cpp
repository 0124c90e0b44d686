/*
 * Keeps the GLSL sources of sprites, soft lines and modules, and builds GL programs for the last
 * two. The sources are joined during static initialisation: a header string, then the bodies
 * appended to it, then plain pointers into the results. BuildLineProgram pairs the line vertex
 * shader with a fragment text; BuildModuleProgram pairs the module vertex shader with a module's
 * text and files the program in the layer's cache. Failure travels as text, and a program that did
 * not link is deleted instead of handed on.
 */
#include "ui/render/ShaderPrograms.h"

#include <string>

using namespace juce::gl;

namespace ShaderTexts
{
    // Positions arrive in pixels with y down and leave in clip space with y up. With invWidth
    // 0.005, x = 50 gives 50 * 0.005 * 2 - 1 = -0.5, and y = 0 gives 1, the top edge.
    const char* const spriteVertex = R"(#version 330
precision highp float;
in vec2 vert;
in vec2 _uv;
in vec4 spriteStyle;
uniform float invWidth;
uniform float invHeight;
out vec2 uv;
flat out vec3 ambientColor;
flat out float meter;
void main()
{
    uv = _uv;
    ambientColor = spriteStyle.rgb;
    meter = spriteStyle.a;
    gl_Position = vec4 (vert.x * invWidth * 2.0 - 1.0, 1.0 - vert.y * invHeight * 2.0, 0.0, 1.0);
}
)";

    // GLSL wants #version ahead of all other code, so this string has to stay the front part of
    // both sprite fragments.
    const std::string spriteFragmentHeader = R"(#version 330
precision highp float;
uniform sampler2D tex;
uniform float invWidth;
uniform float invHeight;
uniform float pixelSize;
uniform float lightIntensity;
uniform float lightDistance;
uniform float lightX;
uniform float lightY;
in vec2 uv;
flat in float meter;
flat in vec3 ambientColor;
out vec4 color;
)";

    // Blue is the grey and green the meter level. A texel whose green exceeds the quad's meter
    // gains half the ambient colour: grey 0.2 with ambient 0.6 becomes 0.5. The last line scales
    // rgb and alpha together, so the output is premultiplied.
    const std::string spriteFlatText = spriteFragmentHeader + R"(
void main()
{
    vec4 col = texture (tex, uv);
    float grey = col.b;
    color = vec4 (grey, grey, grey, 1.0);
    if (col.g > meter)
        color = vec4 (vec3 (grey) + ambientColor * 0.5, 1.0);
    color *= col.a;
}
)";

    // Red is read as a height: differences between the four neighbours give two tangents, and
    // their cross product the surface normal, (0, 0, 1) where the neighbours are equal. The z part
    // of the reflected light, bent by sigmoid (1 becomes 0.5), is added to the blue channel.
    const std::string spriteReliefText = spriteFragmentHeader + R"(
float sigmoid (float x) { return x * (1.0 - abs (x) * 0.5); }
void main()
{
    vec4 wave = texture (tex, uv);
    float s01 = textureOffset (tex, uv, ivec2 (-1, 0)).r;
    float s21 = textureOffset (tex, uv, ivec2 (1, 0)).r;
    float s10 = textureOffset (tex, uv, ivec2 (0, -1)).r;
    float s12 = textureOffset (tex, uv, ivec2 (0, 1)).r;
    vec3 va = normalize (vec3 (pixelSize, 0.0, s01 - s21));
    vec3 vb = normalize (vec3 (0.0, pixelSize, s12 - s10));
    vec3 normal = cross (va, vb);
    vec3 pixel = vec3 (gl_FragCoord.x * invWidth - (lightX - 0.5), gl_FragCoord.y * invHeight + (lightY - 0.5),
                       0.1 * lightDistance);
    vec3 L = normalize (pixel + vec3 (-0.5, -0.5, 0.0));
    vec3 R = normalize (reflect (-L, normal));
    float brightness = dot (R, vec3 (0.0, 0.0, 1.0));
    float light = sigmoid (brightness) + wave.b;
    color = vec4 (light, light, light, 1.0);
    if (wave.g > meter)
        color = vec4 (sqrt (light * ambientColor) * 2.0, 1.0);
    color *= wave.a;
}
)";

    // Four vertices share one segment. aIdx modulo 4 picks the corner: 0 and 1 lie at the start, 2
    // and 3 at the end, with side -1, 1, -1, 1. The quad reaches uSize beyond the segment all
    // round. A segment of no length gets direction (1, 0), which avoids dividing by zero and
    // leaves a square. uvl.w, the index modulo 8, tells neighbouring segments apart.
    const char* const lineVertex = R"(#version 330
precision highp float;
uniform float uSize;
in float aIdx;
in vec2 aStart;
in vec2 aEnd;
out vec4 uvl;
const float EPS = 1E-6;
void main()
{
    float idx = mod (aIdx, 4.0);
    vec2 current = aStart;
    float tang = -1.0;
    if (idx >= 2.0)
    {
        current = aEnd;
        tang = 1.0;
    }
    float side = (mod (idx, 2.0) - 0.5) * 2.0;
    uvl.x = tang;
    uvl.y = side;
    uvl.w = mod (aIdx, 8.0);
    vec2 dir = aEnd - aStart;
    uvl.z = length (dir);
    if (uvl.z > EPS)
        dir = dir / uvl.z;
    else
        dir = vec2 (1.0, 0.0);
    vec2 norm = vec2 (-dir.y, dir.x);
    gl_Position = vec4 (current + (tang * dir + norm * side) * uSize, 0.0, 1.0);
}
)";

    // erf approximates the error function for a positive argument and mirrors it by the sign, so
    // both line fragments can integrate a Gaussian along a segment in closed form.
    const std::string lineFragmentHeader = R"(#version 330
precision highp float;
uniform float uSize;
uniform vec4 uColor;
in vec4 uvl;
out vec4 fragColor;
const float EPS = 1E-6;
const float SQRT2 = 1.4142135623730951;
float erf (float x)
{
    float s = sign (x);
    float a = abs (x);
    float p = 1.0 + (0.278393 + (0.230389 + (0.000972 + 0.078108 * a) * a) * a) * a;
    p *= p;
    return s - s / (p * p);
}
)";

    // xy is the fragment's place in segment units: with len 10 and uSize 2, uvl.x from -1 to 1
    // maps to -2 to 12. The two erf terms cancel out when len is 0, so a point needs the branch
    // with the plain Gaussian.
    const std::string lineTextA = lineFragmentHeader + R"(
void main()
{
    float len = uvl.z;
    vec2 xy = vec2 ((len / 2.0 + uSize) * uvl.x + len / 2.0, uSize * uvl.y);
    float sigma = uSize / 4.0;
    float alpha;
    if (len < EPS)
        alpha = exp (-dot (xy, xy) / (2.0 * sigma * sigma)) / 2.0 / sqrt (uSize);
    else
        alpha = (erf ((len - xy.x) / SQRT2 / sigma) + erf (xy.x / SQRT2 / sigma))
                * exp (-xy.y * xy.y / (2.0 * sigma * sigma)) / 2.0;
    fragColor = vec4 (uColor.rgb, uColor.a * alpha);
}
)";

    // uvl.w is 0 to 3 on one segment and 4 to 7 on the next, so the test at 3.9 drops every second
    // quad whole. The alpha of uColor has no part in the result.
    const std::string lineTextB = lineFragmentHeader + R"(
void main()
{
    if (uvl.w > 3.9)
        discard;
    float len = uvl.z;
    vec2 xy = vec2 ((len / 2.0 + uSize) * uvl.x + len / 2.0, uSize * uvl.y);
    float sigma = uSize / 8.0;
    float alpha = (erf ((len - xy.x) / SQRT2 / sigma) + erf (xy.x / SQRT2 / sigma))
                  * exp (-xy.y * xy.y / (2.0 * sigma)) / 2.0;
    fragColor = vec4 (uColor.rgb, alpha);
}
)";

    // These point into the strings above and must stay below them, as initialisation runs from top
    // to bottom. Another file's static initialiser may run earlier and still find them null.
    const char* const spriteFlatFragment = spriteFlatText.c_str();
    const char* const spriteReliefFragment = spriteReliefText.c_str();
    const char* const lineFragmentA = lineTextA.c_str();
    const char* const lineFragmentB = lineTextB.c_str();

    const char* const moduleVertex = R"(#version 330
precision mediump float;
in vec2 vert;
in vec2 _uv;
in vec4 _bounds;
out vec2 uv;
flat out vec4 bounds;
uniform float invWidth;
uniform float invHeight;
void main()
{
    uv = _uv;
    bounds = _bounds;
    gl_Position = vec4 (vert.x * invWidth * 2.0 - 1.0, 1.0 - vert.y * invHeight * 2.0, 0.0, 1.0);
}
)";

    // GLSL 330 allows no initialiser on an output, so "o" starts as (0, 0, 0, 0) by a preprocessor step: the
    // module's main is renamed and called from a main of ours that clears "o" first.
    const char* const modulePrelude = R"(#version 330
precision mediump float;
in vec2 uv;
flat in vec4 bounds;
uniform sampler2D image;
uniform vec2 resolution;
uniform vec2 mouse;
uniform float beat;
uniform vec4 param;
uniform float meter;
uniform vec4 note;
out vec4 o;
vec2 fc;
float X() { return (fc.x - bounds.x) * bounds.z; }
float Y() { return (fc.y - bounds.y) * bounds.w; }
vec2 XY() { return (fc - bounds.xy) * bounds.zw; }
vec2 XYFromCenter() { return XY() * 2.0 - 1.0; }
vec2 XYFromTop() { return vec2 ((fc.x - bounds.x) * bounds.z, 1.0 - (fc.y - bounds.y) * bounds.w); }
vec2 XYFromCenterTop() { return vec2 (X() * 2.0 - 1.0, 1.0 - (fc.y - bounds.y) * bounds.w); }
#define main moduleMain
)";

    // The image holds the bytes blue, green, red, alpha, so the sample's blue channel is the picture's red.
    const char* const defaultImage = R"(#version 330
precision mediump float;
out vec4 color;
in vec2 uv;
uniform sampler2D image;
void main()
{
    vec4 col = texture (image, uv);
    color = vec4 (col.b, col.g, col.r, 1.0);
    color *= col.a;
}
)";

    // Unlike defaultImage, this leaves rgb unscaled by alpha, as suits a texture that is
    // premultiplied already.
    const char* const fallback = R"(#version 330
precision mediump float;
out vec4 color;
in vec2 uv;
uniform sampler2D image;
void main()
{
    vec4 col = texture (image, uv);
    color = vec4 (col.b, col.g, col.r, col.a);
}
)";
}

namespace
{
    // A longer log is cut to fit; GL counts the terminating zero within this size.
    constexpr GLsizei InfoLogSize = 512;

    // Appended behind a module's text when it was built on the prelude: the real main clears "o" and runs it.
    constexpr const char* ModuleEpilogue = "#undef main\nvoid main()\n{\n    o = vec4 (0.0);\n    fc = gl_FragCoord.xy;\n"
                                           "    moduleMain();\n}\n";

    std::string ShaderLog (GLuint shader)
    {
        char log[InfoLogSize] {};
        glGetShaderInfoLog (shader, InfoLogSize, nullptr, log);
        return log;
    }

    std::string ProgramLog (GLuint program)
    {
        char log[InfoLogSize] {};
        glGetProgramInfoLog (program, InfoLogSize, nullptr, log);
        return log;
    }

    bool StartsWith (const std::string& text, const char* prefix)
    {
        // Searching backwards from position 0 can match at the very start alone, so the rest of
        // the text is not scanned.
        return text.rfind (prefix, 0) == 0;
    }
}

// The caller owns the returned shader even when it did not compile, and learns of the failure from
// the error text, not from the id.
GLuint CompileShader (const char* source, GLenum type, std::string& errors)
{
    const GLuint shader = glCreateShader (type);
    glShaderSource (shader, 1, &source, nullptr);
    glCompileShader (shader);
    GLint status = GL_FALSE;
    glGetShaderiv (shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE)
        errors += "Error in compilation of shader: " + ShaderLog (shader) + "\n";
    return shader;
}

GLuint CompileLineShader (const char* source, GLenum type, std::string& errors)
{
    const GLuint shader = glCreateShader (type);
    glShaderSource (shader, 1, &source, nullptr);
    glCompileShader (shader);
    GLint status = GL_FALSE;
    glGetShaderiv (shader, GL_COMPILE_STATUS, &status);
    if (status != GL_FALSE)
        return shader;
    errors += "\nError in compilation of shader:\n" + ShaderLog (shader);
    glDeleteShader (shader);
    return 0;
}

GLuint BuildLineProgram (const char* fragmentText, std::string& errors)
{
    // Kept apart from the caller's string, which may already hold messages that must not count as
    // a failure here.
    std::string local;
    const GLuint vertex = CompileLineShader (ShaderTexts::lineVertex, GL_VERTEX_SHADER, local);
    const GLuint fragment = CompileLineShader (fragmentText, GL_FRAGMENT_SHADER, local);
    if (! local.empty())
    {
        errors += local;
        // One of the two may be 0 after a failed compilation; glDeleteShader ignores 0.
        glDeleteShader (vertex);
        glDeleteShader (fragment);
        return 0;
    }

    const GLuint program = glCreateProgram();
    glAttachShader (program, vertex);
    glAttachShader (program, fragment);
    // Bindings take effect at the next link, so they must come before glLinkProgram.
    glBindAttribLocation (program, 0, "aIdx");
    glBindAttribLocation (program, 1, "aStart");
    glBindAttribLocation (program, 2, "aEnd");
    glLinkProgram (program);
    GLint status = GL_FALSE;
    glGetProgramiv (program, GL_LINK_STATUS, &status);
    // A shader still attached is merely marked for deletion and goes with its program.
    glDeleteShader (vertex);
    glDeleteShader (fragment);
    if (status != GL_FALSE)
        return program;
    errors += "\nError in linking of shaders:\n" + ProgramLog (program);
    glDeleteProgram (program);
    return 0;
}

std::string BuildModuleProgram (ShaderLayer& layer, int32_t imageIndex, const std::string& fragmentText,
                                const float* parameters)
{
    // A text on the prelude gets the main that starts its output at zero.
    const std::string source = StartsWith (fragmentText, ShaderTexts::modulePrelude)
                                   ? fragmentText + ModuleEpilogue
                                   : fragmentText;
    // Both compilations and the link add to this one string, which is judged once, after the link,
    // so one attempt reports its errors together.
    std::string errors;
    const GLuint vertex = CompileShader (ShaderTexts::moduleVertex, GL_VERTEX_SHADER, errors);
    const GLuint fragment = CompileShader (source.c_str(), GL_FRAGMENT_SHADER, errors);

    const GLuint program = glCreateProgram();
    glAttachShader (program, vertex);
    glAttachShader (program, fragment);
    glBindAttribLocation (program, 0, "vert");
    glBindAttribLocation (program, 1, "_uv");
    glBindAttribLocation (program, 2, "_bounds");
    glLinkProgram (program);
    GLint status = GL_FALSE;
    glGetProgramiv (program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE)
        errors += "Error in linking of shaders: " + ProgramLog (program) + "\n";
    glDeleteShader (vertex);
    glDeleteShader (fragment);

    if (! errors.empty())
    {
        glDeleteProgram (program);
        return errors;
    }

    // The index operator creates a missing entry, so it must wait until the build has succeeded;
    // otherwise a failure would leave an empty entry behind.
    auto& entry = layer.programs[imageIndex];
    if (entry.program != 0)
        glDeleteProgram (entry.program);
    // The reset also clears fallback and lastUsed, so a caller that wants them set must do so
    // after this call.
    entry = ProgramCacheEntry {};
    entry.program = program;
    entry.parameters = parameters;

    // glUniform1i below acts on the program in use. It remains in use on return.
    glUseProgram (program);
    // Both arrays run in parallel and need not follow the enum: "mouse" stands at index 4 here but
    // lands in slot 2. A uniform the text does not use gets location -1, which GL ignores when it
    // is set.
    static const char* const names[] { "invWidth", "invHeight", "resolution", "beat", "mouse", "param", "note",
                                       "meter" };
    static const ModuleUniform slots[] { UniformInvWidth, UniformInvHeight, UniformResolution, UniformBeat,
                                         UniformMouse, UniformParam, UniformNote, UniformMeter };
    for (size_t i = 0; i < std::size (names); ++i)
        entry.locations[slots[i]] = glGetUniformLocation (program, names[i]);
    // A module may call its sampler by one of these names; the absent ones yield -1 and are
    // ignored.
    for (const char* sampler : { "image", "bitmapTex", "tex" })
        glUniform1i (glGetUniformLocation (program, sampler), 0);
    return {};
}

// Ids are zeroed and the cache emptied, so a second call finds nothing to delete and the layer can
// be filled again.
void ReleaseShaderLayer (ShaderLayer& layer)
{
    if (layer.vertexArray != 0)
        glDeleteVertexArrays (1, &layer.vertexArray);
    for (auto& buffer : layer.buffers)
        if (buffer != 0)
            glDeleteBuffers (1, &buffer);
    for (auto& [index, entry] : layer.programs)
        if (entry.program != 0)
            glDeleteProgram (entry.program);
    layer.programs.clear();
    layer.vertexArray = 0;
    for (auto& buffer : layer.buffers)
        buffer = 0;
}
