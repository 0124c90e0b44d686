/*
 * Synthesises one saxophone voice sample by sample as a reed coupled to a bank of resonant modes.
 * RenderSample runs the breath envelope, solves reed, flow and mode pressure together, and sends
 * flow and pressure through a bore kernel, a low-pass, a comb and a shelf to the output. Slower
 * work is split off: UpdateControl derives pitch, gains and ramps once per control tick, and
 * RefreshKernel checks the bore kernel every 32 rendered samples. Both compare against cached
 * inputs and skip costly recomputation while little has changed. Prepare has to come first, as the
 * smoothing coefficients depend on the sample rate; FreshAttack starts a note from silence.
 */
#include "instruments/reeds/SaxVoice.h"
#include "instruments/brass/BrassMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace reeds
{
    namespace
    {
        // Works as a wrap, also for negative indices, as long as the ring size is a power of two.
        constexpr int32_t ringMask = SaxVoice::ringSize - 1;
        constexpr int32_t taps = SaxInstrument::kernelTaps;

        double Clamp01 (double x) { return std::clamp (x, 0.0, 1.0); }
        double DynamicFraction (double J) { return LevelFraction (J); }
    }

    // Step of a one-pole smoother with this time constant: 11 ms at 48000 Hz gives 1 -
    // exp(-1/528), about 0.0019 per sample.
    double SaxVoice::Coefficient (double seconds) const { return 1.0 - std::exp (-1.0 / (seconds * fs)); }
    double SaxVoice::CoefficientHz (double hz) const { return Coefficient (1.0 / (2.0 * M_PI * hz)); }

    double SaxVoice::Weight (int32_t id) const
    {
        switch (id)
        {
            case SaxInstrument::baritone: return baritoneWeight;
            case SaxInstrument::alto: return altoWeight;
            case SaxInstrument::soprano: return sopranoWeight;
            // The tenor has no stored weight; it takes whatever the other three leave.
            default: return TenorWeight();
        }
    }

    // Weighted mean of one record field, so that parameters slide while the instrument changes
    // instead of jumping.
    double SaxVoice::Mixed (double SaxInstrument::*field) const
    {
        double sum = 0.0;
        for (int32_t id = 0; id < SaxInstrument::count; ++id)
        {
            const double w = Weight (id);
            if (w != 0.0)
                sum += w * (SaxInstrument::Get (id).*field);
        }
        return sum;
    }

    // Jaw pressure shifts the dynamic: breath level 0.6 with jaw 0.8 gives 0.69.
    double SaxVoice::EffectiveDynamic() const { return Clamp01 (s.breathLevel + 0.3 * (jaw - 0.5)); }

    // Linear up to 0.76, then bends towards 0.98 without reaching it. The slope is 1 at the joint,
    // so there is no kink; an input of 0.98 gives 0.87.
    double SaxVoice::SoftClip (double o)
    {
        const double magnitude = std::abs (o);
        if (magnitude <= 0.76)
            return o;
        const double x = magnitude - 0.76;
        return std::copysign (0.76 + 0.22 * x / (x + 0.22), o);
    }

    // A 32-bit xorshift scaled to the range between -1 and 1. A state of 0 would stay 0 for good,
    // so the seed must not be 0.
    double SaxVoice::White()
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return noise * (1.0 / 2147483648.0) - 1.0;
    }

    void SaxVoice::Prepare (int32_t slot, double rate)
    {
        instrument = SaxInstrument::tenor;
        baritoneWeight = altoWeight = sopranoWeight = 0.0;
        fs = rate;
        inverseFs = 1.0 / rate;
        cSwell = Coefficient (0.011);
        cRelease = Coefficient (0.033);
        cGlide = Coefficient (0.0055);
        cJaw = Coefficient (0.018);
        cClosure = Coefficient (0.0032);
        cHissLow = CoefficientHz (1080.0);
        cHissHigh = CoefficientHz (6200.0);
        cWander23 = Coefficient (0.023);
        cChiff = Coefficient (0.0025);
        cTongueNoise = Coefficient (0.014);
        cWander80 = Coefficient (0.08);
        cFast6 = Coefficient (0.006);
        // These gains bring the smoothed noises to about unit variance. White noise has variance
        // 1/3, and a one-pole of time constant t leaves about 1/(6 * t * fs) of it; for the 23 ms
        // and 80 ms smoothers in series, t becomes their sum, 0.103.
        wanderGainA = std::sqrt (6.0 * fs * 0.103);
        wanderGainB = std::sqrt (6.0 * fs * 0.006);
        wanderGainC = std::sqrt (6.0 * fs * 0.023 * 0.103 / 0.08);
        cSmooth4 = Coefficient (0.004);
        cSmooth18 = Coefficient (0.018);
        cBand460 = CoefficientHz (460.0);
        cBand1900 = CoefficientHz (1900.0);
        cTurbulence = CoefficientHz (420.0);
        turbulenceNormaliser = std::sqrt (3.0 * (2.0 - cTurbulence) / cTurbulence);
        cTurbulenceColour = CoefficientHz (1900.0);
        // Filtered noise gets weaker as the rate rises, because the same power spreads over a
        // wider band; at 96000 Hz this makes up a factor of 1.41.
        rateScale = std::sqrt (fs / 48000.0);
        // Computed for steps of 32 samples, because these two averages advance in UpdateControl
        // and not per sample.
        breathAverageRate = 1.0 - std::exp (-32.0 / (0.11 * fs));
        pitchAverageRate = 1.0 - std::exp (-32.0 / (0.14 * fs));
        radiation.Prepare (rate);

        breath = 0.65;
        embouchure = 0.5;
        tongue = 0.55;
        crescendo = 0.0;
        vibrato = 0.3;
        // Each slot gets its own noise seed and, below, its own vibrato phase, so voices playing
        // together do not move in step. The seeds of slots 0 to 7 are distinct and not 0.
        noise = 8638353u - 1640531527u * (uint32_t) slot;
        const double phase = 0.38196601125 * slot;
        vibratoPhase = phase - std::floor (phase);
        targetPitch = pitch = pitchAverage = 58.0;
        breathAverage = 0.0;
        swellStep = releaseTime = noteAge = accentAge = accentStrength = 0.0;
        jaw = 0.5;
        octaveKey = 0.0;
        f0 = 220.0;
        Reset();
    }

    // Clears the signal state and the cached keys, so the next updates recompute. Controls, pitch,
    // instrument weights and noise state survive. RenderSample also calls this itself when a
    // release has run out.
    void SaxVoice::Reset()
    {
        s = Signal();
        breathAverage = 0.0;
        pitchCorrection = 0.0;
        std::memset (flowRing, 0, sizeof (flowRing));
        std::memset (pressureRing, 0, sizeof (pressureRing));
        std::memset (combRing, 0, sizeof (combRing));
        std::fill (&tables[0][0], &tables[0][0] + 2 * taps, Tap());
        std::fill (std::begin (combTaps), std::end (combTaps), CombTap());
        radiation.Clear();
        sounding = false;
        accentFlag = false;
        tickCounter = 0;
    }

    // The pitch jumps to its target without a glide, and the swell and breath level are advanced
    // by the time since the pick, so a late-detected note does not start from nothing.
    void SaxVoice::FreshAttack (double strike, double pickStrength, double pickBrightness, double pickAge,
                                double closure)
    {
        pitch = targetPitch;
        noteAge = 0.0;
        pitchCorrection = 0.0;
        breathAverage = 0.0;
        // With a 6 ms swell and a pick 4 ms old, the swell starts at 0.67 times the pick strength.
        // It is set before UpdateControl, which reads it.
        s.swell = std::min (pickAge * fs * swellStep, 1.0) * pickStrength;
        UpdateControl (true);
        const double U = std::sqrt (breath) * (0.09 * strike + 0.028);
        // Pushes the first mode directly so that the oscillation does not have to grow out of
        // noise. The second mode is pushed according to the pick's strength and brightness.
        s.modes[0].band += 1.5 * U;
        s.modes[0].low -= U;
        s.modes[1].band += (0.64 * pickBrightness + 0.18) * U * pickStrength;
        s.reedClosure = std::max (s.reedClosure, 0.9 * closure);
        // The pick stands in for the tongue: at full pick strength no tongue noise is left.
        s.tongueNoise = std::sqrt (breath) * (0.6 * tongue * strike + 0.12) * (1.0 - pickStrength);
        // The maximum keeps a voice that is still ringing from dropping in level.
        s.breathLevel = std::max (s.breathLevel, std::min (pickAge * pickStrength / 0.018, breath * s.swell));
    }

    // Runs once per control tick and once from FreshAttack, where start forces the modes to be
    // retuned whatever the cache holds.
    void SaxVoice::UpdateControl (bool start)
    {
        const double T = controlPeriod * inverseFs;
        const double J = EffectiveDynamic();
        const double b = s.breathLevel;

        // speak rises between 50 and 180 ms of the note, settle between 145 and 290 ms. Onset
        // effects are scaled by 1 - settle, sustained ones by settle.
        s.speak = Smoothstep ((noteAge - 0.05) / 0.13);
        s.settle = Smoothstep ((noteAge - 0.145) / 0.145);
        const double settle = s.settle;

        // One step covers 32 samples of glide; the cap at 1 prevents overshoot at low sample
        // rates.
        pitch += (targetPitch - pitch) * std::min (32.0 * cGlide, 1.0);

        // Weights move linearly and need 18 ms for a full change. The clamp lands exactly on 0 or
        // 1, which the exact comparisons of weights below depend on.
        const double step = T / 0.018;
        auto approach = [step] (double& w, bool on)
        {
            const double target = on ? 1.0 : 0.0;
            w += std::clamp (target - w, -step, step);
        };
        approach (baritoneWeight, instrument == SaxInstrument::baritone);
        approach (altoWeight, instrument == SaxInstrument::alto);
        approach (sopranoWeight, instrument == SaxInstrument::soprano);

        s.tongueFactor = 1.0 + 1.35 * (tongue - 0.55) * (altoWeight + sopranoWeight);
        const double a = altoWeight * settle, so = sopranoWeight * settle;
        s.turbGain = 1.0 + so * (4.55 * b - 1.2) + a * (0.5 * (1.0 - b) + 1.65);
        s.turbAltoGain = a * (0.55 * (1.0 - b) + 0.5) + so * (0.42 * (1.0 - b) + 0.38);
        s.turbScale = 1.0 + so * (1.3 * b - 0.82);

        // Vibrato starts later on louder notes: at breath level 0.5 it fades in from 0.905 s and
        // is complete 0.85 s after that.
        const double vo = Clamp01 ((noteAge - (0.72 + 0.37 * b)) / 0.85);
        // 0 from pitch 55 upwards and 1 from 46 downwards, scaled by the baritone's share.
        const double Rb = Smoothstep ((55.0 - pitch) / 9.0) * baritoneWeight;

        // Time in seconds for the tone to speak, before the instrument's scale: 64 ms at breath 0,
        // 32 ms at breath 1.
        double ts = (1.0 - 0.52 * Rb) * Mixed (&SaxInstrument::speakScale) * (0.064 - 0.032 * Clamp01 (breath));
        double boost = 1.0;
        // Low, soft soprano notes speak more slowly and get a temporary boost. F1 reaches 1 at
        // 0.555 s, so the boost is back at 1 before this branch ends at 0.56 s.
        if (sopranoWeight > 0.0 && noteAge < 0.56)
        {
            const double aP = Clamp01 ((noteAge - 0.09) / 0.095);
            const double aQ = Clamp01 ((67.0 - pitch) / 9.0);
            const double F0 = Clamp01 ((0.83 - breath) / 0.63);
            const double F1 = Clamp01 ((noteAge - 0.245) / 0.31);
            ts += sopranoWeight * (0.022 * (1.0 - breath) + 0.01 + aQ * (0.045 * F0 + 0.016));
            boost += s.swell * sopranoWeight * 1.9 * aQ * aQ * aQ * F0 * F0 * Smoothstep (aP) * (1.0 - Smoothstep (F1));
        }
        const double floor = 0.1 * b + 0.035;
        s.speakGain = boost * (floor + (1.0 - floor) * Smoothstep ((noteAge - 0.007 + 0.004 * Rb) / ts));

        const double t = accentAge, A = accentStrength;
        // An accent first pushes the blow up, holding until 50 ms before it decays, then lets it
        // sag between roughly 90 and 400 ms. The push shrinks with level: its factor is 0.76 at b
        // = 0.25 and 0.22 at b = 1.
        const double spike = (1.0 - std::exp (-t / 0.018)) * std::exp (-std::max (t - 0.05, 0.0) / 0.09);
        const double dip = Clamp01 ((t - 0.09) / 0.22) * std::exp (-std::max (t - 0.4, 0.0) / 0.65);
        s.blow = std::clamp (b * (1.0 + A * ((0.94 - 0.72 * b) * spike - 0.27 * b * dip)), 0.0, 1.04);

        NoteGesture gesture;
        // An accent of strength 1 starts 0.426 semitones flat and recovers mostly within the first
        // tenths of a second.
        gesture.pitchOffset = -A * (0.4 * std::exp (-t / 0.055) + 0.026 * std::exp (-t / 0.2));
        for (int32_t id = 0; id < SaxInstrument::count; ++id)
        {
            const double w = Weight (id);
            if (w > 0.0)
                AccumulateNoteGesture (gesture, SaxInstrument::Get (id), w, breath, pitch, noteAge, t, A);
        }

        const double refPitch = Mixed (&SaxInstrument::refPitch);
        const double rp = Clamp01 ((pitch - refPitch + 4.35) / 18.0);
        const double rate = 3.89 + 0.24 * rp + 0.12 * b + 0.11 * vo + 0.1 * (jaw - 0.5) + gesture.rateOffset;
        vibratoPhase += rate * T;
        vibratoPhase -= std::floor (vibratoPhase);
        const double sine = std::sin (2.0 * M_PI * vibratoPhase);
        // The second term equals 0.1 * cos of twice the phase, a second harmonic that makes the
        // vibrato slightly asymmetric.
        s.vib = (0.94 * sine + 0.1 * (1.0 - 2.0 * sine * sine)) * Smoothstep (vo) * vibrato;

        const double wA0 = wanderGainA * s.wander80;
        const double vd = std::min (vibrato / 0.3, 1.0);
        // Played pitch in semitones. Before the note settles, random wander dominates; afterwards
        // vibrato and a wander that shrinks with low vibrato take over.
        const double p = pitch + gesture.pitchOffset + (0.255 + 0.21 * rp) * s.vib * gesture.depthScale
                         + (0.028 - 0.022 * b) * settle * vd * std::clamp (wA0, -2.0, 2.0) * gesture.depthScale
                         + (1.0 - settle) * (0.042 * std::clamp (21.0 * s.slow, -1.0, 1.0)
                                             + 0.025 * s.speak * std::clamp (wA0, -2.3, 2.3));
        f0 = 440.0 * std::exp2 ((p - 69.0) / 12.0);

        breathAverage += (b - breathAverage) * breathAverageRate;
        pitchAverage += (targetPitch - pitchAverage) * pitchAverageRate;
        // Fast pitch and breath changes show up as the distance from a slow average: a target 0.2
        // semitones above its average already reaches the limit of 0.8.
        const double pm = std::clamp (4.0 * (targetPitch - pitchAverage), -0.8, 0.8);
        const double bm = std::clamp (2.0 * (b - breathAverage), -0.4, 0.4);
        const double w2 = std::clamp (wA0, -2.0, 2.0);
        const double w3 = std::clamp (s.smooth18, -2.0, 2.0);
        const double cs = 0.72 * vd + 0.28;
        // tanh keeps the colour within 1.45 either way, however many of the movements add up.
        s.reedColour = 1.45 * settle * std::tanh ((pm + 3.4 * s.vib + (0.22 * w2 + 0.32 * w3) * cs + bm) / 1.45);
        const double sm = settle * std::clamp ((0.86 * w2 + 0.12 * w3) * cs + 1.4 * bm, -1.65, 1.65);

        // Update has to run before RenderSample calls Process, which it does while the weight is
        // above 0. Once the weight is back at 0, the radiation is cleared so that no old tail
        // returns later.
        if (baritoneWeight != 0.0)
        {
            SaxRadiation::Controls controls;
            controls.f0 = f0;
            controls.pitch = pitch;
            controls.dynamic = J;
            controls.tongue = tongue;
            controls.noteAge = noteAge;
            controls.accentAge = t;
            controls.accentStrength = A;
            controls.lowBaritone = Rb;
            controls.weight = baritoneWeight;
            radiation.Update (controls);
        }
        else if (radiation.Active())
            radiation.Clear();

        // Ramps that RenderSample adds per sample; after 32 of them each value arrives at its
        // target.
        s.combIncrement = (s.reedColour - s.combGain) / 32.0;
        s.shelfHighIncrement = (1.0 - 0.055 * settle + 0.245 * sm - s.shelfHigh) / 32.0;
        s.shelfOverallIncrement = (1.0 + (0.044 - 0.02 * J) * sm - s.shelfOverall) / 32.0;

        const double weights[3] = { baritoneWeight, altoWeight, sopranoWeight };
        // The comb is rebuilt only past these tolerances, 0.33 Hz at 220 Hz for example. Weights
        // must match exactly, so a running instrument change rebuilds it each tick.
        if (! (std::equal (weights, weights + 3, s.combWeights) && std::abs (f0 - s.combF0) < 0.0015 * f0
               && std::abs (pitch - s.combPitch) < 0.022 && std::abs (J - s.combDynamic) < 0.005))
        {
            s.combF0 = f0;
            s.combPitch = pitch;
            s.combDynamic = J;
            std::copy (weights, weights + 3, s.combWeights);
            ComputeComb (J);
        }

        // The modes are tuned above f0 by an offset in cents plus the correction from the
        // intonation lock: 24.4 cents at 220 Hz before correction. f0 itself stays uncorrected, as
        // the lock measures against it.
        const double tuned = p + (2.0 + 0.102 * f0 + pitchCorrection) / 100.0;
        if (start || ! std::equal (weights, weights + 3, s.modeWeights) || std::abs (tuned - s.modePitch) > 0.004
            || std::abs (jaw - s.modeJaw) > 0.003)
        {
            s.modePitch = tuned;
            s.modeJaw = jaw;
            std::copy (weights, weights + 3, s.modeWeights);
            // Opens over the first 0.3 semitones above the reference pitch and sets the gain of
            // the sub-mode in ComputeModes.
            octaveKey = Clamp01 ((pitch - refPitch) / 0.3);
            ComputeModes (tuned);
        }

        const double m = 0.035 * s.vib + 0.26 * (jaw - 0.5) + s.blow;
        // Divides the reed position ahead of the saturator, so a smaller value means more drive: m
        // = 0 gives 0.46, m = 0.5 gives 0.30 and m = 1 or more gives 0.14, before the vibrato
        // factor.
        s.outputNormaliser = (1.0 - 0.11 * settle * s.vib) * (m < 0.0 ? 0.46 : 0.46 - 0.32 * std::min (m, 1.0));
        s.hissGain = 1.0 + 0.35 * Clamp01 ((pitch - refPitch + 11.35) / 20.0);
    }

    void SaxVoice::ComputeComb (double J)
    {
        ++combComputations;
        s.shelfCoefficient = 1.0 - std::exp (-2.0 * M_PI * std::min (0.28 * fs, 3.35 * f0) / fs);
        double profile[SaxInstrument::combValues] = {};
        for (int32_t id = 0; id < SaxInstrument::count; ++id)
        {
            const double w = Weight (id);
            if (w > 0.0)
                AccumulateCombProfile (profile, SaxInstrument::Get (id), w, pitch, J);
        }
        // Spreads 32 taps over one period, capped to bound the delays. At 48000 Hz and 220 Hz the
        // spacing is 6.82 samples, so tap 1 reads delays 6 and 7 with shares 0.18 and 0.82.
        const double spacing = std::min (fs / f0, 4094.0) / 32.0;
        for (int32_t j = 0; j < 32; ++j)
        {
            const double position = j * spacing;
            const int32_t D = (int32_t) position;
            const double phi = position - D;
            // The profile is mirrored: taps 1 and 31 share a value, and index 16 is the highest
            // one read.
            const double v = profile[std::min (j, 32 - j)];
            combTaps[j] = { D, (float) (v * (1.0 - phi)), (float) (v * phi) };
        }
    }

    void SaxVoice::ComputeModes (double tunedPitch)
    {
        ++modeComputations;
        const double fm = 440.0 * std::exp2 ((tunedPitch - 69.0) / 12.0);
        for (int32_t n = 1; n <= 10; ++n)
        {
            auto& mode = s.modes[n - 1];
            const double frequency = n * fm;
            // The cap keeps the tangent finite near half the sample rate; a mode at or above the
            // cap also gets D = 0 below and adds no pressure.
            mode.g = std::tan (M_PI * std::min (frequency / fs, 0.43));
            const double Q = 20.0 * std::sqrt ((double) n);
            mode.A = 1.0 / ((1.0 / Q + mode.g) * mode.g + 1.0);
            mode.B = mode.A * mode.g;
            // Higher modes are weaker: 1.3 for the first, about 0.51 for the second.
            mode.D = frequency < 0.43 * fs ? 26.0 / ((1.0 + 0.72 * (n - 1) + 0.08 * (n - 1) * (n - 1)) * Q) : 0.0;
        }
        // An eleventh mode a little above half the fundamental, silent while octaveKey is 0.
        auto& low = s.modes[10];
        low.g = std::tan (M_PI * std::min (0.547 * fm / fs, 0.43));
        low.A = 1.0 / ((0.20833333333333334 + low.g) * low.g + 1.0);
        low.B = low.A * low.g;
        low.D = 0.547 * fm < 0.43 * fs ? octaveKey * 1.15 / 4.8 : 0.0;
        // The pressure that one unit of flow causes within the same sample. The reed equation
        // relies on it, so it must be recomputed together with B and D.
        s.Z0 = 0.0;
        for (const auto& mode : s.modes)
            s.Z0 += mode.B * mode.D;
        const double reed = Mixed (&SaxInstrument::reedFrequencyBase) + Mixed (&SaxInstrument::reedFrequencySlope) * jaw;
        // Tuning coefficient for the two-step reed oscillator in RenderSample.
        s.omega = 2.0 * std::sin (M_PI * reed / fs);
        s.openingScale = Mixed (&SaxInstrument::openingBase) + 0.12 * (1.0 - jaw);
        // Turns a difference between samples into a slope per period, which makes it independent
        // of sample rate and pitch.
        s.slopeScale = 0.48 * fs / f0;
    }

    void SaxVoice::RefreshKernel()
    {
        const double J = EffectiveDynamic();
        const double Rb = Smoothstep ((55.0 - pitch) / 9.0) * baritoneWeight;
        const double t = accentAge;
        // g drives the slow change into the sustained sound and h the quicker one out of the
        // attack. At J = 0.5, away from the low baritone, h runs from 75 ms for 0.27 s and g from
        // 0.41 s for 1.3 s.
        const double g = Clamp01 ((t - (0.12 * J + 0.24) * Rb - (0.115 * J + 0.35)) / (0.06 * Rb + 0.6 * J + 1.0));
        const double h = Clamp01 ((t - 0.038 * Rb - 0.075) / (0.042 * Rb + 0.073 * (1.0 - J) + 0.235));
        double l0 = 0.92 * Smoothstep (g) + 0.08 * g * (2.0 - g);
        double l1 = Smoothstep (h);
        if (altoWeight > 0.0 || sopranoWeight > 0.0)
        {
            // The alto and soprano follow their own timings; own is the share left for baritone
            // and tenor.
            const double own = 1.0 - altoWeight - sopranoWeight;
            double mixed0 = own * l0, mixed1 = own * l1;
            for (int32_t id : { SaxInstrument::alto, SaxInstrument::soprano })
            {
                const double w = Weight (id);
                if (w <= 0.0)
                    continue;
                double abc[3];
                RegisterTiming (abc, SaxInstrument::Get (id), pitch, J);
                mixed0 += w * Smoothstep ((t - abc[0]) / abc[1]);
                mixed1 += w * Smoothstep ((t - 0.05) / abc[2]);
            }
            l0 = mixed0;
            l1 = mixed1;
        }
        const double U = Clamp01 (accentStrength * s.tongueFactor);
        // Shares of the attack, transition and sustained kernels, which add up to 1: l1 = 0.25, l0
        // = 0 and U = 0.8 give 0.6, 0.2 and 0.2. Without an accent the sustained kernel is used
        // alone.
        const double x = (1.0 - l1) * U;
        const double y = l1 * (1.0 - l0) * U;
        const double z = 1.0 - x - y;

        const double weights[3] = { baritoneWeight, altoWeight, sopranoWeight };
        // Has to be read before kernelF0 is overwritten, because it selects the crossfade at the
        // end.
        const bool afterReset = s.kernelF0 == -999.0;
        if (std::equal (weights, weights + 3, s.kernelWeights) && std::abs (pitch - s.kernelPitch) < 0.01
            && std::abs (f0 - s.kernelF0) < 0.0008 * f0 && std::abs (J - s.kernelDynamic) < 0.003
            && std::abs (x - s.kernelAttack) < 0.0025 && std::abs (y - s.kernelTransition) < 0.0025)
            return;
        s.kernelPitch = pitch;
        s.kernelF0 = f0;
        s.kernelDynamic = J;
        s.kernelAttack = x;
        s.kernelTransition = y;
        std::copy (weights, weights + 3, s.kernelWeights);

        float kernel[2 * taps] = {};
        const bool upper = J >= 0.55;
        const double fraction = DynamicFraction (J);
        for (int32_t id = 0; id < SaxInstrument::count; ++id)
        {
            const double w = Weight (id);
            if (w > 0.0)
                AccumulateBoreKernel (kernel, SaxInstrument::Get (id), upper, x, y, z, pitch, fraction, w);
        }

        // Writes into the other table and leaves the old one intact for the crossfade. That lasts
        // 32 samples, the distance between refreshes, so a table is no longer being read when its
        // turn comes again.
        s.currentTable ^= 1;
        const double spacing = std::min (fs / f0, 4094.0) / taps;
        for (int32_t i = 0; i < taps; ++i)
        {
            // Each tap falls between two samples and is split linearly over them. The kernel
            // interleaves flow and pressure gains, hence w[0] and w[1] for flow, w[2] and w[3] for
            // pressure.
            const double position = i * spacing;
            auto& tap = tables[s.currentTable][i];
            tap.delay = (int32_t) position;
            const double phi = position - tap.delay;
            tap.w[0] = (float) (kernel[2 * i] * (1.0 - phi));
            tap.w[1] = (float) (kernel[2 * i] * phi);
            tap.w[2] = (float) (kernel[2 * i + 1] * (1.0 - phi));
            tap.w[3] = (float) (kernel[2 * i + 1] * phi);
        }

        constexpr double pi = 3.14159265358979;
        // The cutoff follows the note up to about 332 Hz, where 22 * f0 reaches 7300: at 220 Hz it
        // is 4840 Hz, unless the sample rate limits it first.
        const double fc = std::min ({ 0.36 * fs, 22.0 * f0, 7300.0 });
        const double K = std::tan (pi * fc / fs);
        const double n = 1.0 / (1.0 + 1.41421356237 * K + K * K);
        s.boreB0 = K * K * n;
        s.boreA1 = 2.0 * (K * K - 1.0) * n;
        s.boreA2 = (1.0 - 1.41421356237 * K + K * K) * n;

        // After a reset the other table holds no gains, so fading from it would soften the attack;
        // the new table applies at once.
        s.crossfade = afterReset ? 0 : 32;
    }

    float SaxVoice::RenderSample (double pickExcitation, double pickTransient)
    {
        // 1. Envelope.
        if (held)
        {
            // The swell is a linear ramp that scales the breath; breathLevel follows the product
            // with an 11 ms smoother.
            s.swell = std::min (s.swell + swellStep, 1.0);
            s.breathLevel += (s.swell * breath - s.breathLevel) * cSwell;
            noteAge += inverseFs;
            accentAge += inverseFs;
        }
        else if (sounding)
        {
            releaseTime += inverseFs;
            if (releaseTime > resetTime)
            {
                // The release is over: the voice goes silent and from here on returns just the
                // direct pick signal, as an idle voice does.
                Reset();
                return (float) (pickGain * pickExcitation);
            }
            s.breathLevel -= s.breathLevel * cRelease;
        }
        else
            return (float) (pickGain * pickExcitation);

        // 2. Slow controls.
        jaw += (embouchure - jaw) * cJaw;
        // Both attack effects die away by themselves, the closure within a few milliseconds and
        // the tongue noise with a 14 ms constant.
        s.reedClosure = brass::Decayed (s.reedClosure - s.reedClosure * cClosure);
        s.tongueNoise = brass::Decayed (s.tongueNoise - s.tongueNoise * cTongueNoise);

        // 3. Control tick.
        if (tickCounter == 0)
            UpdateControl (false);
        tickCounter = (tickCounter + 1) % controlPeriod;

        // 4. Noise sources.
        const double w = White();
        // The noise bands below are filtered from one random draw per sample, so they are
        // correlated.
        s.slow += (w - s.slow) * cWander23;
        s.wander80 += (s.slow - s.wander80) * cWander80;
        s.fast6 += (w - s.fast6) * cFast6;
        const double wA = std::clamp (wanderGainA * s.wander80, -2.3, 2.3);
        s.smooth4 += ((s.fast6 - s.wander80) * wanderGainB - s.smooth4) * cSmooth4;
        const double wB = std::clamp (s.smooth4, -2.4, 2.4);
        s.smooth18 += ((s.slow - s.wander80) * wanderGainC - s.smooth18) * cSmooth18;
        const double wC = 0.085 * std::clamp (s.smooth18, -2.2, 2.2);
        s.hissLow += (w - s.hissLow) * cHissLow;
        s.hissHigh += (w - s.hissHigh) * cHissHigh;
        // The difference of two low-passes is a band, here roughly 1080 to 6200 Hz.
        const double hi = s.hissHigh - s.hissLow;
        s.band460 += (s.hissLow - s.band460) * cBand460;
        s.band1900 += ((s.hissLow - s.band460) - s.band1900) * cBand1900;
        const double bnd = s.band1900;
        s.turbulence += (w - s.turbulence) * cTurbulence;
        const double m2 = s.turbulence;
        // Turbulence needs moving air: it scales with the flow up to about 0.14. The previous
        // sample's flow is used because this sample's is not solved yet.
        const double tn = std::clamp (turbulenceNormaliser * m2, -2.8, 2.8) * std::min (7.0 * std::abs (s.previousFlow), 1.0)
                          * s.turbGain;

        // 5. Breath noise.
        const double breathLevel = s.breathLevel;
        const double settle = s.settle, speak = s.speak;
        // Fades the drive out below a breath level of 1/16, so the reed stops without a step.
        const double aZ = std::min (16.0 * breathLevel, 1.0);
        const double nb = (0.68 * wA + 0.32 * wB) * (1.0 - settle) * speak * aZ + 0.32 * settle * wA;

        // 6. Mode history.
        double pHistory = 0.0;
        for (auto& mode : s.modes)
        {
            // H is the part of the mode's output fixed by its past. Step 10 adds the part due to
            // the new flow, which is how the reed equation can be solved without a delay.
            mode.H = mode.A * mode.band - mode.B * mode.low;
            pHistory += mode.D * mode.H;
        }

        // 7. Drive pressure.
        const double P = (0.415 * s.blow + 0.429) * aZ * (1.0 + 0.13 * (1.0 - settle) * s.slow)
                         + 0.013 * (1.0 - settle) * breathLevel * hi + 0.038 * pickTransient
                         + (0.014 * breathLevel + 0.012) * breathLevel * nb + 0.014 * settle * breathLevel * s.vib
                         + 0.01 * s.blow * tn;

        // 8. Reed.
        s.v += s.omega * (s.p - P + 1.0 - s.y - s.reedDamping * s.v);
        // Uses the velocity just updated, not the old one; this order keeps the oscillator stable.
        s.y += s.omega * s.v;
        // A reed pressed past closed gives no opening rather than a negative one.
        const double E = std::max (s.y, 0.0) * s.openingScale * (1.0 - s.reedClosure);

        // 9. Flow against the bore's instantaneous impedance.
        const double delta = P - pHistory;
        const double a = E * s.Z0;
        // Closed solution of u = E * sqrt(P - p) with p = Z0 * u + pHistory, keeping the sign of
        // delta. E = 0.5, Z0 = 1 and delta = 0.5 give u = 0.5 / (1.5 + 0.5) = 0.25. The small
        // constant avoids 0/0 when both terms vanish.
        const double u = 2.0 * E * delta / (std::sqrt (a * a + 4.0 * std::abs (delta)) + a + 1e-12);
        s.p = s.Z0 * u + pHistory;

        // 10. Modes.
        double mode1 = 0.0;
        for (int32_t k = 0; k < modeCount; ++k)
        {
            auto& mode = s.modes[k];
            const double band = mode.B * u + mode.H;
            mode.low += 2.0 * mode.g * band;
            mode.band = 2.0 * band - mode.band;
            if (k == 0)
                mode1 = band;
        }

        // 11. Intonation lock.
        s.lockCounter += 1.0;
        // Measures the period between rising zero crossings of the first mode.
        if (mode1 > 0.0 && s.previousMode1 <= 0.0)
        {
            // Time since the crossing as a fraction of a sample: values of -1 and then 3 give
            // 0.75.
            const double frac = mode1 / (mode1 - s.previousMode1 + 1e-18);
            // The correction holds still during releases, very soft breath and glides, where the
            // measured period does not represent the target.
            if (held && breathLevel > 0.035 && std::abs (targetPitch - pitch) < 0.04)
            {
                const double period = s.lockCounter + s.lockFraction - frac;
                const double r = period * f0 / fs;
                // Implausible periods are ignored. r = 1.01 means a flat note and raises the
                // correction by 2.25 cents; the total stays within 75 cents either way.
                if (r > 0.92 && r < 1.08)
                    pitchCorrection = std::clamp (pitchCorrection + (r - 1.0) * 225.06042, -75.0, 75.0);
            }
            s.lockFraction = frac;
            s.lockCounter = 0.0;
        }
        s.previousMode1 = mode1;

        // 12. Reed motion.
        double q = (s.y - 0.02 * nb - 0.031 * s.blow * tn)
                   / ((1.0 - (1.0 - settle) * speak * aZ * (0.64 * jaw + 0.68) * (0.074 * wA + wC + 0.018 * wB))
                      * s.outputNormaliser);
        // Saturates the reed position to between -1 and 1, which adds harmonics as the drive
        // grows.
        q = q / std::sqrt (q * q + 1.0);
        const double c = s.slopeScale;
        // Opening and closing slopes are kept apart because they enter the sound with different
        // gains, and the closing one also feeds the radiation.
        const double rise = c * std::max (q - s.previousQ, 0.0);
        const double fall = c * std::max (s.previousQ - q, 0.0);
        s.previousQ = q;

        // 13. Attack noises.
        double chiff = 0.0, breathNoise = 0.0;
        // Both noises carry the factor 1 - settle, so a settled note skips them without a jump.
        if (settle < 1.0)
        {
            const double M = std::min (4.0 * std::abs (u), 1.0);
            s.chiffLevel += (M - s.chiffLevel) * cChiff;
            chiff = (0.047 * s.tongueNoise + (s.chiffLevel + 0.2) * (0.005 + 0.025 * (1.0 - jaw)) * breathLevel)
                    * (1.0 - settle) * hi;
            breathNoise = bnd * (1.45 * M + 0.32) * (0.021 * breathLevel + 0.015) * speak * (0.64 * jaw + 0.68)
                          * breathLevel * s.hissGain * (1.0 - settle);
        }

        // 14. Sound-path inputs.
        const double L2 = aZ * (0.85 * s.blow + 0.15);
        const double go = s.speakGain * L2;
        // Needs the previous sample's flow for the slope; previousFlow is therefore replaced
        // further down.
        const double s0 = go * (0.28 * u + 0.24 * c * (u - s.previousFlow) + 0.61 * rise - 0.18 * fall);
        const double s1 = go * s.p;

        // 15. Turbulence.
        const double Mt = ((1.0 - breathLevel) * 0.014 + 0.029) * L2 * u * rateScale;
        double N = (2.7 * m2 + 0.43 * hi) * Mt;
        if (altoWeight + sopranoWeight > 0.0)
        {
            s.turbulenceColour += (2.7 * Mt * m2 - s.turbulenceColour) * cTurbulenceColour;
            N = (s.turbulenceColour * s.turbAltoGain + N) * s.turbScale;
        }
        else
            s.turbulenceColour = 0.0;
        s.previousFlow = u;

        // 16. Kernel refresh.
        if (s.refreshCounter == 0)
            RefreshKernel();
        s.refreshCounter = (s.refreshCounter + 1) % 32;

        // 17. Sound path.
        const int32_t i = s.ringIndex;
        // Written before the kernel reads, since its first tap has a delay of 0.
        flowRing[i] = (float) s0;
        pressureRing[i] = (float) s1;
        auto kernelSum = [this, i] (const Tap* table)
        {
            double sum = 0.0;
            for (int32_t t = 0; t < taps; ++t)
            {
                const Tap& tap = table[t];
                const int32_t j0 = (i - tap.delay) & ringMask, j1 = (j0 - 1) & ringMask;
                sum += tap.w[0] * flowRing[j0] + tap.w[1] * flowRing[j1] + tap.w[2] * pressureRing[j0]
                       + tap.w[3] * pressureRing[j1];
            }
            return sum;
        };
        double K = kernelSum (tables[s.currentTable]);
        if (s.crossfade > 0)
        {
            const double old = kernelSum (tables[s.currentTable ^ 1]);
            // Starts entirely on the old table and ends at 1/32 of it, which hides the kernel
            // change.
            K += (s.crossfade / 32.0) * (old - K);
            --s.crossfade;
        }
        s.ringIndex = (i + 1) & ringMask;

        // 18. Bore filter.
        auto section = [this] (double x, double& z1, double& z2)
        {
            const double out = z1 + s.boreB0 * x;
            z1 = 2.0 * s.boreB0 * x - s.boreA1 * out + z2;
            z2 = s.boreB0 * x - s.boreA2 * out;
            return out;
        };
        // Two identical second-order sections in series double the slope of the low-pass.
        double R = section (section (K, s.bore1z1, s.bore1z2), s.bore2z1, s.bore2z2);

        // 19. Resonance comb.
        const int32_t ci = s.combIndex;
        // Stores the signal before the comb adds to it, so nothing recirculates and the comb
        // cannot build up.
        combRing[ci] = (float) R;
        s.combGain += s.combIncrement;
        if (std::abs (s.combGain) > 1e-7)
        {
            double sum = 0.0;
            for (const auto& tap : combTaps)
            {
                const int32_t j0 = (ci - tap.delay) & ringMask;
                sum += tap.wa * combRing[j0] + tap.wb * combRing[(j0 - 1) & ringMask];
            }
            R += s.combGain * sum;
        }
        s.combIndex = (ci + 1) & ringMask;

        // 20. Tone shelf.
        s.shelfLow += (R - s.shelfLow) * s.shelfCoefficient;
        s.shelfHigh += s.shelfHighIncrement;
        s.shelfOverall += s.shelfOverallIncrement;
        // Scales the part above the shelf's corner: shelfHigh = 1 leaves the tone flat, 1.2 raises
        // the highs by a fifth.
        const double S = s.shelfOverall * (R + (s.shelfHigh - 1.0) * (R - s.shelfLow));

        // 21. Baritone radiation.
        const double sum = chiff + S + breathNoise + N;
        const double f = baritoneWeight > 0.0 ? radiation.Process (s0, sum, fall * go) : 0.0;

        // 22. Output.
        return (float) SoftClip (N + breathNoise + chiff + pickGain * pickExcitation + S + f);
    }
}
