#pragma once

#include <array>
#include <chrono>
#include <numeric>

// How late the last blocks a script was called in were. A block that ran out of its time weighs one, and more the
// further past its budget it ran; the script is switched off once those 16 blocks weigh two: two late blocks, or one
// that held the audio thread as long as a large host buffer lasts. Counting only blocks in a row let a script that
// keeps to its time every third block hold the audio thread for good, and counting late blocks without their lateness
// let a script hold it for a second twice in sixteen blocks; a machine that stretches one block now and then must not
// end a sound script.
class OutOfTimeWindow
{
public:
    static constexpr int blocks = 16;
    static constexpr double limit = 2.0;
    // A block this far past its budget weighs as much as a second late block (1024 frames last 21 ms at 48 kHz).
    static constexpr std::chrono::milliseconds farPast { 20 };

    // Records how a block ended: whether it ran out of its time, and its calls' time past the budget; true when the
    // script is to be switched off.
    bool Record (bool outOfTime, std::chrono::nanoseconds overrun)
    {
        weights[(size_t) next] = WeightOf (outOfTime, overrun);
        next = (next + 1) % blocks;
        return Weight() >= limit;
    }
    double Weight() const { return std::accumulate (weights.begin(), weights.end(), 0.0); }

private:
    static double WeightOf (bool outOfTime, std::chrono::nanoseconds overrun)
    {
        if (! outOfTime && overrun <= std::chrono::nanoseconds (0))
            return 0.0;
        return 1.0 + std::chrono::duration<double> (overrun) / farPast;
    }

    std::array<double, blocks> weights {};
    int next = 0;
};
