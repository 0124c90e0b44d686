/*
 * Checks how a Tavrel2Module takes its settings from interface preferences, saved text and knobs,
 * and what it hands on to the analysis. The tests share one pattern: set values on the test API,
 * construct a module or call Process, then read the knobs back through the API and the derived
 * values through the module's getters. Because the constructor writes the knobs, preferences have
 * to be set before it and knob values stored after it. The selector tests go the other way, from a
 * menu choice to the knob or tuning preference behind it.
 */
#include "tests/tracker_modules/TavrelTestAPI.h"

#include "shell/engine/SkelmorEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "trackers/modules/Tavrel2Module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace
{
    struct SettingsFixture : ::testing::Test
    {
        // Wraps the lines in a tracker node, parses it and constructs a module from the result.
        // The text, pool and parser are locals, so the module has to take what it needs from the
        // tree inside its constructor. A failed parse is reported with EXPECT_NE, since a fatal
        // assertion can't be used in a function that returns a value.
        std::unique_ptr<Tavrel2Module> Load (const std::string& lines)
        {
            const std::string text = "tavrel : Tavrel 3\n{\n" + lines + "\n}\n";
            TextTreePool pool;
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            const TextTreeNode* root = parser.ParseNode (nullptr);
            EXPECT_NE (root, nullptr) << text;
            LoadData state;
            state.state = root;
            return std::make_unique<Tavrel2Module> (api, engine, state);
        }

        float Knob (int index) { return api.GetParameterValue (0, index, false); }

        // A module made in a test body is destroyed before these members, so the API and engine it
        // was given outlive it.
        TavrelTestAPI api;
        SkelmorEngine engine;
    };
}

TEST_F (SettingsFixture, ConstructionSetsKnobsHelpAndPreferences)
{
    // The preference is in decibels and the knob covers 20 of them, so 10 / 20 gives the 0.5
    // checked below.
    api.inputGain = 10.0f;
    api.inputGate = 0.3f;
    api.tuning[0] = 38;
    auto module = std::make_unique<Tavrel2Module> (api, engine, LoadData {});

    EXPECT_FLOAT_EQ (Knob (1), 1.0f);
    EXPECT_FLOAT_EQ (Knob (2), 0.5f);
    EXPECT_FLOAT_EQ (Knob (6), 0.3f);
    EXPECT_FLOAT_EQ (Knob (8), 1.0f);
    EXPECT_EQ (api.GetParameterState (0, 1), 3);
    EXPECT_EQ (api.instrument, 10);
    ASSERT_EQ (api.log.size(), 3u);
    // With position 0, rfind can match only at the start, so this tests a prefix and leaves the
    // rest of the help text free.
    EXPECT_EQ (api.log[0].rfind ("help 0 2 'Before boosting the input gain", 0), 0u) << api.log[0];
    EXPECT_EQ (api.log[1].rfind ("help 0 6 'Notes will trigger when the indicator is above the gate.", 0), 0u);
    EXPECT_EQ (api.log[2].rfind ("help 0 8 'Set input gain first.", 0), 0u);

    // The analysis settings follow the knobs from the start.
    EXPECT_EQ (module->GetRequestedModel(), 3);
    EXPECT_EQ (module->GetLowestStringNote(), 38);
    // Knob 0.5 means 10 dB, an amplitude factor of 10^(10/20), about 3.16.
    EXPECT_NEAR (module->GetInputGain(), std::pow (10.0f, 0.5f), 1e-5f);
    // The analysis gets half the knob value: 0.3 becomes 0.15.
    EXPECT_FLOAT_EQ (module->GetGate(), 0.15f);
    EXPECT_FLOAT_EQ (module->GetNoiseFloorDb(), -70.0f);

    // Both ends clamp: 30 dB would put the knob at 1.5 and -5 dB at -0.25.
    for (const auto& [preference, knob] : { std::pair { 30.0f, 1.0f }, std::pair { -5.0f, 0.0f } })
    {
        api.inputGain = preference;
        Tavrel2Module other (api, engine, LoadData {});
        EXPECT_FLOAT_EQ (Knob (2), knob) << preference;
    }
}

// Which saved keys decide the tracking model: "model" over "polyphony" 1 over "bends" "no" over the expressive
// default; and "gate", clamped, into both the interface preference and the GATE knob.
TEST_F (SettingsFixture, LoadPrecedenceAndClamps)
{
    struct Case
    {
        const char* lines;
        float model;
        // Empty when the lines hold no gate key; the preference set before loading must then
        // survive and reach the knob.
        std::optional<float> gate;
    };
    // Key order doesn't matter, and names match exactly: "No", "ry20" and "RY20 " with a trailing
    // space count as unknown. An unknown model name doesn't end the search, so "Expressive" with
    // bends "no" still gives 0.5. Of two gate keys the last wins, and a gate that isn't a number
    // becomes 0 instead of keeping the preference.
    const Case cases[] = {
        { "", 1.0f, {} },
        { "model : RY20\npolyphony : 1", 0.5f, {} },
        { "polyphony : 1\nmodel : RY30", 1.0f, {} },
        { "polyphony : 1", 0.0f, {} },
        { "polyphony : 2", 1.0f, {} },
        { "bends : no", 0.5f, {} },
        { "bends : \"no\"", 0.5f, {} },
        { "bends : No", 1.0f, {} },
        { "polyphony : 1\nbends : no", 0.0f, {} },
        { "model : Monophonic", 0.0f, {} },
        { "model : ry20", 1.0f, {} },
        { "model : \"RY20 \"", 1.0f, {} },
        { "model : Expressive\nbends : no", 0.5f, {} },
        { "gate : 0.4", 1.0f, 0.4f },
        { "gate : 1.7", 1.0f, 1.0f },
        { "gate : -3", 1.0f, 0.0f },
        { "gate : 0.4\ngate : 0.2", 1.0f, 0.2f },
        { "gate : high", 1.0f, 0.0f },
        { "gate : nan", 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lines);
        // Loading a gate overwrites this preference, so it is put back for each case; otherwise
        // 1.0 from the 1.7 case would leak into the next one.
        api.inputGate = 0.3f;
        auto module = Load (c.lines);
        EXPECT_FLOAT_EQ (Knob (1), c.model);
        EXPECT_FLOAT_EQ (api.inputGate, c.gate.value_or (0.3f));
        EXPECT_FLOAT_EQ (Knob (6), c.gate.value_or (0.3f));
        EXPECT_EQ (module->GetRequestedModel(), Tavrel2Module::ModelFromKnob (c.model));
    }
}

TEST_F (SettingsFixture, LoadingWithoutStateAnswersFalseAndChangesNothing)
{
    Tavrel2Module module (api, engine, LoadData {});
    // Differs from the constructor's 1.0, so a load that put the default back would show.
    StoreModulationValue (api.sources[1], 0.5f);
    EXPECT_FALSE (module.LoadState (LoadData {}));
    EXPECT_FLOAT_EQ (Knob (1), 0.5f);
}

TEST_F (SettingsFixture, SavesModelByKnobAndGatePreferenceAndReadsThemBack)
{
    struct Case
    {
        float knob;
        const char* model;
    };
    // The values sit around the switching points at 0.25 and 0.75. Only the model's name is saved,
    // so 0.24 is written as "Monophonic" and comes back as 0.0; the round trip is therefore
    // compared by model and not by knob.
    for (const Case c : { Case { 0.0f, "Monophonic" }, Case { 0.24f, "Monophonic" }, Case { 0.5f, "RY20" },
                          Case { 0.74f, "RY20" }, Case { 0.75f, "RY30" }, Case { 1.0f, "RY30" } })
    {
        SCOPED_TRACE (c.knob);
        std::string text;
        {
            api.inputGate = 0.25f;
            Tavrel2Module module (api, engine, LoadData {});
            // Stored after construction, because the constructor sets this knob itself.
            StoreModulationValue (api.sources[1], c.knob);
            ByteBuffer saved;
            EXPECT_TRUE (module.SaveState (saved, nullptr, false));
            int32_t depth = 0;
            text = FormatIndentedText (saved, depth);
        }
        EXPECT_EQ (text, std::string ("model : ") + c.model + "\ngate : 0.25\n");

        // Moves the preference away from the saved value, so the 0.25 expected below can come only
        // from the text.
        api.inputGate = 0.9f;
        auto restored = Load (text);
        EXPECT_EQ (restored->GetRequestedModel(), Tavrel2Module::ModelFromKnob (c.knob));
        EXPECT_FLOAT_EQ (api.inputGate, 0.25f);
    }
}

TEST (Tavrel2ModuleSelectors, ItemsChoicesAndCurrentItems)
{
    TavrelTestAPI api;
    SkelmorEngine engine;
    Tavrel2Module module (api, engine, LoadData {});

    Tavrel2Module::PolyphonySelector models (module);
    EXPECT_EQ (models.Count(), 3);
    // Shifted by one, so that index -1 and index 3, just outside the three items, can be checked
    // for the "-" placeholder.
    const char* modelTexts[] = { "-", "Monophonic", "No Bends", "Expressive", "-" };
    for (int i = -1; i <= 3; ++i)
        EXPECT_EQ (models.ItemText (i), modelTexts[i + 1]) << i;

    // A cable or modulation on parameter 1 is reset before the choice is stored.
    api.sources[1].kind = ModulationSource::Sine;
    models.DoAction (1);
    EXPECT_EQ (api.resets, std::vector<int> { 1 });
    EXPECT_EQ (api.sources[1].kind, ModulationSource::Scalar);
    EXPECT_FLOAT_EQ (api.GetParameterValue (0, 1, false), 0.5f);
    // The current item is the model number minus one, using the same switching points as the
    // analysis: 0.3 already counts as item 1.
    for (const auto& [knob, item] : { std::pair { 0.0f, 0 }, std::pair { 0.3f, 1 }, std::pair { 0.5f, 1 },
                                      std::pair { 0.8f, 2 }, std::pair { 1.0f, 2 } })
    {
        StoreModulationValue (api.sources[1], knob);
        EXPECT_EQ (models.Current(), item) << knob;
    }

    Tavrel2Module::StringTuningSelector strings (module);
    EXPECT_EQ (strings.Count(), 5);
    // Item 0 is note 36, C2. Names go on past the five offered items up to 35, which is note 71,
    // B4; beyond that, and below 0, the text is "-".
    for (const auto& [item, text] : { std::pair { 0, "C2" }, std::pair { 1, "C#2" }, std::pair { 3, "D#2" },
                                      std::pair { 4, "E2" }, std::pair { 35, "B4" }, std::pair { 36, "-" },
                                      std::pair { -1, "-" } })
        EXPECT_EQ (strings.ItemText (item), text) << item;
    // A preference outside the offered notes shows the nearest item: 33 is treated as 36, item 0,
    // and 43 as 40, item 4.
    for (const auto& [preference, item] : { std::pair { 33, 0 }, std::pair { 36, 0 }, std::pair { 38, 2 },
                                            std::pair { 43, 4 } })
    {
        api.tuning[0] = preference;
        EXPECT_EQ (strings.Current(), item) << preference;
    }
    // The item is clamped to 0 to 4 before 36 is added, so 9 stores note 40 and -1 stores 36.
    for (const auto& [item, note] : { std::pair { 3, 39 }, std::pair { -1, 36 }, std::pair { 9, 40 } })
    {
        strings.DoAction (item);
        EXPECT_EQ (api.tuning[0], note) << item;
    }
}

// The knobs as the host thread reads them once per block.
TEST (Tavrel2ModuleKnobs, ModelLowestStringGainGateAndNoiseFloor)
{
    TavrelTestAPI api;
    SkelmorEngine engine;
    Tavrel2Module module (api, engine, LoadData {});
    // Process without an audio block is enough to take over the knobs and the tuning, so each
    // check below follows one such call.
    const auto read = [&] { module.Process (nullptr, nullptr, nullptr); };

    for (const auto& [knob, model] : { std::pair { 0.0f, 1 }, std::pair { 0.24f, 1 }, std::pair { 0.26f, 2 },
                                       std::pair { 0.74f, 2 }, std::pair { 0.75f, 3 }, std::pair { 1.0f, 3 } })
    {
        StoreModulationValue (api.sources[1], knob);
        read();
        EXPECT_EQ (module.GetRequestedModel(), model) << knob;
    }
    for (const auto& [preference, note] : { std::pair { 30, 36 }, std::pair { 36, 36 }, std::pair { 37, 37 },
                                            std::pair { 40, 40 }, std::pair { 45, 40 } })
    {
        api.tuning[0] = preference;
        read();
        EXPECT_EQ (module.GetLowestStringNote(), note) << preference;
    }

    StoreModulationValue (api.sources[2], 0.0f);
    StoreModulationValue (api.sources[6], 1.0f);
    StoreModulationValue (api.sources[8], 0.0f);
    read();
    // Exact, since ten to the power 0 is 1: a gain knob at zero must leave the input unchanged.
    EXPECT_EQ (module.GetInputGain(), 1.0f);
    EXPECT_FLOAT_EQ (module.GetGate(), 0.5f);
    // Knob 0 gives -90 dB and knob 1, checked after construction above, gives -70 dB.
    EXPECT_FLOAT_EQ (module.GetNoiseFloorDb(), -90.0f);
    StoreModulationValue (api.sources[2], 1.0f);
    read();
    EXPECT_NEAR (module.GetInputGain(), 10.0f, 1e-5f);
}
