#pragma once

#include "dsp/effects/ButterworthFilter.h"
#include "dsp/effects/Oversampling.h"
#include "dsp/effects/ToneStack.h"
#include "dsp/effects/TriodeStage.h"

#include <cstdint>

// One channel of the tube pre-amp: a 60 Hz second-order high-pass, up-sampling, the triode stage at that multiple of
// the rate, a 17 kHz third-order low-pass and an eighth-order anti-alias low-pass, decimation by keeping the last of
// every group of samples, then the tone stack. Built for one rate; allocates nothing after construction.
class AmpSetup
{
public:
    static constexpr double highPassHz = 60.0;
    static constexpr double lowPassHz = 17000.0;
    // Driven hard, the triode's harmonics reach far past the rate: run at four times it, and with the harmonics
    // just above Nyquist taken out before decimation, what folds back stays 60 dB under a 2.5 kHz fundamental at
    // DRIVE 0.5 (at twice the rate, with the third-order low-pass alone, it came to 46 dB).
    static constexpr int32_t oversampling = 4;
    static constexpr double antiAliasHz = 17000.0;
    static const ToneStack::Components toneComponents;

    explicit AmpSetup (double sampleRate);

    // The tone stack starts at 0.5 for all three pots.
    void SetToneCoefficients (const ToneStack::Coefficients& coefficients) noexcept;
    // input and output must not overlap.
    void Process (const float* input, float* output, int32_t n) noexcept;

    double GetSampleRate() const noexcept { return sampleRate; }
    const TriodeStage& GetTriode() const noexcept { return triode; }

private:
    double sampleRate;
    ButterworthFilter highPass;
    Oversampling<oversampling> upsampler;
    TriodeStage triode;
    ButterworthFilter lowPass;
    ButterworthFilter antiAlias[2];
    ToneStack toneStack;
};
