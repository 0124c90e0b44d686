#pragma once

#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>

// Takes a steady offset out of a tracker's input before the analysis sees it: a first-order high-pass far below the
// lowest note any tracker follows. An interface's DC offset otherwise rises out of the lowest bins of every spectrum
// as a note of its own and masks the notes played over it.
//
// Nothing allocates.
class TrackerInputDcBlocker
{
public:
    static constexpr double cutoffHz = 5.0;

    void Prepare (int32_t sampleRate);
    // Forgets the history, as Prepare does. A channel whose next block holds an offset and little else (it varies by
    // less than a quarter of its mean) takes its mean as the offset so far, so that an offset present from the start
    // is gone from the first sample on instead of decaying like a step; any other block starts from no offset, so
    // that a note already sounding passes as it is.
    void Reset();
    // Filters each channel of the block's layout in place, over the block's count (each channel its own history);
    // nothing before Prepare.
    void Process (AudioBlock& block);
    // One channel's samples in place. A sample that is not finite passes as it is and leaves the history alone.
    void Process (int32_t channel, float* samples, int32_t count);

private:
    struct Channel
    {
        // The one-pole low-pass in trapezoidal form whose remainder is the high-pass.
        double lowPass = 0.0;
        bool fresh = true;
    };

    static double OffsetOfQuietBlock (const float* samples, int32_t count);

    // g / (1 + g) with g = tan (pi cutoff / rate).
    double gain = 0.0;
    std::array<Channel, MultiChannelBuffer::channelCount> channels {};
};
