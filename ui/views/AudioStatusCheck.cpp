/*
 * Turns audio readings into the first matching error text, and measures how far a block counter
 * moved over recent frames. Plug-in and standalone have separate chains of tests, and since the
 * first hit returns, the order of the tests decides which text is shown when several apply.
 */
#include "ui/views/AudioStatusCheck.h"

#include <algorithm>

std::string AudioStatusCheck (const AudioStatus& s)
{
    int32_t multiplier = 0;
    for (const int32_t m : { 1, 2, 4, 8, 16 })
    {
        if (s.standalone && m > 1)
            break;
        if (s.rate == m * 44100 || s.rate == m * 48000)
        {
            multiplier = m;
            break;
        }
    }
    // In a host, a rate of 96000 gives multiplier 2, so with a block of 128 the expected buffer is
    // 256 and up to 512 passes. For an unsupported rate this is 0, but both chains return before
    // using it.
    const int32_t expected = multiplier * s.block;
    const auto n = [] (int32_t v) { return std::to_string (v); };

    if (! s.standalone)
    {
        if (multiplier == 0)
            return "Error: Your DAW runs an unsupported samplerate (" + n (s.rate) + " Hz).";
        if (s.hostBlock > 2 * expected)
            return "Error: Your DAW runs with too much latency (" + n (s.hostBlock) + "). Try a DAW buffer of "
                   + n (expected) + " samples.";
        if (s.bufferedSamples != 0)
            return "Error: Your DAW runs at a variable buffer size and causes latency (" + n (s.bufferedSamples)
                   + "). Try a fixed DAW buffer of " + n (expected) + " samples.";
        if (s.hostBlock == 0)
            return "The host doesn't send audio into Tavrel. Enable input for the track.";
        if (s.spread == 0)
            return "The host doesn't send audio into Tavrel.";
        if (s.spread <= 99)
            return "Error: Your DAW runs at large buffer sizes and causes latency (" + n (s.hostBlock)
                   + "). Change audio settings in the DAW.";
        return {};
    }

    if (! s.deviceProblem.empty())
        return s.deviceProblem;
    // Rate 0 has to be caught before the next test, which would report it as an unsupported 0 Hz.
    if (multiplier == 0 && s.rate == 0)
        return "Error: Not receiving any audio from the audio interface...";
    if (multiplier == 0)
        return "Error: Your interface runs an unsupported samplerate (" + n (s.rate) + " Hz).";
    if (s.hostBlock == 0)
        return "Error: Your audio interface isn't running...";
    if (s.hostBlock > 2 * expected)
        return "Error: Buffer size is too high for real time usage (" + n (s.hostBlock)
               + "). Setup your audio interface in preferences.";
    if (s.bufferedSamples != 0)
        return "Error: Your audio interface runs at a unsupported buffer size. (" + n (s.hostBlock)
               + "). Setup your audio interface in preferences.";
    if (s.spread < 100)
        return "Error: Your audio system has hickups. Tavrel is not receiving audio continously.";
    return {};
}

int32_t BlockCounterRing::Add (int32_t counter)
{
    constexpr int32_t size = 120;
    constexpr int32_t window = 100;
    index = (index + 1) % size;
    entries[index] = counter;
    int32_t lowest = counter;
    int32_t highest = counter;
    // The new sample and the 99 before it form the window. Adding size keeps the slot from going
    // negative: from index 5, k = 10 reads slot 115. Until 100 samples have been added, slots not
    // yet written take part as 0.
    for (int32_t k = 1; k < window; ++k)
    {
        const int32_t v = entries[(index - k + size) % size];
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }
    return highest - lowest;
}
