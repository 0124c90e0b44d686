/*
 * Exercises the Tavrel4Module from saved text to drawn knobs, with a scripted library in place of
 * a real model in most tests. Settings flow from preferences or a loaded tree into the API's
 * knobs, and from there into the mode, gain and gate; saving turns them back into text that Load
 * accepts. FaceFixture adds a recording view, renders into it and reads back sprites, meters and
 * click areas. The scripts are shared statically, so the base fixture clears them before each
 * test.
 */
#include "tests/tracker_modules/Tavrel4TestSupport.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"

#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "trackers/modules/Tavrel4Processor.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    struct EntryFixture : ::testing::Test
    {
        EntryFixture()
        {
            // Clears the shared scripts and sets both preferences to 0, so a module made without
            // saved keys starts with gain and gate at zero.
            ScriptedLibrary::Clear();
            api.inputGain = 0.0f;
            api.inputGate = 0.0f;
        }

        // Unlike the text, the pool is a member, so one test can load several states and the
        // parsed trees stay alive until the fixture goes.
        std::unique_ptr<Tavrel4Module> Load (const std::string& lines)
        {
            const std::string text = "tavrel : Tavrel 4\n{\n" + lines + "\n}\n";
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            LoadData state;
            state.state = parser.ParseNode (nullptr);
            EXPECT_NE (state.state, nullptr) << text;
            return std::make_unique<Tavrel4Module> (api, engine, state, ScriptedLibrary::Create);
        }

        // Gives the settings as text in the form Load takes as its lines, which makes round trips
        // possible.
        static std::string Saved (Tavrel4Module& module)
        {
            ByteBuffer writer;
            EXPECT_TRUE (module.SaveSettings (writer));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        float Knob (int index) { return api.GetParameterValue (0, index, false); }

        Tavrel4TestAPI api;
        SkelmorEngine engine;
        TextTreePool pool;
    };
}

TEST_F (EntryFixture, ConstructionSetsKnobsStatesHelpAndTheInstrument)
{
    auto module = Load ("");
    EXPECT_EQ (api.instrument, 10);
    for (const int index : { 0, 1, 2, 6 })
        EXPECT_EQ (api.GetParameterState (0, index), 3) << index;
    ASSERT_EQ (api.log.size(), 3u);
    EXPECT_EQ (api.log[0], "help 0 1 'Choose the guitar tracking model'");
    EXPECT_EQ (api.log[1], "help 0 2 'Boost the tracking input. The ring shows its RMS level after gain, from -60 to 0 "
                           "dBFS.'");
    EXPECT_EQ (api.log[2], "help 0 6 'A detected note can start when its level reaches the pointer. The ring follows "
                           "new notes first. Fully left disables the gate.'");
    // Four keys in a fixed order, each with two decimals, so finer knob positions are rounded when
    // saved.
    EXPECT_EQ (Saved (*module), "enable : 1.00\nmode : 0.00\ninputgain : 0.00\ngate : 0.00\n");
    // Mode 0 means disabled; otherwise it is the chosen model's index plus one, here the first
    // model.
    EXPECT_EQ (module->GetMode(), 1);
    EXPECT_EQ (module->GetInputGain(), 1.0f);
}

TEST_F (EntryFixture, TheGainAndGateStartFromTheInterfacePreferencesClamped)
{
    struct Case
    {
        float gainDb;
        float gate;
        float gainKnob;
        float gateKnob;
    };
    // Gain is decibels over 20, so 10 dB gives 0.5, while 30 and -5 dB clamp to the ends. NaN must
    // become 0 for both knobs, though ordinary comparisons with NaN are false and a plain clamp
    // can let it through.
    for (const Case c : { Case { 30.0f, 0.4f, 1.0f, 0.4f }, Case { -5.0f, 1.5f, 0.0f, 1.0f },
                          Case { 10.0f, -0.2f, 0.5f, 0.0f }, Case { std::nanf (""), std::nanf (""), 0.0f, 0.0f } })
    {
        SCOPED_TRACE (c.gainDb);
        api.inputGain = c.gainDb;
        api.inputGate = c.gate;
        // Constructed without a state, so only the preferences can decide the knobs.
        auto module = std::make_unique<Tavrel4Module> (api, engine, LoadData {}, ScriptedLibrary::Create);
        EXPECT_FLOAT_EQ (Knob (2), c.gainKnob);
        EXPECT_FLOAT_EQ (Knob (6), c.gateKnob);
        EXPECT_NEAR (module->GetInputGain(), std::pow (10.0f, c.gainKnob), 1e-5f);
        // The gate reaches the analysis unscaled, equal to the knob.
        EXPECT_FLOAT_EQ (module->GetGate(), c.gateKnob);
    }
}

TEST_F (EntryFixture, SavedStatesRestoreTheKnobsAndOlderOrDamagedOnesLoadSafely)
{
    struct Case
    {
        const char* name;
        const char* lines;
        float enable, model, gain, gate;
        int mode;
    };
    // A missing key and an unreadable one differ: without an enable key the tracker stays on,
    // while "banana" reads as 0 and turns it off. Numbers out of range go to the nearest end, so
    // mode 7 becomes knob 1 and thus mode 2.
    for (const Case c : {
             Case { "round trip", "enable : 0.00\nmode : 1.00\ninputgain : 0.35\ngate : 0.60", 0.0f, 1.0f, 0.35f, 0.6f, 0 },
             Case { "keys missing keep the defaults", "gate : 0.25", 1.0f, 0.0f, 0.0f, 0.25f, 1 },
             Case { "a state of another tracker", "model : RY20\npolyphony : 1", 1.0f, 0.0f, 0.0f, 0.0f, 1 },
             Case { "values out of range", "mode : 7\ninputgain : -3\ngate : 1e30", 1.0f, 1.0f, 0.0f, 1.0f, 2 },
             Case { "garbled values", "enable : banana\nmode : nan\ngate : { }\ninputgain : Cable { host : x }", 0.0f,
                    0.0f, 0.0f, 0.0f, 0 } })
    {
        SCOPED_TRACE (c.name);
        auto module = Load (c.lines);
        EXPECT_FLOAT_EQ (Knob (0), c.enable);
        EXPECT_FLOAT_EQ (Knob (1), c.model);
        EXPECT_FLOAT_EQ (Knob (2), c.gain);
        EXPECT_FLOAT_EQ (Knob (6), c.gate);
        EXPECT_EQ (module->GetMode(), c.mode);
        // Whatever was loaded, the saved form must be stable: 1e30 is written as 1.00, and loading
        // that must write 1.00 again.
        auto again = Load (Saved (*module));
        EXPECT_EQ (Saved (*again), Saved (*module));
    }

    // "mode" 1 with "enable" 0: a disabled tracker whose reel shows the second model.
    auto module = Load ("mode : 1.00\nenable : 0.00");
    Tavrel4Module::ModelSelector selector (*module);
    // The selector reads the model knob alone, while the mode also takes the enable knob into
    // account.
    EXPECT_EQ (selector.Current(), 1);
    EXPECT_EQ (module->GetMode(), 0);

    // A wired knob is saved as its cable and connected again on load.
    api.cableRecord = &api.sources[6];
    api.cableHost = 12;
    api.cableParameter = 3;
    const std::string wired = Saved (*module);
    EXPECT_NE (wired.find ("gate : Cable\n{\n"), std::string::npos) << wired;
    EXPECT_NE (wired.find ("host : 12"), std::string::npos) << wired;
    // Emptied so that the single cable counted below can have come only from the load.
    api.cables.clear();
    Load (wired);
    ASSERT_EQ (api.cables.size(), 1u);
    EXPECT_EQ (api.cables[0].sourceHost, 12);
    EXPECT_EQ (api.cables[0].targetParameter, 6);
}

TEST_F (EntryFixture, TheModelReelSetsTheModelKnobAndDropsItsModulation)
{
    auto module = Load ("");
    Tavrel4Module::ModelSelector selector (*module);
    ASSERT_EQ (selector.Count(), 2);
    EXPECT_EQ (selector.ItemText (0), "RYN4 Dev v002 (experimental)");
    EXPECT_EQ (selector.ItemText (1), "RYN4 Dev v001 (experimental)");

    // Goes back and forth so that the second and third choices must each change the knob.
    for (const int item : { 1, 0, 1 })
    {
        // The previous choice left a plain value behind, so a modulated source is put back for
        // each round.
        api.sources[1] = ModulationSource {};
        api.sources[1].kind = ModulationSource::Sine;
        api.resets.clear();
        selector.DoAction (item);
        EXPECT_EQ (api.resets, std::vector<int> { 1 });
        EXPECT_EQ (api.sources[1].kind, ModulationSource::Scalar);
        EXPECT_FLOAT_EQ (Knob (1), (float) item);
        EXPECT_EQ (selector.Current(), item);
        // The choice only stores the knob; the mode is checked after the knobs have been read
        // again.
        module->ReadKnobs (true);
        EXPECT_EQ (module->GetMode(), item + 1);
    }
}

namespace
{
    struct FaceFixture : EntryFixture
    {
        // The base class is complete by now, so Load can use its API, engine and pool while this
        // member is being initialised.
        FaceFixture() : module (Load (""))
        {
            module->renderLoop = &loop;
            module->Configure (48000);
        }

        // Draws one pass. Sprites and parameter areas of the previous pass are dropped, but the
        // list of opened selectors isn't, so click tests clear it themselves. The default mouse
        // position lies outside the panel.
        void Render (int x = -1, int y = -1, bool click = false)
        {
            loop.layers[0].clear();
            loop.parameterAreas.clear();
            MouseState mouse;
            mouse.x = x;
            mouse.y = y;
            mouse.clicked = click ? 1 : 0;
            module->Render (panel, mouse, loop);
        }

        // Finds the knob's sprite by its texture and returns its meter. If it wasn't drawn, the
        // test fails and gets -1, which no ring check expects.
        float Ring (int index)
        {
            Render();
            for (const auto& sprite : loop.layers[0])
                if (sprite.texture == module->parameterTextures[index])
                    return sprite.meter;
            ADD_FAILURE() << "knob " << index << " not drawn";
            return -1.0f;
        }

        // Draws one knob at the given value and returns what was recorded. An empty record yields
        // the label "none", since calling back() on an empty vector is undefined.
        KnobTexture::Knob Face (int index, float value)
        {
            StoreModulationValue (api.sources[index], value);
            auto* texture = static_cast<KnobTexture*> (module->parameterTextures[index]);
            texture->knobs.clear();
            module->DrawParameter (index, texture, false);
            return texture->knobs.empty() ? KnobTexture::Knob { "none", "", 0, 0.0f } : texture->knobs.back();
        }

        // Declared before the module, which holds a pointer to it, so it is destroyed after the
        // module.
        ViewRecordingComponent loop;
        std::unique_ptr<Tavrel4Module> module;
        const Sprite panel { 0.0f, 0.0f, 200.0f, 400.0f };
    };
}

TEST_F (FaceFixture, KnobFacesShowGainInDecibelsAndGateInPercent)
{
    struct Case
    {
        int index;
        float value;
        const char* label;
        const char* text;
    };
    // Texts are rounded to whole units: 0.975 of 20 dB is 19.5 and shows as 20 dB, and 0.005 is
    // half a percent and shows as 1%. The pointer keeps the unrounded value.
    for (const Case c : { Case { 2, 0.5f, "INPUT GAIN", "10 dB" }, Case { 2, 0.975f, "INPUT GAIN", "20 dB" },
                          Case { 6, 0.333f, "GATE", "33%" }, Case { 6, 0.005f, "GATE", "1%" } })
    {
        const auto knob = Face (c.index, c.value);
        EXPECT_EQ (knob.label, c.label);
        EXPECT_EQ (knob.valueText, c.text) << c.value;
        EXPECT_FLOAT_EQ (knob.value, c.value);
    }
    EXPECT_EQ (module->GetPanelSize (0, 1).width, 2.0f);
    EXPECT_EQ (module->GetPanelSize (0, 1).colour, 0xff808080u);
}

// The gain ring spans −60..0 dBFS of the input after gain; the gate ring spans the gate's −72..−24 dB of the note
// level, so it meets the pointer where a note may start.
TEST_F (FaceFixture, RingsFollowTheInputAndNoteLevels)
{
    ScriptedLibrary::scripts[0] = { { 16, 100, PitchOnBin (14, 48000) } };
    // The fixture configured the module before this script was set. Going through 44100 makes both
    // calls a real change of rate.
    module->Configure (44100);
    module->Configure (48000);
    // Each level is also the RMS of the hop, because samples of alternating sign and equal size
    // have that size as their RMS. With the gain knob at 0, 0.0316 is -30 dBFS, halfway from -60
    // to 0. Silence has no finite decibel value and must give an empty ring.
    for (const auto& [level, ring] : { std::pair { 0.001f, 0.0f }, std::pair { 0.0316228f, 0.5f },
                                       std::pair { 1.0f, 1.0f }, std::pair { 5.0f, 1.0f }, std::pair { 0.0f, 0.0f } })
    {
        AudioBlock hop (AudioBlock::none, 128);
        hop.SetChannelCount (1);
        for (int i = 0; i < 128; ++i)
            hop.monoPlane->samples[i] = i % 2 == 0 ? level : -level;
        module->AnalyseHop128 (hop);
        EXPECT_NEAR (Ring (2), ring, 1e-4f) << level;
    }

    // No note has started yet, so the gate ring is empty.
    EXPECT_EQ (Ring (6), 0.0f);
    module->Configure (48000);
    // Seventeen hops, each starting 128 samples after the last, so the sine runs on without a jump
    // at the joins.
    for (int h = 0; h <= 16; ++h)
    {
        AudioBlock hop (AudioBlock::none, 128);
        FillSine (hop, 1.0, ScriptedFrequency (PitchOnBin (14, 48000)), 48000, 128 * h);
        module->AnalyseHop128 (hop);
    }
    // Fatal, because the full ring expected next depends on a note having reached this level.
    ASSERT_NEAR (module->GetNoteLevel(), 200.0f, 6.0f);
    EXPECT_NEAR (Ring (6), 1.0f, 0.01f);
}

TEST_F (FaceFixture, AClickOnTheTopTenthOpensTheTrackerSelector)
{
    // The panel is 400 high, so its top tenth covers 0 to 39; 39 still opens the selector and 40
    // doesn't.
    for (const auto& [y, opens] : { std::pair { 5, true }, std::pair { 39, true }, std::pair { 40, false },
                                    std::pair { 300, false } })
    {
        loop.opened.clear();
        Render (100, y, true);
        EXPECT_EQ (loop.opened.size(), opens ? 1u : 0u) << y;
        if (opens && ! loop.opened.empty())
            EXPECT_EQ (loop.opened[0].first, 5);
    }
    loop.opened.clear();
    // The same spot without a click: hovering alone must open nothing.
    Render (100, 5, false);
    EXPECT_TRUE (loop.opened.empty());

    // The reel and both knobs register their areas.
    Render();
    std::vector<int> areas;
    for (const auto& area : loop.parameterAreas)
        areas.push_back (area.parameter);
    // Searches for each index instead of comparing the whole list, so the order and any further
    // areas don't matter.
    for (const int index : { 1, 2, 6 })
        EXPECT_NE (std::find (areas.begin(), areas.end(), index), areas.end()) << index;
}

TEST (Tavrel4Processor, IsTheRackNodeOfTheTracker)
{
    Tavrel4TestAPI api;
    SkelmorEngine engine;
    Tavrel4Processor processor (api, engine, 7, LoadData {});
    EXPECT_EQ (processor.GetName(), "Tavrel 4");
    // GetModule is checked by its dynamic type: the cast gives null if the processor holds another
    // kind of module.
    EXPECT_NE (dynamic_cast<Tavrel4Module*> (processor.GetModule()), nullptr);
}
