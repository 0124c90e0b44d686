/*
 * Runs one pre-amp channel: each input sample is filtered, expanded into a group of faster samples
 * for the triode and low-passes, and reduced to one again, after which the tone stack treats the
 * whole block in place. The filters keep their memories between calls, so blocks must arrive in
 * stream order.
 */
#include "dsp/effects/AmpSetup.h"

const ToneStack::Components AmpSetup::toneComponents { 250000.0, 1000000.0, 25000.0, 45000.0, 2.5e-10, 2e-8, 2e-8 };

AmpSetup::AmpSetup (double rate)
    : sampleRate (rate),
      triode (oversampling * rate)
{
    highPass.Design (ButterworthFilter::Kind::highPass, 2, highPassHz, rate);
    upsampler.Prepare (static_cast<float> (rate));
    lowPass.Design (ButterworthFilter::Kind::lowPass, 3, lowPassHz, oversampling * rate);
    // Design stops at order 4, so two equal stages in series make the eighth order.
    for (auto& stage : antiAlias)
        stage.Design (ButterworthFilter::Kind::lowPass, 4, antiAliasHz, oversampling * rate);
    toneStack.SetCoefficients (ToneStack::Design (toneComponents, rate, 0.5f, 0.5f, 0.5f));
}

void AmpSetup::SetToneCoefficients (const ToneStack::Coefficients& coefficients) noexcept
{
    toneStack.SetCoefficients (coefficients);
}

void AmpSetup::Process (const float* input, float* output, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
    {
        upsampler.Upsample (static_cast<float> (highPass.Process (input[i])));
        const float* inner = upsampler.GetBuffer();
        double kept = 0.0;
        // All four samples pass through the filters, because their memories need each one, though
        // only the last result is kept.
        for (int32_t k = 0; k < oversampling; ++k)
            kept = antiAlias[1].Process (antiAlias[0].Process (lowPass.Process (triode.Process (inner[k]))));
        output[i] = static_cast<float> (kept);
    }
    toneStack.Process (output, output, n);
}
