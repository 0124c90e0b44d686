/*
 * Follows the monophonic pitch from hop to hop and judges whether it is steady, gliding or backed
 * by a periodic signal. Each update on the learned path files the pitch in two separate histories,
 * one for the line fit and one for the glide decision, because each has its own confidence limit.
 * The fitted slope then steers a comparison of the capture ring with its own echoes, which decides
 * whether the run of stable hops grows. The fit therefore has to come before the stability test
 * within a hop.
 */
#include "tracker_engine/scorer/MonophonicContext.h"

#include "tracker_engine/scorer/LogSpectrumState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
    bool InTrendRange (float pitch) { return std::isfinite (pitch) && pitch >= 39.4f && pitch <= 88.6f; }

    // Entries spanning seconds of hops: one more than the hops themselves, at most the whole history, and spanBelow
    // when the hops are fewer than fewestHops.
    int32_t HistorySpan (double seconds, double sampleRate, int32_t hop, int32_t fewestHops, int32_t spanBelow)
    {
        // A line over k hop intervals needs k + 1 points: 40 ms at 48 kHz with a hop of 128 is 15
        // hops, so 16 entries.
        const auto k = static_cast<int32_t> (std::ceil (seconds * sampleRate / hop));
        if (k < fewestHops)
            return spanBelow;
        return k <= 30 ? k + 1 : MonoPitchHistory::kEntries;
    }

    // Sums over the newest span entries that are present, x being the entry's age scaled by step (negative, newest 0)
    // and e its value less the reference pitch.
    struct LineSums
    {
        double count = 0.0, x = 0.0, e = 0.0, xx = 0.0, ee = 0.0, xe = 0.0;
        float smallest = 0.0f, largest = 0.0f;

        // The extremes start at pitch, so pitch has to be one of the summed values; both callers
        // push it as a present entry first. Taking values relative to it keeps the squares small
        // and the differences below accurate.
        LineSums (const MonoPitchHistory& history, int32_t span, double step, float pitch)
            : smallest (pitch), largest (pitch)
        {
            for (int32_t i = 0; i < span; ++i)
            {
                // The added 2 * kEntries keeps the left side of the modulo from going negative:
                // with writeIndex 0 and i 0 it gives 63 % 32 = 31, the entry just written.
                const auto at = static_cast<size_t> ((history.writeIndex - 1 - i + 2 * MonoPitchHistory::kEntries)
                                                     % MonoPitchHistory::kEntries);
                if (! history.present[at])
                    continue;
                const float y = history.values[at];
                const double t = -i * step;
                const double d = static_cast<double> (y) - pitch;
                count += 1.0;
                x += t;
                e += d;
                xx += t * t;
                ee += d * d;
                xe += t * d;
                smallest = std::min (smallest, y);
                largest = std::max (largest, y);
            }
        }
        // Sums about the mean, got from the raw sums. They divide by count, so callers first check
        // that enough entries are present, which also rules out 0.
        double Sxx() const { return xx - x * x / count; }
        double Sxe() const { return xe - x * e / count; }
        double See() const { return ee - e * e / count; }
    };

    // The ring sample u places before the newest, linearly interpolated at a fractional place.
    double GlideRingSample (const SampleRingView& ring, double u)
    {
        const auto whole = static_cast<int64_t> (std::floor (u));
        const double fraction = u - static_cast<double> (whole);
        const auto at = [&ring] (int64_t back)
        {
            // The remainder takes the sign of the dividend, so a place before the start of the
            // buffer needs the length added: writeIndex 0 and back 0 give -1, then length - 1.
            int64_t i = (ring.writeIndex - 1 - back) % ring.length;
            if (i < 0)
                i += ring.length;
            return static_cast<double> (ring.samples[i]);
        };
        const double a = at (whole);
        return fraction == 0.0 ? a : a + fraction * (at (whole + 1) - a);
    }

    // The energy of a delayed stretch of signal and its product sum with the newest stretch.
    struct EchoSums
    {
        double energy = 0.0;
        double cross = 0.0;
    };

    // Compares the newest energy e with an echo. Above the floor, an exact echo gives ratio 1,
    // correlation 1 and difference 0. An echo at half the amplitude, with e = 4, energy 1 and
    // cross 2, gives ratio 4, correlation 1 and difference 0.2, so the difference also reacts to
    // level while the correlation does not.
    void SetEchoMeasures (double e, const EchoSums& z, double floorEnergy, double& ratio, double& correlation,
                          double& difference)
    {
        ratio = e / std::max (z.energy, floorEnergy);
        correlation = std::clamp (z.cross / std::sqrt (std::max (e * z.energy, floorEnergy * floorEnergy)), -1.0, 1.0);
        difference = std::max (e + z.energy - 2.0 * z.cross, 0.0) / std::max (e + z.energy, 2.0 * floorEnergy);
    }
}

void MonoPitchHistory::Push (float value, bool isPresent) noexcept
{
    values[static_cast<size_t> (writeIndex)] = isPresent ? value : 0.0f;
    present[static_cast<size_t> (writeIndex)] = isPresent;
    writeIndex = (writeIndex + 1) % kEntries;
    filled = std::min (filled + 1, kEntries);
}

MonoTrendFit FitMonoPitchTrend (MonoPitchHistory& history, bool current, int32_t hop, float pitch,
                                double sampleRate) noexcept
{
    const bool entered = current && InTrendRange (pitch);
    // Filed before the first return, so that absent hops take a place too and an entry's position
    // stays a measure of its age.
    history.Push (pitch, entered);
    MonoTrendFit fit;
    if (! entered)
        return fit;
    const int32_t span = HistorySpan (0.04, sampleRate, hop, 2, 3);
    if (history.filled < span)
        return fit;
    const LineSums sums (history, span, hop / sampleRate, pitch);
    // Three quarters of the span, rounded up, must be present: 12 of 16.
    if (sums.count < (3 * span + 3) / 4)
        return fit;
    const double stt = sums.Sxx();
    if (stt <= 0.0)
        return fit;
    const double ste = sums.Sxe(), see = sums.See();
    fit.slope = static_cast<float> (ste / stt);
    fit.range = sums.largest - sums.smallest;
    // A flat pitch has no spread to explain; it counts as a perfect fit here, so a steady note
    // passes with slope near 0.
    fit.fitQuality = see <= 1e-12 ? 1.0f : static_cast<float> (std::clamp (ste * ste / (see * stt), 0.0, 1.0));
    fit.residual = static_cast<float> (std::sqrt (std::max (0.0, see - ste * ste / stt) / sums.count));
    fit.ok = fit.residual <= 0.05f && fit.fitQuality >= 0.85f && std::abs (fit.slope) <= 40.0f;
    return fit;
}

MonoGlide DetectMonoGlide (MonoPitchHistory& history, bool current, int32_t hop, float pitch, double sampleRate,
                           double window, float minimumRange, float minimumFit) noexcept
{
    const bool entered = current && std::isfinite (pitch);
    history.Push (pitch, entered);
    if (! entered)
        return MonoGlide::undecided;
    const int32_t span = HistorySpan (window, sampleRate, hop, 0, 1);
    if (history.filled < span)
        return MonoGlide::undecided;
    // The step is 1 hop rather than seconds, since r squared does not depend on the unit of time.
    const LineSums sums (history, span, 1.0, pitch);
    if (sums.count < (3 * span + 3) / 4)
        return MonoGlide::undecided;
    const double sxx = sums.Sxx(), sxe = sums.Sxe(), see = sums.See();
    // A flat pitch gets 0 here, unlike in the trend fit, and so comes out as steady.
    const double r2 = sxx > 0.0 && see > 1e-12 ? sxe * sxe / (see * sxx) : 0.0;
    return r2 >= minimumFit && sums.largest - sums.smallest > minimumRange ? MonoGlide::glide : MonoGlide::steady;
}

GlideCoherence MeasureGlideCoherence (const SampleRingView& ring, double sampleRate, float pitch, float slope,
                                      float levelFloor) noexcept
{
    GlideCoherence out;
    if (ring.samples == nullptr || ring.length <= 0 || ! InTrendRange (pitch) || ! std::isfinite (slope)
        || std::abs (slope) > 40.0f)
        return out;

    const double f = PitchFrequency (pitch);
    // Turns semitones per second into the growth rate of the frequency's logarithm: 12 semitones
    // per second becomes ln 2, a doubling each second.
    const double g = slope * std::numbers::ln2 / 12.0;
    const double w = std::ceil (0.012 * sampleRate);
    const bool constant = std::abs (g) < 1e-8;
    // Lowers the frequency by 40 ms of glide, so the bound below covers a pitch that was lower
    // earlier.
    const double m = std::exp (-0.04 * std::abs (g));
    // How far back three periods reach at the slowest the glide can have been.
    const double bound = constant ? 3.0 / (m * f) : -std::log (1.0 - 3.0 * std::abs (g) / (m * f)) / std::abs (g);
    // The 3 extra samples leave room for the older neighbour that interpolation reads. Without
    // this test the modulo would wrap old places round to new samples.
    if (! (w + std::ceil (bound * sampleRate) + 3.0 < ring.length))
        return out;

    double e = 0.0;
    EchoSums a1, a2, b1, b2;
    const auto add = [] (EchoSums& sums, double z, double s)
    {
        sums.energy += z * z;
        sums.cross += z * s;
    };
    const auto samples = static_cast<int32_t> (w);
    for (int32_t v = 0; v < samples; ++v)
    {
        const double s = GlideRingSample (ring, v);
        e += s * s;
        const double z1 = GlideRingSample (ring, sampleRate / f + v);
        const double z2 = GlideRingSample (ring, 2.0 * sampleRate / f + v);
        add (a1, z1, s);
        add (a2, z2, s);
        if (constant)
            continue;
        // The frequency v samples back. Going k cycles further back along an exponential glide
        // takes -ln(1 - k g / fv) / g seconds: with g = 2 and fv = 100 Hz, one cycle takes 10.10
        // ms instead of 10, because a rising pitch was lower before. The formula divides by g,
        // hence the separate constant case.
        const double fv = f * std::exp (-g * v / sampleRate);
        const auto lag = [&] (int32_t k) { return -std::log (1.0 - k * g / fv) / g; };
        add (b1, GlideRingSample (ring, lag (1) * sampleRate + v), s);
        add (b2, GlideRingSample (ring, lag (2) * sampleRate + v), s);
    }
    // Without a glide the glide-following lags are the constant ones.
    if (constant)
    {
        b1 = a1;
        b2 = a2;
    }

    // The energy of the stretch at 1 % of levelFloor, as 1e-4 is 0.01 squared.
    const double floorEnergy = w * static_cast<double> (levelFloor) * levelFloor * 1e-4;
    if (floorEnergy > e)
        return out;
    SetEchoMeasures (e, a1, floorEnergy, out.energyRatio1, out.correlation1, out.difference1);
    SetEchoMeasures (e, a2, floorEnergy, out.energyRatio2, out.correlation2, out.difference2);
    SetEchoMeasures (e, b1, floorEnergy, out.glideEnergyRatio1, out.glideCorrelation1, out.glideDifference1);
    SetEchoMeasures (e, b2, floorEnergy, out.glideEnergyRatio2, out.glideCorrelation2, out.glideDifference2);
    // The second difference of the log energies. An even decay cancels out: echoes of 4 and 2
    // before a newest energy of 1 give ln 4 + ln 1 - 2 ln 2 = 0.
    out.decayCurvature = std::log (std::max (b2.energy, floorEnergy)) + std::log (std::max (e, floorEnergy))
                         - 2.0 * std::log (std::max (b1.energy, floorEnergy));
    out.ok = true;
    return out;
}

int32_t MonophonicContext::StableCap (double sampleRate, int32_t hopSize) noexcept
{
    // At 48 kHz and a hop of 128 this is 3.75, rounded up to 4 hops.
    return static_cast<int32_t> (std::ceil (0.01 * sampleRate / hopSize));
}

void MonophonicContext::Reset() noexcept { *this = MonophonicContext {}; }

void MonophonicContext::Update (const Hop& hop) noexcept
{
    // Off the learned path nothing is pushed, so the histories keep their earlier entries.
    trend = hop.learnedPath ? FitMonoPitchTrend (trendHistory, hop.monoCurrent && hop.monoConfidence >= 0.9f,
                                                 hop.hopSize, hop.monoPitch, hop.sampleRate)
                            : MonoTrendFit {};

    const uint64_t key = hop.heldCount > 0 ? hop.heldKey : 0;
    bool stable = hop.learnedPath && hop.heldCount == 1 && static_cast<double> (hop.heldAge) > 0.05 * hop.sampleRate
                  && hop.monoCurrent && hop.monoConfidence >= 0.98f && std::abs (hop.monoPitch - hop.heldPitch) < 0.65f;
    // The ring is measured after the cheaper conditions have passed. Without a usable trend the
    // slope is 0, which tests a constant period.
    if (stable)
    {
        const auto coherence = MeasureGlideCoherence (hop.ring, hop.sampleRate, hop.monoPitch,
                                                      trend.ok ? trend.slope : 0.0f, hop.levelFloor);
        stable = coherence.ok && coherence.glideDifference1 < 0.01 && coherence.glideDifference2 < 0.04
                 && std::abs (coherence.decayCurvature) < 0.08;
    }
    // A change of key clears the run before this hop is counted, so a new note that is stable at
    // once starts at 1.
    if (key != lastScannedKey)
        stableHops = 0;
    lastScannedKey = key;
    stableHops = stable ? std::min (stableHops + 1, StableCap (hop.sampleRate, hop.hopSize)) : 0;

    glide = hop.learnedPath ? DetectMonoGlide (glideHistory, hop.monoCurrent && hop.monoConfidence >= 0.8f,
                                               hop.hopSize, hop.monoPitch, hop.sampleRate, 0.04, 0.2f, 0.85f)
                            : MonoGlide::undecided;
    if (glide == MonoGlide::glide)
        glideHold = static_cast<int32_t> (std::ceil (0.08 * hop.sampleRate / hop.hopSize));
    else
        glideHold = std::max (glideHold, 1) - 1;
}
