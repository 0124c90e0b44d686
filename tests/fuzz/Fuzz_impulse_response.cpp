#include "modules/effects/convolution/ImpulseResponseFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

// Any bytes as an impulse response file, through every reader the cabinet and the reverb use. A response that is
// accepted must be what the convolver may take.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager& formats = *[] {
        auto* made = new juce::AudioFormatManager();
        made->registerBasicFormats();
        return made;
    }();

    juce::AudioBuffer<float> response;
    int32_t rate = 0;
    if (! DecodeImpulseResponse (formats, data, size, response, 30.0, rate).empty())
        return 0;
    if (response.getNumChannels() < 1 || response.getNumChannels() > 2 || response.getNumSamples() < 128
        || rate < 8000 || rate > 384000)
        __builtin_trap();
    for (int c = 0; c < response.getNumChannels(); ++c)
        for (int i = 0; i < response.getNumSamples(); ++i)
            if (! std::isfinite (response.getSample (c, i)))
                __builtin_trap();
    return 0;
}
