#pragma once

// No sound this system makes or reads comes near +24 dBFS: a sample beyond it, like one that is not finite, is the mark
// of damaged or hostile data, never of sound.
constexpr float kLoudestSample = 16.0f;

// Whether the sample is finite and within the loudest a sound can be.
constexpr bool IsSoundSample (float sample) noexcept
{
    return sample >= -kLoudestSample && sample <= kLoudestSample;
}
