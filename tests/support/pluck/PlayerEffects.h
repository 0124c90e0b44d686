#pragma once

#include <vector>

// The effects guitarists commonly play through, applied to a fixture in place so that it keeps its length and its
// notes' timing.
namespace PlayerEffects
{
    // A small room: JUCE's reverb, about a third wet.
    void Room (std::vector<float>& samples, int sampleRate);
    // A one-voice chorus: the dry signal with an equal copy delayed by 7 ms, swept by 3 ms at 0.8 Hz.
    void Chorus (std::vector<float>& samples, int sampleRate);
}
