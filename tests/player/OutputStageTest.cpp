/*
 * Checks how the output stage turns one input block into a stereo result by running a small rack
 * of test modules. The tests install modules under a slot number and a host id, pass the ids to
 * SetChains as lists that stand for chains, fill the input, and only then call Run. Results are
 * read in two places: the samples in rack.output, and what the probe modules recorded about the
 * block and frame that reached them. The cases cover summing and master chains, refused blocks,
 * note slots, pitch and string requests, and frames split per chain.
 */
#include "tests/player/PlayerTestSupport.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    // A pass-through tracker, so the input reaches the chains.
    struct StageRack : RackFixture
    {
        // Install hands back a reference, so its address can be kept here and a test can still
        // change the tracker's notes after construction. The base fixture is built before this
        // member, which is why Install may already be called in the initializer.
        StageRack() : trackerModule (&Install<TrackerModule> (1, 101)) {}
        TrackerModule& tracker() { return *trackerModule; }
        TrackerModule* trackerModule;
    };
}

TEST (OutputStage, OneChainWithoutMasterGivesThatChainOnBothSides)
{
    StageRack rack;
    rack.Install<ScalingModule> (2, 102).gain = 0.5f;
    rack.SetChains ({ { 102 } });
    rack.FillMono (0.8f);
    rack.Run();
    // 0.8 × 0.5 = 0.4 on both sides: the mono result is copied to left and right without a pan
    // loss. Indices 0 and 127 are the two ends of the 128-sample block.
    EXPECT_FLOAT_EQ (rack.output.left[0], 0.4f);
    EXPECT_FLOAT_EQ (rack.output.right[127], 0.4f);
}

TEST (OutputStage, FourthPlainChainIsTheMasterOnTheSumOfTheFirstThree)
{
    StageRack rack;
    rack.Install<ScalingModule> (2, 102).gain = 1.0f;
    rack.Install<ScalingModule> (3, 103).gain = 2.0f;
    rack.Install<ScalingModule> (4, 104).gain = 4.0f;
    auto& master = rack.Install<ProbeModule> (5, 105);
    rack.Install<ScalingModule> (6, 106).gain = 0.5f;
    rack.Install<ProbeModule> (7, 107);
    // The first three chains add up to 0.1 × (1 + 2 + 4) = 0.7, which is what the master's probe
    // sees. Module 106 then halves it to 0.35. The gains are distinct powers of two, so a missing
    // or doubled chain would change the sum.
    rack.SetChains ({ { 102 }, { 103 }, { 104 }, { 105, 106 }, { 107 } });
    rack.FillMono (0.1f);
    rack.Run();
    EXPECT_EQ (master.layout, AudioBlock::stereo);
    EXPECT_FLOAT_EQ (master.first[0], 0.7f);
    EXPECT_FLOAT_EQ (rack.output.left[3], 0.35f);
    EXPECT_FLOAT_EQ (rack.output.right[3], 0.35f);
}

TEST (OutputStage, MixerChainIsTheMasterFedWithTheChainsAsPairs)
{
    StageRack rack;
    rack.Install<ScalingModule> (2, 102).gain = 3.0f;
    // The 2 in the first capability place is what makes this chain the master, although it is
    // second in the list and not fourth.
    rack.Install<ScalingModule> (3, 103, Capabilities (2, 0, 0, 0));
    auto& probe = rack.Install<ProbeModule> (4, 104, Capabilities (0, 1, 0, 0));
    auto& after = rack.Install<ProbeModule> (5, 105);
    rack.SetChains ({ { 102 }, { 103, 104 }, { 105 } });
    rack.FillMono (0.1f);
    rack.Run();
    EXPECT_EQ (probe.layout, AudioBlock::eightChannels);
    EXPECT_FLOAT_EQ (probe.first[0], 0.3f);
    // The chain listed behind the mixer chain gets no block at all. The 0.6 expected below is 3 ×
    // 0.1 from the left of pair 0 plus the same from its right, summed onto the output.
    EXPECT_EQ (after.blocks, 0);
    // Pair 0 holds the first chain on both sides; the other pairs are silent.
    EXPECT_FLOAT_EQ (rack.output.left[0], 0.6f);
}

TEST (OutputStage, WrongBlockSizeGivesSilenceAndAMessageOnTheMessageThreadWithoutAllocating)
{
    StageRack rack;
    auto& probe = rack.Install<ProbeModule> (2, 102);
    rack.SetChains ({ { 102 } });
    rack.FillMono (0.5f);
    // The buffer was filled as usual, but the announced length no longer matches the 128 samples
    // the other tests use, so the stage refuses the block before a module runs.
    rack.input.count = 64;
    AudioThreadAllocations::Reset();
    {
        const AudioThreadAllocations::ScopedAudioThread audioThread;
        rack.Run();
        rack.Run();
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // Two refused blocks have passed and no text exists yet: the audio thread leaves the error
    // pending, and ShowBlockError turns it into a message later.
    EXPECT_TRUE (rack.mother.messages.empty());
    EXPECT_EQ (probe.blocks, 0);
    EXPECT_EQ (rack.output.left[0], 0.0f);

    // The message thread shows the error once, however many blocks met it.
    rack.stage->ShowBlockError();
    rack.stage->ShowBlockError();
    EXPECT_EQ (rack.mother.messages, (std::vector<std::string> { "Error: Wrong buffersize!" }));
}

TEST (OutputStage, RatesOutsideTheStageRangeAreSilentWithoutMessage)
{
    StageRack rack;
    rack.Install<ScalingModule> (2, 102);
    rack.SetChains ({ { 102 } });
    rack.FillMono (0.5f);
    // The player itself refuses 40000; the stage's own range is wider, so this only shows the player's check.
    EXPECT_EQ (rack.Run (40000), 0);
    EXPECT_TRUE (rack.mother.messages.empty());
}

TEST (OutputStage, NoteSlotsRunBeforeTheChainsOnAnEmptyBlock)
{
    StageRack rack;
    // Slot 33 appears in no chain, so its single block must come from the stage itself. It carries
    // the notes but no audio, hence the layout none.
    auto& noteSlot = rack.Install<ProbeModule> (33, 133);
    auto& chain = rack.Install<ProbeModule> (2, 102);
    rack.SetChains ({ { 102 } });
    rack.tracker().notes = { { 9, 50.0f } };
    rack.FillMono (0.5f);
    rack.Run();
    EXPECT_EQ (noteSlot.blocks, 1);
    EXPECT_EQ (noteSlot.layout, AudioBlock::none);
    EXPECT_EQ (noteSlot.voiceCount, 1);
    EXPECT_EQ (chain.voiceCount, 1);
}

TEST (OutputStage, TransposerMovesInputPitchesAtOnceAndTheAudioThroughTheMonoPath)
{
    StageRack rack;
    // The last value of a note is its input pitch. The transposer's default of two semitones takes
    // 50 to 52 and 55 to 57 within the same Run, with no wait for the delayed audio.
    rack.tracker().notes = { { 9, 50.0f, 100.0f, 0, 50.0f }, { 10, 55.0f, 100.0f, 1, 55.0f } };
    rack.Install<TransposerModule> (2, 102, Capabilities (0, 0, 0, 2));
    auto& probe = rack.Install<ProbeModule> (3, 103);
    rack.SetChains ({ { 102, 103 } });
    rack.FillStereo (0.25f, 0.25f);
    rack.Run();
    EXPECT_EQ (probe.voiceCount, 2);
    EXPECT_FLOAT_EQ (probe.inputPitch[0], 52.0f);
    EXPECT_FLOAT_EQ (probe.inputPitch[1], 57.0f);
    // The chain's audio arrives as the mono sum, shifted behind the shifter's delay (heard below).
    EXPECT_EQ (probe.layout, AudioBlock::mono);
}

TEST (OutputStage, AChainThatRequestsAShiftHearsItOnTheMonoPath)
{
    StageRack rack;
    rack.tracker().notes = { { 9, 57.0f, 100.0f, 0, 57.0f } };
    rack.Install<TransposerModule> (2, 102, Capabilities (0, 0, 0, 2)).semitones = 12.0f;
    rack.Install<ProbeModule> (3, 103);
    rack.SetChains ({ { 102, 103 } });
    std::vector<float> heard;
    for (int b = 0; b < 600; ++b)
    {
        rack.input.layout = AudioBlock::mono;
        // The start phase advances by 128 samples per block, so the sine stays continuous across
        // blocks. A restart at zero would add clicks and blur the measured spectrum.
        AudioMeasurement::FillSine (rack.input.monoPlane->samples, 128, 0.3, 440.0, 48000.0,
                                    2.0 * M_PI * 440.0 * b * 128 / 48000.0);
        rack.Run();
        heard.insert (heard.end(), rack.output.left, rack.output.left + 128);
    }
    // Of the 600 × 128 = 76800 samples, the last 16384 are measured. The first 60416, about 1.26
    // s, give the shifter time to fill its delay and settle.
    const float* tail = heard.data() + heard.size() - 16384;
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (tail, 16384, 48000.0, 100.0, 2000.0), 880.0, 0.005 * 880.0);
    // Twelve semitones double 440 Hz to 880 Hz. The original tone must be nearly gone as well, so
    // unshifted input mixed into the result would fail here even if the peak were right.
    EXPECT_LT (AudioMeasurement::GoertzelAmplitude (tail, 16384, 440.0, 48000.0), 0.02);
}

namespace
{
    // Requests per-string gains on an eight-channel block, as a note module does.
    class StringGainRequester : public SkelmorModule
    {
    public:
        using SkelmorModule::SkelmorModule;
        // Leaves the samples alone and writes a request into the plane, with pending as the sign
        // that there is one. The frame is returned unchanged, so the following members still get
        // the notes. String 1 ends up with a factor of 2 × 0.5 = 1 and a shift of 3 semitones.
        SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool*) override
        {
            if (audio->layout == AudioBlock::eightChannels)
            {
                auto& plane = *audio->eightChannelPlane;
                plane.pending = true;
                plane.gain = 2.0f;
                plane.stringGain[1] = 0.5f;
                plane.stringShift[1] = 3.0f;
            }
            return frame;
        }
    };

    // Sets the layout together with the samples, since the requester acts on eight-channel blocks
    // alone. Both sides of every pair get the same value.
    void FillEight (AudioBlock& input, float value)
    {
        input.layout = AudioBlock::eightChannels;
        for (auto& pair : input.eightChannelPlane->pairs)
        {
            std::fill (std::begin (pair.left), std::end (pair.left), value);
            std::fill (std::begin (pair.right), std::end (pair.right), value);
        }
    }
}

TEST (OutputStage, PendingStringGainsAreAppliedOnceBeforeThePlainAudioMember)
{
    for (const uint8_t optionA : { uint8_t { 0 }, uint8_t { 1 } })
    {
        StageRack rack;
        // The note lies on string 1, the one with a shift, and its pitch of 52 differs from its
        // input pitch of 50, so the result shows which of the two was moved: 50 + 3 = 53.
        rack.tracker().notes = { { 9, 52.0f, 100.0f, 1, 50.0f } };
        rack.Install<StringGainRequester> (2, 102, Capabilities (0, 2, 0, 0), optionA);
        auto& probe = rack.Install<ProbeModule> (3, 103);
        rack.SetChains ({ { 102, 103 } });
        // Enough blocks for the string shifters' histories to hold the input only.
        for (int b = 0; b < 20; ++b)
        {
            FillEight (rack.input, 0.1f);
            rack.Run();
        }
        // Strings 0, 2..5 doubled, string 1 kept (0.5 × 2), channels 6 and 7 untouched: 5 × 0.2 + 0.1 + 2 × 0.1.
        EXPECT_EQ (probe.layout, AudioBlock::mono) << int (optionA);
        // Gains applied a second time would give 5 × 0.4 + 0.1 + 0.2 = 2.3 instead of 1.3. The sum
        // is the same for both options, which differ in the input pitch below.
        EXPECT_NEAR (probe.first[0], 1.3f, 1e-5f) << int (optionA);
        // Only the string path moves the voices' input pitches: by the string's shift.
        EXPECT_FLOAT_EQ (probe.inputPitch[0], optionA == 0 ? 53.0f : 50.0f) << int (optionA);
    }
}

TEST (OutputStage, TrackSplitterMembersGiveTheChainsTheirOwnFrames)
{
    StageRack rack;
    rack.tracker().notes = { { 9, 50.0f } };
    auto& splitter = rack.Install<TrackerModule> (40, 140);
    splitter.produce = false;
    auto& first = rack.Install<ProbeModule> (2, 102);
    auto& second = rack.Install<ProbeModule> (3, 103);
    // The tracker in the first list makes that list the splitter rather than an audio chain. Its
    // places match the following chains by position: 140 serves the chain of 102, and 0 the chain
    // of 103.
    rack.SetChains ({ { 140, 0 }, { 102 }, { 103 } });
    rack.FillMono (0.5f);
    rack.Run();
    // The splitter's first member answered null, so the first planned chain does not run; its second place is
    // empty, so the next chain keeps the pre-chain frame.
    EXPECT_EQ (first.blocks, 0);
    EXPECT_EQ (second.blocks, 1);
    EXPECT_EQ (second.voiceCount, 1);
    // The second chain alone gives 0.5; had the first one run too, the sum would be 1.0.
    EXPECT_FLOAT_EQ (rack.output.left[0], 0.5f);
}
