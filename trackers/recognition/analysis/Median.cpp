#include "trackers/recognition/analysis/Median.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace
{
    constexpr int32_t kMaximumCount = 99;

    float MedianOfThree (float a, float b, float c) noexcept
    {
        if (a > b)
            std::swap (a, b);
        if (b > c)
            std::swap (b, c);
        if (a > b)
            std::swap (a, b);
        return b;
    }

    float MedianOfFive (const float* v) noexcept
    {
        float a = v[0], b = v[1], c = v[2], d = v[3], e = v[4];
        // Order the two pairs, drop the smaller of their minima: it lies below at least three values.
        if (a > b)
            std::swap (a, b);
        if (c > d)
            std::swap (c, d);
        if (a > c)
        {
            std::swap (a, c);
            std::swap (b, d);
        }
        // c < d, and a, the smallest of a, c, is out; the median of the rest is the second smallest of b, c, d, e.
        if (e > b)
            std::swap (e, b);
        // now e < b: pairs (e, b) and (c, d); the smaller of the two minima is out again.
        if (e > c)
        {
            std::swap (e, c);
            std::swap (b, d);
        }
        return std::min (b, c);
    }

    // Hoare selection with a median-of-three pivot; every scan is bounded, so values that do not order (NaN) cannot
    // run it past the array.
    float Select (float* v, int32_t count, int32_t k) noexcept
    {
        int32_t left = 0;
        int32_t right = count - 1;
        while (right > left)
        {
            const int32_t middle = left + (right - left) / 2;
            const float pivot = MedianOfThree (v[left], v[middle], v[right]);
            int32_t i = left;
            int32_t j = right;
            while (i <= j)
            {
                while (i <= right && v[i] < pivot)
                    ++i;
                while (j >= left && pivot < v[j])
                    --j;
                if (i <= j)
                    std::swap (v[i++], v[j--]);
            }
            if (k <= j)
                right = j;
            else if (k >= i)
                left = i;
            else
                return v[k];
        }
        return v[k];
    }
}

float Median (const float* values, int32_t count) noexcept
{
    if (count < 1 || count > kMaximumCount)
        return 0.0f;
    if (count == 1)
        return values[0];
    if (count == 3)
        return MedianOfThree (values[0], values[1], values[2]);
    if (count == 5)
        return MedianOfFive (values);

    float scratch[kMaximumCount + 1];
    std::copy (values, values + count, scratch);
    int32_t total = count;
    if (count % 2 == 0)
        scratch[total++] = std::numeric_limits<float>::max();
    return Select (scratch, total, total / 2);
}
