/*
 * Shapes a valved trumpet around the shared brass voice. Flow turns bore pressure into lip flow
 * and leaves jetNoise for Radiation, which colours the bell signal and adds that noise.
 * ControlUpdate works at the slower control step, moving the lip, tone and vibrato values that
 * both read. The note methods set the transient and its decay, from which ControlUpdate derives
 * the attack. ClearForNote and Accent write some of the same fields, so an accent holds only if it
 * comes after the clearing.
 */
#include "instruments/brass/TrumpetVoice.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace brass
{
    template class UnlockedBrassVoice<TrumpetVoice, TrumpetBore, BellPropagationBuffer<16384, 2048>>;

    void TrumpetVoice::PrepareStages (double fs)
    {
        muteCavity.Prepare (165.0, 2.0 * 3.2, fs);
        muteFormant.Prepare (2070.0, 2.0 * 1.22, fs);
        muteBand.Prepare (3920.0, 2.0 * 2.1, fs);
        muteLowCoef = LowPass (1610.0, fs);
        // Full mute travel takes 25 ms, a step of 1/1200 per sample at 48000 Hz.
        muteStep = 1.0 / (0.025 * fs);
        muteTarget = mutePosition = muteLow = 0.0;

        slowCoef = PerTick (0.072, fs);
        // Uniform noise in -1..1 has variance 1/3, and two low-passes with a small coefficient c
        // leave about c/4 of it. Multiplying by sqrt(12 / c) therefore brings the wobble back to
        // roughly unit RMS, whatever the rate.
        slowNorm = std::sqrt (12.0 / slowCoef);
        fastCoef = PerTick (0.028, fs);
        fastNorm = std::sqrt (12.0 / fastCoef);
        slowA = slowB = fastA = fastB = 0.0;
        breathFollowCoef = PerTick (0.046, fs);
        vibratoDepthCoef = PerTick (0.038, fs);
        openingFollowCoef = PerTick (0.022, fs);

        tiltCoef = LowPass (780.0, fs);
        // The tangent keeps the formant centred on 1260 Hz at different sample rates; 0.9 is the
        // filter's damping, and formantNorm must be recomputed with formantG.
        formantG = std::tan (std::numbers::pi * 1260.0 / fs);
        formantNorm = 1.0 / ((formantG + 0.9) * formantG + 1.0);
        // 6.72 samples at 48000 Hz and 26.88 at 192000. Radiation stretches it up to 1.83 times,
        // about 49 samples, which still fits the ring of 64.
        delayBase = 0.00014 * fs;
        noiseLowCoef = LowPass (880.0, fs);

        opening = restOffset = overshoot = noiseShape = 0.0;
        registerPosition = settle = jetNoiseGain = transientWeight = 0.0;
        highDamping = 1.0;
        tiltWeight = 0.6;
        transientDecay = attackShape = accent = 0.0;
        delayDepth = formantGain = toneGain = 0.0;
        formant1 = formant2 = tiltLow = 0.0;
        std::fill (std::begin (delayRing), std::end (delayRing), 0.0f);
        delayIndex = 0;
        // A fixed seed restarts the random sequence with each preparation. ClearForNote leaves it
        // running, so successive notes wobble differently.
        wobbleSeed = 2177050517u;

        pitchGlide = PerTick (0.0045, fs);
        flowLowCoef = LowPass (640.0, fs);
        bandHighCoef = LowPass (6400.0, fs);
        bandLowCoef = LowPass (24.0, fs);
    }

    double TrumpetVoice::RingRead (double delay) const
    {
        const double position = (double) delayIndex - delay;
        const double base = std::floor (position);
        const double frac = position - base;
        // The position is negative just after a clear, and a negative double may not be cast
        // straight to unsigned. With delayIndex 0 and delay 6.72 the base is -7 and frac 0.28,
        // which reads entries 57 and 58.
        const auto i = (uint32_t) (int64_t) base;
        const double a = delayRing[i & 63u];
        const double b = delayRing[(i + 1u) & 63u];
        return a + frac * (b - a);
    }

    // The mute travels and its cavity joins the bore; the lips open above rest with an overshoot, the breath noise
    // shaping the opening, and the jet's noise rises with the rest opening.
    double TrumpetVoice::Flow (double pm, double n, double& ph, double& z, double& source)
    {
        if (mutePosition != muteTarget)
        {
            const double d = muteTarget - mutePosition;
            // Landing exactly on the target ends the travel and lets the comparison with 0.0 below
            // recognise a mute that is fully out.
            mutePosition = std::abs (d) <= muteStep ? muteTarget : mutePosition + std::copysign (muteStep, d);
            if (mutePosition == 0.0)
            {
                muteCavity.Clear();
                muteFormant.Clear();
                muteBand.Clear();
                muteLow = 0.0;
            }
        }
        const double m = mutePosition;
        if (m != 0.0)
        {
            // The square makes the mute's coupling set in late: halfway in, it has a quarter of
            // its full effect.
            ph += 0.22 * m * m * muteCavity.s1;
            z += 0.22 * m * m * muteCavity.b0;
        }

        const auto o = OpenLips (n, noiseShape);
        const double area = std::max (o.band + 1.0, 0.0) * (o.hc - o.rising * overshoot + restOffset) * 0.85 * o.open;
        double v;
        const double u = LipFlow (area, 0.035, 0.015, o.q, pm, ph, z, v, source);
        // v * |v| keeps the flow's direction while doubling the speed gives four times the noise.
        jetNoise = o.band * restOffset * jetNoiseGain * v * std::abs (v);
        // The cavity can advance only now that u is known; the pressure above used its state from
        // the previous sample.
        if (m != 0.0)
            muteCavity.Step (u);
        return u;
    }

    // The bell signal through the brassiness delay, shorter the louder the sample, the tilt, the formant at 1260 Hz
    // and the brightness; the seated mute takes the low end and a band near 4 kHz, more of a soft note.
    double TrumpetVoice::Radiation (double yb, double u, double& gp)
    {
        double y = BellMix (bell, yb, u, breathLevel * breathLevel + 0.88, 0.25 * breathLevel + 0.22 * embouchure + 0.93, gp);
        // Written before the reads and before delayIndex advances, so even a delay under one
        // sample interpolates towards the current value.
        delayRing[delayIndex & 63u] = (float) y;
        const double zd = RingRead (delayBase) * delayDepth;
        // The factor stays between 0.17 and 1.83: zd = 1 gives 0.585 and zd = -1 gives 1.415, so
        // the wave's positive side arrives early and its negative side late, which steepens it.
        y = RingRead (delayBase * (1.0 - 0.83 * zd / (std::abs (zd) + 1.0)));
        ++delayIndex;

        tiltLow += (y - tiltLow) * tiltCoef;
        y -= tiltWeight * tiltLow;

        y += formantGain * SvfBand (formant1, formant2, formantG, formantNorm, y);

        bright1 += (y - bright1) * brightnessCoef;
        bright2 += (bright1 - bright2) * brightnessCoef;
        y = bright2;

        const double m = mutePosition;
        if (m != 0.0)
        {
            muteLow += (y - muteLow) * muteLowCoef;
            const double hp = y - 0.92 * muteLow;
            const double s = hp + 0.86 * muteFormant.Step (hp);
            // The last factor falls from 1.08 without breath to 0.34 at full breath, so the mute
            // holds loud notes down more.
            const double mu = (s - 0.76 * muteBand.Step (s)) * (0.74 * (1.0 - breathFollower) * (1.0 - breathFollower) + 0.34);
            y += m * (mu - y);
        }

        // The jet noise is added last and so escapes the attack shape, the tone gain and the
        // mute's filters.
        return attackShape * 0.83 * toneGain * y + jetNoise;
    }

    // The player: two slow wobbles, the breath follower and the attack's transient, the lips' opening as the breath
    // opens them, the brightness, tilt and level that settle after the attack, and the vibrato that grows in; returns
    // the pitch the bore is tuned to.
    double TrumpetVoice::ControlUpdate()
    {
        const double L = embouchure;
        const bool held = noteId != 0;
        const double p = breathLevel;

        wobbleSeed = wobbleSeed * 1664525u + 1013904223u;
        // Scales the 32-bit state to -1 up to just below 1.
        const double u1 = wobbleSeed * 4.656612873077393e-10 - 1.0;
        wobbleSeed = wobbleSeed * 1664525u + 1013904223u;
        const double u2 = wobbleSeed * 4.656612873077393e-10 - 1.0;
        slowA += (u1 - slowA) * slowCoef;
        slowB += (slowA - slowB) * slowCoef;
        const double w2 = std::clamp (slowB * slowNorm, -2.0, 2.0);
        fastA += (u2 - fastA) * fastCoef;
        fastB += (fastA - fastB) * fastCoef;
        const double w1 = std::clamp (fastB * fastNorm, -2.0, 2.0);

        attackClock += dt;
        breathFollower += ((held ? p : 0.0) - breathFollower) * breathFollowCoef;
        const double P = breathFollower;
        transient *= transientDecay;
        // With the transient at 1 and a weight of 0.9 the target is 0.1; it climbs to 1 as the
        // transient dies away.
        attackShape += ((1.0 - transientWeight * transient) - attackShape) * transientFollowCoef;
        const double T = transient;

        const double openingTarget = held ? std::clamp (0.24 * L + 1.13 * p + 0.34, 0.0, 1.0) : 0.0;
        opening += (openingTarget - opening) * openingFollowCoef;
        const double o = opening;
        restOffset = 0.034 * (1.0 - L) * (1.0 - L) + 0.04 * (1.0 - o) + 0.003;
        overshoot = 0.19 * (1.0 - o) + 0.24 * (1.0 - L) + 0.3;
        noiseShape = (0.08 * w2 + 0.95) * (0.13 * T + 0.34 * (1.0 - o) + 0.26 * (1.0 - L) + 0.12);
        noiseHighCoef = LowPass (750.0 * L + 3600.0 * P + 3200.0, sampleRate);

        const double b = std::clamp ((0.4 * strength + 0.52 * accent - 0.16) * T + 0.051 * w1 + 0.04 * w2 + 0.6 * P
                                         + 0.46 * L,
                                     0.0, 1.0);
        lipFlowGain = (1.0 - 0.32 * P * P) * (0.12 * w1 + 0.33 * L + 0.76);
        lipRestOpening = -0.055 * (1.0 - o) + 0.017 * w1 + (0.14 * L + 0.04) * P + 0.025;
        lipStiffness = 0.016 * w1 + 0.075 * (L - 0.5) + 0.16;
        flowSoftening = (0.6 * L + 0.4) * 0.28 * P * P + 0.055;
        vGain = 1.15 * b + 0.5;
        formantGain = 0.13 * L + 0.8;

        vibratoPhase += dt * (4.75 + 0.22 * w1 + 0.42 * w2);
        vibratoPhase -= std::floor (vibratoPhase);

        // Starts 105 ms after the attack and is complete at 200 ms. A seated mute makes e zero,
        // which switches the settled tone's corrections off.
        settle += (Smoothstep ((attackClock - 0.105) / 0.095) - settle) * openingFollowCoef;
        const double e = settle * (1.0 - mutePosition);
        // Both are zero at a breath of 0.6: 0.4 gives soft 0.5, and 0.74 gives loud 0.5.
        const double soft = std::clamp ((0.6 - P) / 0.4, 0.0, 1.0);
        const double loud = std::clamp ((P - 0.6) / 0.28, 0.0, 1.0);
        const double V = registerPosition;
        tiltWeight = 0.6 + e * (0.2 * loud - 0.49 * soft + 0.01);
        // The cube keeps moderate playing dark: before settling and without damping, b = 0.5 gives
        // 2020 Hz and b = 1 gives 10070 Hz.
        const double brightHz = (1.0 + e * (V * (0.34 + 0.25 * soft - 0.1 * loud) + 0.07 * loud - 0.055 * soft - 0.55))
                                * (870.0 + 9200.0 * b * b * b * highDamping);
        brightnessCoef = LowPass (brightHz, sampleRate);
        jetNoiseGain = 4.6 * (1.0 - (0.22 * soft + 0.1) * e);
        toneGain = (1.0 + e * (0.42 * (0.5 - L) - 0.15 * loud * (1.0 - V) - 0.14 * soft * (1.0 + V) - 0.27 * V + 0.4))
                   / (0.21 * P + 0.92 * L + 0.64);

        // Vibrato waits 100 ms after the attack and reaches its depth about 320 ms later, smoothed
        // so that a moved depth does not jump.
        vibratoLevel += (Smoothstep ((attackClock - 0.1) / 0.32) * vibratoDepth - vibratoLevel) * vibratoDepthCoef;
        vibratoSwing = std::sin (twoPi * vibratoPhase) * vibratoLevel;
        breathMultiplier = 1.0 + 0.11 * strength * T + 0.038 * w2 + 0.035 * vibratoSwing;
        delayDepth = 1.95 * b + 0.22;

        // The 0.42 matches the 42 cents of SoloTrumpet::vibratoCents; change them together.
        return pitch - 0.06 * (1.0 - strength) * T + 0.42 * vibratoSwing + 0.009 * w1 + 0.005 * w2;
    }

    void TrumpetVoice::RetuneBore (double f)
    {
        const double fs = sampleRate;
        // 0 at 185 Hz and below, 1 from 930 Hz up.
        registerPosition = std::clamp ((f - 185.0) / 745.0, 0.0, 1.0);
        flowScale = (385.0 / (f + 115.0)) * fs * 0.00018;
        // Leaves notes up to 410 Hz alone and halves the brightness range near 1319 Hz.
        highDamping = 1.0 / (1.0 + 0.0011 * std::max (f - 410.0, 0.0));
        followerCoef = 1.0 - std::exp (-0.97 * twoPi * f / fs);
        TuneLips (0.879, f);
        SetValvedBore (f, PartialSpacing (f, 0.22, 1.7, 3.4), 0.74, 0.4, valves.highModeGain, 0.0135, 1820.0, 760.0);
    }

    void TrumpetVoice::ClearForNote()
    {
        // A new note starts with the mute already where it is going, without the 25 ms travel.
        mutePosition = muteTarget;
        muteCavity.Clear();
        muteFormant.Clear();
        muteBand.Clear();
        muteLow = 0.0;
        settle = 0.0;
        tiltWeight = 0.6;
        transientWeight = 0.9;
        transientDecay = std::exp (-dt / 0.05);
        // Equals 1 - 0.9, the target ControlUpdate computes for a full transient, so the attack
        // starts without a drift.
        attackShape = 0.1;
        opening = accent = 0.0;
        formant1 = formant2 = tiltLow = 0.0;
        std::fill (std::begin (delayRing), std::end (delayRing), 0.0f);
        delayIndex = 0;
        slowA = slowB = fastA = fastB = 0.0;
    }

    void TrumpetVoice::Stroke (double, double s, double, bool)
    {
        transient = std::max (transient, 1.0);
        // A harder stroke has a shorter transient: 55 ms at s = 0, 33 ms at 0.5 and 11 ms at 1. dt
        // is the control step because ControlUpdate applies the decay.
        transientDecay = std::exp (-dt / (0.055 - 0.044 * s));
    }

    // A pick's attack of strength sigma: a strong one restarts the attack's clock.
    void TrumpetVoice::PickStroke (double sigma, double s, bool, const BrassNoteInput&)
    {
        // Restarting the clock also sends the settled tone and the vibrato back to their waiting
        // time; a weaker pick only lifts the transient.
        if (sigma > 0.6)
            attackClock = 0.0;
        transient = std::max (transient, sigma);
        transientDecay = std::exp (-dt / (0.055 - 0.044 * s));
    }

    void TrumpetVoice::Accent (double s, double level, bool sounding)
    {
        if (! sounding)
        {
            // Weight and attackShape add up to 1, so the shape again starts on its target. The
            // breath and opening get a head start, larger for a harder attack.
            transientWeight = 0.65 - 0.39 * s;
            breathFollower = 0.85 * s * level;
            attackShape = 0.39 * s + 0.35;
            opening = 0.72 * s;
        }
        else
            transientWeight = 0.4 * s + 0.16;
        accent = s * level;
    }
}
