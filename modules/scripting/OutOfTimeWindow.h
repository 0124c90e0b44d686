#pragma once

#include <bit>
#include <cstdint>

// Which of a script's last blocks ran out of their time. A script is switched off when a few of them did: counting
// only blocks in a row let a script that keeps to its time every third block hold the audio thread for good, and a
// machine that stretches one block now and then must not end a sound script.
class OutOfTimeWindow
{
public:
    static constexpr int blocks = 16;
    static constexpr int limit = 3;

    // Records how a block ended; true when the script is to be switched off.
    bool Record (bool outOfTime)
    {
        history = (uint16_t) ((history << 1) | (outOfTime ? 1u : 0u));
        return Count() >= limit;
    }
    // Whether a block that runs out of time now switches the script off.
    bool WouldSwitchOff() const { return Count() + 1 >= limit; }
    int Count() const { return std::popcount (history); }

private:
    static_assert (blocks == 16, "the history holds one bit a block");
    uint16_t history = 0;
};
