/*
 * Supplies the test inputs for the tracker tools: a standard guitar tuning, single voices, audio
 * blocks cut from a signal and harmonic tones.
 */
#include "tests/tracker_tools/ToolTestSupport.h"

#include <cmath>
#include <numbers>

ToolTestAPI::ToolTestAPI()
{
    const int keys[6] = { 40, 45, 50, 55, 59, 64 };
    for (int s = 0; s < 6; ++s)
        tuning[s] = keys[s];
}

SkelmorFrame::Voice TestVoice (int32_t nid, int32_t key, float pitch, float pressure, int32_t age)
{
    SkelmorFrame::Voice voice;
    voice.nid = nid;
    voice.key = key;
    voice.age = age;
    // Each history gets one entry whatever the age, so a test that needs an older voice with more
    // pitches must push them itself.
    PushHistory (voice.pitch, voice.pitchHead, pitch);
    PushHistory (voice.pressure, voice.pressureHead, pressure);
    PushHistory (voice.brightness, voice.brightnessHead, 0.5f);
    return voice;
}

AudioBlock MonoBlock (const std::vector<float>& signal, size_t first, int32_t count)
{
    AudioBlock block (AudioBlock::mono, count);
    MonoBuffer* mono = block.GetMono();
    mono->count = count;
    for (int32_t i = 0; i < count; ++i)
        mono->samples[i] = first + (size_t) i < signal.size() ? signal[first + (size_t) i] : 0.0f;
    return block;
}

std::vector<float> HarmonicTone (int32_t rate, double pitch, double seconds, double onset)
{
    const double f0 = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
    std::vector<float> samples ((size_t) std::ceil (seconds * rate), 0.0f);
    const auto start = (size_t) std::llround (onset * rate);
    for (size_t i = start; i < samples.size(); ++i)
    {
        // Time counts from the onset, so every harmonic starts at phase zero and the tone begins
        // without a jump.
        const double t = (double) (i - start) / rate;
        double value = 0.0;
        for (int h = 1; h <= 6; ++h)
            value += std::pow (0.5, h - 1) * std::sin (2.0 * std::numbers::pi * h * f0 * t);
        // The six weights 1, 1/2, ... 1/32 sum to 1.96875, so the scaled tone stays below 0.5.
        samples[i] = (float) (0.25 * value);
    }
    return samples;
}
