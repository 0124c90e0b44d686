/*
 * Runs a user's Lua script as a module. The constructor picks, reads and checks the script, runs
 * it in a sandbox and turns its shaders, textures and first sprites into the host's own. In each
 * block ProcessNotes gives the script parameters, browser messages and notes and builds
 * outputFrame from the table it returns, while Process handles recording, playback and string
 * bends. Lua and C++ share the sprite, parameter and description arrays in place; the drawing side
 * asks for frames through atomics and receives sprites through a ring. A script failure publishes
 * a text and sets the error flag, after which the notes pass unchanged.
 */
#include "modules/scripting/LuaModule.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModuleAPI.h"
#include "rack_api/SlotInfo.h"
#include "modules/scripting/ScriptAllowList.h"
#include "modules/scripting/SourceTime.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/Texture.h"

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
    bool EndsWith (const std::string& text, std::string_view ending)
    {
        // The length is compared first because the subtraction is unsigned and would wrap for a
        // text shorter than the ending. Case is ignored, so "A.LUA" counts as ending in ".lua".
        return text.size() >= ending.size()
               && juce::String (text.substr (text.size() - ending.size())).equalsIgnoreCase (juce::String (std::string (ending)));
    }

    // A colour command's channel: times 255, rounded half away from zero, kept to 0..255.
    uint32_t Channel (float value)
    {
        // Infinities and NaN are turned away here because the clamp below does not stop a NaN, and
        // converting one to an integer is undefined.
        if (! std::isfinite (value))
            return 0;
        // 0.5 gives 127.5 and so 128; -0.2 gives -51, which the clamp raises to 0 before the
        // conversion to unsigned.
        const double scaled = std::round ((double) value * 255.0);
        return (uint32_t) std::clamp (scaled, 0.0, 255.0);
    }

    // An opaque grey with the level in all three colour channels: 51 gives 0xff333333. The level
    // has to lie in 0..255, since a larger one would spill into the neighbouring channel.
    uint32_t Grey (int32_t level)
    {
        const auto l = (uint32_t) level;
        return 0xff000000u | (l << 16) | (l << 8) | l;
    }

    // The number after the last "=" (0 when it is none), read without the locale.
    double ValueAfterLastEquals (std::string_view text)
    {
        // Without an "=" rfind gives npos, and npos + 1 wraps to 0, so the whole text is read as
        // the number. "a=1=2.5" gives 2.5.
        const std::string_view number = text.substr (text.rfind ('=') + 1);
        const char* begin = number.data();
        // from_chars accepts neither a leading space nor a plus sign, so both are stepped over:
        // "x= +3" gives 3. Text after the number is ignored, as in "x=3abc".
        while (begin < number.data() + number.size() && (*begin == ' ' || *begin == '+'))
            ++begin;
        double value = 0.0;
        const auto result = std::from_chars (begin, number.data() + number.size(), value);
        return result.ec == std::errc() && std::isfinite (value) ? value : 0.0;
    }

    // Negative numbers are mirrored so that halves move away from zero on both sides: 2.5 gives 3
    // and -2.5 gives -3, where floor (x + 0.5) alone would give -2.
    double RoundHalfAway (double x)
    {
        return x >= 0.0 ? std::floor (x + 0.5) : -std::floor (-x + 0.5);
    }

    // A block too late in which no function of the script ran.
    const std::string lateWithoutFailure = std::string ("Lua: ") + LuaSandbox::outOfTimeText;
}

// Runs one Lua call through the sandbox; build pushes the function and its arguments and returns
// how many arguments there are. On success the results are on the stack, on failure a message is,
// and the caller has to pop either. The function and whether time was left before the call are
// noted for FailWithMessage, which needs them to tell a function that used up the budget from one
// that found it already spent.
template <typename Build>
bool LuaModule::Call (int32_t results, const ScriptFunction* function, Build&& build)
{
    calledFunction = function;
    calledFunctionRan = ! sandbox->RanOutOfTime();
    return sandbox->Call (results, function != nullptr ? function->name : nullptr, std::forward<Build> (build));
}

// The result has alpha in the top byte, then red, green and blue: opaque red arrives as yy = 1 and
// hh = 1 and gives 0xffff0000.
uint32_t LuaModule::ColourOf (const LuaSprite& sprite)
{
    // Color (r, g, b, a) leaves b in xx, r in yy, g in ww and a in hh.
    return (Channel (sprite.hh) << 24) | (Channel (sprite.yy) << 16) | (Channel (sprite.ww) << 8) | Channel (sprite.xx);
}

void LuaModule::AssignShader (int32_t number, int32_t shader)
{
    const int32_t id = shaderIds[(size_t) shader];
    // The id is kept for every texture, but a surface's image entry is replaced only by an id
    // above 0, so a shader number without an added image leaves the surface as it was. The cast
    // gives null for an empty place as well as for another kind of texture.
    textureShaders[(size_t) number] = id;
    // The renderer draws a surface with the program of its image entry.
    if (auto* surface = dynamic_cast<SecretTexture*> (textures[(size_t) number]); surface != nullptr && id > 0)
        surface->imageIndex = id;
}

LuaModule::CustomSelector::CustomSelector (std::vector<std::string> itemTexts)
    : DarkSlotMachineSelector (1), items (std::move (itemTexts))
{
}

std::string LuaModule::CustomSelector::ItemText (int32_t item)
{
    // An index outside the list shows "?" instead of reading past the items.
    return item >= 0 && item < (int32_t) items.size() ? items[(size_t) item] : "?";
}

// The order of the steps matters. The path is settled first, the script is read and checked
// against the allow list, and only then does it run. Initialize, the shaders, the textures and the
// first sprites follow, each needing the one before. The collector starts after the constructor's
// last call into the script, and the server last, only for a script without an error. A failure on
// the way leaves a module that still exists and shows its error text.
LuaModule::LuaModule (ModuleAPI& moduleApi, const std::string& pathArgument, const LoadData& state, int32_t port,
                      const DedicatedInputSource* renderMode)
    : WebSocketModule (moduleApi, "*.lua;*.html;*.zip", "Select .lua, .html or .zip file", 1, port), engine (renderMode)
{
    std::string path = pathArgument;
    // A page is swapped for the script of the same name beside it: "kit/a.html" gives "kit/a.lua",
    // the five characters of ".html" being cut. Only when there is no such script is the saved
    // state tried, and when that names no file either, the path stays as it was passed in.
    const std::string sibling = EndsWith (path, ".html") ? path.substr (0, path.size() - 5) + ".lua" : std::string();
    if (! sibling.empty() && juce::File (juce::String::fromUTF8 (sibling.c_str())).existsAsFile())
    {
        path = sibling;
        currentPath = juce::String::fromUTF8 (path.c_str());
    }
    else if ((state.state != nullptr && LoadState (state))
             || (state.binaryBegin != nullptr && LoadBinaryState (state.binaryBegin, (int32_t) (state.binaryEnd - state.binaryBegin))))
        path = currentPath.toStdString();

    api->Log ("Loading Lua script: " + path, true);
    if (EndsWith (path, ".lua"))
    {
        scriptPath = path;
        scriptTime = SourceModificationTime (path);
        currentPath = juce::String::fromUTF8 (path.c_str());
    }

    // A script the patch may not name is not read: it stays the module's missing file, and so does its page.
    const bool refused = FileRefused();
    const std::string text = refused ? std::string() : ReadScript (path);
    const std::string fileName = juce::File (juce::String::fromUTF8 (path.c_str())).getFileName().toStdString();
    if (text.empty())
        Fail ("Lua: " + path + " doesnt exist");
    else if (! ScriptAllowList::IsAllowed (path, text))
    {
        // A script that came with a patch or from elsewhere: the notes pass until the user allows it.
        Fail ("Script not allowed: " + fileName);
        api->ShowMessage ("Script not allowed: " + fileName);
        // The text already read is kept, so that what waits for permission is the very text that
        // was checked, not whatever the file holds later.
        pendingScript = text;
        const juce::File file (juce::String::fromUTF8 (path.c_str()));
        // The script counts as the patch's own when its folder bears the instance folder's name.
        // The test for an empty name keeps a module without such a folder from matching a file
        // whose parent has no name.
        pendingFromPatch = ! GetInstanceFolder().empty()
                           && file.getParentDirectory().getFileName().toStdString() == GetInstanceFolder();
    }
    else
        LoadScript (text);

    if (lua != nullptr && ! HasError() && Defines ("Initialize", "Lua: the script defines no Initialize function"))
    {
        if (! Call (1, &initializeFunction, [] (lua_State* state) {
                LuaSandbox::PushPreludeFunction (state, "_Initialize");
                return 0;
            }))
            FailWithMessage (initializeFunction.failure);
        else
        {
            // The count comes from Lua, so it is clamped to the sprite array before it serves as a
            // loop bound. A result that is no number reads as 0.
            const int32_t count = (int32_t) std::clamp<lua_Number> (lua_tonumber (lua, -1), 0, spriteCapacity);
            lua_pop (lua, 1);
            // Shaders come before textures because AssignShader looks up the ids DecodeShaders
            // stored, and textures before sprites because the sprites are drawn into them.
            DecodeShaders();
            DecodeTextures();
            ReplaySprites (count);
        }
    }
    for (int32_t parameter = 0; parameter < parameterSlots; ++parameter)
        api->SetParameterState (0, parameter, 6);
    if (lua != nullptr && ! HasError())
    {
        // Off the audio thread: what the loading left to collect, and the time of a whole cycle, which paces the
        // blocks' collector.
        sandbox->CollectGarbage();
        // Asked once here, so that Process can skip the recording for other scripts and the large
        // buffers are reserved only for a script that uses them.
        recordingAsked = sandbox->Defines (recordingFunction.name);
        if (recordingAsked)
        {
            // Process appends to these on the audio thread and stops before maxRecordedSamples is
            // passed, so with this much reserved the inserts there never reallocate.
            recordedLeft.reserve (maxRecordedSamples + 256);
            recordedRight.reserve (maxRecordedSamples + 256);
        }
        sandbox->StartCollector();
    }
    // Reserved for the largest message, because HandleMessages reads into this string on the audio
    // thread, where it should not have to grow.
    messageText.reserve (WebSocketServer::maxMessageBytes);
    appOrMaximiseTexture = api->CreateTexture (1);
    codeTexture = api->CreateTexture (1);
    allowTexture = api->CreateTexture (1);
    if (! refused)
        FindPage (scriptPath);
    if (lua != nullptr && ! HasError())
        StartServer();
}

LuaModule::~LuaModule()
{
    // Done in the body because the members, the sandbox and buffers among them, are destroyed as
    // soon as it ends.
    Shutdown();
}

// Gives the script's text, or an empty text for whatever goes wrong: a wrong ending, a missing
// file, one above maxScriptBytes or a failed read. The constructor treats these alike. It also
// leaves behind where images are to come from, the open archive for a zip or the script's folder
// for a .lua file, which MakeTexture uses later.
std::string LuaModule::ReadScript (const std::string& path)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    if (EndsWith (path, ".zip") && file.existsAsFile())
    {
        archive.reset (OpenFileTree (path.c_str(), false, false));
        if (archive == nullptr)
            return {};
        std::vector<std::string> names;
        archive->ListFiles (names, true, ".lua");
        for (const auto& name : names)
        {
            ByteBuffer bytes;
            // ReadFile returns an error text, so an empty one means success. The first listed
            // script that can be read, is not empty and is within the limit is taken; the others
            // are passed over.
            if (archive->ReadFile (name, bytes).empty() && bytes.size > 0 && (size_t) bytes.size <= maxScriptBytes)
                return std::string (bytes.View());
        }
        return {};
    }
    if (! EndsWith (path, ".lua") || ! file.existsAsFile() || (size_t) file.getSize() > maxScriptBytes)
        return {};
    scriptFolder = file.getParentDirectory();
    juce::MemoryBlock bytes;
    if (! ReadWholeFile (file, bytes))
        return {};
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// Makes a fresh sandbox and runs the prelude, then the script, under one set-up budget. The lua
// pointer is set only once the sandbox has opened, which is why other methods test it for null
// before they touch the state.
void LuaModule::LoadScript (const std::string& text)
{
    sandbox = std::make_unique<LuaSandbox> (arenaBytes);
    // The record of late blocks starts empty, so that blocks weighed earlier do not count against
    // the script now loaded.
    recentBlocks = {};
    // The script's side gets the bare addresses of these arrays, so they must neither move nor be
    // resized while the sandbox lives.
    if (! sandbox->Open ({ { "userData", sprites.data() },
                           { "parameterData", parameterValues.data() },
                           { "moduleDescriptionData", descriptions.data() } }))
    {
        SwitchOff (std::string ("Lua: ") + LuaSandbox::outOfMemoryText);
        return;
    }
    lua = sandbox->State();
    sandbox->StartBudget (setUpBudget);
    if (! sandbox->RunPrelude (luaPrelude) || ! sandbox->RunScript (text))
        FailWithMessage ("Lua");
}

// Publishes the text, cut to the slot's size less its closing zero. With setFlag false only the
// text changes and the script goes on, as TakeCommands needs; otherwise the module counts as
// failed and its server is told to stop.
void LuaModule::Fail (std::string_view text, bool setFlag)
{
    auto& slot = errorText.Back();
    const size_t length = std::min (text.size(), slot.size() - 1);
    std::copy_n (text.data(), length, slot.data());
    slot[length] = 0;
    errorText.Publish();
    if (setFlag)
    {
        // Set after the text is published, with release order, so that a thread that reads the
        // flag with acquire order also finds the text.
        errorFlag.store (true, std::memory_order_release);
        StopServerSoon();
    }
}

void LuaModule::SwitchOff (std::string_view text)
{
    Fail (text);
    api->LogToFile (logLine.Write ("Lua", api->GetHostId(), text));
}

// For functions a script must have: a missing one switches the script off at the first time it is
// needed. Optional ones are asked of the sandbox directly, without this consequence.
bool LuaModule::Defines (const char* function, std::string_view failure)
{
    const bool defined = sandbox->Defines (function);
    if (! defined)
        SwitchOff (failure);
    return defined;
}

// Expects the error value on top of the stack and pops exactly that one on every path. Outside a
// block, as in the constructor, a failure switches the script off at once; inside one, a call that
// awaits a collection is ignored and one out of time is only remembered.
void LuaModule::FailWithMessage (std::string_view prefix)
{
    size_t length = 0;
    const char* message = lua_tolstring (lua, -1, &length);
    // A call that ended for the collection the script waits for did not fail.
    if (blockRunning && sandbox->AwaitsCollection())
    {
        lua_pop (lua, 1);
        return;
    }
    // A call out of time is the block's end to judge: until then the block goes on without it, its notes passing as
    // without a script, and the first such failure of a function of the script's own that ran is kept as the text of
    // a switch-off.
    const bool late = blockRunning && sandbox->RanOutOfTime();
    // When the script's Process uses up the time, its failure is kept. If a render call then
    // follows in the same block, it finds the time gone before it starts, has calledFunctionRan
    // false and is dropped, so the text names the function that was running.
    if (late && (lateFailureLength > 0 || calledFunction == nullptr || ! calledFunctionRan))
    {
        lua_pop (lua, 1);
        return;
    }
    std::array<char, maxErrorBytes> text {};
    const std::string_view said = message != nullptr ? std::string_view (message, length) : std::string_view();
    // "Lua" and "x" join to "Lua: x"; an error value without text leaves the prefix alone. One
    // byte is held back so that the zeroed array stays terminated. The value is popped only after
    // this, since the message points into the Lua string, which could be collected once it is off
    // the stack.
    const size_t joined = JoinInto (std::span (text.data(), text.size() - 1), { prefix, said.empty() ? "" : ": ", said });
    lua_pop (lua, 1);
    if (late)
    {
        lateFailure = text;
        lateFailureLength = joined;
    }
    else
        SwitchOff (std::string_view (text.data(), joined));
}

// Used when a late block has to switch the script off but no failure of its own was kept, for
// instance when each call returned and the time had still run out. The view may point into
// lateFailure, so it has to be used before the next failure is written there.
std::string_view LuaModule::LateText()
{
    // The function of the script's own that took the most of the block's time, not the prelude's call that found
    // the time gone after it.
    const char* costliest = sandbox->CostliestFunction();
    for (const ScriptFunction* function : { &messageFunction, &processFunction, &recordingFunction, &renderFunction })
        if (costliest != nullptr && std::strcmp (costliest, function->name) == 0)
            return { lateFailure.data(), JoinInto (lateFailure, { function->failure, ": ", LuaSandbox::outOfTimeText }) };
    return lateWithoutFailure;
}

std::string LuaModule::GetErrorText()
{
    return errorText.Read().data();
}

// Asks the prelude for the shader table and adds each string at 0 to 99 as an image, keeping its
// id under the same index. The address of shaderValues goes along as an integer, so that array has
// to stay where it is.
void LuaModule::DecodeShaders()
{
    if (! Call (1, nullptr, [] (lua_State* state) {
            LuaSandbox::PushPreludeFunction (state, "GetShaders");
            return 0;
        }))
    {
        FailWithMessage ("error in Lua GetShaders function");
        return;
    }
    if (lua_istable (lua, -1))
        for (int32_t i = 0; i < 100; ++i)
        {
            lua_rawgeti (lua, -1, i);
            size_t length = 0;
            // The type is tested strictly, so a number is not taken as source. A text above
            // maxShaderBytes is skipped and leaves its id as it was.
            if (lua_type (lua, -1) == LUA_TSTRING)
                if (const char* source = lua_tolstring (lua, -1, &length); length <= maxShaderBytes)
                    shaderIds[(size_t) i] = api->AddImage ({ std::string (source, length),
                                                             (int64_t) reinterpret_cast<intptr_t> (shaderValues.data()) });
            lua_pop (lua, 1);
        }
    lua_pop (lua, 1);
}

// Reads a table whose entries hold a kind and, optionally, a text, at places 1 to 99. A named
// entry goes to MakeTexture, whose result may be a parameter's own texture; an unnamed one gets a
// plain dark texture when its kind is 0 to 99 and nothing otherwise.
void LuaModule::DecodeTextures()
{
    if (! Call (1, nullptr, [] (lua_State* state) {
            LuaSandbox::PushPreludeFunction (state, "GetTextures");
            return 0;
        }))
    {
        FailWithMessage ("error in Lua GetTextures function");
        return;
    }
    if (lua_istable (lua, -1))
        for (int32_t k = 1; k < 100; ++k)
        {
            lua_rawgeti (lua, -1, k);
            if (lua_istable (lua, -1))
            {
                lua_rawgeti (lua, -1, 1);
                const int32_t kind = lua_isnumber (lua, -1) ? (int32_t) lua_tointeger (lua, -1) : 0;
                // The entry now lies at -2, since its kind was pushed above it. Both values are
                // popped together below, after the text has been copied out of Lua's memory.
                lua_rawgeti (lua, -2, 2);
                const bool named = lua_type (lua, -1) == LUA_TSTRING;
                std::string entry;
                if (named)
                {
                    size_t length = 0;
                    const char* text = lua_tolstring (lua, -1, &length);
                    entry.assign (text, std::min<size_t> (length, 4096));
                }
                lua_pop (lua, 2);
                if (k < parameterSlots)
                    textureKinds[(size_t) k] = kind;
                Texture* texture = nullptr;
                if (named)
                    texture = MakeTexture (k, kind, entry);
                else if (kind >= 0 && kind < 100)
                    if ((texture = api->CreateTexture (2)) != nullptr)
                        texture->DrawRectangleIn (Grey (51), 0, 0, 1, 1, 0);
                if (texture != nullptr)
                {
                    textures[(size_t) k] = texture;
                    // Knobs and reels are the parameters' own textures.
                    if (kind >= 0 && kind <= 255)
                        AssignShader (k, kind);
                }
            }
            lua_pop (lua, 1);
        }
    lua_pop (lua, 1);
}

// Finds the texture for one named entry: a parameter's own for a knob or selector, otherwise an
// image from the web, the open archive or the script's folder, in that order. An image that does
// not load gives a plain one, so the result is null only when no texture could be made or the
// parameter has none.
Texture* LuaModule::MakeTexture (int32_t k, int32_t kind, const std::string& entry)
{
    // "name/width:height": the size part after the last "/", split at its last ":".
    const size_t slash = entry.rfind ('/');
    std::string name = slash == std::string::npos ? entry : entry.substr (0, slash);
    const std::string size = slash == std::string::npos ? entry : entry.substr (slash + 1);
    const size_t colon = size.rfind (':');
    const int32_t width = colon == std::string::npos ? 0 : juce::String (size.substr (0, colon)).getIntValue();
    const int32_t height = colon == std::string::npos ? 0 : juce::String (size.substr (colon + 1)).getIntValue();
    // "img/face.png/200:100" gives the name "img/face.png" and the size 200 by 100. In
    // "img/face.png" the last part has no colon, the height stays 0, and the whole entry is the
    // name again.
    if (height == 0)
        name = entry;

    Texture* texture = nullptr;
    if (k < parameterSlots && (kind == -1 || kind == -2))
    {
        if (kind == -1)
            knobLabels[(size_t) k] = entry;
        else
        {
            // The entry is split at spaces and the commas are taken out: "Saw, Square, Sine" gives
            // three items. With fewer than two there is nothing to choose between, and no selector
            // is made.
            std::vector<std::string> items;
            juce::StringArray tokens;
            tokens.addTokens (juce::String::fromUTF8 (entry.c_str()), " ", "");
            for (const auto& token : tokens)
                items.push_back (token.removeCharacters (", ").toStdString());
            if (items.size() >= 2)
                selectors[(size_t) k] = std::make_unique<CustomSelector> (std::move (items));
        }
        return parameterTextures[k];
    }
    const auto setSize = [width, height] (Texture* t) {
        if (t != nullptr && width > 0 && height > 0)
            t->SetSize ((float) width, (float) height);
        return t;
    };
    if (name.starts_with ("http:") || name.starts_with ("https:") || name.starts_with ("ftp:"))
        texture = setSize (api->LoadImageTexture (name, 0, 1));
    else if (archive != nullptr)
    {
        ByteBuffer bytes;
        // The name comes from the script, so it is checked before the archive is asked, as it is
        // below before a file is opened. A refused or unreadable image gives a dark texture with
        // its name written on it.
        if (IsConfinedFileName (name) && archive->ReadFile (name, bytes).empty())
            texture = setSize (api->CreateImageTexture (bytes.data, bytes.size, 0, 1));
        else if ((texture = api->CreateTexture (2)) != nullptr)
        {
            texture->DrawRectangleIn (Grey (26), 0, 0, 1, 1, 0);
            texture->DrawTextIn (name.c_str(), Grey (179), 0, 0, 1, 1);
        }
    }
    else if (IsConfinedFileName (name) && scriptFolder != juce::File())
        texture = setSize (api->LoadImageTexture (scriptFolder.getChildFile (juce::String::fromUTF8 (name.c_str()))
                                                      .getFullPathName().toStdString(), 0, 1));
    // Reached with null by a web image that fails, a refused name, a script without a folder or a
    // file that is no image; a mid grey surface takes its place.
    if (texture == nullptr && (texture = api->CreateTexture (2)) != nullptr)
        texture->DrawRectangleIn (Grey (128), 0, 0, 1, 1, 0);
    return texture;
}

// Draws once, into the textures themselves, what Initialize left in the shared sprite array. Kind
// 100 sets the colour for the commands after it and is handled before the texture is tested, since
// it needs none; 102 fills a rectangle, 106 writes a text, and other kinds are passed over.
void LuaModule::ReplaySprites (int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const LuaSprite& sprite = sprites[(size_t) i];
        Texture* texture = textures[sprite.texture];
        if (sprite.kind == 100)
            currentColour = ColourOf (sprite);
        else if (texture == nullptr)
            continue;
        else if (sprite.kind == 102)
            texture->DrawRectangleIn (currentColour, sprite.xx, sprite.yy, sprite.ww, sprite.hh, 0);
        else if (sprite.kind == 106 && sprite.text != nullptr)
            texture->DrawTextIn (sprite.text, currentColour, sprite.xx, sprite.yy, sprite.ww, sprite.hh);
    }
}

void LuaModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
    for (int32_t slot = 0; slot < describedSlots; ++slot)
    {
        const SlotInfo* info = api->GetSlotInfo (slot);
        if (info == nullptr)
            continue;
        // The name is copied into the module's own string because the description holds only a
        // pointer to its characters. Assigning a string can move them, so the pointer is taken
        // again right after. A slot without information keeps its earlier description.
        descriptionNames[(size_t) slot] = info->name;
        descriptions[(size_t) slot] = { (uint32_t) info->hostId.load(), descriptionNames[(size_t) slot].c_str() };
    }
}

// Leaves one new table on the stack with a table for each voice, keyed by the voice's nid, so of
// two voices with the same nid the later one remains. Pressure is given as at least 1, the floor
// ApplyReturnedNotes uses too.
void LuaModule::PushNotes (const SkelmorFrame& frame)
{
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    lua_createtable (lua, 0, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const SkelmorFrame::Voice& voice = frame.voices[i];
        lua_pushinteger (lua, voice.nid);
        lua_createtable (lua, 0, 8);
        const auto field = [this] (const char* key, lua_Number value) {
            lua_pushnumber (lua, value);
            lua_setfield (lua, -2, key);
        };
        field ("nid", voice.nid);
        field ("age", voice.age);
        field ("string", voice.string);
        field ("inputPitch", voice.inputPitch);
        field ("pitch", voice.NewestPitch());
        field ("strike", voice.strike);
        field ("pressure", std::max (voice.NewestPressure(), 1.0f));
        field ("brightness", voice.NewestBrightness());
        lua_settable (lua, -3);
    }
}

// Turns the table on top of the stack into outputFrame. An entry whose nid matches a running voice
// ages it and extends its histories; another starts a voice if its values allow; at the end
// KeepListedVoices gets the ids that were returned. It has to run under Protect, because looking
// up fields can raise a Lua error.
void LuaModule::ApplyReturnedNotes()
{
    keptCount = 0;
    const int result = lua_gettop (lua);
    lua_pushnil (lua);
    // The limit keeps a huge table from holding the audio thread. Stopping at it leaves the last
    // key on the stack, which the lua_settop after the loop removes.
    for (int32_t entry = 0; entry < maxReturnedEntries && lua_next (lua, result) != 0; ++entry)
    {
        if (lua_istable (lua, -1))
        {
            double nid = 0, pitch = 0, string = -1, pressure = 0, inputPitch = 0, brightness = 0;
            bool hasPitch = false;
            const auto read = [this] (const char* key, double& out) {
                lua_getfield (lua, -1, key);
                // Numbers and texts that read as numbers, such as "64", are accepted. A missing,
                // unreadable or infinite value leaves the caller's default in place, so a note
                // without a string keeps -1.
                if (lua_type (lua, -1) == LUA_TNUMBER || (lua_type (lua, -1) == LUA_TSTRING && lua_isnumber (lua, -1)))
                    if (const double value = lua_tonumber (lua, -1); std::isfinite (value))
                    {
                        out = value;
                        lua_pop (lua, 1);
                        return true;
                    }
                lua_pop (lua, 1);
                return false;
            };
            read ("nid", nid);
            hasPitch = read ("pitch", pitch);
            read ("string", string);
            read ("pressure", pressure);
            read ("inputPitch", inputPitch);
            read ("brightness", brightness);
            // Clamped before the conversion, which is undefined for a value outside the integer's
            // range: 1e12 becomes INT32_MAX.
            const int32_t id = (int32_t) std::clamp (RoundHalfAway (nid), (double) INT32_MIN, (double) INT32_MAX);
            // Without a pitch the value stays 0 instead of rising to 10. That makes the key 0
            // further down, which starts no voice, while a voice already running gets 1 in its
            // pitch history.
            if (hasPitch)
                pitch = std::clamp (pitch, 10.0, 127.0);
            const int32_t stringIndex = string < 0 ? -1 : (int32_t) std::min (RoundHalfAway (string), 5.0);
            // 0 stands for no input pitch and is kept, as Process takes no bend from such a voice.
            // Negative values become 0 too, 0.5 becomes 10 and 200 becomes 127.
            inputPitch = std::clamp (inputPitch, 0.0, 127.0) == 0.0 ? 0.0 : std::clamp (inputPitch, 10.0, 127.0);
            brightness = std::clamp (brightness, 0.0, 1.0);
            const double held = std::max (pressure, 1.0);

            SkelmorFrame::Voice* voice = nullptr;
            for (int32_t v = 0; v < outputFrame.count && voice == nullptr; ++v)
                if (outputFrame.voices[v].nid == id)
                    voice = &outputFrame.voices[v];
            if (voice != nullptr)
                ++voice->age;
            else
            {
                const double key = RoundHalfAway (pitch);
                // A new voice needs a free place among eight, a key from 2 to 127 and a pressure
                // of at most 10000; otherwise the entry is dropped. The string index is used only
                // here, so a running voice stays on its string.
                if (outputFrame.count < 8 && key >= 2 && key <= 127 && held <= 10000)
                {
                    voice = &outputFrame.voices[outputFrame.count++];
                    InitVoice (*voice, id, (int32_t) key, false, stringIndex, (float) key, (float) held, 0.5f);
                    voice->age = 1;
                }
            }
            if (voice != nullptr)
            {
                voice->inputPitch = (float) inputPitch;
                PushHistory (voice->pitch, voice->pitchHead, (float) std::clamp (pitch, 1.0, 127.0));
                PushHistory (voice->pressure, voice->pressureHead, (float) std::min (held, 1000.0));
                PushHistory (voice->brightness, voice->brightnessHead, (float) brightness);
                // Only ids from 1 up are listed, each once, and no more than the array holds.
                if (id >= 1 && std::find (keptIds.begin(), keptIds.begin() + keptCount, id) == keptIds.begin() + keptCount
                    && keptCount < (int32_t) keptIds.size())
                    keptIds[(size_t) keptCount++] = id;
            }
        }
        lua_pop (lua, 1);
    }
    lua_settop (lua, result);
    KeepListedVoices (outputFrame, std::span<const int32_t> (keptIds.data(), (size_t) keptCount));
}

// Gives waiting browser messages to the script as a name and a number. The name ends at the first
// "=" and the value starts after the last: "cutoff=0.5" gives "cutoff" and 0.5. A message without
// "=" or with an empty name is kept as the last message but not passed on.
void LuaModule::HandleMessages()
{
    WebSocketServer* server = GetServer();
    if (server == nullptr)
        return;
    // Pop comes last in the condition, so a message is not taken from the queue once the limit is
    // reached, the script has failed or it awaits a collection.
    for (int32_t handled = 0; handled < maxMessagesPerBlock && ! HasError() && ! sandbox->AwaitsCollection()
                               && server->incoming.Pop (messageText); ++handled)
    {
        KeepLastMessage (messageText);
        const size_t equals = messageText.find ('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        if (! sandbox->Defines (messageFunction.name))
            continue;
        if (! Call (0, &messageFunction, [this, equals] (lua_State* state) {
                LuaSandbox::PushScriptFunction (state, messageFunction.name);
                lua_pushlstring (state, messageText.data(), equals);
                lua_pushnumber (state, ValueAfterLastEquals (messageText));
                return 2;
            }))
            FailWithMessage (messageFunction.failure);
    }
}

// Asks the script whether to record. The function is optional and its failure is not held against
// the script: the message is popped here without going through FailWithMessage.
void LuaModule::QueryRecording()
{
    if (! sandbox->Defines (recordingFunction.name))
    {
        recording = false;
        return;
    }
    const bool wasRecording = recording;
    if (! Call (1, &recordingFunction, [this] (lua_State* state) {
            LuaSandbox::PushScriptFunction (state, recordingFunction.name);
            lua_pushinteger (state, timeCounter.load());
            return 1;
        }))
    {
        // A failing query only turns recording off.
        lua_pop (lua, 1);
        recording = false;
        return;
    }
    // Only a real true counts. lua_toboolean alone would also accept 0 or a text, which are true
    // in Lua.
    recording = lua_toboolean (lua, -1) != 0 && lua_type (lua, -1) == LUA_TBOOLEAN;
    lua_pop (lua, 1);
    if (recording && ! wasRecording)
    {
        // A new recording starts over when the answer turns from no to yes. Clearing a vector
        // keeps its capacity, so the room reserved in the constructor remains.
        recordedLeft.clear();
        recordedRight.clear();
    }
}

// Taking the request with an exchange answers it once, and several requests made between two
// blocks give one frame. Render is looked for only after a request, so a script without it runs
// until a frame is first wanted. The sprites then go through the ring to the drawing side.
void LuaModule::RenderFrame (double position)
{
    if (! renderRequest.exchange (false) || ! Defines ("Render", "Lua: the script defines no Render function"))
        return;
    // The clicks are taken and set back to 0 together, so a click is reported to one frame only.
    const bool clicked = clicks.exchange (0) > 0;
    if (! Call (1, &renderFunction, [this, position, clicked] (lua_State* state) {
            LuaSandbox::PushPreludeFunction (state, "_Render");
            lua_pushinteger (state, timeCounter.load());
            lua_pushnumber (state, position);
            lua_createtable (state, 0, 2);
            lua_pushnumber (state, windowWidth.load());
            lua_setfield (state, -2, "w");
            lua_pushnumber (state, 1.0);
            lua_setfield (state, -2, "h");
            lua_createtable (state, 0, 3);
            lua_pushboolean (state, clicked);
            lua_setfield (state, -2, "click");
            lua_pushnumber (state, mouseX.load());
            lua_setfield (state, -2, "x");
            lua_pushnumber (state, mouseY.load());
            lua_setfield (state, -2, "y");
            lua_pushnil (state);
            PushNotes (outputFrame);
            return 6;
        }))
    {
        FailWithMessage (renderFunction.failure);
        return;
    }
    const int32_t count = (int32_t) std::clamp<lua_Number> (lua_tonumber (lua, -1), 0, spriteCapacity);
    lua_pop (lua, 1);
    // Only the low eight bits of the counter fit: 300 is stamped as 44.
    const auto stamp = (uint8_t) (timeCounter.load() & 0xff);
    for (int32_t i = 0; i < count; ++i)
    {
        RenderCommand command;
        command.sprite = sprites[(size_t) i];
        command.sprite.time = stamp;
        if (command.sprite.text != nullptr)
        {
            // The text lies in Lua's memory and may be gone once the script runs again, so the
            // command carries a copy, cut to its own array, and the pointer is cleared before the
            // command leaves this thread.
            const size_t length = strnlen (command.sprite.text, command.text.size() - 1);
            std::copy_n (command.sprite.text, length, command.text.data());
        }
        command.sprite.text = nullptr;
        renderRing.Push (command);
    }
}

void LuaModule::TakeCommands()
{
    const char* const failure = "Lua Command error: error running Lua function 'GetCommands'";
    if (! Call (1, nullptr, [] (lua_State* state) {
            LuaSandbox::PushPreludeFunction (state, "GetCommands");
            return 0;
        }))
    {
        FailWithMessage (failure);
        return;
    }
    if (! lua_istable (lua, -1))
    {
        // A result that is no table sets only the error text; the script keeps running, unlike
        // after a failed call.
        Fail ("Lua Command error: GetCommands", false);
        lua_pop (lua, 1);
        return;
    }
    // A number's text is made as it is read.
    if (! sandbox->Protect (1, [this] (lua_State* state) {
            lua_pushnil (state);
            for (int32_t entry = 0; entry < maxReturnedEntries && lua_next (state, 1) != 0; ++entry)
            {
                if (lua_isstring (state, -1))
                {
                    size_t length = 0;
                    // A copy: turning a number into text in place would upset the traversal.
                    lua_pushvalue (state, -1);
                    const char* text = lua_tolstring (state, -1, &length);
                    commands.PushDropOldest (std::string_view (text, length));
                    lua_pop (state, 1);
                }
                lua_pop (state, 1);
            }
        }))
        FailWithMessage (failure);
}

// Runs the script for one block: messages first, then the notes, recording, drawing and commands.
// The frame returned tells how it went. The input passes through when there is no working script
// or its time ran out; the held notes are returned when the script could not be called or waits
// for a collection with no notes taken; otherwise it is outputFrame with the script's notes. What
// is not a note, such as controllers and program, is copied from the input.
SkelmorFrame* LuaModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    // Kept for Process, which sends the browser the notes as they came in beside those that went
    // out.
    inputCopy = *in;
    outputFrame.controllers = in->controllers;
    outputFrame.msPerStep = in->msPerStep;
    outputFrame.program = in->program;
    outputFrame.flags = in->flags;
    outputFrame.playHead = in->playHead;

    const float songPosition = api->GetSongPosition();
    // Written before the script is called, into the array it reads directly, so it finds this
    // block's values without being handed them.
    for (int32_t p = 0; p < parameterSlots; ++p)
        parameterValues[(size_t) p] = EvaluateModulationSource (&audioSources[p], songPosition);

    const double position = ReadPublishedTransport (api->GetBlockCounterAddress()).beat;
    // A position that went back, as after a loop or a rewind, starts the script's block counter
    // again.
    if (previousPosition > position)
        timeCounter.store (0);
    previousPosition = position;

    if (HasError() || lua == nullptr)
    {
        // The script's voices are dropped while it cannot run, so that none of them is still there
        // if one runs later.
        outputFrame.count = 0;
        return in;
    }

    // While the collector's thread holds the script's state, the script is not called.
    if (! sandbox->StartBlockBudget (blockBudget, engine != nullptr && engine->IsNonRealtime()))
        return HoldNotes();
    // From here to the end of the block FailWithMessage treats a lack of time or a wait for a
    // collection as the block's matter, not as an error.
    blockRunning = true;
    lateFailureLength = 0;
    // A script that waits for a collection is not called: the block's budget goes to the collection.
    const auto running = [this] { return ! HasError() && ! sandbox->AwaitsCollection(); };
    const bool called = running();
    bool notesTaken = false;
    if (running())
        HandleMessages();
    if (running() && Defines ("Process", "Lua: the script defines no Process function"))
    {
        if (! Call (1, &processFunction, [this, position, in] (lua_State* state) {
                LuaSandbox::PushPreludeFunction (state, "_Process");
                lua_pushinteger (state, timeCounter.load());
                lua_pushnumber (state, position);
                PushNotes (*in);
                return 3;
            }))
            FailWithMessage (processFunction.failure);
        else if (! lua_istable (lua, -1))
        {
            // A result that is no table, such as nil, means that no notes sound. It is a valid
            // answer and counts as taken, so the old notes are not held.
            outputFrame.count = 0;
            lua_pop (lua, 1);
            notesTaken = true;
        }
        // Its keys' texts are looked up as it is read.
        else if (! sandbox->Protect (1, [this] (lua_State*) { ApplyReturnedNotes(); }))
            FailWithMessage (processFunction.failure);
        else
        {
            notesTaken = true;
            // Counted before the later calls, so recording and drawing in this block already see
            // the next number.
            timeCounter.fetch_add (1);
            processedBlocks.fetch_add (1, std::memory_order_relaxed);
        }
    }

    if (running())
        QueryRecording();
    if (running())
        RenderFrame (position);
    if (running())
        TakeCommands();
    // Clears what the calls left behind, such as the returned note table, while this thread still
    // owns the state; values left on the stack would also keep their memory from being collected.
    lua_settop (lua, 0);
    const bool outOfTime = sandbox->RanOutOfTime();
    const bool waiting = sandbox->AwaitsCollection() && ! notesTaken;
    // Only the blocks the script was called in are weighed: those it was not (the collector's thread held its state,
    // or it waited for a collection) would otherwise let a late call drop out of the window.
    if (called && recentBlocks.Record (outOfTime, sandbox->Overrun()) && ! HasError())
        SwitchOff (lateFailureLength > 0 ? std::string_view (lateFailure.data(), lateFailureLength) : LateText());
    // It may hand the state to the collector's thread: the state is not touched again in this block.
    if (! HasError())
        sandbox->CollectGarbage();
    blockRunning = false;
    if (HasError() || outOfTime)
        return in;
    return waiting ? HoldNotes() : &outputFrame;
}

// Repeats the last notes for a block in which the script gave none. Their ages go up as they would
// have, while their pitch, pressure and brightness stay as they were.
SkelmorFrame* LuaModule::HoldNotes()
{
    for (int32_t v = 0; v < std::clamp (outputFrame.count, 0, SkelmorFrame::voiceCapacity); ++v)
        ++outputFrame.voices[v].age;
    return &outputFrame;
}

SkelmorFrame* LuaModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    const PublishedTransport transport = ReadPublishedTransport (api->GetBlockCounterAddress());
    if (! transport.playing)
        timeCounter.store (0);
    if (audio != nullptr && recordingAsked)
    {
        const int32_t count = std::clamp (audio->count, 0, 256);
        // The check against maxRecordedSamples comes before the inserts, so they stay within the
        // reserved room. Both sides grow by the same count, so the left one's size speaks for
        // both.
        if (transport.playing && recording && transport.beat != 0.0 && recordedLeft.size() + (size_t) count <= maxRecordedSamples)
        {
            if (audio->layout == AudioBlock::stereo)
            {
                const StereoBuffer& stereo = *audio->GetStereo();
                recordedLeft.insert (recordedLeft.end(), stereo.left, stereo.left + count);
                recordedRight.insert (recordedRight.end(), stereo.right, stereo.right + count);
            }
            else
            {
                float mono[256] {};
                MixToMono (*audio, mono);
                recordedLeft.insert (recordedLeft.end(), mono, mono + count);
                recordedRight.insert (recordedRight.end(), mono, mono + count);
            }
        }
        else if (transport.playing && ! recording && audio->layout == AudioBlock::mono)
        {
            // Playback follows the script's counter at 128 samples a block: a counter of 10 starts
            // at sample 1280. It copies only when a full 128 samples remain from there; otherwise
            // the audio is left as it came in.
            const size_t from = (size_t) timeCounter.load() * 128;
            MonoBuffer& mono = *audio->GetMono();
            if (recordedLeft.size() >= from + 128)
                std::copy_n (recordedLeft.begin() + (std::ptrdiff_t) from, std::min (128, mono.count), mono.samples);
        }
    }
    if (frame != nullptr)
        SendBrowserText (inputCopy, *frame);
    if (audio != nullptr && audio->layout == AudioBlock::eightChannels && frame != nullptr)
    {
        MultiChannelBuffer& plane = *audio->EightChannelPlane();
        plane.pending = true;
        for (int32_t v = 0; v < std::clamp (frame->count, 0, SkelmorFrame::voiceCapacity); ++v)
        {
            const SkelmorFrame::Voice& voice = frame->voices[v];
            // Played at 60 and sounding at 61.5, a note bends its string by 1.5. An input pitch of
            // 0 means there is nothing to measure from. A bend that is not finite is left out
            // because the value is held until the string's next note and would stay.
            if (voice.string >= 0 && voice.string <= 5 && voice.inputPitch != 0.0f
                && std::isfinite (voice.NewestPitch() - voice.inputPitch))
                stringBends[(size_t) voice.string] = voice.NewestPitch() - voice.inputPitch;
        }
        // The bends are held from block to block, so they replace the offsets rather than add to them.
        std::copy_n (stringBends.begin(), 6, plane.stringShift);
    }
    return frame;
}

// Rebuilds the notes by string and the loudest note from the block's final frame. All places are
// emptied first, so a string without a voice shows -1 and not the note of an earlier block. Of two
// voices on one string the later one stays.
void LuaModule::ObserveFrame (SkelmorFrame* output)
{
    WebSocketModule::ObserveFrame (output);
    for (auto& note : stringNotes)
    {
        note = SkelmorFrame::Voice {};
        note.age = 0;
        note.string = -1;
    }
    loudestNote = SkelmorFrame::Voice {};
    if (output == nullptr)
        return;
    float loudest = 0.0f;
    for (int32_t v = 0; v < std::clamp (output->count, 0, SkelmorFrame::voiceCapacity); ++v)
    {
        const SkelmorFrame::Voice& voice = output->voices[v];
        if (voice.string >= 0 && voice.string <= 7)
            stringNotes[(size_t) voice.string] = voice;
        // The floor of 1 lies above the starting 0, so a voice without pressure can still be the
        // loudest. Among equals the first one wins.
        if (const float pressure = std::max (voice.NewestPressure(), 1.0f); pressure > loudest)
        {
            loudest = pressure;
            loudestNote = voice;
        }
    }
}

void LuaModule::RequestFrame (float width, float x, float y, int32_t clickCount)
{
    windowWidth.store (width);
    mouseX.store (x);
    mouseY.store (y);
    clicks.store (clickCount);
    // Stored last, after the size, the mouse and the clicks, so that RenderFrame finds this
    // request's values once it sees the request.
    renderRequest.store (true);
}

// Gives false and leaves out as it was when the ring is empty.
bool LuaModule::PopRenderCommand (RenderCommand& out)
{
    const auto command = renderRing.Pop();
    if (! command)
        return false;
    out = *command;
    return true;
}

void LuaModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (index < 0 || index >= parameterSlots)
    {
        WebSocketModule::DrawParameter (index, texture, highlight);
        return;
    }
    if (selectors[(size_t) index] != nullptr)
        selectors[(size_t) index]->Invalidate();
    DrawParameterKnob (index, texture, highlight, knobLabels[(size_t) index].c_str(), false);
}

std::string LuaModule::GetDisplayName() const
{
    const std::string path = currentPath.toStdString();
    // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    return path.substr (path.rfind ('/') + 1);
}

bool LuaModule::SaveState (ByteBuffer& writer, FileTree* patchArchive, bool embedResources)
{
    // A module with a page refuses an export that embeds its files, before anything is written. A
    // plain save goes on.
    if (embedResources && ! GetHtmlPath().empty())
    {
        api->ShowMessage ("This patch contains external html code which can not be exported in a patch.");
        return false;
    }
    // A script that cannot go into the archive is kept by its path (the store logs why), and a module without a
    // script keeps its knobs: neither loses the module from the patch.
    if (currentPath.isNotEmpty())
        StoreResourceInPatch (*this, writer, patchArchive, embedResources, ".lua", (int64_t) maxScriptBytes);
    AppendText (writer, (std::string ("version : ") + savedVersion + "\n").c_str());
    CurrentPatch patch;
    api->ReadCurrentPatch (patch);
    // 0 means that no module is shown large, so it is ruled out before the ids are compared.
    if (patch.shownHostId != 0 && patch.shownHostId == api->GetHostId())
        AppendText (writer, "maximized : true\n");
    return true;
}

// Restores the script's path, its page and the maximised flag. The result tells the constructor
// whether there is a path to load; the flag is read even when no file could be restored.
bool LuaModule::LoadState (const LoadData& state)
{
    if (state.state == nullptr)
        return false;
    if (const TextTreeNode* file = state.state->FindChild ("file"))
        if (const std::string path = RestoreFile (file, state, "Lua", ".lua"); ! path.empty())
        {
            currentPath = juce::String::fromUTF8 (path.c_str());
            RestorePage (path, state);
        }
    savedMaximised = ReadStringSetting (state.state, "maximized", true) == "true";
    return currentPath.isNotEmpty();
}

// Brings back the page saved beside a script: for a copy "a.lua" in the instance folder it looks
// for "a.html" in the patch's archive. A script loaded from elsewhere is left alone, and an
// archive without the page is no error.
void LuaModule::RestorePage (const std::string& scriptCopy, const LoadData& state)
{
    const juce::File copy (juce::String::fromUTF8 (scriptCopy.c_str()));
    if (state.archive == nullptr || copy.getParentDirectory().getFileName().toStdString() != GetInstanceFolder())
        return;
    const std::string page = copy.withFileExtension ("html").getFileName().toStdString();
    if (! state.archive->Exists (page))
        return;
    // The extraction takes a node of a patch's text, so one is made by parsing a line written
    // here. The line and the pool have to outlive the call, as the node may refer to both.
    const std::string line = "file : " + QuoteStateText (page) + "\n";
    TextTreePool pool;
    TextTreeParser parser (line.data(), (int32_t) line.size(), &pool);
    std::string error;
    // Only an empty path together with an error text is noted as a problem.
    if (ExtractResourceFromPatch (parser.ParseNode (nullptr), state.archive, "Lua", ".html", GetInstanceFolder(), &error)
            .empty()
        && ! error.empty())
        NoteFileProblem ("Could not restore " + page + ": " + error);
}

// A module made without a script path counts as chosen from the module list. This is fixed here,
// so a script loaded later does not change what GetCapabilities reports.
LuaProcessor::LuaProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state,
                            const std::string& scriptPath, const DedicatedInputSource* engine)
    : ModuleHostProcessor (motherApi, "Lua", juce::String(), hostId), fromModuleList (scriptPath.empty())
{
    module = new LuaModule (moduleApi, scriptPath, state, WebSocketServer::defaultPort, engine);
}

ProcessorCapabilities LuaProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities = ModuleHostProcessor::GetCapabilities();
    if (fromModuleList)
        capabilities.pitchClass = 1;
    return capabilities;
}
