#pragma once

#include "modules/framework/AudioBlock.h"

#include <cstdint>
#include <vector>

// Six-string records as the string splitter would write them, for the tests of per-string units: each tone fills
// one entry with its id, continuing age, pitch and flags, and per sample the value L(t)·sin 2π·phase (or a recorded
// string's sample), the phase, the level L(t) and the frequency; the mix is the sum of the entries. Tones may decay, start late, leave, and the
// running position may jump.
class StringFrameGenerator
{
public:
    struct Tone
    {
        int32_t entry = 0;
        uint64_t id = 1;
        double frequency = 110.0;
        double level = 0.1;
        // dB per second; 0 holds the level.
        double decay = 0.0;
        // Flag bytes 0..6 of the entry: released, reserved, partialsFlag, voiced, audible, strong, latch.
        uint8_t flags[7] { 0, 0, 0, 1, 1, 1, 1 };
        // When set, the entry's samples are read from here (a string of the plucked guitar, say) from sourceStart
        // on, 0 past its end, in place of the sine; phase, level and frequency stay as above.
        const std::vector<float>* source = nullptr;
        int64_t sourceStart = 0;
    };

    explicit StringFrameGenerator (double sampleRate) : rate (sampleRate) {}

    // Starts a tone at age 0 (replacing whatever its entry held).
    void Start (const Tone& tone);
    void Stop (int32_t entry);
    // The next record of count samples (at most 128).
    StringBuffer Next (int32_t count = 128);
    // Moves the running position on without producing samples, as a dropped block would.
    void Skip (uint64_t samples) { position += samples; }

    double Rate() const { return rate; }

private:
    struct Playing
    {
        Tone tone;
        int64_t age = 0;
        double phase = 0.0;
    };

    double rate;
    uint64_t position = 0;
    std::vector<Playing> playing;
};
