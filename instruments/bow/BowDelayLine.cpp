#include "instruments/bow/BowDelayLine.h"

#include <algorithm>

void BowDelayLine::Size (std::size_t length, bool keepsSums)
{
    samples.assign (length, 0.0);
    blockSums.assign (keepsSums ? (length + blockLength - 1) / blockLength : 0, 0.0);
    writeIndex = 0;
}

void BowDelayLine::Clear()
{
    std::fill (samples.begin(), samples.end(), 0.0);
    std::fill (blockSums.begin(), blockSums.end(), 0.0);
    writeIndex = 0;
}

void BowLineSet::Size (std::size_t n, std::size_t m, bool keepsSums)
{
    plainRing1.Size (n + 4, keepsSums);
    plainRing2.Size (n + 4, keepsSums);
    railA.Size (m + 4, keepsSums);
    railB.Size ((m + 4) / 2 + 4, keepsSums);
}

void BowLineSet::Clear()
{
    plainRing1.Clear();
    plainRing2.Clear();
    railA.Clear();
    railB.Clear();
    filterStates = {};
    endDisplacement = 0.0;
}
