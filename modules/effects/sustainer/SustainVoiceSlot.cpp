/*
 * Follows one string entry by entry, keeps a history of it divided by its level, and builds from
 * that a grain of one period that takes over when the string drops below the threshold. Capture
 * records, decides when a note counts as new and calls BuildGrain; Play starts the grain,
 * crossfades it with the input and writes the output entry. They work together through shared
 * flags: Capture arms the slot, Play uses the arming up. During decay, current holds the period
 * now sounding and next the same period one decay step later; periodPosition blends the two, and
 * Refilter renews next.
 */
#include "modules/effects/sustainer/SustainVoiceSlot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace
{
    constexpr double silence = 1e-5;
    // 1 dB.
    constexpr double loudRatio = 1.1220184543;
    // The largest finite float as a double. Values are limited to it before narrowing, because
    // converting a double beyond float range is undefined.
    constexpr double largestFloat = 3.4028234663852886e38;

    struct EntryView
    {
        double value = 0.0, phase = 0.0, level = 0.0, frequency = 0.0;
        bool present = false;
        bool steady = false;
    };

    // A missing record or an index past its count gives an all-zero view, so callers read it as a
    // silent string and need no null check of their own.
    EntryView ReadEntry (const StringBuffer::StringRecord* record, int64_t j)
    {
        EntryView e;
        if (record == nullptr || j >= record->count)
            return e;
        const auto& entry = record->entries[j];
        e.value = entry.sample;
        e.phase = entry.phase;
        e.level = entry.amplitude;
        e.frequency = entry.frequency;
        e.present = true;
        e.steady = record->released == 0 && record->voiced == 1 && e.level >= silence;
        return e;
    }

    // One pass of y = (1 - K) x + K y' over a period, started from its periodic steady state; step is +1 or -1.
    void PeriodicOnePole (const float* in, float* out, int64_t n, double k, bool backwards)
    {
        // A run from zero over one period ends at y0; the periodic state solves y = y0 + k^n y,
        // hence the division by 1 - k^n. With k = 0.5 and input {1, 0}, y0 = 0.25 and the start is
        // 0.25 / 0.75 = 1/3; the second loop gives 2/3, 1/3 and so ends where it began, leaving no
        // step at the wrap.
        const double kn = std::pow (k, (double) n);
        double y = 0.0;
        for (int64_t i = 0; i < n; ++i)
            y = (1.0 - k) * in[backwards ? n - 1 - i : i] + k * y;
        y = kn < 1.0 ? y / (1.0 - kn) : 0.0;
        for (int64_t i = 0; i < n; ++i)
        {
            const int64_t at = backwards ? n - 1 - i : i;
            y = (1.0 - k) * in[at] + k * y;
            out[at] = (float) y;
        }
    }
}

// The level follows from the three energies without reading the tables: the mean square of (1 - e)
// current + e next is quadratic in e, with energyB as the cross term. The max keeps rounding from
// handing sqrt a negative value.
double SustainVoiceSlot::SustainLevel() const
{
    const double e = periodPosition;
    const double blend = (1.0 - e) * (1.0 - e) * energyA + 2.0 * (1.0 - e) * e * energyB + e * e * energyC;
    return gain * std::sqrt (std::max (0.0, blend));
}

// Reads the ring with linear interpolation. Callers may pass negative positions, which wrap by
// whole ring lengths, so BuildGrain can count back from the newest sample without wrapping itself.
double SustainVoiceSlot::History (double position) const
{
    while (position < 0.0)
        position += historyLength;
    // Not negative, so the conversion is the floor.
    auto i0 = (int64_t) position;
    const double fraction = position - (double) i0;
    if (i0 >= historyLength)
        i0 %= historyLength;
    const auto i1 = i0 + 1 == historyLength ? 0 : i0 + 1;
    const double a = history[i0];
    return (float) (a + (history[i1] - a) * fraction);
}

bool SustainVoiceSlot::Capture (const SustainContext& context, const StringBuffer::StringRecord* record, int64_t j,
                                bool enable, double captureMs, double t)
{
    const auto e = ReadEntry (record, j);
    const double rate = context.rate;
    const auto quietLimit = (int32_t) (0.02 * rate);

    // Counts entries below the threshold up to 20 ms (960 at 48000). Once full, the count stays
    // there until a loud entry clears it, so a slow rise through the threshold still counts as
    // coming after silence.
    if (t > e.level)
        quietCount = std::min (quietCount + 1, quietLimit);
    else if (quietCount < quietLimit)
        quietCount = 0;

    const bool loud = e.steady && e.level >= loudRatio * t;
    const bool attack = blocked && peak >= silence && e.level >= 2.0 * peak;
    const bool retrigger = enable && loud && (attack || quietCount == quietLimit) && (triggered || blocked);

    // A pitch jump is more than 4 % away from the reference, so a reference of 100 Hz tolerates 96
    // to 104. While the slot is active, the jump must also reach the threshold, so the pitch of a
    // dying string cannot end the sustain.
    bool pitchJump = false, reattack = false;
    if (e.steady)
    {
        if (pitchReference == 0.0)
            pitchReference = e.frequency;
        pitchJump = pitchReference > 0.0 && enable && std::abs (e.frequency - pitchReference) > 0.04 * pitchReference
                    && (! active || e.level >= t);
        reattack = enable && active && e.level >= loudRatio * startThreshold;
    }
    if (retrigger || pitchJump)
    {
        // A new note restarts the age, which holds back the next grain for 25 ms so that the
        // attack stays out of it.
        pitchReference = e.frequency;
        ageCounter = 0;
        triggered = false;
        blocked = false;
    }
    if (retrigger || reattack || pitchJump)
    {
        // The old grain is reused only if its capture time was at least the one now asked for and
        // its pitch is within 2 %.
        const bool keep = ! pitchJump && hasGrain && grainCaptureTime >= captureMs
                          && std::abs (e.frequency - grainSourceFrequency) <= 0.02 * grainSourceFrequency;
        keepGrain = keep;
        active = false;
        armed = e.level >= t;
        // A grain that is still fading out must stay readable, so it is dropped here only at
        // crossfade 0; otherwise Play drops it when the fade ends.
        if (! keep && crossfade == 0.0)
            hasGrain = false;
        stableCount = 0;
        phaseKnown = false;
        countdown = 0;
        peak = e.level;
    }
    if (loud)
        quietCount = 0;
    // Rises slowly but falls at once with the level, so despite its name it tracks a floor. The
    // attack test above looks for a level of twice this floor.
    peak = std::min (peak + (e.level - peak) * context.levelSmoothing, e.level);

    if (e.present && ! (active && sustaining) && ! blocked)
    {
        const bool eligible = record->released == 0 && (record->latch != 0 || record->voiced == 1);
        // Phase is in cycles, so remainder takes the short way round the wrap: 0.98 to 0.01 is a
        // step of 0.03, not -0.97. Without an earlier phase the reported frequency stands in.
        const double step = phaseKnown ? std::remainder (e.phase - lastPhase, 1.0) : e.frequency / rate;
        lastPhase = e.phase;
        phaseKnown = true;
        const double measured = step * rate;
        // The reported frequency must agree within 10 % with the one measured from phase. The
        // level test also keeps the division by e.level below away from zero.
        const bool stable = eligible && e.frequency >= 32.0 && e.frequency <= 2000.0 && e.level >= silence
                            && measured >= 0.9 * e.frequency && measured <= 1.1 * e.frequency;
        if (! stable)
            stableCount = 0;
        else
        {
            double base = measured;
            // Drift is measured against the frequency at the start of the run, not the previous
            // entry, so a slow glide also restarts the count once it passes 2 %.
            if (stableCount == 0 || std::abs (e.frequency - stabilityReference) > 0.02 * stabilityReference)
            {
                stabilityReference = e.frequency;
                stableCount = 1;
            }
            else
            {
                ++stableCount;
                base = smoothedFrequency;
            }
            smoothedFrequency = base + (measured - base) * 0.002;

            const double y = e.value / e.level;
            if (std::abs (y) > 16.0)
                stableCount = 0;
            else
            {
                history[writeIndex] = (float) y;
                writeIndex = (writeIndex + 1) % historyLength;
                // The run can never claim more samples than the ring holds, which BuildGrain
                // relies on when it reads back.
                stableCount = std::min<uint64_t> (stableCount, historyLength);
                if (countdown > 0)
                    --countdown;
                if (e.steady && countdown == 0 && ! sustaining && ageCounter >= (uint64_t) (0.025 * rate))
                {
                    // Set before the attempt, so a refused grain also waits another 20 ms of
                    // stable entries before the next try.
                    countdown = quietLimit;
                    BuildGrain (context, captureMs, (float) e.phase, (float) e.frequency);
                }
            }
        }
    }

    // With the switch off, sustaining and the grain are left alone: Play still needs them to fade
    // out, and clears them at crossfade 0.
    if (! enable)
    {
        keepGrain = armed = active = false;
        return false;
    }
    if (blocked)
        return false;
    if (! active && e.steady && e.level >= t)
        armed = true;
    // True at most once per note, since triggered is cleared only by a retrigger or a pitch jump.
    if (hasGrain && (! sustaining || keepGrain) && armed && ! triggered)
    {
        triggered = true;
        return true;
    }
    return false;
}

// Averages several periods into one. Each refusal returns before any grain field is written, so an
// earlier grain stays intact.
void SustainVoiceSlot::BuildGrain (const SustainContext& context, double captureMs, float phase, float frequency)
{
    const double rate = context.rate;
    const double n = smoothedFrequency;
    if (n < 32.0 || n > 2000.0)
        return;
    // At least three periods are used. With 50 ms at 110 Hz, 5.5 floors to 5 and gives 6 periods;
    // at 48000 d is 436.4, so 2621 stable samples are needed and the grain has 873 points, about
    // two per sample.
    const double periods = (double) std::max ((int64_t) std::floor (captureMs * 0.001 * n), (int64_t) 2) + 1;
    const double d = rate / n;
    if ((double) stableCount < std::ceil (periods * d) + 2.0)
        return;
    const auto points = (int64_t) std::ceil (2.0 * d);
    if (points < 4 || points > grainCapacity)
        return;
    const double newest = (double) writeIndex - 1.0;

    // Compares the oldest period of the window with the newest at 64 points. A normalised
    // correlation below 0.5 means the waveform changed too much to average.
    double e1 = 0.0, e2 = 0.0, x = 0.0;
    for (int32_t s = 0; s < 64; ++s)
    {
        const double a = History (newest - periods * d + s * d / 64.0);
        const double b = History (newest - d + s * d / 64.0);
        e1 += a * a;
        e2 += b * b;
        x += a * b;
    }
    if (e1 < 1e-8 || e2 < 1e-8 || x < 0.5 * std::sqrt (e1 * e2))
        return;

    float* g = context.scratch;
    const auto wholePeriods = (int64_t) periods;
    // The Hann weights 0.5 - 0.5 cos (2 pi (k - y) / P) of one point, by rotation from period to period.
    const double turn = 2.0 * std::numbers::pi / periods;
    const double turnCos = std::cos (turn), turnSin = std::sin (turn);
    double mean = 0.0;
    for (int64_t l = 0; l < points; ++l)
    {
        const double y = (double) l / (double) points;
        double c = std::cos (turn * (1.0 - y)), s = std::sin (turn * (1.0 - y));
        double sum = 0.0;
        for (int64_t k = 1; k <= wholePeriods; ++k)
        {
            sum += (0.5 - 0.5 * c) * History (newest - ((double) k - y) * d);
            const double rotated = c * turnCos - s * turnSin;
            s = s * turnCos + c * turnSin;
            c = rotated;
        }
        // The Hann weights of the P periods sum to P / 2 at each point, so 2 / P restores unit
        // gain.
        g[l] = (float) (2.0 / periods * sum);
        mean += g[l];
    }
    const auto offset = (float) (mean / (double) points);
    double energy = 0.0;
    for (int64_t l = 0; l < points; ++l)
    {
        g[l] -= offset;
        energy += (double) g[l] * g[l];
    }
    energy /= (double) points;
    // This lower bound also keeps s below above zero, so the scale stays finite.
    if (energy < 0.01 || energy > 16.0)
        return;
    double s = 0.0;
    for (int64_t l = 0; l < points; ++l)
    {
        const double a = g[l], b = g[(l + 1) % points];
        // The mean square of a straight line from a to b is (a a + a b + b b) / 3. Scaling by it
        // gives the interpolated grain a mean square of 1, matching the energies set below, so
        // gain alone is its level.
        s += (a * a + a * b + b * b) / 3.0;
    }
    const double scale = std::sqrt ((double) points / s);
    for (int64_t l = 0; l < points; ++l)
        current[l] = (float) (g[l] * scale);

    grainLength = (uint64_t) points;
    readIncrement = (double) points / d;
    readPosition = 0.0;
    grainFrequency = n;
    // Point 0 lies whole periods before the newest sample, so it has the newest entry's phase and
    // readPosition 0 belongs to it.
    grainPhase = phase;
    grainCaptureTime = captureMs;
    pitchReference = grainSourceFrequency = frequency;
    // Differs from any decay of 0 or more, so Play sets up the decay again for the new grain.
    appliedDecay = -1.0;
    periodPosition = 0.0;
    energyA = energyB = energyC = 1.0;
    hasGrain = true;
    keepGrain = false;
}

void SustainVoiceSlot::Play (const SustainContext& context, const StringBuffer::StringRecord* record,
                             StringBuffer::StringRecord& output, int64_t j, const SustainSettings& settings,
                             double releaseStep, double fastStep, double t)
{
    const auto e = ReadEntry (record, j);
    const double rate = context.rate;

    if (active && SustainLevel() < silence)
        active = false;
    const bool audible = active;

    bool update = audible;
    if (! context.frozen && settings.enable && hasGrain && armed && (! sustaining || keepGrain) && t > e.level)
    {
        // The start level is the previous entry's, capped at the threshold: a fall from 0.3 to
        // 0.05 with t = 0.1 starts at 0.1. A kept grain with a gain resumes at its old level.
        if (! (keepGrain && gain != 0.0))
            gain = std::min (lastLevel, t);
        keepGrain = false;
        startThreshold = t;
        active = sustaining = gain >= silence;
        armed = false;
        update = active;
    }
    if (update)
    {
        const double u = context.frozen ? 0.0 : settings.decay;
        if (u != appliedDecay)
        {
            const auto length = (int64_t) grainLength;
            // The sound as currently blended is written into current before periodPosition returns
            // to 0; otherwise a change of decay or a freeze would jump back to the start of the
            // period.
            const double blend = periodPosition;
            if (blend > 0.0)
            {
                for (int64_t i = 0; i < length; ++i)
                    current[i] = (float) (current[i] + (next[i] - current[i]) * blend);
                energyA = std::max (0.0, (1.0 - blend) * (1.0 - blend) * energyA + 2.0 * (1.0 - blend) * blend * energyB
                                             + blend * blend * energyC);
            }
            periodPosition = 0.0;
            appliedDecay = u;
            if (u != 0.0)
            {
                // u is in dB per second, so exp (f) is the gain over one period: 20 dB/s at 100 Hz
                // is 0.2 dB per period.
                const double f = -u * std::numbers::ln10 / (20.0 * grainFrequency);
                const double s = std::sin (std::numbers::pi / (double) length);
                const double h = -std::expm1 (f) / (std::exp (f) * 4.0 * s * s);
                // Forward and backward passes together must give the fundamental the gain exp (f),
                // which reduces to k / (1 - k)^2 = h. This is the root below 1, in a form without
                // cancellation: h = 2 gives 4 / (3 + 4 + 1) = 0.5. Higher partials lose more, so
                // the sound darkens as it decays.
                decayCoefficient = 2.0 * h / (std::sqrt (4.0 * h + 1.0) + 2.0 * h + 1.0);
                Refilter (context);
            }
        }
    }

    const bool newNote = settings.enable && ! blocked && e.steady && e.level >= startThreshold;
    const double target = active ? 1.0 : 0.0;
    // The release step applies only when nothing follows; a returning note fades the old grain out
    // quickly.
    const double step = active || newNote ? fastStep : releaseStep;
    crossfade += std::clamp (target - crossfade, -step, step);
    const double x = crossfade;

    double s = 0.0;
    // The grain is read even when the slot is no longer active, because the crossfade may still be
    // on its way to 0.
    if (hasGrain)
    {
        const auto length = (int64_t) grainLength;
        const auto i0 = (int64_t) readPosition;
        const double fraction = readPosition - (double) i0;
        const auto i1 = (i0 + 1) % length;
        s = current[i0] + (current[i1] - current[i0]) * fraction;
        if (periodPosition != 0.0)
        {
            const double n = next[i0] + (next[i1] - next[i0]) * fraction;
            s += periodPosition * (n - s);
        }
        s *= gain;
    }

    if (e.present)
    {
        output.voiced = record->voiced;
        output.audible = record->audible;
        output.strong = record->strong;
        output.latch = record->latch;
    }

    // If x is 0, only e.present can lead here, so record is not null where its entry is copied
    // unchanged.
    if (x > 0.0 || e.present)
    {
        StringBuffer::Entry entry;
        if (x > 0.0)
        {
            entry.sample = (float) std::clamp (e.value * (1.0 - x) + s * x, -largestFloat, largestFloat);
            entry.phase = (float) e.phase;
            entry.amplitude = (float) std::min (e.level * (1.0 - x) + SustainLevel() * x, largestFloat);
            entry.frequency = (float) e.frequency;
            if (! e.present || sustaining)
            {
                const float phase = (float) grainPhase;
                // A phase just under 1 can round up to 1.0f; the largest float below 1 keeps it
                // inside the cycle.
                entry.phase = phase < 1.0f ? phase : std::nextafter (1.0f, 0.0f);
                entry.frequency = (float) grainFrequency;
                output.audible = 0;
                output.strong = 1;
            }
        }
        else
            entry = record->entries[j];
        output.entries[j] = entry;
        output.count = j + 1;
        output.partialsFlag = x > 0.0 || record == nullptr ? (uint8_t) (x > 0.0) : record->partialsFlag;
    }

    // With a decay of 0 the position stays at 0 and next is never read, so it may hold old data.
    if (active && appliedDecay > 0.0)
    {
        periodPosition += grainFrequency / rate;
        if (periodPosition >= 1.0)
        {
            periodPosition -= 1.0;
            // next must become current before Refilter overwrites it. The remainder kept in
            // periodPosition stops the decay rate from drifting.
            std::memcpy (current, next, sizeof (float) * grainLength);
            Refilter (context);
        }
    }
    if (hasGrain)
    {
        readPosition = std::fmod (readPosition + readIncrement, (double) grainLength);
        grainPhase += grainFrequency / rate;
        grainPhase -= std::floor (grainPhase);
    }

    // The fade is over. An armed slot holds on to its grain only if it was marked for keeping; a
    // blocked one keeps grain and gain.
    if (x == 0.0 && (! settings.enable || sustaining))
    {
        active = sustaining = false;
        if (armed && settings.enable && ! blocked)
            hasGrain = keepGrain;
        else
        {
            armed = false;
            if (! (settings.enable && blocked))
            {
                hasGrain = false;
                gain = 0.0;
            }
        }
        // Nothing was recorded while the grain sustained, so the next run starts afresh and never
        // joins samples from both sides of the gap.
        stableCount = 0;
        phaseKnown = false;
        countdown = 0;
    }
    // Updated last, so a start in the next call sees the level from before the fall.
    lastLevel = e.level;
    ++ageCounter;
}

void SustainVoiceSlot::Refilter (const SustainContext& context)
{
    const auto n = (int64_t) grainLength;
    if (n <= 0)
        return;
    // The two opposite passes cancel each other's phase shift, so next stays aligned with current
    // and blending them causes no cancellation. The shared scratch holds only the intermediate
    // pass.
    PeriodicOnePole (current, context.scratch, n, decayCoefficient, false);
    PeriodicOnePole (context.scratch, next, n, decayCoefficient, true);
    double a = 0.0, b = 0.0, c = 0.0;
    for (int64_t i = 0; i < n; ++i)
    {
        const double a0 = current[i], a1 = current[(i + 1) % n];
        const double b0 = next[i], b1 = next[(i + 1) % n];
        a += (a0 * a0 + a0 * a1 + a1 * a1) / 3.0;
        c += (b0 * b0 + b0 * b1 + b1 * b1) / 3.0;
        b += (2.0 * a0 * b0 + a0 * b1 + a1 * b0 + 2.0 * a1 * b1) / 6.0;
    }
    energyA = a / (double) n;
    energyC = c / (double) n;
    energyB = b / (double) n;
}
