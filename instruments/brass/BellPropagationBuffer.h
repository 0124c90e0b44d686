#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace brass
{
    // The flow on its way to the bell: a ring of samples and, every 16 samples, the note's clock (time counted in
    // periods of the played note) with the samples per period then, so that a delay given in periods follows glides.
    // N samples of history; M samples in each of the two half-period rings.
    template <int N, int M>
    struct BellPropagationBuffer
    {
        static constexpr int historySamples = N;
        static constexpr int ringSamples = M;
        static constexpr int entryCount = N / 16;
        static_assert (N % 16 == 0 && (N & (N - 1)) == 0 && (M & (M - 1)) == 0);

        struct TimeEntry
        {
            double time = 0.0;
            double samplesPerUnit = 0.0;
        };

        TimeEntry timeEntries[entryCount] {};
        float samples[N] {};
        float halfPeriodRings[2][M] {};
        int64_t writeCount = 0;
        double time = 0.0;

        void Reset()
        {
            std::fill (std::begin (timeEntries), std::end (timeEntries), TimeEntry {});
            std::fill (std::begin (samples), std::end (samples), 0.0f);
            std::fill (&halfPeriodRings[0][0], &halfPeriodRings[0][0] + 2 * M, 0.0f);
            writeCount = 0;
            time = 0.0;
        }

        // Stores the newest sample (and the clock on every 16th); Advance moves on once the sample has been read.
        void Write (float x, double samplesPerPeriod)
        {
            if (writeCount % 16 == 0)
                timeEntries[(writeCount / 16) % entryCount] = { time, samplesPerPeriod };
            samples[writeCount % N] = x;
        }

        void Advance (double timeStep)
        {
            time += timeStep;
            ++writeCount;
        }

        // Samples back from the newest written sample to the moment whose time is `time` - age. The cursor is the
        // reader's entry of its last lookup, which makes the usual lookup a check of the neighbouring entry. Never
        // more than N - 2, so that an interpolated read stays on stored samples.
        double FindDelay (double age, int64_t& cursor) const
        {
            const int64_t a = writeCount;
            int64_t b = a / 16;
            int64_t c = std::max<int64_t> (b - (entryCount - 1), 0);
            const double x = time - age;
            const auto& oldest = Entry (c);
            if (oldest.time > x)
                return Clamped (std::min ((oldest.time - x) * oldest.samplesPerUnit, 1.0) + (double) (a - 16 * c));

            const int64_t h = std::clamp (cursor, c, b);
            int64_t f = h;
            if (h < b && x >= Entry (h + 1).time)
                f = h + 1;
            else if (h > c && Entry (h).time > x)
                f = h - 1;
            if (Entry (f).time > x || (f < b && x >= Entry (f + 1).time))
            {
                while (c < b)
                {
                    const int64_t m = c + (b - c + 1) / 2;
                    if (x >= Entry (m).time)
                        c = m;
                    else
                        b = m - 1;
                }
                f = c;
            }
            cursor = f;
            return Clamped ((double) (a - 16 * f) - (x - Entry (f).time) * Entry (f).samplesPerUnit);
        }

        // The sample q back from the newest, interpolated linearly; 0 before the first write.
        float Read (double q) const { return Interpolate (samples, N, q); }

        // Writes the newest sample of a half-period ring and reads it back dh samples earlier.
        float PassHalfPeriod (int bank, float v, double dh)
        {
            halfPeriodRings[bank][writeCount % M] = v;
            return Interpolate (halfPeriodRings[bank], M, dh);
        }

    private:
        const TimeEntry& Entry (int64_t index) const { return timeEntries[index % entryCount]; }
        static double Clamped (double delay) { return std::min (delay, (double) (N - 2)); }

        float Interpolate (const float* ring, int size, double q) const
        {
            const double whole = std::floor (q);
            const int64_t i = writeCount - (int64_t) whole;
            if (i < 0)
                return 0.0f;
            const float s0 = ring[i % size];
            const float s1 = i == 0 ? 0.0f : ring[(i - 1) % size];
            return (float) (s0 + (s1 - s0) * (q - whole));
        }
    };
}
