// The Lua module's panel, drawn into a plain render loop, and its saved state.
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "ui/render/SecretTexture.h"
#include "tests/scripting/LuaPanelRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace LuaPanel;

namespace
{
    // Several tests depend on this exact text. The knob is texture 1 and the box texture 2, the
    // rectangles set the expected positions, and one test searches for the line "local count = 1"
    // and replaces it: if that line changes, the search fails and the replace throws.
    const char* const drawing = R"(
Texture(-1, "Gain")
local box = Texture(0, "box")
local count = 1
function Initialize() end
function Process(t, b, n) return n end
function Render(t, b, window, mouse, keys, notes)
    Color(1, 0, 0, 1)
    Rect(box, 0, 0, 1, 1)
    for i = 1, count do Draw(box, 0, 0, -40, -30) end
    Draw(box, 0, 0, 0.25, 0.5, 2)
    Draw(box, 0, 0, 0.25, 0.5, -2)
    Draw(1, 0.5, 0, 0.25, 0.5)
end
function Message(key, value) end
)";

    void ExpectRect (const Sprite& s, float x, float y, float w, float h)
    {
        EXPECT_FLOAT_EQ (s.x, x);
        EXPECT_FLOAT_EQ (s.y, y);
        EXPECT_FLOAT_EQ (s.w, w);
        EXPECT_FLOAT_EQ (s.h, h);
    }

    // Saves the module and returns the text it wrote. With an archive and embed set, an existing
    // script goes into the archive and is named by its file name alone; without embed its full
    // path is written. Pass ok to learn whether the save succeeded, as the text alone does not
    // tell.
    std::string Saved (LuaModule& module, FileTree* archive, bool embed, bool* ok = nullptr)
    {
        ByteBuffer writer;
        const bool saved = module.SaveState (writer, archive, embed);
        if (ok != nullptr)
            *ok = saved;
        // Inside the patch's block, as a save writes it, each line's padding trimmed: a value split into pieces
        // would show the indentation inside its line.
        int32_t depth = 1;
        std::string text;
        for (const auto& line : juce::StringArray::fromLines (juce::String (FormatIndentedText (writer, depth))))
            if (line.trim().isNotEmpty())
                text += line.trim().toStdString() + "\n";
        return text;
    }
}

// When the error holds the script's chunk name followed by a line number, everything before the
// number is replaced by one short prefix. Without a number, or for another chunk such as the
// prelude, the text is shown unchanged, so a line of the prelude is never taken for one of the
// script's.
TEST (LuaPanel, ErrorsShowTheScriptsOwnLine)
{
    const std::pair<std::string, std::string> cases[] = {
        { "Lua: [string \"line\"]:6: attempt to call a nil value", "Error: Lua line 6: attempt to call a nil value" },
        { "Lua Render error: error running Lua function 'Render'[string \"line\"]:12: x", "Error: Lua line 12: x" },
        { "Lua Command error: GetCommands", "Lua Command error: GetCommands" },
        { "Lua: [string \"line\"]:x: odd", "Lua: [string \"line\"]:x: odd" },
        { "Lua: [string \"prelude\"]:40: inside", "Lua: [string \"prelude\"]:40: inside" },
    };
    for (const auto& [error, shown] : cases)
        EXPECT_EQ (LuaModule::StatusTextOf (error), shown);

    Rig rig;
    rig.Build (rig.Write ("Six.lua", "function Initialize() end\n\n\n\n\nlocal x = nil + 1\n"));
    ASSERT_TRUE (rig.Module().HasError());
    rig.Frame();
    EXPECT_EQ (rig.api.status.substr (0, 18), "Error: Lua line 6:") << rig.api.status;
}

TEST (LuaPanel, ColourCommandsKeepTheScriptsChannels)
{
    LuaSprite colour {};
    colour.kind = 100;
    // Color (1, 0.5, 0.2, 1): blue, red, green, alpha.
    colour.xx = 0.2f;
    colour.yy = 1.0f;
    colour.ww = 0.5f;
    colour.hh = 1.0f;
    // The result is packed as alpha, red, green, blue: 1 gives ff, 0.5 gives 127.5, rounded to 80
    // in hex, and 0.2 gives 51, which is 33.
    EXPECT_EQ (LuaModule::ColourOf (colour), 0xffff8033u);
}

TEST (LuaPanel, DrawCommandsBecomeSpritesInThePanel)
{
    Rig rig;
    rig.Build (rig.Write ("Draw.lua", drawing));
    auto& module = rig.Module();
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    Texture* box = module.GetScriptTexture (2);
    ASSERT_NE (box, nullptr);
    // No block has run yet, so there is nothing to draw. Each later frame uses up what was
    // rendered before it, which is why a block runs before every frame that expects sprites.
    EXPECT_TRUE (rig.Frame ({}, box).empty());
    rig.Block();
    const auto sprites = rig.Frame ({}, box);
    ASSERT_EQ (sprites.size(), 3u);
    // Negative sizes are screen units; an aspect fits and centres.
    ExpectRect (sprites[0], 10, 20, 40, 30);
    // The panel is 400 by 200 at (10, 20), so 0.25 by 0.5 is a box of 100 by 100. Aspect 2 makes
    // it 100 by 50, moved down 25 to y = 45; aspect -2 makes it 50 by 100, moved right 25 to x =
    // 35.
    ExpectRect (sprites[1], 10, 45, 100, 50);
    ExpectRect (sprites[2], 35, 20, 50, 100);
    const auto knobs = rig.Frame ({}, module.parameterTextures[1]);
    EXPECT_TRUE (knobs.empty()) << "a frame shows only what was rendered since the last one";
    rig.Block();
    const auto knob = rig.Frame ({}, module.parameterTextures[1]);
    ASSERT_EQ (knob.size(), 1u);
    ExpectRect (knob[0], 210, 20, 100, 100);
    // Drawing a parameter's texture also registers its area, which is what the mouse is matched
    // against.
    ASSERT_EQ (rig.loop.parameterAreas.size(), 1u);
    EXPECT_EQ (rig.loop.parameterAreas[0].parameter, 1);

    // The panel is clipped while the script's sprites draw, and the clip lifted after them.
    const auto& layer = rig.loop.layers[0];
    std::vector<Sprite> clips;
    for (const Sprite& s : layer)
        if (s.kind == (uint8_t) SpriteKind::Clip)
            clips.push_back (s);
    // One clip sprite sets the panel's rectangle and a second one, too large to cut anything off,
    // lifts it. Without the second, whatever is drawn later in this layer would be cut to this
    // panel.
    ASSERT_EQ (clips.size(), 2u);
    ExpectRect (clips[0], 10, 20, 400, 200);
    EXPECT_GE (clips[1].w, 1000000.0f);
}

TEST (LuaPanel, AShaderTextureIsFedTheNoteItNames)
{
    Rig rig;
    rig.Build (rig.Write ("Shader.lua", R"(
local glow = Texture(Shader("void main() {}"), "glow")
function Initialize() end
function Process(t, b, n) return n end
function Render(t, b, window, mouse, keys, notes)
    Draw(glow, 0, 0, 0.5, 0.5)
    Draw(glow, 0.5, 0, 0.5, 0.5, 0, 0, 1, 2)
    Draw(glow, 0, 0.5, 0.5, 0.5, 0, 0, 1, 4)
end
)"));
    auto& module = rig.Module();
    ASSERT_FALSE (module.HasError()) << module.GetErrorText();
    EXPECT_EQ (rig.api.shaders, std::vector<std::string> { "void main() {}" });
    auto* glow = dynamic_cast<SecretTexture*> (module.GetScriptTexture (1));
    ASSERT_NE (glow, nullptr);
    EXPECT_EQ (glow->imageIndex, 7);

    // The loudest note and the note on string 2.
    SkelmorFrame played;
    played.count = 2;
    InitVoice (played.voices[0], 1, 64, false, 2, 64.7f, 80.0f, 0.5f);
    played.voices[0].age = 3;
    InitVoice (played.voices[1], 2, 50, false, 0, 50.0f, 120.0f, 0.25f);
    played.voices[1].age = 300;
    module.ObserveFrame (&played);
    rig.Frame();
    rig.Block();
    const auto sprites = rig.Frame ({}, glow);
    ASSERT_EQ (sprites.size(), 3u);
    // Age (low 8 bits), pitch, pressure and brightness × 200, each cut to an integer, in the colour's bytes.
    EXPECT_EQ (sprites[0].colour, (uint32_t) (300 & 0xff) | 50u << 8 | 120u << 16 | 50u << 24);
    EXPECT_EQ (sprites[1].colour, 3u | 64u << 8 | 80u << 16 | 100u << 24);
    EXPECT_EQ (sprites[2].colour, 1u << 16) << "string 4 holds no note: its pressure counts as 1";
    EXPECT_FLOAT_EQ (sprites[0].meter, 1.0f);
}

TEST (LuaPanel, AtMost199CommandsWaitAndAFrameStillRenderingWaitsForTheNextPanelFrame)
{
    Rig rig;
    std::string text = drawing;
    // The 15 is the length of the searched text, so both have to change together.
    text.replace (text.find ("local count = 1"), 15, "local count = 300");
    rig.Build (rig.Write ("Many.lua", text));
    Texture* box = rig.Module().GetScriptTexture (2);
    rig.Frame();
    rig.Block();
    // A colour and a fill, 300 draws, two boxes and a knob: the newest 199 are drawn, all but the knob boxes.
    EXPECT_EQ (rig.Frame ({}, box).size(), 198u);

    // The notes step stamped its frame with the running counter, which the audio step has not yet reset.
    rig.Frame();
    // Runs the two halves of a block separately, with a frame between them. That frame must show
    // nothing, and must not discard the commands either: after the audio step the next frame draws
    // all of them.
    rig.Module().ProcessNotes (&rig.in);
    EXPECT_TRUE (rig.Frame ({}, box).empty());
    rig.Module().Process (nullptr, &rig.in, nullptr);
    EXPECT_EQ (rig.Frame ({}, box).size(), 198u);
}

TEST (LuaPanel, AKnobDragMovesItsParameter)
{
    Rig rig;
    rig.Build (rig.Write ("Knob.lua", drawing));
    auto& module = rig.Module();
    const float before = rig.api.GetParameterValue (0, 1, false);
    // The knob covers (210, 20) to (310, 120), so this point is its centre. The drag is a copy of
    // the press, which keeps the button down, and a negative distance is upward and raises the
    // value.
    MouseState press = At (260, 70);
    press.buttonDown = 1;
    press.pressed = 1;
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragDistanceY = -40;
    for (const MouseState& m : { At (0, 0), press, drag })
    {
        // The knob's area exists only in a frame that draws it, so each mouse state needs a
        // freshly rendered block.
        rig.Block();
        rig.Frame (m);
    }
    EXPECT_GT (rig.api.GetParameterValue (0, 1, false), before + 0.05f);
    EXPECT_FALSE (module.HasError());
}

// Process issues the command in each of two blocks, but the frame after them opens a single
// browser. The second frame has no new block before it and opens none.
TEST (LuaPanel, CommandsOpenTheModuleBrowserOncePerFrame)
{
    Rig rig;
    rig.Build (rig.Write ("Commands.lua", "function Initialize() end\nfunction Process(t, b, n) Command('add') return n end\n"));
    rig.Block();
    rig.Block();
    rig.Frame();
    EXPECT_EQ (rig.launches.browsers, std::vector<int32_t> { 1 });
    rig.Frame();
    EXPECT_EQ (rig.launches.browsers.size(), 1u);
}

TEST (LuaPanel, TouchingTheScriptRebuildsThisModuleAlone)
{
    Rig rig;
    const std::string path = rig.Write ("Touch.lua", drawing);
    rig.Build (path);
    const juce::File file (path);
    // Ten seconds is far more than the resolution of file times, so the change cannot be lost to
    // rounding.
    const auto later = file.getLastModificationTime() + juce::RelativeTime::seconds (10);
    ASSERT_TRUE (file.setLastModificationTime (later));
    int32_t frame = 0;
    while (rig.api.posted.empty() && frame < 200)
    {
        rig.Frame();
        ++frame;
    }
    EXPECT_EQ (rig.api.posted, std::vector<std::string> { "11 (host " + std::to_string (host) + ")" });
    // The counter is raised after the frame is drawn, so a change noticed on frame 60, counting
    // from 0, leaves it at 61.
    EXPECT_EQ (frame, 61) << "the first look falls on frame 60";
    // Long enough for further looks at the file. A change already reported must not be posted
    // again while the module waits to be rebuilt.
    for (int n = 0; n < 130; ++n)
        rig.Frame();
    EXPECT_EQ (rig.api.posted.size(), 1u);
    // An older time is no change; a later one is.
    ASSERT_TRUE (file.setLastModificationTime (later - juce::RelativeTime::seconds (100)));
    for (int n = 0; n < 70; ++n)
        rig.Frame();
    EXPECT_EQ (rig.api.posted.size(), 1u);
    ASSERT_TRUE (file.setLastModificationTime (later + juce::RelativeTime::seconds (10)));
    for (int n = 0; n < 61; ++n)
        rig.Frame();
    EXPECT_EQ (rig.api.posted.size(), 2u);
}

// The header buttons stand at the panel's right edge, x = 400 to 410. The same square toggles: the
// first click shows this host and the second sets the shown host back to 0. With no page beside
// the script, "Code" opens the file and no address.
TEST (LuaPanel, HeaderButtonsMaximiseAndOpenTheScript)
{
    Rig rig;
    const std::string path = rig.Write ("Buttons.lua", drawing);
    rig.Build (path);
    // s = 10: the maximise square at (400, 20), "Code" below it.
    rig.Frame (Click (405, 25));
    EXPECT_EQ (rig.api.shownHostId, host);
    EXPECT_EQ (rig.launches.closings, 1);
    rig.Frame (Click (405, 25));
    EXPECT_EQ (rig.api.shownHostId, 0);
    rig.Frame (Click (405, 35));
    EXPECT_EQ (rig.launches.files, std::vector<std::string> { path });
    EXPECT_TRUE (rig.launches.urls.empty());
}

TEST (LuaPanel, AnAppOpensItsPageAndCannotBeExported)
{
    Rig rig;
    const std::string path = rig.Write ("App.lua", drawing);
    // A page with the script's base name in the same folder is what makes the script an app, so it
    // has to exist before the module is built. The panel is then 2 wide instead of 4.
    rig.folder.GetChild ("App.html").replaceWithText ("<html></html>");
    rig.Build (path);
    auto& module = rig.Module();
    EXPECT_FLOAT_EQ (module.GetPanelSize (0, 0).width, 2.0f);
    // The "Show App" button spans the panel from 0.11 to 0.22 of its height.
    rig.Frame (Click (200, 20 + 30));
    ASSERT_EQ (rig.launches.urls.size(), 1u);
    EXPECT_NE (rig.launches.urls[0].find ("App.html?token=" + WebSocketServer::SessionToken()), std::string::npos)
        << rig.launches.urls[0];

    ArchiveFileTree archive;
    bool ok = true;
    // Only embedding is refused, because the page cannot go into the archive. The same archive
    // without embedding saves normally.
    Saved (module, &archive, true, &ok);
    EXPECT_FALSE (ok);
    EXPECT_EQ (rig.api.messages.back(), "This patch contains external html code which can not be exported in a patch.");
    Saved (module, &archive, false, &ok);
    EXPECT_TRUE (ok);
}

// A page whose script waits for the user's leave: "Show App" and "Allow script" both on its panel.
TEST (LuaPanel, AnAppsScriptCanBeAllowed)
{
    Rig rig;
    // The allowance is recorded for a path and text and can outlast a test. The random comment
    // makes the text new on every run, so the module really has to ask.
    const std::string text = std::string (drawing) + "-- " + juce::Uuid().toString().toStdString() + "\n";
    const std::string path = rig.Write ("Waiting.lua", text, false);
    rig.folder.GetChild ("Waiting.html").replaceWithText ("<html></html>");
    rig.Build (path);
    EXPECT_TRUE (rig.Module().AwaitsAllowance());
    // No server is started while the script waits for leave.
    EXPECT_EQ (rig.Module().GetServer(), nullptr);
    EXPECT_FLOAT_EQ (rig.Module().GetPanelSize (0, 0).width, 2.0f);
    rig.Frame();
    EXPECT_TRUE (rig.api.posted.empty());
    rig.Frame (Click (210, 120));
    EXPECT_EQ (rig.api.posted, std::vector<std::string> { "11 (host " + std::to_string (host) + ")" });
    // The click records the leave at once and posts a rebuild, so the module stops waiting before
    // the rebuild has happened.
    EXPECT_FALSE (rig.Module().AwaitsAllowance());
    EXPECT_TRUE (ScriptAllowList::IsAllowed (path, text));
}

// The system's opener drops a file address's query, so the page is reached through one that forwards to it.
TEST (LuaPanel, TheForwardingPageCarriesTheWholeAddress)
{
    TempFolder folder;
    const juce::URL address = juce::URL (folder.GetChild ("My App.html")).withParameter ("token", "abc").withParameter ("x", "<\"&>");
    const juce::File page = PanelLauncher::WriteForwardingPage (address, folder.GetFolder());
    ASSERT_TRUE (page.existsAsFile());
    const juce::String text = page.loadFileAsString();
    // The ampersand has to be replaced first. Otherwise those of the entities put in by the later
    // steps would be escaped again, turning &quot; into &amp;quot;.
    const juce::String target = address.toString (true).replace ("&", "&amp;").replace ("\"", "&quot;")
                                    .replace ("<", "&lt;").replace (">", "&gt;");
    EXPECT_TRUE (text.contains ("http-equiv=\"refresh\" content=\"0; url=" + target + "\"")) << text;
    EXPECT_TRUE (target.contains ("token=abc")) << target;
    // A raw quote or angle bracket inside the attribute would end it early and cut the address
    // short.
    EXPECT_FALSE (text.fromFirstOccurrenceOf ("url=", false, false).upToFirstOccurrenceOf ("\">", false, false).containsAnyOf ("<>\""));
}

TEST (LuaPanel, StateNamesTheScriptVersionAndMaximisedPanel)
{
    Rig rig;
    const std::string path = rig.Write ("State.lua", drawing);
    rig.Build (path);
    auto& module = rig.Module();
    EXPECT_FLOAT_EQ (module.GetPanelSize (0, 0).width, 4.0f);
    EXPECT_EQ (module.GetDisplayName(), "State.lua");
    EXPECT_EQ (rig.processor->GetCapabilities().ToWord(), uint64_t { 1 } << 9);
    LuaProcessor listed (rig.api, host, {});
    EXPECT_EQ (listed.GetCapabilities().ToWord(), (uint64_t { 1 } << 9) | (uint64_t { 1 } << 24));
    // Without a script, or with one that is gone, the module stays in the patch with its knobs.
    bool ok = false;
    EXPECT_EQ (Saved (*static_cast<LuaModule*> (listed.GetModule()), nullptr, true, &ok), "version : 3.0.79\n");
    EXPECT_TRUE (ok);
    // The file never existed, so there is nothing to embed: the full path is kept, and the save
    // still succeeds although embed is set.
    const std::string gone = rig.folder.GetChild ("Gone.lua").getFullPathName().toStdString();
    LuaProcessor missing (rig.api, host, {}, gone);
    ArchiveFileTree archive;
    EXPECT_EQ (Saved (*static_cast<LuaModule*> (missing.GetModule()), &archive, true, &ok),
               "file : \"" + gone + "\"\nversion : 3.0.79\n");
    EXPECT_TRUE (ok);

    EXPECT_EQ (Saved (module, nullptr, false), "file : \"" + path + "\"\nversion : 3.0.79\n");
    // The maximised line is written only while the shown host is this module's own; the
    // neighbouring id below shows that another maximised module does not count.
    rig.api.shownHostId = host;
    const std::string maximised = Saved (module, nullptr, false);
    EXPECT_EQ (maximised, "file : \"" + path + "\"\nversion : 3.0.79\nmaximized : true\n");
    rig.api.shownHostId = host + 1;
    EXPECT_EQ (Saved (module, nullptr, false).find ("maximized"), std::string::npos);

    const std::string block = "host 6 : Lua\n{\n" + maximised + "}\n";
    TextTreePool pool;
    TextTreeParser parser (block.data(), (int32_t) block.size(), &pool);
    LoadData data;
    data.state = parser.ParseNode (nullptr);
    // The path argument is empty, so the script can come only from the saved state.
    rig.Build ({}, data);
    EXPECT_EQ (rig.Module().GetScriptPath(), path);
    EXPECT_TRUE (rig.Module().WasSavedMaximised());
    EXPECT_FALSE (rig.Module().HasError());
}

TEST (LuaPanel, AnEmbeddedScriptWaitsForTheUsersLeave)
{
    Rig rig;
    // A text no earlier test allowed.
    const std::string text = std::string (drawing) + "-- " + juce::Uuid().toString().toStdString() + "\n";
    const std::string path = rig.Write ("Embedded.lua", text);
    rig.Build (path);
    ArchiveFileTree archive;
    const std::string saved = "host 6 : Lua\n{\n" + Saved (rig.Module(), &archive, true) + "}\n";
    ASSERT_NE (saved.find ("file : \"Embedded.lua\""), std::string::npos) << saved;

    TextTreePool pool;
    TextTreeParser parser (saved.data(), (int32_t) saved.size(), &pool);
    LoadData data;
    data.state = parser.ParseNode (nullptr);
    data.archive = &archive;
    // The copy from the archive asks for leave even though the same text was just built from its
    // own file. Running a block and a frame does not change that; only the click does.
    rig.Build ({}, data);
    EXPECT_TRUE (rig.Module().AwaitsAllowance());
    EXPECT_EQ (rig.Module().GetErrorText(), "Script not allowed: Embedded.lua");
    rig.Block();
    rig.Frame();
    EXPECT_TRUE (rig.api.posted.empty());
    // "Allow script" in the middle of the panel.
    rig.Frame (Click (210, 120));
    EXPECT_EQ (rig.api.posted, std::vector<std::string> { "11 (host " + std::to_string (host) + ")" });
    EXPECT_FALSE (rig.Module().AwaitsAllowance());

    // Built from the same data again, the script now runs, because the leave was recorded. It runs
    // from a path other than the original file.
    rig.Build ({}, data);
    EXPECT_FALSE (rig.Module().HasError()) << rig.Module().GetErrorText();
    EXPECT_NE (rig.Module().GetScriptPath(), path);
    rig.Frame();
    rig.Block();
    EXPECT_EQ (rig.Frame ({}, rig.Module().GetScriptTexture (2)).size(), 3u);
}

// Blocks that run the script make the face's waiting notice go, though the transport stands and so restarts the
// script's time counter every block.
TEST (LuaPanel, TheWaitingNoticeGoesWhileBlocksRunWithTheTransportStopped)
{
    Rig rig;
    rig.Build (rig.Write ("Waiting.lua", drawing));
    rig.Frame();
    EXPECT_EQ (rig.Module().Waiting().Shown(), "Waiting for audio: the script draws its face while audio runs");
    // The counter is still 0 after these blocks, so the notice cannot depend on it growing; a
    // block having run has to be enough.
    for (int block = 0; block < 3; ++block)
    {
        rig.Block();
        rig.Frame();
        EXPECT_EQ (rig.Module().Waiting().Shown(), "") << block;
    }
    EXPECT_EQ (rig.Module().TimeCounter(), 0);
}

TEST (LuaPanel, ThePanelDrawsWhileBlocksRun)
{
    Rig rig;
    rig.Build (rig.Write ("Threads.lua", drawing));
    Texture* box = rig.Module().GetScriptTexture (2);
    std::atomic<bool> running { true };
    std::atomic<int32_t> blocks { 0 };
    // Nothing between here and the join may return early, as an ASSERT would: destroying a thread
    // that has not been joined ends the program.
    std::thread audio ([&] {
        while (running.load())
        {
            rig.Block();
            blocks.fetch_add (1);
        }
    });
    size_t drawn = 0;
    // Draws at least 200 frames and goes on until one has shown a sprite, since a single frame may
    // fall where no finished rendering is waiting.
    for (int frame = 0; frame < 200 || drawn == 0; ++frame)
    {
        const int32_t before = blocks.load();
        drawn += rig.Frame ({}, box).size();
        // Two more finished blocks mean that the second began after this frame's count was taken,
        // so drawing and blocks keep overlapping and the frames cannot run ahead.
        while (blocks.load() < before + 2)
            std::this_thread::yield();
    }
    running.store (false);
    audio.join();
    EXPECT_GT (drawn, 0u);
    EXPECT_FALSE (rig.Module().HasError()) << rig.Module().GetErrorText();
}
