/*
 * Appends each incoming sample to a history and interpolates an output sample at a read head that
 * advances by the pitch ratio. Process drives the rest in a fixed order for every sample: append,
 * splice or skip if the head has drifted too near or too far from the newest sample, advance,
 * read, then drop old samples until the head is back at the floor. Positions count from the oldest
 * live sample, so whatever drops, cuts or repeats samples must keep count and readPosition in step
 * with the store. Prepare has to run first, because with a sampleRate of 0 Process returns at
 * once.
 */
#include "dsp/pitchshift/RetuneShifter.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

namespace
{
    // The open low E string; the history's levels are set in its periods.
    constexpr double lowEHz = 82.40688922821887;
    // The longest stretch a splice may cut or repeat.
    constexpr int32_t longestSplice = 1999;

    int32_t PeriodsOfLowE (double periods, int32_t sampleRate)
    {
        const auto samples = (float) (periods * sampleRate / lowEHz);
        return (int32_t) std::floor (samples + 0.5f);
    }
}

void RetuneShifter::Prepare (int32_t, int32_t rate)
{
    // Far from the internal rates the history's levels would not fit the store: such a shifter passes the audio.
    sampleRate = rate >= 8000 && rate <= 96000 ? rate : 0;
    // At 48000 Hz the three levels come to 874, 1165 and 1747 samples.
    floor = PeriodsOfLowE (1.5, rate);
    margin = PeriodsOfLowE (2.0, rate);
    skipLevel = PeriodsOfLowE (3.0, rate);
    store.fill (0.0f);
    first = 0;
    readPosition = (float) floor;
    count = floor + 100;
}

void RetuneShifter::Move (int32_t to, int32_t from, int32_t n)
{
    if (n > 0)
        std::memmove (&At (to), &At (from), sizeof (float) * (std::size_t) n);
}

// Softens a splice at p, working outwards from the centre, so the order matters: each line
// averages a value already rewritten with one still untouched. A jump 0, 0, 0, 1, 1, 1, 1 with p
// at the first 1 becomes 0, 0.125, 0.25, 0.5, 0.75, 0.875, 1. Three live samples are needed on
// either side, otherwise nothing changes.
void RetuneShifter::Smooth (int32_t p)
{
    if (p < 3 || p + 3 >= count)
        return;
    At (p) = (At (p + 1) + At (p - 1)) / 2.0f;
    At (p - 1) = (At (p - 2) + At (p)) / 2.0f;
    At (p + 1) = (At (p) + At (p + 2)) / 2.0f;
    At (p - 2) = (At (p - 1) + At (p - 3)) / 2.0f;
    At (p + 2) = (At (p + 1) + At (p + 3)) / 2.0f;
}

int32_t RetuneShifter::BestEnd (int32_t p, int32_t firstEnd, int32_t lastEnd, int32_t half, double& best)
{
    // distances holds longestSearch sums, so a longer range is cut to that many candidates.
    const int32_t n = std::min (lastEnd - firstEnd, longestSearch);
    if (n <= 0)
        return -1;
    // A candidate's distance: the sum over k of (1000 s[p + k] - 1000 s[end + k])^2, each difference rounded to
    // single precision, summed in order of k. The candidates side by side give the compiler independent sums.
    double* sums = distances.data();
    std::fill (sums, sums + n, 0.0);
    const float* a = &At (p);
    const float* b = &At (firstEnd);
    for (int32_t k = -half; k <= half; ++k)
    {
        const double reference = 1000.0 * a[k];
        const float* column = b + k;
        for (int32_t j = 0; j < n; ++j)
        {
            const auto difference = (float) (reference - 1000.0 * column[j]);
            sums[j] += (double) (difference * difference);
        }
    }
    int32_t found = -1;
    // The strict comparison keeps the earlier of two equal matches, and a sum that is NaN is never
    // chosen.
    for (int32_t j = 0; j < n; ++j)
        if (sums[j] < best)
        {
            best = sums[j];
            found = firstEnd + j;
        }
    return found;
}

void RetuneShifter::DropOldest()
{
    // The newest end of the store keeps its last value, as a store that moves down by one would.
    const float last = At (storeSize - 1);
    // Position 0 has reached the upper half, so that half is copied down and first restarts at 0;
    // every position still names the same sample.
    if (++first == storeSize)
    {
        std::copy (store.begin() + storeSize, store.end(), store.begin());
        first = 0;
    }
    At (storeSize - 1) = last;
    --count;
}

// Shortens the history ahead of the head when no usable period is known. The cut begins 10 samples
// past the head, so readPosition stays valid while the newest sample comes 20 to 630 samples
// closer.
void RetuneShifter::CutBySearch (int32_t newest)
{
    const auto lo = (int32_t) (readPosition + 10.0f);
    // The last candidate is newest - 20, so the 20 samples compared to its right end exactly at
    // the newest one.
    const int32_t hi = std::min (lo + 631, newest - 19);
    if (hi <= lo + 20)
        return;
    double best = std::numeric_limits<double>::infinity();
    const int32_t end = BestEnd (lo, lo + 20, hi, 20, best);
    if (end < 0 || lo <= 0 || end + 3 > newest || end > storeSize - 1 || end - lo > longestSplice)
        return;
    Move (lo, end, storeSize - end);
    Smooth (lo);
    Smooth (end);
    count -= end - lo;
}

// Plays the stretch from start to end twice, which puts the head further behind the newest sample
// without moving it. The choice falls back in three stages: ends about one period on, then a wide
// search, then a fixed stretch around the head.
void RetuneShifter::RepeatStretch (float period)
{
    double best = std::numeric_limits<double>::infinity();
    int32_t start = -1, end = -1;
    if (period > 20.0f && period < 1500.0f)
    {
        // For a period of 200, step is 192, span 208 and the tolerance 9.8: offsets 192 to 199
        // leave remainders above the tolerance and are passed over, while 200 to 207 are compared
        // as one run.
        const auto step = (int32_t) std::floor (0.96f * period + 0.5f);
        const auto span = (int32_t) (period / 0.96f);
        const auto whole = (int32_t) std::floor (period + 0.5f);
        const float tolerance = 0.049f * period;
        for (int32_t s = std::max ((int32_t) (readPosition - period / 2.0f), 20); (float) s < readPosition; ++s)
        {
            // The ends a whole period (within the tolerance) after the start, taken a run at a time.
            const int32_t last = std::min (s + span, count - 20);
            for (int32_t j = s + step; j < last;)
            {
                if ((float) ((j - s) % whole) > tolerance)
                {
                    ++j;
                    continue;
                }
                int32_t runEnd = j + 1;
                while (runEnd < last && (float) ((runEnd - s) % whole) <= tolerance)
                    ++runEnd;
                // best carries over from start to start, so only a closer match than all earlier
                // pairs replaces start and end.
                if (const int32_t found = BestEnd (s, j, runEnd, 19, best); found >= 0)
                {
                    start = s;
                    end = found;
                }
                j = runEnd;
            }
        }
    }
    if (end < 0)
    {
        const int32_t lo = std::max ((int32_t) (readPosition - 10.0f), 20);
        if (readPosition > (float) lo && count - 20 > lo + 20)
        {
            if (const int32_t j = BestEnd (lo, lo + 20, std::min (lo + 631, count - 20), 20, best); j >= 0)
            {
                start = lo;
                end = j;
            }
        }
    }
    if (end < 0)
    {
        // No match was found, so the stretch is taken unmatched: with the head at 1000 and enough
        // history it runs from 900 to 1100.
        const auto q = (int32_t) std::floor (readPosition + 0.5f);
        start = std::max (q, 100) - 100;
        end = std::min (q + 100, count - 5);
    }

    const int32_t d = end - start;
    // A stretch that would carry the store past its end is left out.
    if (start < 0 || end <= start || end + 3 >= count || d > longestSplice || end + d > storeSize - 1
        || count + d > storeSize - 1)
        return;
    // The tail has to move up first; copying the stretch first would overwrite the samples that
    // must follow it.
    Move (end + d, end, storeSize - d - end);
    Move (end, start, d);
    Smooth (start);
    Smooth (end);
    count += d;
}

float RetuneShifter::Read()
{
    const auto i = (int32_t) readPosition;
    const float f = readPosition - (float) i;
    if (i < 0)
        return 0.0f;
    if (i == 0)
        return At (0);
    if (i + 1 >= count)
        return 0.0f;
    // A cubic through s1 and s2 whose slopes there are half the difference of the neighbours on
    // each side: f = 0 gives s1, and f near 1 approaches s2, so the curve joins smoothly from one
    // sample to the next.
    const float s0 = At (i - 1), s1 = At (i), s2 = At (i + 1), s3 = At (i + 2);
    const float c1 = (s2 - s0) / 2.0f;
    const float v = s1 - s2;
    const float w = c1 + v;
    const float a = w + v + (s3 - s1) / 2.0f;
    return ((a * f - (w + a)) * f + c1) * f + s1;
}

void RetuneShifter::Process (float* samples, int32_t n, float notePitch, float shiftSemitones)
{
    if (sampleRate <= 0)
        return;
    // Inside this dead zone the ratio is exactly 1, so neither splicing branch below runs.
    const float shift = std::abs (shiftSemitones) < 0.1f ? 0.0f : shiftSemitones;
    const float ratio = std::pow (2.0f, std::clamp (shift, -24.0f, 24.0f) / 12.0f);
    // Pitch 69 gives 6.875 * 2^6 = 440 Hz, about 109.1 samples at 48000 Hz. A period of 0 stands
    // for no note and leads to the searches.
    const float period = notePitch >= 28.0f && notePitch < 127.0f
                             ? (float) sampleRate / (6.875f * std::exp (((notePitch + 3.0f) / 12.0f) * 0.69314718055995f))
                             : 0.0f;

    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t newest = count;
        At (newest) = samples[k];
        count = newest >= storeSize - 1 ? newest - storeSize / 2 + 1 : newest + 1;

        if (ratio < 1.0f && newest >= skipLevel)
        {
            if (period > 10.0f)
            {
                // Jumping a whole period lands on the same phase of the wave, so no samples are
                // edited; the jump waits until more than 3 samples would remain ahead.
                if (const float skipped = readPosition + period; (float) count > skipped + 3.0f)
                    readPosition = skipped;
            }
            else
                CutBySearch (newest);
        }
        if (ratio > 1.0f && (float) (margin + 30) >= (float) count - readPosition)
            RepeatStretch (period);

        readPosition += ratio;
        const float y = Read();
        // Each drop renumbers the samples down by one, so the head steps back by one to stay on
        // the same sound. This also keeps readPosition small enough for a float to hold its
        // fraction well.
        while (readPosition - 1.0f > (float) floor && count > 0)
        {
            DropOldest();
            readPosition -= 1.0f;
        }
        // The comparison is false for NaN, so NaN as well as values of 100 or more leave as 0.
        samples[k] = std::abs (y) < 100.0f ? y : 0.0f;
    }
}
