/*
 * Drives Pennow1Module through a fake module API and checks its knobs, saved text, selectors,
 * input gain, note output and title click. All modules of a test share the fixture's API object,
 * and knob values are read back from there. The audio tests call Prepare with a rate and a block
 * length, then pass 128-sample blocks to Process and look at the voices in the frame it returns.
 * The last two tests put the analysis on a worker thread, once beside a thread that renders the
 * face and once compared with a module that analyses in the caller.
 */
#include "tests/support/pluck/BowedStrings.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"

#include "modules/framework/AudioBlock.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/cello/Pennow1Module.h"
#include "trackers/highway/DFTModule.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // The module API of one rack place that also answers the plug-in scan.
    class CelloTestAPI : public TavrelTestAPI
    {
    public:
        // The answer comes straight from the fields below, so a test moves the scan from state to
        // state by assigning them.
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text.clear();
            count = pluginCount;
            return scanning;
        }
        // Only counts the request. The scanning flag stays as the test set it, so asking for a
        // scan and having one run can be checked apart.
        void ScanForPlugins (const std::string&, bool) override { ++scansAsked; }

        int32_t pluginCount = 0;
        bool scanning = false;
        int scansAsked = 0;
    };

    // GoogleTest builds a new fixture for each test, so knobs, resets and scan counts do not carry
    // over from one test to the next.
    struct ModuleFixture : ::testing::Test
    {
        // Wraps the lines in a node, parses it and passes the tree to the constructor. Text, pool
        // and parser all end with this call, so the module must take what it needs from the tree
        // while it is being built.
        std::unique_ptr<Pennow1Module> Load (const std::string& lines, bool useWorker = false)
        {
            const std::string text = "cello : Ruskel 3\n{\n" + lines + "\n}\n";
            TextTreePool pool;
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            LoadData state;
            state.state = parser.ParseNode (nullptr);
            EXPECT_NE (state.state, nullptr) << text;
            return std::make_unique<Pennow1Module> (api, useWorker, state);
        }

        // Saves into a buffer and runs that through the text formatter, so the tests compare
        // readable lines.
        std::string Settings (Pennow1Module& module)
        {
            ByteBuffer writer;
            EXPECT_TRUE (module.SaveSettings (writer));
            int32_t depth = 0;
            return FormatIndentedText (writer, depth);
        }

        float Knob (int index) { return api.GetParameterValue (0, index, false); }

        CelloTestAPI api;
    };

    // Two notes together, keys 43 and 52. Both lie within the default range of 36 to 91, so the
    // range hides neither.
    std::vector<float> DoubleStop (int rate)
    {
        return BowedStrings::Play ({ { 0.1, 1.2, 43, 0.5f }, { 0.1, 1.2, 52, 0.4f } }, rate, 1.2, 3).mono;
    }

    // Runs the module over the samples block by block as the player does; answers the most voices of one block.
    int MostVoices (Pennow1Module& module, const std::vector<float>& samples)
    {
        AudioBlock block;
        block.count = 128;
        int most = 0;
        // Only full blocks are played: 300 samples give blocks at 0 and 128, and the last 44 are
        // left out.
        for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        {
            block.SetChannelCount (1);
            // Process applies the input gain to the block in place, so it gets a copy and the
            // caller's samples stay usable for another run.
            std::copy (samples.begin() + (long) first, samples.begin() + (long) first + 128, block.monoPlane->samples);
            block.monoPlane->count = 128;
            SkelmorFrame frame;
            // A null result is a block without a frame; it leaves the maximum as it was.
            if (const SkelmorFrame* out = module.Process (&block, &frame, nullptr))
                most = std::max (most, out->count);
        }
        return most;
    }
}

TEST_F (ModuleFixture, ConstructionSetsKnobsAndInstrument)
{
    api.inputGate = 0.25f;
    // The knob is the gain in dB divided by 20 and held between 0 and 1: 6 dB gives 0.3, -3 dB
    // gives 0 and 25 dB gives 1. The API's gain has to be set before the module is built, since
    // construction is what moves the knob.
    for (const auto& [gain, knob] : { std::pair { 6.0f, 0.3f }, std::pair { -3.0f, 0.0f }, std::pair { 25.0f, 1.0f } })
    {
        api.inputGain = gain;
        Pennow1Module module (api, false, LoadData {});
        EXPECT_FLOAT_EQ (Knob (2), knob) << gain;
    }
    EXPECT_FLOAT_EQ (Knob (1), 1.0f);
    EXPECT_FLOAT_EQ (Knob (6), 0.25f);
    EXPECT_FLOAT_EQ (Knob (8), 0.5f);
    EXPECT_EQ (api.GetParameterState (0, 1), 3);
    EXPECT_EQ (api.instrument, 30);

    Pennow1Module module (api, false, LoadData {});
    // The default range spans 55 semitones, 36 + 55 = 91.
    EXPECT_EQ (module.lowestNote.load(), 36);
    EXPECT_EQ (module.highestNote.load(), 91);
    EXPECT_EQ (module.noteTracker->gateLevel, 0.25f);
}

// Each setting ends its line, so whatever the writer adds next starts a line of its own.
TEST_F (ModuleFixture, SettingsText)
{
    auto module = std::make_unique<Pennow1Module> (api, false, LoadData {});
    // The knob covers 20 dB upwards from -90, so 0.5 is written as -90 + 20 * 0.5 = -80.
    for (const auto& [value, line] : { std::pair { 0.5f, "noise floor :-80\n" }, std::pair { 0.0f, "noise floor :-90\n" },
                                       std::pair { 1.0f, "noise floor :-70\n" } })
    {
        StoreModulationValue (module->sources[BaseTrackerModule::noiseFloorParameter], value);
        EXPECT_EQ (Settings (*module), std::string ("lowest note : 36\n") + line);
    }

    // What is saved loads back.
    module->lowestNoteSelector.DoAction (3);
    // The floor is now saved as -85 and the lowest note as 55. Both differ from the defaults, so a
    // load that fell back to those would fail here.
    StoreModulationValue (module->sources[BaseTrackerModule::noiseFloorParameter], 0.25f);
    const std::string saved = Settings (*module);
    auto loaded = Load (saved);
    EXPECT_EQ (loaded->lowestNote.load(), 55);
    EXPECT_EQ (loaded->highestNote.load(), 100);
    EXPECT_FLOAT_EQ (Knob (8), 0.25f);
}

TEST_F (ModuleFixture, LoadsNoiseFloorAndLowestNote)
{
    struct Case
    {
        const char* lines;
        float floorKnob;
        int lowest;
        int highest;
    };
    // A floor of -50 is ignored and the knob keeps its default 0.5, while -51 is accepted and held
    // at the upper end, -70. A lowest note of 0 or below leaves 36 in place; other notes are held
    // between 23 and 88. The highest note is the lowest plus 55, but at most 100: 28 gives 83, and
    // 48 gives 100 where the sum would be 103.
    for (const auto& c : { Case { "noise floor : -50", 0.5f, 36, 91 }, Case { "noise floor : -51", 1.0f, 36, 91 },
                           Case { "noise floor : -90", 0.0f, 36, 91 }, Case { "noise floor : -110", 0.0f, 36, 91 },
                           Case { "noise floor : -80", 0.5f, 36, 91 }, Case { "lowest note : 0", 0.5f, 36, 91 },
                           Case { "lowest note : -5", 0.5f, 36, 91 }, Case { "lowest note : 48", 0.5f, 48, 100 },
                           Case { "lowest note : 55", 0.5f, 55, 100 }, Case { "lowest note : 10", 0.5f, 23, 78 },
                           Case { "lowest note : 120", 0.5f, 88, 100 }, Case { "lowest note : 28", 0.5f, 28, 83 } })
    {
        auto module = Load (c.lines);
        EXPECT_FLOAT_EQ (Knob (8), c.floorKnob) << c.lines;
        EXPECT_EQ (module->lowestNote.load(), c.lowest) << c.lines;
        EXPECT_EQ (module->highestNote.load(), c.highest) << c.lines;
    }

    Pennow1Module module (api, false, LoadData {});
    // LoadState reports a state without a tree as not loaded, although the constructor accepts the
    // same empty state and keeps its defaults.
    EXPECT_FALSE (module.LoadState (LoadData {}));
}

TEST_F (ModuleFixture, Reels)
{
    Pennow1Module module (api, false, LoadData {});
    auto& range = module.lowestNoteSelector;
    EXPECT_EQ (range.ItemText (range.Current()), "C2 CELLO");
    struct Case
    {
        const char* item;
        int lowest;
        int highest;
    };
    // The rows stand in the selector's order. The loop runs to the selector's own count, so an
    // item added there needs its row here.
    const Case cases[] { { "E1 BASS", 28, 83 }, { "C2 CELLO", 36, 91 }, { "C3 VIOLA", 48, 100 }, { "G3 VIOLIN", 55, 100 } };
    for (int32_t i = 0; i < range.Count(); ++i)
    {
        range.DoAction (i);
        EXPECT_EQ (range.ItemText (i), cases[i].item);
        EXPECT_EQ (module.lowestNote.load(), cases[i].lowest);
        EXPECT_EQ (module.highestNote.load(), cases[i].highest);
        // The choice has to reach the API's tuning as well as the module's own range.
        EXPECT_EQ (api.tuning[0], cases[i].lowest);
        EXPECT_EQ (range.Current(), i);
    }
    EXPECT_EQ (range.ItemText (4), "-");
    // No item starts at 40. The selector then shows its first item, not the nearest one, which
    // would be C2 at 36.
    module.lowestNote.store (40);
    EXPECT_EQ (range.ItemText (range.Current()), "E1 BASS");

    auto& voices = module.polyphonySelector;
    EXPECT_EQ (voices.ItemText (voices.Current()), "DUOPHONIC");
    voices.DoAction (0);
    // Changing the polyphony must ask for exactly one reset besides moving the knob.
    EXPECT_EQ (api.resets, std::vector<int> { 1 });
    EXPECT_FLOAT_EQ (Knob (1), 0.0f);
    EXPECT_EQ (voices.ItemText (voices.Current()), "MONOPHONIC");
}

// INPUT GAIN scales mono blocks only when it is not 1, stereo and eight-channel blocks always, six strings never;
// the level is the RMS of the gained block's mono mix.
TEST_F (ModuleFixture, InputGainAndLevel)
{
    Pennow1Module module (api, false, LoadData {});
    struct Case
    {
        int32_t channels;
        float knob;
        float sample;
        float expected;
    };
    // Knob 0.3 is 6 dB, a factor of about 1.995, so 0.25 becomes about 0.499. Knob 1 is 20 dB, a
    // factor of 10, so 0.01 becomes 0.1.
    for (const auto& c : { Case { 1, 0.0f, 0.25f, 0.25f }, Case { 1, 0.3f, 0.25f, 0.25f * std::pow (10.0f, 0.3f) },
                           Case { 2, 0.0f, 0.25f, 0.25f }, Case { 2, 1.0f, 0.01f, 0.1f }, Case { 8, 1.0f, 0.01f, 0.1f } })
    {
        StoreModulationValue (module.sources[BaseTrackerModule::gainParameter], c.knob);
        AudioBlock block;
        block.count = 128;
        block.SetChannelCount (c.channels);
        if (c.channels == 1)
            std::fill_n (block.monoPlane->samples, 128, c.sample);
        else if (c.channels == 2)
        {
            std::fill_n (block.stereoPlane->left, 128, c.sample);
            std::fill_n (block.stereoPlane->right, 128, c.sample);
        }
        else
            std::fill_n (block.eightChannelPlane->pairs[0].left, 128, c.sample);
        SkelmorFrame frame;
        module.Process (&block, &frame, nullptr);
        const float first = c.channels == 1 ? block.monoPlane->samples[0]
                          : c.channels == 2 ? block.stereoPlane->right[0] : block.eightChannelPlane->pairs[0].left[0];
        EXPECT_NEAR (first, c.expected, 1e-6f) << c.channels << " " << c.knob;
        // All samples of a channel are equal, so the RMS is simply the size of the mix. The mix
        // adds the channels without averaging: two at 0.25 give 0.5. With eight channels only one
        // is filled, so the mix equals that one.
        const float mix = c.channels == 2 ? 2.0f * c.expected : c.expected;
        EXPECT_NEAR (module.inputLevel.load(), mix, 1e-5f) << c.channels << " " << c.knob;
    }

    // Without a rate the hop gives nothing and the note summary stays as it was.
    module.configuredRate = 0;
    // The stored count of 1 is a mark: a hop that cleared or rewrote the summary would change it.
    OutputNoteSummary summary;
    summary.count = 1;
    summary.pitch[0] = 50.0f;
    summary.pressure[0] = 3.0f;
    module.noteSummary.Store (summary);
    AudioBlock hop (AudioBlock::none, 256);
    hop.SetChannelCount (1);
    EXPECT_EQ (module.AnalyseHop256 (hop), nullptr);
    EXPECT_EQ (module.noteSummary.Load().count, 1);
}

// A double stop gives two voices, which the face's note summary shows; MONOPHONIC keeps one.
TEST_F (ModuleFixture, PolyphonyChoice)
{
    const auto samples = DoubleStop (44100);
    for (const auto& [choice, voices] : { std::pair { 1, 2 }, std::pair { 0, 1 } })
    {
        // A new module for each choice, so no note of the first run can sound on into the second.
        Pennow1Module module (api, false, LoadData {});
        module.polyphonySelector.DoAction (choice);
        StoreModulationValue (module.sources[BaseTrackerModule::gateParameter], 0.14f);
        module.Prepare (false, 44100, 128);
        // This compares the maximum over the whole run. For MONOPHONIC it therefore shows that no
        // block held two voices, while for the other choice one block with two is enough.
        EXPECT_EQ (MostVoices (module, samples), voices) << choice;
        EXPECT_GT (module.noteSummary.Load().count, 0);
    }
}

// The title opens the tracker selector once plug-ins are known, asks for a scan before, and waits while one runs.
TEST_F (ModuleFixture, TitleClickOpensTheTrackerSelector)
{
    Pennow1Module module (api, false, LoadData {});
    ViewRecordingComponent component;
    const Sprite panel { 0.0f, 0.0f, 200.0f, 400.0f };
    MouseState click;
    click.clicked = 1;
    click.x = 100;
    click.y = 20;

    // No plug-in is known and no scan is running, so the click asks for one and opens nothing.
    module.Render (panel, click, component);
    EXPECT_EQ (api.scansAsked, 1);
    EXPECT_TRUE (component.opened.empty());

    // Three plug-ins are known already, yet the running scan still holds the selector back, and
    // the click must not ask for a second scan.
    api.scanning = true;
    api.pluginCount = 3;
    module.Render (panel, click, component);
    EXPECT_EQ (api.scansAsked, 1);
    EXPECT_TRUE (component.opened.empty());

    api.scanning = false;
    module.Render (panel, click, component);
    // Stops the test here if nothing was opened, because the next line reads the first entry.
    ASSERT_EQ (component.opened.size(), 1u);
    EXPECT_EQ (component.opened[0].first, 5);

    // The same click lower on the panel misses the title, so the count of opened views stays at 1.
    click.y = 60;
    module.Render (panel, click, component);
    EXPECT_EQ (component.opened.size(), 1u);
}

// The worker analyses while the face reads the meters and the reel moves the range: nothing is shared but whole
// words, and no hop waits for the face.
TEST_F (ModuleFixture, WorkerAndFaceMeet)
{
    // The flag is static and outlives this test, so it is set before the module exists and cleared
    // again once the module is gone.
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    const auto samples = DoubleStop (48000);
    auto module = std::make_unique<Pennow1Module> (api, true, LoadData {});
    module->Prepare (false, 48000, 128);
    std::atomic<bool> running { true };
    // The thread uses the module and the flag by reference, so it must be joined before the module
    // is reset. No ASSERT may stand between here and the join: it would return with the thread
    // still joinable, and destroying that ends the program.
    std::thread face ([&] {
        ViewRecordingComponent component;
        MouseState still;
        int item = 0;
        while (running.load())
        {
            module->Render ({ 0.0f, 0.0f, 200.0f, 400.0f }, still, component);
            // Switches between the first two items, with lowest notes 28 and 36, while the audio
            // is being analysed.
            module->lowestNoteSelector.DoAction (item++ % 2);
        }
    });
    MostVoices (*module, samples);
    running.store (false);
    face.join();
    EXPECT_EQ (module->GetMode(), ThreadedSkelmorModule::workerMode);
    EXPECT_FALSE (module->WorkerFailed());
    module.reset();
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);
}

namespace
{
    // Reports an offline host and ignores listeners, as the test hands its blocks to Process
    // directly.
    class OfflineRender final : public DedicatedInputSource
    {
    public:
        void SetDedicatedInputListener (DedicatedAudioInput*) override {}
        void RemoveDedicatedInputListener (DedicatedAudioInput*) override {}
        bool IsNonRealtime() const override { return true; }
    };

    // The keys of each block's frame, the blocks played as fast as the caller can.
    std::vector<std::vector<int>> KeysPerBlock (Pennow1Module& module, const std::vector<float>& samples)
    {
        std::vector<std::vector<int>> keys;
        AudioBlock block;
        block.count = 128;
        for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        {
            block.SetChannelCount (1);
            std::copy (samples.begin() + (long) first, samples.begin() + (long) first + 128, block.monoPlane->samples);
            block.monoPlane->count = 128;
            SkelmorFrame frame;
            // The entry is added before Process runs and stays empty when there is no frame, so
            // entry n belongs to block n in both lists that are compared.
            auto& these = keys.emplace_back();
            if (const SkelmorFrame* out = module.Process (&block, &frame, nullptr))
                for (int v = 0; v < out->count; ++v)
                    these.push_back (out->voices[v].key);
        }
        return keys;
    }
}

// Rendered offline, far faster than real time, the worker's tracker hears every hop in its block: it sends what the
// tracker sends that analyses in the block, block for block, where its worker used to drop the hops it could not keep
// up with and lose the notes.
TEST_F (ModuleFixture, RenderedOfflineEveryHopIsAnalysedInItsBlock)
{
    const auto samples = DoubleStop (48000);
    // Declared before the module that receives its address, so it is destroyed after it.
    OfflineRender offline;
    auto worker = std::make_unique<Pennow1Module> (api, true, LoadData {}, &offline);
    worker->Prepare (false, 48000, 128);
    // If this module analysed in the caller too, the comparison below would show nothing about the
    // worker.
    ASSERT_EQ (worker->GetMode(), ThreadedSkelmorModule::workerMode);
    auto inThread = std::make_unique<Pennow1Module> (api, false, LoadData {});
    inThread->Prepare (false, 48000, 128);
    const auto heard = KeysPerBlock (*worker, samples);
    const auto expected = KeysPerBlock (*inThread, samples);
    EXPECT_EQ (heard, expected);
    // Two modules that found no notes would also compare equal, so at least one block must carry
    // both keys.
    EXPECT_TRUE (std::any_of (expected.begin(), expected.end(), [] (const auto& keys) { return keys.size() == 2; }));
    worker->Shutdown();
    inThread->Shutdown();
}
