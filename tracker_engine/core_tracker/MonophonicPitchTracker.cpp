/*
 * Estimates the pitch of a single sounding note once per hop by comparing the signal with delayed
 * copies of itself. Process low-passes and decimates the input into a ring, and at the end of each
 * hop AnalyseHop scores a range of lags, takes one through ChooseLag and refines it to a
 * fractional period. The result replaces the previous estimate, so after a call spanning several
 * hops just the last one remains. Analysis stops early on quiet or unperiodic input, leaving the
 * fields not yet reached at their defaults.
 */
#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"

#include "tracker_engine/live/NoteFrequency.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace
{
    typedef double PairOfLags __attribute__ ((vector_size (2 * sizeof (double))));

    // One of the two sections of a fourth-order Butterworth low-pass; q is the section's 1 / (2 ζ).
    MonophonicPitchTracker::Section LowPassSection (double omega, double q)
    {
        // The values passed as q, 1.0824 and 2.6131, are twice the fourth-order Butterworth Qs
        // 0.5412 and 1.3066, so this equals the usual sin(ω) / (2Q).
        const double alpha = std::sin (omega) / q;
        MonophonicPitchTracker::Section section;
        section.b0 = (1.0 - std::cos (omega)) / (2.0 * (1.0 + alpha));
        section.b1 = 2.0 * section.b0;
        section.b2 = section.b0;
        section.a1 = -2.0 * std::cos (omega) / (1.0 + alpha);
        section.a2 = (1.0 - alpha) / (1.0 + alpha);
        return section;
    }

    double Filter (MonophonicPitchTracker::Section& s, double x) noexcept
    {
        // Transposed direct form II: z1 must be updated before z2, because it needs the z2 left by
        // the previous sample.
        const double y = s.b0 * x + s.z1;
        s.z1 = s.b1 * x - s.a1 * y + s.z2;
        s.z2 = s.b2 * x - s.a2 * y;
        return y;
    }
}

MonophonicPitchTracker::MonophonicPitchTracker (const GuitarTrackerConfig& config) : configuration (config)
{
    const double rate = config.sampleRate;
    // Written so that NaN fails every test.
    const bool supported = rate >= 32000.0 && rate <= 96000.0 && config.lowestNote >= 40 && config.highestNote <= 88
                           && config.lowestNote <= config.highestNote && config.hopSize >= 32 && config.hopSize <= 1024
                           && config.levelFloorDb >= -120.0f && config.levelFloorDb <= 0.0f;
    if (! supported)
        throw std::invalid_argument ("Unsupported monophonic configuration");

    // Brings the rate near 12 kHz by a whole factor: 48000 gives 4 and 12000 Hz, 44100 also gives
    // 4 but 11025 Hz. Later lengths therefore derive from decimatedRate.
    decimation = std::max (1, static_cast<int32_t> (std::round (rate / 12000.0)));
    decimatedRate = rate / decimation;

    windowLength = static_cast<int32_t> (std::round (0.012 * decimatedRate));
    windowSum = 0.0;
    for (int32_t i = 0; i < windowLength; ++i)
    {
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / windowLength);
        windowSum += window[static_cast<size_t> (i)];
    }

    // The search reaches 0.7 semitone past the configured notes, plus one lag at each end that
    // serves only as a neighbour in ChooseLag's peak test. The floor of 3 keeps the smallest lag
    // at 2.
    minimumLag = std::max (static_cast<int32_t> (std::floor (decimatedRate / live::NoteFrequency (config.highestNote + 0.7))), 3) - 1;
    maximumLag = static_cast<int32_t> (std::ceil (decimatedRate / live::NoteFrequency (config.lowestNote - 0.7))) + 1;
    shortWindow = static_cast<int32_t> (std::round (0.006 * decimatedRate));
    // Comparing lag tau reads tau + max(tau, shortWindow) recent samples, so the longest lag sets
    // the capacity needed.
    if (maximumLag + std::max (maximumLag, shortWindow) >= 510)
        throw std::invalid_argument ("Monophonic lag capacity");

    // The cutoff is expressed at the input rate because the filter runs before decimation.
    const double omega = 2.0 * std::numbers::pi * std::min (0.27 * decimatedRate, 2800.0) / rate;
    section1 = LowPassSection (omega, 1.082392200292394);
    section2 = LowPassSection (omega, 2.613125929752754);
    Reset();
}

// Clears signal state and restarts the sample clock; the coefficients, lags and window derived
// from the configuration stay.
void MonophonicPitchTracker::Reset() noexcept
{
    section1.z1 = section1.z2 = 0.0;
    section2.z1 = section2.z2 = 0.0;
    ring.fill (0.0f);
    recent.fill (0.0f);
    similarity.fill (0.0f);
    decimationPhase = 0;
    ringWrite = 0;
    hopPhase = 0;
    hopEnergy = 0.0;
    samplesFed = 0;
    estimate = {};
}

void MonophonicPitchTracker::Process (const float* samples, uint64_t count) noexcept
{
    for (uint64_t i = 0; i < count; ++i)
    {
        float x = samples != nullptr ? samples[i] : 0.0f;
        x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
        hopEnergy += static_cast<double> (x) * x;
        // Both sections run on every input sample, even those decimation drops, because their
        // recursive state depends on each one and the low-pass must precede decimation to limit
        // aliasing.
        const double y = Filter (section2, Filter (section1, x));
        if (++decimationPhase == decimation)
        {
            decimationPhase = 0;
            ring[static_cast<size_t> (ringWrite)] = static_cast<float> (y);
            ringWrite = (ringWrite + 1) % kRingLength;
        }
        ++samplesFed;
        if (++hopPhase == configuration.hopSize)
        {
            hopPhase = 0;
            // Runs after samplesFed has counted the hop's last sample and before hopEnergy is
            // cleared, since the analysis reads both.
            AnalyseHop();
            hopEnergy = 0.0;
        }
    }
}

// Returns the shortest lag whose peak comes close to the strongest, since a periodic signal also
// matches itself at multiples of its period. With peaks of 0.95 at lag 100 and 0.97 at 200, the
// threshold is 0.902 and 100 wins. Returns -1 when no peak reaches 0.78.
int32_t MonophonicPitchTracker::ChooseLag (const float* s, int32_t minimum, int32_t maximum, float& strongest) noexcept
{
    // The uneven comparisons make two equal top values count once, at the later lag.
    const auto isPeak = [s] (int32_t tau) { return s[tau] >= s[tau - 1] && s[tau] > s[tau + 1]; };
    strongest = -1.0f;
    for (int32_t tau = minimum + 1; tau < maximum; ++tau)
        if (isPeak (tau))
            strongest = std::max (strongest, s[tau]);
    const float needed = std::max (0.93f * strongest, 0.78f);
    for (int32_t tau = minimum + 1; tau < maximum; ++tau)
        if (isPeak (tau) && s[tau] >= needed)
            return tau;
    return -1;
}

void MonophonicPitchTracker::AnalyseHop() noexcept
{
    estimate = {};
    estimate.time = samplesFed;
    estimate.hopLevel = static_cast<float> (std::sqrt (hopEnergy / configuration.hopSize));

    const int32_t longest = maximumLag;
    const int32_t span = std::max ({ longest, shortWindow, static_cast<int32_t> (std::ceil (0.02 * decimatedRate)) });
    const int32_t n = std::min (longest + span + 3, kRecentLength);
    // Copies newest first, so x[k] is k decimated samples old and x[k + lag] lies further in the
    // past.
    for (int32_t k = 0; k < n; ++k)
        recent[static_cast<size_t> (k)] = ring[static_cast<size_t> ((ringWrite - 1 - k + 2 * kRingLength) % kRingLength)];
    const float* x = recent.data();

    double shortEnergy = 0.0;
    for (int32_t k = 0; k < shortWindow; ++k)
        shortEnergy += static_cast<double> (x[k]) * x[k];
    estimate.windowLevel = static_cast<float> (std::sqrt (shortEnergy / shortWindow));

    const double floor = std::pow (10.0, configuration.levelFloorDb / 20.0);
    // At a floor of -60 dB this stops below a window level of 0.0003 or a hop level of 0.0002,
    // with both levels already stored.
    if (0.3 * floor > estimate.windowLevel || 0.2 * floor > estimate.hopLevel)
        return;

    // Running sums of samples and squares, which give the mean and energy of any window by one
    // subtraction.
    std::array<double, kRecentLength + 1> p1;
    std::array<double, kRecentLength + 1> p2;
    p1[0] = p2[0] = 0.0;
    for (int32_t k = 0; k < n; ++k)
    {
        p1[static_cast<size_t> (k + 1)] = p1[static_cast<size_t> (k)] + x[k];
        p2[static_cast<size_t> (k + 1)] = p2[static_cast<size_t> (k)] + static_cast<double> (x[k]) * x[k];
    }
    // Twice the covariance over the sum of both windows' variances: 1 for identical windows, and
    // lower when levels differ, as 0.8 when one is double the other. The tiny divisor floor turns
    // constant input into about 0 instead of 0/0.
    const auto normalise = [&] (int32_t tau, double r) {
        const int32_t w = std::max (tau, shortWindow);
        const double a = p1[static_cast<size_t> (w)];
        const double b = p1[static_cast<size_t> (tau + w)] - p1[static_cast<size_t> (tau)];
        const double va = p2[static_cast<size_t> (w)] - a * a / w;
        const double vb = p2[static_cast<size_t> (tau + w)] - p2[static_cast<size_t> (tau)] - b * b / w;
        similarity[static_cast<size_t> (tau)] = static_cast<float> (2.0 * (r - a * b / w) / std::max (va + vb, 1e-20));
    };
    // Each lag's product sum runs over k in order; four lags go side by side, in two vectors of two, over the k they
    // share, and each finishes its own last few alone.
    int32_t lag = minimumLag;
    for (; lag + 3 <= maximumLag; lag += 4)
    {
        // Lags beyond shortWindow compare a window as long as themselves, so the later lanes need
        // up to three more products.
        const int32_t shared = std::max (lag, shortWindow);
        PairOfLags low {}, high {};
        for (int32_t k = 0; k < shared; ++k)
        {
            const double v = x[k];
            const float* y = x + k + lag;
            low = low + v * PairOfLags { y[0], y[1] };
            high = high + v * PairOfLags { y[2], y[3] };
        }
        const double sums[4] = { low[0], low[1], high[0], high[1] };
        for (int32_t lane = 0; lane < 4; ++lane)
        {
            double r = sums[lane];
            for (int32_t k = shared; k < std::max (lag + lane, shortWindow); ++k)
                r += static_cast<double> (x[k]) * x[k + lag + lane];
            normalise (lag + lane, r);
        }
    }
    for (; lag <= maximumLag; ++lag)
    {
        const int32_t w = std::max (lag, shortWindow);
        double r = 0.0;
        for (int32_t k = 0; k < w; ++k)
            r += static_cast<double> (x[k]) * x[k + lag];
        normalise (lag, r);
    }

    float strongest = -1.0f;
    const int32_t tau = ChooseLag (similarity.data(), minimumLag, maximumLag, strongest);
    if (tau < 0)
        return;

    const double yMinus = similarity[static_cast<size_t> (tau - 1)];
    const double y0 = similarity[static_cast<size_t> (tau)];
    const double yPlus = similarity[static_cast<size_t> (tau + 1)];
    // Vertex of the parabola through the peak and its neighbours: 0.90, 0.96, 0.94 give 0.25. The
    // curvature bound prevents division by zero on a flat top.
    const double delta = std::clamp (0.5 * (yMinus - yPlus) / std::min (yMinus - 2.0 * y0 + yPlus, -1e-9), -0.5, 0.5);
    const double period = tau + delta;

    const int32_t e = std::max (static_cast<int32_t> (std::ceil (period)), shortWindow);
    double periodEnergy = 0.0;
    for (int32_t k = 0; k < e; ++k)
        periodEnergy += static_cast<double> (x[k]) * x[k];
    // Replaces the earlier fixed-window level with one covering at least a full period, so long
    // periods are not measured over a fraction of a cycle.
    estimate.windowLevel = static_cast<float> (std::sqrt (periodEnergy / e));
    estimate.period = static_cast<float> (period);

    // The energy in the sinusoid at the period over whole periods covering at least 6 ms.
    const double periods = std::max (1.0, std::ceil (shortWindow / period));
    // With a shortWindow of 72, a period of 20 takes 4 periods, or 80 samples.
    const int32_t k = std::max (4, static_cast<int32_t> (std::round (periods * period)));
    const double step = 2.0 * std::numbers::pi / period;
    const double stepCos = std::cos (step);
    const double stepSin = std::sin (step);
    double phasorCos = 1.0, phasorSin = 0.0;
    double c = 0.0, s = 0.0, energy = 0.0;
    for (int32_t i = 0; i < k; ++i)
    {
        c += x[i] * phasorCos;
        s += x[i] * phasorSin;
        energy += static_cast<double> (x[i]) * x[i];
        // Rotates the phasor by one step without calling sin or cos; the old cosine must survive
        // until the sine is updated.
        const double nextCos = phasorCos * stepCos - phasorSin * stepSin;
        phasorSin = phasorSin * stepCos + phasorCos * stepSin;
        phasorCos = nextCos;
    }
    // A pure sine at the period yields about 1, and energy in overtones lowers it.
    estimate.harmonicity = static_cast<float> (std::clamp (2.0 * (c * c + s * s) / std::max (energy * k, 1e-20), 0.0, 1.0));

    estimate.pitch = static_cast<float> (69.0 + 12.0 * std::log2 (decimatedRate / (period * 440.0)));
    estimate.clarity = static_cast<float> (y0 - 0.25 * (yMinus - yPlus) * delta);
    // Can exceed the chosen lag's own similarity, because ChooseLag may prefer a shorter lag to
    // the strongest one.
    estimate.peak = strongest;
    // Pitches found in the outer part of the search margin stay unvoiced, though their other
    // fields are filled.
    estimate.voiced = estimate.pitch >= configuration.lowestNote - 0.5f && estimate.pitch <= configuration.highestNote + 0.5f;
}
