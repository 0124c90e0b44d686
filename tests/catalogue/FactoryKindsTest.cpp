/*
 * Checks how a module is set up and how a failed construction is reported. The first test runs a
 * factory setup against a recording API and follows the knob values, states, help texts, stored
 * defaults and saved state it leaves behind. The second passes kinds whose constructors throw to
 * ConstructModuleKind and compares the error texts, then builds a real kind by its name. The fakes
 * ignore calls for any host but their own, so a wrong host id shows up as a missing value.
 */
#include "modules/catalogue/ModuleKinds.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/SkelmorModule.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/patch/FakeModuleAPI.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
    // One host's knobs, states, help texts and the defaults stored from them.
    class KnobAPI : public FakeModuleAPI
    {
    public:
        PluginHostID GetHostId() override { return 9; }
        ModulationSource* SetParameterValue (int host, int parameter, float value) override
        {
            if (host != 9)
                return nullptr;
            // Which field receives the value depends on the source's kind, so the test sets the
            // kinds before the setup runs. The index is not checked here and must stay below 20.
            StoreModulationValue (sources[(size_t) parameter], value);
            return &sources[(size_t) parameter];
        }
        void SetParameterState (int host, int parameter, int value) override
        {
            if (host == 9)
                states[parameter] = value;
        }
        void SetParameterHelpText (int host, int index, const std::string& text) override
        {
            if (host == 9)
                helpTexts[index] = text;
        }
        void StoreParameterDefaults (int host) override
        {
            // Copies the whole array at the moment of the call, so the defaults show whether the
            // knobs had been written by then.
            if (host == 9)
                defaults = sources;
        }

        std::array<ModulationSource, 20> sources {};
        std::array<ModulationSource, 20> defaults {};
        std::map<int, int> states;
        std::map<int, std::string> helpTexts;
    };

    // Records which saved state it was given.
    class RestoredModule final : public SkelmorModule
    {
    public:
        RestoredModule (ModuleAPI& api, bool readsText) : SkelmorModule (api), acceptsText (readsText) {}

        bool LoadState (const LoadData&) override
        {
            readText = true;
            // Returning false here is what sends the setup on to the binary state.
            return acceptsText;
        }
        bool LoadBinaryState (const void*, int32_t size) override
        {
            binarySize = size;
            return true;
        }

        const bool acceptsText;
        bool readText = false;
        int32_t binarySize = 0;
    };
}

TEST (FactorySetup, KnobsByKindUnclampedThenDefaultsThenTheSavedState)
{
    KnobAPI api;
    api.sources[1].kind = ModulationSource::AttackEnvelope;
    api.sources[2].kind = ModulationSource::FloorKnob;
    api.sources[3].kind = ModulationSource::Controller;
    api.sources[3].value = 0.3f;

    const TextTreeNode node ('b');
    const uint8_t bytes[5] {};
    // The binary state is given as its first byte and its end, so the module should be told a size
    // of 5.
    const LoadData both { &node, nullptr, bytes, bytes + 5 };
    // Not a number marks a knob whose value stays as it is while its state is still set, as for
    // knob 4 below.
    constexpr float leave = std::numeric_limits<float>::quiet_NaN();

    RestoredModule module (api, false);
    module.RunFactorySetup ({ { 0, 1.5f, 3, "Loud" }, { 1, -0.25f }, { 2, 0.75f, 4 }, { 3, 0.9f }, { 4, leave, 8 } },
                           both);
    EXPECT_EQ (api.sources[0].value, 1.5f);
    // 1.5 and -0.25 lie outside 0 to 1 and must arrive unchanged. Each kind has its own target:
    // the plain knob's value and ceil, the envelope's x1, the floor knob's floor. The controller
    // keeps its 0.3 although the setup offers 0.9.
    EXPECT_EQ (api.sources[0].ceil, 1.5f);
    EXPECT_EQ (api.sources[1].x1, -0.25f);
    EXPECT_EQ (api.sources[2].floor, 0.75f);
    EXPECT_EQ (api.sources[3].value, 0.3f);
    // A stored NaN would fail here, since it equals nothing, itself included.
    EXPECT_EQ (api.sources[4].value, 1.0f);
    // The whole map is compared, so knobs 1 and 3, which were given no state, must not have been
    // written at all.
    EXPECT_EQ (api.states, (std::map<int, int> { { 0, 3 }, { 2, 4 }, { 4, 8 } }));
    EXPECT_EQ (api.helpTexts, (std::map<int, std::string> { { 0, "Loud" } }));
    EXPECT_EQ (api.defaults[0].value, 1.5f);
    EXPECT_EQ (api.defaults[1].x1, -0.25f);
    // The text state is tried first; when the module does not take it, the binary state is.
    EXPECT_TRUE (module.readText);
    EXPECT_EQ (module.binarySize, 5);

    RestoredModule reader (api, true);
    reader.RunFactorySetup ({}, both);
    EXPECT_TRUE (reader.readText);
    // Still 0 because an accepted text state ends the restoring; the binary state is not offered
    // as well.
    EXPECT_EQ (reader.binarySize, 0);
}

TEST (FactorySetup, AKindThatThrowsFailsAloneWithAnErrorText)
{
    FakeModuleAPI api;
    SkelmorEngine engine;
    const juce::PluginDescription none;
    const LoadData state;
    const ModuleConstruction arguments { api, engine, 3, state, none };
    // The return type is spelled out because a body that only throws would otherwise be deduced to
    // return void.
    const auto throwing = [] (const ModuleConstruction&) -> std::unique_ptr<VSTHostProcessor>
    {
        throw std::runtime_error ("Halvek Amp needs 44100 or 48000 Hz");
    };

    // The last flag chooses the error's form: true passes the exception's text on as it is, false
    // puts a sentence naming the module before it.
    const ModuleKind reporting { { "Halvek Amp" }, false, throwing, true };
    juce::String error;
    EXPECT_EQ (ConstructModuleKind (reporting, arguments, "Halvek Amp", error), nullptr);
    EXPECT_EQ (error, "Halvek Amp needs 44100 or 48000 Hz");

    // Every other kind fails alone too, out of memory included, with a text that names it.
    const ModuleKind silent { { "Other" }, false, throwing, false };
    error.clear();
    EXPECT_EQ (ConstructModuleKind (silent, arguments, "Other", error), nullptr);
    EXPECT_EQ (error, "The Other module could not be made: Halvek Amp needs 44100 or 48000 Hz");
    // Running out of memory gets fixed wording, since the text a bad_alloc carries differs between
    // standard libraries.
    const auto starving = [] (const ModuleConstruction&) -> std::unique_ptr<VSTHostProcessor> { throw std::bad_alloc(); };
    const ModuleKind hungry { { "Hungry" }, false, starving, false };
    error.clear();
    EXPECT_EQ (ConstructModuleKind (hungry, arguments, "Hungry", error), nullptr);
    EXPECT_EQ (error, "The Hungry module could not be made: not enough memory.");

    // The real row builds its module.
    error.clear();
    EXPECT_NE (CreateModuleByName (api, "Halvek Amp", state, engine, 3, error), nullptr);
    EXPECT_TRUE (error.isEmpty());
}
