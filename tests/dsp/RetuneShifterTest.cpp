/*
 * Holds RetuneShifter to LiteralShifter, a slow model of the same algorithm, by comparing their
 * output bit for bit over many shifts, pitches, rates and signals. The model writes each sample
 * into a flat history, moves a read position through it at the pitch ratio, and skips or repeats
 * stretches when the reader falls too far behind the writer or comes too close. The other tests
 * check the history levels, the delay without a shift, the measured pitch, muting, resetting and
 * heap use. Prepare must come before Process, and state carries over from block to block.
 */
#include "dsp/pitchshift/RetuneShifter.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    // The string shifter exactly as described: a flat store that moves down by one sample for every sample trimmed
    // and moves its whole tail for every cut and repeat. Slow, and only here to hold the ring to.
    class LiteralShifter
    {
    public:
        void Prepare (int rate)
        {
            sampleRate = rate;
            // One and a half, two and three periods of 82.4 Hz in samples: a is the history kept
            // behind the reader, b the distance to the writer that triggers repeats, and c the
            // fill level that triggers skips.
            a = Round (1.5 * rate / 82.40688922821887);
            b = Round (2.0 * rate / 82.40688922821887);
            c = Round (3.0 * rate / 82.40688922821887);
            std::fill (std::begin (s), std::end (s), 0.0f);
            readPosition = (float) a;
            // The first sample is written at a + 100, while the first read at ratio 1 is at a + 1,
            // which makes the delay 99 samples.
            count = a + 100;
        }

        void Process (float* x, int n, float pitch, float shift)
        {
            // Shifts under a tenth of a semitone count as none. The ratio is then exactly 1, and
            // neither skips nor repeats run.
            const float effective = std::fabs (shift) < 0.1f ? 0.0f : shift;
            const float r = std::pow (2.0f, std::clamp (effective, -24.0f, 24.0f) / 12.0f);
            // The period in samples of a MIDI pitch: 45 gives 6.875 * 2^4 = 110 Hz, or about 436.4
            // samples at 48000. A pitch outside the range gives 0, meaning no known period.
            const float P = pitch >= 28.0f && pitch < 127.0f
                                ? (float) sampleRate / (6.875f * std::exp (((pitch + 3.0f) / 12.0f) * 0.69314718055995f))
                                : 0.0f;
            for (int k = 0; k < n; ++k)
            {
                const int w = count;
                s[w] = x[k];
                // Filling the last cell, 4799, sets the count back to 2400, so the next write
                // stays inside the store.
                count = w >= 4799 ? w - 2400 + 1 : w + 1;
                // Shifting down, the reader falls behind by 1 - r each sample. With a known period
                // it jumps ahead one whole period, and the trimming below then removes what was
                // passed over.
                if (r < 1.0f && P > 10.0f && w >= c)
                {
                    const float t = readPosition + P;
                    // The reader still advances by r < 1 and the interpolation reaches two samples
                    // further, so three samples of room keep it on written data.
                    if ((float) count > t + 3.0f)
                        readPosition = t;
                }
                if (r < 1.0f && P <= 10.0f && w >= c)
                    Cut (w);
                // Shifting up, the reader gains on the writer. Once no more than b + 30 samples
                // lie ahead, 1195 at 48000, a stretch is repeated to push the writer away again.
                if (r > 1.0f && (float) (b + 30) >= (float) count - readPosition)
                    Repeat (P);

                readPosition += r;
                const int i = (int) readPosition;
                const float f = readPosition - (float) i;
                float y = 0.0f;
                if (i == 0)
                    y = s[0];
                else if (i > 0 && i + 1 < count)
                {
                    // Cubic interpolation through four neighbours. At f = 0 it returns s[i]
                    // exactly, which is why an unshifted signal can be compared without tolerance.
                    const float c1 = (s[i + 1] - s[i - 1]) / 2.0f;
                    const float v = s[i] - s[i + 1];
                    const float wv = c1 + v;
                    const float av = wv + v + (s[i + 2] - s[i]) / 2.0f;
                    y = ((av * f - (wv + av)) * f + c1) * f + s[i];
                }
                // Drops old samples until the reader is at most one sample above a. Reader and
                // count move down together, so the distance between them is unchanged.
                while (readPosition - 1.0f > (float) a && count > 0)
                {
                    std::memmove (s, s + 1, sizeof (float) * 4799);
                    --count;
                    readPosition -= 1.0f;
                }
                // Mutes samples of 100 or more. NaN fails the comparison as well and becomes zero.
                x[k] = std::fabs (y) < 100.0f ? y : 0.0f;
            }
        }

        int a = 0, b = 0, c = 0;

    private:
        static int Round (double x) { return (int) std::floor ((float) x + 0.5f); }

        // Squared difference between the 2h + 1 samples around p and those around q; smaller means
        // a better match. The difference is narrowed to float before squaring and summed in
        // double, and changing that could alter which candidate wins and break the bit-exact
        // comparison. Callers keep p - h and q - h at or above zero.
        double D (int p, int q, int h) const
        {
            double sum = 0.0;
            for (int k = -h; k <= h; ++k)
            {
                const double d = 1000.0 * s[p + k] - 1000.0 * s[q + k];
                const float f = (float) d;
                sum += (double) (f * f);
            }
            return sum;
        }

        // Softens a seam at p. Later lines use values that earlier ones have just changed, so
        // their order is part of the result. Positions closer than three samples to either end are
        // left alone.
        void Smooth (int p)
        {
            if (p < 3 || p + 3 >= count)
                return;
            s[p] = (s[p + 1] + s[p - 1]) / 2.0f;
            s[p - 1] = (s[p - 2] + s[p]) / 2.0f;
            s[p + 1] = (s[p] + s[p + 2]) / 2.0f;
            s[p - 2] = (s[p - 1] + s[p - 3]) / 2.0f;
            s[p + 2] = (s[p + 1] + s[p + 3]) / 2.0f;
        }

        // Shortens the history when no period is known. It looks for the place 20 to 630 samples
        // ahead that best resembles the one just ahead of the reader, and removes what lies
        // between.
        void Cut (int w)
        {
            const int lo = (int) (readPosition + 10.0f);
            // The last candidate is w - 20, so the 20 samples compared after it end at w, the
            // newest sample.
            const int hi = std::min (lo + 631, w - 19);
            if (! (hi > lo + 20))
                return;
            double best = std::numeric_limits<double>::infinity();
            int found = -1;
            for (int j = lo + 20; j < hi; ++j)
            {
                const double d = D (lo, j, 20);
                // The strict comparison keeps the earliest of equal matches, for instance in
                // silence, where all distances are zero.
                if (d < best)
                {
                    best = d;
                    found = j;
                }
            }
            if (found < 0 || ! (lo > 0 && found + 3 <= w && found <= 4799 && found - lo <= 1999))
                return;
            std::memmove (s + lo, s + found, sizeof (float) * (size_t) (4800 - found));
            // Both seams are smoothed before count is lowered, so the range check in Smooth still
            // uses the old length.
            Smooth (lo);
            Smooth (found);
            count -= found - lo;
        }

        // Lengthens the history by playing a stretch twice. It tries three ways to choose the
        // stretch: near the known period, any similar place, and finally a fixed span around the
        // reader.
        void Repeat (float P)
        {
            double best = std::numeric_limits<double>::infinity();
            int start = -1, end = -1;
            if (P > 20.0f && P < 1500.0f)
            {
                const int step = (int) std::floor (0.96f * P + 0.5f);
                const int span = (int) (P / 0.96f);
                const int period = (int) std::floor (P + 0.5f);
                const float tolerance = 0.049f * P;
                for (int st = std::max ((int) (readPosition - P / 2.0f), 20); (float) st < readPosition; ++st)
                    for (int j = st + step; j < std::min (st + span, count - 20); ++j)
                        if ((float) ((j - st) % period) <= tolerance)
                        {
                            const double d = D (st, j, 19);
                            if (d < best)
                            {
                                best = d;
                                start = st;
                                end = j;
                            }
                        }
            }
            if (end < 0)
            {
                // Used when the period is unknown or gave no candidate: the start is fixed just
                // behind the reader and the length is free, from 20 to 630 samples.
                const int lo = std::max ((int) (readPosition - 10.0f), 20);
                if (readPosition > (float) lo && count - 20 > lo + 20)
                    for (int j = lo + 20; j < std::min (lo + 631, count - 20); ++j)
                    {
                        const double d = D (lo, j, 20);
                        if (d < best)
                        {
                            best = d;
                            start = lo;
                            end = j;
                        }
                    }
            }
            if (end < 0)
            {
                // The last resort takes about 100 samples on either side of the reader without
                // comparing anything.
                const int q = (int) std::floor (readPosition + 0.5f);
                start = std::max (q, 100) - 100;
                end = std::min (q + 100, count - 5);
            }
            const int d = end - start;
            if (! (start >= 0 && end > start && end + 3 < count && d <= 1999))
                return;
            // The one addition: a repeat that would carry the count past the store is left out.
            if (end + d > 4799 || count + d > 4799)
                return;
            std::vector<float> stretch (s + start, s + end);
            // Opens a gap of d samples at end, which the stretch then fills. With start 100 and
            // end 300, the tail moves from 300 to 500 and 300 to 499 repeat 100 to 299.
            std::memmove (s + end + d, s + end, sizeof (float) * (size_t) (4800 - d - end));
            std::copy (stretch.begin(), stretch.end(), s + end);
            Smooth (start);
            Smooth (end);
            count += d;
        }

        int sampleRate = 0;
        float readPosition = 0.0f;
        // Both the number of samples held and the index of the next write.
        int count = 0;
        float s[4800] {};
    };

    // A plucked 110 Hz string (MIDI 45) and, half a second later, a higher one on top, at the rate.
    std::vector<float> Plucks (int rate, int seconds)
    {
        PluckedString low (rate), high (rate);
        PluckedString::Settings settings;
        low.Pluck (45.0, 0.8f, settings, 7);
        std::vector<float> out ((size_t) (rate * seconds));
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (i == (size_t) rate / 2)
                high.Pluck (57.0, 0.5f, settings, 11);
            // The second string is advanced only once it has been plucked.
            out[i] = 0.5f * (low.Next() + (i >= (size_t) rate / 2 ? high.Next() : 0.0f));
        }
        return out;
    }

    std::vector<float> Noise (int rate, int seconds)
    {
        // The fixed seed makes each call return the same samples for the same length.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<float> out ((size_t) (rate * seconds));
        for (auto& x : out)
            x = uniform (random);
        return out;
    }

    // The signal through the shifter in blocks of 128.
    std::vector<float> Shifted (RetuneShifter& shifter, std::vector<float> x, float pitch, float shift)
    {
        // The signal is a copy, so the caller's input survives the in-place processing. The last
        // block may be short: 44100 samples end with one of 68.
        for (size_t i = 0; i < x.size(); i += 128)
            shifter.Process (x.data() + i, (int32_t) std::min<size_t> (128, x.size() - i), pitch, shift);
        return x;
    }
}

TEST (RetuneShifter, HistoryLevelsFollowTheLowEString)
{
    struct Case { int32_t rate, a, b, c; };
    // At 44100, one period of 82.4 Hz is 535.15 samples, and 1.5, 2 and 3 of them round to 803,
    // 1070 and 1605.
    for (const auto& k : { Case { 44100, 803, 1070, 1605 }, Case { 48000, 874, 1165, 1747 } })
    {
        RetuneShifter shifter;
        shifter.Prepare (40, k.rate);
        EXPECT_EQ (shifter.Floor(), k.a) << k.rate;
        EXPECT_EQ (shifter.Margin(), k.b) << k.rate;
        EXPECT_EQ (shifter.SkipLevel(), k.c) << k.rate;
    }
}

TEST (RetuneShifter, RingMatchesTheFlatStoreSampleForSample)
{
    // 0.05 falls in the dead zone around zero and 30 beyond the limit of 24, so both special cases
    // are covered in either direction.
    const float shifts[] = { 0.0f, 0.05f, -0.05f, 0.5f, -0.5f, 7.0f, -7.0f, 24.0f, -24.0f, 30.0f, -30.0f };
    for (const int rate : { 44100, 48000 })
        for (const bool noise : { false, true })
        {
            const auto input = noise ? Noise (rate, 1) : Plucks (rate, 2);
            // 45 is the pitch of the lower string and exercises the known-period paths; 0 is out
            // of range and forces the searches.
            for (const float pitch : { 45.0f, 0.0f })
                for (const float shift : shifts)
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, " << (noise ? "noise" : "plucks") << ", pitch "
                                                     << pitch << ", shift " << shift);
                    RetuneShifter ring;
                    ring.Prepare (45, rate);
                    LiteralShifter flat;
                    flat.Prepare (rate);
                    auto expected = input;
                    for (size_t i = 0; i < expected.size(); i += 128)
                        flat.Process (expected.data() + i, (int) std::min<size_t> (128, expected.size() - i), pitch,
                                      shift);
                    const auto actual = Shifted (ring, input, pitch, shift);
                    size_t firstDifference = actual.size();
                    for (size_t i = 0; i < actual.size() && firstDifference == actual.size(); ++i)
                        if (std::memcmp (&actual[i], &expected[i], sizeof (float)) != 0)
                            firstDifference = i;
                    EXPECT_EQ (firstDifference, actual.size());
                }
        }
}

TEST (RetuneShifter, NoShiftIsTheInput99SamplesLate)
{
    for (const float shift : { 0.0f, 0.05f, -0.05f })
    {
        RetuneShifter shifter;
        shifter.Prepare (45, 48000);
        const auto input = Noise (48000, 1);
        const auto output = Shifted (shifter, input, 0.0f, shift);
        for (size_t i = 0; i < 99; ++i)
            ASSERT_EQ (output[i], 0.0f) << i;
        for (size_t i = 99; i < output.size(); ++i)
            ASSERT_EQ (output[i], input[i - 99]) << i;
    }
}

TEST (RetuneShifter, AFifthUpAndAnOctaveDownLandOnTheirPitches)
{
    struct Case { float shift; double expected; };
    // From 110 Hz, seven semitones up is 110 * 2^(7/12) = 164.81 Hz and an octave down is 55 Hz.
    for (const float pitch : { 45.0f, 0.0f })
        for (const auto& k : { Case { 7.0f, 164.81377845643496 }, Case { -12.0f, 55.0 } })
        {
            SCOPED_TRACE (testing::Message() << "pitch " << pitch << ", shift " << k.shift);
            PluckedString string (48000);
            string.Pluck (45.0, 0.8f, PluckedString::Settings {}, 5);
            std::vector<float> input (48000);
            for (auto& x : input)
                x = string.Next();
            RetuneShifter shifter;
            shifter.Prepare (45, 48000);
            const auto output = Shifted (shifter, input, pitch, k.shift);
            // The first 8192 samples are skipped. The search range of 0.7 to 1.4 times the
            // expected pitch leaves out its octaves.
            const double f0 = AudioMeasurement::PeakFrequency (output.data() + 8192, 16384, 48000.0, 0.7 * k.expected,
                                                               1.4 * k.expected);
            // The error is in cents, 1200 to the octave, and may be at most a tenth of a semitone.
            EXPECT_NEAR (1200.0 * std::log2 (f0 / k.expected), 0.0, 10.0) << f0;
        }
}

TEST (RetuneShifter, OverloadsSilenceAndPrepareDropsTheHistory)
{
    RetuneShifter shifter;
    shifter.Prepare (45, 44100);
    std::vector<float> loud (1024, 1000.0f);
    for (const float x : Shifted (shifter, loud, 0.0f, 5.0f))
        ASSERT_EQ (x, 0.0f);

    auto tone = Plucks (44100, 1);
    // The output is ignored; this run only fills the history that the next Prepare has to clear.
    Shifted (shifter, tone, 0.0f, 0.0f);
    shifter.Prepare (45, 44100);
    std::vector<float> quiet (128, 0.0f);
    for (const float x : Shifted (shifter, quiet, 0.0f, 3.0f))
        ASSERT_EQ (x, 0.0f);
}

TEST (RetuneShifter, ProcessAllocatesNothing)
{
    RetuneShifter shifter;
    shifter.Prepare (45, 48000);
    auto input = Plucks (48000, 1);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        // One shifter runs through all five shifts without a new Prepare, so the changes of ratio
        // are counted too. Each pass works on the output of the one before, because Process
        // overwrites the input.
        for (const float shift : { -24.0f, -0.5f, 0.0f, 7.0f, 24.0f })
            for (size_t i = 0; i + 128 <= input.size(); i += 128)
                shifter.Process (input.data() + i, 128, 0.0f, shift);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
