/*
 * Runs one channel in place through a low shelf, a peak and a high shelf in series. Each setter
 * stores a knob position and redesigns its own section from it, and UpdateControls glides through
 * those same setters, so stored position and filter stay in step.
 */
#include "dsp/namamp/BasicNamToneStack.h"

namespace
{
    float Glide (float from, float to)
    {
        return static_cast<float> (0.99 * from + 0.01 * to);
    }

    double KnobDecibels (float value, double decibelsPerStep)
    {
        // At 4 dB per step, 0.75 gives 4 * (7.5 - 5) = 10 dB and 0 gives -20 dB.
        return decibelsPerStep * (10.0 * value - 5.0);
    }
}

BasicNamToneStack::BasicNamToneStack (double rate)
    : sampleRate (rate)
{
    // The fields already hold 0.5, but UpdateControls redesigns only on a change, so knobs resting
    // at 0.5 would never get their sections designed without these calls.
    SetBass (0.5f);
    SetMiddle (0.5f);
    SetTreble (0.5f);
}

recursive_linear_filter::BiquadParams BasicNamToneStack::BassParams (double rate, float value)
{
    return { rate, 150.0, 0.707, KnobDecibels (value, 4.0) };
}

recursive_linear_filter::BiquadParams BasicNamToneStack::MiddleParams (double rate, float value)
{
    const double gain = KnobDecibels (value, 3.0);
    return { rate, 425.0, gain >= 0.0 ? 0.7 : 1.5, gain };
}

recursive_linear_filter::BiquadParams BasicNamToneStack::TrebleParams (double rate, float value)
{
    return { rate, 1800.0, 0.707, KnobDecibels (value, 2.0) };
}

void BasicNamToneStack::SetBass (float value)
{
    bass = value;
    lowShelf.SetParams (BassParams (sampleRate, value));
}

void BasicNamToneStack::SetMiddle (float value)
{
    middle = value;
    peaking.SetParams (MiddleParams (sampleRate, value));
}

void BasicNamToneStack::SetTreble (float value)
{
    treble = value;
    highShelf.SetParams (TrebleParams (sampleRate, value));
}

void BasicNamToneStack::UpdateControls (float bassKnob, float middleKnob, float trebleKnob)
{
    // The glide ends once a 1 % step rounds away in float, and with it the redesigns of this
    // section.
    if (const float next = Glide (bass, bassKnob); next != bass)
        SetBass (next);
    if (const float next = Glide (middle, middleKnob); next != middle)
        SetMiddle (next);
    if (const float next = Glide (treble, trebleKnob); next != treble)
        SetTreble (next);
}

void BasicNamToneStack::Reset() noexcept
{
    lowShelf.Reset();
    peaking.Reset();
    highShelf.Reset();
}

void BasicNamToneStack::Process (float* samples, int32_t n) noexcept
{
    lowShelf.Process (samples, n);
    peaking.Process (samples, n);
    highShelf.Process (samples, n);
}
