/*
 * Replays a stretch of a key's tape as a function of tape time rather than as a running
 * simulation. Pitch, harmonic corrections, loudness and tone are worked out at the two ends of a
 * chunk, then run linearly between them while closed-form series turn rotating phasors into the
 * waveform. The filter states, by contrast, live in the track and carry over from one call to the
 * next. Consecutive chunks therefore join smoothly when the next one starts at t0 + m * r of the
 * one before.
 */
#include "modules/synths/keyboards/TapeTrackPlayback.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double turn = 6.283185307179586;
    // Cents to relative frequency: ln 2 / 1200.
    constexpr double perCent = 0.000577623;
    // Noise points per second of tape, so the hiss drops in pitch with the note when the tape runs
    // slower.
    constexpr double noiseRate = 18500.0;

    // Smooth value noise of rate points per second of tape.
    double ValueNoise (const TapeTrack& track, double rate, uint32_t salt, double t)
    {
        const double x = rate * t;
        const double i = std::floor (x);
        const double f = x - i;
        // The cast goes through a signed 64-bit integer so that a negative point number wraps
        // instead of being undefined. The salt moves each use to its own stretch of the track's
        // random sequence.
        const uint32_t n = salt + (uint32_t) (int64_t) i;
        const double p = TrackRandom (track.seed, n);
        const double q = TrackRandom (track.seed, n + 1);
        // The smoothstep weight has zero slope at both points, which leaves no corners in the
        // curve: f = 0.25 gives 0.156, f = 0.5 gives 0.5.
        return p + (q - p) * f * f * (3.0 - 2.0 * f);
    }

    // A rotating unit phasor: cos and sin of an angle advanced by a fixed step per sample.
    struct Phasor
    {
        Phasor (double angle, double step)
            : c (std::cos (angle)), s (std::sin (angle)), stepC (std::cos (step)), stepS (std::sin (step))
        {
        }

        void Advance()
        {
            // Angle addition. The new cosine waits in nc because the sine line still needs the old
            // one. Rounding errors are never corrected here, but they cannot build up, since the
            // renderer makes new phasors for every chunk.
            const double nc = c * stepC - s * stepS;
            s = s * stepC + c * stepS;
            c = nc;
        }

        double c, s, stepC, stepS;
    };

    // The angle of a phase in cycles, folded so that long tapes keep their precision.
    double Angle (double cycles)
    {
        // A phase of 3.25 cycles becomes 0.25 and so a quarter turn; -0.25 becomes 0.75.
        return turn * (cycles - std::floor (cycles));
    }

    struct Harmonics
    {
        double h1, h2, h3;

        // h1 sin φ + h2 sin 2φ + h3 sin 3φ from cos φ and sin φ.
        double operator() (double c, double s) const { return s * (h1 + 2.0 * h2 * c + h3 * (3.0 - 4.0 * s * s)); }
    };

    // Σ r^h sin hφ.
    double Series (double r, double c, double s)
    {
        // Needs r below 1: at φ = 0 the denominator is (1 - r)², which reaches zero at r = 1.
        return r * s / (1.0 + r * r - 2.0 * r * c);
    }

    // The saw-like series Σ ρ^h sin hφ / h, plus the corrections.
    double Saw (double rho, double c, double s, const Harmonics& harmonics)
    {
        // The sum is the negated angle of 1 - ρe^(iφ). With ρ below 1 the second argument stays
        // positive, so the result keeps within a quarter turn and never jumps.
        return std::atan2 (rho * s, 1.0 - rho * c) + harmonics (c, s);
    }
}

// Depends on nothing but the track's set-up and t, so the end of one chunk and the start of the
// next get the same values. t must not be negative: the attack curves would raise a negative
// number to a power, which is NaN for a fractional exponent.
TapeState EvaluateTapeState (const TapeTrack& track, double t)
{
    TapeState state;
    const auto& zone = track.zone;
    const bool isCello = track.track == TapeTrack::cello;
    const bool isFlute = track.track == TapeTrack::flute;
    const double ensemble = track.ensemble;

    // Slow sines at 0.71 and 1.37 Hz. Their angular rates return in the tape speed terms below, so
    // loudness, tone and pitch drift together.
    const double sA = std::sin (4.461061568097506 * t + track.phaseA);
    const double sB = std::sin (8.607963870836034 * t + track.phaseC);
    const double V = turn * track.vibratoRate * t + track.phaseA + 0.22 * std::sin (2.5 * t + track.phaseC);
    // D1 and D2 are shared drifts, scaled further down into decibels or small relative changes; L
    // is the matching loudness ripple.
    const double D1 = 0.44 * std::sin (16.838936623241292 * t + track.phaseA)
                      + 0.76 * std::sin (7.28849495632832 * t + track.phaseC + 0.29 * sA) + 0.2 * std::sin (V + 1.0);
    const double D2 = 0.39 * std::sin (10.17876019763093 * t + track.phaseC) + 0.75 * sA + 0.26 * std::sin (V);
    const double L = 0.065 * sA + 0.045 * sB + 0.032 * std::sin (V + 0.8);

    const double attack = zone[TapeTrack::attackTime];
    const double exponent = zone[TapeTrack::attackExponent];
    double env = 0.0;
    if (isCello)
    {
        // Two attack shapes: P is the key's own curve, Q a quick 7 ms bite for 52% and a 320 ms
        // rise for the rest. The ensemble amount fades from P at 0 to Q at 1.
        const double P = std::pow (1.0 - std::exp (-t / (0.82 * attack)), exponent);
        const double Q = 0.52 * (1.0 - std::exp (-t / 0.007)) + 0.48 * (1.0 - std::exp (-t / 0.32));
        // The twelfth power leaves a narrow bump every 2.7 s (0.37 Hz): 1 at the peak, but only
        // 0.0002 a quarter period away. It briefly dips the level.
        const double swell = std::pow (0.5 + 0.5 * std::cos (2.324778563656447 * t + track.phaseC), 12.0);
        env = (1.043 + L - 0.16 * swell) * (P + (Q - P) * ensemble);
    }
    else
        env = (1.0 + (isFlute ? 1.5 : 0.65) * L) * std::pow (1.0 - std::exp (-t / attack), exponent);

    // Fades the extra attack brightness, given in decibels, with a time constant of 110 ms.
    const double x = std::exp (-t / 0.11);
    const double X = isFlute ? 0.7 * D1 + 2.6 * D2 : isCello ? 0.7 * D1 + 3.6 * D2 : 7.0 * L;
    state.brightness = DecibelsToAmplitude (zone[TapeTrack::attackBrightness] * x + X);
    if (isCello)
        state.brightness *= DecibelsToAmplitude (5.3 * x * ensemble);

    const double j = isFlute ? 0.024 * D2 : isCello ? 0.012 * D1 : 0.0035 * sB;
    // The cap keeps the series finite: at 0.993 the smallest denominator is still 0.007², about
    // 0.00005.
    const double r = std::min (0.993, track.rolloff * (1.0 + j));
    state.rolloff = r;
    state.evenWeight = isFlute ? 0.65 * DecibelsToAmplitude (3.1 * D1) : 1.0;

    double g1 = 0.0, g2 = 0.0, g3 = 0.0;
    if (isFlute)
    {
        g1 = -2.8 * D2;
        g2 = 2.0 * D1;
        g3 = 1.5 * D2 - 1.2 * D1;
    }
    else if (isCello)
    {
        const double s = 0.42 + 0.42 * ensemble;
        g1 = s * (1.1 * D1 - 4.7 * D2);
        g2 = s * (3.2 * D1 - 1.4 * D2);
        g3 = 2.3 * s * (D1 + D2);
    }
    // The amplitude the closed-form series already gives the second harmonic. The cello's series
    // divides harmonic h by h, hence r² / 2, and the flute's even harmonics carry their own
    // weight.
    const double q2 = isFlute ? state.evenWeight * r * r : isCello ? r * r / 2.0 : r * r;
    const double a1 = DecibelsToAmplitude (g1), a2 = DecibelsToAmplitude (g2), a3 = DecibelsToAmplitude (g3);
    // Each correction is the drifting target less what the series supplies. For brass with r =
    // 0.5, a target of 0.4 and no drift, h2 = 0.4 - 0.25 = 0.15.
    state.h1 = track.harmonicTarget[0] * a1 - r;
    state.h2 = track.harmonicTarget[1] * a2 - q2;
    state.h3 = track.harmonicTarget[2] * a3 - r * r * r / (isCello ? 3.0 : 1.0);

    const double upper = DecibelsToAmplitude (0.86 * X);
    // Estimates how the drifts change the total energy, so that dividing by its root evens out the
    // loudness. The floor of 0.25 limits the boost to a factor of 2.
    const double energy = track.bandShare[0] * a1 * a1 + track.bandShare[1] * a2 * a2 + track.bandShare[2] * a3 * a3
                          + track.bandShare[3] * upper * upper;
    state.amplitude = env / std::sqrt (std::max (0.25, energy));

    if (isCello)
    {
        state.bowPosition = 0.122 + 0.013 * ensemble + 0.014 * D2 + 0.01 * D1
                            + 0.045 * (1.0 - ensemble) * ValueNoise (track, 19.0, 347, t);
        state.combDepth = 0.29 - 0.13 * ensemble + 0.06 * D1;
        // Voice 0 is the reference and keeps gain 1; the other two wander by up to 10%.
        for (uint32_t v = 1; v < 3; ++v)
            state.voiceGain[v] = 1.0 + 0.1 * ValueNoise (track, 2.6, 79598 + 79561 * v, t);
    }

    const double depth = zone[TapeTrack::vibratoDepth];
    // Pitch changes are expressed as a shift of tape time in seconds, meaning speed deviations
    // enter already integrated: a sine in speed becomes -cos / ω. A vibrato of 10 cents at 5 Hz
    // shifts time by 10 * 0.000577623 / 31.4 = 0.00018 s. Phase then follows directly from t, with
    // no accumulated error.
    for (uint32_t v = 0; v < (uint32_t) track.voiceCount; ++v)
    {
        const double fv = track.voiceFrequency[v];
        const double psi = track.voiceVibratoPhase[v];
        double travel = t;
        if (isCello)
        {
            const uint32_t salt = 79561 * v;
            const double omega = turn * track.voiceVibratoRate[v];
            // The cello's vibrato starts at 22% of its depth and opens up over the first few
            // tenths of a second.
            const double w = 0.22 + 0.78 * (1.0 - std::exp (-t / 0.17));
            travel += 0.00105 * ValueNoise (track, 2.8, 79652 + salt, t) + 0.00031 * ValueNoise (track, 8.3, 79670 + salt, t)
                      + 0.0001 * ValueNoise (track, 26.1, 79678 + salt, t);
            travel -= (0.88 + 0.2 * ValueNoise (track, 2.1, 79561 * (v + 1), t)) * (1.02 + 0.78 * ensemble) * depth * perCent * w
                      * std::cos (omega * t + 0.68 * std::sin (4.335397861953914 * t + psi + track.phaseA)
                                  + 0.3 * std::sin (9.738937226128359 * t + track.phaseC - psi) + psi)
                      / omega;
            // The derivative of this term is a speed error of -0.9% to +2.5%, fixed per voice by
            // the seed, which dies away in 52 ms.
            travel -= 0.052 * (0.008 + 0.017 * TrackRandom (track.seed, 79584 + salt)) * std::exp (-t / 0.052);
        }
        else
        {
            travel -= 0.0022 * std::cos (4.461061568097506 * t + track.phaseA) / 4.461061568097506;
            travel -= 0.0013 * std::cos (8.607963870836034 * t + track.phaseC) / 8.607963870836034;
            travel -= depth * perCent * (1.0 - std::exp (-t / 0.16)) * std::cos (V + 0.3 * v * std::sin (1.6 * t) + psi)
                      / (turn * track.vibratoRate);
            // The tape starts 1.4% slow (0.000476 / 0.034) and gets up to speed with a time
            // constant of 34 ms.
            travel -= 0.000476 * (1.0 - std::exp (-t / 0.034));
        }
        state.phase[v] = fv * travel + track.voicePhase[v];
    }
    return state;
}

void RenderTapeTrack (TapeTrack& track, double t0, double r, int32_t m, double* out)
{
    // Must come before the division by m.
    if (m < 1 || out == nullptr)
        return;
    const TapeState S = EvaluateTapeState (track, t0);
    // The state one sample past the chunk. With m = 32 the last sample reaches 31/32 of the way,
    // and the end value falls to the next chunk's first sample.
    const TapeState E = EvaluateTapeState (track, t0 + m * r);
    const double inverse = 1.0 / m;
    const bool isCello = track.track == TapeTrack::cello;
    const bool isBrass = track.track == TapeTrack::brass;
    const int32_t voices = track.voiceCount;

    // Start angles are folded, but steps come from the unfolded phases, as folding would lose
    // whole cycles. Going from 100.25 to 101.85 cycles in 32 samples gives 0.05 cycles a sample.
    // Voices beyond voiceCount have phase 0 at both ends and stand still.
    Phasor phasors[TapeTrack::maxVoices] = {
        { Angle (S.phase[0]), turn * (E.phase[0] - S.phase[0]) * inverse },
        { Angle (S.phase[1]), turn * (E.phase[1] - S.phase[1]) * inverse },
        { Angle (S.phase[2]), turn * (E.phase[2] - S.phase[2]) * inverse },
    };
    Phasor bow { Angle (S.bowPosition), turn * (E.bowPosition - S.bowPosition) * inverse };

    const double dh1 = (E.h1 - S.h1) * inverse, dh2 = (E.h2 - S.h2) * inverse, dh3 = (E.h3 - S.h3) * inverse;
    const double dAmplitude = (E.amplitude - S.amplitude) * inverse;
    const double dBrightness = (E.brightness - S.brightness) * inverse;
    const double dRolloff = (E.rolloff - S.rolloff) * inverse;
    // These change little within a chunk, so their mean is held for its whole length.
    const double evenWeight = 0.5 * (S.evenWeight + E.evenWeight);
    const double combDepth = 0.5 * (S.combDepth + E.combDepth);
    const double g1 = 0.82 * track.ensemble * 0.5 * (S.voiceGain[1] + E.voiceGain[1]);
    const double g2 = 0.65 * track.ensemble * 0.5 * (S.voiceGain[2] + E.voiceGain[2]);
    // Noise is 2.3 times as strong at the very start of the tape and settles within a few tenths
    // of a second.
    const double attackBoost = 1.0 + 1.3 * std::exp (-t0 / 0.065);
    const double level = track.zone[TapeTrack::level];
    const double breathLevel = isCello ? 0.0 : level * 3.0 * track.zone[TapeTrack::breath] * attackBoost;
    const double bowNoiseGain = track.bowNoiseLevel * attackBoost;

    const auto& c = track.poleCoefficient;
    auto& state = track.poleState;
    for (int32_t i = 0; i < m; ++i)
    {
        const Harmonics harmonics { S.h1 + i * dh1, S.h2 + i * dh2, S.h3 + i * dh3 };
        const double rolloff = S.rolloff + i * dRolloff;
        const double amplitude = S.amplitude + i * dAmplitude;
        const double brightness = S.brightness + i * dBrightness;

        const double tau = noiseRate * (t0 + i * r);
        const double j = std::floor (tau);
        const auto index = (uint32_t) (int64_t) j;
        const double n0 = TrackRandom (track.seed, index);
        const double noise = n0 + (TrackRandom (track.seed, index + 1) - n0) * (tau - j);
        // Subtracting the low-passed noise leaves its upper part, and a second one-pole smooths
        // that into a band.
        state[TapeTrack::noiseLowPass] += (noise - state[TapeTrack::noiseLowPass]) * c[TapeTrack::noiseLowPass];
        const double band = state[TapeTrack::noiseSecond]
                            + ((noise - state[TapeTrack::noiseLowPass]) - state[TapeTrack::noiseSecond]) * c[TapeTrack::noiseSecond];
        state[TapeTrack::noiseSecond] = band;

        const Phasor& p0 = phasors[0];
        double y = 0.0;
        if (isCello)
        {
            // φ - θ from the two phasors.
            const auto shiftedC = [&bow] (const Phasor& p) { return p.c * bow.c + p.s * bow.s; };
            const auto shiftedS = [&bow] (const Phasor& p) { return p.s * bow.c - p.c * bow.s; };
            // Adding a copy delayed by the bow position makes a comb. At a position of 0.122
            // cycles the copy is half a turn late near harmonic 4 (0.5 / 0.122 = 4.1), so that
            // region is weakened most.
            y = Saw (rolloff, p0.c, p0.s, harmonics) + combDepth * Saw (rolloff, shiftedC (p0), shiftedS (p0), harmonics);
            if (voices == 3)
            {
                const Phasor& p1 = phasors[1];
                const Phasor& p2 = phasors[2];
                const double rho1 = 0.986 * rolloff, rho2 = 0.997 * rolloff;
                y += g1 * (Saw (rho1, p1.c, p1.s, harmonics) + 0.8 * combDepth * Saw (rho1, shiftedC (p1), shiftedS (p1), harmonics));
                y += g2 * (Saw (rho2, p2.c, p2.s, harmonics) + 1.13 * combDepth * Saw (rho2, shiftedC (p2), shiftedS (p2), harmonics));
            }
            track.bowNoise += (band - track.bowNoise) * c[TapeTrack::noiseSecond];
            // The bow noise pulses with the note, its weight swinging between 0.56 and 1.2 once
            // per cycle.
            y += (0.88 + 0.32 * p0.c) * track.bowNoise * bowNoiseGain;
            for (TapeTrack::Peak& filter : track.body)
                y = filter.Process (y);
        }
        else if (isBrass)
        {
            constexpr double weights[3] = { 1.0, 0.47, 0.3 };
            for (int32_t v = 0; v < voices; ++v)
                y += weights[v] * (Series (rolloff, phasors[v].c, phasors[v].s) + harmonics (phasors[v].c, phasors[v].s));
        }
        else
        {
            // The same series with alternating signs. Mixed with the plain one, odd harmonics come
            // out at weight 1 and even ones at evenWeight, matching q2 in the evaluation.
            const double odd = rolloff * p0.s / (1.0 + rolloff * rolloff + 2.0 * rolloff * p0.c);
            y = ((1.0 + evenWeight) * Series (rolloff, p0.c, p0.s) + (1.0 - evenWeight) * odd) / 2.0 + harmonics (p0.c, p0.s);
        }

        for (TapeTrack::Peak& filter : track.formants)
            y = filter.Process (y);
        double& tilt = state[TapeTrack::tiltSplit];
        tilt += (y - tilt) * c[TapeTrack::tiltSplit];
        // Only what lies above the split is scaled; a brightness of 1 returns the signal
        // unchanged.
        y = tilt + (y - tilt) * brightness;
        y = (y * track.normaliser + band * breathLevel) * amplitude;
        double& dc = state[TapeTrack::dcBlocker];
        dc += (y - dc) * c[TapeTrack::dcBlocker];
        // The offset goes before the soft curve, so that both half-waves are bent alike: 1 becomes
        // 0.94, 2 becomes 1.77.
        y -= dc;
        y = y / (1.0 + 0.065 * std::abs (y));
        for (const int32_t pole : { TapeTrack::lowPass6200, TapeTrack::lowPass9500 })
        {
            state[pole] += (y - state[pole]) * c[pole];
            y = state[pole];
        }
        if (isBrass)
        {
            track.levelEnvelope += (y * y - track.levelEnvelope) * track.levelCoefficient;
            // Unity when the mean square equals level². Silence would ask for 1.41 and is held at
            // 1.2; loud passages are cut to 0.79 at most.
            const double gain = std::sqrt (2.0 * level * level / (track.levelEnvelope + level * level));
            y *= std::clamp (gain, 0.79, 1.2);
        }
        out[i] = y;

        // Advancing last lets sample 0 sound at exactly the start phase.
        for (int32_t v = 0; v < voices; ++v)
            phasors[v].Advance();
        bow.Advance();
    }
}
