#include "dsp/effects/AmpSetup.h"
#include "dsp/effects/ButterworthFilter.h"
#include "dsp/effects/Oversampling.h"
#include "dsp/effects/ToneStack.h"
#include "dsp/effects/TriodeStage.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace AudioMeasurement;

namespace
{
    constexpr double pi = std::numbers::pi;

    // The steady-state gain, in dB, of a sine of amplitude through a sample-by-sample process.
    template <typename Step>
    double SineGainDb (Step&& step, double frequency, double rate, double amplitude = 1.0)
    {
        const int settle = static_cast<int> (rate * 0.5), count = 1 << 15;
        std::vector<float> out (static_cast<size_t> (count));
        for (int i = 0; i < settle + count; ++i)
        {
            const double y = step (amplitude * std::sin (2.0 * pi * frequency * i / rate));
            if (i >= settle)
                out[static_cast<size_t> (i - settle)] = static_cast<float> (y);
        }
        return Db (GoertzelAmplitude (out.data(), count, frequency, rate) / amplitude);
    }

    // The bilinear Butterworth magnitude, from its pre-warped frequency ratio.
    double ButterworthDb (bool low, int order, double f, double cutoff, double rate)
    {
        const double ratio = std::tan (pi * f / rate) / std::tan (pi * cutoff / rate);
        const double r = low ? ratio : 1.0 / ratio;
        return -10.0 * std::log10 (1.0 + std::pow (r, 2.0 * order));
    }
}

TEST (AmpStages, ButterworthCornersAndSlopes)
{
    struct Case { ButterworthFilter::Kind kind; int order; double cutoff, rate; };
    for (const Case c : { Case { ButterworthFilter::Kind::highPass, 2, 60.0, 48000.0 },
                          Case { ButterworthFilter::Kind::highPass, 2, 60.0, 44100.0 },
                          Case { ButterworthFilter::Kind::lowPass, 3, 17000.0, 96000.0 },
                          Case { ButterworthFilter::Kind::lowPass, 3, 17000.0, 88200.0 } })
    {
        ButterworthFilter filter;
        filter.Design (c.kind, c.order, c.cutoff, c.rate);
        const bool low = c.kind == ButterworthFilter::Kind::lowPass;
        auto gain = [&] (double f)
        {
            filter.Reset();
            return SineGainDb ([&] (double x) { return filter.Process (x); }, f, c.rate);
        };
        EXPECT_NEAR (gain (c.cutoff), -3.0103, 0.05) << c.cutoff;
        for (const double f : { c.cutoff / 8.0, c.cutoff / 2.0, c.cutoff * 2.0, std::min (c.cutoff * 8.0, 0.45 * c.rate) })
            EXPECT_NEAR (gain (f), ButterworthDb (low, c.order, f, c.cutoff, c.rate), 0.05) << c.cutoff << " at " << f;
        EXPECT_NEAR (gain (low ? c.cutoff / 16.0 : std::min (c.cutoff * 16.0, 0.45 * c.rate)), 0.0, 0.01);
    }
    // An octave deep in the high-pass's stop band: 12 dB.
    ButterworthFilter high2;
    high2.Design (ButterworthFilter::Kind::highPass, 2, 60.0, 48000.0);
    const double at15 = SineGainDb ([&] (double x) { return high2.Process (x); }, 15.0, 48000.0);
    high2.Reset();
    const double at7 = SineGainDb ([&] (double x) { return high2.Process (x); }, 7.5, 48000.0);
    EXPECT_NEAR (at15 - at7, 12.0, 0.3);
    // The third-order low-pass, far enough from the bilinear zero at Nyquist: 18 dB an octave.
    ButterworthFilter low3;
    low3.Design (ButterworthFilter::Kind::lowPass, 3, 1000.0, 96000.0);
    const double at4k = SineGainDb ([&] (double x) { return low3.Process (x); }, 4000.0, 96000.0);
    low3.Reset();
    const double at8k = SineGainDb ([&] (double x) { return low3.Process (x); }, 8000.0, 96000.0);
    EXPECT_NEAR (at4k - at8k, 18.0, 0.6);
}

TEST (AmpStages, TwiceUpSamplerPassesDcAndRejectsTheImage)
{
    Oversampling<2> up;
    up.Prepare (48000.0f);
    std::vector<float> doubled;
    for (int i = 0; i < 4000; ++i)
    {
        up.Upsample (0.25f);
        doubled.insert (doubled.end(), up.GetBuffer(), up.GetBuffer() + 2);
    }
    EXPECT_EQ (doubled.size(), 8000u);
    for (size_t i = 7000; i < doubled.size(); ++i)
        ASSERT_NEAR (doubled[i], 0.25f, 1e-6f) << i;

    // A 10 kHz tone at 48 kHz: its image at 38 kHz of the 96 kHz stream.
    up.Prepare (48000.0f);
    const int count = 1 << 15;
    std::vector<float> out;
    for (int i = 0; i < count / 2 + 4000; ++i)
    {
        up.Upsample ((float) std::sin (2.0 * pi * 10000.0 * i / 48000.0));
        if (i >= 4000)
            out.insert (out.end(), up.GetBuffer(), up.GetBuffer() + 2);
    }
    const double tone = GoertzelAmplitude (out.data(), count, 10000.0, 96000.0);
    const double image = GoertzelAmplitude (out.data(), count, 38000.0, 96000.0);
    EXPECT_NEAR (tone, 1.0, 0.02);
    EXPECT_LT (Db (image / tone), -40.0);
}

TEST (AmpStages, TriodeRestsAtAFiniteOperatingPointAndIsSilentThere)
{
    TriodeStage triode (96000.0);
    EXPECT_GT (triode.RestPlate(), 50.0);
    EXPECT_LT (triode.RestPlate(), 300.0);
    EXPECT_GT (triode.RestCathode(), 0.3);
    EXPECT_LT (triode.RestCathode(), 3.0);
    EXPECT_NEAR (triode.RestGrid(), 0.0, 0.05);
    // The currents balance: the cathode carries what the plate resistor and the grid bring.
    const TriodeModel model;
    const auto i = model.Evaluate (triode.RestPlate() - triode.RestCathode(), triode.RestGrid() - triode.RestCathode());
    EXPECT_NEAR (i.cathode - i.grid, (300.0 - triode.RestPlate()) / 200000.0, 1e-9);
    EXPECT_NEAR (i.cathode, triode.RestCathode() / 1000.0, 1e-9);
    double largest = 0.0;
    for (int n = 0; n < 96000; ++n)
        largest = std::max (largest, std::abs (triode.Process (0.0)));
    EXPECT_LT (largest, 1e-6);

    // After a loud burst the coupling capacitor brings the output back to 0.
    for (int n = 0; n < 9600; ++n)
        triode.Process (5.0 * std::sin (2.0 * pi * 200.0 * n / 96000.0));
    double tail = 0.0;
    for (int n = 0; n < 96000; ++n)
        tail = triode.Process (0.0);
    EXPECT_LT (std::abs (tail), 1e-3);
}

TEST (AmpStages, TriodeSmallSignalResponse)
{
    constexpr double rate = 96000.0;
    const TriodeModel model;
    const TriodeCircuit circuit;
    TriodeStage probe (rate);
    // gm and rp of the model at the operating point, by central differences.
    const double vpk = probe.RestPlate() - probe.RestCathode(), vgk = probe.RestGrid() - probe.RestCathode();
    const double h = 1e-4;
    const double gm = (model.Evaluate (vpk, vgk + h).cathode - model.Evaluate (vpk, vgk - h).cathode) / (2 * h);
    const double rp = 2 * h / (model.Evaluate (vpk + h, vgk).cathode - model.Evaluate (vpk - h, vgk).cathode);

    // The µ-based hand figure: µ RL / (rp + RL), rp the 12AX7's published 62.5 kΩ, RL the plate and load resistors
    // in parallel.
    const double load = 1.0 / (1.0 / circuit.plateResistor + 1.0 / circuit.loadResistor);
    const double handDb = Db (83.9 * load / (62500.0 + load));
    auto measure = [&] (double f)
    {
        TriodeStage triode (rate);
        return SineGainDb ([&] (double x) { return triode.Process (x); }, f, rate, 0.001);
    };
    EXPECT_NEAR (measure (5000.0), handDb, 3.0);

    // The small-signal circuit with the cathode impedance and the coupling network, from gm and rp.
    auto analyticDb = [&] (double f)
    {
        const std::complex<double> s (0.0, 2.0 * pi * f);
        const auto zk = 1.0 / (1.0 / circuit.cathodeResistor + s * circuit.cathodeCapacitor);
        const auto zl = 1.0 / (1.0 / circuit.plateResistor + 1.0 / (1.0 / (s * circuit.couplingCapacitor) + circuit.loadResistor));
        const auto ip = gm / (1.0 + gm * zk + (zl + zk) / rp);
        const auto out = ip * zl * circuit.loadResistor / (circuit.loadResistor + 1.0 / (s * circuit.couplingCapacitor));
        return Db (std::abs (out));
    };
    for (const double f : { 10.0, 20.0, 30.0, 60.0, 100.0, 159.0, 250.0, 500.0, 1000.0, 4000.0 })
        EXPECT_NEAR (measure (f), analyticDb (f), 0.3) << f;

    // The coupling corner, with the cathode fully bypassed: 3 dB down at 1 / (2π Co (RL + Rp || rp)).
    TriodeCircuit bypassed;
    bypassed.cathodeCapacitor = 1.0;
    auto measureBypassed = [&] (double f)
    {
        TriodeStage triode (rate, bypassed);
        return SineGainDb ([&] (double x) { return triode.Process (x); }, f, rate, 0.001);
    };
    const double mid = measureBypassed (2000.0);
    double corner = 0.0;
    for (double f = 15.0; f < 60.0; f *= 1.02)
        if (measureBypassed (f) < mid - 3.0)
            corner = f;
    EXPECT_GT (corner, 25.0);
    EXPECT_LT (corner, 35.0);

    // The cathode shelf, with the coupling open: the gain climbs between the zero at 1 / (2π Rk Ck) = 159 Hz and
    // the pole above it, half-way near there.
    TriodeCircuit coupled;
    coupled.couplingCapacitor = 1.0;
    auto measureCoupled = [&] (double f)
    {
        TriodeStage triode (rate, coupled);
        return SineGainDb ([&] (double x) { return triode.Process (x); }, f, rate, 0.001);
    };
    const double low = measureCoupled (5.0), high = measureCoupled (8000.0);
    EXPECT_GT (high - low, 2.0);
    double half = 0.0;
    for (double f = 50.0; f < 1000.0 && half == 0.0; f *= 1.03)
        if (measureCoupled (f) > 0.5 * (low + high))
            half = f;
    EXPECT_GT (half, 159.0);
    EXPECT_LT (half, 300.0);
}

TEST (AmpStages, TriodeDistortsAsymmetricallyAndStaysFinite)
{
    constexpr double rate = 96000.0;
    // The plate curve's bend gives even harmonics; a level near 0.5 V, where the grid starts to conduct on the peaks,
    // cancels the second for a moment.
    for (const double level : { 0.3, 1.0, 2.0 })
    {
        TriodeStage triode (rate);
        const int count = 1 << 15;
        std::vector<float> out (static_cast<size_t> (count));
        for (int i = 0; i < 48000 + count; ++i)
        {
            const double y = triode.Process (level * std::sin (2.0 * pi * 1000.0 * i / rate));
            if (i >= 48000)
                out[static_cast<size_t> (i - 48000)] = static_cast<float> (y);
        }
        const double h2 = GoertzelAmplitude (out.data(), count, 2000.0, rate);
        const double h3 = GoertzelAmplitude (out.data(), count, 3000.0, rate);
        EXPECT_GT (h2, h3) << level;
        EXPECT_GT (h2, 0.003 * GoertzelAmplitude (out.data(), count, 1000.0, rate)) << level;
    }

    for (const double level : { 10.0, -10.0, 100.0 })
    {
        TriodeStage hard (rate);
        for (int i = 0; i < 20000; ++i)
        {
            const double y = hard.Process (i % 2000 < 1000 ? level : level * std::sin (0.3 * i));
            ASSERT_TRUE (std::isfinite (y)) << level << " at " << i;
        }
        EXPECT_LT (static_cast<double> (hard.TotalIterations()) / static_cast<double> (hard.Samples()), 10.0);
    }
    TriodeStage nan (rate);
    EXPECT_TRUE (std::isfinite (nan.Process (std::nan (""))));
}

TEST (AmpStages, ToneStackFollowsTheAnalogNetwork)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& pots : { std::array<float, 3> { 0.5f, 0.5f, 0.5f }, std::array<float, 3> { 0.0f, 1.0f, 0.2f },
                                  std::array<float, 3> { 1.0f, 0.0f, 1.0f }, std::array<float, 3> { 0.8f, 0.3f, 0.6f } })
        {
            ToneStack stack;
            stack.SetCoefficients (ToneStack::Design (AmpSetup::toneComponents, rate, pots[0], pots[1], pots[2]));
            const auto a = ToneStack::AnalogResponse (AmpSetup::toneComponents, pots[0], pots[1], pots[2]);
            for (const double f : { 40.0, 100.0, 300.0, 700.0, 1500.0, 3000.0, rate / 8.0 })
            {
                stack.Reset();
                const double measured = SineGainDb ([&] (double x) {
                    float v = static_cast<float> (x);
                    stack.Process (&v, &v, 1);
                    return static_cast<double> (v);
                }, f, rate);
                const std::complex<double> s (0.0, 2.0 * pi * f);
                const auto h = (a.b1 * s + a.b2 * s * s + a.b3 * s * s * s) / (1.0 + a.a1 * s + a.a2 * s * s + a.a3 * s * s * s);
                EXPECT_NEAR (measured, Db (std::abs (h)), 0.5) << rate << " " << pots[0] << pots[1] << pots[2] << " at " << f;
            }
        }

    // The middle pot is logarithmic: at 0.5 its variable is 10^-1.75; and out of range is clamped.
    const auto half = ToneStack::AnalogResponse (AmpSetup::toneComponents, 0.5f, 0.5f, 0.5f);
    const auto log = ToneStack::AnalogResponse (AmpSetup::toneComponents, 0.5f, 1.0f, 0.5f);
    EXPECT_NEAR (log.b1 - half.b1, (1.0 - std::pow (10.0, -1.75)) * 2e-8 * 25000.0, 1e-12);
    const auto over = ToneStack::AnalogResponse (AmpSetup::toneComponents, 1.7f, -3.0f, 2.0f);
    const auto edge = ToneStack::AnalogResponse (AmpSetup::toneComponents, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ (over.b2, edge.b2);
    EXPECT_EQ (over.a3, edge.a3);
}

TEST (AmpStages, ChainAtTheTwoRates)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        AmpSetup chain (rate);
        // Nothing in, nothing out; a block of 0 samples pulls nothing.
        std::vector<float> in (256, 0.0f), out (256, 1.0f);
        chain.Process (in.data(), out.data(), 0);
        EXPECT_EQ (out[0], 1.0f);
        chain.Process (in.data(), out.data(), 256);
        for (const float v : out)
            ASSERT_LT (std::abs (v), 1e-5f);

        // A moderate 1 kHz tone: its harmonics, and little besides them (what the triode folds back stays far down;
        // below 50 Hz, under the input high-pass, the triode's bias still settles).
        const int count = 1 << 15;
        // Near 1 kHz, on a bin of the transform, so that the window's leakage stays at the harmonics.
        const double fundamental = std::round (1000.0 * count / rate) * rate / count;
        std::vector<float> tone (static_cast<size_t> (count + 8192)), result (tone.size());
        FillSine (tone.data(), (int) tone.size(), 2.0, fundamental, rate);
        chain.Process (tone.data(), result.data(), (int) tone.size());
        const float* steady = result.data() + 8192;
        auto power = PowerSpectrum (steady, count);
        std::fill_n (power.begin(), (size_t) (50.0 * count / rate) + 1, 0.0);
        double total = 0.0;
        for (const double p : power)
            total += p;
        EXPECT_LT (10.0 * std::log10 (PowerOutsideHarmonics (power, rate, fundamental, 3) / total), -60.0) << rate;
        EXPECT_GT (GoertzelAmplitude (steady, count, 2.0 * fundamental, rate),
                   1e-3 * GoertzelAmplitude (steady, count, fundamental, rate));
    }
}
