/*
 * Tests the fast hex tracker below its face. Some tests make a core's voice and spectrum by hand
 * and give them to FollowString, which turns them into output voices with ids of their own; others
 * send whole blocks through AnalyseHop128, ProcessOutputAudio or QueueDedicatedInput. The voices
 * of the strings are read from MergedFrame. The cores exist from Configure on, and after a
 * retuning PrepareRetunedCores builds a new one, which a later hop takes over.
 */
#include "tests/hex_tracker/HexTestAPI.h"

#include "common/SkelmorQueue.h"
#include "rack_api/ModulationSource.h"
#include "tests/support/AudioThreadAllocations.h"
#include "trackers/hex/HexInputRouting.h"
#include "trackers/hex/HexTracker2Module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
    class FlashTestAPI : public HexTestAPI
    {
    public:
        void SetParameterHelpText (int hostId, int index, const std::string& text) override
        {
            help.push_back ({ hostId, index, text });
        }
        float GetInputSensitivity() override { return sensitivity; }
        float GetInputBrightness() override { return brightness; }
        // Indexes without a clamp, so it takes strings 0 to 5 and nothing else.
        float GetStringGate (int string) override { return gates[(size_t) string]; }

        std::vector<std::tuple<int, int, std::string>> help;
        float sensitivity = 0.4f;
        float brightness = 0.6f;
        // The last two lie outside the knob's range on purpose, one below 0 and one above 1, to
        // show that the module clamps them.
        std::array<float, 6> gates { 0.1f, 0.2f, 0.3f, 0.4f, -0.5f, 1.5f };
    };

    AudioBlock NumberedBlock (int count)
    {
        AudioBlock block (AudioBlock::eightChannels, count);
        auto& plane = *block.EightChannelPlane();
        // Channel c holds c + 1 throughout, so one sample tells which input channel it came from,
        // and 0 is left to mean silence.
        for (int c = 0; c < 8; ++c)
            std::fill_n (HexInputRouting::ChannelSamples (plane, c), count, (float) (c + 1));
        return block;
    }

    // A core voice as a string's core reports it: the key, its newest pitch and pressure.
    SkelmorFrame CoreFrame (int nid, int age, int key, float pressure)
    {
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], nid, key, false, 0, (float) key, pressure, 0.5f);
        // The tests pass 1 for a note that has just been struck and count up while it rings;
        // FollowString tells a new strike by it.
        frame.voices[0].age = age;
        // Puts the pressure into the history as its newest entry, the one that NewestPressure
        // reads on an output voice.
        PushHistory (frame.voices[0].pressure, frame.voices[0].pressureHead, pressure);
        return frame;
    }

    // Writes peaks of the given height at the harmonics of a key into a core's spectrum.
    void WriteComb (Tavrel32Core& core, int key, float height)
    {
        // Clears what an earlier comb left, so that the spectrum holds one key alone.
        std::fill (core.mediumSpectrum.begin(), core.mediumSpectrum.end(), 0.0f);
        // The fundamental's place in the spectrum as a fraction of bins. It is multiplied before
        // rounding, so that the error does not grow with the harmonic: at 10.3 the second harmonic
        // goes to bin 21, not 20. Stopping below 1023 keeps the rounded index at 1023 or less.
        const double x = HexTracker2Module::NoteFrequency ((float) key) * core.fftSize / core.sampleRate;
        for (int k = 1; k <= 11 && k * x < 1023.0; ++k)
            core.mediumSpectrum[(size_t) std::lround (k * x)] = height;
    }

    struct FlashFixture : ::testing::Test
    {
        // Leaves the module unconfigured, so a test that needs cores must call Configure itself.
        FlashFixture() { module = std::make_unique<HexTracker2Module> (api, input); }

        float Knob (int index) { return api.GetParameterValue (0, index, false); }
        const SkelmorFrame& Output() { return module->MergedFrame(); }

        FlashTestAPI api;
        NoDedicatedInput input;
        std::unique_ptr<HexTracker2Module> module;
    };
}

TEST_F (FlashFixture, StartsFromTheInterfaceSettingsWithItsHelpTexts)
{
    // The knob is (dB + 20) / 40, held to 0 to 1: -20 gives 0, 0 gives 0.5, and 25 would give
    // 1.125 and ends at 1. The setting is read at construction, hence a new module for each value.
    for (const auto& [gainDb, knob] : { std::pair { -20.0f, 0.0f }, { 0.0f, 0.5f }, { 25.0f, 1.0f } })
    {
        api.inputGain = gainDb;
        // The fixture's module and each rebuilt one add their texts; clearing leaves those of the
        // last module for the comparison at the end.
        api.help.clear();
        module = std::make_unique<HexTracker2Module> (api, input);
        EXPECT_FLOAT_EQ (Knob (HexTracker2Module::gainParameter), knob) << gainDb;
    }
    EXPECT_FLOAT_EQ (Knob (HexTracker2Module::pickupParameter), 0.6f);
    EXPECT_FLOAT_EQ (Knob (HexTracker2Module::qualityParameter), 0.77f);
    EXPECT_FLOAT_EQ (Knob (HexTracker2Module::bendTriggerParameter), 0.4f);
    // The interface's gates as the knobs must hold them: -0.5 becomes 0 and 1.5 becomes 1, the
    // rest pass unchanged.
    const float gates[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 1.0f };
    for (int s = 0; s < 6; ++s)
        EXPECT_FLOAT_EQ (Knob (HexTracker2Module::firstGateParameter + s), gates[s]) << "string " << s;

    using Help = std::tuple<int, int, std::string>;
    // The whole list is compared, so an added text, a missing one or another order fails.
    EXPECT_EQ (api.help, (std::vector<Help> {
                             { HexTestAPI::host, 1, "For bright pickups, set higher. For dark pickups, set lower." },
                             { HexTestAPI::host, 9, "Some kind of latency/quality tradeoff... will be removed again" },
                             { HexTestAPI::host, 10, "Some kind of slide vs bend tweak" } }));
}

TEST_F (FlashFixture, ConfigureBuildsOneFastCorePerStringAndTheHopSetsItsSmoothing)
{
    AudioBlock early = NumberedBlock (128);
    EXPECT_EQ (module->AnalyseHop128 (early), nullptr) << "no cores before Configure";
    module->Configure (48000);
    for (int s = 0; s < 6; ++s)
    {
        const Tavrel32Core* core = module->Core (s);
        ASSERT_NE (core, nullptr);
        EXPECT_EQ (module->CoreTuning (s), api.GetStringTuning (s));
        EXPECT_EQ (core->maxPeaksPerList, 3);
        EXPECT_EQ (core->gateLevelScale, 0.5f);
        EXPECT_EQ (core->sampleRate, 48000.0);
        // A core reaches half a semitone below its open string, which leaves room for a slightly
        // flat one: for key 45, A2 at 110 Hz, the limit is about 106.9 Hz.
        EXPECT_NEAR (core->lowestFrequency, 440.0 * std::pow (2.0, (api.GetStringTuning (s) - 0.5 - 69) / 12.0), 1e-3);
    }

    // The two ends of the BEND/TRIG knob and the smoothing they must give in the cores. The values
    // go in through the modulation sources, after Configure, which shows that the hop itself picks
    // them up.
    for (const auto& [knob, smoothing] : { std::pair { 0.0f, 0.891f }, { 1.0f, 0.99924f } })
    {
        StoreModulationValue (api.sources[HexTracker2Module::bendTriggerParameter], knob);
        StoreModulationValue (api.sources[HexTracker2Module::pickupParameter], 0.3f);
        AudioBlock block = NumberedBlock (128);
        const SkelmorFrame* frame = module->AnalyseHop128 (block);
        ASSERT_NE (frame, nullptr);
        EXPECT_EQ (frame->flags, 130);
        // The time one hop covers, 128 samples at 48 kHz, about 2.67 ms.
        EXPECT_FLOAT_EQ (frame->msPerStep, 128000.0f / 48000.0f);
        for (int s = 0; s < 6; ++s)
        {
            EXPECT_NEAR (module->Core (s)->triggerCoefficient, smoothing, 5e-4) << knob;
            EXPECT_FLOAT_EQ (module->Core (s)->instrumentBrightness, 0.3f);
        }
    }
}

TEST_F (FlashFixture, StrikesAreClampedAndTooStrongOnesTakeAnIdButStartNothing)
{
    module->Configure (48000);
    // Gives the string's own spectrum harmonics at the key to be struck, as a real note would
    // have.
    WriteComb (*module->Core (1), 45, 1.0f);

    // The id counter is shared beyond this module, so the test works from its present value and
    // not from a fixed number.
    const int before = NextNoteId.load();
    module->FollowString (1, CoreFrame (500, 1, 45, 20000.0f), 0.5f);
    EXPECT_EQ (Output().count, 0);
    EXPECT_EQ (NextNoteId.load(), before + 1) << "the refused voice took an id";

    module->FollowString (1, CoreFrame (501, 1, 45, 0.5f), 0.5f);
    ASSERT_EQ (Output().count, 1);
    const SkelmorFrame::Voice& voice = Output().voices[0];
    EXPECT_EQ (voice.string, 1);
    EXPECT_EQ (voice.key, 45);
    EXPECT_EQ (voice.strike, 1.0f);
    // The refused strike took the id "before", so the first voice that sounds gets the one after
    // it.
    EXPECT_EQ (voice.nid, before + 1);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.NewestPressure(), 1.0f) << "pressures below 1 are raised to 1";
}

TEST_F (FlashFixture, AStringVoiceFollowsItsCoreVoiceUntilANewOneStarts)
{
    module->Configure (48000);
    WriteComb (*module->Core (0), 40, 1.0f);

    module->FollowString (0, CoreFrame (700, 1, 40, 50.0f), 0.5f);
    ASSERT_EQ (Output().count, 1);
    // The output voice has an id of its own, so the test remembers the one it was given and not
    // the core's 700.
    const int first = Output().voices[0].nid;
    for (int hop = 2; hop <= 4; ++hop)
    {
        // The same core voice grows older by one per hop: the string's voice must keep its id and
        // take over the age.
        module->FollowString (0, CoreFrame (700, hop, 40, 50.0f), 0.5f);
        ASSERT_EQ (Output().count, 1);
        EXPECT_EQ (Output().voices[0].nid, first);
        EXPECT_EQ (Output().voices[0].age, hop);
    }

    // The core's id is still 700, but its age is back at 1, and that alone must count as a new
    // strike.
    module->FollowString (0, CoreFrame (700, 1, 40, 50.0f), 0.5f);
    ASSERT_EQ (Output().count, 1) << "a re-struck core voice ends the string's voice and starts another in the hop";
    EXPECT_NE (Output().voices[0].nid, first);
    EXPECT_EQ (Output().voices[0].age, 1);

    module->FollowString (0, SkelmorFrame {}, 0.5f);
    EXPECT_EQ (Output().count, 0) << "a silent core ends the voice";
}

TEST_F (FlashFixture, ANoteRingingMoreStronglyOnTheNextStringStartsNothingOnItsOwn)
{
    module->Configure (48000);
    // The note leaks from string 3 into string 2's channel 20 dB down.
    WriteComb (*module->Core (2), 57, 0.1f);
    // Heights of 1.0 and 0.1 are 20 dB apart. Both spectra must be in place before the first
    // FollowString, since string 2 is judged against its neighbour's.
    WriteComb (*module->Core (3), 57, 1.0f);

    module->FollowString (2, CoreFrame (900, 1, 57, 20.0f), 0.5f);
    EXPECT_EQ (Output().count, 0);
    // The same key and pressure do start a voice on the string where the note is strongest, so the
    // refusal before was due to the leak.
    module->FollowString (3, CoreFrame (901, 1, 57, 20.0f), 0.5f);
    ASSERT_EQ (Output().count, 1);
    EXPECT_EQ (Output().voices[0].string, 3);
}

TEST_F (FlashFixture, BlocksThatAreNotEightChannelGiveNoFrameAndMonoSilence)
{
    module->Configure (44100);
    WriteComb (*module->Core (0), 40, 1.0f);
    // Starts a voice first, so that the stereo block has something to clear.
    module->FollowString (0, CoreFrame (10, 1, 40, 5.0f), 0.5f);
    ASSERT_EQ (Output().count, 1);

    AudioBlock stereo (AudioBlock::none, 128);
    stereo.SetChannelCount (2);
    // A signal other than zero, so that the silence checked below cannot simply be the input
    // passed on.
    std::fill (std::begin (stereo.stereoPlane->left), std::end (stereo.stereoPlane->left), 0.5f);
    EXPECT_EQ (module->AnalyseHop128 (stereo), nullptr);
    EXPECT_EQ (Output().count, 0);
    EXPECT_EQ (module->GetNoteSummary().count, 0);

    // The block changes its layout on the way out: it arrives as stereo and leaves as mono.
    module->ProcessOutputAudio (stereo);
    EXPECT_EQ (stereo.layout, AudioBlock::mono);
    ASSERT_NE (stereo.monoPlane, nullptr);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (stereo.monoPlane->samples[i], 0.0f);
}

TEST_F (FlashFixture, ReelsShowAndStoreTuningsChannelsAndTheOtherTracker)
{
    // Item 0 is key 23 (B0) and item 48 is key 71 (B4), so the item is the tuning less 23: 28
    // gives 5. A tuning of 80 would give 57 and shows the last item instead.
    for (const auto& [tuning, item, text] : { std::tuple { 80, 48, "B4" }, { 71, 48, "B4" }, { 70, 47, "A#4" },
                                              { 28, 5, "E1" }, { 23, 0, "B0" } })
    {
        api.tunings[2].store (tuning);
        auto& selector = *module->stringTuningSelectors[2];
        EXPECT_EQ (selector.Current(), item) << tuning;
        EXPECT_EQ (selector.ItemText (selector.Current()), text) << tuning;
    }
    // The way back adds 23 again: item 24 stores tuning 47. Item 49 lies past the end and has no
    // name.
    module->stringTuningSelectors[4]->DoAction (24);
    EXPECT_EQ (api.tunings[4].load(), 47);
    EXPECT_EQ (module->stringTuningSelectors[4]->ItemText (49), "-");

    module->Configure (48000);
    auto& channel = *module->stringChannelSelectors[0];
    // The reel counts channels from 0 and shows them from 1, so item 5 reads "CH 6"; item 8 is
    // past the last channel.
    channel.DoAction (5);
    EXPECT_EQ (api.channels[0].load(), 5);
    EXPECT_EQ (channel.ItemText (channel.Current()), "CH 6");
    EXPECT_EQ (channel.ItemText (8), "?");
    AudioBlock block = NumberedBlock (128);
    module->ProcessOutputAudio (block);
    EXPECT_EQ (block.eightChannelPlane->pairs[0].left[0], 6.0f) << "string 0 reads channel 5 from the next block";

    auto& tracking = module->trackingSelector;
    EXPECT_EQ (tracking.Current(), 1);
    EXPECT_EQ (tracking.ItemText (0), "Expressive");
    EXPECT_EQ (tracking.ItemText (1), "Flash");
    EXPECT_EQ (tracking.ItemText (2), "-");
    // Item 1 is this tracker itself and item 2 names no tracker; neither may load anything or
    // request a switch.
    tracking.DoAction (1);
    tracking.DoAction (2);
    EXPECT_TRUE (api.loads.empty());
    EXPECT_FALSE (tracking.switchRequested.load());
    // Choosing the other tracker asks for a single load and raises the flag for the switch.
    tracking.DoAction (0);
    ASSERT_EQ (api.loads.size(), 1u);
    EXPECT_EQ (api.loads[0].chain, 0);
    EXPECT_EQ (api.loads[0].slot, -1);
    EXPECT_EQ (api.loads[0].kind, 6);
    EXPECT_EQ (api.loads[0].description, "Tavrel 3 HEX { model : Expressive }");
    EXPECT_TRUE (tracking.switchRequested.load());
}

TEST_F (FlashFixture, StringsLeaveInStringOrderAndChannelsOutOfRangeReadChannelZero)
{
    // The input channel for each string. 9 and -1 lie outside 0 to 7, so strings 2 and 4 must read
    // channel 0, whose samples are 1.
    const int wiring[] = { 5, 4, 9, 2, -1, 7 };
    for (int s = 0; s < 6; ++s)
        module->stringChannel[(size_t) s].store (wiring[s]);
    AudioBlock block = NumberedBlock (128);
    // The string shifters further on read the pitch of the voice on each string from the block.
    module->outputFrame.count = 1;
    // The voice is on string 4 with a pitch of 59.3, between keys, so the check below can tell the
    // pitch from the key 59.
    InitVoice (module->outputFrame.voices[0], 1, 59, false, 4, 59.3f, 0.5f, 0.5f);
    module->ProcessOutputAudio (block);
    // Each string gives its input channel plus 1, as NumberedBlock filled it: channel 5 gives 6.
    // The two output channels past the six strings must be silent.
    const float expected[] = { 6, 5, 1, 3, 1, 8, 0, 0 };
    for (int c = 0; c < 8; ++c)
    {
        // Reads the last sample, which a copy that stopped short would leave wrong.
        EXPECT_EQ (HexInputRouting::ChannelSamples (*block.eightChannelPlane, c)[127], expected[c]) << "channel " << c;
        EXPECT_EQ (block.eightChannelPlane->stringPitch[c], c == 4 ? 59.3f : 0.0f) << "channel " << c;
    }
}

TEST_F (FlashFixture, DedicatedInputQueuesStringsAndReportsOverflowsOnce)
{
    std::vector<std::vector<float>> device (8, std::vector<float> (128));
    std::vector<const float*> pointers;
    for (int c = 0; c < 8; ++c)
    {
        // The device's channels are numbered like those of NumberedBlock, here as separate buffers
        // behind an array of pointers.
        std::fill (device[(size_t) c].begin(), device[(size_t) c].end(), (float) (c + 1));
        pointers.push_back (device[(size_t) c].data());
    }
    module->stringChannel[0].store (12);

    JuceSkelmorQueue queue (8);
    // A device with two channels is turned down, and nothing may have been queued by then.
    EXPECT_FALSE (module->QueueDedicatedInput (pointers.data(), 2, 128, queue));
    EXPECT_EQ (queue.GetInputReady(), 0);
    ASSERT_TRUE (module->QueueDedicatedInput (pointers.data(), 8, 128, queue));
    float read[128];
    ASSERT_TRUE (queue.ReadInput (read, 128));
    EXPECT_EQ (read[0], 1.0f) << "a string channel of 12 reads channel 0";

    // Leaves too little room for another block. The two calls that follow still return true,
    // because the device is a fitting one; the loss shows in the overflow count.
    std::vector<float> filler (8191 - 1000, 0.0f);
    ASSERT_TRUE (queue.WriteInput (filler.data(), (int32_t) filler.size()));
    EXPECT_TRUE (module->QueueDedicatedInput (pointers.data(), 8, 128, queue));
    EXPECT_TRUE (module->QueueDedicatedInput (pointers.data(), 8, 128, queue));
    EXPECT_EQ (module->dedicatedOverflows.load(), 2);
    module->ReportDedicatedOverflows();
    // The first report covers both overflows in one line; the second finds nothing new and must
    // stay silent.
    module->ReportDedicatedOverflows();
    ASSERT_EQ (api.lines.size(), 1u);
    EXPECT_EQ (api.lines[0], std::pair (std::string ("Dedicated input device overflow"), true));
}

TEST_F (FlashFixture, ARetunedStringGetsACoreBuiltOutsideTheHopAndTheHopAllocatesNothing)
{
    module->Configure (48000);
    AudioBlock block = NumberedBlock (128);
    // Retunes string 1 from 45 to 47 after its core was built.
    api.tunings[1].store (47);

    AudioThreadAllocations::Reset();
    {
        // Marks this thread as the audio thread within the braces, so allocations made by the hop
        // are counted. The check of the count comes after both such scopes and covers them
        // together.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        ASSERT_NE (module->AnalyseHop128 (block), nullptr);
    }
    EXPECT_EQ (module->CoreTuning (1), 45) << "the hop builds no core";

    // Builds the new core outside the marked scopes, where allocating is allowed.
    module->PrepareRetunedCores();
    const Tavrel32Core* built = nullptr;
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        ASSERT_NE (module->AnalyseHop128 (block), nullptr);
        built = module->Core (1);
        // A second hop must keep the core that the first one took over; the pointer is compared
        // below.
        ASSERT_NE (module->AnalyseHop128 (block), nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (module->CoreTuning (1), 47);
    EXPECT_EQ (module->Core (1), built);
    EXPECT_NEAR (built->lowestFrequency, 440.0 * std::pow (2.0, (46.5 - 69) / 12.0), 1e-3);
    // Nothing was retuned since, so this call must leave the tuning as it is.
    module->PrepareRetunedCores();
    EXPECT_EQ (module->CoreTuning (1), 47);
}

TEST_F (FlashFixture, RetuningWhileHopsRunSwapsCoresSafely)
{
    module->Configure (48000);
    std::atomic<bool> running { true };
    // Stands in for the audio thread and runs hops without a pause, while this thread retunes,
    // moves the channel and builds cores.
    std::thread analysis ([&] {
        AudioBlock block = NumberedBlock (128);
        while (running.load())
            module->AnalyseHop128 (block);
    });
    for (int round = 0; round < 20; ++round)
    {
        // Even rounds tune to 52 and odd ones to 55; the last round is 19, which is why 55 is
        // expected at the end.
        api.tunings[3].store (round % 2 == 0 ? 52 : 55);
        module->stringChannelSelectors[3]->DoAction (round % 8);
        module->PrepareRetunedCores();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    running.store (false);
    // The hops below run on this thread, so the other one must have ended first.
    analysis.join();
    // A core built for a tuning that changed again is swapped in first; the next round brings the last tuning.
    AudioBlock block = NumberedBlock (128);
    for (int round = 0; round < 2; ++round)
    {
        module->PrepareRetunedCores();
        module->AnalyseHop128 (block);
    }
    EXPECT_EQ (module->CoreTuning (3), 55);
}

TEST_F (FlashFixture, AToneOnOneStringBleedingIntoItsNeighboursSoundsOnlyOnItsOwnString)
{
    module->Configure (48000);
    for (int s = 0; s < 6; ++s)
        StoreModulationValue (api.sources[HexTracker2Module::firstGateParameter + s], 0.2f);
    // A3 on string 3 (open D3), heard 20 dB down on strings 2 and 4.
    const double f0 = 220.0;
    // One factor per string: string 3 has the tone in full, and 0.1 is 20 dB less.
    const double bleed[] = { 0.0, 0.0, 0.1, 1.0, 0.1, 0.0 };
    AudioBlock block (AudioBlock::eightChannels, 128);
    std::array<int, 6> soundingHops {};
    int keyOnString3 = 0;
    for (int hop = 0; hop < 60; ++hop)
    {
        auto& plane = *block.EightChannelPlane();
        for (int i = 0; i < 128; ++i)
        {
            // Time runs on across the hops, so the wave has no jump where one block ends and the
            // next begins.
            const double t = (hop * 128 + i) / 48000.0;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
                v += std::sin (2.0 * std::numbers::pi * k * f0 * t) / k;
            // A slow decay like that of a plucked string: over the 60 hops, 0.16 s, the level
            // falls to about 73 percent.
            v *= 0.3 * std::exp (-2.0 * t);
            for (int s = 0; s < 6; ++s)
                HexInputRouting::ChannelSamples (plane, s)[i] = (float) (bleed[s] * v);
        }
        const SkelmorFrame* frame = module->AnalyseHop128 (block);
        ASSERT_NE (frame, nullptr);
        for (int v = 0; v < frame->count; ++v)
        {
            ++soundingHops[(size_t) frame->voices[v].string];
            if (frame->voices[v].string == 3)
                keyOnString3 = frame->voices[v].key;
        }
    }
    // Of 60 hops more than 20 must sound, which leaves time for the note to be recognised. Key 57
    // is A3, the tone that was played.
    EXPECT_GT (soundingHops[3], 20);
    EXPECT_EQ (keyOnString3, 57);
    for (int s : { 0, 1, 2, 4, 5 })
        EXPECT_EQ (soundingHops[(size_t) s], 0) << "string " << s;
}

// A steady sine (a sustainer, feedback or an e-bowed string) sounds as one note on its key as long as it lasts: its
// subharmonics sum its one partial as fully as it does, which once crowded it out of the three peaks a string's core
// follows notes in, so that it ended and started again every other hop.
TEST_F (FlashFixture, ASteadySineOnAStringSoundsAsOneNoteOnItsKey)
{
    // One second: 375 hops of 128 samples at 48 kHz.
    constexpr int hops = 375;
    for (const auto& [string, key] : { std::pair { 0, 71 }, { 0, 83 }, { 2, 83 }, { 3, 83 }, { 4, 83 } })
    {
        SCOPED_TRACE (testing::Message() << "string " << string << ", key " << key);
        // A new module for each case, so that no voice or spectrum from the case before carries
        // over.
        module = std::make_unique<HexTracker2Module> (api, input);
        module->Configure (48000);
        for (int s = 0; s < 6; ++s)
            StoreModulationValue (api.sources[HexTracker2Module::firstGateParameter + s], 0.2f);
        const double f0 = 440.0 * std::pow (2.0, (key - 69) / 12.0);
        AudioBlock block (AudioBlock::eightChannels, 128);
        std::vector<int> ids;
        int soundingHops = 0;
        for (int hop = 0; hop < hops; ++hop)
        {
            auto& plane = *block.EightChannelPlane();
            // The block is reused, so the silent channels are written again too.
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < 128; ++i)
                    HexInputRouting::ChannelSamples (plane, c)[i] =
                        c == string ? (float) (0.5 * std::sin (2.0 * std::numbers::pi * f0 * (hop * 128 + i) / 48000.0))
                                    : 0.0f;
            const SkelmorFrame* frame = module->AnalyseHop128 (block);
            ASSERT_NE (frame, nullptr);
            for (int v = 0; v < frame->count; ++v)
            {
                EXPECT_EQ (frame->voices[v].string, string);
                EXPECT_EQ (frame->voices[v].key, key);
                // An id is added when it differs from the one before, so a note that ends and
                // starts again shows up as a second entry.
                if (ids.empty() || ids.back() != frame->voices[v].nid)
                    ids.push_back (frame->voices[v].nid);
                ++soundingHops;
            }
        }
        EXPECT_EQ (ids.size(), 1u);
        // At most 19 hops, about 51 ms, may pass without the note; together with the single id,
        // this rules out a late start as well as an early end.
        EXPECT_GT (soundingHops, hops - 20);
    }
}
