/*
 * Runs models through ResamplingNAM at host rates equal to and different from their own, and
 * checks the sound, the timing, the allocations and the messages. The models are built as text,
 * turned into JSON and loaded by the file parser. A test that processes audio first resets the
 * wrapper to a host rate and a largest block, then compares its output with the bare model, a
 * fitted sine or a known delay. Messages on standard error are caught by a scoped guard, which has
 * to exist before the call that writes them.
 */
#include "dsp/nam/ModelFile.h"
#include "dsp/nam/ResamplingNAM.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using namespace NamTestModels;

namespace
{
    std::unique_ptr<nam::DSP> Load (const ModelText& model)
    {
        return nam::LoadModelText (ToJson (model), "test.nam");
    }

    // One tap of weight 1 and no bias returns its input unchanged, so whatever a test finds
    // altered in the output comes from the rate conversion around the model.
    ModelText Identity (std::optional<double> rate)
    {
        return { "Linear", R"({"receptive_field": 1, "bias": false})", { 1.0f }, rate };
    }

    // The 42 weights must match the config: 2 to widen the input to two channels, 18 for each of
    // the two layers (10 dilated convolution, 2 input mix, 6 one-by-one), 3 for the head with its
    // bias, and 1 head scale.
    ModelText SmallWaveNet (std::optional<double> rate)
    {
        const std::vector<WaveNetArray> arrays { { 1, 1, 2, 2, { 1, 2 }, false, true } };
        return { "WaveNet", WaveNetConfig (arrays), SeededWeights (42, 21), rate };
    }

    // Everything written to the standard error stream while it lives.
    class CapturedErrors
    {
    public:
        // Members are built in the order they are declared, so text must stay above previous: its
        // buffer has to exist when it is handed to std::cerr here.
        CapturedErrors() : previous (std::cerr.rdbuf (text.rdbuf())) {}
        // The old buffer goes back before text is destroyed, so std::cerr is not left pointing at
        // a dead stream, even when a failed assertion leaves the test early.
        ~CapturedErrors() { std::cerr.rdbuf (previous); }
        std::string Text() const { return text.str(); }
        void Clear() { text.str (""); }

    private:
        std::ostringstream text;
        std::streambuf* previous;
    };

    // The model takes an array of channel pointers for each side; these hold one channel and live
    // only for the call.
    void ProcessBlock (nam::DSP& model, float* in, float* out, int n)
    {
        float* inChannel[1] = { in };
        float* outChannel[1] = { out };
        model.process (inChannel, outChannel, n);
    }

    // Amplitude of the sinusoid at the frequency that fits best, and the power ratio of that fit to what is left.
    std::pair<double, double> SineFit (const float* x, int count, double frequency, double rate)
    {
        // Least squares for x = a sin + b cos. The sums are the entries of the two normal
        // equations, which also hold when the window is not a whole number of periods and sin and
        // cos are not quite orthogonal.
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (int i = 0; i < count; ++i)
        {
            const double w = 2.0 * std::numbers::pi * frequency * i / rate;
            const double s = std::sin (w), c = std::cos (w);
            ss += s * s;
            sc += s * c;
            cc += c * c;
            xs += x[i] * s;
            xc += x[i] * c;
        }
        // Cramer's rule on the two equations. det is zero when the sine column vanishes, as at
        // frequency 0, so the frequency must lie strictly between 0 and half the rate.
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double signal = 0, residual = 0;
        for (int i = 0; i < count; ++i)
        {
            const double w = 2.0 * std::numbers::pi * frequency * i / rate;
            const double fit = a * std::sin (w) + b * std::cos (w);
            signal += fit * fit;
            residual += (x[i] - fit) * (x[i] - fit);
        }
        // The fit absorbs any phase, so a delayed but otherwise perfect sine still scores high;
        // noise, distortion and aliases land in the residual.
        return { std::hypot (a, b), 10.0 * std::log10 (signal / residual) };
    }
}

// A model without a rate is taken to run at the host's, so both cases must skip conversion. The
// comparison is exact, not within a tolerance: even a converter of ratio 1 that rounded one sample
// would fail it.
TEST (ResamplingNAM, AtTheModelsRateEveryCallGoesStraightToTheModel)
{
    for (const auto rate : { std::optional<double> (48000.0), std::optional<double>() })
    {
        SCOPED_TRACE (rate ? "48000 Hz model" : "model without a rate");
        ResamplingNAM wrapper (Load (SmallWaveNet (rate)), 48000.0);
        EXPECT_EQ (wrapper.GetModelRate(), 48000.0);
        EXPECT_EQ (wrapper.GetExpectedSampleRate(), 48000.0);
        wrapper.Reset (48000.0, 128);

        auto direct = Load (SmallWaveNet (rate));
        // The bare model has to be prewarmed on reset like the wrapped one, or its first blocks
        // would start from another state and the outputs would differ.
        direct->SetPrewarmOnReset (true);
        direct->Reset (48000.0, 128);

        auto input = TestSignal (128 * 20, 5);
        std::vector<float> viaWrapper (input.size()), viaModel (input.size());
        for (size_t at = 0; at < input.size(); at += 128)
        {
            ProcessBlock (wrapper, input.data() + at, viaWrapper.data() + at, 128);
            ProcessBlock (*direct, input.data() + at, viaModel.data() + at, 128);
        }
        EXPECT_EQ (viaWrapper, viaModel);
    }
}

// The steps count ticks of a clock common to both rates: 44100 * 160 = 48000 * 147 = 7,056,000. A
// host sample lasts 160 ticks and a model sample 147, and the way back swaps the two. Whole
// numbers keep the phase from drifting however long the stream runs.
TEST (ResamplingNAM, A48kHzModelAt44100ConvertsWithExactIntegerSteps)
{
    ResamplingNAM wrapper (Load (SmallWaveNet (48000.0)), 44100.0);
    wrapper.Reset (44100.0, 128);
    const auto* toModel = wrapper.ToModel();
    const auto* toHost = wrapper.ToHost();
    ASSERT_NE (toModel, nullptr);
    EXPECT_EQ (toModel->InputStep(), 160);
    EXPECT_EQ (toModel->Unit(), 160);
    EXPECT_EQ (toModel->OutputStep(), 147);
    EXPECT_EQ (toHost->InputStep(), 147);
    EXPECT_EQ (toHost->OutputStep(), 160);

    // Every call fills all its frames, whatever its length, and nothing is allocated.
    CapturedErrors errors;
    auto input = TestSignal (128, 6);
    std::vector<float> output (128);
    AudioThreadAllocations::Reset();
    int64_t allocations = 0;
    for (int call = 0; call < 600; ++call)
    {
        // 37 shares no factor with 128, so 128 calls in a row visit each length from 1 to 128
        // once, in a jumping order: 1, 38, 75, 112, 21 and so on.
        const int n = 1 + (call * 37) % 128;
        // A frame the wrapper fails to write stays NaN and is caught by the isfinite check, where
        // a leftover from the last call would pass unseen.
        std::fill (output.begin(), output.end(), std::numeric_limits<float>::quiet_NaN());
        {
            // The guard's scope holds just the call under test; the refill of the buffer and the
            // assertions stay outside it.
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            ProcessBlock (wrapper, input.data(), output.data(), n);
        }
        allocations += AudioThreadAllocations::Count();
        AudioThreadAllocations::Reset();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (output[static_cast<size_t> (i)])) << "call " << call << " frame " << i;
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (errors.Text(), "");
    EXPECT_EQ (wrapper.GetShortBlockCount(), 0);
}

TEST (ResamplingNAM, AnIdentityModelAt44100KeepsASineClean)
{
    for (const int block : { 128, 1, 16 })
    {
        SCOPED_TRACE (block);
        ResamplingNAM wrapper (Load (Identity (48000.0)), 44100.0);
        wrapper.Reset (44100.0, block);

        const int frames = 44100;
        std::vector<float> input (frames), output (frames);
        AudioMeasurement::FillSine (input.data(), frames, 0.5, 1000.0, 44100.0);
        // The frame count is not a multiple of 128 or 16, so the last call is a short one: 44100 =
        // 344 * 128 + 68.
        for (int at = 0; at < frames; at += block)
            ProcessBlock (wrapper, input.data() + at, output.data() + at, std::min (block, frames - at));

        // The first 4096 frames, about 93 ms, are left out because they hold the conversion's
        // delay and onset, which a steady sine cannot fit.
        const int settled = 4096;
        const auto [amplitude, snr] = SineFit (output.data() + settled, frames - settled, 1000.0, 44100.0);
        EXPECT_NEAR (amplitude / 0.5, 1.0, 0.01);
        EXPECT_GT (snr, 60.0);
        EXPECT_EQ (wrapper.GetShortBlockCount(), 0);
    }
}

namespace
{
    // The samples by which y trails x at the frequency, from the phases of the sinusoids that fit them best.
    double PhaseDelay (const float* x, const float* y, int count, double frequency, double rate)
    {
        // For z = sin (w - d) the sums are proportional to cos d and -sin d, so atan2 gives d plus
        // a quarter turn. The quarter turn cancels in the difference, and a later y comes out
        // positive. This needs a whole number of periods, since otherwise the cross terms do not
        // vanish.
        const auto phase = [&] (const float* z) {
            double zs = 0.0, zc = 0.0;
            for (int i = 0; i < count; ++i)
            {
                const double w = 2.0 * std::numbers::pi * frequency * i / rate;
                zs += z[i] * std::sin (w);
                zc += z[i] * std::cos (w);
            }
            return std::atan2 (zs, zc);
        };
        const double period = rate / frequency;
        // Phase repeats, so the result is known only within half a period either way: at 200 Hz
        // and 44.1 kHz a period is 220.5 samples, and delays up to about 110 can be told apart.
        return std::remainder ((phase (y) - phase (x)) / (2.0 * std::numbers::pi) * period, period);
    }
}

// Through an identity model at another rate the output is the input later by the latency the wrapper gives (a host
// is told it), and at the model's own rate by none.
TEST (ResamplingNAM, AnIdentityModelIsLateByTheLatencyItGives)
{
    struct Case { double hostRate, modelRate; };
    for (const auto [hostRate, modelRate] : { Case { 44100, 48000 }, Case { 48000, 44100 }, Case { 48000, 96000 },
                                             Case { 48000, 48000 } })
    {
        SCOPED_TRACE (std::to_string ((int) hostRate) + " Hz, model at " + std::to_string ((int) modelRate));
        ResamplingNAM wrapper (Load (Identity (modelRate)), hostRate);
        wrapper.Reset (hostRate, 128);
        const int frames = (int) hostRate / 2;
        std::vector<float> input (frames), output (frames);
        AudioMeasurement::FillSine (input.data(), frames, 0.5, 200.0, hostRate);
        for (int at = 0; at < frames; at += 128)
            ProcessBlock (wrapper, input.data() + at, output.data() + at, std::min (128, frames - at));

        // Forty whole periods, once the conversion has settled.
        const int settled = 4096, count = 40 * (int) hostRate / 200;
        // Forty periods are a whole number of samples at both host rates, 8820 at 44.1 kHz and
        // 9600 at 48 kHz, although one period at 44.1 kHz is not.
        const double delay = PhaseDelay (input.data() + settled, output.data() + settled, count, 200.0, hostRate);
        EXPECT_NEAR (delay, wrapper.GetLatency(), 0.05);
        if (hostRate == modelRate)
            EXPECT_EQ (wrapper.GetLatency(), 0.0);
        else
            EXPECT_GT (wrapper.GetLatency(), 20.0);
    }
}

// 44100.5 becomes 44100, so the steps are the same 160 and 147 as at the whole rate. The capture
// comes first because the constructor itself writes the warning.
TEST (ResamplingNAM, AFractionalRateIsTruncatedWithAWarning)
{
    CapturedErrors errors;
    ResamplingNAM wrapper (Load (Identity (48000.0)), 44100.5);
    EXPECT_NE (errors.Text().find ("Expected long-like sample rate; got 44100.5 instead! Truncating...\n"),
               std::string::npos)
        << errors.Text();
    EXPECT_EQ (wrapper.ToModel()->InputStep(), 160);
    EXPECT_EQ (wrapper.ToModel()->OutputStep(), 147);
}

TEST (ResamplingNAM, ResetAtTheSameRateKeepsThePhasesAndClearsTheSound)
{
    ResamplingNAM wrapper (Load (Identity (48000.0)), 44100.0);
    wrapper.Reset (44100.0, 128);
    std::vector<float> input (128), output (128);
    AudioMeasurement::FillSine (input.data(), 128, 0.9, 1000.0, 44100.0);
    // Seven blocks are 896 frames, which is 6 * 147 + 14, so the converters stop in the middle of
    // their 147-frame cycle and a phase set back to its start would show.
    for (int block = 0; block < 7; ++block)
        ProcessBlock (wrapper, input.data(), output.data(), 128);

    const auto* converter = wrapper.ToModel();
    const auto inputPhase = converter->InputPhase(), outputPhase = converter->OutputPhase();
    const auto hostInputPhase = wrapper.ToHost()->InputPhase();
    wrapper.Reset (44100.0, 128);
    EXPECT_EQ (wrapper.ToModel(), converter);
    EXPECT_EQ (converter->InputPhase(), inputPhase);
    EXPECT_EQ (converter->OutputPhase(), outputPhase);
    EXPECT_EQ (wrapper.ToHost()->InputPhase(), hostInputPhase);

    // Silence after a loud sine must give exact zeros: one old sample left in a converter's
    // history would ring into this block.
    std::fill (input.begin(), input.end(), 0.0f);
    ProcessBlock (wrapper, input.data(), output.data(), 128);
    EXPECT_EQ (AudioMeasurement::Peak (output.data(), 128), 0.0);

    // A larger block at the same rate does replace the converter. The old pointer is compared as
    // an address here and must not be followed any more.
    wrapper.Reset (44100.0, 256);
    EXPECT_NE (wrapper.ToModel(), converter);
}

TEST (ResamplingNAM, ErrorTexts)
{
    // Returns the exception's text, or an empty string if nothing was thrown, so a missing throw
    // shows up as a text mismatch.
    const auto message = [] (auto&& action) -> std::string {
        try
        {
            action();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ (message ([] { ResamplingNAM (nullptr, 48000.0); }), "Channel counts must be positive");

    ResamplingNAM wrapper (Load (Identity (48000.0)), 44100.0);
    wrapper.Reset (44100.0, 64);
    std::vector<float> in (65), out (65);
    EXPECT_EQ (message ([&] { ProcessBlock (wrapper, in.data(), out.data(), 65); }),
               "More frames were provided than the max expected!");
}
