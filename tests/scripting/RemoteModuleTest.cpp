// The Remote module's link: its datagrams decoded as pure functions, the frame rule, and the module on loopback ports
// fed by a sender and answering with its mouse.
#include "common/DataFolder.h"
#include "modules/framework/AudioBlock.h"
#include "modules/scripting/RemoteModule.h"
#include "tests/scripting/RemoteDatagrams.h"
#include "tests/scripting/ScriptCalls.h"
#include "tests/scripting/UdpListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/render/CommandBuffer.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace RemoteDatagrams;

namespace
{
    Bytes Frame (int32_t frame)
    {
        Bytes bytes { 'm' };
        Put (bytes, frame);
        return bytes;
    }

    Bytes Sprites (const std::vector<RemoteLink::SpriteItem>& items, int count = -1)
    {
        Bytes bytes { 'o', (uint8_t) (count < 0 ? items.size() : (size_t) count), 0 };
        for (const auto& item : items)
        {
            Put (bytes, item.id);
            for (float v : { item.x, item.y, item.w, item.h })
                Put (bytes, v);
        }
        return bytes;
    }

    Bytes TextureDatagram (int32_t id, const Bytes& layer0, const Bytes& layer1, uint32_t length0)
    {
        Bytes bytes { 'q', 0, 0 };
        Put (bytes, id);
        bytes.push_back (3);
        Put (bytes, length0);
        bytes.insert (bytes.end(), layer0.begin(), layer0.end());
        bytes.push_back (3);
        Put (bytes, (uint32_t) layer1.size());
        bytes.insert (bytes.end(), layer1.begin(), layer1.end());
        return bytes;
    }

    // A colour and a filled rectangle, as textures record them.
    Bytes Drawing (uint32_t colour)
    {
        CommandBuffer buffer;
        WriteColour (buffer, colour);
        WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        return Bytes (buffer.data, buffer.data + buffer.size);
    }

    RemoteLink::Decoded Decode (const Bytes& bytes, int32_t& lastFrame)
    {
        RemoteLink::Decoded decoded;
        RemoteLink::Decode (bytes, lastFrame, decoded);
        return decoded;
    }

    struct Loop final : RenderLoop
    {
        int32_t GetFrameCount() const override { return 0; }
    };

    // A free UDP port on loopback: one a listener was just given.
    int FreeUdpPort()
    {
        UdpListener probe;
        return probe.port;
    }

    class LinkAPI final : public FaceModuleAPI
    {
    public:
        LinkAPI() : FaceModuleAPI (9) {}
        void Log (const std::string& text, bool) override
        {
            const std::scoped_lock guard (lock);
            logged.push_back (text);
        }
        void LogToFile (std::string_view text) override
        {
            const std::scoped_lock guard (lock);
            loggedToFile.emplace_back (text);
        }
        void ShowMessage (const std::string& text) override { shown.push_back (text); }
        std::mutex lock;
        std::vector<std::string> logged;
        std::vector<std::string> loggedToFile;
        std::vector<std::string> shown;
    };
}

TEST (RemoteLink, DatagramsDecodeAsTheyAreLaidOut)
{
    int32_t lastFrame = 0;
    EXPECT_TRUE (Decode (Frame (7), lastFrame).sprites.empty());
    EXPECT_EQ (lastFrame, 7);
    EXPECT_EQ (Decode ({ 'm', 1, 2 }, lastFrame).sprites.size(), 0u);
    EXPECT_EQ (lastFrame, 7) << "a short frame message changes nothing";

    const auto two = Decode (Sprites ({ { 0, 10000, 1, 2, 3, 4 }, { 0, -1, 5, 6, 7, 8 } }), lastFrame);
    ASSERT_EQ (two.sprites.size(), 2u);
    EXPECT_EQ (two.sprites[0].frame, 7u);
    EXPECT_EQ (two.sprites[0].id, 3);
    EXPECT_EQ (two.sprites[1].id, -1);
    EXPECT_FLOAT_EQ (two.sprites[1].h, 8.0f);

    // A count of 255 in a full datagram: the 69 whole entries.
    Bytes full = Sprites ({}, 255);
    full.resize (RemoteLink::maxDatagramBytes, 0);
    EXPECT_EQ (Decode (full, lastFrame).sprites.size(), 69u);
    // An entry whose place is no number is left out.
    EXPECT_EQ (Decode (Sprites ({ { 0, 1, NAN, 0, 1, 1 }, { 0, 2, 0, 0, 1, 1 } }), lastFrame).sprites.size(), 1u);
    EXPECT_TRUE (Decode ({ 'x', 1, 2, 3 }, lastFrame).sprites.empty());
}

TEST (RemoteLink, TextureLayersKeepOnlyWholeRecordsWithinTheirBounds)
{
    int32_t lastFrame = 0;
    const Bytes drawing = Drawing (0xff336699);
    const auto both = Decode (TextureDatagram (10001, drawing, drawing, (uint32_t) drawing.size()), lastFrame);
    ASSERT_TRUE (both.texture);
    EXPECT_EQ (both.texture->id, 4);
    EXPECT_EQ (both.texture->layers[0].bytes, drawing);
    EXPECT_EQ (both.texture->layers[1].bytes, drawing);

    // L0 = 0: layer 0 stays empty and layer 1's header is at offset 12.
    const auto second = Decode (TextureDatagram (1, {}, drawing, 0), lastFrame);
    ASSERT_TRUE (second.texture);
    EXPECT_TRUE (second.texture->layers[0].bytes.empty());
    EXPECT_EQ (second.texture->layers[1].bytes, drawing);

    // L0 = 1300 is refused, and layer 1's header is read at 12 + 1300.
    Bytes long0 = TextureDatagram (1, Bytes (1300, 0), drawing, 1300);
    ASSERT_EQ (long0.size(), 1312u + 5u + drawing.size());
    long0.resize (RemoteLink::maxDatagramBytes);
    const auto refused = Decode (long0, lastFrame);
    ASSERT_TRUE (refused.texture);
    EXPECT_TRUE (refused.texture->layers[0].bytes.empty());
    EXPECT_EQ (refused.texture->layers[1].bytes.size(), drawing.size());

    // A length past the datagram's end, and the records after a malformed one or a region record, are not kept.
    EXPECT_TRUE (Decode (TextureDatagram (1, drawing, {}, 900), lastFrame).texture->layers[0].bytes.empty());
    Bytes broken = drawing;
    broken.push_back ((uint8_t) DrawOp::Text);
    broken.push_back ('x');
    const auto cut = Decode (TextureDatagram (2, broken, {}, (uint32_t) broken.size()), lastFrame);
    EXPECT_EQ (cut.texture->layers[0].bytes, drawing);
    CommandBuffer region;
    WriteBeginRegion (region, 0, 0, 10, 10);
    Bytes withRegion = drawing;
    withRegion.insert (withRegion.end(), region.data, region.data + region.size);
    EXPECT_EQ (Decode (TextureDatagram (3, withRegion, {}, (uint32_t) withRegion.size()), lastFrame).texture->layers[0].bytes, drawing);
}

TEST (RemoteLink, AFrameIsShownOnceALaterOneArrives)
{
    RemoteLink::FrameShower shower;
    for (const RemoteLink::SpriteItem item : { RemoteLink::SpriteItem { 7, 1 }, { 7, 2 }, { 8, 3 } })
        shower.Take (item);
    shower.Settle();
    std::vector<int32_t> drawn;
    const auto draw = [&drawn] (const RemoteLink::SpriteItem& item) { drawn.push_back (item.id); };
    shower.DrawShown (draw);
    EXPECT_EQ (shower.ShownFrame(), 7u);
    EXPECT_EQ (drawn, (std::vector<int32_t> { 1, 2 }));
    EXPECT_EQ (shower.PendingCount(), 3u);
    // Drawn again while nothing later comes.
    shower.Settle();
    shower.DrawShown (draw);
    EXPECT_EQ (drawn.size(), 4u);

    drawn.clear();
    shower.Take ({ 9, 4 });
    shower.Settle();
    shower.DrawShown (draw);
    EXPECT_EQ (shower.ShownFrame(), 8u);
    EXPECT_EQ (drawn, std::vector<int32_t> { 3 });
    EXPECT_EQ (shower.PendingCount(), 2u);
}

TEST (RemoteLink, TheMouseMessageCarriesTheFieldsInOrder)
{
    MouseState mouse;
    mouse.x = 300;
    mouse.y = -2;
    mouse.dragDistanceX = 5;
    mouse.dragDistanceY = -6;
    mouse.buttonDown = 1;
    mouse.dragging = 1;
    mouse.pressed = 0;
    mouse.clicked = 1;
    mouse.dragReleased = 257;
    const auto message = RemoteLink::EncodeMouse (RemoteLink::FieldsOf (mouse));
    EXPECT_EQ (message[0], 'M');
    int32_t words[4];
    std::memcpy (words, message.data() + 1, sizeof (words));
    EXPECT_EQ (words[0], 300);
    EXPECT_EQ (words[1], -2);
    EXPECT_EQ (words[2], 5);
    EXPECT_EQ (words[3], -6);
    EXPECT_EQ (Bytes (message.begin() + 17, message.end()), (Bytes { 1, 1, 0, 1, 1 }));
}

TEST (RemoteModule, APanelDrawnByASenderOnLoopbackAndTheMouseSentBack)
{
    UdpListener answers;
    const int listen = FreeUdpPort();
    LinkAPI api;
    RemoteProcessor processor (api, 9, listen, answers.port, "/nonexistent/Remote.lua");
    RemoteModule& remote = processor.GetRemote();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! remote.IsSetUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE (remote.IsListening());

    // Without a script the notes pass.
    SkelmorFrame notes;
    notes.count = 1;
    EXPECT_EQ (processor.ProcessNotes (&notes), &notes);

    const Bytes drawing = Drawing (0xff20c040);
    SendTo (listen, TextureDatagram (5, drawing, {}, (uint32_t) drawing.size()));
    SendTo (listen, Frame (1));
    SendTo (listen, Sprites ({ { 0, 5, 20, 30, 40, 50 }, { 0, 77, 100, 30, 40, 50 } }));
    SendTo (listen, Frame (2));
    SendTo (listen, Sprites ({ { 0, 5, 0, 0, 10, 10 } }));

    Loop loop;
    const Sprite panel { 10.0f, 20.0f, 400.0f, 200.0f };
    const auto frame = [&] (const MouseState& mouse) {
        for (auto& layer : loop.layers)
            layer.clear();
        processor.Draw (panel, {}, mouse, KeyState {}, loop);
    };
    MouseState still;
    still.x = 3;
    still.y = 4;
    do
        frame (still);
    while (remote.GetShownFrame() != 1 && std::chrono::steady_clock::now() < until);
    ASSERT_EQ (remote.GetShownFrame(), 1u);
    ASSERT_NE (remote.GetRemoteTexture (5), nullptr);
    EXPECT_FALSE (remote.GetRemoteTexture (5)->IsPlaneEmpty (0));
    std::vector<Sprite> shown;
    for (const Sprite& s : loop.layers[0])
        if (s.texture == remote.GetRemoteTexture (5) || s.texture == remote.GetBoxTexture())
            shown.push_back (s);
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (shown[0].texture, remote.GetRemoteTexture (5));
    EXPECT_FLOAT_EQ (shown[0].x, 20.0f);
    EXPECT_EQ (shown[1].texture, remote.GetBoxTexture()) << "an id without a texture draws the box";

    // The panel's mouse goes back once; a still mouse sends nothing more, the next change one message.
    const Bytes first = answers.Next();
    ASSERT_EQ (first.size(), 22u);
    EXPECT_EQ (first[0], 'M');
    int32_t x = 0;
    std::memcpy (&x, first.data() + 1, 4);
    EXPECT_EQ (x, 3);
    for (int n = 0; n < 5; ++n)
        frame (still);
    MouseState moved = still;
    moved.x = 8;
    frame (moved);
    const Bytes second = answers.Next();
    ASSERT_EQ (second.size(), 22u);
    std::memcpy (&x, second.data() + 1, 4);
    EXPECT_EQ (x, 8) << "nothing was sent while the mouse stood still";
}

TEST (RemoteModule, APortHeldElsewhereIsLoggedOnce)
{
    UdpListener holder;
    LinkAPI api;
    RemoteModule remote (api, holder.port, holder.port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! remote.IsSetUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_FALSE (remote.IsListening());
    const std::scoped_lock guard (api.lock);
    EXPECT_EQ (api.logged, std::vector<std::string> { "Remote: port " + std::to_string (holder.port)
                                                      + " is held by another program; no remote interface" });
}

namespace
{
    struct ScriptRig
    {
        explicit ScriptRig (const std::string& text)
        {
            const juce::File file = folder.GetChild ("Script.lua");
            file.replaceWithData (text.data(), text.size());
            module = std::make_unique<RemoteModule> (api, FreeUdpPort(), FreeUdpPort(), file.getFullPathName().toStdString());
            module->renderLoop = &loop;
        }

        const SkelmorFrame* Block (SkelmorFrame& in)
        {
            const SkelmorFrame* out = module->ProcessNotes (&in);
            for (int32_t v = 0; v < in.count; ++v)
                ++in.voices[v].age;
            return out;
        }

        // One panel frame; the sprites drawn with the texture.
        std::vector<Sprite> Frame (Texture* texture, const MouseState& mouse = {})
        {
            for (auto& layer : loop.layers)
                layer.clear();
            loop.parameterAreas.clear();
            module->Render (panel, mouse, loop);
            std::vector<Sprite> drawn;
            for (const Sprite& s : loop.layers[0])
                if (s.texture == texture && s.kind != (uint8_t) SpriteKind::Clip)
                    drawn.push_back (s);
            return drawn;
        }

        static constexpr Sprite panel { 10.0f, 20.0f, 400.0f, 300.0f };
        TempFolder folder;
        LinkAPI api;
        Loop loop;
        std::unique_ptr<RemoteModule> module;
    };

    SkelmorFrame Notes (std::initializer_list<std::pair<int32_t, float>> pitches)
    {
        SkelmorFrame frame;
        for (const auto& [nid, pitch] : pitches)
            InitVoice (frame.voices[frame.count++], nid, (int32_t) std::lround (pitch), false, 0, pitch, 40.0f, 0.7f);
        return frame;
    }

    ScriptCalls RemoteCalls (ScriptRig& rig, SkelmorFrame& in)
    {
        return CallsUntilSwitchedOff (in, [&rig] (SkelmorFrame& frame) { return rig.Block (frame); },
                                      [&rig] { return rig.module->IsSwitchedOff(); });
    }

    const char* const passThrough = "function Initialize() end\nfunction Process(notes, a, b) return notes end\n"
                                    "function Render() end\n";
}

TEST (RemoteModule, APassThroughScriptPlaysTheNotesItReturns)
{
    ScriptRig rig (passThrough);
    ASSERT_TRUE (rig.module->HasScript());
    SkelmorFrame in = Notes ({ { 11, 60.4f }, { 12, 1.4f }, { 13, 127.6f } });
    in.msPerStep = 2.9f;
    const SkelmorFrame* out = rig.Block (in);
    // Pitches that round to 1 and 128 are refused.
    ASSERT_EQ (out->count, 1);
    const SkelmorFrame::Voice& voice = out->voices[0];
    EXPECT_EQ (voice.nid, 11);
    EXPECT_EQ (voice.key, 60);
    EXPECT_EQ (voice.age, 1);
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 60.4f);
    EXPECT_EQ (voice.NewestBrightness(), 0.0f);
    EXPECT_EQ (voice.inputPitch, 0.0f);
    EXPECT_FLOAT_EQ (out->msPerStep, 2.9f) << "the input's step, not one of 256 frames";
    EXPECT_EQ (rig.Block (in)->voices[0].age, 2);
    in.count = 0;
    EXPECT_EQ (rig.Block (in)->count, 0);
}

TEST (RemoteModule, ReturnedNotesAreAdmittedWithinTheFramesLimits)
{
    ScriptRig rig (R"(
local pressure = 20000
function Initialize() end
function Process(notes, a, b)
    local out = {}
    for i = 1, 9 do out[#out + 1] = { nid = i, pitch = 40 + i, pressure = 50 } end
    out[#out + 1] = { nid = 20, pitch = 70, pressure = pressure }
    out[#out + 1] = "text"
    return out
end
function Render() end
)");
    SkelmorFrame none;
    const SkelmorFrame* out = rig.Block (none);
    // Eight new voices at most, and a new voice's pressure at most 10000.
    ASSERT_EQ (out->count, 8);
    EXPECT_EQ (out->voices[7].nid, 8);
    EXPECT_FALSE (std::any_of (out->voices, out->voices + out->count, [] (const auto& v) { return v.nid == 20; }));
    EXPECT_FLOAT_EQ (out->voices[0].NewestPressure(), 50.0f);

    ScriptRig held (R"(
local pressure = 5
function Initialize() end
function Process(notes, a, b)
    local note = { nid = 3, pitch = 50, pressure = pressure }
    pressure = 20000
    return { note }
end
function Render() end
)");
    held.Block (none);
    const SkelmorFrame* loud = held.Block (none);
    ASSERT_EQ (loud->count, 1);
    EXPECT_FLOAT_EQ (loud->voices[0].NewestPressure(), 1000.0f);
}

TEST (RemoteModule, TheScriptsSpritesArePlacedOnThePanel)
{
    ScriptRig rig (R"(
Parameter(3, "Drive")
function Initialize() end
function Process(notes, a, b) return notes end
function Render()
    DrawSprite(0, 0.25, 0.5, -30, 0.5)
    DrawSprite(3, 0, 0, -200, -100)
    for i = 1, 150 do DrawSprite(0, 0.9, 0.9, 0.01, 0.01) end
end
)");
    EXPECT_EQ (rig.module->GetParameterName (3), "Drive");
    SkelmorFrame none;
    // Render runs in the second block; a frame shows once the counter has passed it.
    rig.Block (none);
    rig.Block (none);
    rig.Frame (nullptr);
    rig.Block (none);
    const auto boxes = rig.Frame (rig.module->GetBoxTexture());
    // 100 sprites at most: the box, the knob and 98 small boxes.
    ASSERT_EQ (boxes.size(), 99u);
    EXPECT_FLOAT_EQ (boxes[0].x, 110.0f);
    EXPECT_FLOAT_EQ (boxes[0].y, 170.0f);
    EXPECT_FLOAT_EQ (boxes[0].w, 30.0f);
    EXPECT_FLOAT_EQ (boxes[0].h, 150.0f);
    const auto knob = rig.Frame (rig.module->parameterTextures[3]);
    ASSERT_EQ (knob.size(), 1u);
    EXPECT_FLOAT_EQ (knob[0].x, 60.0f);
    EXPECT_FLOAT_EQ (knob[0].w, 100.0f);
    EXPECT_FLOAT_EQ (knob[0].h, 100.0f);
    ASSERT_EQ (rig.loop.parameterAreas.size(), 1u);
    EXPECT_EQ (rig.loop.parameterAreas[0].parameter, 3);
}

// A Process that fails for another cause than its time, an error of the script's or its memory full, would fail
// again: it is switched off at its first failure, which the log says once with the script's message, and the notes
// pass from that block on, the held note kept, where each failing block cut every note.
TEST (RemoteModule, AFailingProcessIsSwitchedOffAndTheNotesPass)
{
    struct Case
    {
        const char* name;
        const char* process;
        const char* message;
    };
    const Case cases[] = {
        { "an error", "    if calls == 3 then local failed = nil failed() end\n", "attempt to call local 'failed'" },
        { "memory full", "    hoard[#hoard + 1] = piece .. calls\n", LuaSandbox::outOfMemoryText },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptRig rig (std::string ("local calls = 0\nlocal hoard = {}\nlocal piece = (\"x\"):rep(65536)\n"
                                    "function Initialize() end\nfunction Process(notes, a, b)\n    calls = calls + 1\n")
                       + c.process + "    return notes\nend\nfunction Render() end\n");
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        const SkelmorFrame* out = nullptr;
        // Until the script is switched off: the blocks that come while the collector's thread holds its state follow
        // each other at once here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        for (int block = 0; std::chrono::steady_clock::now() < until && ! rig.module->IsSwitchedOff(); ++block)
        {
            out = rig.Block (in);
            ASSERT_EQ (out->count, 1) << block;
            EXPECT_EQ (out->voices[0].nid, 1) << block;
        }
        ASSERT_TRUE (rig.module->IsSwitchedOff());
        // The failing block passed its notes.
        EXPECT_EQ (out, &in);
        const std::string failure = rig.module->GetErrorText();
        EXPECT_EQ (failure.rfind ("error running Lua function 'Process': ", 0), 0u) << failure;
        EXPECT_NE (failure.find (c.message), std::string::npos) << failure;
        EXPECT_EQ (rig.api.loggedToFile, std::vector<std::string> { "Remote (host 9): " + failure });
        for (int after = 0; after < 3; ++after)
        {
            EXPECT_EQ (rig.Block (in), &in);
            rig.Frame (nullptr);
        }
        EXPECT_EQ (std::count (rig.api.shown.begin(), rig.api.shown.end(), failure), 1);
        EXPECT_EQ (rig.api.loggedToFile.size(), 1u);
    }
}

// A script that keeps every notes table it is handed, from its first block on or after filling its memory in
// Initialize, is switched off once its memory is full: the log says once that it ran out of memory, and from that
// block on the notes pass, block after block. The tables are made inside the script's call, so that the full memory
// fails the call; made outside it, they ended the process. The same script keeping nothing plays its notes to the end.
TEST (RemoteModule, AScriptThatKeepsItsNotesIsSwitchedOffWhenItsMemoryIsFull)
{
    struct Case
    {
        const char* name;
        const char* initialize;
        const char* process;
    };
    const Case cases[] = {
        { "keeping nothing", "", "" },
        { "history", "", "    history[#history + 1] = notes\n" },
        { "filled in Initialize",
          "    for i = 1, 100000 do history[i] = false end\n    local piece = (\"x\"):rep(2048)\n"
          "    while pcall(function() hoard[#hoard + 1] = piece .. #hoard end) do end\n",
          "    kept = kept + 1\n    history[kept] = notes\n" },
    };
    SkelmorFrame in;
    for (int32_t v = 0; v < SkelmorFrame::voiceCapacity; ++v)
        InitVoice (in.voices[in.count++], 100 + v, 40 + v, false, 0, 40.0f + (float) v, 40.0f, 0.7f);
    constexpr int blocks = 20000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptRig rig (std::string ("local hoard, history, kept = {}, {}, 0\nfunction Initialize()\n") + c.initialize
                       + "end\nfunction Process(notes, a, b)\n" + c.process + "    return notes\nend\nfunction Render() end\n");
        ASSERT_FALSE (rig.module->IsSwitchedOff());
        // The blocks that come while the collector's thread holds the script's state follow each other at once here,
        // and take nothing from the script: a keeping script runs until it is refused.
        const bool keeping = c.process[0] != 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        int block = 0;
        for (; (keeping ? std::chrono::steady_clock::now() < until : block < blocks) && ! rig.module->IsSwitchedOff(); ++block)
            if (const SkelmorFrame* out = rig.Block (in); ! rig.module->IsSwitchedOff())
            {
                // The script's: eight of the notes, played on while the script is not called. A block late passes
                // its notes.
                if (out == &in)
                    continue;
                ASSERT_EQ (out->count, RemoteModule::maxNewVoices) << block;
                for (int32_t v = 0; v < out->count; ++v)
                    ASSERT_EQ (out->voices[v].key, out->voices[v].nid - 100 + 40) << block;
            }
            else
                EXPECT_EQ (out, &in);
        if (! keeping)
        {
            EXPECT_EQ (block, blocks);
            EXPECT_TRUE (rig.api.loggedToFile.empty());
            continue;
        }
        ASSERT_TRUE (rig.module->IsSwitchedOff());
        const std::string failure = std::string ("error running Lua function 'Process': ") + LuaSandbox::outOfMemoryText;
        EXPECT_EQ (rig.module->GetErrorText(), failure);
        EXPECT_EQ (rig.api.loggedToFile, std::vector<std::string> { "Remote (host 9): " + failure });
        for (int after = 0; after < 100; ++after)
            ASSERT_EQ (rig.Block (in), &in);
        EXPECT_EQ (rig.api.loggedToFile.size(), 1u);
    }
}

// An Initialize that fails is said in the log as a failing Process is, with the script's message, and the script
// goes on without it: its notes come out an octave up, as those of the same script whose Initialize runs.
TEST (RemoteModule, AFailingInitializeIsLoggedAndTheScriptPlaysOn)
{
    for (const bool fails : { false, true })
    {
        SCOPED_TRACE (fails ? "failing" : "running");
        ScriptRig rig (std::string ("function Initialize()\n") + (fails ? "    local failed = nil failed()\n" : "")
                       + "end\nfunction Process(notes, a, b)\n    local out = {}\n"
                         "    for nid, note in pairs(notes) do\n"
                         "        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure }\n"
                         "    end\n    return out\nend\nfunction Render() end\n");
        const std::vector<std::string> logged
            = fails ? std::vector<std::string> { "Remote (host 9): error running Lua function 'Initialize': [string \"line\"]:2: "
                                                 "attempt to call local 'failed' (a nil value)" }
                    : std::vector<std::string> {};
        EXPECT_EQ (rig.api.loggedToFile, logged);
        EXPECT_EQ (rig.api.shown, fails ? std::vector<std::string> { "error no 'Initialize'" } : std::vector<std::string> {});
        EXPECT_FALSE (rig.module->IsSwitchedOff());
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        const SkelmorFrame* out = rig.Block (in);
        ASSERT_EQ (out->count, 1);
        EXPECT_EQ (out->voices[0].key, 62);
    }
}

// xpcall's handler is cut by the budget as any of the script's code: one that loops, in Process or in Initialize,
// switches the script off within two blocks or at its loading, with the script's own function named in the log.
TEST (RemoteModule, AnXpcallHandlerThatLoopsSwitchesTheScriptOff)
{
    const char* const forever = "xpcall(function() while true do end end, function(e) while true do end end)";
    for (const bool inInitialize : { false, true })
    {
        SCOPED_TRACE (inInitialize ? "Initialize" : "Process");
        ScriptRig rig (std::string ("function Initialize() ") + (inInitialize ? forever : "")
                       + " end\nfunction Process(notes, a, b) " + (inInitialize ? "" : forever)
                       + " return notes end\nfunction Render() end\n");
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        for (int block = 0; block < 2; ++block)
            EXPECT_EQ (rig.Block (in), &in);
        ASSERT_TRUE (rig.module->IsSwitchedOff());
        const std::string failure = rig.module->GetErrorText();
        EXPECT_NE (failure.find (inInitialize ? "'Initialize'" : "'Process'"), std::string::npos) << failure;
        EXPECT_NE (failure.find (LuaSandbox::outOfTimeText), std::string::npos) << failure;
        EXPECT_EQ (rig.api.loggedToFile, std::vector<std::string> { "Remote (host 9): " + failure });
    }
}

// A script that loops forever takes its budget two blocks running, is switched off with its error, which goes to the
// log, and from then on the notes pass and it costs nothing.
TEST (RemoteModule, AScriptThatKeepsRunningOutOfTimeIsSwitchedOff)
{
    ScriptRig rig ("function Initialize() end\nfunction Process(notes, a, b)\n    while true do end\nend\nfunction Render() end\n");
    rig.module->Prepare (false, 48000, 128);
    SkelmorFrame in = Notes ({ { 1, 50.0f } });
    // A block out of time passes its notes.
    EXPECT_EQ (rig.Block (in), &in);
    EXPECT_FALSE (rig.module->IsSwitchedOff());
    EXPECT_EQ (rig.module->GetErrorText(), "");
    EXPECT_EQ (rig.Block (in), &in);
    EXPECT_TRUE (rig.module->IsSwitchedOff());
    const std::string failure = std::string ("error running Lua function 'Process': [string \"line\"]:3: ") + LuaSandbox::outOfTimeText;
    EXPECT_EQ (rig.module->GetErrorText(), failure);
    EXPECT_EQ (rig.api.loggedToFile, std::vector<std::string> { "Remote (host 9): " + failure });
    rig.Frame (nullptr);
    ASSERT_FALSE (rig.api.shown.empty());
    EXPECT_EQ (rig.api.shown.back(), rig.module->GetErrorText());

    // Under a third of a second of CPU a second of audio, from the first block on.
    constexpr int blocks = 1000;
    const auto before = LuaSandbox::ThreadCpuTime();
    for (int block = 0; block < blocks; ++block)
        EXPECT_EQ (rig.Block (in), &in);
    const double seconds = std::chrono::duration<double> (LuaSandbox::ThreadCpuTime() - before).count();
    EXPECT_LT (seconds, 0.3 * blocks * 128 / 48000.0);
}

// Running out of time now and then is not enough to be switched off: a script out of time one block in twenty keeps
// running and its notes come out.
TEST (RemoteModule, AScriptThatRunsOutOfTimeNowAndThenStaysOn)
{
    ScriptRig rig (R"(
local calls = 0
function Initialize() end
function Process(notes, a, b)
    calls = calls + 1
    if calls % 20 == 0 then while true do end end
    local out = {}
    for nid, note in pairs(notes) do out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure } end
    return out
end
function Render() end
)");
    SkelmorFrame in = Notes ({ { 1, 50.0f } });
    for (int block = 0; block < 10 * OutOfTimeWindow::blocks; ++block)
        rig.Block (in);
    EXPECT_FALSE (rig.module->IsSwitchedOff());
    EXPECT_EQ (rig.Block (in)->voices[0].key, 62);
}

// A script that keeps to its time one call in three, or runs out of it on two calls of sixteen, looping,
// backtracking in a pattern, building a long string or upper-casing a long one on the others, is switched off all
// the same within sixteen of its calls; it would otherwise hold the audio thread for good. Its notes tell its calls:
// the blocks it is not called in, while the collector's thread holds its state, play its last notes on.
TEST (RemoteModule, AScriptOutOfTimeTwoCallsInThreeOrTwoInSixteenIsSwitchedOff)
{
    for (const char* spend : { "while true do end", "string.find((\"a\"):rep(24), (\"a*\"):rep(12) .. \"b\")",
                               "local s = string.rep(\"x\", 3e7)", "local s = (\"x\"):rep(1e6) while true do s:upper() end" })
    for (const char* when : { "calls % 3 ~= 0", "calls % 16 == 1 or calls % 16 == 9" })
    {
        SCOPED_TRACE (std::string (spend) + " when " + when);
        ScriptRig rig (std::string ("local calls = 0\nfunction Initialize() end\nfunction Process(notes, a, b)\n"
                                    "    calls = calls + 1\n    if ") + when + " then " + spend
                       + " end\n    return { { nid = 1, pitch = 40 + calls, pressure = 0.7 } }\nend\n"
                         "function Render() end\n");
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        const int lastCall = RemoteCalls (rig, in).lastCall;
        EXPECT_TRUE (rig.module->IsSwitchedOff()) << lastCall;
        EXPECT_NE (rig.module->GetErrorText().find (LuaSandbox::outOfTimeText), std::string::npos)
            << rig.module->GetErrorText();
        EXPECT_EQ (rig.Block (in), &in);
    }
}

// A script holding 100,000 small tables, which one step of its collector marks in milliseconds, and making garbage
// each call, so that its collector's thread takes its state between blocks: the blocks that come while the thread
// holds it (here they follow each other at once, so that many more than sixteen do between two of the script's
// calls) take nothing from the script and leave its late calls weighed. A run whose thread handed the state back
// before each next block, as when it preempts the blocks' thread, shows nothing and is run again.
TEST (RemoteModule, BlocksTheScriptIsNotCalledInDoNotEaseItsLateCalls)
{
    int held = 0;
    for (int run = 0; run < 20 && held <= OutOfTimeWindow::blocks; ++run)
    {
        ScriptRig rig (R"(
live = {}
for i = 1, 100000 do live[i] = { i } end
local calls = 0
function Initialize() end
function Process(notes, a, b)
    calls = calls + 1
    local made = ("y"):rep(100000) .. calls
    if calls % 16 == 1 or calls % 16 == 9 then while true do end end
    return { { nid = 1, pitch = 40 + calls, pressure = 0.7 } }
end
function Render() end
)");
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        const auto calls = RemoteCalls (rig, in);
        EXPECT_TRUE (rig.module->IsSwitchedOff()) << calls.lastCall;
        EXPECT_NE (rig.module->GetErrorText().find (LuaSandbox::outOfTimeText), std::string::npos)
            << rig.module->GetErrorText();
        held = std::max (held, calls.notCalled);
    }
    EXPECT_GT (held, OutOfTimeWindow::blocks);
}

// A script without a function it must define says which: without Initialize it has no knob names, without Process
// every note leaves the module's frame, without Render it draws nothing; each is shown once, while the others run.
TEST (RemoteModule, AScriptWithoutAFunctionItMustDefineSaysWhich)
{
    struct Case
    {
        const char* script;
        const char* shown;
        int32_t notes;
    };
    const Case cases[] = {
        { "function Process(notes, a, b) return notes end\nfunction Render() DrawSprite(0, 0, 0, 1, 1) end\n",
          RemoteModule::noInitializeText, 1 },
        { "function Initialize() end\nfunction Render() DrawSprite(0, 0, 0, 1, 1) end\n", RemoteModule::noProcessText, 0 },
        { "function Initialize() end\nfunction Process(notes, a, b) return notes end\n", RemoteModule::noRenderText, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.script);
        ScriptRig rig (c.script);
        SkelmorFrame in = Notes ({ { 1, 50.0f } });
        const SkelmorFrame* out = nullptr;
        for (int block = 0; block < 8; ++block)
        {
            out = rig.Block (in);
            rig.Frame (nullptr);
        }
        EXPECT_EQ (rig.api.shown, std::vector<std::string> { c.shown });
        EXPECT_EQ (out->count, c.notes);
        EXPECT_EQ (rig.module->RenderCount() > 0, c.shown != RemoteModule::noRenderText);
        EXPECT_FALSE (rig.module->IsSwitchedOff());
    }
}

// A returned table of a million entries is read only in part: the block stays short.
TEST (RemoteModule, OnlyAFewEntriesOfAReturnedTableAreRead)
{
    ScriptRig rig (R"(
local huge = {}
for i = 1, 1000000 do huge[i] = i end
function Initialize() end
function Process(notes, a, b) return huge end
function Render() end
)");
    ASSERT_TRUE (rig.module->HasScript());
    SkelmorFrame in;
    const auto before = LuaSandbox::ThreadCpuTime();
    for (int block = 0; block < 20; ++block)
        rig.Block (in);
    EXPECT_LT (LuaSandbox::ThreadCpuTime() - before, std::chrono::milliseconds (200));
    EXPECT_FALSE (rig.module->IsSwitchedOff());
}

TEST (RemoteModule, TheShippedExampleRunsAndAnEmptyScriptLetsTheNotesPass)
{
    ScriptRig rig ("");
    EXPECT_FALSE (rig.module->HasScript());
    SkelmorFrame in = Notes ({ { 1, 50.0f } });
    EXPECT_EQ (rig.module->ProcessNotes (&in), &in);
    AudioBlock audio (AudioBlock::stereo, 128);
    StereoBuffer& stereo = *audio.GetStereo();
    std::fill_n (stereo.left, 128, 0.5f);
    std::fill_n (stereo.right, 128, -0.5f);
    EXPECT_EQ (rig.module->Process (&audio, &in, nullptr), &in);
    EXPECT_EQ (std::count (stereo.left, stereo.left + 128, 0.0f) + std::count (stereo.right, stereo.right + 128, 0.0f), 256);

    LinkAPI api;
    RemoteModule example (api, FreeUdpPort(), FreeUdpPort());
    EXPECT_TRUE (DataFolderFile ("").getChildFile (RemoteModule::defaultScript).existsAsFile());
    ASSERT_TRUE (example.HasScript());
    EXPECT_EQ (example.GetParameterName (1), "Level");
    EXPECT_EQ (example.GetParameterName (2), "Tone");
    const SkelmorFrame* out = example.ProcessNotes (&in);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].key, 50);
}
