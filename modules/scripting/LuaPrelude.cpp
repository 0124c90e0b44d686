/*
 * Lua source, kept as one string, through which a script's drawing calls become an array of
 * fixed-size records the host can read. Initialize and render passes start by setting the sprite
 * count to 0; the drawing functions then fill the next record through one shared append, and the
 * pass returns the count, so records beyond it are left over from earlier passes. Process calls
 * start a new command list instead, while shaders and textures pile up for the life of the state.
 * The script's own functions are looked up in its environment at each call, so the prelude can run
 * before the script defines them.
 */
#include "modules/scripting/LuaPrelude.h"

// The cdef must match the structs in the header field for field, and userData must have room for
// maxSprites records; a 1001st is dropped. A record holds only a raw pointer to its text, which
// LuaJIT's collector doesn't see, so keptTexts keeps the strings alive until the next pass starts.
// Byte fields are wrapped before they are stored: texture 300 becomes 44, and aspect 200 becomes
// (200 + 128) % 256 - 128 = -56. Hoover tests the last record Draw made in this pass, edges
// excluded; Rect and Text don't change it. Texture and Shader return indices from 1, apart from
// the negative built-in shaders.
const char* const luaPrelude = R"lua(
local ffi = require("ffi")
ffi.cdef[[
typedef struct LuaSprite {
    uint8_t kind, texture, time, shaderString;
    int8_t aspect, alignment;
    uint8_t meter, reserved;
    float xx, yy, ww, hh;
    const char* text;
} LuaSprite;
typedef struct LuaModuleDesc { uint32_t moduleId; const char* name; } LuaModuleDesc;
]]

local sprites = ffi.cast("LuaSprite*", userData)
local parameters = ffi.cast("const float*", parameterData)
local descriptions = ffi.cast("LuaModuleDesc*", moduleDescriptionData)
local env = _myEnv
local floor, type = math.floor, type

local maxSprites = 1000
local shaders, textures, commands, keptTexts = {}, {}, {}, {}
local spriteCount, lastSprite = 0, nil
local nextNid = 1007

local function Number(x, default)
    if type(x) == "number" and x == x then return x end
    return default
end

local function Append(kind, tex, x, y, w, h)
    if spriteCount >= maxSprites then return nil end
    local s = sprites[spriteCount]
    spriteCount = spriteCount + 1
    s.kind = kind
    s.texture = Number(tex, 0) % 256
    s.time = 0
    s.shaderString = 255
    s.aspect = 0
    s.alignment = 0
    s.meter = 0
    s.reserved = 0
    s.xx = Number(x, 0)
    s.yy = Number(y, 0)
    s.ww = Number(w, 0)
    s.hh = Number(h, 0)
    s.text = nil
    return s
end

local function StartPass()
    spriteCount = 0
    lastSprite = nil
    keptTexts = {}
end

local function Round(x)
    if x >= 0 then return floor(x + 0.5) end
    return -floor(-x + 0.5)
end

local function NewNote(pitch, pressure, brightness)
    local note = { nid = nextNid, pitch = pitch, pressure = pressure, brightness = brightness, age = 0 }
    nextNid = nextNid + 1
    return note
end

local function Color(r, g, b, a)
    Append(100, 0, b, r, g, a)
end

local function Rect(tex, x, y, w, h)
    Append(102, tex, x, y, w, h)
end

local function Text(tex, x, y, w, h, text)
    if text == nil then return end
    text = tostring(text)
    local s = Append(106, tex, x, y, w, h)
    if s == nil then return end
    keptTexts[#keptTexts + 1] = text
    s.text = text
end

local function Draw(tex, x, y, w, h, aspect, alignment, meter, shaderString)
    if tex == nil then return end
    local s = Append(1, tex, x, y, w, h)
    if s == nil then return end
    s.aspect = (Number(aspect, 0) + 128) % 256 - 128
    s.alignment = (Number(alignment, 0) + 128) % 256 - 128
    s.meter = Number(meter, 1) % 256
    s.shaderString = Number(shaderString, 255) % 256
    lastSprite = s
end

local function Command(command)
    commands[#commands + 1] = command
end

local function Texture(shader, fileOrName)
    textures[#textures + 1] = { shader, fileOrName }
    return #textures
end

local function Shader(glslCode)
    shaders[#shaders + 1] = glslCode
    return #shaders
end

-- A copy: the script never holds a pointer into the module.
local function ModuleDescription(id)
    if type(id) ~= "number" or id < 0 or id >= 100 then return nil end
    local d = descriptions[floor(id)]
    local name = ""
    if d.name ~= nil then name = ffi.string(d.name) end
    return { moduleId = tonumber(d.moduleId), name = name }
end

local function Param(p)
    if type(p) ~= "number" or p < 0 or p >= 20 then return 0 end
    return parameters[floor(p)]
end

local function Hoover(mouse)
    if spriteCount == 0 or lastSprite == nil or type(mouse) ~= "table" then return false end
    local x, y, s = Number(mouse.x, -1), Number(mouse.y, -1), lastSprite
    return x > s.xx and x < s.xx + s.ww and y > s.yy and y < s.yy + s.hh
end

local function Clicked(mouse)
    if spriteCount == 0 or type(mouse) ~= "table" then return false end
    return (mouse.click and Hoover(mouse)) or false
end

env.Round, env.NewNote, env.Color, env.Rect, env.Text, env.Draw = Round, NewNote, Color, Rect, Text, Draw
env.Command, env.Texture, env.Shader, env.ModuleDescription = Command, Texture, Shader, ModuleDescription
env.Param, env.Hoover, env.Clicked = Param, Hoover, Clicked
env.knobShader, env.selectorShader, env.beamShader = -1, -2, -20

_entries = {
    _Initialize = function()
        StartPass()
        env.Initialize()
        return spriteCount
    end,
    _Process = function(time, beat, notes)
        commands = {}
        return env.Process(time, beat, notes)
    end,
    _Render = function(time, beat, window, mouse, keys, notes)
        StartPass()
        env.Render(time, beat, window, mouse, keys, notes)
        return spriteCount
    end,
    GetShaders = function() return shaders end,
    GetTextures = function() return textures end,
    GetCommands = function() return commands end,
    GetModuleDescription = ModuleDescription,
}
)lua";
