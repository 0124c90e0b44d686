/*
 * Drives the overdrive through its processor, the way a host would, and measures what comes out. A
 * rig joins a fake module API, a processor and a frame; most tests set the drive through the API,
 * push blocks through ProcessBlock, which works in place, and read the same block back. The gain
 * glides to its target over roughly ninety blocks, so level checks look only at the second half of
 * a long run. Other tests cover the saved text, cables, latency, layout switches and non-finite
 * input.
 */
#include "modules/effects/overdrive/OverdriveModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    constexpr int overdriveHost = 5;
    constexpr int blockLength = 128;
    constexpr double rate = 48000.0;

    // The members are built in the order they are declared: the processor takes the API, and the
    // module reference is taken from the processor. Reordering them would use an object before it
    // exists.
    struct OverdriveRig
    {
        explicit OverdriveRig (float drive = OverdriveModule::defaultDrive)
        {
            processor.PrepareModule ((int) rate, blockLength);
            SetDrive (drive);
        }
        // Goes through the API, so the module meets the new drive as it would a turned knob,
        // gliding to it over the following blocks.
        void SetDrive (float value) { api.SetParameterValue (overdriveHost, OverdriveModule::driveParameter, value); }

        // Runs the channels' samples through in blocks; every channel gets the same input.
        std::vector<float> Run (AudioBlock& block, const std::vector<float>& input, int channel = 0)
        {
            // The result starts as zeros and only whole blocks are processed, so a remainder
            // shorter than blockLength stays zero in the output. The inputs made by Sine are whole
            // blocks.
            std::vector<float> out (input.size());
            for (size_t start = 0; start + blockLength <= input.size(); start += blockLength)
            {
                const int channels = AudioBlock::ChannelCount (block.layout);
                for (int c = 0; c < channels; ++c)
                    std::memcpy (Plane (block, c), input.data() + start, sizeof (float) * blockLength);
                // The block is overwritten by its own output, so the input is copied in anew on
                // each pass and the chosen channel is copied out straight after.
                processor.ProcessBlock (block, &frame, &extra);
                std::memcpy (out.data() + start, Plane (block, channel), sizeof (float) * blockLength);
            }
            return out;
        }

        static float* Plane (AudioBlock& block, int c)
        {
            if (block.layout == AudioBlock::mono)
                return block.GetMono()->samples;
            if (block.layout == AudioBlock::stereo)
                return c == 0 ? block.GetStereo()->left : block.GetStereo()->right;
            // Channels are stored as left and right pairs: channel 5 is the right side of pair 2.
            // Mono ignores c, and stereo treats every c other than 0 as right.
            auto& pair = block.EightChannelPlane()->pairs[c / 2];
            return c % 2 == 0 ? pair.left : pair.right;
        }

        CabledModuleAPI api { overdriveHost };
        OverdriveProcessor processor { api, overdriveHost, LoadData {} };
        OverdriveModule& module = processor.GetOverdrive();
        SkelmorFrame frame;
        bool extra = false;
    };

    AudioBlock MakeBlock (int layout)
    {
        AudioBlock block (layout, blockLength);
        // Each pair in the eight-channel plane carries its own sample count, which is set here for
        // all of them.
        if (layout == AudioBlock::eightChannels)
            for (auto& pair : block.EightChannelPlane()->pairs)
                pair.count = blockLength;
        return block;
    }

    std::vector<float> Sine (double amplitude, double frequency, int blocks)
    {
        // One call fills the whole length, so the phase does not restart at block borders.
        std::vector<float> s ((size_t) (blocks * blockLength));
        AudioMeasurement::FillSine (s.data(), (int) s.size(), amplitude, frequency, rate);
        return s;
    }

    // The settled second half.
    double TailRms (const std::vector<float>& s) { return AudioMeasurement::Rms (s.data() + s.size() / 2, (int) s.size() / 2); }
    double TailPeak (const std::vector<float>& s) { return AudioMeasurement::Peak (s.data() + s.size() / 2, (int) s.size() / 2); }
}

TEST (OverdriveModule, DriveTextIsWholeDecibelsWithoutASpace)
{
    // The knob spans 0 to 40 dB, so 0.1 is 4 dB. The value 0.0125 is half a decibel and reads as
    // 1dB, which pins rounding to the nearest number with halves going up.
    const std::pair<float, const char*> cases[] = { { 0.1f, "4dB" }, { 0.5f, "20dB" }, { 1.0f, "40dB" }, { 0.0f, "0dB" },
                                                     { 0.0125f, "1dB" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (OverdriveModule::DriveText (value), text);
}

TEST (OverdriveProcessor, NamesTheNodeAndWritesTheDefaults)
{
    OverdriveRig rig;
    // A separate API shows what the constructor alone writes, before any drive is set.
    CabledModuleAPI api { overdriveHost };
    OverdriveProcessor fresh (api, overdriveHost, LoadData {});
    EXPECT_EQ (fresh.GetDisplayName(), "Overdrive");
    EXPECT_FLOAT_EQ (api.GetParameterValue (overdriveHost, 0, false), 1.0f);
    EXPECT_FLOAT_EQ (api.GetParameterValue (overdriveHost, OverdriveModule::driveParameter, false), 0.1f);
    EXPECT_EQ (api.states[OverdriveModule::driveParameter], 3);
    EXPECT_FLOAT_EQ (fresh.GetOverdrive().GetPanelSize (0, 1).width, 1.5f);
    EXPECT_TRUE (fresh.GetOverdrive().IsNoteEffect());
}

TEST (OverdriveModule, SavedKnobsAndCablesComeBack)
{
    // An expectation that returns a value needs no fatal assert, so this lambda can hand the text
    // back even after a failed save.
    const auto save = [] (OverdriveRig& rig) {
        ByteBuffer writer;
        EXPECT_TRUE (rig.processor.SaveState (writer, nullptr, false));
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    };
    const auto load = [] (OverdriveRig& rig, const std::string& lines) {
        // The saved lines have no header, so a node is wrapped around them. Its host number, 6, is
        // not the rig's 5, and loading works all the same. The text and the pool stay alive until
        // LoadState has returned.
        const std::string text = "host 6 : Overdrive\n{\n" + lines + "}";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData data;
        data.state = parser.ParseNode (nullptr);
        EXPECT_TRUE (rig.processor.LoadState (data));
    };

    OverdriveRig first (0.73f);
    // Both values are moved off their defaults of 1.0 and 0.1; a load that did nothing would
    // otherwise pass.
    first.api.SetParameterValue (overdriveHost, 0, 0.0f);
    const auto saved = save (first);
    EXPECT_EQ (saved, "enable : 0.00\ndrive : 0.73\n");
    OverdriveRig second;
    load (second, saved);
    EXPECT_FLOAT_EQ (second.api.own[0].value, 0.0f);
    EXPECT_FLOAT_EQ (second.api.own[OverdriveModule::driveParameter].value, 0.73f);
    // Saving again must give the same text, so repeated saving and loading does not drift.
    EXPECT_EQ (save (second), saved);

    // A node built from a saved state starts with it.
    {
        // Here the state goes in through the constructor instead of LoadState, and must land in
        // the API just the same.
        const std::string text = "host 6 : Overdrive\n{\n" + saved + "}";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData data;
        data.state = parser.ParseNode (nullptr);
        CabledModuleAPI api { overdriveHost };
        OverdriveProcessor built (api, overdriveHost, data);
        EXPECT_FLOAT_EQ (api.own[OverdriveModule::driveParameter].value, 0.73f);
        EXPECT_FLOAT_EQ (api.own[0].value, 0.0f);
    }

    OverdriveRig cabled;
    cabled.api.ConnectCable (CabledModuleAPI::driverHost, 2, overdriveHost, OverdriveModule::driveParameter);
    OverdriveRig restored;
    load (restored, save (cabled));
    EXPECT_EQ (restored.api.own[OverdriveModule::driveParameter].kind, ModulationSource::Cable);
    // The target must point into the restored rig's own driver array. A pointer carried over from
    // the cabled rig would fail.
    EXPECT_EQ (restored.api.own[OverdriveModule::driveParameter].target, &restored.api.driver[2]);
}

TEST (OverdriveModule, AQuietSineKeepsItsLevelAtAnyDriveInEveryLayout)
{
    // This makes 25600 samples, and the tail begins at block 100, after the gain has settled.
    const auto input = Sine (0.05, 997.0, 200);
    const double inputRms = TailRms (input);
    for (const int layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::eightChannels })
        for (const float drive : { 0.0f, 0.25f, 0.5f, 1.0f })
        {
            OverdriveRig rig (drive);
            AudioBlock block = MakeBlock (layout);
            // The last channel is read, since it is the one most easily missed by a loop over
            // channels: 0 for mono, 1 for stereo.
            const auto out = rig.Run (block, input, AudioBlock::ChannelCount (layout) - 1);
            // The peak of ±0.05 returns as 0.05; quieter samples rise, so the level grows with the drive only
            // as far as a square wave of the same peak.
            EXPECT_NEAR (AudioMeasurement::Db (TailPeak (out) / 0.05), 0.0, 0.3) << layout << " " << drive;
            if (drive == 0.0f)
            {
                // At 0 dB a peak of 0.05 stays on the nearly straight part of tanh, so the RMS
                // must match as well as the peak.
                EXPECT_NEAR (AudioMeasurement::Db (TailRms (out) / inputRms), 0.0, 0.1) << layout;
            }
            EXPECT_LE (TailRms (out), 0.05 * 1.02);
        }
}

TEST (OverdriveModule, FullDriveHoldsALoudSignalAtTheCeiling)
{
    // 40 dB into tanh saturates fully, so the make-up gain alone sets the level: 0.05 / tanh (5).
    OverdriveRig rig (1.0f);
    AudioBlock block = MakeBlock (AudioBlock::mono);
    // At 20 Hz a period lasts 2400 samples, which gives long flat stretches between the edges.
    const auto input = Sine (0.8, 20.0, 400);
    const auto out = rig.Run (block, input);
    const int latency = rig.module.GetLatencySamples();
    int plateau = 0;
    // Output i + latency belongs to input i. The bound keeps that shifted index inside the output.
    for (size_t i = input.size() / 2; i + (size_t) latency < out.size(); ++i)
        if (std::abs (input[i]) > 0.4f)
        {
            // Counting keeps the check from passing on nothing. A sine of 0.8 is above 0.4 in size
            // for two thirds of the time, about 17000 of the 25600 samples.
            ++plateau;
            ASSERT_NEAR (std::abs (out[i + (size_t) latency]), 0.050005, 2e-4) << i;
        }
    EXPECT_GT (plateau, 10000);
    // Only the oversampler's ringing at the edges rises above the ceiling.
    EXPECT_LT (TailPeak (out), 0.050005 * 1.5);
}

TEST (OverdriveModule, DriveGainStartsAtFivePercentAndSettlesInAboutNinetyBlocks)
{
    OverdriveRig rig (0.5f);
    AudioBlock block = MakeBlock (AudioBlock::mono);
    // Drive 0.5 is 20 dB, a gain of 10, so the first block must leave the gain at 0.5.
    const double target = std::pow (10.0f, 20.0f / 20.0f);
    rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
    EXPECT_NEAR (rig.module.GetSmoothedGain(), 0.05 * target, 1e-6);
    // Together with the first, this makes 89 blocks. Closing a twentieth of the gap per block
    // gives 1 - 0.95^89 = 0.9896 of the target, just short of 0.99; two more blocks give 0.9906.
    for (int i = 1; i < 89; ++i)
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
    EXPECT_LT (rig.module.GetSmoothedGain(), 0.99 * target);
    rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
    rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
    EXPECT_GE (rig.module.GetSmoothedGain(), 0.99 * target);
}

TEST (OverdriveModule, SixStringBlocksPassBitIdentical)
{
    OverdriveRig rig (1.0f);
    AudioBlock block (AudioBlock::sixStrings, blockLength);
    // The block owns the buffer through one member and is read through the other, so both have to
    // be set.
    block.ownedStringPlane = std::make_unique<StringBuffer>();
    block.stringPlane = block.ownedStringPlane.get();
    for (int s = 0; s < 6; ++s)
    {
        block.stringPlane->strings[s].id = 1;
        block.stringPlane->strings[s].count = blockLength;
        for (int i = 0; i < blockLength; ++i)
            block.stringPlane->strings[s].entries[i].sample = 0.3f * std::sin (0.01f * (float) (i + 17 * s));
    }
    // The copy is taken before processing because ProcessBlock works in place. At full drive any
    // shaping of these samples would show.
    auto before = std::make_unique<StringBuffer> (*block.stringPlane);
    for (int b = 0; b < 3; ++b)
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
    EXPECT_EQ (std::memcmp (before.get(), block.stringPlane, sizeof (StringBuffer)), 0);
}

TEST (OverdriveModule, LatencyIsTheOversamplersAndConstant)
{
    // Zero drive and a click of 0.04 keep the curve almost linear, so the peak marks the delay
    // alone.
    OverdriveRig rig (0.0f);
    const int latency = rig.module.GetLatencySamples();
    EXPECT_GT (latency, 0);
    AudioBlock block = MakeBlock (AudioBlock::stereo);
    // Short clicks a few blocks apart, the second after a switch to mono and back.
    std::vector<float> input ((size_t) (40 * blockLength));
    for (const int at : { 5 * blockLength + 3, 25 * blockLength + 77 })
        input[(size_t) at] = 0.04f;
    for (int b = 0; b < 40; ++b)
    {
        if (b == 15)
        {
            // The extra mono block comes between stereo blocks 14 and 15, ten blocks before the
            // second click, and is not part of the measured stream.
            AudioBlock mono = MakeBlock (AudioBlock::mono);
            rig.processor.ProcessBlock (mono, &rig.frame, &rig.extra);
        }
        std::memcpy (block.GetStereo()->left, input.data() + b * blockLength, sizeof (float) * blockLength);
        std::memcpy (block.GetStereo()->right, input.data() + b * blockLength, sizeof (float) * blockLength);
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        // The output replaces the input that was just consumed, so after the loop the vector holds
        // the processed signal.
        std::memcpy (input.data() + b * blockLength, block.GetStereo()->left, sizeof (float) * blockLength);
    }
    for (const int at : { 5 * blockLength + 3, 25 * blockLength + 77 })
    {
        int peak = at;
        // The search covers 64 samples from the click, so a longer latency would not be found. One
        // sample of slack allows for a peak that falls between samples.
        for (int i = at; i < at + 64; ++i)
            if (std::abs (input[(size_t) i]) > std::abs (input[(size_t) peak]))
                peak = i;
        EXPECT_NEAR (peak - at, latency, 1) << at;
    }
}

TEST (OverdriveModule, LayoutSwitchesAndSteadyBlocksAllocateNothingAndNaNIsContained)
{
    OverdriveRig rig (0.6f);
    // The blocks are made before the audio thread scope opens, so their own allocations are not
    // counted.
    AudioBlock mono = MakeBlock (AudioBlock::mono);
    AudioBlock stereo = MakeBlock (AudioBlock::stereo);
    AudioBlock eight = MakeBlock (AudioBlock::eightChannels);
    mono.GetMono()->samples[3] = std::nanf ("");
    stereo.GetStereo()->left[9] = INFINITY;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // The count includes the first visit to each layout, so buffers may not be made lazily on
        // a switch.
        for (AudioBlock* block : { &mono, &stereo, &eight, &mono, &stereo, &eight })
            rig.processor.ProcessBlock (*block, &rig.frame, &rig.extra);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    mono.GetMono()->samples[0] = std::nanf ("");
    rig.processor.ProcessBlock (mono, &rig.frame, &rig.extra);
    // The NaN block is overwritten with a clean sine, so anything non-finite after this must come
    // from state kept inside the module.
    AudioMeasurement::FillSine (mono.GetMono()->samples, blockLength, 0.3, 500.0, rate);
    rig.processor.ProcessBlock (mono, &rig.frame, &rig.extra);
    for (int i = 0; i < blockLength; ++i)
        ASSERT_TRUE (std::isfinite (mono.GetMono()->samples[i])) << i;
    // Staying silent after a NaN would also be finite; a peak above zero rules that out.
    EXPECT_GT (AudioMeasurement::Peak (mono.GetMono()->samples, blockLength), 0.0);
}
