/*
 * Renders noise through the chorus and flanger processors and compares the result with reference
 * models and known settings. A rig builds a processor on a CabledModuleAPI and prepares it; tests
 * then set parameters on the module, and Render pushes the input through in blocks and collects
 * both sides. Chorus voices take up their knobs when a block is processed, so tests that read a
 * voice render one first. Flanger coefficients are computed straight from the program and need no
 * block.
 */
#include "modules/effects/chorus/ATKChorusModule.h"
#include "modules/effects/flanger/MDAFlangerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int blockSize = 128;

    // A given seed repeats the same samples within a build, so an input can be rendered twice or
    // fed to a reference model. Different seeds keep left and right distinct, which exposes
    // swapped channels.
    std::vector<float> Noise (size_t count, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<float> x (count);
        for (auto& v : x)
            v = uniform (random);
        return x;
    }

    struct Stereo
    {
        std::vector<float> left, right;
    };

    // Stereo in (or mono when right is empty), stereo out, block by block.
    template <typename Processor>
    Stereo Render (Processor& processor, const std::vector<float>& left, const std::vector<float>& right = {})
    {
        Stereo out;
        SkelmorFrame frame;
        bool extra = false;
        // Only whole blocks are rendered and a remainder is dropped: 300 samples in give 256 out.
        // Callers therefore use multiples of blockSize, and a non-empty right side must be at
        // least as long as left.
        for (size_t start = 0; start + blockSize <= left.size(); start += blockSize)
        {
            AudioBlock block (right.empty() ? AudioBlock::mono : AudioBlock::stereo, blockSize);
            if (right.empty())
                std::memcpy (block.GetMono()->samples, left.data() + start, sizeof (float) * blockSize);
            else
            {
                std::memcpy (block.GetStereo()->left, left.data() + start, sizeof (float) * blockSize);
                std::memcpy (block.GetStereo()->right, right.data() + start, sizeof (float) * blockSize);
            }
            processor.ProcessBlock (block, &frame, &extra);
            // A block that went in as mono must have been switched to stereo by the processor,
            // because both sides are read from it next.
            EXPECT_EQ (block.layout, AudioBlock::stereo);
            out.left.insert (out.left.end(), block.GetStereo()->left, block.GetStereo()->left + blockSize);
            out.right.insert (out.right.end(), block.GetStereo()->right, block.GetStereo()->right + blockSize);
        }
        return out;
    }

    // Member order matters: processor is built from api, and module refers into processor. The
    // constructor's body runs after all three are initialised, so PrepareModule meets a complete
    // processor even though it is written first.
    struct ChorusRig
    {
        explicit ChorusRig (int rate = 44100) { processor.PrepareModule (rate, blockSize); }
        CabledModuleAPI api { host };
        ChorusProcessor processor { api, host };
        ATKChorusModule& module = processor.GetChorus();
    };

    // Follows the same order of construction as ChorusRig, for the same reason.
    struct FlangerRig
    {
        explicit FlangerRig (int rate = 44100) { processor.PrepareModule (rate, blockSize); }
        CabledModuleAPI api { host };
        FlangerProcessor processor { api, host };
        MDAFlangerModule& module = processor.GetFlanger();
    };
}

TEST (Chorus, BaseDelaysAndSmootherCutoffsFollowTheKnobs)
{
    // Expected values are the centre voice's times a fixed factor for each side. Depth runs the
    // centre from 1 to 20 ms and rate from 0.1 to 2.5, so at full depth the left voice gets 20 *
    // 0.6796 = 13.592 ms and at full rate 2.5 * 1.1516 = 2.879.
    struct Case
    {
        float depth, rate;
        double delaysMs[3];
        double cutoffs[3];
    };
    // Left, centre, right.
    const Case cases[] = { { 0.0f, 0.0f, { 0.6796, 1.0, 1.2817 }, { 0.11516, 0.1, 0.09571 } },
                           { 1.0f, 1.0f, { 13.592, 20.0, 25.634 }, { 2.879, 2.5, 2.39275 } } };
    for (const int rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            ChorusRig rig (rate);
            rig.module.SetParameterValue (ATKChorusModule::depthParameter, c.depth);
            rig.module.SetParameterValue (ATKChorusModule::rateParameter, c.rate);
            // One silent block is enough for the voices to take up the new knob values.
            Render (rig.processor, std::vector<float> (blockSize));
            for (int32_t v = 0; v < 3; ++v)
            {
                // The base delay is held in samples, so it is turned back into milliseconds: 20 ms
                // is 882 samples at 44100 and 960 at 48000, and both must read the same here.
                EXPECT_NEAR (rig.module.Voice (v)->GetBaseDelay() / rate * 1000.0, c.delaysMs[v], 1e-4) << v;
                EXPECT_NEAR (rig.module.Voice (v)->GetCutoff(), c.cutoffs[v], 1e-4) << v;
            }
        }
    // The texts show whole numbers, so the ends of the rate range, 0.1 and 2.5, read as 0 and 3.
    EXPECT_EQ (ATKChorusModule::DepthText (0.0f), "1ms");
    EXPECT_EQ (ATKChorusModule::DepthText (1.0f), "20ms");
    EXPECT_EQ (ATKChorusModule::RateText (0.0f), "0 Hz");
    EXPECT_EQ (ATKChorusModule::RateText (1.0f), "3 Hz");
}

TEST (Chorus, EachVoicesDelayWandersInsideItsRange)
{
    constexpr int rate = 44100;
    for (const int variant : { 0, 1, 2 })
    {
        ATKMonoChorus voice (variant, rate);
        voice.Prepare (rate);
        // 10 ms at 44100 is 441 samples, the middle of the range the delay wanders in.
        const float base = 10.0f * rate / 1000.0f;
        voice.SetBaseDelay (base);
        voice.SetCutoff (2.5f);
        // 2800 blocks last about 8 seconds, which gives the slow movement time to show. Noise
        // suits the lag search because it resembles itself only at the true delay.
        const auto input = Noise (2800 * blockSize, 11);
        std::vector<float> output (input.size());
        for (size_t start = 0; start < input.size(); start += blockSize)
            voice.Process (input.data() + start, output.data() + start, blockSize);

        // The wet path's delay over short windows: the lag of the largest cross-correlation with the input.
        const int window = 256;
        // Start values that the first window replaces: shortest lies above any lag tried and
        // longest at the bottom.
        int shortest = 1 << 30, longest = 0;
        for (size_t at = 2 * (size_t) base; at + window < output.size(); at += rate / 10)
        {
            int best = 0;
            double bestScore = -1.0;
            for (int lag = 0; lag <= (int) (2.0f * base) + 2; ++lag)
            {
                double score = 0.0;
                for (int i = 0; i < window; ++i)
                    score += (double) output[at + (size_t) i] * input[at + (size_t) i - (size_t) lag];
                // The strict comparison keeps the smaller lag when two score the same.
                if (score > bestScore)
                {
                    bestScore = score;
                    best = lag;
                }
            }
            shortest = std::min (shortest, best);
            longest = std::max (longest, best);
        }
        // Whole-sample lags of a delay that moves within the window: one sample of slack either way.
        EXPECT_GE (shortest, (int) std::floor (0.01f * base) - 1) << variant;
        // The delay may run from 0.01 to 1.99 times the base. With a base of 441 and the slack,
        // lags from 3 to 879 pass.
        EXPECT_LE (longest, (int) std::ceil (1.99f * base) + 1) << variant;
        // A delay that stood still at the base would pass both bounds above, so a spread of more
        // than 44 samples is asked for as well.
        EXPECT_GT (longest - shortest, (int) (0.1f * base)) << variant << ": the delay should wander";
    }
}

TEST (Chorus, FullyWetSidesAreTheMeansOfTheirVoiceAndTheCentre)
{
    constexpr int rate = 48000;
    ChorusRig rig (rate);
    // Fully wet leaves no dry signal in the output, so it can be compared with the voices alone.
    rig.api.SetParameterValue (host, ATKEffect::dryWetParameter, 1.0f);
    rig.module.SetParameterValue (ATKEffect::dryWetParameter, 1.0f);
    const auto left = Noise (40 * blockSize, 1), right = Noise (40 * blockSize, 2);
    const auto out = Render (rig.processor, left, right);

    // The same three voices, built and set up by hand: left 0, centre 1, right 2.
    std::vector<float> a (left.size()), b (left.size()), c (left.size());
    // The rig's depth and rate are left at their defaults, 0.5 and 0.2, so the hand-built voices
    // need the same settings: x is 10.5 ms and y is 0.58. The long constant is the float 0.1
    // written out as a double, and the sum is rounded to float once, at the end.
    const float x = 0.5f * 19.0f + 1.0f;
    const auto y = (float) (0.2 * 2.4 + 0.10000000149011612);
    const std::pair<int, int> voices[] = { { 0, 0 }, { 1, 1 }, { 2, 2 } };
    for (const auto& [variant, slot] : voices)
    {
        ATKMonoChorus voice (variant, rate);
        voice.Prepare (rate);
        voice.SetBaseDelay (ATKChorusModule::depthFactors[slot] * x * (float) rate / 1000.0f);
        voice.SetCutoff (ATKChorusModule::rateFactors[slot] * y);
        // The centre voice listens to the left input, and only voice 2 hears the right. The
        // results go to a for left, b for right and c for centre, so variant 1 fills c and variant
        // 2 fills b.
        const auto& in = variant == 2 ? right : left;
        auto& wet = variant == 0 ? a : variant == 1 ? c : b;
        // A voice carries its state from call to call, so it is fed in order and in the same block
        // size as Render uses.
        for (size_t start = 0; start < in.size(); start += blockSize)
            voice.Process (in.data() + start, wet.data() + start, blockSize);
    }
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Each side is the average of its own voice and the shared centre. ASSERT stops at the
        // first wrong sample rather than reporting thousands.
        ASSERT_FLOAT_EQ (out.left[i], (a[i] + c[i]) * 0.5f) << i;
        ASSERT_FLOAT_EQ (out.right[i], (b[i] + c[i]) * 0.5f) << i;
    }
}

TEST (Chorus, MonoComesOutWideDryPassesAndTwoChorusesAgree)
{
    const auto guitar = Noise (100 * blockSize, 3);
    // Two separate instances must match sample for sample, so the wandering of the voices can't
    // depend on a random source that differs between them.
    ChorusRig first, second;
    const auto a = Render (first.processor, guitar), b = Render (second.processor, guitar);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    double difference = 0.0;
    for (size_t i = 0; i < guitar.size(); ++i)
        difference += std::abs (a.left[i] - a.right[i]);
    // The mean gap between the sides must be clearly above rounding noise; identical sides would
    // give 0.
    EXPECT_GT (difference / (double) guitar.size(), 0.01);

    ChorusRig dry;
    // At a mix of zero the comparison is exact, so the wet path may not disturb even the last bit.
    dry.module.SetParameterValue (ATKEffect::dryWetParameter, 0.0f);
    const auto passed = Render (dry.processor, guitar);
    EXPECT_EQ (passed.left, guitar);
    EXPECT_EQ (passed.right, guitar);
}

TEST (Chorus, KnobsAndSoundStartTogetherAndBinaryStateSetsBoth)
{
    ChorusRig rig;
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ (rig.api.own[(size_t) i].value, ATKChorusModule::defaults[i]);
    const std::vector<float> state { 1.0f, 0.0f, 1.0f, 0.25f };
    // The size is in bytes: four floats of 4 bytes make 16.
    ASSERT_TRUE (rig.module.LoadBinaryState (state.data(), 16));
    EXPECT_FLOAT_EQ (rig.api.own[ATKChorusModule::depthParameter].value, 0.0f);
    // A new rate keeps what the knobs show.
    rig.processor.PrepareModule (48000, blockSize);
    Render (rig.processor, std::vector<float> (blockSize));
    // The loaded depth of 0 means 1 ms, which is 48 samples at the new rate; a delay still counted
    // at 44100 would be 44.1.
    EXPECT_NEAR (rig.module.Voice (1)->GetBaseDelay(), 48.0f, 1e-3f);
    EXPECT_NEAR (rig.module.Voice (1)->GetCutoff(), 2.5f, 1e-5f);
}

TEST (Flanger, CoefficientsFollowProgramZero)
{
    const FlangerProgram start;
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto c = FlangerCoefficients::For (start, rate);
        // A sweep covers a phase of 2, from -1 to 1, so the increment times rate / 2 gives sweeps
        // per second: 10^-1.1, about 0.079 Hz, at both sample rates.
        EXPECT_NEAR (c.rateIncrement * rate / 2.0, std::pow (10.0, -1.1), 1e-6);
        // Depth is counted in samples and doesn't scale with the rate: 125 samples last 2.8 ms at
        // 44100 and 2.6 ms at 48000.
        EXPECT_FLOAT_EQ (c.depth, 125.0f);
        EXPECT_FLOAT_EQ (c.minimumDelay, 0.0f);
        EXPECT_NEAR (c.feedback, -0.4427f, 1e-6f);
        EXPECT_FLOAT_EQ (c.wet, 0.47f);
        EXPECT_FLOAT_EQ (c.dry, 0.53f);
    }
    FlangerRig rig;
    rig.module.SetParameterValue (0, 1.0f);
    rig.module.SetParameterValue (1, 1.0f);
    const auto fast = FlangerCoefficients::For (rig.module.Program(), 48000.0);
    // One sweep (phase -1 to 1) in 1 / 0.631 s.
    EXPECT_NEAR (2.0 / fast.rateIncrement / 48000.0, 1.0 / std::pow (10.0, -0.2), 1e-4);
    EXPECT_FLOAT_EQ (fast.depth, 500.0f);
    // Parameter 4 splits the depth into a fixed minimum and a swept part. At 0.5 the 500 samples
    // become 250 and 250, so the longest delay stays 500.
    rig.module.SetParameterValue (4, 0.5f);
    const auto half = FlangerCoefficients::For (rig.module.Program(), 48000.0);
    EXPECT_FLOAT_EQ (half.minimumDelay, 250.0f);
    EXPECT_FLOAT_EQ (half.depth, 250.0f);

    // Parameter 4 still holds 0.5 here. Both texts are made from the program alone, without a
    // sample rate.
    rig.module.SetParameterValue (0, 0.5f);
    rig.module.SetParameterValue (1, 0.5f);
    EXPECT_EQ (MDAFlangerModule::SweepText (rig.module.Program()), "11ms");
    EXPECT_EQ (MDAFlangerModule::DepthText (rig.module.Program()), "1 Hz");
}

TEST (Flanger, AStoppedSweepIsTheFixedComb)
{
    // y[n] = dry x[n] - wet v[n - t],  v[n] = x[n] + fb v[n - 1 - t], t = 125 samples.
    for (const float mix : { 0.47f, 1.0f })
    {
        FlangerRig rig;
        // A rate this low must hold the sweep still with the delay at the full default depth of
        // 125 samples. The model below has a constant t and couldn't follow a moving delay.
        rig.module.SetParameterValue (0, 0.01f);
        rig.module.SetParameterValue (ATKEffect::dryWetParameter, mix);
        const auto left = Noise (60 * blockSize, 4), right = Noise (60 * blockSize, 5);
        const auto out = Render (rig.processor, left, right);
        const int t = 125;
        // Comes to -0.4427, the feedback the coefficients test expects. It is narrowed to float
        // where it is used, while the recursion itself runs in double.
        const double fb = 1.9 * 0.267 - 0.95;
        // Each side is modelled from its own input only, so any leak between the channels would
        // fail.
        for (const auto& [x, y] : { std::pair { &left, &out.left }, std::pair { &right, &out.right } })
        {
            // v is the content of the delay line. For a single 1 at n = 0 and a mix of 0.47, the
            // output is 0.53 at once, -0.47 at n = 125 and -0.47 * -0.4427 = 0.208 at n = 251,
            // since each trip round the loop takes t + 1 samples.
            std::vector<double> v (x->size());
            for (size_t n = 0; n < x->size(); ++n)
            {
                // Before 126 samples have gone in, the feedback reads an empty line and adds
                // nothing; the check also keeps the unsigned index from wrapping.
                const double fed = n >= (size_t) t + 1 ? v[n - t - 1] : 0.0;
                v[n] = (*x)[n] + (float) fb * fed;
                const double delayed = n >= (size_t) t ? v[n - t] : 0.0;
                ASSERT_NEAR ((*y)[n], (1.0 - mix) * (*x)[n] - mix * delayed, 1e-5) << mix << " " << n;
            }
        }
    }
}

TEST (Flanger, DryPassesAndMonoLeavesAsEqualSides)
{
    const auto guitar = Noise (30 * blockSize, 6);
    FlangerRig dry;
    dry.module.SetParameterValue (ATKEffect::dryWetParameter, 0.0f);
    const auto passed = Render (dry.processor, guitar, guitar);
    EXPECT_EQ (passed.left, guitar);

    FlangerRig mono;
    const auto out = Render (mono.processor, guitar);
    // Unlike the chorus, the flanger treats both sides alike, so mono input must give identical
    // sides.
    EXPECT_EQ (out.left, out.right);
    // Rules out that the sides are equal merely because the input passed through unchanged.
    EXPECT_NE (out.left, guitar);
}

TEST (ChorusAndFlanger, ProcessingAllocatesNothing)
{
    ChorusRig chorus;
    FlangerRig flanger;
    AudioBlock block (AudioBlock::stereo, blockSize);
    // Touches the stereo samples before counting starts, so that any setup this access may need
    // stays out of the count. The rigs are built and prepared above for the same reason.
    block.GetStereo();
    SkelmorFrame frame;
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        // Marks this thread as the audio thread until the inner scope closes, which keeps the
        // check after it outside the measured part.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 50; ++b)
        {
            // The flanger works on the block the chorus has just written, so both run in one chain
            // for 50 blocks, or 6400 samples.
            chorus.processor.ProcessBlock (block, &frame, &extra);
            flanger.processor.ProcessBlock (block, &frame, &extra);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
