// User C++ modules: the SDK held to the rack's own types, the compile step's confinement, and modules compiled with
// the system compiler, loaded, run and reloaded.
#include "common/DataFolder.h"
#include "rack_api/ModulationSource.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/VeskModule.h"
#include "modules/scripting/CppModule.h"
#include "modules/scripting/DeveloperFiles.h"
#include "modules/scripting/UserCodeCompiler.h"
#include "modules/scripting/sdk/VeskSDK.h"
#include "state/LoadData.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>

// The SDK's records are the rack's, byte for byte.
#define SAME_FIELD(type, field) static_assert (offsetof (vesk::type, field) == offsetof (::type, field), #type "::" #field)
// Compared at compile time, so a change made on one side alone stops this build instead of showing
// up as wrong values at run time. An offset also moves when a field ahead of it changes size, so
// the few fields named here guard the ones before them too.
static_assert (sizeof (vesk::SkelmorFrame) == sizeof (SkelmorFrame));
static_assert (sizeof (vesk::SkelmorFrame::Voice) == sizeof (SkelmorFrame::Voice));
SAME_FIELD (SkelmorFrame, voices);
SAME_FIELD (SkelmorFrame, program);
SAME_FIELD (SkelmorFrame, controllers);
SAME_FIELD (SkelmorFrame, msPerStep);
SAME_FIELD (SkelmorFrame, playHead);
SAME_FIELD (SkelmorFrame::Voice, strike);
SAME_FIELD (SkelmorFrame::Voice, pressureHead);
SAME_FIELD (SkelmorFrame::Voice, auxHead);
SAME_FIELD (SkelmorFrame::Voice, harmonics);
static_assert (sizeof (vesk::ModulationSource) == sizeof (ModulationSource));
SAME_FIELD (ModulationSource, inputs);
SAME_FIELD (ModulationSource, noteFrame);
static_assert (sizeof (vesk::Sprite) == sizeof (Sprite));
SAME_FIELD (Sprite, texture);
SAME_FIELD (Sprite, colour);
static_assert (sizeof (vesk::MouseState) == sizeof (MouseState));
SAME_FIELD (MouseState, mouseTaken);
SAME_FIELD (MouseState, heldFrames);
static_assert (sizeof (vesk::KeyEvent) == sizeof (KeyEvent));
static_assert (sizeof (vesk::KeyState) == sizeof (KeyState));
static_assert (sizeof (vesk::RenderLoop) == sizeof (RenderLoop));
// The module base class is compared by size and alignment alone. Reordering its virtual functions
// would change neither figure, so that part of the match rests on the tests that call a compiled
// module slot by slot.
static_assert (sizeof (vesk::VeskModule) == sizeof (VeskModule));
static_assert (alignof (vesk::VeskModule) == alignof (VeskModule));
#undef SAME_FIELD

namespace
{
    // The rack slot given both to the API and to each CppProcessor. The tests expect it back as
    // "host 4" in the probe's header line and as the target of the reload command.
    constexpr int host = 4;

    // Stands in for the rack and records what a module or the compile step does through the API.
    // Only Log and Logged take the lock; shown and posted are plain lists, to be used from the
    // test's own thread.
    class CodeAPI final : public FaceModuleAPI
    {
    public:
        CodeAPI() : FaceModuleAPI (host) {}

        std::string GetSetting (const std::string& key) override
        {
            // The setting is worked out anew at each call, so a test can clear developerMode
            // halfway and the next question gets the new answer. Any other key reads as not set.
            return key == UserCodeCompiler::developerModeSetting && developerMode ? "enabled" : "";
        }
        void Log (const std::string& text, bool) override
        {
            const std::scoped_lock guard (lock);
            logged.push_back (text);
        }
        void ShowMessage (const std::string& text) override { shown.push_back (text); }
        void PostInterfaceCommand (int slot, int kind, const std::string& text) override
        {
            // The slot is added only when it is not 0: the probe's command of kind 8 to slot 0
            // reads "8 probe", while kind 11 without text for slot 4 reads "11 (host 4)". One
            // string comparison thus checks kind, text and target together.
            posted.push_back (std::to_string (kind) + " " + text + (slot != 0 ? "(host " + std::to_string (slot) + ")" : ""));
        }
        // The probe passes null, so "late slot" in the log shows both that the call landed on this
        // function and that its argument came through unchanged.
        void CopyInputAudio (MonoBuffer* buffer) override { logged.push_back (buffer == nullptr ? "late slot" : "?"); }

        bool Logged (const std::string& text)
        {
            const std::scoped_lock guard (lock);
            // Matches a whole line, not a part of one: "observed 1" is not found in "observed 12".
            return std::find (logged.begin(), logged.end(), text) != logged.end();
        }

        bool developerMode = true;
        std::mutex lock;
        std::vector<std::string> logged;
        std::vector<std::string> shown;
        std::vector<std::string> posted;
    };

    // RenderLoop leaves the frame count to its subclasses; the tests need only the layers, into
    // which modules push their sprites.
    struct Loop final : RenderLoop
    {
        int32_t GetFrameCount() const override { return 0; }
    };

    juce::File Developer() { return juce::File (juce::String (ResolveDataFolder ("Developer"))); }

    juce::File WriteSource (const juce::String& name, const std::string& text)
    {
        // Overwrites a file of the same name, so a source left by an earlier run cannot be
        // compiled in place of this text.
        const juce::File file = Developer().getChildFile (name);
        file.replaceWithData (text.data(), text.size());
        return file;
    }

    // Every forwarded slot tells the API it ran, through slots spread over the API's table.
    const char* const probe = R"(
#include "VeskSDK.h"
#include <string>

class Probe final : public vesk::VeskModule
{
public:
    using VeskModule::VeskModule;
    ~Probe() override { api->Log ("destroyed", true); }
    void ObserveFrame (vesk::SkelmorFrame* frame) override { api->Log ("observed " + std::to_string (frame->count), true); }
    vesk::SkelmorFrame* ProcessNotes (vesk::SkelmorFrame* in) override
    {
        out = *in;
        out.msPerStep = 7.5f;
        out.voices[0].pitch[out.voices[0].pitchHead] += 1.0f;
        return &out;
    }
    void DrawHeader (const std::string& title) override
    {
        api->Log ("header " + title + " host " + std::to_string (api->GetHostId()), true);
        api->PostInterfaceCommand (0, 8, "probe");
        api->CopyInputAudio (nullptr);
    }
    void DrawPanel (const vesk::Sprite& area, const vesk::MouseState& mouse, const vesk::KeyState& keys, vesk::RenderLoop& loop) override
    {
        if (texture == nullptr && (texture = api->CreateTexture (1)) != nullptr)
            texture->DrawRectangleIn (0xff00ff00, 0, 0, 1, 1, 0);
        vesk::Sprite wide = area;
        wide.w = 3 * area.w;
        wide.texture = texture;
        wide.meter = (float) keys.events.size() + mouse.heldFrames;
        loop.layers[loop.currentLayer].push_back (wide);
    }

private:
    vesk::SkelmorFrame out;
    vesk::Texture* texture = nullptr;
};

VESK_EXPORT vesk::VeskModule* CreateGuitarScript (vesk::ModuleAPI& api, const vesk::LoadData&) { return new Probe (api); }
VESK_EXPORT void DestroyGuitarScript (vesk::VeskModule* script) { delete script; }
)";

    // What a build left: a null processor with the reason in error, or a processor with the path
    // its library was loaded from. The path is kept so that a test can ask whether the file is
    // still there.
    struct Built
    {
        std::unique_ptr<CppProcessor> processor;
        juce::File library;
        juce::String error;
    };

    Built Build (CodeAPI& api, const juce::File& source)
    {
        Built built;
        // Held until this function returns. The library file is expected to be gone after that, so
        // the processor's constructor has to load it while build is still alive.
        auto build = UserCodeCompiler::Compile (api, source, built.error);
        if (build == nullptr)
            return built;
        built.library = build->library;
        // Two paths go in: the source, by whose file name the module is known and whose saves it
        // watches, and the library that holds the code to run.
        built.processor = std::make_unique<CppProcessor> (api, host, LoadData {}, source.getFullPathName().toStdString(),
                                                          build->library.getFullPathName().toStdString());
        return built;
    }

    // A frame with one voice whose pitch starts equal to its key, so a test reads a module's shift
    // straight off the result: Note (40) through the probe gives 41.
    SkelmorFrame Note (int32_t key)
    {
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 1001, key, false, 0, (float) key, 50.0f, 0.5f);
        return frame;
    }
}

// Takes the shipped example through its whole life: found, allowed, compiled, loaded, run and shut
// down. The test writes neither the example nor the SDK header itself, so both have to be put into
// the Developer folder by the code under test.
TEST (UserCode, TheShippedExampleRaisesNotesByAnOctaveAndLeavesNoLibrary)
{
    CodeAPI api;
    const juce::File source = UserCodeCompiler::FindSource ("Transpose.cpp");
    ASSERT_TRUE (source.existsAsFile());
    EXPECT_TRUE (Developer().getChildFile ("VeskSDK.h").existsAsFile());
    EXPECT_EQ (source.loadFileAsString(), juce::String::fromUTF8 (DeveloperFiles::exampleModule));
    juce::String refusal;
    ASSERT_TRUE (UserCodeCompiler::MayCompile (api, source, refusal)) << refusal;

    Built built = Build (api, source);
    ASSERT_NE (built.processor, nullptr) << built.error;
    EXPECT_EQ (built.processor->GetName(), "Transpose.cpp") << "a saved patch names the source";
    // A loaded library goes on working on POSIX systems after its file is removed, so both the
    // file and its folder can be gone while the script still runs below.
    EXPECT_FALSE (built.library.exists());
    EXPECT_FALSE (built.library.getParentDirectory().exists());
    CppModule& module = built.processor->GetCpp();
    ASSERT_TRUE (module.HasScript());
    SkelmorFrame in = Note (50);
    const SkelmorFrame* out = built.processor->ProcessNotes (&in);
    // A pointer other than the input's shows that the script returned a frame of its own. Key and
    // pitch must both move by twelve semitones, 50 to 62, or the note's name and its sound would
    // disagree.
    ASSERT_NE (out, &in);
    EXPECT_EQ (out->voices[0].key, 62);
    EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 62.0f);
    EXPECT_FLOAT_EQ (module.GetPanelSize (0, 0).width, 9.0f);
    built.processor->Shutdown();
    EXPECT_FALSE (module.HasScript());
    // Without a script the very same pointer comes back, so a module that was shut down still
    // passes notes on and may stay in the chain.
    EXPECT_EQ (built.processor->ProcessNotes (&in), &in);
}

// Calls a compiled module through the host's wrapper and checks each effect in the API's records,
// in the returned frame or in the drawn layer.
TEST (UserCode, EveryForwardedSlotReachesTheModuleAndThePanelIsClipped)
{
    CodeAPI api;
    Built built = Build (api, WriteSource ("Probe.cpp", probe));
    ASSERT_NE (built.processor, nullptr) << built.error;
    CppModule& module = built.processor->GetCpp();
    ASSERT_TRUE (module.HasScript());

    SkelmorFrame in = Note (40);
    const SkelmorFrame* out = module.ProcessNotes (&in);
    EXPECT_FLOAT_EQ (out->msPerStep, 7.5f);
    EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 41.0f);
    module.ObserveFrame (&in);
    EXPECT_TRUE (api.Logged ("observed 1"));
    module.DrawHeader ("Probe");
    EXPECT_TRUE (api.Logged ("header Probe host 4"));
    // One DrawHeader makes three calls into the API: Log, PostInterfaceCommand and CopyInputAudio.
    // If the SDK's table of functions were shifted against the rack's, they would land on other
    // functions and these records would not match.
    EXPECT_EQ (api.posted, std::vector<std::string> { "8 probe" });
    EXPECT_TRUE (api.Logged ("late slot"));

    Loop loop;
    const Sprite panel { 10.0f, 20.0f, 90.0f, 50.0f };
    MouseState mouse;
    mouse.heldFrames = 2;
    KeyState keys;
    keys.events.resize (3);
    // The values are chosen to tell the arguments apart: three key events plus two held frames
    // give meter 5, and three times the panel's width of 90 gives 270, wider than the panel on
    // purpose.
    module.DrawPanel (panel, mouse, keys, loop);
    const auto& layer = loop.layers[0];
    // The probe pushes one sprite; the host adds a clip before it and one after. The first limits
    // drawing to the panel's 90 units, and the last, at least a million wide, lifts that limit
    // again so that whatever is drawn next is not cut.
    ASSERT_EQ (layer.size(), 3u);
    EXPECT_EQ (layer[0].kind, (uint8_t) SpriteKind::Clip);
    EXPECT_FLOAT_EQ (layer[0].w, 90.0f);
    EXPECT_FLOAT_EQ (layer[1].w, 270.0f);
    EXPECT_FLOAT_EQ (layer[1].meter, 5.0f);
    ASSERT_NE (layer[1].texture, nullptr);
    EXPECT_FALSE (layer[1].texture->IsEmpty());
    EXPECT_EQ (layer[2].kind, (uint8_t) SpriteKind::Clip);
    EXPECT_GE (layer[2].w, 1000000.0f);

    // The object goes through the library's own destroy function, before the library closes.
    built.processor.reset();
    // The probe's destructor logs through the API it was given, so the API has to outlive the
    // processor; here it is declared first.
    EXPECT_TRUE (api.Logged ("destroyed"));
}

// Watches the source's modification time through repeated draws. The module only asks for a reload
// with a posted command; the same object goes on drawing throughout the test.
TEST (UserCode, SavingTheSourcePostsOneReloadWithin61Draws)
{
    CodeAPI api;
    const juce::File source = WriteSource ("Reload.cpp", probe);
    Built built = Build (api, source);
    ASSERT_NE (built.processor, nullptr) << built.error;
    CppModule& module = built.processor->GetCpp();
    Loop loop;
    const auto draw = [&] (int times) {
        for (int n = 0; n < times; ++n)
        {
            // Emptied before each draw, or the sprites of several hundred draws would pile up in
            // the layer.
            loop.layers[0].clear();
            module.DrawPanel ({ 0, 0, 100, 100 }, {}, {}, loop);
        }
    };
    // The time is set by hand, ten seconds ahead, so it is newer than the one seen at loading
    // without a wait and whatever the file system's resolution.
    const auto later = source.getLastModificationTime() + juce::RelativeTime::seconds (10);
    ASSERT_TRUE (source.setLastModificationTime (later));
    // The file is looked at on the 61st draw, not on each one: sixty draws post nothing and one
    // more posts the command. The next 200 draws cover three more such rounds and must not post
    // the same save again.
    draw (60);
    EXPECT_TRUE (api.posted.empty());
    draw (1);
    EXPECT_EQ (api.posted, std::vector<std::string> { "11 (host " + std::to_string (host) + ")" });
    draw (200);
    EXPECT_EQ (api.posted.size(), 1u);
    // A time older than the one already posted is no new save. Moving ten seconds past it is, and
    // 61 draws contain one look at the file wherever the count stood.
    ASSERT_TRUE (source.setLastModificationTime (later - juce::RelativeTime::seconds (100)));
    draw (61);
    EXPECT_EQ (api.posted.size(), 1u);
    ASSERT_TRUE (source.setLastModificationTime (later + juce::RelativeTime::seconds (10)));
    draw (61);
    EXPECT_EQ (api.posted.size(), 2u);
}

// Three failures at different depths: a source that does not compile, a compiler that does not
// start, and a library that loads but makes no script. Only the last leaves a processor.
TEST (UserCode, FailuresBuildNothing)
{
    CodeAPI api;
    // A compile error: the compiler's text after "error" names the problem; its whole output is logged.
    Built broken = Build (api, WriteSource ("Broken.cpp", "#include \"VeskSDK.h\"\nint f() { return undefinedName; }\n"));
    EXPECT_EQ (broken.processor, nullptr);
    EXPECT_TRUE (broken.error.contains ("undefinedName")) << broken.error;
    // Compiler output can be of any length, so the text for the user is held to a limit while the
    // log gets the whole.
    EXPECT_LE (broken.error.length(), UserCodeCompiler::maxErrorCharacters);
    bool loggedOutput = false;
    for (const auto& line : api.logged)
        loggedOutput = loggedOutput || line.find ("Broken.cpp") != std::string::npos;
    EXPECT_TRUE (loggedOutput);

    // A compiler that cannot be started.
    juce::String error;
    // The last argument replaces the compiler's command. The source does exist, so starting the
    // compiler is the step that fails.
    EXPECT_EQ (UserCodeCompiler::Compile (api, Developer().getChildFile ("Broken.cpp"), error, "no-such-compiler-here"), nullptr);
    EXPECT_TRUE (api.Logged ("cant run compiler"));

    // A library whose "CreateGuitarScript" makes nothing lets the notes pass and draws nothing.
    Built empty = Build (api, WriteSource ("Empty.cpp", "#include \"VeskSDK.h\"\n"
                                                         "VESK_EXPORT vesk::VeskModule* CreateGuitarScript (vesk::ModuleAPI&, const vesk::LoadData&) { return nullptr; }\n"));
    ASSERT_NE (empty.processor, nullptr) << empty.error;
    CppModule& module = empty.processor->GetCpp();
    // HasLibrary and HasScript differ only in this state, and a null script must not be called:
    // notes come back by the same pointer, and drawing adds not even the clips.
    EXPECT_TRUE (module.HasLibrary());
    EXPECT_FALSE (module.HasScript());
    SkelmorFrame in = Note (45);
    EXPECT_EQ (module.ProcessNotes (&in), &in);
    Loop loop;
    module.DrawPanel ({ 0, 0, 100, 100 }, {}, {}, loop);
    module.DrawHeader ("x");
    EXPECT_TRUE (loop.layers[0].empty());
}

// Each refused file really exists, so the refusal comes from where it lies and not from its
// absence.
TEST (UserCode, OnlyDeveloperModeAndTheDeveloperFolderCompile)
{
    CodeAPI api;
    TempFolder outside;
    const juce::File elsewhere = outside.GetChild ("Elsewhere.cpp");
    elsewhere.replaceWithText ("int x;");
    const juce::File link = Developer().getChildFile ("Link.cpp");
    // A link left behind by a run that stopped early could stand in the way of the new one.
    link.deleteFile();
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, true));

    // Three ways out of the folder: a plain path elsewhere, a link inside that points elsewhere,
    // and a path that climbs out with "..". The link shows that the check has to follow it to its
    // target, though the refusal still names the link.
    const std::pair<juce::File, const char*> refused[] = {
        { elsewhere, "User C++ modules compile only from the Developer folder: Elsewhere.cpp" },
        { link, "User C++ modules compile only from the Developer folder: Link.cpp" },
        { juce::File (Developer().getFullPathName() + "/../Outside.cpp"), "User C++ modules compile only from the Developer folder: Outside.cpp" },
    };
    juce::File (Developer().getParentDirectory().getChildFile ("Outside.cpp")).replaceWithText ("int y;");
    for (const auto& [source, text] : refused)
    {
        juce::String refusal;
        EXPECT_FALSE (UserCodeCompiler::MayCompile (api, source, refusal)) << source.getFullPathName();
        EXPECT_EQ (refusal, text);
    }
    EXPECT_EQ (UserCodeCompiler::FindSource ("Nothing.cpp"), juce::File());

    // The same file passed MayCompile in the first test, so the setting alone makes the
    // difference. FindSource still finds it; only compiling is refused.
    api.developerMode = false;
    juce::String refusal;
    EXPECT_FALSE (UserCodeCompiler::MayCompile (api, UserCodeCompiler::FindSource ("Transpose.cpp"), refusal));
    EXPECT_EQ (refusal, "User C++ modules compile only in developer mode: Transpose.cpp");
    link.deleteFile();
}
