/*
 * Two Lua texts, kept as C++ strings: one gives a script its drawing and naming functions over
 * memory shared with the host, the other is a small script that uses them.
 */
#include "modules/scripting/RemotePrelude.h"

// The cdef must match the C++ RemoteSprite field for field, and maxSprites must not exceed
// spriteSlots, since LuaJIT's FFI checks no bounds. With time counting from 0, the script's Render
// runs on calls 2, 6, 10; calls between return the old count, its sprites still in place. A
// negative, oversized or non-finite texture becomes 4294967295.
const char* const remotePrelude = R"lua(
local ffi = require("ffi")
ffi.cdef[[
typedef struct RemoteSprite { uint32_t texture; float xx, yy, ww, hh, meter; uint32_t frame; } RemoteSprite;
]]
local sprites = ffi.cast("RemoteSprite*", userData)
local env = _myEnv
local floor, type, huge = math.floor, type, math.huge
local maxSprites = 100
local count = 0

local function Number(x, default)
    if type(x) == "number" and x == x and x ~= huge and x ~= -huge then return x end
    return default
end

env.parameters = {}
env.time = 0

env.Parameter = function(parameter, name)
    if type(env.parameters) == "table" and parameter ~= nil then env.parameters[parameter] = name end
end

env.DrawSprite = function(tex, x, y, w, h)
    if count >= maxSprites then return end
    local s = sprites[count]
    local t = floor(Number(tex, -1))
    if t < 0 or t > 4294967295 then t = 4294967295 end
    s.texture = t
    s.xx, s.yy, s.ww, s.hh = Number(x, 0), Number(y, 0), Number(w, 0), Number(h, 0)
    count = count + 1
end

_entries = {
    Render = function()
        local time = Number(env.time, 0)
        env.time = time + 1
        if time % 4 == 1 then
            count = 0
            env.Render()
        end
        return count
    end,
}
)lua";

// Initialize stays although empty, because a script must define all three functions.
const char* const remoteExampleScript = R"lua(-- The Remote module's script: every block's notes go to Process, and what it returns is played. Render places
-- boxes (texture 0) and parameter knobs (1 to 19) on the panel; another program on this computer may draw the rest.
Parameter(1, "Level")
Parameter(2, "Tone")

function Initialize()
end

function Process(notes, a, b)
    return notes
end

function Render()
    DrawSprite(0, 0.05, 0.3, 0.4, 0.4)
    DrawSprite(1, 0.5, 0.3, 0.2, 0.4)
    DrawSprite(2, 0.75, 0.3, 0.2, 0.4)
end
)lua";
