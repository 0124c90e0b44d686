#include "modules/scripting/RemoteModule.h"

#include "common/DataFolder.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "rack_api/EngineTimingRecord.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/NetworkingSetting.h"
#include "modules/framework/PanelWidgets.h"
#include "state/FileLoading.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace
{
    double RoundHalfAway (double x)
    {
        return x >= 0.0 ? std::floor (x + 0.5) : -std::floor (-x + 0.5);
    }

    // A number or a text that reads as one; 0 otherwise, and for what is not finite.
    double NumberField (lua_State* lua, int index)
    {
        if (lua_type (lua, index) != LUA_TNUMBER && ! (lua_type (lua, index) == LUA_TSTRING && lua_isnumber (lua, index)))
            return 0.0;
        const double value = lua_tonumber (lua, index);
        return std::isfinite (value) ? value : 0.0;
    }

    float PanelLength (float fraction, float side)
    {
        return fraction > 0.0f ? fraction * side : (fraction < 0.0f ? -fraction : 0.0f);
    }
}

RemoteModule::RemoteModule (ModuleAPI& moduleApi, int32_t listen, int32_t answer, const std::string& scriptPath,
                            const DedicatedInputSource* renderMode)
    : SkelmorModule (moduleApi), juce::Thread ("remoteclient"), listenPort (listen), answerPort (answer),
      networkUse (NetworkingEnabled (moduleApi)), engine (renderMode)
{
    boxTexture = api->CreateTexture (1);
    for (auto& sprite : scriptSprites)
        sprite.meter = 0.5f;
    for (auto& voice : outputFrame.voices)
        voice.string = -1;
    takenSprites.reserve (spriteSlots);
    shownSprites.reserve (spriteSlots);
    LoadScript (scriptPath);
    for (int32_t parameter = 0; parameter < knobCount; ++parameter)
        api->SetParameterState (0, parameter, 6);
    startThread (juce::Thread::Priority::high);
}

void RemoteModule::LoadScript (const std::string& path)
{
    juce::File file (juce::String::fromUTF8 (path.c_str()));
    if (path.empty())
    {
        file = DataFolderFile ("").getChildFile (defaultScript);
        if (! file.exists())
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithData (remoteExampleScript, std::strlen (remoteExampleScript));
        }
    }
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || (size_t) file.getSize() > maxScriptBytes || ! ReadWholeFile (file, bytes) || bytes.getSize() == 0)
        return;
    sandbox = std::make_unique<LuaSandbox> (arenaBytes);
    if (! sandbox->Open ({ { "userData", scriptSprites.data() } }))
    {
        sandbox.reset();
        return;
    }
    lua_State* lua = sandbox->State();
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    sandbox->StartBudget (setUpBudget);
    if (! sandbox->RunPrelude (remotePrelude) || ! sandbox->RunScript (text))
    {
        const char* message = lua_tostring (lua, -1);
        api->Log (std::string ("Remote: ") + (message != nullptr ? message : "the script does not run"), true);
        // A script that takes too long to load would take as long at every load: it runs no further.
        if (sandbox->RanOutOfTime())
            SwitchOff (StackText());
        lua_settop (lua, 0);
    }
    if (switchedOff.load (std::memory_order_relaxed))
        return;
    if (! sandbox->Defines ("Initialize"))
        api->ShowMessage (noInitializeText);
    else if (! sandbox->Call (0, "Initialize", [] (lua_State* state) {
                 LuaSandbox::PushScriptFunction (state, "Initialize");
                 return 0;
             }))
    {
        api->ShowMessage ("error no 'Initialize'");
        // A script that took too long would take as long at every load; one that failed otherwise goes on without its
        // Initialize, and the log says why.
        const auto failureText = FailureText (initializeFailure, StackText());
        if (sandbox->RanOutOfTime())
            SwitchOff (failureText.data());
        else
            api->LogToFile (logLine.Write ("Remote", api->GetHostId(), failureText.data()));
    }
    // A number's text is made as it is read.
    else if (! sandbox->Protect (0, [this] (lua_State* state) {
                 lua_getfield (state, LUA_GLOBALSINDEX, "_myEnv");
                 lua_getfield (state, -1, "parameters");
                 if (lua_istable (state, -1))
                     for (int32_t i = 0; i < knobCount; ++i)
                     {
                         lua_rawgeti (state, -1, i);
                         if (lua_type (state, -1) == LUA_TSTRING || lua_type (state, -1) == LUA_TNUMBER)
                         {
                             size_t length = 0;
                             lua_pushvalue (state, -1);
                             const char* name = lua_tolstring (state, -1, &length);
                             parameterNames[(size_t) i].assign (name, std::min<size_t> (length, 64));
                             lua_pop (state, 1);
                         }
                         lua_pop (state, 1);
                     }
             }))
        SwitchOff (FailureText (initializeFailure, StackText()).data());
    lua_settop (lua, 0);
    // Off the audio thread: what the loading left to collect, and the time of a whole cycle, which paces the blocks'
    // collector.
    sandbox->CollectGarbage();
    if (! switchedOff.load (std::memory_order_relaxed))
        sandbox->StartCollector();
}

void RemoteModule::Prepare (bool, int32_t rate, int32_t)
{
    if (rate > 0)
        sampleRate = rate;
}

SkelmorFrame* RemoteModule::ProcessNotes (SkelmorFrame* in)
{
    if (in == nullptr)
        return in;
    if (in != &outputFrame)
        outputFrame.controllers = in->controllers;
    outputFrame.program = in->program;
    outputFrame.flags = in->flags;
    outputFrame.playHead = in->playHead;
    // The step the notes were tracked in: a shorter one would make the modules downstream run their times fast.
    outputFrame.msPerStep = in->msPerStep;
    if (sandbox == nullptr || switchedOff.load (std::memory_order_relaxed))
        return in;
    // While the collector's thread holds the script's state, the script is not called.
    if (! sandbox->StartBlockBudget (blockBudget, engine != nullptr && engine->IsNonRealtime()))
        return HoldNotes();
    lua_State* lua = sandbox->State();
    lastFailure[0] = 0;

    // A script that waits for a collection is not called: the block's budget goes to the collection.
    const bool called = ! sandbox->AwaitsCollection();
    bool failedForGood = false;
    bool notesTaken = false;
    if (called)
    {
        if (! sandbox->Defines ("Process"))
        {
            Report (true, processFailing, noProcessText, {});
            ApplyReturnedNotes (0);
            notesTaken = true;
        }
        else
        {
            notesTaken = CallProcess (*in);
            failedForGood = ! notesTaken && ! sandbox->RanOutOfTime() && ! sandbox->AwaitsCollection();
        }
    }
    lua_settop (lua, 0);
    // A Process that fails for another cause than its time (an error of the script's, its memory full) would fail
    // again and cut every note each time: it is switched off at once, and the notes pass.
    if (failedForGood)
    {
        SwitchOff (lastFailure.data());
        return in;
    }

    if (sandbox->AwaitsCollection())
    {
        // Nothing more is called.
    }
    else if (! sandbox->Defines ("Render"))
        Report (true, renderFailing, noRenderText, {});
    // A Render the budget left no time for would fail without running.
    else if (! sandbox->RanOutOfTime())
    {
        const bool rendered = sandbox->Call (1, "Render", [] (lua_State* state) {
            LuaSandbox::PushPreludeFunction (state, "Render");
            return 0;
        });
        // A call that ended for the collection did not fail.
        if (rendered || ! sandbox->AwaitsCollection())
            Report (! rendered, renderFailing, renderFailure, rendered ? std::string_view() : StackText());
        if (rendered)
            QueueScriptSprites();
    }
    lua_settop (lua, 0);
    const bool outOfTime = sandbox->RanOutOfTime();
    const bool waiting = sandbox->AwaitsCollection() && ! notesTaken;

    // A script that keeps running out of time would take the block's budget for good: once its recent blocks were too
    // late it is switched off, and the notes pass, as they do in any block out of time. Only the blocks it was called
    // in are weighed: those it was not (the collector's thread held its state, or it waited for a collection) would
    // otherwise let a late call drop out of the window.
    if (called && recentBlocks.Record (outOfTime, sandbox->Overrun()))
    {
        // Named after the script's function that took the most of the block, when none of them failed.
        const char* costliest = sandbox->CostliestFunction();
        const char* function = costliest != nullptr && std::strcmp (costliest, "Render") == 0 ? renderFailure : processFailure;
        SwitchOff (lastFailure[0] != 0     ? lastFailure.data()
                   : costliest == nullptr ? LuaSandbox::outOfTimeText
                                          : FailureText (function, LuaSandbox::outOfTimeText).data());
    }
    if (switchedOff.load (std::memory_order_relaxed))
        return in;
    // It may hand the state to the collector's thread: the state is not touched again in this block.
    sandbox->CollectGarbage();
    if (outOfTime)
        return in;
    return waiting ? HoldNotes() : &outputFrame;
}

SkelmorFrame* RemoteModule::HoldNotes()
{
    for (int32_t v = 0; v < std::clamp (outputFrame.count, 0, SkelmorFrame::voiceCapacity); ++v)
        ++outputFrame.voices[v].age;
    return &outputFrame;
}

void RemoteModule::SwitchOff (std::string_view text)
{
    auto& slot = errorText.Back();
    const size_t length = std::min (text.size(), slot.size() - 1);
    std::copy_n (text.data(), length, slot.data());
    slot[length] = 0;
    errorText.Publish();
    switchedOff.store (true, std::memory_order_release);
    api->LogToFile (logLine.Write ("Remote", api->GetHostId(), { slot.data(), length }));
}

std::string_view RemoteModule::StackText() const
{
    size_t length = 0;
    const char* message = lua_tolstring (sandbox->State(), -1, &length);
    return message != nullptr ? std::string_view (message, length) : std::string_view();
}

bool RemoteModule::CallProcess (const SkelmorFrame& in)
{
    bool processed = sandbox->Call (1, "Process", [&in] (lua_State* lua) {
        LuaSandbox::PushScriptFunction (lua, "Process");
        const int32_t count = std::clamp (in.count, 0, SkelmorFrame::voiceCapacity);
        lua_createtable (lua, 0, count);
        for (int32_t v = 0; v < count; ++v)
        {
            const SkelmorFrame::Voice& voice = in.voices[v];
            lua_pushnumber (lua, voice.nid);
            lua_createtable (lua, 0, 4);
            const auto field = [lua] (const char* key, lua_Number value) {
                lua_pushnumber (lua, value);
                lua_setfield (lua, -2, key);
            };
            field ("nid", voice.nid);
            field ("pitch", voice.NewestPitch());
            field ("pressure", std::max (voice.NewestPressure(), 1.0f));
            field ("brightness", voice.NewestBrightness());
            lua_settable (lua, -3);
        }
        lua_pushnumber (lua, 2);
        lua_pushnumber (lua, 81);
        return 3;
    });
    // A block that fails passes its notes; the frame is kept for the blocks after it. The returned notes' keys are
    // looked up as they are read.
    processed = processed && sandbox->Protect (1, [this] (lua_State* lua) { ApplyReturnedNotes (lua_istable (lua, 1) ? 1 : 0); });
    // A call that ended for the collection the script waits for did not fail.
    if (! processed && sandbox->AwaitsCollection())
        return false;
    Report (! processed, processFailing, processFailure, processed ? std::string_view() : StackText());
    return processed;
}

void RemoteModule::Report (bool failed, bool& failing, const char* text, std::string_view message)
{
    if (! failed)
    {
        failing = false;
        return;
    }
    if (! failing)
        failure.store (text);
    failing = true;
    // The block's first failure, with the script's message, kept for the switch-off's report.
    if (lastFailure[0] == 0)
        lastFailure = FailureText (text, message);
}

std::array<char, 512> RemoteModule::FailureText (std::string_view text, std::string_view message)
{
    std::array<char, 512> joined {};
    JoinInto (std::span (joined.data(), joined.size() - 1), { text, message.empty() ? "" : ": ", message });
    return joined;
}

std::string RemoteModule::GetErrorText()
{
    return switchedOff.load (std::memory_order_acquire) ? std::string (errorText.Read().data()) : std::string();
}

void RemoteModule::ApplyReturnedNotes (int result)
{
    seenCount = 0;
    lua_State* lua = sandbox->State();
    if (result != 0)
    {
        lua_pushnil (lua);
        for (int32_t entry = 0; entry < maxReturnedEntries && lua_next (lua, result) != 0; ++entry)
        {
            if (lua_istable (lua, -1))
            {
                const auto field = [lua] (const char* key) {
                    lua_getfield (lua, -1, key);
                    const double value = NumberField (lua, -1);
                    lua_pop (lua, 1);
                    return value;
                };
                const double nid = RoundHalfAway (field ("nid"));
                const double pitch = field ("pitch");
                const double pressure = field ("pressure");
                const auto id = (int32_t) std::clamp (nid, (double) INT32_MIN, (double) INT32_MAX);
                SkelmorFrame::Voice* voice = nullptr;
                for (int32_t v = 0; v < outputFrame.count && voice == nullptr; ++v)
                    if (outputFrame.voices[v].nid == id)
                        voice = &outputFrame.voices[v];
                double held = std::max (pressure, 1.0);
                if (voice != nullptr)
                    ++voice->age;
                else if (const double key = RoundHalfAway (pitch);
                         outputFrame.count < maxNewVoices && key >= 2.0 && key <= 127.0 && held <= 10000.0)
                {
                    voice = &outputFrame.voices[outputFrame.count++];
                    InitVoice (*voice, id, (int32_t) key, false, -1, (float) key, (float) held, 0.5f);
                    held = pressure;
                }
                if (voice != nullptr)
                {
                    voice->inputPitch = 0.0f;
                    PushHistory (voice->pitch, voice->pitchHead, (float) std::clamp (pitch, 1.0, 127.0));
                    PushHistory (voice->pressure, voice->pressureHead, (float) std::clamp (held, 0.0, 1000.0));
                    PushHistory (voice->brightness, voice->brightnessHead, 0.0f);
                }
                if (seenCount < (int32_t) seenIds.size())
                    seenIds[(size_t) seenCount++] = voice != nullptr ? id : 0;
            }
            lua_pop (lua, 1);
        }
        lua_settop (lua, result);
    }
    KeepListedVoices (outputFrame, std::span<const int32_t> (seenIds.data(), (size_t) seenCount));
}

void RemoteModule::QueueScriptSprites()
{
    lua_State* lua = sandbox->State();
    const auto count = (size_t) std::clamp<lua_Number> (lua_isnumber (lua, -1) ? lua_tonumber (lua, -1) : 0, 0, spriteSlots);
    const auto stamp = (uint32_t) (renderCounter.fetch_add (1) + 1);
    // A frame goes whole or not at all; the panel takes what waits.
    if (spriteQueue.Room() < count)
        return;
    for (size_t i = 0; i < count; ++i)
    {
        RemoteSprite sprite = scriptSprites[i];
        sprite.frame = stamp;
        spriteQueue.Push (std::move (sprite));
    }
}

void RemoteModule::ObserveFrame (SkelmorFrame* output)
{
    leadVoice = SkelmorFrame::Voice {};
    if (output != nullptr)
    {
        float loudest = 0.0f;
        for (int32_t v = 0; v < std::clamp (output->count, 0, SkelmorFrame::voiceCapacity); ++v)
            if (const float pressure = std::max (output->voices[v].NewestPressure(), 1.0f); pressure > loudest)
            {
                loudest = pressure;
                leadVoice = output->voices[v];
            }
    }
    songPosition = ReadPublishedTransport (api->GetBlockCounterAddress()).beat;
}

RemoteModule::~RemoteModule()
{
    signalThreadShouldExit();
    notify();
    stopThread (1000);
}

void RemoteModule::run()
{
    juce::DatagramSocket socket (false);
    const bool bound = socket.bindToPort (listenPort, networkUse ? juce::String() : juce::String ("127.0.0.1"));
    listening.store (bound);
    if (! bound)
        api->Log ("Remote: port " + std::to_string (listenPort) + " is held by another program; no remote interface",
                  true);
    setUp.store (true);
    if (! bound)
        return;
    RemoteLink::MouseFields sent;
    RemoteLink::Decoded decoded;
    int32_t lastFrame = 0;
    std::array<uint8_t, RemoteLink::maxDatagramBytes> datagram {};
    while (! threadShouldExit())
    {
        if (panelDrawn.load())
            if (const RemoteLink::MouseFields mouse = mouseFields.Read(); mouse != sent)
            {
                const auto message = RemoteLink::EncodeMouse (mouse);
                socket.write ("127.0.0.1", answerPort, message.data(), (int) message.size());
                sent = mouse;
            }
        if (socket.waitUntilReady (true, 0) != 1)
        {
            wait (10);
            continue;
        }
        juce::String sender;
        int senderPort = 0;
        const int size = socket.read (datagram.data(), (int) datagram.size(), false, sender, senderPort);
        // Bound to every address, the link still takes its interface only from this computer unless asked.
        if (size <= 0 || (! networkUse && sender != "127.0.0.1"))
            continue;
        RemoteLink::Decode (std::span (datagram.data(), (size_t) size), lastFrame, decoded);
        for (RemoteLink::SpriteItem& item : decoded.sprites)
            remoteSprites.Push (std::move (item));
        if (decoded.texture)
            textureMessages.Push (std::move (*decoded.texture));
    }
}

SkelmorFrame* RemoteModule::Process (AudioBlock* audio, SkelmorFrame* frame, bool*)
{
    if (audio != nullptr)
        audio->Silence();
    return frame;
}

void RemoteModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (boxTexture == nullptr)
        return;
    boxTexture->Clear();
    boxTexture->DrawRectangleIn (0x80ffffff, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

void RemoteModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    DrawParameterKnob (index, texture, highlight, index >= 0 && index < knobCount ? parameterNames[(size_t) index].c_str() : "",
                       false);
}

PanelSize RemoteModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

Texture* RemoteModule::GetRemoteTexture (int32_t id) const
{
    const auto found = remoteTextures.find (id);
    return found != remoteTextures.end() ? found->second.get() : nullptr;
}

void RemoteModule::TakeRemoteInterface (const Sprite& area, RenderLoop& loop)
{
    for (RemoteLink::TextureMessage message; textureMessages.Pop (message);)
    {
        auto found = remoteTextures.find (message.id);
        if (found == remoteTextures.end())
        {
            if (remoteTextures.size() >= maxRemoteTextures)
                continue;
            found = remoteTextures.emplace (message.id, std::make_unique<SecretTexture>()).first;
        }
        for (int plane = 0; plane < 2; ++plane)
        {
            CommandBuffer& buffer = *found->second->EditPlane (plane);
            buffer.Clear();
            const auto& bytes = message.layers[(size_t) plane].bytes;
            AppendBytes (buffer, bytes.data(), (int32_t) bytes.size());
            // What the records draw is not known here: taken as varying along both axes.
            buffer.uniformAxes = 0;
        }
        found->second->SetPlaneChanged (0, true);
    }

    for (RemoteLink::SpriteItem item; remoteSprites.Pop (item);)
        frames.Take (item);
    frames.Settle();

    PushClip (loop, area);
    frames.DrawShown ([this, &loop] (const RemoteLink::SpriteItem& item) {
        Texture* texture = GetRemoteTexture (item.id);
        QueueTextured (loop, { item.x, item.y, item.w, item.h }, texture != nullptr ? texture : boxTexture);
    });
    LiftClip (loop, area);
}

void RemoteModule::DrawScriptSprites (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // Frames before the counter's are whole; the newest of them replaces the one shown.
    const auto current = (uint32_t) renderCounter.load();
    for (RemoteSprite sprite; spriteQueue.Pop (sprite);)
        takenSprites.push_back (sprite);
    uint32_t newest = 0;
    for (const RemoteSprite& sprite : takenSprites)
        if (sprite.frame != current)
            newest = std::max (newest, sprite.frame);
    if (newest != 0)
    {
        shownSprites.clear();
        for (const RemoteSprite& sprite : takenSprites)
            if (sprite.frame == newest)
                shownSprites.push_back (sprite);
        std::erase_if (takenSprites, [current] (const RemoteSprite& s) { return s.frame != current; });
    }

    for (const RemoteSprite& sprite : shownSprites)
    {
        Sprite place { area.x + sprite.xx * area.w, area.y + sprite.yy * area.h, PanelLength (sprite.ww, area.w),
                       PanelLength (sprite.hh, area.h) };
        if (sprite.texture == 0)
            QueueTextured (loop, place, boxTexture);
        else if (sprite.texture < (uint32_t) knobCount)
        {
            const auto k = (int32_t) sprite.texture;
            place = FitSquare (place);
            float value = 0.0f;
            if (sources == nullptr
                || ! EvaluateModulationSourceForNote (&sources[k], &leadVoice, &value, 1, leadVoice.age * 128 - 128,
                                                     (float) sampleRate, (float) songPosition)
                || ! std::isfinite (value))
                value = 0.0f;
            HandleKnobMouse (*this, place, k, mouse);
            place.meter = value;
            QueueTextured (loop, place, parameterTextures[k]);
            RegisterParameterArea (*this, 0, k, place);
        }
    }
}

void RemoteModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    if (const char* text = failure.exchange (nullptr))
        api->ShowMessage (text);
    if (switchedOff.load (std::memory_order_acquire) && ! switchOffShown)
    {
        switchOffShown = true;
        api->ShowMessage (GetErrorText());
    }
    mouseFields.Back() = RemoteLink::FieldsOf (mouse);
    mouseFields.Publish();
    panelDrawn.store (true);
    TakeRemoteInterface (area, loop);
    PushClip (loop, area);
    DrawScriptSprites (area, mouse, loop);
    LiftClip (loop, area);
    // The script places its boxes and knobs from inside the audio blocks.
    const bool audio = waiting.AudioArrives();
    waiting.Place (loop, { area.x + 0.05f * area.w, area.y + 0.45f * area.h, 0.9f * area.w, 0.1f * area.h },
                   sandbox == nullptr ? "No script: " + std::string (defaultScript) + " cannot be read"
                   : ! audio          ? "Waiting for audio: the script draws its face while audio runs"
                                      : "");
}

RemoteProcessor::RemoteProcessor (ModuleAPI& motherApi, PluginHostID hostId, int32_t listenPort, int32_t answerPort,
                                  const std::string& scriptPath, const DedicatedInputSource* engine)
    : ModuleHostProcessor (motherApi, "Remote", hostId)
{
    module = new RemoteModule (moduleApi, listenPort, answerPort, scriptPath, engine);
}
