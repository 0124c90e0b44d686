#include "instruments/bow/BowDelayLine.h"

#include "instruments/bow/BowLanes.h"

#include <algorithm>
#include <cmath>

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

namespace
{
    // The entries [start, end), single ones up to a block boundary, then whole blocks, then single ones again.
    double SumRun (const BowDelayLine& line, std::size_t start, std::size_t end)
    {
        constexpr std::size_t block = BowDelayLine::blockLength;
        double sum = 0.0;
        std::size_t j = start;
        for (; j < end && j % block != 0; ++j)
            sum += line.samples[j];
        for (; j + block <= end; j += block)
            sum += line.blockSums[j / block];
        for (; j < end; ++j)
            sum += line.samples[j];
        return sum;
    }
}

double RailRangeSum (const BowDelayLine& line, double a, double b)
{
    const auto from = line.TapsAt (a);
    const auto to = line.TapsAt (b);
    const std::size_t n = line.samples.size();
    double sum = 0.0;
    if (to.index1 < from.index1)
        sum = SumRun (line, to.index1, from.index1);
    else if (to.index1 > from.index1)
    {
        const double tail = SumRun (line, to.index1, n);
        const double head = SumRun (line, 0, from.index1);
        sum = tail + head;
    }
    const auto before = [n] (std::size_t i) { return i == 0 ? n - 1 : i - 1; };
    return sum + to.fraction * line.samples[before (to.index1)] - from.fraction * line.samples[before (from.index1)];
}

namespace
{
    // The sum of squares of a run of samples, four lanes at a time, each lane summing every fourth sample.
    [[gnu::always_inline]] inline void SumSquares (const double* samples, std::size_t count, BowLanes& sums)
    {
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            BowLanes x;
            LoadLanes (x, samples + i);
            sums += x * x;
        }
        for (; i < count; ++i)
            sums[i & 3] += samples[i] * samples[i];
    }

    // The squares of the samples of delay 1 to n, the ring's run below the write index and, wrapping, its top.
    [[gnu::always_inline]] inline double SquaresBelow (const double* samples, std::size_t count, std::size_t w,
                                                      std::size_t whole)
    {
        BowLanes sums {};
        std::size_t top = w;
        while (whole > 0)
        {
            if (top == 0)
                top = count;
            const std::size_t run = std::min (whole, top);
            SumSquares (samples + (top - run), run, sums);
            top -= run;
            whole -= run;
        }
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }

    BOW_LANE_BUILDS (double, SquaresBelow, (const double* samples, std::size_t count, std::size_t w, std::size_t whole),
                     (samples, count, w, whole))

    // The squares of the samples of delay 1 to n and the share x - n of the square of the next.
    double Energy (const BowDelayLine& line, double x)
    {
        const auto floor = FloorPartsOf (x);
        const auto whole = static_cast<std::size_t> (floor.index);
        const std::size_t count = line.samples.size();
        const auto w = static_cast<std::size_t> (line.writeIndex);
        const double sum = BOW_DISPATCH_LANES (SquaresBelow, line.samples.data(), count, w, whole);
        // (w + count - (whole + 1) % count) % count, without dividing where it needs none: w is below count, and
        // so is the delay of any window shorter than the ring.
        std::size_t back = whole + 1;
        if (back >= count)
            back %= count;
        const std::size_t index = w + count - back;
        const double next = line.samples[index >= count ? index - count : index];
        return sum + (x - floor.whole) * next * next;
    }
}

double WindowedStringEnergy (const BowLineSet& lines, double a, double b, double c, double d)
{
    const double bridgeSide = Energy (lines.plainRing1, a) + Energy (lines.plainRing2, a);
    double farSide = 0.0;
    if (d < 1.0)
        farSide += (1.0 - d) * Energy (lines.railA, b);
    if (d > 0.0)
        farSide += d * (Energy (lines.railA, b / 2.0) + Energy (lines.railB, b / 2.0));
    return c * bridgeSide / a + (1.0 - c) * farSide / (b / 2.0);
}
