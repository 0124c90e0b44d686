#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/DedicatedAudioInput.h"
#include "modules/scripting/LuaModule.h"
#include "modules/scripting/ScriptAllowList.h"
#include "state/LoadData.h"
#include "tests/scripting/RawWebSocketClient.h"
#include "tests/scripting/ScriptCalls.h"
#include "tests/scripting/WebSocketTestClient.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>

namespace
{
    class ScriptModuleAPI final : public CabledModuleAPI
    {
    public:
        ScriptModuleAPI() : CabledModuleAPI (6) {}

        void Log (const std::string&, bool) override {}
        void LogToFile (std::string_view text) override
        {
            const std::scoped_lock guard (lock);
            logged.emplace_back (text);
        }
        void ShowMessage (const std::string& text) override
        {
            const std::scoped_lock guard (lock);
            shown.push_back (text);
        }
        const int32_t* GetBlockCounterAddress() override { return reinterpret_cast<const int32_t*> (&timing); }
        Texture* LoadImageTexture (const std::string& name, int, int) override
        {
            loadedImages.push_back (name);
            return nullptr;
        }

        EngineTimingRecord timing;
        std::mutex lock;
        std::vector<std::string> shown;
        std::vector<std::string> logged;
        std::vector<std::string> loadedImages;
    };

    struct Rig
    {
        std::string Write (const std::string& name, const std::string& text, bool allow = true)
        {
            const auto file = folder.GetChild (name);
            file.replaceWithData (text.data(), text.size());
            if (allow)
                ScriptAllowList::AllowPath (file.getFullPathName().toStdString());
            return file.getFullPathName().toStdString();
        }

        std::unique_ptr<LuaModule> Build (const std::string& name, const std::string& text, bool allow = true,
                                          const DedicatedInputSource* engine = nullptr)
        {
            return std::make_unique<LuaModule> (api, Write (name, text, allow), LoadData {}, FreeLoopbackPort(), engine);
        }

        // One block through the module: notes, then audio.
        SkelmorFrame* Block (LuaModule& module, SkelmorFrame& in)
        {
            SkelmorFrame* out = module.ProcessNotes (&in);
            module.Process (nullptr, out, nullptr);
            return out;
        }

        TempFolder folder;
        ScriptModuleAPI api;
    };

    SkelmorFrame OneNote (int32_t nid, int32_t key, float pitch)
    {
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], nid, key, false, 2, pitch, 40.0f, 0.5f);
        return frame;
    }

    ScriptCalls LuaCalls (Rig& rig, LuaModule& module, SkelmorFrame& in)
    {
        return CallsUntilSwitchedOff (in, [&] (SkelmorFrame& frame) { return rig.Block (module, frame); },
                                      [&module] { return module.HasError(); });
    }

    const char* const passThrough = "function Initialize() end\nfunction Process(t, b, notes) return notes end\n";
}

TEST (LuaModule, FailuresAreNamedAndLetTheNotesPass)
{
    struct Case
    {
        const char* name;
        const char* script;
        std::string expectedStart;
    };
    Rig rig;
    const std::string missingHtml = rig.folder.GetChild ("Page.html").getFullPathName().toStdString();
    const Case cases[] = {
        { "NoInit.lua", "function Process(t, b, n) return n end", "Lua: the script defines no Initialize function" },
        { "Syntax.lua", "function Initialize(\n", "Lua: [string \"line\"]:2:" },
        { "Runs.lua", "local x = nil\nx.y = 1\n", "Lua: [string \"line\"]:2:" },
        { "InitFails.lua", "function Initialize() local failed = nil failed() end",
          "error in Lua Initialize function: [string \"line\"]:1: attempt to call local 'failed'" },
        // The sandbox: none of the state's libraries beyond the few names.
        { "Os.lua", "function Initialize() os.exit(1) end", "error in Lua Initialize function" },
        { "Io.lua", "function Initialize() io.open('/etc/passwd') end", "error in Lua Initialize function" },
        { "Require.lua", "function Initialize() require('ffi') end", "error in Lua Initialize function" },
        { "Load.lua", "function Initialize() loadstring('return 1')() end", "error in Lua Initialize function" },
        { "Env.lua", "function Initialize() setfenv(1, {}) end", "error in Lua Initialize function" },
        { "Bytecode.lua", "\x1bLJ\x02\x00", "Lua: " },
        { "Forever.lua", "while true do end", "Lua: [string \"line\"]:1: the script ran out of time" },
    };
    for (const Case& c : cases)
    {
        rig.api.logged.clear();
        auto module = rig.Build (c.name, c.script);
        EXPECT_TRUE (module->HasError()) << c.name;
        EXPECT_EQ (module->GetErrorText().substr (0, c.expectedStart.size()), c.expectedStart) << c.name << ": " << module->GetErrorText();
        // Said once in the log.
        EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + module->GetErrorText() }) << c.name;
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        EXPECT_EQ (module->ProcessNotes (&in), &in) << c.name;
    }

    LuaModule html (rig.api, missingHtml, LoadData {});
    EXPECT_EQ (html.GetErrorText(), "Lua: " + missingHtml + " doesnt exist");
    LuaModule empty (rig.api, "", LoadData {});
    EXPECT_EQ (empty.GetErrorText(), "Lua:  doesnt exist");
}

// A script without a function the prelude calls is switched off saying which, when the prelude first calls it: at
// once without Initialize, at the first block without Process, at the panel's first frame without Render. The
// switch-off goes to the log; a script that defines all three runs on.
TEST (LuaModule, AScriptWithoutAFunctionItMustDefineSaysWhich)
{
    struct Case
    {
        const char* script;
        const char* missing;
    };
    const Case cases[] = {
        { "function Process(t, b, n) return n end\nfunction Render() end\n", "Initialize" },
        { "function Initialize() end\nfunction Render() end\n", "Process" },
        { "function Initialize() end\nfunction Process(t, b, n) return n end\n", "Render" },
        { "function Initialize() end\nfunction Process(t, b, n) return n end\nRender = 5\n", "Render" },
        { "function Initialize() end\nfunction Process(t, b, n) return n end\nfunction Render() end\n", nullptr },
    };
    Rig rig;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.script);
        rig.api.logged.clear();
        auto module = rig.Build ("Missing.lua", c.script);
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        rig.Block (*module, in);
        module->RequestFrame (2.0f, 0.5f, 0.5f, 0);
        rig.Block (*module, in);
        if (c.missing == nullptr)
        {
            EXPECT_FALSE (module->HasError()) << module->GetErrorText();
            EXPECT_TRUE (rig.api.logged.empty());
            continue;
        }
        const std::string text = std::string ("Lua: the script defines no ") + c.missing + " function";
        EXPECT_TRUE (module->HasError());
        EXPECT_EQ (LuaModule::StatusTextOf (module->GetErrorText()), text);
        EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + text });
        EXPECT_EQ (module->ProcessNotes (&in), &in);
    }
}

TEST (LuaModule, ScriptsRunOnlyWhenAllowed)
{
    Rig rig;
    const std::string text = "function Initialize() end\nfunction Process(t, b, n) return {} end\n";
    auto waiting = rig.Build ("Shared.lua", text, false);
    EXPECT_EQ (waiting->GetErrorText(), "Script not allowed: Shared.lua");
    EXPECT_EQ (rig.api.shown.back(), "Script not allowed: Shared.lua");
    SkelmorFrame in = OneNote (1001, 64, 64.0f);
    EXPECT_EQ (waiting->ProcessNotes (&in), &in);

    // A patch's embedded copy is allowed by its text, wherever it was written out.
    ScriptAllowList::AllowText (text);
    auto allowed = rig.Build ("Elsewhere.lua", text, false);
    EXPECT_FALSE (allowed->HasError()) << allowed->GetErrorText();
    EXPECT_EQ (allowed->ProcessNotes (&in)->count, 0);
}

TEST (LuaModule, ReturnedNotesBecomeTheOutputFrame)
{
    struct Case
    {
        const char* returned;
        int32_t count;
        int32_t key;
        int32_t age;
    };
    // Each Process returns the table below for an input of one note.
    const Case cases[] = {
        // A pitch is held to 10..127 before it becomes the key.
        { "{ { nid = 5, pitch = 1.4, pressure = 10 } }", 1, 10, 1 },
        { "{ { pitch = 60, pressure = 10 } }", 0, 0, 0 },
        { "{ { nid = 5, pitch = 60.4, pressure = 10 }, { nid = 5, pitch = 61, pressure = 10 } }", 1, 60, 2 },
        { "{ { nid = 5, pitch = 200, pressure = 10 } }", 1, 127, 1 },
        { "{ { nid = 5, pitch = 60, pressure = 20000 } }", 0, 0, 0 },
        { "nil", 0, 0, 0 },
        { "{ 'text', { nid = 7, pitch = 0/0, pressure = 5 } }", 0, 0, 0 },
    };
    Rig rig;
    for (const Case& c : cases)
    {
        auto module = rig.Build ("Notes.lua", std::string ("function Initialize() end\nfunction Process(t, b, n) return ")
                                                  + c.returned + " end\n");
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        const SkelmorFrame* out = rig.Block (*module, in);
        ASSERT_FALSE (module->HasError()) << c.returned << ": " << module->GetErrorText();
        EXPECT_EQ (out->count, c.count) << c.returned;
        if (c.count > 0)
        {
            EXPECT_EQ (out->voices[0].key, c.key) << c.returned;
            EXPECT_EQ (out->voices[0].age, c.age) << c.returned;
        }
    }

    // A generator: a note made in the script keeps its id from block to block and ages; nil empties the frame and
    // the next result starts again at age 1.
    auto generator = rig.Build ("Generator.lua", R"(
local note = nil
local blocks = 0
function Initialize() end
function Process(t, b, notes)
    blocks = blocks + 1
    if blocks == 3 then return nil end
    if note == nil then note = NewNote(60, 50, 0.5) end
    note.string = 1
    return { note }
end
)");
    SkelmorFrame none;
    const SkelmorFrame* first = rig.Block (*generator, none);
    ASSERT_EQ (first->count, 1);
    EXPECT_EQ (first->voices[0].nid, 1007);
    EXPECT_EQ (first->voices[0].string, 1);
    EXPECT_FLOAT_EQ (first->voices[0].NewestPressure(), 50.0f);
    EXPECT_EQ (rig.Block (*generator, none)->voices[0].age, 2);
    EXPECT_EQ (rig.Block (*generator, none)->count, 0);
    EXPECT_EQ (rig.Block (*generator, none)->voices[0].age, 1);
}

TEST (LuaModule, TheTimeCounterCountsProcessedBlocksAndRestartsWithTheTransport)
{
    Rig rig;
    auto module = rig.Build ("Time.lua", passThrough);
    rig.api.timing.playing.store (true);
    SkelmorFrame in;
    for (double position : { 1.0, 2.0, 3.0 })
    {
        rig.api.timing.ppq.store (position);
        rig.Block (*module, in);
    }
    EXPECT_EQ (module->TimeCounter(), 3);
    rig.api.timing.ppq.store (0.5);
    module->ProcessNotes (&in);
    EXPECT_EQ (module->TimeCounter(), 1);
    rig.api.timing.playing.store (false);
    module->Process (nullptr, &in, nullptr);
    EXPECT_EQ (module->TimeCounter(), 0);
}

TEST (LuaModule, TexturesSelectorsAndRenderedCommands)
{
#if defined(QUORVANE_THREAD_SANITIZER)
    GTEST_SKIP() << "1100 draws outlast an audio call's time budget at the thread sanitizer's pace";
#endif
    Rig rig;
    const std::string drawing = R"(
Texture(-2, "Clean, Crunch, Lead")
Texture(-1, "Drive")
Texture(-2, "Clean, Crunch, Lead")
Texture(0, "picture.png/64:32")
Texture(0, "https://example.com/a.png/64:32")
for i = 6, 19 do Texture(0, "x") end
Texture(-2, "Clean, Crunch, Lead")
function Initialize() Color(1, 0.5, 0.25, 1) end
function Process(t, b, n) Command("browse") return n end
function Render(t, b, window, mouse, keys, notes)
    for i = 1, 1100 do Draw(4, 0.1, 0.1, 0.2, 0.2) end
    Text(4, 0, 0, 1, 1, "hello")
end
)";
    auto module = rig.Build ("Draw.lua", drawing);
    ASSERT_FALSE (module->HasError()) << module->GetErrorText();
    EXPECT_NE (module->GetSelector (1), nullptr);
    EXPECT_EQ (module->GetSelector (1)->items, (std::vector<std::string> { "Clean", "Crunch", "Lead" }));
    EXPECT_EQ (module->GetKnobLabel (2), "Drive");
    EXPECT_NE (module->GetSelector (3), nullptr);
    // Entry 20 lies past the knobs: an ordinary texture.
    ASSERT_EQ (rig.api.loadedImages.size(), 17u);
    EXPECT_EQ (rig.api.loadedImages[0], rig.folder.GetChild ("picture.png").getFullPathName().toStdString());
    EXPECT_EQ (rig.api.loadedImages[1], "https://example.com/a.png");

    SkelmorFrame in;
    AudioThreadAllocations::ScopedAudioThread audio;
    // A block that runs out of its time on a loaded machine passes without the script, and two such blocks switch
    // it off as they would in a host: the script is then built again, until a block has run it.
    std::string command;
    bool commanded = false;
    for (int attempt = 0; attempt < 200 && ! commanded; ++attempt)
    {
        if (module->HasError() && module->GetErrorText().find (LuaSandbox::outOfTimeText) != std::string::npos)
            module = rig.Build ("Draw.lua", drawing);
        AudioThreadAllocations::Reset();
        for (int block = 0; block < 50 && ! commanded && ! module->HasError(); ++block)
        {
            module->RequestFrame (2.0f, 0.5f, 0.5f, 0);
            rig.Block (*module, in);
            commanded = module->PopCommand (command);
        }
    }
    const int64_t allocations = AudioThreadAllocations::Count();
    ASSERT_FALSE (module->HasError()) << module->GetErrorText();
    EXPECT_TRUE (commanded);
    EXPECT_EQ (command, "browse");
    LuaModule::RenderCommand drawn;
    int32_t count = 0;
    while (module->PopRenderCommand (drawn))
        ++count;
    // The ring keeps 1000; the 1001st draw and the text after it were never appended.
    EXPECT_EQ (count, 1000);
    EXPECT_EQ (drawn.sprite.kind, 1);
    EXPECT_EQ (allocations, 0);
}

TEST (LuaModule, AnEndlessScriptTripsTheBudgetWhileAudioRuns)
{
    Rig rig;
    for (const char* body : { "while true do end", "while true do pcall(function() while true do end end) end" })
    {
        auto module = rig.Build ("Loop.lua", std::string ("function Initialize() end\nfunction Process(t, b, n) ") + body + " end\n");
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        rig.api.logged.clear();
        const auto start = std::chrono::steady_clock::now();
        // Blocks out of time pass their notes; the second switches the script off, and says so in the log.
        for (int block = 0; block < 2; ++block)
        {
            EXPECT_EQ (module->HasError(), false) << block;
            EXPECT_EQ (module->ProcessNotes (&in), &in);
        }
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
        EXPECT_TRUE (module->HasError());
        const std::string failure = "Lua Process error: error running Lua function 'Process': [string \"line\"]:2: ";
        EXPECT_EQ (module->GetErrorText(), failure + LuaSandbox::outOfTimeText);
        EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + failure + LuaSandbox::outOfTimeText });
        EXPECT_EQ (module->ProcessNotes (&in), &in);
    }
}

// xpcall's handler is cut by the budget as any of the script's code: one that loops in Process switches the script
// off in two blocks whose notes pass, one that loops in Initialize at its loading, each named in the log.
TEST (LuaModule, AnXpcallHandlerThatLoopsSwitchesTheScriptOff)
{
    Rig rig;
    const char* const forever = "xpcall(function() while true do end end, function(e) while true do end end)";
    for (const bool inInitialize : { false, true })
    {
        SCOPED_TRACE (inInitialize ? "Initialize" : "Process");
        rig.api.logged.clear();
        auto module = rig.Build ("Handler.lua", std::string ("function Initialize() ") + (inInitialize ? forever : "")
                                                    + " end\nfunction Process(t, b, n) " + (inInitialize ? "" : forever)
                                                    + " return n end\nfunction Render() end\n");
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        for (int block = 0; block < 2; ++block)
            EXPECT_EQ (rig.Block (*module, in), &in);
        ASSERT_TRUE (module->HasError());
        const std::string failure = module->GetErrorText();
        EXPECT_EQ (failure.rfind (inInitialize ? "error in Lua Initialize function" : "Lua Process error: ", 0), 0u) << failure;
        EXPECT_NE (failure.find (LuaSandbox::outOfTimeText), std::string::npos) << failure;
        EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + failure });
    }
}

// A script whose Process takes a little longer every block runs out of time at last, however near the end of its call
// or after it the budget runs out: the switch-off names Process, not the prelude's call that found the time gone.
TEST (LuaModule, ASwitchOffNamesTheScriptsOwnFunction)
{
    Rig rig;
    auto module = rig.Build ("Growing.lua", R"(
local loops = 20000
function Initialize() end
function Process(t, b, notes)
    loops = loops + 200
    local x = 0
    for i = 1, loops do x = x + i end
    return notes
end
function Render() end
)");
    SkelmorFrame in = OneNote (1001, 64, 64.0f);
    for (int block = 0; block < 5000 && ! module->HasError(); ++block)
        rig.Block (*module, in);
    ASSERT_TRUE (module->HasError());
    const std::string failure = module->GetErrorText();
    EXPECT_EQ (failure.rfind ("Lua Process error: error running Lua function 'Process'", 0), 0u) << failure;
    EXPECT_NE (failure.find (LuaSandbox::outOfTimeText), std::string::npos) << failure;
    EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + failure });
}

// A script that keeps every notes table it is handed (its 64 MiB fill within 13,000 blocks of sixteen notes) is
// switched off once its memory is full: the log says once that it ran out of memory, and from that block on the
// notes pass, block after block. The tables are made inside the script's call, so that the full memory fails the
// call, not the process. The same script keeping nothing plays its notes to the end.
TEST (LuaModule, AScriptThatKeepsItsNotesIsSwitchedOffWhenItsMemoryIsFull)
{
    Rig rig;
    SkelmorFrame in;
    for (int32_t v = 0; v < SkelmorFrame::voiceCapacity; ++v)
        InitVoice (in.voices[in.count++], 100 + v, 40 + v, false, v % 6, 40.0f + (float) v, 40.0f, 0.7f);
    constexpr int blocks = 40000;
    for (const bool keeping : { false, true })
    {
        SCOPED_TRACE (keeping ? "history" : "keeping nothing");
        rig.api.logged.clear();
        auto module = rig.Build ("Keeping.lua", std::string ("local history = {}\nfunction Initialize() end\n"
                                                             "function Process(t, b, notes)\n")
                                                    + (keeping ? "    history[#history + 1] = notes\n" : "")
                                                    + "    return notes\nend\n");
        ASSERT_FALSE (module->HasError()) << module->GetErrorText();
        // The blocks that come while the collector's thread holds the script's state follow each other at once here,
        // and take nothing from the script: the keeping script runs until it is refused.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        int block = 0;
        for (; (keeping ? std::chrono::steady_clock::now() < until : block < blocks) && ! module->HasError(); ++block)
            if (const SkelmorFrame* out = rig.Block (*module, in); ! module->HasError())
            {
                // The script's: eight of the notes, played on while the script is not called. A block late passes
                // its notes.
                if (out == &in)
                    continue;
                ASSERT_EQ (out->count, 8) << block;
                for (int32_t v = 0; v < out->count; ++v)
                    ASSERT_EQ (out->voices[v].key, out->voices[v].nid - 100 + 40) << block;
            }
            else
                EXPECT_EQ (out, &in);
        if (! keeping)
        {
            EXPECT_EQ (block, blocks);
            EXPECT_TRUE (rig.api.logged.empty());
            continue;
        }
        ASSERT_TRUE (module->HasError());
        const std::string failure = std::string ("Lua Process error: error running Lua function 'Process': ")
                                    + LuaSandbox::outOfMemoryText;
        EXPECT_EQ (module->GetErrorText(), failure);
        EXPECT_EQ (rig.api.logged, std::vector<std::string> { "Lua (host 6): " + failure });
        for (int after = 0; after < 100; ++after)
            ASSERT_EQ (rig.Block (*module, in), &in);
        EXPECT_EQ (rig.api.logged.size(), 1u);
    }
}

namespace
{
    // Whether the host renders offline; it may switch between any two blocks.
    class RenderMode final : public DedicatedInputSource
    {
    public:
        void SetDedicatedInputListener (DedicatedAudioInput*) override {}
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return offline.load(); }

        std::atomic<bool> offline { true };
    };

    // What a block played of a note: the script's note an octave up of the block's input note, or a note played on
    // from an earlier block or passed as it came.
    struct PlayedNote
    {
        int32_t nid = 0;
        int32_t age = 0;
        float pitch = 0.0f;
        bool octaveUp = false;

        bool operator== (const PlayedNote&) const = default;
    };

    // The block's input note, its pitch moving a little every block.
    PlayedNote PlayBlock (Rig& rig, LuaModule& module, SkelmorFrame& in, int block)
    {
        SkelmorFrame::Voice& note = in.voices[0];
        PushHistory (note.pitch, note.pitchHead, 40.0f + 0.125f * (float) (block % 8));
        const SkelmorFrame* out = rig.Block (module, in);
        if (out == &in || out->count != 1)
            return {};
        const SkelmorFrame::Voice& played = out->voices[0];
        return { played.nid, played.age, played.NewestPitch(), played.NewestPitch() == note.NewestPitch() + 12.0f };
    }

    const char* const holdingAndMaking = R"(
local live = {}
function Initialize() for i = 1, 400000 do live[i] = { i } end end
function Process(t, b, notes)
    for i = 1, 2000 do local made = { i } end
    local out = {}
    for nid, note in pairs(notes) do out[#out + 1] = { nid = nid, pitch = note.pitch + 12 } end
    return out
end
)";
}

// A script that comes to hold 400,000 small tables (38 MB of its 64 MiB), past where LuaJIT's own collector would
// begin its next cycle before the arena's end, and then makes 1,000 more a block and lets them go, plays its note an
// octave up and is never switched off: its collector runs in steps after each block's calls, and the steps that mark
// the list of tables, which take milliseconds, on the collector's thread, the blocks that come while it holds the
// script's state playing the script's note on. A full collection ran whole inside the block that found the memory
// full, and switched the script off as out of time.
TEST (LuaModule, AScriptHoldingMostOfItsMemoryPlaysOnAsItMakesGarbage)
{
#if defined(QUORVANE_THREAD_SANITIZER)
    GTEST_SKIP() << "2,000 tables a block outlast a block's time budget at the thread sanitizer's pace";
#endif
    Rig rig;
    auto module = rig.Build ("Holding.lua", R"(
local live = {}
function Initialize() end
function Process(t, b, notes)
    local held = #live
    if held < 400000 then
        for i = held + 1, held + 2000 do live[i] = { i } end
    else
        for i = 1, 1000 do local made = { i } end
    end
    local out = {}
    for nid, note in pairs(notes) do out[#out + 1] = { nid = nid, pitch = note.pitch + 12 } end
    return out
end
)");
    ASSERT_FALSE (module->HasError()) << module->GetErrorText();
    SkelmorFrame in = OneNote (7, 40, 40.0f);
    // Blocks that follow each other at once: many find the thread holding the state.
    constexpr int blocks = 3000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    int called = 0;
    int passed = 0;
    for (int block = 0; called < blocks && std::chrono::steady_clock::now() < until && ! module->HasError(); ++block)
    {
        const PlayedNote played = PlayBlock (rig, *module, in, block);
        called += played.octaveUp ? 1 : 0;
        passed += played.nid != 7 ? 1 : 0;
    }
    EXPECT_EQ (called, blocks);
    EXPECT_FALSE (module->HasError()) << module->GetErrorText();
    EXPECT_TRUE (rig.api.logged.empty());
    // Late blocks, while the list grows.
    EXPECT_LT (passed, blocks / 10);
}

// Offline, a script holding 400,000 small tables (38 MB of its 64 MiB) that makes 2,000 more a block and lets them go
// plays every block's note an octave up, and the same twice over: its collector's whole collections, the steps that
// take milliseconds among them, run between the blocks when what the script made asks for them, not when time does,
// and the blocks wait for them. A render that begins while the collector's thread holds the script's state waits for
// the thread, and the script plays that block too, where live it would play its last note on.
TEST (LuaModule, AnOfflineRenderOfAScriptHoldingMostOfItsMemoryIsTheSameEveryTime)
{
#if defined(QUORVANE_THREAD_SANITIZER)
    GTEST_SKIP() << "2,000 tables a block outlast a block's time budget at the thread sanitizer's pace";
#endif
    Rig rig;
    constexpr int blocks = 600;
    std::vector<std::vector<PlayedNote>> renders;
    for (int render = 0; render < 2; ++render)
    {
        RenderMode offline;
        auto module = rig.Build ("Holding.lua", holdingAndMaking, true, &offline);
        ASSERT_FALSE (module->HasError()) << module->GetErrorText();
        SkelmorFrame in = OneNote (7, 40, 40.0f);
        std::vector<PlayedNote>& played = renders.emplace_back();
        for (int block = 0; block < blocks; ++block)
        {
            played.push_back (PlayBlock (rig, *module, in, block));
            ASSERT_TRUE (played.back().octaveUp) << render << ", block " << block;
            ASSERT_EQ (played.back().age, block + 1) << render << ", block " << block;
        }
        EXPECT_FALSE (module->HasError()) << module->GetErrorText();
    }
    EXPECT_TRUE (renders[0] == renders[1]);

    RenderMode mode;
    mode.offline = false;
    auto module = rig.Build ("Holding.lua", holdingAndMaking, true, &mode);
    SkelmorFrame in = OneNote (7, 40, 40.0f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    int block = 0;
    PlayedNote live;
    // Blocks that follow each other at once: one finds the thread holding the state.
    for (; std::chrono::steady_clock::now() < until && (live = PlayBlock (rig, *module, in, block)).octaveUp; ++block)
    {
    }
    ASSERT_FALSE (live.octaveUp) << block;
    EXPECT_EQ (live.age, block + 1) << "the script's note played on";
    mode.offline = true;
    EXPECT_TRUE (PlayBlock (rig, *module, in, ++block).octaveUp);
    EXPECT_FALSE (module->HasError()) << module->GetErrorText();
}

// A gsub that replaces each of a thousand matches with 1 MB, from a function or a table, run in one block, costs that
// block its budget and little more, so that the script stays on and plays every note an octave up before and after,
// as the same script without it does. The result was built where no charge reached, and the block ran on until the
// memory was full.
TEST (LuaModule, AGsubOfLongReplacementsKeepsToTheBlocksBudget)
{
    Rig rig;
    for (const char* replacement : { "", "function() return big end", "{ a = big }" })
    {
        SCOPED_TRACE (replacement);
        const bool replacing = replacement[0] != 0;
        rig.api.logged.clear();
        auto module = rig.Build ("Gsub.lua", std::string (R"(
local calls, big = 0, nil
function Initialize() big = ("x"):rep(1024 * 1024) end
function Process(t, b, notes)
    calls = calls + 1
    if calls == 20 then
        local s = ("a"):rep(1000):gsub(".", )") + (replacing ? replacement : "\"b\"") + R"()
    end
    local out = {}
    for nid, note in pairs(notes) do
        out[#out + 1] = { nid = nid, pitch = note.pitch + 12, pressure = note.pressure }
    end
    return out
end
)");
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        for (int block = 1; block <= 40; ++block)
        {
            const SkelmorFrame* out = rig.Block (*module, in);
            ASSERT_FALSE (module->HasError()) << block << ": " << module->GetErrorText();
            // The block out of time passes its notes.
            if (replacing && block == 20)
                EXPECT_EQ (out, &in);
            else
            {
                ASSERT_EQ (out->count, 1) << block;
                EXPECT_EQ (out->voices[0].key, 76) << block;
            }
        }
        EXPECT_TRUE (rig.api.logged.empty());
    }
}

// A machine that stretches one block past the budget does not end a script that keeps to it otherwise.
TEST (LuaModule, OneBlockOutOfTimeLeavesTheScriptRunning)
{
    Rig rig;
    auto module = rig.Build ("Once.lua", R"(
local calls = 0
function Initialize() end
function Process(t, b, notes)
    calls = calls + 1
    if calls == 2 then while true do end end
    return notes
end
)");
    SkelmorFrame in = OneNote (1001, 64, 64.0f);
    for (int block = 1; block <= 5; ++block)
    {
        const SkelmorFrame* out = module->ProcessNotes (&in);
        ASSERT_FALSE (module->HasError()) << block << ": " << module->GetErrorText();
        EXPECT_EQ (out == &in, block == 2) << block;
    }
}

// A script that keeps to its time one call in three, or runs out of it on two calls of sixteen, looping, backtracking
// in a pattern, building a long string or upper-casing a long one, is switched off within sixteen of its calls; one
// out of time a call in twenty keeps running and plays. Its notes tell its calls: the blocks it is not called in,
// while the collector's thread holds its state, play its last notes on.
TEST (LuaModule, AScriptOutOfTimeTwoCallsInThreeOrTwoInSixteenIsSwitchedOff)
{
    Rig rig;
    const auto script = [] (const std::string& when, const std::string& spend) {
        return "local calls = 0\nfunction Initialize() end\nfunction Process(t, b, notes)\n    calls = calls + 1\n"
               "    if " + when + " then " + spend + " end\n    local out = {}\n"
               "    for nid, note in pairs(notes) do\n"
               "        out[#out + 1] = { nid = nid, pitch = 40 + calls % 64, pressure = note.pressure }\n"
               "    end\n    return out\nend\n";
    };
    for (const char* spend : { "while true do end", "string.find((\"a\"):rep(24), (\"a*\"):rep(12) .. \"b\")",
                               "local s = string.rep(\"x\", 3e7)", "local s = (\"x\"):rep(1e6) while true do s:upper() end" })
    for (const char* when : { "calls % 3 ~= 0", "calls % 16 == 1 or calls % 16 == 9" })
    {
        SCOPED_TRACE (std::string (spend) + " when " + when);
        auto module = rig.Build ("Dodge.lua", script (when, spend));
        SkelmorFrame in = OneNote (1001, 64, 64.0f);
        const int lastCall = LuaCalls (rig, *module, in).lastCall;
        EXPECT_TRUE (module->HasError()) << lastCall;
        EXPECT_NE (module->GetErrorText().find (LuaSandbox::outOfTimeText), std::string::npos) << module->GetErrorText();
        EXPECT_EQ (module->ProcessNotes (&in), &in);

        auto sound = rig.Build ("Sound.lua", script ("calls % 20 == 0", spend));
        int played = 0;
        for (int block = 0; block < 10 * OutOfTimeWindow::blocks; ++block)
            if (const SkelmorFrame* out = rig.Block (*sound, in); out != &in && out->count == 1)
                ++played;
        EXPECT_FALSE (sound->HasError()) << sound->GetErrorText();
        EXPECT_GE (played, 9 * OutOfTimeWindow::blocks);
    }
}

TEST (LuaModule, APageTalksToTheScriptThroughMessages)
{
    Rig rig;
    const std::string script = rig.Write ("Transpose.lua", R"(
local shift = 0
local calls = 0
function Initialize() end
function Message(key, value)
    calls = calls + 1
    if key == "a" then shift = shift + value end
end
function Process(t, b, notes)
    local out = {}
    for nid, note in pairs(notes) do
        out[#out + 1] = { nid = nid, pitch = note.pitch + shift, pressure = note.pressure }
    end
    out[#out + 1] = { nid = 2, pitch = 40 + calls, pressure = 1 }
    return out
end
)");
    rig.folder.GetChild ("Transpose.html").replaceWithText ("<html></html>");
    const int32_t port = FreeLoopbackPort();
    LuaModule module (rig.api, script, LoadData {}, port);
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    ASSERT_NE (module.GetServer(), nullptr);
    WebSocketTestClient page (port);
    ASSERT_TRUE (page.IsOpen());
    // Without "=" nothing is called; "a=b=3" calls with "a" and 3.
    page.Send ("nothing");
    page.Send ("a=0.5");
    page.Send ("a=b=3");
    SkelmorFrame in = OneNote (1001, 40, 40.0f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const SkelmorFrame* out = nullptr;
    do
        out = rig.Block (module, in);
    while (out->voices[0].NewestPitch() != 43.5f && std::chrono::steady_clock::now() < until && ! module.HasError());
    ASSERT_EQ (out->count, 2);
    EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 43.5f);
    EXPECT_FLOAT_EQ (out->voices[1].NewestPitch(), 42.0f);
}

namespace
{
    // The query of the page's address: what the browser is given, and asks the server for.
    std::string TokenQueryOf (const juce::URL& address)
    {
        const juce::String text = address.toString (true);
        return "/" + text.fromFirstOccurrenceOf ("?", true, false).toStdString();
    }

    const char* const pageScript = R"(
local calls = 0
function Initialize() end
function Message(key, value)
    calls = calls + 1
    if key == "fail" then local broken = nil broken.field = 1 end
end
function Process(t, b, notes)
    return { { nid = 5, pitch = 40 + calls, pressure = 1 } }
end
)";
}

// The page is opened with the session's token in its address; a browser that asks with it gets the texts both ways,
// one without it is refused whatever its origin. A script that fails lets its page go.
TEST (LuaModule, ThePageOfARunningScriptIsReachedWithTheTokenOfItsAddress)
{
    Rig rig;
    const std::string script = rig.Write ("Page.lua", pageScript);
    rig.folder.GetChild ("Page.html").replaceWithText ("<html></html>");
    const int32_t port = FreeLoopbackPort();
    LuaModule module (rig.api, script, LoadData {}, port);
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    ASSERT_NE (module.GetServer(), nullptr);
    const juce::URL address = module.GetPageAddress();
    EXPECT_TRUE (address.isLocalFile());
    EXPECT_EQ (address.getLocalFile().getFileName(), "Page.html");
    EXPECT_EQ (address.getParameterValues()[address.getParameterNames().indexOf ("token")],
               juce::String (WebSocketServer::SessionToken()));

    RawWebSocketClient stranger (port, "/", "null");
    EXPECT_GE (stranger.Status(), 400);
    RawWebSocketClient page (port, TokenQueryOf (address), "null");
    ASSERT_EQ (page.Status(), 101);
    page.SendText ("a=1");
    SkelmorFrame in = OneNote (1001, 40, 40.0f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const SkelmorFrame* out = nullptr;
    do
        out = rig.Block (module, in);
    while (out->voices[0].NewestPitch() != 41.0f && std::chrono::steady_clock::now() < until && ! module.HasError());
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 41.0f);
    for (int block = 0; block < 10; ++block)
        rig.Block (module, in);
    const std::string text = page.ReadText();
    EXPECT_EQ (text.substr (text.find ('\n') + 1, 2), "1\n") << text;

    page.SendText ("fail=1");
    while (! module.HasError() && std::chrono::steady_clock::now() < until)
        rig.Block (module, in);
    EXPECT_NE (module.GetErrorText().find ("attempt to index"), std::string::npos) << module.GetErrorText();
    while (! page.IsClosed())
        page.ReadText();
    RawWebSocketClient late (port, TokenQueryOf (address), "null");
    EXPECT_NE (late.Status(), 101);
}

// A page beside a script that does not run opens no link: not while it waits to be allowed, not once it failed.
TEST (LuaModule, AScriptThatDoesNotRunHasNoServer)
{
    Rig rig;
    const std::string unknown = std::string (pageScript) + "-- " + juce::Uuid().toString().toStdString() + "\n";
    for (const auto& [name, text, allow] : { std::tuple { "Waiting", unknown, false },
                                             std::tuple { "Broken", std::string ("function Initialize() error('x') end\n"), true } })
    {
        const std::string script = rig.Write (std::string (name) + ".lua", text, allow);
        rig.folder.GetChild (std::string (name) + ".html").replaceWithText ("<html></html>");
        LuaModule module (rig.api, script, LoadData {}, FreeLoopbackPort());
        EXPECT_TRUE (module.HasError()) << name;
        EXPECT_EQ (module.GetServer(), nullptr) << name;
        EXPECT_FALSE (module.GetHtmlPath().empty()) << name;
    }
}

// Texts waiting from the page reach the script a few a block; the rest wait for the next blocks.
TEST (LuaModule, PageTextsAreHandedOverAFewABlock)
{
    Rig rig;
    const std::string script = rig.Write ("Count.lua", pageScript);
    rig.folder.GetChild ("Count.html").replaceWithText ("<html></html>");
    LuaModule module (rig.api, script, LoadData {}, FreeLoopbackPort());
    ASSERT_NE (module.GetServer(), nullptr);
    // With no page connected the test is the queue's only producer.
    for (int i = 0; i < 5 * LuaModule::maxMessagesPerBlock; ++i)
        module.GetServer()->incoming.PushDropOldest ("a=1");
    SkelmorFrame in;
    std::vector<float> pitches;
    for (int block = 0; block < 6; ++block)
        pitches.push_back (rig.Block (module, in)->voices[0].NewestPitch());
    const float step = (float) LuaModule::maxMessagesPerBlock;
    EXPECT_EQ (pitches, (std::vector<float> { 40 + step, 40 + 2 * step, 40 + 3 * step, 40 + 4 * step, 40 + 5 * step,
                                              40 + 5 * step }));
}

// A script that returns a table of a million entries: the host reads a few of them, so the block stays short.
TEST (LuaModule, OnlyAFewEntriesOfAReturnedTableAreRead)
{
    Rig rig;
    auto module = rig.Build ("Huge.lua", R"(
local huge = {}
for i = 1, 1000000 do huge[i] = i end
huge.note = { nid = 3, pitch = 50, pressure = 5 }
function Initialize() end
function Process(t, b, n) return huge end
)");
    ASSERT_FALSE (module->HasError()) << module->GetErrorText();
    SkelmorFrame in;
    const auto before = LuaSandbox::ThreadCpuTime();
    for (int block = 0; block < 20; ++block)
        rig.Block (*module, in);
    EXPECT_LT (LuaSandbox::ThreadCpuTime() - before, std::chrono::milliseconds (200));
    EXPECT_FALSE (module->HasError()) << module->GetErrorText();
}

TEST (LuaModule, AnArchiveRunsTheFirstScriptItLists)
{
    Rig rig;
    juce::ZipFile::Builder builder;
    const auto add = [&rig, &builder] (const char* name, const std::string& text) {
        const auto file = rig.folder.GetChild (name);
        file.replaceWithData (text.data(), text.size());
        builder.addFile (file, 9, name);
    };
    add ("a.lua", "function Initialize() end\nfunction Process(t, b, n) return { { nid = 9, pitch = 50, pressure = 5 } } end\n");
    add ("b.lua", "function Initialize() end\nfunction Process(t, b, n) return { { nid = 9, pitch = 70, pressure = 5 } } end\n");
    const auto zip = rig.folder.GetChild ("Bundle.zip");
    {
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    ScriptAllowList::AllowPath (zip.getFullPathName().toStdString());
    LuaModule module (rig.api, zip.getFullPathName().toStdString(), LoadData {});
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    SkelmorFrame none;
    const SkelmorFrame* out = rig.Block (module, none);
    ASSERT_EQ (out->count, 1);
    EXPECT_EQ (out->voices[0].key, 50);
}
