#pragma once

#include "dsp/audiotools/Biquad.h"
#include "dsp/namamp/AbstractToneStack.h"

// Three equaliser sections: a low shelf at 150 Hz of 4 (10v - 5) dB, a peak at 425 Hz of 3 (10v - 5) dB (Q 0.7 when
// it lifts, 1.5 when it cuts) and a high shelf at 1800 Hz of 2 (10v - 5) dB. Knob positions are used as given, so
// a position past 1 lifts further. All three at 0.5 is flat.
class BasicNamToneStack : public AbstractToneStack
{
public:
    explicit BasicNamToneStack (double sampleRate);

    void Process (float* samples, int32_t n) noexcept override;
    void UpdateControls (float bass, float middle, float treble) override;
    void SetBass (float value) override;
    void SetMiddle (float value) override;
    void SetTreble (float value) override;
    void Reset() noexcept override;

    static recursive_linear_filter::BiquadParams BassParams (double sampleRate, float value);
    static recursive_linear_filter::BiquadParams MiddleParams (double sampleRate, float value);
    static recursive_linear_filter::BiquadParams TrebleParams (double sampleRate, float value);

private:
    double sampleRate;
    // The positions the sections are designed for, which the smoothing moves on from.
    float bass = 0.5f, middle = 0.5f, treble = 0.5f;
    recursive_linear_filter::LowShelf lowShelf;
    recursive_linear_filter::Peaking peaking;
    recursive_linear_filter::HighShelf highShelf;
};
