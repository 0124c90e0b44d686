#include "dsp/pitchshift/RetuneShifter.h"

#include <algorithm>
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
    if (to < from)
        for (int32_t k = 0; k < n; ++k)
            At (to + k) = At (from + k);
    else
        for (int32_t k = n - 1; k >= 0; --k)
            At (to + k) = At (from + k);
}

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

double RetuneShifter::Distance (int32_t p, int32_t q, int32_t half)
{
    double sum = 0.0;
    for (int32_t k = -half; k <= half; ++k)
    {
        const auto difference = (float) (1000.0 * At (p + k) - 1000.0 * At (q + k));
        sum += (double) (difference * difference);
    }
    return sum;
}

void RetuneShifter::DropOldest()
{
    // The newest end of the store keeps its last value, as a store that moves down by one would.
    const float last = At (storeSize - 1);
    first = first + 1 == storeSize ? 0 : first + 1;
    At (storeSize - 1) = last;
    --count;
}

void RetuneShifter::CutBySearch (int32_t newest)
{
    const auto lo = (int32_t) (readPosition + 10.0f);
    const int32_t hi = std::min (lo + 631, newest - 19);
    if (hi <= lo + 20)
        return;
    double best = std::numeric_limits<double>::infinity();
    int32_t end = -1;
    for (int32_t j = lo + 20; j < hi; ++j)
        if (const double d = Distance (lo, j, 20); d < best)
        {
            best = d;
            end = j;
        }
    if (end < 0 || lo <= 0 || end + 3 > newest || end > storeSize - 1 || end - lo > longestSplice)
        return;
    Move (lo, end, storeSize - end);
    Smooth (lo);
    Smooth (end);
    count -= end - lo;
}

void RetuneShifter::RepeatStretch (float period)
{
    double best = std::numeric_limits<double>::infinity();
    int32_t start = -1, end = -1;
    if (period > 20.0f && period < 1500.0f)
    {
        const auto step = (int32_t) std::floor (0.96f * period + 0.5f);
        const auto span = (int32_t) (period / 0.96f);
        const auto whole = (int32_t) std::floor (period + 0.5f);
        const float tolerance = 0.049f * period;
        for (int32_t s = std::max ((int32_t) (readPosition - period / 2.0f), 20); (float) s < readPosition; ++s)
        {
            const int32_t last = std::min (s + span, count - 20);
            for (int32_t j = s + step; j < last; ++j)
                if ((float) ((j - s) % whole) <= tolerance)
                    if (const double d = Distance (s, j, 19); d < best)
                    {
                        best = d;
                        start = s;
                        end = j;
                    }
        }
    }
    if (end < 0)
    {
        const int32_t lo = std::max ((int32_t) (readPosition - 10.0f), 20);
        if (readPosition > (float) lo && count - 20 > lo + 20)
        {
            const int32_t hi = std::min (lo + 631, count - 20);
            for (int32_t j = lo + 20; j < hi; ++j)
                if (const double d = Distance (lo, j, 20); d < best)
                {
                    best = d;
                    start = lo;
                    end = j;
                }
        }
    }
    if (end < 0)
    {
        const auto q = (int32_t) std::floor (readPosition + 0.5f);
        start = std::max (q, 100) - 100;
        end = std::min (q + 100, count - 5);
    }

    const int32_t d = end - start;
    // A stretch that would carry the store past its end is left out.
    if (start < 0 || end <= start || end + 3 >= count || d > longestSplice || end + d > storeSize - 1
        || count + d > storeSize - 1)
        return;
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
    const float shift = std::abs (shiftSemitones) < 0.1f ? 0.0f : shiftSemitones;
    const float ratio = std::pow (2.0f, std::clamp (shift, -24.0f, 24.0f) / 12.0f);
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
        while (readPosition - 1.0f > (float) floor && count > 0)
        {
            DropOldest();
            readPosition -= 1.0f;
        }
        samples[k] = std::abs (y) < 100.0f ? y : 0.0f;
    }
}
