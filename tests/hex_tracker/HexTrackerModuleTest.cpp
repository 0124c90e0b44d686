/*
 * Drives the hex tracker module through a test interface whose settings the tests write and whose
 * records of loads, lines, textures and button texts they read back. The fixture builds a module,
 * with or without saved settings, and the tests then call single hops, the output routing, the
 * queueing of device input or whole threaded blocks on it. Single hops need Configure with a
 * supported rate first; the threaded tests go through Prepare, Process, WaitForAnalysis and
 * Shutdown in that order. Most blocks hold a different constant on each channel, so a value read
 * at the output names the channel it came from.
 */
#include "tests/hex_tracker/HexTestAPI.h"

#include "common/SkelmorQueue.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/ChangeSignal.h"
#include "ui/views/MouseState.h"
#include "trackers/hex/HexTrackerModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <memory>
#include <optional>
#include <thread>

namespace
{
    // Channels lie in left and right pairs, so channel 5 is the right side of pair 2. The index is
    // not checked; callers keep to 0..7.
    float* Channel (MultiChannelBuffer& buffer, int channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    // An eight-channel block whose channel c holds the value c + 1 throughout.
    AudioBlock ChannelNumberedBlock (int count)
    {
        AudioBlock block (AudioBlock::eightChannels, count);
        auto& plane = *block.EightChannelPlane();
        for (int c = 0; c < 8; ++c)
            std::fill (Channel (plane, c), Channel (plane, c) + count, (float) (c + 1));
        return block;
    }

    // Fills the left side alone, and over the whole array whatever count is. The 0.5 matters where
    // the module has to hand on silence: zeros at the output cannot be the input passed through.
    AudioBlock StereoBlock (int count)
    {
        AudioBlock block (AudioBlock::none, count);
        block.SetChannelCount (2);
        std::fill (std::begin (block.stereoPlane->left), std::end (block.stereoPlane->left), 0.5f);
        return block;
    }

    // The module with a signal each time its worker has taken every queued block.
    class WatchedHex final : public HexTrackerModule
    {
    public:
        using HexTrackerModule::HexTrackerModule;

        // The notice merely wakes the waiter; whether the wait ends is decided by the ring being
        // empty. The override has to stay cheap, as it runs each time the module reports its
        // worker idle.
        void WorkerIdle() override { idle.Notify(); }
        // Until the worker has analysed every block it was given.
        bool WaitForAnalysis() { return idle.WaitUntil ([this] { return inputRing.Used() == 0; }); }

    private:
        ChangeSignal idle;
    };

    // GoogleTest builds a new fixture for each test, so settings and records never carry over
    // between tests. Within one test they do: a second Make sees whatever the first module wrote
    // into api.
    struct HexFixture : ::testing::Test
    {
        // The lines become the body of a node in the saved text format and are parsed into the
        // state given to the constructor. Text, pool and parser end with this call, so the saved
        // settings are there to be read during construction and not later.
        std::unique_ptr<WatchedHex> Make (const std::string& lines = {})
        {
            if (lines.empty())
                return std::make_unique<WatchedHex> (api, input, LoadData {});
            const std::string text = "hex : Tavrel 3 HEX\n{\n" + lines + "\n}\n";
            TextTreePool pool;
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            LoadData state;
            state.state = parser.ParseNode (nullptr);
            // EXPECT rather than ASSERT, because the fatal form returns without a value and does
            // not compile in a function that returns one.
            EXPECT_NE (state.state, nullptr) << text;
            return std::make_unique<WatchedHex> (api, input, state);
        }

        float Knob (int index) { return api.GetParameterValue (0, index, false); }

        HexTestAPI api;
        NoDedicatedInput input;
    };
}

TEST_F (HexFixture, ConstructionTakesTheInterfaceSettingsAndDrawsTheNoticeOnce)
{
    struct Case
    {
        float gainDb;
        float gainKnob;
    };
    // The gain knob spans -20 to 20 dB, so its place is (dB + 20) / 40: 0 dB gives 0.5 and 20 dB
    // gives 1. For -30 dB the formula gives -0.25, which is held at 0.
    for (const auto& c : { Case { 0.0f, 0.5f }, Case { 20.0f, 1.0f }, Case { -30.0f, 0.0f } })
    {
        api.inputGain = c.gainDb;
        api.inputGate = 0.4f;
        api.inputDynamics = 0.7f;
        api.buttonTexts.clear();
        // Textures pile up in api over the three cases. Remembering the count limits the search
        // below to those this construction made, otherwise the later cases would count earlier
        // notices again.
        const size_t firstTexture = api.textures.size();
        auto module = Make();

        EXPECT_EQ (api.instrument, 17);
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::noiseFloorParameter), 0.5f);
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::gateParameter), 0.4f);
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::gainParameter), c.gainKnob) << c.gainDb;
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::toleranceParameter), 1.0f);
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::dynamicsParameter), 0.7f);
        // The rate stays 0 until Configure or Prepare sets one.
        EXPECT_EQ (module->sampleRate.load(), 0);

        ASSERT_EQ (api.buttonTexts, (std::vector<std::string> { "CONFIGURE", "" }));
        int notices = 0;
        for (size_t t = firstTexture; t < api.textures.size(); ++t)
            for (const auto* call : api.TextureAt (t)->Find ("DrawText"))
                if (call->text == "NO HEX INPUT!")
                {
                    ++notices;
                    EXPECT_EQ (call->numbers[0], 3.0);
                    EXPECT_EQ (call->numbers[1], 1.0);
                    const auto colours = api.TextureAt (t)->Find ("SetColour");
                    // Stops here when no colour was set, since back() on an empty list is
                    // undefined.
                    ASSERT_FALSE (colours.empty());
                    EXPECT_EQ ((uint32_t) colours.back()->numbers[0], 0xffd9d9d9u) << "grey 217 in the default style";
                }
        EXPECT_EQ (notices, 1);
    }
}

TEST_F (HexFixture, HopAnswersOnlyConfiguredEightChannelHopsOf256)
{
    auto module = Make();
    AudioBlock hex256 = ChannelNumberedBlock (256);
    AudioBlock hex128 = ChannelNumberedBlock (128);
    AudioBlock stereo256 = StereoBlock (256);

    // Set by hand so that a call which leaves the flag alone can be told from one which clears it.
    module->hexInputPresent.store (true);
    EXPECT_EQ (module->AnalyseHop256 (hex256), nullptr) << "before Configure";
    EXPECT_TRUE (module->hexInputPresent.load());

    for (const int rate : { 44100, 48000 })
    {
        module->Configure (rate);
        // Raised again for each rate, so the two refusals below start from the same state: the
        // wrong length must leave it up, the stereo block of the right length must take it down.
        module->hexInputPresent.store (true);
        EXPECT_EQ (module->AnalyseHop256 (hex128), nullptr);
        EXPECT_TRUE (module->hexInputPresent.load()) << "a block of another length changes nothing";
        EXPECT_EQ (module->AnalyseHop256 (stereo256), nullptr);
        EXPECT_FALSE (module->hexInputPresent.load()) << "a 256-sample stereo block is no hex input";

        const SkelmorFrame* frame = module->AnalyseHop256 (hex256);
        ASSERT_NE (frame, nullptr);
        EXPECT_TRUE (module->hexInputPresent.load());
        EXPECT_EQ (frame->flags, 130);
        // The step is one hop in milliseconds, 256 * 1000 / rate: about 5.80 at 44100 and 5.33 at
        // 48000.
        EXPECT_FLOAT_EQ (frame->msPerStep, 256000.0f / (float) rate);
        for (int s = 0; s < HexTrackerModule::stringCount; ++s)
            EXPECT_EQ (module->StringTracker (s)->openNote, api.GetStringTuning (s));
    }

    // The module was working at 48000 just before, so this also shows that an unsupported rate
    // ends the analysis instead of carrying on with the old trackers.
    module->Configure (96000);
    EXPECT_EQ (module->AnalyseHop256 (hex256), nullptr) << "no analysis at other rates";
}

TEST_F (HexFixture, KnobsReachTheStringTrackersEveryHop)
{
    auto module = Make();
    module->Configure (44100);
    AudioBlock block = ChannelNumberedBlock (256);

    struct Case
    {
        float noiseFloor, tolerance, dynamics;
        float floorDb, peakTolerance, dynamicsGain;
    };
    // The floor is -88 + 20 * knob dB, so 0.5 gives -78. The tolerance is knob * knob / 2, so 0.2
    // gives 0.02. Dynamics run from -10 to 10 dB and are turned into a factor: knob 1 is 10 dB, or
    // 10^(10/20) = 3.162, and knob 0 is its inverse, 0.316.
    for (const auto& c : { Case { 0.5f, 1.0f, 0.5f, -78.0f, 0.5f, 1.0f }, Case { 0.0f, 0.2f, 1.0f, -88.0f, 0.02f, 3.1622777f },
                           Case { 1.0f, 0.0f, 0.0f, -68.0f, 0.0f, 0.31622777f } })
    {
        // The values go into the modulation sources with no new Configure between the cases, so
        // the hop itself has to fetch them.
        StoreModulationValue (api.sources[HexTrackerModule::noiseFloorParameter], c.noiseFloor);
        StoreModulationValue (api.sources[HexTrackerModule::toleranceParameter], c.tolerance);
        StoreModulationValue (api.sources[HexTrackerModule::dynamicsParameter], c.dynamics);
        module->AnalyseHop256 (block);
        for (int s = 0; s < HexTrackerModule::stringCount; ++s)
        {
            const auto* tracker = module->StringTracker (s);
            EXPECT_FLOAT_EQ (tracker->noiseFloorDb, c.floorDb);
            EXPECT_NEAR (tracker->peakTolerance, c.peakTolerance, 1e-6f);
            EXPECT_NEAR (tracker->dynamicsGain, c.dynamicsGain, 1e-5f);
            // These four come from settings that none of the three knobs touches and must stay the
            // same in each case.
            EXPECT_EQ (tracker->harmonicSlackHz, 4) << "DEFAULT (X10)";
            EXPECT_FLOAT_EQ (tracker->harmonicWindowFactor, 0.96f);
            EXPECT_TRUE (tracker->octaveCheck);
            EXPECT_EQ (tracker->pairRatioRule, 0);
        }
    }
}

TEST_F (HexFixture, HarmonicPeakTestPassesAlwaysAtToleranceOne)
{
    auto module = Make();
    module->Configure (44100);
    // A silent spectrum beside a full-scale strongest peak: only the tolerance lets it pass.
    auto& tracker = *module->StringTracker (0);
    tracker.strongestPeak = { 200.0f, 1.0f };
    for (const auto& [knob, passes] : { std::pair { 1.0f, true }, std::pair { 0.99f, true }, std::pair { 0.9f, false },
                                        std::pair { 0.0f, false } })
    {
        // The same curve as the tolerance knob. Knob 0.99 gives 0.490 and still passes while 0.9
        // gives 0.405 and fails, so the point where everything passes lies between these two and
        // not exactly at 0.5.
        tracker.peakTolerance = knob * knob / 2.0f;
        for (const float f : { 82.4f, 440.0f, 3000.0f })
            EXPECT_EQ (module->HarmonicPeakTest (tracker, f), passes) << knob << " at " << f;
    }
}

TEST_F (HexFixture, SavedGateAndDynamicsLoadClampedAndStrictly)
{
    struct Case
    {
        const char* lines;
        // No value means that the line must leave the setting as the interface had it.
        std::optional<float> gate;
        std::optional<float> dynamics;
    };
    // Numbers out of range are clamped: 1.70 becomes 1 and -3 becomes 0. A known key with a
    // malformed value gives 0, not the number it begins with, as for "0.5 0.6" and "0.8x". Keys
    // must match in full and in case, so "Gate", "gates" and "dynamic" are passed over.
    for (const auto& c : { Case { "gate : 1.70", 1.0f, std::nullopt }, Case { "gate : 0.42\ndynamics : 0.65", 0.42f, 0.65f },
                           Case { "gate : -3", 0.0f, std::nullopt }, Case { "gate : 0.5 0.6", 0.0f, std::nullopt },
                           Case { "gate : loud", 0.0f, std::nullopt }, Case { "dynamics : 0.8x", std::nullopt, 0.0f },
                           Case { "Gate : 0.7\ngates : 0.7\ndynamic : 0.7", std::nullopt, std::nullopt } })
    {
        SCOPED_TRACE (c.lines);
        // Set anew for each case because loading writes the result back into api. The two values
        // differ from each other and from the loaded ones, so a mix-up of gate and dynamics would
        // show.
        api.inputGate = 0.3f;
        api.inputDynamics = 0.33f;
        auto module = Make (c.lines);
        EXPECT_FLOAT_EQ (api.inputGate, c.gate.value_or (0.3f));
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::gateParameter), c.gate.value_or (0.3f));
        EXPECT_FLOAT_EQ (api.inputDynamics, c.dynamics.value_or (0.33f));
        EXPECT_FLOAT_EQ (Knob (HexTrackerModule::dynamicsParameter), c.dynamics.value_or (0.33f));
    }

    auto module = Make();
    // A state without a node is reported as not loaded.
    EXPECT_FALSE (module->LoadState (LoadData {}));
    api.inputGate = 0.25f;
    api.inputDynamics = 0.5f;
    ByteBuffer writer;
    ASSERT_TRUE (module->SaveSettings (writer));
    std::string text (writer.View());
    // Zero bytes in the buffer are left out of the comparison, which is about the text alone. Both
    // figures are written with two decimals, so 0.5 becomes 0.50.
    std::erase (text, '\0');
    EXPECT_EQ (text, "gate : 0.25\ndynamics : 0.50\n");
}

TEST_F (HexFixture, KnobTextsAndStatisticFigures)
{
    auto module = Make();
    struct Case
    {
        int index;
        float value;
        const char* label;
        const char* text;
        int steps;
    };
    // Values follow the knob ranges: noise floor -88 + 20 * 0.5 = -78 dB, gain -20 + 40 * 0 = -20
    // dB, dynamics -10 + 20 * 0.25 = -5 dB. Counting both ends, 21 steps over 20 dB and 41 over 40
    // dB are 1 dB apart, and the 41 of the dynamics are half a dB apart. Gate and tolerance show
    // no value text.
    for (const auto& c : { Case { 0, 0.5f, "NOISE FLOOR", "-78dB", 21 }, Case { 2, 0.5f, "INPUT GAIN", "0dB", 41 },
                           Case { 2, 0.0f, "INPUT GAIN", "-20dB", 41 }, Case { 2, 1.0f, "INPUT GAIN", "20dB", 41 },
                           Case { 9, 0.25f, "DYNAMICS", "-5dB", 41 }, Case { 1, 0.3f, "GATE", "", 101 },
                           Case { 3, 0.3f, "TOLERANCE", "", 0 } })
    {
        StoreModulationValue (api.sources[c.index], c.value);
        KnobTexture texture;
        module->DrawParameter (c.index, &texture, false);
        // The checks below read knobs[0], so an empty list has to end the test here.
        ASSERT_EQ (texture.knobs.size(), 1u) << c.index;
        EXPECT_EQ (texture.knobs[0].label, c.label);
        EXPECT_EQ (texture.knobs[0].valueText, c.text) << c.label << " at " << c.value;
        EXPECT_EQ (texture.knobs[0].steps, c.steps);
    }

    // The figures are rounded, not cut off: 58 / 10 = 5.8 shows as 6 and 0.426 as 43 percent. The
    // short notes are what 3 / 4 leaves of the whole, 25 percent.
    module->latencySumMs.store (58.0f);
    module->newVoiceCount.store (10);
    module->shortVoiceAgeSum.store (3);
    module->endedVoiceCount.store (4);
    module->trackedShare.store (0.426f);
    EXPECT_EQ (module->LatencyFigure(), 6);
    EXPECT_EQ (module->ShortNoteFigure(), 25);
    EXPECT_EQ (module->TrackedShareFigure(), 43);
    module->ClearStatistics();
    // With the counts back at zero the averages have nothing to divide by, and the figures must
    // still read 0.
    EXPECT_EQ (module->LatencyFigure(), 0);
    EXPECT_EQ (module->ShortNoteFigure(), 0);
    EXPECT_EQ (module->TrackedShareFigure(), 0);
}

TEST_F (HexFixture, SelectorsReadAndWriteTheirSettings)
{
    auto module = Make();
    auto& tuning = *module->tuningSelectors[2];
    auto& channel = *module->channelSelectors[3];

    // An item is the note minus 23: 40 gives 17 and 60 gives 37. The list ends at item 48, note 71
    // or B4, so note 88, which would be item 65, is held at 48.
    for (const auto& [note, item, text] : { std::tuple { 40, 17, "E2" }, std::tuple { 88, 48, "B4" },
                                            std::tuple { 23, 0, "B0" }, std::tuple { 60, 37, "C4" } })
    {
        api.tunings[2].store (note);
        EXPECT_EQ (tuning.Current(), item) << note;
        EXPECT_EQ (tuning.ItemText (item), text);
    }
    tuning.DoAction (0);
    EXPECT_EQ (api.tunings[2].load(), 23);
    // Item 49 is the first past the end and gets a placeholder instead of a note name.
    EXPECT_EQ (tuning.ItemText (49), "-");
    EXPECT_EQ (tuning.ItemText (1), "C1");

    // Channels count from 0 inside and from 1 on the screen, so item 7 is the last and 8 has no
    // name.
    EXPECT_EQ (channel.ItemText (0), "CH 1");
    EXPECT_EQ (channel.ItemText (7), "CH 8");
    EXPECT_EQ (channel.ItemText (8), "?");
    channel.DoAction (6);
    EXPECT_EQ (api.channels[3].load(), 6);
    // The choice must reach both the interface's setting and the module's own copy; the routing
    // tests set this copy directly to steer the audio.
    EXPECT_EQ (module->stringChannels[3].load(), 6);
    EXPECT_EQ (channel.Current(), 6);

    EXPECT_EQ (module->versionSelector.ItemText (module->versionSelector.Current()), "DEFAULT (X10)");
    EXPECT_EQ (module->jitterSelector.ItemText (module->jitterSelector.Current()), "No Jitter Removal");
    EXPECT_EQ (module->blockLowSelector.ItemText (module->blockLowSelector.Current()), "WIDE (X10)");
    EXPECT_EQ (module->versionSelector.ItemText (3), "?");
    module->blockLowSelector.DoAction (0);
    EXPECT_FALSE (module->blockLow.load());

    // A sounding string lights both its reels wherever the mouse is.
    const Sprite area { 0.0f, 0.0f, 10.0f, 10.0f };
    MouseState away;
    away.x = away.y = 500;
    // The mouse at 500, 500 lies far outside the 10 by 10 area, so any later answer of 1 comes
    // from the sounding string.
    EXPECT_EQ (tuning.HitTest (area, away), 0.0f);
    module->stringActive[2].store (1.0f);
    EXPECT_EQ (tuning.HitTest (area, away), 1.0f);
    EXPECT_EQ (module->channelSelectors[2]->HitTest (area, away), 1.0f);
    // This reel belongs to string 3, which stays silent while string 2 sounds.
    EXPECT_EQ (channel.HitTest (area, away), 0.0f);
}

TEST_F (HexFixture, FlashPostsOneLoadIntoTheFirstRackPlace)
{
    auto module = Make();
    auto& tracking = module->trackingSelector;
    EXPECT_EQ (tracking.ItemText (tracking.Current()), "Expressive");
    EXPECT_EQ (tracking.ItemText (2), "-");

    // Item 0 is the tracker already in use, so choosing it must neither post a load nor raise the
    // request flag.
    tracking.DoAction (0);
    EXPECT_TRUE (api.loads.empty());
    EXPECT_FALSE (tracking.switchRequested.load());

    tracking.DoAction (1);
    // The checks below index loads[0], so a missing load ends the test here.
    ASSERT_EQ (api.loads.size(), 1u);
    EXPECT_EQ (api.loads[0].chain, 0);
    EXPECT_EQ (api.loads[0].slot, -1) << "the rack's first place itself, made when missing";
    EXPECT_EQ (api.loads[0].kind, 6);
    EXPECT_EQ (api.loads[0].description, "Tavrel 3 HEX FLASH { model : Flash }");
    EXPECT_TRUE (tracking.switchRequested.load());
}

TEST_F (HexFixture, RestOfTheRackHearsTheStringsInStringOrder)
{
    auto module = Make();
    struct Case
    {
        std::array<int, 6> channels;
        std::array<float, 8> heard;
    };
    // Output channel s carries the input channel chosen for string s, and input channel c holds c
    // + 1. With string 0 on channel 5 the first output is therefore 6. Outputs 6 and 7 belong to
    // no string and are silent. In the last case -3 and 9 both fall back to channel 0 and read 1.
    for (const auto& c : { Case { { 5, 4, 3, 2, 1, 0 }, { 6, 5, 4, 3, 2, 1, 0, 0 } },
                           Case { { 7, 6, 5, 4, 3, 2 }, { 8, 7, 6, 5, 4, 3, 0, 0 } },
                           // Channels outside 0..7 are read as channel 0.
                           Case { { -3, 9, 2, 3, 4, 5 }, { 1, 1, 3, 4, 5, 6, 0, 0 } } })
    {
        for (int s = 0; s < 6; ++s)
            module->stringChannels[(size_t) s].store (c.channels[(size_t) s]);
        AudioBlock block = ChannelNumberedBlock (128);
        // Values left over from an earlier user of the plane; the two checks after the loop want
        // them reset to gain 1 and pitch 0.
        block.eightChannelPlane->stringGain[2] = 0.5f;
        block.eightChannelPlane->stringPitch[2] = 60.0f;
        module->ProcessOutputAudio (block);
        ASSERT_EQ (block.layout, AudioBlock::eightChannels);
        for (int ch = 0; ch < 8; ++ch)
        {
            EXPECT_EQ (Channel (*block.eightChannelPlane, ch)[0], c.heard[(size_t) ch]) << "channel " << ch;
            // The last sample is checked as well as the first, so a copy that stops short of the
            // 128 samples is noticed.
            EXPECT_EQ (Channel (*block.eightChannelPlane, ch)[127], c.heard[(size_t) ch]);
        }
        EXPECT_EQ (block.eightChannelPlane->stringGain[2], 1.0f) << "the plane starts afresh";
        EXPECT_EQ (block.eightChannelPlane->stringPitch[2], 0.0f) << "no voice sounds on the string";
    }

    AudioBlock stereo = StereoBlock (128);
    module->ProcessOutputAudio (stereo);
    // Without hex input the block turns into a mono block of zeros; the 0.5 of the stereo input
    // must not get through.
    ASSERT_EQ (stereo.layout, AudioBlock::mono);
    for (const float x : stereo.monoPlane->samples)
        ASSERT_EQ (x, 0.0f);
}

TEST_F (HexFixture, DedicatedInputQueuesStringsInOrderAndCountsOverflows)
{
    auto module = Make();
    // The strings are taken from the channels in reverse, so a queue filled in plain channel order
    // would not pass.
    for (int s = 0; s < 6; ++s)
        module->stringChannels[(size_t) s].store (5 - s);

    std::vector<std::vector<float>> device (8, std::vector<float> (128));
    const float* pointers[8];
    for (int c = 0; c < 8; ++c)
    {
        std::fill (device[(size_t) c].begin(), device[(size_t) c].end(), (float) (c + 1));
        pointers[c] = device[(size_t) c].data();
    }

    // Both refusals leave the queue untouched: first a queue of six channels, then a device that
    // offers only six.
    JuceSkelmorQueue six (6);
    EXPECT_FALSE (module->QueueDedicatedInput (pointers, 8, 128, six));
    JuceSkelmorQueue queue (8);
    EXPECT_FALSE (module->QueueDedicatedInput (pointers, 6, 128, queue));
    EXPECT_EQ (queue.GetInputReady(), 0);

    ASSERT_TRUE (module->QueueDedicatedInput (pointers, 8, 128, queue));
    ASSERT_EQ (queue.GetInputReady(), 8 * 128);
    // The queue holds the channels one after another, 128 samples each, in string order. String 0
    // reads channel 5 and so the value 6, string 5 reads channel 0 and so 1, and the last two runs
    // are silent.
    for (int c = 0; c < 8; ++c)
    {
        float read[128];
        ASSERT_TRUE (queue.ReadInput (read, 128));
        EXPECT_EQ (read[0], c < 6 ? (float) (6 - c) : 0.0f) << "channel " << c;
        EXPECT_EQ (read[127], read[0]);
    }

    // Leave less than 1024 places free: the frame is dropped whole, counted, and reported once a second at most.
    std::vector<float> filler (8191 - 1000, 0.0f);
    ASSERT_TRUE (queue.WriteInput (filler.data(), (int32_t) filler.size()));
    // A dropped frame still answers true: the input was taken as dedicated, there was just no
    // room. With 7191 of 8191 places filled, 1000 are free and the frame needs 8 * 128 = 1024.
    EXPECT_TRUE (module->QueueDedicatedInput (pointers, 8, 128, queue));
    EXPECT_TRUE (module->QueueDedicatedInput (pointers, 8, 128, queue));
    // The count has not moved, so no part of a frame was written. Half a frame would shift every
    // later channel run for the reader.
    EXPECT_EQ (queue.GetInputReady(), (int32_t) filler.size());
    EXPECT_EQ (module->dedicatedOverflows.load(), 2);
    module->ReportDedicatedOverflows();
    // Called straight after the first report, hence within the same second, so it adds no second
    // line.
    module->ReportDedicatedOverflows();
    ASSERT_EQ (api.lines.size(), 1u);
    EXPECT_EQ (api.lines[0], std::pair (std::string ("Dedicated input device overflow"), true));
}

TEST_F (HexFixture, RetunedStringGetsItsTrackerWithoutAllocatingInTheHop)
{
    auto module = Make();
    module->Configure (48000);
    AudioBlock block = ChannelNumberedBlock (256);
    module->AnalyseHop256 (block);
    // Kept just to compare addresses. The old tracker may be gone after the swap, so this pointer
    // must not be followed.
    const auto* before = module->StringTracker (2);

    api.tunings[2].store (52);
    api.tunings[4].store (57);
    AudioThreadAllocations::Reset();
    // A deadline lets a tracker that never arrives end in the failing ASSERT below instead of an
    // endless loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while ((module->openNotes[2].load() != 52 || module->openNotes[4].load() != 57)
           && std::chrono::steady_clock::now() < until)
    {
        {
            // Allocations are counted while this object lives. Its scope closes before the sleep,
            // so the count covers the hop alone.
            AudioThreadAllocations::ScopedAudioThread audioThread;
            module->AnalyseHop256 (block);
        }
        // Leaves time for the new trackers to be made outside the hop; the hops go on meanwhile,
        // as they would while playing.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    ASSERT_EQ (module->openNotes[2].load(), 52);
    EXPECT_EQ (module->openNotes[4].load(), 57);
    EXPECT_NE (module->StringTracker (2), before);
    EXPECT_EQ (module->StringTracker (2)->openNote, 52);
    EXPECT_EQ (module->StringTracker (2)->GetSampleRate(), 48000.0);
    EXPECT_EQ (module->StringTracker (4)->openNote, 57);
    // Strings that were not retuned keep their open note; string 0 stays at 40, the low E.
    EXPECT_EQ (module->StringTracker (0)->openNote, 40);
}

TEST_F (HexFixture, ThreadedHopsTellEightChannelInputFromOther)
{
    auto module = Make();
    module->Prepare (false, 44100, 128);
    ASSERT_EQ (module->GetMode(), ThreadedSkelmorModule::workerMode);
    ASSERT_EQ (module->sampleRate.load(), 44100);

    struct Case
    {
        bool eightChannels;
        bool present;
    };
    // Stereo, hex and stereo again, on one running module, so that the flag has to follow the
    // input in both directions.
    for (const auto& c : { Case { false, false }, Case { true, true }, Case { false, false } })
    {
        // Two blocks of 128 make one hop of 256, so 40 blocks give the worker 20 hops in each
        // case.
        for (int i = 0; i < 40; ++i)
        {
            // Process rewrites the block it is given, down to its layout, so each round needs a
            // fresh one.
            AudioBlock block = c.eightChannels ? ChannelNumberedBlock (128) : StereoBlock (128);
            module->Process (&block, nullptr, nullptr);
            // Waiting after each block keeps the input ring from filling up and settles
            // hexInputPresent before it is read after the loop.
            EXPECT_TRUE (module->WaitForAnalysis());
            if (! c.eightChannels)
                EXPECT_EQ (block.layout, AudioBlock::mono) << "the rest of the rack hears silence";
        }
        EXPECT_EQ (module->hexInputPresent.load(), c.present) << c.eightChannels;
    }
    module->Shutdown();
}

TEST_F (HexFixture, ThreadedTrackingNamesTheStringAndRoutesTheAudio)
{
    // String 3 (open G, 55) on input channel 1, sounding A3: a tone of six harmonics from 0.1 s on.
    api.channels[3].store (1);
    // Strings 1 and 3 trade channels. Had string 1 kept channel 1, two outputs would carry the
    // tone and the check of string 1's silence could not hold.
    api.channels[1].store (3);
    auto module = Make();
    module->Prepare (false, 44100, 128);
    ASSERT_EQ (module->GetMode(), ThreadedSkelmorModule::workerMode);

    const double f = 220.0;
    // Starting values that no detected note would give, so a run without any voice fails the
    // checks at the end.
    int heardString = -1;
    int heardKey = 0;
    float stringPitch = 0.0f;
    // 300 blocks of 128 samples last about 0.87 s, which leaves some 0.77 s of tone after the
    // silent start.
    for (int b = 0; b < 300; ++b)
    {
        AudioBlock block (AudioBlock::eightChannels, 128);
        auto& plane = *block.EightChannelPlane();
        for (int i = 0; i < 128; ++i)
        {
            // Time counts on over the blocks, so the sine has no jump at a block edge that could
            // pass for a new attack.
            const double t = (b * 128 + i) / 44100.0;
            float x = 0.0f;
            for (int k = 1; k <= 6 && t > 0.1; ++k)
                x += 0.2f / (float) k * (float) std::sin (2.0 * std::numbers::pi * k * f * t);
            Channel (plane, 1)[i] = x;
            // No string is assigned to channel 6. Its constant must vanish from the output, which
            // shows that unassigned inputs are not passed on.
            Channel (plane, 6)[i] = 0.25f;
        }
        // Read before Process, which puts the strings in order within this same block. The routed
        // audio is compared in the same round, so it must come out undelayed, whereas the note may
        // appear blocks later.
        const float played = Channel (plane, 1)[64];
        const SkelmorFrame* frame = module->Process (&block, nullptr, nullptr);
        // There may be no frame, or one without voices, until the note has been recognised. The
        // last voice seen is kept for the checks after the loop.
        if (frame != nullptr && frame->count > 0)
        {
            heardString = frame->voices[0].string;
            heardKey = frame->voices[0].key;
            // The string shifters further on read the pitch of the note on each string.
            stringPitch = block.eightChannelPlane->stringPitch[3];
            EXPECT_EQ (stringPitch, frame->voices[0].NewestPitch());
        }
        for (const int silent : { 0, 1, 2, 4, 5, 6, 7 })
            EXPECT_EQ (block.eightChannelPlane->stringPitch[silent], 0.0f) << "string " << silent;
        ASSERT_EQ (block.layout, AudioBlock::eightChannels);
        EXPECT_EQ (Channel (*block.eightChannelPlane, 3)[64], played) << "string 3 in its place";
        EXPECT_EQ (Channel (*block.eightChannelPlane, 1)[64], 0.0f) << "string 1, from the silent channel 3";
        EXPECT_EQ (Channel (*block.eightChannelPlane, 6)[64], 0.0f) << "channels 6 and 7 are silent";
        // Ties the analysis to the blocks instead of the speed of the machine, so the note does
        // not depend on how the threads are scheduled.
        EXPECT_TRUE (module->WaitForAnalysis());
    }
    module->Shutdown();
    EXPECT_EQ (heardString, 3);
    // 220 Hz is note 57, two frets above the open G at 55.
    EXPECT_EQ (heardKey, 57);
    EXPECT_NEAR (stringPitch, 57.0f, 0.1f);
}
