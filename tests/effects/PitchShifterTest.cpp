/*
 * Tests the block pitch shifter on its own and then inside its module. The shifter is fed with
 * ShiftPitchBlock and emptied with Take, and a stream is sound only if every block put in lets one
 * block out. Steady tones show pitch and level, short bursts show delay, and sweeps show that no
 * block is missed and nothing is allocated on the audio thread. The shifter must be prepared for
 * its sample rate first; a reset to a different rate leaves it idle until it is prepared again.
 * The module tests go through a rig and add the knob, the saved text, smoothing and the mix to
 * mono.
 */
#include "modules/effects/pitchshift/PitchShifterModule.h"

#include "dsp/pitchshift/BlockPitchShifter.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int blockSize = BlockPitchShifter::blockSize;

    // Runs the signal through the shifter block by block at a fixed shift; the ring must offer every block.
    std::vector<float> ShiftStream (BlockPitchShifter& shifter, const std::vector<float>& input, float semitones)
    {
        // Samples after the last whole block are not processed and stay zero. The shifter keeps
        // its state between calls, so a caller that wants a fresh start has to reset it first.
        std::vector<float> out (input.size());
        for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            ShiftPitchBlock (shifter, input.data() + start, blockSize, semitones);
            EXPECT_TRUE (shifter.Take (out.data() + start, blockSize)) << start;
        }
        return out;
    }

    std::vector<float> Tones (std::initializer_list<double> frequencies, double rate, int blocks, double amplitude)
    {
        // The sum starts from zeros and each tone is added at the full amplitude, so two tones of
        // 0.2 can peak near 0.4.
        std::vector<float> s ((size_t) (blocks * blockSize));
        std::vector<float> tone (s.size());
        for (const double f : frequencies)
        {
            AudioMeasurement::FillSine (tone.data(), (int) tone.size(), amplitude, f, rate);
            for (size_t i = 0; i < s.size(); ++i)
                s[i] += tone[i];
        }
        return s;
    }

    // Hann-shaped 1 kHz bursts of 4096 samples starting at the given samples.
    std::vector<float> Bursts (const std::vector<int>& starts, double rate, int blocks)
    {
        // Each start must leave room for 4096 samples, since the index is not checked. Samples are
        // assigned rather than added, so overlapping bursts would overwrite each other. The
        // envelope is 0 at the start and reaches 0.5 in the middle, at i = 2048, so there is no
        // click to smear the timing.
        std::vector<float> s ((size_t) (blocks * blockSize));
        for (const int at : starts)
            for (int i = 0; i < 4096; ++i)
                s[(size_t) (at + i)] = (float) (0.5 * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / 4096.0))
                                                * std::sin (2.0 * M_PI * 1000.0 * i / rate));
        return s;
    }

    // Where the energy of samples from..to is centred.
    double EnergyCentre (const std::vector<float>& s, int from, int to)
    {
        // Averages the sample index weighted by the square of the sample: equal energy at 100 and
        // 200 gives 150. Silence has no centre and returns -1 instead of dividing by zero.
        double weighted = 0.0, total = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double e = (double) s[(size_t) i] * s[(size_t) i];
            weighted += e * i;
            total += e;
        }
        return total > 0.0 ? weighted / total : -1.0;
    }

    // The count must not exceed the length of the signal, or the pointer would fall before its
    // start.
    double TailRms (const std::vector<float>& s, int count)
    {
        return AudioMeasurement::Rms (s.data() + s.size() - (size_t) count, count);
    }
}

TEST (BlockPitchShifter, ShiftsTheStrongestLineByTheRatioAtUnchangedLevel)
{
    struct Case
    {
        int rate;
        float semitones;
    };
    // Shifts are in semitones, twelve to an octave: 12 takes 440 Hz to 880, -12 to 220, and 7 to
    // about 659.
    const Case cases[] = { { 48000, 12.0f }, { 48000, -12.0f }, { 48000, 0.0f }, { 44100, 12.0f },
                           { 44100, -12.0f }, { 44100, 7.0f } };
    for (const auto& c : cases)
    {
        BlockPitchShifter shifter;
        shifter.Prepare (c.rate);
        const auto input = Tones ({ 440.0 }, c.rate, 500, 0.3);
        const auto out = ShiftStream (shifter, input, c.semitones);
        const double expected = 440.0 * std::exp2 (c.semitones / 12.0);
        // The window from 100 to 2000 Hz holds all the expected lines, so a wrong shift is found
        // as a wrong peak and not missed.
        const double found = AudioMeasurement::PeakFrequency (out.data() + out.size() - 16384, 16384, c.rate, 100.0,
                                                              2000.0);
        // Half a percent is 4.4 Hz at 880 Hz. A semitone is about 6 percent, so this tells the
        // wanted pitch clearly from its neighbours.
        EXPECT_NEAR (found, expected, 0.005 * expected) << c.rate << " " << c.semitones;
        // Both levels are taken over the last 16384 samples, after the delay has passed and the
        // output is steady.
        const double gainDb = AudioMeasurement::Db (TailRms (out, 16384) / TailRms (input, 16384));
        EXPECT_NEAR (gainDb, 0.0, 3.0) << c.rate << " " << c.semitones;
    }
}

TEST (BlockPitchShifter, TwoTonesMoveTogether)
{
    BlockPitchShifter shifter;
    shifter.Prepare (48000);
    const auto out = ShiftStream (shifter, Tones ({ 330.0, 440.0 }, 48000, 500, 0.2), 7.0f);
    const double ratio = std::exp2 (7.0 / 12.0);
    const float* tail = out.data() + out.size() - 16384;
    // Seven semitones multiply by about 1.498, so the tones belong at 494 and 659 Hz. The two
    // search windows do not overlap, and each holds one of them.
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (tail, 16384, 48000, 400.0, 560.0), 330.0 * ratio, 0.005 * 330 * ratio);
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (tail, 16384, 48000, 580.0, 740.0), 440.0 * ratio, 0.005 * 440 * ratio);
    // The unshifted lines are gone.
    EXPECT_LT (AudioMeasurement::GoertzelAmplitude (tail, 16384, 330.0, 48000), 0.02);
    // The tones went in at 0.2, so 0.02 asks for at least 20 dB less at the old pitch.
    EXPECT_LT (AudioMeasurement::GoertzelAmplitude (tail, 16384, 440.0, 48000), 0.02);
}

TEST (BlockPitchShifter, DelayIsConstantAndBelowATenthOfASecond)
{
    for (const int rate : { 44100, 48000 })
    {
        BlockPitchShifter shifter;
        shifter.Prepare (rate);
        const int latency = shifter.GetLatency();
        ASSERT_GT (latency, 0);
        // The two bursts are far apart, so a delay that drifts with time shows as a difference
        // between them.
        const std::vector<int> starts { 20000, 150000 };
        const auto input = Bursts (starts, rate, 1400);

        // Unshifted, each burst leaves exactly the reported delay later.
        const auto plain = ShiftStream (shifter, input, 0.0f);
        for (const int at : starts)
        {
            int bestLag = -1;
            double best = 0.0;
            // Finds the delay by cross-correlation: the lag with the largest sum of products wins.
            // A 1 kHz tone also matches itself one period later, but the envelope makes the true
            // lag the best one. Lags up to a tenth of a second are tried, and taking every second
            // sample halves the work.
            for (int lag = 0; lag < rate / 10; ++lag)
            {
                double sum = 0.0;
                for (int i = at; i < at + 4096; i += 2)
                    sum += (double) input[(size_t) i] * plain[(size_t) (i + lag)];
                if (sum > best)
                {
                    best = sum;
                    bestLag = lag;
                }
            }
            // If no lag gave a positive sum, bestLag is still -1 and this fails, as the latency is
            // at least 1.
            EXPECT_NEAR (bestLag, latency, 1) << rate << " burst at " << at;
        }

        // Shifted, the burst's centre leaves at the same distance each time, within a tenth of a second.
        for (const float semitones : { -12.0f, 12.0f })
        {
            // The rate is unchanged, so the shifter stays ready, and the new run does not begin
            // with the remains of the last one.
            shifter.Reset (rate);
            const auto out = ShiftStream (shifter, input, semitones);
            // A shifted burst no longer lines up with its input wave by wave, so the energy
            // centres are compared instead. The output window is a fifth of a second: 9600 samples
            // at 48 kHz, enough for the 4096 of the burst plus the longest allowed delay of 4800.
            std::vector<double> delays;
            for (const int at : starts)
                delays.push_back (EnergyCentre (out, at, at + rate / 5) - EnergyCentre (input, at, at + 4096));
            // The two delays may differ by a millisecond, 48 samples at 48 kHz.
            EXPECT_NEAR (delays[0], delays[1], 0.001 * rate) << rate << " " << semitones;
            EXPECT_LT (delays[0], 0.1 * rate) << rate << " " << semitones;
            std::cout << rate << " Hz, " << semitones << " semitones: unshifted delay " << latency << " samples ("
                      << 1000.0 * latency / rate << " ms), shifted burst centre " << delays[0] << " samples ("
                      << 1000.0 * delays[0] / rate << " ms)\n";
        }
    }
}

TEST (BlockPitchShifter, SweepsOfferEveryBlockAndAllocateNothing)
{
    for (const int rate : { 44100, 48000 })
    {
        BlockPitchShifter shifter;
        shifter.Prepare (rate);
        const auto input = Tones ({ 196.0, 523.0 }, rate, 2400, 0.2);
        // Everything the loop needs is allocated before the audio thread scope opens.
        std::vector<float> out (blockSize);
        int shortBlocks = 0;
        float smoothed = 0.0f;
        AudioThreadAllocations::Reset();
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int b = 0; b < 2400; ++b)
            {
                // Slow and fast sweeps, then jumps between the ends as the knob's smoothing lets them through.
                const float target = b < 800 ? 12.0f * std::sin (b * 0.01f)
                                     : b < 1600 ? 12.0f * std::sin (b * 0.3f)
                                                : ((b / 60) % 2 == 0 ? -12.0f : 12.0f);
                // Each step closes a twentieth of the gap. After the 60 blocks between jumps about
                // 5 percent is left, so the shift nearly reaches each end before it turns back.
                smoothed = 0.95f * smoothed + 0.05f * target;
                ShiftPitchBlock (shifter, input.data() + (size_t) b * blockSize, blockSize, smoothed);
                // Misses are counted and checked after the scope, because a failing expectation
                // would allocate by building its message.
                if (! shifter.Take (out.data(), blockSize))
                    ++shortBlocks;
                // The reset falls in the middle of the fast sweep, and the very next block must
                // still be offered.
                if (b == 1200)
                    shifter.Reset (rate);
            }
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << rate;
        EXPECT_EQ (shortBlocks, 0) << rate;
    }
}

TEST (BlockPitchShifter, ForeignRatesOddCountsAndNonFiniteSamples)
{
    BlockPitchShifter shifter;
    float block[blockSize] {};
    EXPECT_FALSE (shifter.IsPrepared());
    // Before Prepare, a block put in is dropped and nothing becomes available.
    ShiftPitchBlock (shifter, block, blockSize, 3.0f);
    EXPECT_EQ (shifter.Available(), 0);

    shifter.Prepare (48000);
    // This is what can be taken before any input has arrived. It is part of the delay, so the
    // latency cannot be smaller.
    const int primed = shifter.Available();
    EXPECT_GE (shifter.GetLatency(), primed);
    // Only a count of blockSize is accepted. With 64 samples nothing is added, so the amount
    // available stays the same.
    ShiftPitchBlock (shifter, block, 64, 3.0f);
    EXPECT_EQ (shifter.Available(), primed);

    // Another rate on the audio thread leaves it passing nothing until it is prepared for that rate.
    {
        AudioThreadAllocations::Reset();
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // Preparing for a new rate may allocate, so Reset on the audio thread only marks the
        // shifter as unprepared. The block after it must be ignored without allocating.
        shifter.Reset (44100);
        ShiftPitchBlock (shifter, block, blockSize, 3.0f);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_FALSE (shifter.IsPrepared());
    EXPECT_EQ (shifter.Available(), 0);
    EXPECT_FALSE (shifter.Take (block, blockSize));
    shifter.Prepare (44100);
    EXPECT_TRUE (shifter.IsPrepared());
    EXPECT_EQ (shifter.GetSampleRate(), 44100);

    auto input = Tones ({ 440.0 }, 44100, 300, 0.3);
    input[1000] = std::nanf ("");
    input[5000] = INFINITY;
    input[9000] = -INFINITY;
    // The shift itself is NaN here as well as three of the samples. None of them may reach the
    // output or linger in the state.
    const auto out = ShiftStream (shifter, input, std::nanf (""));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out[i])) << i;
    // The input has an RMS of about 0.21, so a tail above 0.1 shows that the sound came back and
    // was not just muted.
    EXPECT_GT (TailRms (out, 8192), 0.1);
}

//==============================================================================
namespace
{
    // The API is declared before the processor that uses it, and the processor before the module
    // reference taken from it; the order must stay. No pitch is set, so a new rig stands at the
    // default.
    struct ShifterRig
    {
        explicit ShifterRig (int rate = 48000) { processor.PrepareModule (rate, blockSize); }
        void SetPitch (float value) { api.SetParameterValue (host, PitchShifterModule::pitchParameter, value); }

        CabledModuleAPI api { host };
        PitchShifterProcessor processor { api, host, LoadData {} };
        PitchShifterModule& module = processor.GetPitchShifter();
        SkelmorFrame frame;
        bool extra = false;
    };

    std::string Saved (ShifterRig& rig)
    {
        ByteBuffer writer;
        EXPECT_TRUE (rig.processor.SaveState (writer, nullptr, false));
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    }

    void Load (PitchShifterModule& module, const std::string& lines)
    {
        // Wraps the lines in a node, as a saved file would have them, and loads them straight into
        // the module. The text and the pool outlive the LoadState call.
        const std::string text = "host 6 : Pitch Shifter\n{\n" + lines + "}";
        TextTreePool pool;
        TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
        LoadData data;
        data.state = parser.ParseNode (nullptr);
        EXPECT_TRUE (module.LoadState (data));
    }
}

TEST (PitchShifterModule, KnobMapsToSemitonesAndShowsWholeOnes)
{
    // The knob covers 24 semitones: 0.75 gives 0.75 * 24 - 12 = 6. Values outside 0 to 1 are held
    // at the ends, so -0.3 gives -12 and 1.4 gives 12.
    const std::pair<float, float> shifts[] = { { 0.0f, -12.0f }, { 0.5f, 0.0f }, { 1.0f, 12.0f }, { 0.75f, 6.0f },
                                               { -0.3f, -12.0f }, { 1.4f, 12.0f } };
    for (const auto& [value, semitones] : shifts)
        EXPECT_FLOAT_EQ (PitchShifterModule::TargetShift (value), semitones) << value;
    // The text rounds to the nearest semitone: 0.53 is 0.72 and reads 1, and 0.47 is -0.72 and
    // reads -1. Cutting off the fraction would show 0 for both.
    const std::pair<float, const char*> texts[] = { { 0.0f, "-12" }, { 1.0f, "12" }, { 0.5f, "0" }, { 0.53f, "1" },
                                                     { 0.47f, "-1" }, { 0.25f, "-6" } };
    for (const auto& [value, text] : texts)
        EXPECT_EQ (PitchShifterModule::PitchText (value), text) << value;
}

TEST (PitchShifterProcessor, NamesTheNodeSavesThePitchAndKeepsTheDefaultWithoutIt)
{
    ShifterRig rig;
    EXPECT_EQ (rig.processor.GetDisplayName(), "Pitch Shifter");
    EXPECT_FLOAT_EQ (rig.api.own[PitchShifterModule::pitchParameter].value, 0.5f);
    EXPECT_EQ (rig.api.states[PitchShifterModule::pitchParameter], 3);
    EXPECT_EQ (Saved (rig), "pitch : 0.50\n");

    ShifterRig other;
    Load (other.module, "pitch : 0.83\n");
    EXPECT_FLOAT_EQ (other.api.own[PitchShifterModule::pitchParameter].value, 0.83f);
    EXPECT_EQ (Saved (other), "pitch : 0.83\n");
    // A node without a pitch line leaves the knob where it was, at 0.83; it does not go back to
    // the default.
    Load (other.module, "width : 0.2\n");
    EXPECT_FLOAT_EQ (other.api.own[PitchShifterModule::pitchParameter].value, 0.83f);

    ShifterRig fresh;
    Load (fresh.module, "");
    EXPECT_FLOAT_EQ (fresh.api.own[PitchShifterModule::pitchParameter].value, 0.5f);

    ShifterRig cabled;
    // With a cable attached, the saved text must carry the connection, so that the restored knob
    // is again driven by a cable.
    cabled.api.ConnectCable (CabledModuleAPI::driverHost, 2, host, PitchShifterModule::pitchParameter);
    ShifterRig restored;
    Load (restored.module, Saved (cabled));
    EXPECT_EQ (restored.api.own[PitchShifterModule::pitchParameter].kind, ModulationSource::Cable);
}

TEST (PitchShifterModule, AJumpSettlesInAboutNinetyBlocks)
{
    ShifterRig rig;
    AudioBlock block (AudioBlock::mono, blockSize);
    block.GetMono()->count = blockSize;
    rig.SetPitch (1.0f);
    // Closing a twentieth of the gap per block from 0 gives 11.85 after 85 blocks, under the mark
    // of 11.88, and 11.91 after 95. The window is wide enough not to depend on one exact block.
    for (int b = 1; b <= 95; ++b)
    {
        rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        if (b == 85)
            EXPECT_LT (rig.module.GetSmoothedShift(), 0.99f * 12.0f);
    }
    EXPECT_GT (rig.module.GetSmoothedShift(), 0.99f * 12.0f);
}

TEST (PitchShifterModule, StereoLeavesAsAShiftedMonoBlockAndLongBlocksPassUntouched)
{
    ShifterRig rig (44100);
    rig.SetPitch (1.0f);
    AudioBlock block (AudioBlock::stereo, blockSize);
    std::vector<float> out;
    AudioThreadAllocations::Reset();
    for (int b = 0; b < 500; ++b)
    {
        // ProcessBlock leaves the block as mono, so the layout has to be set back before the
        // stereo plane is filled again.
        block.layout = AudioBlock::stereo;
        auto* stereo = block.GetStereo();
        stereo->count = blockSize;
        // The last argument is the starting phase. It advances by the samples already played, so
        // the tone runs on without a click at each block.
        AudioMeasurement::FillSine (stereo->left, blockSize, 0.2, 440.0, 44100.0,
                                    2.0 * M_PI * 440.0 * b * blockSize / 44100.0);
        std::copy (stereo->left, stereo->left + blockSize, stereo->right);
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            rig.processor.ProcessBlock (block, &rig.frame, &rig.extra);
        }
        ASSERT_EQ (block.layout, AudioBlock::mono);
        out.insert (out.end(), block.GetMono()->samples, block.GetMono()->samples + blockSize);
        // The first block makes the mono plane; after that nothing is allocated.
        if (b == 0)
            AudioThreadAllocations::Reset();
    }
    // The count covers the 499 blocks after the first, and only the ProcessBlock calls, because
    // the scope closes before the output vector grows.
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (out.data() + out.size() - 16384, 16384, 44100.0, 100.0, 2000.0),
                 880.0, 0.005 * 880.0);
    // The mix of two equal sides, an octave up, at the level of that mix.
    EXPECT_NEAR (AudioMeasurement::Db (TailRms (out, 16384) / (0.4 / std::sqrt (2.0))), 0.0, 3.0);

    AudioBlock longBlock (AudioBlock::stereo, 200);
    auto* stereo = longBlock.GetStereo();
    stereo->count = 200;
    // The sides are opposite ramps, so a mono mix would cancel to zero and swapped sides would
    // change sign. Any processing at all would show.
    for (int i = 0; i < 200; ++i)
    {
        stereo->left[i] = (float) i;
        stereo->right[i] = (float) -i;
    }
    rig.processor.ProcessBlock (longBlock, &rig.frame, &rig.extra);
    // The layout is asserted first, since comparing the stereo samples only makes sense if the
    // block is still stereo.
    ASSERT_EQ (longBlock.layout, AudioBlock::stereo);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (stereo->left[i] == (float) i && stereo->right[i] == (float) -i) << i;
}
