/*
 * Runs a model in pieces no longer than the block it was last sized for, and holds the level
 * figures that go with it. Reset has to come first: it records the size, clears the state and may
 * prewarm. Both process and prewarm then cut their work by that size before handing it to the
 * subclass's ProcessBlock.
 */
#include "dsp/nam/DSP.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
    DSP::DSP (double rate)
        : expectedSampleRate (rate)
    {
    }

    void DSP::process (float** input, float** output, int numFrames)
    {
        // A maximum of 0 would leave the loop below with a step of 0 and no end. With a maximum of
        // 2048, 5000 frames run as 2048, 2048 and 904.
        if (numFrames > 0 && maxBufferSize <= 0)
            throw std::logic_error ("The model was not reset before processing");
        for (int start = 0; start < numFrames; start += maxBufferSize)
        {
            const int n = std::min (maxBufferSize, numFrames - start);
            ProcessBlock (input[0] + start, output[0] + start, n);
        }
    }

    void DSP::prewarm()
    {
        const int total = PrewarmSamples();
        if (total <= 0 || maxBufferSize <= 0)
            return;
        // A reset on the processing thread prewarms too, so the silence comes from the stack.
        constexpr int piece = 256;
        const float silence[piece] {};
        float discarded[piece];
        const int step = std::min (piece, maxBufferSize);
        for (int done = 0; done < total; done += step)
            ProcessBlock (silence, discarded, std::min (step, total - done));
    }

    void DSP::Reset (double rate, int maxBlock)
    {
        if (maxBlock <= 0)
            throw std::invalid_argument ("The maximum block must be positive");
        sampleRate = rate;
        // Sizing comes before clearing, since ClearState may touch buffers that SetMaxBufferSize
        // allocates, as Linear's does.
        if (maxBlock != maxBufferSize)
            SetMaxBufferSize (maxBlock);
        ClearState();
        if (prewarmOnReset)
            prewarm();
    }

    void DSP::SetMaxBufferSize (int frames)
    {
        maxBufferSize = frames;
    }

    // The flag tells a stated 0 dB from no value at all.
    void DSP::SetLoudness (double decibels)
    {
        loudness = decibels;
        hasLoudness = true;
    }

    void DSP::SetInputLevel (double dbu)
    {
        inputLevel = dbu;
        hasInputLevel = true;
    }

    void DSP::SetOutputLevel (double dbu)
    {
        outputLevel = dbu;
        hasOutputLevel = true;
    }
}
