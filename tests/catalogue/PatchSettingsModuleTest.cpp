/*
 * Drives the patch settings module through a recording API, an engine of its own and state text,
 * then reads back what the module wrote to each. Rig either builds a module from state lines or
 * loads lines into the one it has, and Save turns the module's written state into text that Rig
 * and Load accept again. Tests set engine values, raw parameter values or cables from the driver
 * host first, then run Block, because the module answers parameters and cables there. Tempo
 * travels between the engine as whole beats and parameter 0 as a fraction of 300.
 */
#include "modules/catalogue/PatchSettingsModule.h"
#include "modules/framework/LoadedValueReport.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // The patch settings slot's host, with the rows, transport and command services the module reaches.
    class SettingsAPI : public CabledModuleAPI
    {
    public:
        // The host whose parameters are the own array; cables made in the tests end here and start
        // at driverHost.
        static constexpr int ownHost = 34;

        SettingsAPI() : CabledModuleAPI (ownHost) {}

        int32_t GetPatchState() override { return rows; }
        void SetPatchState (int value) override { rows = value; }
        void RequestTransport (int request) override { transportRequests.push_back (request); }
        void RequestPatchLoad (PatchLoadRequest request) override { patchLoads.push_back (request); }

        // Held exactly as set, even below 0 or above 3, so that tests see how the module itself
        // treats such values.
        int32_t rows = 2;
        // Requests are only recorded and nothing starts or stops, so a test sets timing.playing
        // itself when the transport is to follow.
        std::vector<int> transportRequests;
        std::vector<PatchLoadRequest> patchLoads;
    };

    // A module on its own API and engine, built from an optional state text (the lines inside the module's block).
    struct Rig
    {
        // The work sits in Build because a fatal gtest assertion returns from its function, which
        // a constructor does not allow.
        explicit Rig (const std::string& stateLines = {}) { Build (stateLines); }

        // Destroys the old module before making another on the same API and engine, so values a
        // test stored there beforehand are what the new module starts from. Empty lines leave
        // data.state null; lines that fail to parse end the call with no module.
        void Build (const std::string& stateLines)
        {
            module.reset();
            LoadData data;
            if (! stateLines.empty())
            {
                data.state = Parse (stateLines);
                ASSERT_NE (data.state, nullptr) << stateLines;
            }
            module = std::make_unique<PatchSettingsModule> (api, engine, data);
        }

        // Wraps the lines in a block as a patch holds them. The closing brace follows directly, so
        // nonempty lines must end in a line break. The text and the node pool are members and
        // outlive this call, but the next call overwrites the text, so use the returned node
        // before parsing again.
        const TextTreeNode* Parse (const std::string& stateLines)
        {
            text = "\"Settings\" : Patch\n{\n" + stateLines + "}";
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            return parser.ParseNode (nullptr);
        }

        // Keeps the existing module, unlike Build, so a test can change the engine between
        // construction and loading.
        bool Load (const std::string& stateLines)
        {
            LoadData data;
            data.state = Parse (stateLines);
            return module->LoadState (data);
        }

        // The result has no surrounding block, which is why it can go straight back into Parse. A
        // failed save is reported without ending the test, since a function returning a string
        // cannot use a fatal assertion.
        std::string Save()
        {
            ByteBuffer writer;
            EXPECT_TRUE (module->SaveSettings (writer));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        void Block() { module->Process (nullptr, nullptr, nullptr); }

        // The module is declared last, so it is destroyed first, while the API and engine it was
        // built on still exist.
        SettingsAPI api;
        SkelmorEngine engine;
        TextTreePool pool;
        std::string text;
        std::unique_ptr<PatchSettingsModule> module;
    };

    // The writer pads numbers inside blocks with the block's indentation; the parser ignores it.
    std::string TrimLineEnds (const std::string& text)
    {
        // Drops only the spaces directly before a line break: "4  \n}" becomes "4\n}", while
        // spaces at the very end of the text stay.
        std::string trimmed;
        for (const char c : text)
        {
            if (c == '\n')
                while (! trimmed.empty() && trimmed.back() == ' ')
                    trimmed.pop_back();
            trimmed += c;
        }
        return trimmed;
    }

    std::string CableLines (const char* name, int parameter)
    {
        return std::string (name) + " : Cable\n{\n   host : 3\n   parameter : " + std::to_string (parameter) + "\n}\n";
    }
}

TEST (PatchSettingsModule, StartsFromThePublishedTempo)
{
    Rig rig;
    rig.engine.timing.tempo.store (150);
    // A leftover play value must not survive construction: the new module sets it to 0, along with
    // both patch steps, while the tempo becomes 150 / 300 = 0.5.
    rig.api.own[PatchSettingsModule::playParameter].value = 0.8f;
    rig.Build ({});

    EXPECT_EQ (rig.module->tempoSelector.tempo, 150);
    EXPECT_FLOAT_EQ (rig.api.own[0].value, 0.5f);
    for (const int index : { 1, 2, 10 })
        EXPECT_EQ (rig.api.own[(size_t) index].value, 0.0f) << index;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (rig.api.states[(size_t) i], 3) << i;
    EXPECT_EQ (rig.module->GetPanelSize (0, 1).width, 9.0f);
    EXPECT_EQ (rig.module->GetPanelSize (0, 1).colour, 0xff000000u);
}

TEST (PatchSettingsModule, StateTextRoundTripsTempoRowsAndCables)
{
    Rig first;
    first.api.rows = 3;
    first.module->tempoSelector.DoAction (90);
    // Pairs are target first, then source: play is parameter 10, patch up 1 and patch down 2.
    for (const auto& [target, source] : { std::pair { 10, 4 }, { 1, 5 }, { 2, 6 } })
        first.api.ConnectCable (SettingsAPI::driverHost, source, SettingsAPI::ownHost, target);

    const auto saved = first.Save();
    // The writer's order is fixed: tempo, play, rows, patch up, patch down.
    EXPECT_EQ (TrimLineEnds (saved), "BPM : 90\n" + CableLines ("Play", 4) + "Rows : 3\n" + CableLines ("PatchUp", 5)
                          + CableLines ("PatchDown", 6));

    Rig second (saved);
    EXPECT_EQ (second.engine.tempo.load(), 90);
    EXPECT_EQ (second.module->tempoSelector.tempo, 90);
    EXPECT_FLOAT_EQ (second.api.own[0].value, 0.3f);
    EXPECT_EQ (second.api.rows, 3);
    for (const auto& [target, source] : { std::pair { 10, 4 }, { 1, 5 }, { 2, 6 } })
    {
        EXPECT_EQ (second.api.own[(size_t) target].kind, ModulationSource::Cable) << target;
        // Compares addresses, so the loaded cable has to lead to the very driver parameter it was
        // saved from.
        EXPECT_EQ (second.api.own[(size_t) target].target, &second.api.driver[(size_t) source]) << target;
    }
    EXPECT_EQ (second.Save(), saved);

    // A cabled tempo is saved as its cable, not as a number.
    second.api.ConnectCable (SettingsAPI::driverHost, 7, SettingsAPI::ownHost, 0);
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    EXPECT_EQ (TrimLineEnds (second.Save()).rfind (CableLines ("BPM", 7), 0), 0u) << second.Save();
}

TEST (PatchSettingsModule, LoadedTempoIsClampedAndFollowedByTheEngineAndParameter)
{
    struct Case
    {
        const char* value;
        int tempo;
    };
    // Leading digits count and the rest is ignored, so "12abc" gives 12 and "abc" gives 0. The
    // last value is too large for 64 bits and must still end at 300 rather than wrap.
    const Case cases[] = { { "450", 300 }, { "0", 0 },     { "120", 120 }, { "-5", 0 },  { "1", 1 },
                           { "299", 299 }, { "300", 300 }, { "abc", 0 },   { "12abc", 12 },
                           { "99999999999999999999", 300 } };
    for (const auto& c : cases)
    {
        Rig rig;
        // No case expects 77, so a load that leaves the tempo untouched fails.
        rig.engine.tempo.store (77);
        // A tempo is no knob value out of its range: nothing is reported as not taken.
        const LoadedValueReport report;
        ASSERT_TRUE (rig.Load (std::string ("BPM : ") + c.value + "\n"));
        // The streamed part is evaluated only on failure, when there is a first note to read.
        EXPECT_TRUE (report.Notes().empty()) << c.value << ": " << report.Notes().front();
        EXPECT_EQ (rig.engine.tempo.load(), c.tempo) << c.value;
        EXPECT_EQ (rig.module->tempoSelector.tempo, c.tempo) << c.value;
        EXPECT_NEAR (rig.api.own[0].value, c.tempo / 300.0f, 1e-6f) << c.value;
    }

    // A cable is no constant: the tempo stays where it was.
    Rig rig;
    rig.engine.tempo.store (77);
    ASSERT_TRUE (rig.Load (CableLines ("BPM", 2)));
    EXPECT_EQ (rig.api.own[0].kind, ModulationSource::Cable);
    EXPECT_EQ (rig.engine.tempo.load(), 77);

    ASSERT_TRUE (rig.Load ("Rows : abc\n"));
    EXPECT_EQ (rig.api.rows, 0);
    // Without a state node there is nothing to load, and the module answers false.
    EXPECT_FALSE (rig.module->LoadState (LoadData {}));
}

TEST (PatchSettingsModule, SavingBeforeTheNextBlockKeepsTheChosenTempo)
{
    Rig rig;
    rig.engine.timing.tempo.store (120);
    ASSERT_TRUE (rig.Load ("BPM : 90\n"));
    // No block has run since the load, so timing.tempo still says 120; while stopped, the save
    // must take the loaded 90 instead.
    EXPECT_EQ (rig.Save().rfind ("BPM : 90\n", 0), 0u) << rig.Save();

    // While a transport plays, the published tempo (a host's, for instance) is the patch's tempo.
    rig.engine.timing.playing.store (true);
    rig.engine.timing.tempo.store (140);
    EXPECT_EQ (rig.Save().rfind ("BPM : 140\n", 0), 0u) << rig.Save();
}

TEST (PatchSettingsModule, CabledPatchStepsFireOncePerRisingEdge)
{
    const std::pair<int, int> steps[] = { { 1, -1 }, { 2, 1 } };
    for (const auto& [parameter, step] : steps)
    {
        Rig rig;
        // Rises twice, from 0.2 to 0.7 and from 0.3 to 0.8. The 0.9 follows a value that is
        // already high and must not step again.
        const float levels[] = { 0.2f, 0.7f, 0.9f, 0.3f, 0.8f };

        // Not cabled: the same values move nothing.
        for (const float level : levels)
        {
            rig.api.own[(size_t) parameter].value = level;
            rig.Block();
        }
        EXPECT_TRUE (rig.api.patchLoads.empty()) << parameter;

        // The uncabled pass ended on 0.8 and the cabled one begins at 0.2, so its first 0.7 is a
        // rise again.
        rig.api.ConnectCable (SettingsAPI::driverHost, 5, SettingsAPI::ownHost, parameter);
        for (const float level : levels)
        {
            StoreModulationValue (rig.api.driver[5], level);
            rig.Block();
        }
        const PatchLoadRequest expected { PatchLoadRequest::Kind::step, step };
        EXPECT_EQ (rig.api.patchLoads, (std::vector<PatchLoadRequest> { expected, expected })) << parameter;
    }
}

TEST (PatchSettingsModule, PlayParameterRequestsTheTransportUntilItFollows)
{
    Rig rig;
    rig.api.own[10].value = 1.0f;
    for (int i = 0; i < 3; ++i)
        rig.Block();
    // The transport never starts here, so every block asks again; once timing.playing is set, the
    // next block adds no request.
    EXPECT_EQ (rig.api.transportRequests, (std::vector<int> { 1, 1, 1 }));

    rig.engine.timing.playing.store (true);
    rig.engine.timing.beatClock.store (9.5);
    rig.module->ObserveFrame (nullptr);
    EXPECT_DOUBLE_EQ (rig.module->beatPosition.load(), 9.5);
    rig.Block();
    EXPECT_EQ (rig.api.transportRequests.size(), 3u);

    // A half counts as off: with the transport still playing, the module now asks with request 2.
    rig.api.own[10].value = 0.5f;
    rig.Block();
    EXPECT_EQ (rig.api.transportRequests.back(), 2);
}

TEST (PatchSettingsModule, CabledTempoDrivesTheEngineWithoutAllocating)
{
    Rig rig;
    rig.api.ConnectCable (SettingsAPI::driverHost, 7, SettingsAPI::ownHost, 0);
    const std::pair<float, int> cases[] = { { 0.4f, 120 }, { 1.0f, 300 }, { 0.0f, 0 }, { 0.5f, 150 } };
    for (const auto& [level, tempo] : cases)
    {
        StoreModulationValue (rig.api.driver[7], level);
        // The count is cleared after the driver value is stored, and only the block runs inside
        // the marked scope, so the test's own allocations stay out of it.
        AudioThreadAllocations::Reset();
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            rig.Block();
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << level;
        EXPECT_EQ (rig.engine.tempo.load(), tempo) << level;
    }
}

TEST (PatchSettingsModule, SelectorsNameTheirItemsAndApplyChoices)
{
    Rig rig;
    // An item's index is the number of rows it sets, with 0 for zoom; index 4 has no text while
    // the patch has 3 rows or fewer.
    auto& rows = rig.module->rowsSelector;
    EXPECT_EQ (rows.ItemText (0), "Zoom");
    EXPECT_EQ (rows.ItemText (3), "3 Rows");
    EXPECT_EQ (rows.ItemText (4), "");
    rows.DoAction (1);
    EXPECT_EQ (rows.Current(), 1);

    // A patch's own rows above 3 stand as a fifth item, which keeps them; below 0 the rack shows one row.
    rig.api.rows = 4;
    EXPECT_EQ (rows.Count(), 5);
    EXPECT_EQ (rows.ItemText (4), "4 Rows");
    EXPECT_EQ (rows.Current(), 4);
    rows.DoAction (4);
    EXPECT_EQ (rig.api.rows, 4);
    // Choosing a regular item gives up the patch's own 4 rows, and the fifth item disappears with
    // them.
    rows.DoAction (2);
    EXPECT_EQ (rig.api.rows, 2);
    EXPECT_EQ (rows.Count(), 4);
    rig.api.rows = -3;
    EXPECT_EQ (rows.Current(), 1);

    auto& tempo = rig.module->tempoSelector;
    // Tempos 0 to 300 inclusive, each at its own index; a choice of 301 is held at 300.
    EXPECT_EQ (tempo.Count(), 301);
    EXPECT_EQ (tempo.ItemText (120), "120 BPM");
    tempo.DoAction (301);
    EXPECT_EQ (tempo.Current(), 300);
    EXPECT_EQ (rig.engine.tempo.load(), 300);
    // The click only raises a flag; the list itself opens when the panel is next drawn.
    EXPECT_TRUE (tempo.HandleClick());
    EXPECT_TRUE (rig.module->openTempoList.load());
}
