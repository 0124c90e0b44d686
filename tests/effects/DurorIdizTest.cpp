/*
 * Tests the gain chain on its own and then the module that wraps it. The chain tests start from a
 * neutral processor, move one parameter and measure the level of a sine, the limiter's envelope or
 * the raw samples. The module tests go through the fake API: knob texts, stereo handling, text and
 * binary state, and the response curve, which is compared with filter magnitudes computed here
 * from formulas. The chain takes parameters in their own units, while the module's knobs run from
 * 0 to 1.
 */
#include "modules/effects/duroridiz/DurorIdizModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
    constexpr int host = 6;
    using DurorIdiz::GainProcessor;

    // A prepared processor with every stage neutral but the one under test: gate open, no drive, Master 0 dB.
    std::unique_ptr<GainProcessor> Neutral (int rate)
    {
        auto p = std::make_unique<GainProcessor>();
        // The rate and the channel layout are in place before prepareToPlay, and the parameters
        // are moved only afterwards.
        p->sampleRate = rate;
        p->setPlayConfigDetails (2, 2, rate, 128);
        p->prepareToPlay (rate, 128);
        const auto set = [&p] (int32_t index, float value) {
            auto& parameter = p->ParameterAt (index);
            parameter.setValue (parameter.convertTo0to1 (value));
        };
        set (GainProcessor::limiter, 0.0f);
        // GainAt's sine peaks at 0.01, or -40 dB, far above this threshold, so the gate stays
        // open.
        set (GainProcessor::noisegate, -120.0f);
        set (GainProcessor::level, 0.0f);
        return p;
    }

    // Takes the value in the parameter's own units, such as dB or a note number; setValue wants it
    // normalised to 0..1, hence the conversion.
    void Set (GainProcessor& p, int32_t index, float value)
    {
        auto& parameter = p.ParameterAt (index);
        parameter.setValue (parameter.convertTo0to1 (value));
    }

    // Steady-state gain in dB for a small sine through the chain.
    double GainAt (GainProcessor& p, double frequency, int rate)
    {
        // Two seconds are run and the second one is measured, which gives the filters, gate and
        // limiter time to settle.
        const int count = 2 * rate;
        std::vector<float> x ((size_t) count);
        for (int n = 0; n < count; ++n)
            x[(size_t) n] = (float) (0.01 * std::sin (2.0 * std::numbers::pi * frequency * n / rate));
        // The last block may be short: at 44.1 kHz, 88200 samples are 689 blocks and 8 samples
        // more.
        for (int start = 0; start < count; start += 128)
            p.ProcessSamples (x.data() + start, std::min (128, count - start));
        double power = 0.0;
        for (int n = count / 2; n < count; ++n)
            power += (double) x[(size_t) n] * x[(size_t) n];
        // Compares the output's RMS with that of the input sine, 0.01 / sqrt (2), so an unchanged
        // signal gives 0 dB.
        return 20.0 * std::log10 (std::sqrt (power / (count - count / 2)) / (0.01 / std::sqrt (2.0)));
    }

    std::string Saved (ModuleHostProcessor& processor)
    {
        ByteBuffer writer;
        EXPECT_TRUE (processor.SaveState (writer, nullptr, false));
        int32_t depth = 0;
        return FormatIndentedText (writer, depth);
    }

    // Cookbook magnitudes (the RBJ audio-EQ formulas), written here independently of the code under test.
    double PeakMagnitude (double f, double f0, double q, double gain, double fs)
    {
        // gain is the linear gain at f0. There the numerator and denominator reduce to alpha * A
        // against alpha / A, a ratio of A squared, which is why A is its square root.
        const double w0 = 2.0 * std::numbers::pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), A = std::sqrt (gain);
        // z stands for a delay of one sample at frequency f, so the polynomials below are written
        // in rising powers of the delay.
        const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
        const auto num = (1.0 + alpha * A) - 2.0 * std::cos (w0) * z + (1.0 - alpha * A) * z * z;
        const auto den = (1.0 + alpha / A) - 2.0 * std::cos (w0) * z + (1.0 - alpha / A) * z * z;
        return std::abs (num / den);
    }

    double LowPassMagnitude (double f, double f0, double q, double fs)
    {
        // At 0 Hz z is 1 and the ratio is 1; at half the sample rate z is -1 and the numerator
        // vanishes. At f0 the magnitude equals q.
        const double w0 = 2.0 * std::numbers::pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
        const auto num = (1.0 - c) / 2.0 * (1.0 + 2.0 * z + z * z);
        const auto den = (1.0 + alpha) - 2.0 * c * z + (1.0 - alpha) * z * z;
        return std::abs (num / den);
    }

    double HighPassMagnitude (double f, double f0, double q, double fs)
    {
        // The mirror of the low-pass: the numerator vanishes at 0 Hz and the ratio is 1 at half
        // the sample rate.
        const double w0 = 2.0 * std::numbers::pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
        const auto num = (1.0 + c) / 2.0 * (1.0 - 2.0 * z + z * z);
        const auto den = (1.0 + alpha) - 2.0 * c * z + (1.0 - alpha) * z * z;
        return std::abs (num / den);
    }
}

TEST (DurorIdizGain, TheChainsResponses)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        auto flat = Neutral (rate);
        // One millisecond in whole samples: 44.1 is cut to 44.
        EXPECT_EQ (flat->LookAheadLength(), rate == 44100 ? 44 : 48);
        // The fixed dip: x - 0.68377 BP(x), -10.0 dB at 800 Hz.
        EXPECT_NEAR (GainAt (*flat, 800.0, rate), -10.0, 0.1);
        // The default bass cut: 18.35 Hz, a Butterworth's -3 dB (less the dip's shoulder there).
        auto low = Neutral (rate);
        // The exponent turns note 14 into a frequency, with note 69 at 440 Hz and 12 notes to the
        // octave.
        EXPECT_NEAR (GainAt (*low, 440.0 * std::pow (2.0, (14.0 - 69.0) / 12.0), rate), -3.0, 0.5);
        // The mid bell at the default 64 (329.6 Hz): ±20 dB against Amount 0.
        for (const float amount : { 20.0f, -20.0f })
        {
            // Two chains that differ in Amount alone: subtracting their levels removes the dip,
            // the bass cut and whatever else they share at this frequency.
            auto without = Neutral (rate), with = Neutral (rate);
            Set (*with, GainProcessor::midGain, amount);
            const double f = 440.0 * std::pow (2.0, (64.0 - 69.0) / 12.0);
            EXPECT_NEAR (GainAt (*with, f, rate) - GainAt (*without, f, rate), amount, 0.2) << amount;
        }
    }
}

TEST (DurorIdizGain, LimiterGateAndDrive)
{
    // Quiet input: the limiter settles at 1 from its starting 1.5 (3.5 dB quieter at first).
    auto quiet = Neutral (48000);
    std::vector<float> x (128, 0.001f);
    // A single sample is enough to read the envelope while it is still close to its start: 20 *
    // log10 (1 / 1.5) is -3.52 dB.
    quiet->ProcessSamples (x.data(), 1);
    EXPECT_NEAR (20.0 * std::log10 (1.0 / quiet->LimiterEnvelope()), -3.5, 0.05);
    // 400 blocks are 51200 samples, a little over a second at 48 kHz.
    for (int b = 0; b < 400; ++b)
    {
        // ProcessSamples overwrites its input, so the constant has to be written again for each
        // block.
        std::fill (x.begin(), x.end(), 0.001f);
        quiet->ProcessSamples (x.data(), 128);
    }
    EXPECT_NEAR (quiet->LimiterEnvelope(), 1.0f, 1e-4f);

    // The gate closes below its threshold.
    auto gated = Neutral (48000);
    // The test sine peaks at -40 dB, 20 dB under this threshold.
    Set (*gated, GainProcessor::noisegate, -20.0f);
    EXPECT_LT (GainAt (*gated, 1000.0, 48000), -60.0);

    // Overdrive below 0.1 dB bypasses the drive; above it the drive shapes the signal.
    auto outputs = [] (float drive) {
        // Each call builds its own chain, so two outputs differ through the drive value alone and
        // not through leftover filter or limiter state.
        auto p = Neutral (48000);
        Set (*p, GainProcessor::gain, drive);
        std::vector<float> y (4096);
        for (size_t n = 0; n < y.size(); ++n)
            y[n] = (float) (0.3 * std::sin (0.05 * (double) n));
        for (size_t s = 0; s < y.size(); s += 128)
            p->ProcessSamples (y.data() + s, 128);
        return y;
    };
    // Exact equality shows that 0.05 dB takes the same path as 0, not merely a similar one.
    EXPECT_EQ (outputs (0.05f), outputs (0.0f));
    EXPECT_NE (outputs (0.2f), outputs (0.0f));

    // A rate above 192 kHz leaves the processor unprepared and the samples untouched.
    GainProcessor fast;
    fast.sampleRate = 384000;
    fast.prepareToPlay (384000, 128);
    std::vector<float> y { 0.5f, -0.25f };
    fast.ProcessSamples (y.data(), 2);
    EXPECT_EQ (y, (std::vector<float> { 0.5f, -0.25f }));
}

TEST (DurorIdizGain, PresetsAndXmlState)
{
    GainProcessor p;
    EXPECT_EQ (p.getProgramName (2), "Fusion Lead 1");
    EXPECT_TRUE (p.getProgramName (8).isEmpty());
    // Program 8 has no name, yet it can be selected and counts as the current one.
    p.setCurrentProgram (8);
    EXPECT_EQ (p.getCurrentProgram(), 8);
    EXPECT_FLOAT_EQ (p.Value (GainProcessor::limiter), 10.0f);
    p.setCurrentProgram (2);
    EXPECT_FLOAT_EQ (p.Value (GainProcessor::limiter), 30.0f);
    EXPECT_FLOAT_EQ (p.Value (GainProcessor::bassCut), 70.0f);
    EXPECT_FLOAT_EQ (p.Value (GainProcessor::gain), 30.0f);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    // Starts from its own defaults, so the preset's values can reach it only through the stored
    // state.
    GainProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    for (int32_t i = 0; i < GainProcessor::parameterCount; ++i)
        EXPECT_FLOAT_EQ (restored.Value (i), p.Value (i)) << i;

    // A bare tag sets every parameter from 1, each limited to its range; another tag changes nothing.
    juce::MemoryBlock bare, other;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Duroridiz"), bare);
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), other);
    GainProcessor fromBare;
    // The foreign tag is applied first, while the parameters still hold their defaults; noisegate
    // staying at -60 shows it was ignored.
    fromBare.setStateInformation (other.getData(), (int) other.getSize());
    EXPECT_FLOAT_EQ (fromBare.Value (GainProcessor::noisegate), -60.0f);
    fromBare.setStateInformation (bare.getData(), (int) bare.getSize());
    // Where 1 is outside the range, the nearest end is taken: 0 at indices 1 and 7, and 14, 40 and
    // 69 at indices 2, 4 and 5.
    const float expected[] = { 1.0f, 0.0f, 14.0f, 1.0f, 40.0f, 69.0f, 1.0f, 0.0f };
    for (int32_t i = 0; i < GainProcessor::parameterCount; ++i)
        EXPECT_FLOAT_EQ (fromBare.Value (i), expected[i]) << i;
}

TEST (DurorIdizModule, TextsStereoFromTheLeftAndSavedState)
{
    CabledModuleAPI api { host };
    DurorIdizProcessor processor (api, host, LoadData {});
    auto& module = processor.GetDurorIdiz();
    EXPECT_EQ (module.KnobText (0), "") << "nothing before the first preparation";
    processor.PrepareModule (48000, 128);
    // The 0..1 knobs are shown in real units: a noisegate knob at 0.5 reads -60 dB.
    const char* texts[] = { "10dB", "-60dB", "18Hz", "0dB", "330Hz", "21096Hz", "0dB" };
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ (module.KnobText (i), texts[i]) << i;
    // Amount is 40 * 0.4875 - 20 = -0.5 dB. The text drops the fraction but keeps the sign.
    api.SetParameterValue (host, 3, 0.4875f);
    processor.PrepareModule (48000, 128);
    EXPECT_EQ (module.KnobText (3), "-0dB");

    AudioBlock block (AudioBlock::stereo, 128);
    SkelmorFrame frame;
    bool extra = false;
    for (int b = 0; b < 20; ++b)
    {
        for (int i = 0; i < 128; ++i)
        {
            // The phase runs on across blocks, so the left side is one unbroken sine. The right
            // side is a constant that must not appear in the result.
            block.GetStereo()->left[i] = 0.2f * std::sin (0.1f * (float) (b * 128 + i));
            block.GetStereo()->right[i] = 0.7f;
        }
        processor.ProcessBlock (block, &frame, &extra);
    }
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (block.GetStereo()->left[i], block.GetStereo()->right[i]);
    // Two silent sides would be equal as well, so the output must also carry a signal.
    EXPECT_GT (std::abs (block.GetStereo()->left[64]), 1e-4f);

    const auto saved = Saved (processor);
    // The text holds knob positions with two decimals, so 0.4875 is written as 0.49.
    EXPECT_EQ (saved, "gain : 0.35\nnoisegate : 0.50\nlow : 0.00\nmidamount : 0.49\nmid : 0.27\nhigh : 1.00\ndrive : 0.00\n");
    const std::string text = "host 6 : DurorIdiz\n{\n" + saved + "}";
    TextTreePool pool;
    TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
    LoadData state;
    state.state = parser.ParseNode (nullptr);
    CabledModuleAPI reloadedApi { host };
    DurorIdizProcessor reloaded (reloadedApi, host, state);
    // The reloaded knob is 0.49 and not 0.4875, so it is the texts that have to match, not the
    // values.
    EXPECT_EQ (Saved (reloaded), saved);

    // Binary state: 32 bytes of version 1 and seven values (clamped); shorter or another version refused.
    const float binary[8] = { 1.0f, 2.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    // The first float is the version and the rest are knobs 0 to 6; the 2.0 for knob 0 is limited
    // to 1.
    EXPECT_TRUE (module.LoadBinaryState (binary, 32));
    EXPECT_FLOAT_EQ (api.own[0].value, 1.0f);
    EXPECT_FLOAT_EQ (api.own[6].value, 0.6f);
    const float version2[8] = { 2.0f, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_FALSE (module.LoadBinaryState (version2, 32));
    EXPECT_FALSE (module.LoadBinaryState (binary, 4));
    // The result tells whether the version was accepted, not whether values were set: 12 bytes
    // return true and leave the knobs alone, while 4 bytes are refused.
    EXPECT_TRUE (module.LoadBinaryState (binary, 12)) << "version 1 of another size changes nothing";
    EXPECT_FLOAT_EQ (api.own[0].value, 1.0f);
}

TEST (DurorIdizModule, TheFacesCurveIsTheProductOfTheFourCookbookFilters)
{
    CabledModuleAPI api { host };
    DurorIdizProcessor processor (api, host, LoadData {});
    // The four filter knobs are moved off their defaults before the preparation, so each filter
    // adds its own shape to the curve.
    api.SetParameterValue (host, 2, 0.3f);
    api.SetParameterValue (host, 3, 0.8f);
    api.SetParameterValue (host, 4, 0.5f);
    api.SetParameterValue (host, 5, 0.6f);
    processor.PrepareModule (48000, 128);
    auto& module = processor.GetDurorIdiz();
    module.UpdateResponseCurve();
    const auto current = module.CurrentProcessor();
    // Reads the note from the parameter's text as an integer, so the expected filters sit on the
    // whole notes shown, not on the raw parameter value.
    const auto note = [&current] (int32_t i) {
        return (double) current->ParameterAt (i).getText (current->ParameterAt (i).getValue(), 20).getIntValue();
    };
    // The long constant is ln 2, so 12 notes double the frequency: note 69 gives 6.875 * 2^6 = 440
    // Hz.
    const auto hz = [] (double n) { return 6.875 * std::exp ((n + 3.0) / 12.0 * 0.69314718055995); };
    // Turns the normalised value into dB: 0.8 gives 40 * 0.8 - 20 = 12 dB.
    const double fs = 48000.0, amount = 40.0 * current->ParameterAt (GainProcessor::midGain).getValue() - 20.0;
    for (int k = 0; k < 116; ++k)
    {
        // One point for each note from 20 to 135.
        const double f = hz (20.0 + k);
        // The high-pass is the module's own design, a cookbook high-pass with Q = 1/1.4265336.
        const double p = PeakMagnitude (f, 800.0, 0.701, 0.3162277638912201, fs)
                         * PeakMagnitude (f, hz (note (GainProcessor::midFreq)), 0.701, std::pow (10.0, 0.05 * amount), fs)
                         * LowPassMagnitude (f, hz (note (GainProcessor::driveTone)), 0.701, fs)
                         * HighPassMagnitude (f, hz (note (GainProcessor::bassCut)), 1.0 / 1.4265336, fs);
        // The plot's height uses the square root of the magnitude: 1 lies in the middle at 0.5, 4
        // (about 12 dB) reaches 0, and silence reaches 1. Larger magnitudes are cut off at 0.
        EXPECT_NEAR (module.ResponseCurve()[(size_t) k], std::clamp (0.5 - (std::sqrt (p) - 1.0) * 0.5, 0.0, 1.0), 2e-3)
            << k;
    }
}

TEST (DurorIdizModule, ProcessingAllocatesNothing)
{
    CabledModuleAPI api { host };
    DurorIdizProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    AudioBlock block (AudioBlock::stereo, 128);
    // Preparation and the first use of the block come before the reset, so the count covers the
    // processing calls alone.
    block.GetStereo();
    SkelmorFrame frame;
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int b = 0; b < 20; ++b)
            processor.ProcessBlock (block, &frame, &extra);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
