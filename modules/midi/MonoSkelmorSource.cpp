/*
 * Copies samples through a ring in up to two pieces, split where the ring wraps. Each read also
 * records how much was left over, and that history decides whether later reads skip old audio.
 */
#include "modules/midi/MonoSkelmorSource.h"

#include <algorithm>

void MonoSkelmorSource::AppendSamples (const float* source, int32_t count)
{
    const auto scope = ring.write (std::min (count, ring.getFreeSpace()));
    std::copy_n (source, scope.blockSize1, samples.data() + scope.startIndex1);
    std::copy_n (source + scope.blockSize1, scope.blockSize2, samples.data() + scope.startIndex2);
}

bool MonoSkelmorSource::ReadBlock (float* destination, int32_t n)
{
    const int32_t waiting = ring.getNumReady();
    const bool enough = n > 0 && waiting >= n;
    if (enough)
    {
        int32_t surplus = waiting - n;
        for (int32_t k = 0; k < trimWindow; ++k)
            surplus = std::min (surplus, fillHistory[(size_t) ((historyIndex - k + historySize) % historySize)]);
        // The smallest surplus of the window counts, so one burst drops nothing. With n = 128, 400
        // waiting and a lowest recorded fill of 300, the surplus is 272 and two blocks are read.
        const int32_t chunks = std::max (1, surplus / n);
        for (int32_t c = 0; c < chunks; ++c)
        {
            // Each turn overwrites the destination, so only the last block read is heard.
            const auto scope = ring.read (n);
            std::copy_n (samples.data() + scope.startIndex1, scope.blockSize1, destination);
            std::copy_n (samples.data() + scope.startIndex2, scope.blockSize2, destination + scope.blockSize1);
        }
    }
    historyIndex = (historyIndex + 1) % historySize;
    fillHistory[(size_t) historyIndex] = ring.getNumReady();
    return enough;
}
