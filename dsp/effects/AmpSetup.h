#pragma once

#include "dsp/effects/ButterworthFilter.h"
#include "dsp/effects/Oversampling.h"
#include "dsp/effects/ToneStack.h"
#include "dsp/effects/TriodeStage.h"

#include <cstdint>

// One channel of the tube pre-amp: a 60 Hz second-order high-pass, 2x up-sampling, the triode stage at twice the
// rate, a 17 kHz third-order low-pass and decimation by keeping every second sample, then the tone stack. Built for
// one rate; allocates nothing after construction.
class AmpSetup
{
public:
    static constexpr double highPassHz = 60.0;
    static constexpr double lowPassHz = 17000.0;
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
    Oversampling<2> upsampler;
    TriodeStage triode;
    ButterworthFilter lowPass;
    ToneStack toneStack;
};
