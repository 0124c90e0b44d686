/*
 * Turns the newest input into bounded features that tell how well it repeats at a given pitch.
 * MeasurePeriodicitySnapshot checks pitch and ring length, fills the context values and calls
 * MeasureLag for one and two periods; BuildAttackPeriodicity repeats that at three moments and
 * keeps just the lag values.
 */
#include "tracker_engine/scorer/PeriodicitySnapshot.h"

#include "tracker_engine/scorer/LogSpectrumState.h"

#include <algorithm>
#include <cmath>

namespace
{
    int32_t Wrap (int32_t index, int32_t length) noexcept
    {
        // The remainder keeps the sign of the index in C++, so -1 with length 8 stays -1 and needs
        // the added length to become 7.
        index %= length;
        return index < 0 ? index + length : index;
    }

    // The three lag values of windows W1, W2 and W3 for one lag, written to out[0..8].
    void MeasureLag (const RingView& ring, int32_t end, double lag, const int32_t (&windows)[3], double floor, float* out)
    {
        const auto whole = static_cast<int32_t> (std::floor (lag));
        const double fraction = lag - whole;
        double e0 = 0.0, e1 = 0.0, c = 0.0;
        int32_t next = 0;
        for (int32_t n = 0; n < windows[2]; ++n)
        {
            const int32_t xi = Wrap (end - 1 - n, ring.length);
            const double x = ring.samples[xi];
            // Linear interpolation between two older samples: a lag of 100.25 takes 75 percent
            // from 100 samples back and 25 percent from 101.
            const double y = (1.0 - fraction) * ring.samples[Wrap (xi - whole, ring.length)]
                             + fraction * ring.samples[Wrap (xi - whole - 1, ring.length)];
            e0 += x * x;
            e1 += y * y;
            c += x * y;
            // The sums keep running, so one pass serves all three windows. Their lengths must
            // ascend, or a later one would never be matched.
            if (n + 1 != windows[next])
                continue;
            // An energy 40 dB below the floor over the same number of samples, which keeps
            // near-silence from producing large ratios.
            const double r = floor * floor * (n + 1) * 1e-4;
            float* v = out + 3 * next;
            // Energy 100 times that of the earlier stretch gives 0.5; the limits are reached at a
            // factor of 10000.
            v[0] = static_cast<float> (std::clamp (0.25 * std::log10 (std::max (e0, r) / std::max (e1, r)), -1.0, 1.0));
            v[1] = static_cast<float> (std::clamp (c / std::sqrt (std::max (e0 * e1, r * r)), -1.0, 1.0));
            // Runs from 0 for identical stretches through 0.5 for uncorrelated ones of equal
            // energy to 1 for inverted ones.
            v[2] = static_cast<float> (0.5 * std::clamp ((e0 + e1 - 2.0 * c) / std::max (e0 + e1, 2.0 * r), 0.0, 2.0));
            ++next;
        }
    }

    bool InSnapshotRange (double x) noexcept { return std::isfinite (x) && x >= 39.4 && x <= 88.6; }
}

PeriodicitySnapshot MeasurePeriodicitySnapshot (const RingView& ring, int32_t end, double x,
                                                const SnapshotContext& context) noexcept
{
    PeriodicitySnapshot snapshot;
    if (! InSnapshotRange (x) || ring.length <= 0)
        return snapshot;
    const double rate = context.sampleRate;
    const int32_t windows[3] { static_cast<int32_t> (std::ceil (0.003 * rate)), static_cast<int32_t> (std::ceil (0.006 * rate)),
                               static_cast<int32_t> (std::ceil (0.012 * rate)) };
    const double period = rate / PitchFrequency (x);
    // A longer reach would wrap round the ring and compare the signal with samples from the wrong
    // time.
    if (windows[2] + static_cast<int32_t> (std::ceil (2.0 * period)) + 2 >= ring.length)
        return snapshot;

    // Layout: 0 to 5 context, 6 to 14 one period, 15 to 23 two periods, 24 to 31 phase features.
    auto& v = snapshot.values;
    const double floor = context.floor;
    v[0] = static_cast<float> (std::clamp ((x - 64.0) / 24.0, -1.0, 1.0));
    v[1] = context.score1;
    v[2] = context.score2;
    v[3] = static_cast<float> (std::clamp (0.25 * std::log10 (std::max (1e-4 * floor, static_cast<double> (context.level)) / floor), -1.0, 1.0));
    v[4] = static_cast<float> (std::min (static_cast<double> (context.age) / rate, 0.2) / 0.2);
    v[5] = static_cast<float> (std::clamp (2.0 * (x - context.pitch), -1.0, 1.0));
    MeasureLag (ring, end, period, windows, floor, v.data() + 6);
    MeasureLag (ring, end, 2.0 * period, windows, floor, v.data() + 15);
    if (context.phaseFeatures != nullptr)
        std::copy (context.phaseFeatures, context.phaseFeatures + 8, v.begin() + 24);
    snapshot.valid = true;
    return snapshot;
}

void BuildAttackPeriodicity (float* out, const float* source, const RingView& ring, int32_t ringWriteIndex,
                             int32_t pitch, double sampleRate, float floor) noexcept
{
    // Written first, so every early return below leaves a complete output with zeros in the last
    // 54 places.
    std::copy (source, source + 505, out);
    std::fill (out + 505, out + 559, 0.0f);
    if (! (source[498] >= 0.5f && source[499] >= 0.8f && std::abs (source[500]) * 12.0f < 0.65f && source[497] > 0.5f))
        return;
    // The stored offset is in octaves: 0.05 at pitch 60 means 60.6.
    const double x = static_cast<double> (source[500] * 12.0f) + pitch;
    if (! InSnapshotRange (x))
        return;
    const int32_t reach = static_cast<int32_t> (std::ceil (0.012 * sampleRate))
                          + static_cast<int32_t> (std::ceil (2.0 * sampleRate / PitchFrequency (x)));
    SnapshotContext context;
    context.pitch = pitch;
    context.sampleRate = sampleRate;
    context.floor = floor;
    for (int32_t k = 0; k < 3; ++k)
    {
        const auto delay = static_cast<int32_t> (std::round (k * 0.008 * sampleRate));
        // Each moment is dropped on its own, so a short ring can still supply the newest one.
        if (reach + 2 + delay >= ring.length)
            continue;
        // Moving the end back measures the past; at 48 kHz the delays are 0, 384 and 768 samples.
        const auto snapshot = MeasurePeriodicitySnapshot (ring, Wrap (ringWriteIndex - delay, ring.length), x, context);
        if (snapshot.valid)
            std::copy (snapshot.values.begin() + 6, snapshot.values.begin() + 24, out + 505 + 18 * k);
    }
}
