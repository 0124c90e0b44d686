/*
 * Compares two ladder filters and the oversampling filters with closed-form responses.
 * MeasuredGain feeds a sine to a per-sample callable, while RunMono feeds a signal to a complete
 * processor in blocks of 128; the checks read the late part of the output, after the start-up
 * transient has died away. Parameters are set before a run, because the processors pick them up
 * while processing a block. Filter state lives on between runs of one object, so a test either
 * builds a new one, prepares it again or lets the old state decay.
 */
#include "dsp/effects/Oversampling.h"
#include "modules/effects/ladder/RediriMoogModule.h"
#include "modules/effects/ladder/VALadderModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace
{
    constexpr int host = 6;
    using Complex = std::complex<double>;

    // The steady-state gain of a system for a sine of that frequency: the RMS of the second half of its output over
    // the input's.
    double MeasuredGain (const std::function<double (double)>& system, double frequency, double rate, double amplitude)
    {
        // One second of samples, so the measured half lasts 0.5 s. A whole number of hertz then
        // gives a whole number of half cycles, over which the squared sine averages one half: 250
        // Hz gives 125 full cycles. A fractional frequency would add a small error.
        const int count = (int) rate;
        double power = 0.0;
        for (int n = 0; n < count; ++n)
        {
            const double y = system (amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / rate));
            if (n >= count / 2)
                power += y * y;
        }
        return std::sqrt (power / (count - count / 2)) / (amplitude / std::sqrt (2.0));
    }

    double Decibels (double gain) { return 20.0 * std::log10 (gain); }

    // A bare ladder at a cut-off and feedback, saturation off.
    VALadder LinearLadder (double rate, double cutoff, double resonance, int32_t mode)
    {
        VALadder ladder;
        ladder.sampleRate = rate;
        ladder.T = 1.0 / rate;
        ladder.cutoff = cutoff;
        ladder.resonance = resonance;
        ladder.mode = mode;
        // Has to come after the assignments: it derives x, g, k and the stage gains from them, and
        // a later change of rate alone would be missed when the cut-off is unchanged and the
        // resonance is 0.
        ladder.UpdateCoefficients();
        return ladder;
    }

    // Runs a module over mono blocks of a signal and answers the output.
    std::vector<float> RunMono (ModuleHostProcessor& processor, const std::function<float (int)>& signal, int count)
    {
        std::vector<float> out;
        AudioBlock block (AudioBlock::mono, 128);
        SkelmorFrame frame;
        bool extra = false;
        // Whole blocks only, so the result is rounded up to a multiple of 128: a count of 44100
        // runs 345 blocks and answers 44160 samples. The signal gets the running index, which
        // keeps a sine continuous across block edges.
        for (int start = 0; start < count; start += 128)
        {
            for (int i = 0; i < 128; ++i)
                block.GetMono()->samples[i] = signal (start + i);
            processor.ProcessBlock (block, &frame, &extra);
            out.insert (out.end(), block.GetMono()->samples, block.GetMono()->samples + 128);
        }
        return out;
    }
}

TEST (VALadder, WarpClampAndTheEarlyReturn)
{
    struct Case
    {
        double rate, x, g, G;
    };
    // x is pi * cutoff / rate, here 1570.796 / 44100 = 0.0356190. A stage's G is g / (1 + g):
    // 0.112360 / 1.112360 = 0.101011.
    for (const auto& c : { Case { 44100.0, 0.0356190, 0.112360, 0.101011 }, Case { 48000.0, 0.0327249, 0.103165, 0.093517 } })
    {
        const auto ladder = LinearLadder (c.rate, 500.0, 0.0, 0);
        EXPECT_NEAR (ladder.x, c.x, 1e-6);
        EXPECT_NEAR (ladder.g, c.g, 1e-6);
        EXPECT_NEAR (ladder.stages[0].G, c.G, 1e-6);
    }
    VALadder loud = LinearLadder (44100.0, 500.0, 0.0, 0);
    loud.resonance = 1.0;
    loud.resonanceOffset = 0.97;
    loud.UpdateCoefficients();
    // 3.88 is 4 * 0.97. Four equal one-poles in a negative feedback loop start to oscillate at k =
    // 4, so full resonance stays just short of that.
    EXPECT_DOUBLE_EQ (loud.k, 3.88);

    // Unchanged cut-off and no resonance: nothing recomputed; with resonance it is.
    VALadder ladder = LinearLadder (44100.0, 500.0, 0.0, 0);
    // A marker that the computation cannot produce, since g / (1 + g) is below 1 for a positive g.
    // If 7 survives the call, the stages were not touched.
    ladder.stages[0].G = 7.0;
    ladder.UpdateCoefficients();
    EXPECT_EQ (ladder.stages[0].G, 7.0);
    ladder.resonance = 0.1;
    ladder.UpdateCoefficients();
    EXPECT_NE (ladder.stages[0].G, 7.0);
}

TEST (VALadder, EveryModeFollowsTheWarpedFourPoleResponse)
{
    constexpr double rate = 48000.0, cutoff = 1000.0, resonance = 0.4;
    // Mixes of the input and the four stage outputs by mode.
    static constexpr double mixes[6][5] = { { 0, 0, 0, 0, 1 }, { 0, 0, 1, 0, 0 }, { 0, 0, 4, -8, 4 },
                                            { 0, 2, -2, 0, 0 }, { 1, -4, 6, -4, 1 }, { 1, -2, 1, 0, 0 } };
    for (int32_t mode = 0; mode < 6; ++mode)
        for (const double frequency : { 250.0, 700.0, 1000.0, 1500.0, 3000.0, 6000.0, 12000.0 })
        {
            // A new ladder for each frequency, so no ringing from the previous sine reaches the
            // measurement.
            auto ladder = LinearLadder (rate, cutoff, resonance, mode);
            const double measured = MeasuredGain ([&ladder] (double x) { return ladder.ProcessSample (x); }, frequency,
                                                  rate, 1e-3);
            // One trapezoidal one-pole is 1 / (1 + jW / Wc) on the warped axis W = tan(pi f / fs).
            const Complex lp = 1.0 / (1.0 + Complex (0.0, std::tan (std::numbers::pi * frequency / rate) / ladder.g));
            const Complex powers[5] = { 1.0, lp, lp * lp, lp * lp * lp, lp * lp * lp * lp };
            Complex numerator = 0.0;
            for (int i = 0; i < 5; ++i)
                numerator += mixes[mode][i] * powers[i];
            // The stages see the input less k times the fourth output, which divides the response
            // by 1 + k * lp^4. The mixes tap the signal after that subtraction, so the same
            // denominator serves every mode. At DC lp is 1, and mode 0 gives 1 / (1 + k).
            const double analytic = std::abs (numerator / (1.0 + ladder.k * powers[4]));
            // Deep stop bands are left out. Mode 4 is (1 - lp)^4: at 250 Hz, with g near 0.206, W
            // / g is about 0.08 and its fourth power alone is near -88 dB.
            if (Decibels (analytic) < -60.0)
                continue;
            EXPECT_NEAR (Decibels (measured), Decibels (analytic), 0.5) << "mode " << mode << " at " << frequency;
        }
    // The four-pole low-pass falls 24 dB an octave well above the cut-off. The warp polynomial puts the corner near
    // pi times the nominal cut-off (g = 0.11236 at 500 Hz and 44.1 kHz), so a 100 Hz ladder is judged at 2 and 4 kHz.
    auto at = [] (double f) {
        auto ladder = LinearLadder (rate, 100.0, 0.0, 0);
        return Decibels (MeasuredGain ([&ladder] (double x) { return ladder.ProcessSample (x); }, f, rate, 1e-3));
    };
    // Far above the corner, doubling the frequency halves each pole's output, so four poles divide
    // it by 16: 20 * log10 (16) = 24.08 dB. The tolerance takes up the remaining corner and
    // warping effects.
    EXPECT_NEAR (at (2000.0) - at (4000.0), 24.0, 1.0);
}

TEST (VALadderModule, DcThroughTheSaturationAndStereoFromTheLeft)
{
    CabledModuleAPI api { host };
    VALadderProcessor processor (api, host);
    processor.PrepareModule (44100, 128);
    EXPECT_DOUBLE_EQ (processor.GetLadder().Ladder().k, 0.388);
    const auto out = RunMono (processor, [] (int) { return 0.01f; }, 44100);
    EXPECT_NEAR (1.0 / (1.0 + 0.388), 0.72046, 1e-5);
    // At DC the stages pass their input unchanged, so the loop settles at 0.01 / 1.388 =
    // 0.0072046. The gain of 7.35 and the tanh act on that result, outside the loop: tanh
    // (0.05295) = 0.0529.
    EXPECT_NEAR (out.back(), std::tanh (7.35 * 0.01 * 0.72046), 2e-4);
    EXPECT_NEAR (out.back(), 0.0529, 5e-4);

    // Prepared again to drop the state of the DC run; what remained of it would decay into the
    // output and break the exact zeros expected below.
    processor.PrepareModule (44100, 128);
    AudioBlock block (AudioBlock::stereo, 128);
    SkelmorFrame frame;
    bool extra = false;
    // Only the right channel is filled. Its 0.5 must neither reach the filter nor survive in the
    // block, because both outputs are made from the left input.
    for (int i = 0; i < 128; ++i)
        block.GetStereo()->right[i] = 0.5f;
    processor.ProcessBlock (block, &frame, &extra);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ (block.GetStereo()->left[i], 0.0f);
        ASSERT_EQ (block.GetStereo()->right[i], 0.0f);
    }
}

TEST (Oversampling, UnityAtDcAndTheButterworthCutoff)
{
    auto check = [] (BaseOversampling& o, int factor) {
        o.Prepare (48000.0f);
        float down = 0.0f;
        // Upsample and Downsample are called in pairs, once per outer sample. Afterwards the
        // buffer holds the inner samples of the last pair, and 4000 rounds give the filters time
        // to settle.
        for (int i = 0; i < 4000; ++i)
        {
            o.Upsample (0.5f);
            down = o.Downsample();
        }
        // The zero-stuffed images leave a small ripple on the inner samples; their mean is the input.
        float sum = 0.0f;
        for (int j = 0; j < factor; ++j)
        {
            EXPECT_NEAR (o.GetBuffer()[j], 0.5f, 0.005f) << factor;
            sum += o.GetBuffer()[j];
        }
        EXPECT_NEAR (sum / (float) factor, 0.5f, 1e-3f) << factor;
        EXPECT_NEAR (down, 0.5f, 1e-4f) << factor;
    };
    Oversampling<1> by1;
    Oversampling<2> by2;
    Oversampling<4> by4;
    Oversampling<8> by8;
    Oversampling<16> by16;
    check (by1, 1);
    check (by2, 2);
    check (by4, 4);
    check (by8, 8);
    check (by16, 16);

    // N = 2 at 48 kHz: the bank against the eighth-order Butterworth at 23520 Hz of the 96 kHz inner rate.
    for (const double frequency : { 5000.0, 20000.0, 23520.0, 28000.0, 35000.0 })
    {
        // The bank keeps filter state, so each frequency gets a new one. It is called once per
        // inner sample, hence the 96000 passed as the rate.
        OversamplingBank bank;
        DesignOversamplingBank (bank, 2, 48000.0f);
        const double measured = MeasuredGain ([&bank] (double x) { return (double) bank.Process ((float) x); },
                                              frequency, 96000.0, 0.1);
        // 0.245 is 23520 / 96000. The tangents map both frequencies onto the axis of the bilinear
        // transform, and the exponent 16 is twice the order. At 23520 Hz the ratio is 1 and the
        // gain 1 / sqrt (2), or -3.01 dB.
        const double ratio = std::tan (std::numbers::pi * frequency / 96000.0) / std::tan (std::numbers::pi * 0.245);
        const double analytic = 1.0 / std::sqrt (1.0 + std::pow (ratio, 16.0));
        EXPECT_NEAR (Decibels (measured), Decibels (analytic), 0.1) << frequency;
    }
}

TEST (RediriMoog, KnobLawsAndTheDiscretisation)
{
    EXPECT_FLOAT_EQ (RediriMoogModule::CutoffHertz (0.0f), 20.0f);
    // The law is exponential over three decades: 20 * 1000^0.5 = 632.46. A knob value below 0 is
    // held at the bottom, 20 Hz.
    EXPECT_NEAR (RediriMoogModule::CutoffHertz (0.5f), 632.46f, 0.01f);
    EXPECT_FLOAT_EQ (RediriMoogModule::CutoffHertz (1.0f), 20000.0f);
    EXPECT_FLOAT_EQ (RediriMoogModule::CutoffHertz (-1.0f), 20.0f);
    EXPECT_NEAR (RediriMoogModule::DriveScale (0.0f), 0.1f, 1e-6f);
    EXPECT_NEAR (RediriMoogModule::DriveScale (1.0f), 10.0f, 1e-4f);

    CabledModuleAPI api { host };
    SynthFilterProcessor processor (api, host);
    processor.PrepareModule (48000, 128);
    api.SetParameterValue (host, RediriMoogModule::cutoffParameter, 1.0f);
    api.SetParameterValue (host, RediriMoogModule::driveParameter, 1.0f);
    api.SetParameterValue (host, RediriMoogModule::dampingParameter, 0.7f);
    api.SetParameterValue (host, RediriMoogModule::feedbackParameter, 0.6f);
    // One silent block makes the processor take over the four parameters; the coefficients read
    // below would otherwise not reflect them.
    RunMono (processor, [] (int) { return 0.0f; }, 128);
    const auto& filter = processor.GetMoog().Filter();
    // g is tan (pi * 20000 / 96000) = 0.7673: the filter runs at twice the host rate.
    EXPECT_NEAR (filter.g, 0.7673f, 1e-4f);
    EXPECT_NEAR (filter.outputGain, 5.623f, 1e-3f);

    // M = I - gA: the stored discretisation holds its exact inverse.
    Eigen::Matrix4f a, ad;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            a (i, j) = filter.A[(size_t) i][(size_t) j];
            ad (i, j) = filter.Ad[(size_t) i][(size_t) j];
        }
    // Ad is I + 2g * inverse (M) * A and Cd is C * inverse (M). Multiplying both back by M must
    // return A and C = (0, 0, 0, -1), so the test needs no inverse of its own.
    const Eigen::Matrix4f m = Eigen::Matrix4f::Identity() - filter.g * a;
    const Eigen::Matrix4f inverseTimesA = (ad - Eigen::Matrix4f::Identity()) / (2.0f * filter.g);
    EXPECT_LT ((m * inverseTimesA - a).cwiseAbs().maxCoeff(), 1e-5f);
    const Eigen::RowVector4f cd (filter.Cd[0], filter.Cd[1], filter.Cd[2], filter.Cd[3]);
    EXPECT_LT ((cd * m - Eigen::RowVector4f (0.0f, 0.0f, 0.0f, -1.0f)).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST (RediriMoog, SmallSignalsFollowTheStateSpaceResponse)
{
    constexpr int rate = 48000;
    CabledModuleAPI api { host };
    SynthFilterProcessor processor (api, host);
    processor.PrepareModule (rate, 128);
    api.SetParameterValue (host, RediriMoogModule::cutoffParameter, 0.5f);
    api.SetParameterValue (host, RediriMoogModule::feedbackParameter, 0.3f);
    api.SetParameterValue (host, RediriMoogModule::dampingParameter, 0.7f);
    api.SetParameterValue (host, RediriMoogModule::driveParameter, 0.0f);
    const double r = 0.7, f = 4.0 * 0.3 * r * r;
    Eigen::Matrix4cd A;
    // Two second-order sections in a chain, with f leading the last state back into the first.
    // Here f = 4 * 0.3 * 0.49 = 0.588.
    A << -2.0 * r, 1.0, 0.0, f, -1.0, 0.0, 0.0, 0.0, 0.0, -1.0, -2.0 * r, 1.0, 0.0, 0.0, -1.0, 0.0;
    const double g = std::tan (std::numbers::pi * (double) RediriMoogModule::CutoffHertz (0.5f) / (2.0 * rate));
    for (const double frequency : { 100.0, 400.0, 632.0, 1000.0, 2500.0, 6000.0 })
    {
        const double amplitude = 1e-3;
        // The processor is shared by all the frequencies; the tail of the previous sine falls into
        // the first half, which is not measured. The small amplitude keeps the filter close to
        // linear, as the transfer function assumes.
        const auto out = RunMono (processor, [&] (int n) {
            return (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / rate));
        }, rate);
        double power = 0.0;
        for (size_t n = out.size() / 2; n < out.size(); ++n)
            power += (double) out[n] * out[n];
        const double measured = std::sqrt (power / (double) (out.size() - out.size() / 2)) / (amplitude / std::sqrt (2.0));
        // The trapezoidal map at the inner rate: s = j tan(pi f / 2 fs) / g on the cut-off-normalised axis.
        const Complex s (0.0, std::tan (std::numbers::pi * frequency / (2.0 * rate)) / g);
        const Eigen::Vector4cd B (1.0, 0.0, 0.0, 0.0);
        const Eigen::RowVector4cd C (0.0, 0.0, 0.0, -1.0);
        // With D = s^2 + 2rs + 1 this equals 1 / (D^2 + f). At s = 0 it gives 1 / 1.588, about
        // 0.63.
        const Complex h = C * (s * Eigen::Matrix4cd::Identity() - A).inverse() * B;
        EXPECT_NEAR (Decibels (measured), Decibels (std::abs (h)), 0.5) << frequency;
    }
}

TEST (RediriMoog, FeedbackThroughACableAndRightOnlyStereo)
{
    // Feedback 0.5 and damping 0.5: f = 0.5 and a DC gain of 2/3; feedback 0 leaves unity. The feedback knob has no
    // widget: a cable drives it.
    for (const float feedback : { 0.5f, 0.0f })
    {
        CabledModuleAPI api { host };
        SynthFilterProcessor processor (api, host);
        processor.PrepareModule (48000, 128);
        api.SetParameterValue (host, RediriMoogModule::cutoffParameter, 0.5f);
        api.SetParameterValue (host, RediriMoogModule::dampingParameter, 0.5f);
        api.SetParameterValue (host, RediriMoogModule::driveParameter, 0.0f);
        api.driver[0].value = api.driver[0].ceil = feedback;
        ASSERT_TRUE (api.ConnectCable (CabledModuleAPI::driverHost, 0, host, RediriMoogModule::feedbackParameter));
        const auto out = RunMono (processor, [] (int) { return 0.001f; }, 48000);
        EXPECT_NEAR (out.back() / 0.001f, feedback > 0.0f ? 2.0f / 3.0f : 1.0f, 2e-3f) << feedback;

        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        for (int b = 0; b < 40; ++b)
        {
            // ProcessBlock writes its result into the same block, so both inputs are filled again
            // before each call.
            for (int i = 0; i < 128; ++i)
            {
                block.GetStereo()->left[i] = 0.0f;
                block.GetStereo()->right[i] = 0.3f;
            }
            processor.ProcessBlock (block, &frame, &extra);
        }
        // The 40 blocks let the state of the DC run decay, so the left output is only near zero.
        // The channels must still match exactly, as they carry one result.
        EXPECT_NEAR (block.GetStereo()->left[127], 0.0f, 1e-5f);
        EXPECT_EQ (block.GetStereo()->left[127], block.GetStereo()->right[127]);
    }
}

TEST (LadderFilters, BlocksAllocateNothing)
{
    CabledModuleAPI api { host };
    VALadderProcessor ladder (api, host);
    SynthFilterProcessor moog (api, host);
    ladder.PrepareModule (48000, 128);
    moog.PrepareModule (48000, 128);
    AudioBlock block (AudioBlock::stereo, 128);
    // Any work done on first access to the stereo buffer happens here, ahead of the count, as do
    // both prepare calls.
    block.GetStereo();
    SkelmorFrame frame;
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        // The inner braces end the counted region before the expectation runs.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
        {
            ladder.ProcessBlock (block, &frame, &extra);
            moog.ProcessBlock (block, &frame, &extra);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
