/*
 * Supplies LockedBrassVoice with the note, control and sample stages of a voice with a slide,
 * rotors and a pedal register. A bore retune turns the played frequency into register weights; the
 * control update mixes these with smoothed breath, noise, embouchure and pedal amount into the
 * lip, flow and tone weights, which the sample stages only read. LipForce leaves the lips'
 * friction for Flow, Flow leaves the turbulence for Radiation, and Radiation leaves the cup's
 * state and output for the next Flow. It all passes through one BassTromboneStages, which Prepare
 * must set up first.
 */
#include "instruments/brass/BassTrombone.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace brass
{
    // LipForce, Flow and Radiation are declared inline but defined only below, so the voice's code
    // is generated here; the header's extern template stops other sources from instantiating it.
    template class LockedBrassVoice<BassTrombone, BassTromboneBore, BellPropagationBuffer<32768, 4096>>;

    void BassTromboneStages::Prepare (double fs)
    {
        *this = BassTromboneStages {};
        rotors.Prepare (fs);
        pedalFastCoef = PerTick (0.009, fs);
        pedalSlowCoef = PerTick (0.025, fs);
        cup.Prepare (735.0, 1.7, fs);
        band1.Prepare (515.0, 1.54, fs);
        band2.Prepare (940.0, 1.48, fs);
        band3.Prepare (440.0, 2.4, fs);
        slowBreathCoef = PerTick (0.04, fs);
        slowNoiseCoef = PerTick (0.16, fs);
        fastNoiseCoef = PerSample (0.058, fs);
        fastNoiseNorm = std::sqrt (6.0 / fastNoiseCoef);
        flowNoiseHighCoef = LowPass (3550.0, fs);
        flowNoiseLowCoef = LowPass (630.0, fs);
        toneLow1Coef = LowPass (310.0, fs);
        toneLow2Coef = LowPass (1300.0, fs);
        // White noise spreads over the whole band, so at 96 kHz the part between two fixed
        // low-passes is 1.41 times weaker than at 48 kHz; this gain makes up for it.
        noiseBandNorm = std::sqrt (fs / 48000.0);
        breathRelease = PerSample (0.036, fs);
        baseDelay = 0.0002 * fs;
        delayLength = baseDelay;
    }

    // Keeps the coefficients, the rotors and the pedal's states, which ChoosePartial sets for a
    // new start. It must come before TongueNote or PickAttack, whose slowBreath, tongue amount and
    // decay it would wipe.
    void BassTromboneStages::ResetNote()
    {
        cup.Clear();
        band1.Clear();
        band2.Clear();
        band3.Clear();
        low1 = low2 = smoothed = 0.0;
        slowOpening = follower = falling = 0.0;
        slowBreath = fastNoise = slowNoise = 0.0;
        lipFriction = cupOut = turbulence = noiseA = noiseB = 0.0;
        std::fill (std::begin (ring), std::end (ring), 0.0f);
        ringIndex = 0;
        lipPrev = 0.1;
        pressureScale = transient = 1.0;
        tongueAmount = 0.0;
        transientDecay = 1.0 - slowBreathCoef;
    }

    // In Hz, lowWeight falls over 98 to 196, while high1 rises over 92 to 175, high2 over 112 to
    // 255 and high3 over 174 to 464. sub begins below 60 and is full at 30: at 45, t is 0.5 and
    // sub 0.3125. f must be above 0.
    void BassTromboneStages::PitchWeights (double f, double fs)
    {
        lowWeight = 1.0 - Smoothstep ((f - 98.0) / 98.0);
        high1 = Smoothstep ((f - 92.0) / 83.0);
        high2 = Smoothstep ((f - 112.0) / 143.0);
        high3 = Smoothstep ((f - 174.0) / 290.0);
        const double t = std::clamp ((60.0 - f) / 30.0, 0.0, 1.0);
        sub = (0.75 * t + 0.25) * t;
        velocityScale = fs / (twoPi * f);
        motionScale = 0.00019 * 195.0 * fs / (f + 65.0);
        const double c = 1.0 - std::exp (-7.665486074759095 * f / fs);
        rise = 0.6 * c;
        // At 100 Hz and 48 kHz c is 0.0158, so slowOpening rises by 0.0095 of its gap a sample but
        // falls by 0.57. The cap at 1 keeps higher notes from overshooting.
        fall = std::min (36.0 * c, 1.0);
        followerCoef = c;
        baseDelay = (1.0 + 0.43 * high1) * 0.0002 * fs;
    }

    // The lips' collision below rest and, in the pedal, a stiffer and velocity-driven lip; keeps the lips' friction
    // for the flow.
    double BassTrombone::LipForce (double& pm)
    {
        pm *= bass.pressureScale;
        auto& B = bass;
        const double x = lipY;
        const double velocity = (x - B.lipPrev) * B.velocityScale;
        const double centre = 0.5 * (B.lipPrev + x) - B.frictionCentre;
        B.lipPrev = x;
        B.lipFriction = B.friction != 0.0 ? (centre / (std::abs (centre) + 1.65) - 0.03) * B.friction * velocity : 0.0;
        double force = -0.16 * std::min (x, 0.0);
        // pedalFast only nears 0 after a pedal note, so the threshold ends this branch. The
        // velocity drive stays below pedalLipGain / 0.65 however fast the lips move; the last term
        // pulls them towards 0.18.
        if (B.pedalFast >= 0.0001)
            force += velocity * B.pedalLipGain / (0.65 * std::abs (velocity) + 0.75 * (x - 0.18) * (x - 0.18) + 1.0)
                     - 0.139 * B.pedalFast * (x - 0.18);
        return 0.193 + force;
    }

    // Through the cup: the lips' opening with its soft threshold, saturation and slow follower, the flow of the lips'
    // own motion, noise shaping the opening, and the turbulence.
    double BassTrombone::Flow (double pm, double n, double& ph, double& z, double& source)
    {
        auto& B = bass;
        // The cup's next output is b0·x + s1, so adding s1 to the pressure and b0 to the impedance
        // lets the flow meet the cup's answer within the same sample. The cup itself is stepped in
        // Radiation.
        ph += 0.027 * B.cup.s1;
        z += 0.027 * B.cup.b0;

        const auto opening = [&B] (double y) {
            double h = (y - B.restOffset) * B.openingGain + B.openingOffset;
            // The quadratic leaves 0 at -w and joins the line at w with matching slopes: for w =
            // 0.1, h = 0 gives 0.025 and h = 0.1 gives 0.1. Saturation then bends the opening
            // towards 1 / saturation; 0 leaves it straight.
            const double w = B.thresholdWidth;
            if (h <= -w)
                return 0.0;
            if (h < w)
                h = (h + w) * (h + w) / (4.0 * w);
            return h / (B.saturation * h + 1.0);
        };
        const double S = opening (lipY), Sp = opening (lipY1);
        const double Sc = std::min (S, 3.0);
        B.slowOpening += (Sc - B.slowOpening) * (Sc > B.slowOpening ? B.rise : B.fall);
        const double Sm = Sc + (B.slowOpening - Sc) * B.slowMix;
        B.follower += (Sm - B.follower) * B.followerCoef;
        B.falling = std::max (B.follower - Sm, 0.0);
        const double up = std::max (Sm - B.follower, 0.0);
        const double Dn = B.falling;

        B.fastNoise += (B.fastNoiseNorm * n - B.fastNoise) * B.fastNoiseCoef;
        B.noiseA += (n - B.noiseA) * B.flowNoiseHighCoef;
        B.noiseB += (B.noiseA - B.noiseB) * B.flowNoiseLowCoef;
        const double nu = (B.noiseA - B.noiseB) * B.noiseBand;

        const double open = 1.0 - tongueClosure;
        const double dS = S - Sp;
        // Closing lips push more flow than opening ones: at asymmetry 0.5 a step of 0.1 counts as
        // 0.05 and one of -0.1 as -0.15.
        const double fm = (((0.68 * Dn + 1.0) * (dS - std::abs (dS) * B.asymmetry) * B.motionScale * B.motionGain)
                               / ((0.13 * Sp + 1.0) * (0.13 * S + 1.0))
                           + B.lipFriction)
                          * open;
        const double g = ((0.08 * B.transient + 0.14 * Dn + 0.095) * nu + 1.0) * (Sm - 0.25 * up + B.leak) * 0.85 * open;
        const double d = pm - ph - 0.026 * z * fm;
        const double u = BernoulliFlow (g, d, z);
        const double psi = u / (g + 0.025);
        B.turbulence = (1.8 * Dn + 1.0) * nu * B.leak * psi * std::abs (psi);
        source = 0.32 * B.high1 * B.cupOut + B.sourceGain * u * std::abs (psi) + B.motionMix * fm + u;
        return u + 0.026 * fm;
    }

    // The bell signal through the brassiness delay, shorter the louder the sample, and the tone chain of low-passes
    // and band-passes its weights mix.
    double BassTrombone::Radiation (double b, double u, double& gp)
    {
        auto& B = bass;
        const double y = BellMix (bell, b, u, 0.27 * breathLevel + 0.83, 0.52 * breathLevel + 0.53 * embouchure + 0.38, gp);
        B.cupOut = B.cup.Step (u);

        // depth is at most 0.96 and y / (|y| + 1) stays within ±1, so the delay lies between 0.04
        // and 1.96 of baseDelay, sooner for positive samples and later for negative ones. At 48
        // kHz that is at most about 27 samples of the ring's 128.
        const double length = (1.0 - B.depth * y / (std::abs (y) + 1.0)) * B.baseDelay;
        B.delayLength = length;
        const uint32_t written = B.ringIndex++;
        B.ring[written & 127u] = (float) y;
        const double whole = std::floor (length);
        // The sample is stored before the read because the delay can be below 1. The index may
        // wrap, as 128 divides 2^32. A length of 9.6 mixes 0.4 of the sample 9 back with 0.6 of
        // the one 10 back.
        const uint32_t j = written - (uint32_t) whole;
        const double at = B.ring[j & 127u];
        const double z = at + (length - whole) * (B.ring[(j - 1u) & 127u] - at);

        B.low1 += (z - B.low1) * B.toneLow1Coef;
        B.low2 += (z - B.low2) * B.toneLow2Coef;
        const double t0 = z - B.wL * B.low1;
        const double t1 = t0 + B.w1 * B.band1.Step (t0) + B.w2 * B.band2.Step (t0);
        // band3 has unit gain at its centre, so taking away 2·w3 of it leaves 1 - 2·w3 there: w3 =
        // 0.5 cancels 440 Hz, and 1 passes it inverted.
        const double o = B.w5 * (z - B.low2) + B.w4 * B.low1 - 2.0 * B.w3 * B.band3.Step (t1) + t1;
        B.smoothed += (o - B.smoothed) * B.smootherCoef;
        return (0.53 * B.smoothed + 0.46 * B.turbulence) * (1.0 - (0.31 - 0.18 * B.tongueAmount) * B.transient)
               * B.outputGain;
    }

    // Into and out of the pedal the partials cross over a few periods of the new note, at least 7 ms.
    void BassTrombone::PartialHandedOver()
    {
        const bool wasPedal = bass.pedalFlag != 0.0;
        bass.pedalFlag = partial == 1 ? 1.0 : 0.0;
        double t = 0.0;
        if (partial == 1 || wasPedal)
        {
            if (partial == 1)
                modeBank.modes[0].y1 = modeBank.modes[0].y2 = 0.0;
            t = (partial == 1 ? 2.0 : 1.25) / Frequency (pitch);
        }
        // Entering the pedal at 50 Hz gives t = 40 ms, a fade of 40 ms and a crossfade of 60 ms;
        // leaving it for 100 Hz gives 12.5 and 18.75 ms. Other changes take 7 and 10 ms.
        impedanceFadeLength = std::max (t, 0.007) * sampleRate;
        crossfadeStep = 1.0 / (std::max (1.5 * t, 0.01) * sampleRate);
    }

    // The rotors travel and the pedal eases in, and the weights of the lips, the flow and the tone follow the slow
    // breath, the embouchure, the pedal, the noise and the pitch; the wobble and the tongue's transient move the pitch.
    bool BassTrombone::ControlUpdate (double, double& pw)
    {
        auto& B = bass;
        const bool moved = B.rotors.Glide();
        B.pedalFast += (B.pedalFlag - B.pedalFast) * B.pedalFastCoef;
        B.pedalSlow += (B.pedalFlag - B.pedalSlow) * B.pedalSlowCoef;

        const double e = embouchure, P1 = B.pedalFast, P2 = B.pedalSlow;
        B.slowBreath += ((noteId != 0 ? breathLevel : 0.0) - B.slowBreath) * B.slowBreathCoef;
        const double sb = B.slowBreath;
        B.pedalLipGain = (0.98 * sb + 1.55) * P1;
        B.slowNoise += (B.fastNoise - B.slowNoise) * B.slowNoiseCoef;
        const double s = B.sub, L = B.lowWeight, H1 = B.high1, H2 = B.high2, H3 = B.high3;
        const double q = 1.0 - (0.55 * s + 0.18) * P2;
        B.nq = std::clamp (B.fastNoise, -2.0, 2.0) * q;
        B.wq = std::clamp (2.15 * B.slowNoise, -1.65, 1.65) * q;
        const double nq = B.nq, wq = B.wq;
        ToneControl (nq, wq);

        B.pressureScale = 1.0 + 0.013 * nq + 0.008 * wq;
        const double c = std::clamp (0.048 * wq + 0.027 * nq + 0.83 * sb + 0.43 * (e - 0.32), 0.0, 1.0);
        // m is the share of the pedal's lip shaping: with sub and lowWeight at 0 and 1, it is 1 in
        // the settled pedal and 0.1 outside it. Where lowWeight is 0, the opening gain is 1 and
        // the offset, saturation, slow mix and asymmetry vanish.
        const double m = (1.0 - 0.52 * s) * (0.9 * P2 + 0.1) * L;
        const double rest = 0.08 * sb + 0.9;
        B.openingGain = (((0.11 * wq + 1.0) * (0.45 * sb + 0.25) - rest) * P2 + rest - 1.0) * m + 1.0;
        B.openingOffset = m * (0.21 * wq - 1.3 * sb - 0.47);
        B.saturation = 0.17 * m;
        B.slowMix = 0.92 * m;
        B.noiseBand = B.noiseBandNorm * q;
        B.asymmetry = (0.62 * sb + 0.32) * m * 0.94;
        B.motionMix = 0.26 * m + 1.0;
        B.restOffset = 0.025 * wq + (0.074 * e + 0.038) * sb + 0.025;
        B.transient *= B.transientDecay;
        const double T = B.transient;
        B.thresholdWidth = (1.0 - 0.65 * sb) * m * 0.24 - 0.068 * e + 0.13;
        B.leak = 0.024 * T + 0.014 * (1.0 - sb) + 0.027 * (1.0 - e) + 0.008;
        B.friction = (0.06 * wq + 1.0) * (0.84 * H2 + 0.16) * (0.31 + 0.24 * sb - 0.075 * H3) * H1;
        B.frictionCentre = 0.2 * (e - 0.5) + 0.18 * wq + 0.24 * sb + 0.54;
        B.motionGain = (1.0 - 0.12 * sb) * (0.42 * e + 0.52 + 0.095 * wq);
        B.sourceGain = (1.0 - 0.7 * H1) * (0.12 + 1.48 * c * c);
        B.depth = std::min (0.94 * c * c + (0.3 * c + 0.06) * H1, 0.96);

        const double v = (0.35 * P2 + 0.65) * L * (1.0 - 0.74 * s);
        const double w2p = 0.54 - 0.24 * P2;
        B.wL = (0.78 - 0.61 * s - w2p) * v + w2p + 0.44 * H1;
        B.w1 = 2.5 * v + 0.86 + (1.75 - 2.3 * H3) * H1;
        B.w2 = (4.4 * sb * sb - 1.1) * v + H1 * (0.68 * H3 + 3.95 * c * c + 0.28);
        B.w3 = 0.84 * H1 + v;
        B.w4 = (0.7 * s * s - 0.27 * P2 + 0.68) * L + (0.8 * e * e + 0.5 * c * c + 0.9 * (1.0 - H2) + 0.08) * H1;
        B.w5 = (1.0 - 0.26 * H3 - 0.55 * H2) * (9.5 * c * c * c * c + 0.6) * H1;
        const double fo = 1000.0 + 3900.0 * c * c + (9500.0 * c * c - 760.0) * H1;
        B.smootherCoef = (1.0 - 0.58 * v * (1.0 - sb) * (1.0 - sb)) * LowPass (fo, sampleRate);
        B.outputGain = ((1.0 - 0.26 * H1) / (0.48 * B.w5 + ((5.2 * e * e + 0.72 * H3 + 2.93) * sb * sb + 0.4) * H1 + 1.0))
                       * ((1.65 * L * (1.0 - sb) + 1.0) * ((0.48 * P2 + 0.04) * m + 1.0)) / (1.12 * L + 1.0);
        // The transient pulls the pitch down at the start and lets it rise as it decays; a
        // tongueAmount of 1 removes the dip.
        pw += (0.013 * m + 0.007) * wq - 0.035 * (1.0 - B.tongueAmount) * T;
        return moved;
    }

    // Two straight pieces over the breath, meeting at 0.6; a low note's harmonics decay faster with the wobble.
    void BassTrombone::ToneControl (double q1, double q2)
    {
        if (! tone.Follow (noteId != 0, bass.holdFlag != 0))
            return;
        const double b = breathLevel, e = embouchure;
        const LockedTone::BreathPieces piece (b, 0.08, 0.52, 0.16);
        const double dip = std::clamp ((95.0 - tone.toneFrequency) / 50.0, 0.0, 1.0);
        const double x = -0.42 * std::max (b - 0.76, 0.0) + (0.085 * dip * b + 0.105) * q2 - 0.8 * (e - 0.5)
                         + piece (1.47862, 0.75278, 0.12088);
        // The floor grows with the note: 100 Hz at 48 kHz gives 0.396. Embouchure 1 instead of 0.5
        // multiplies the other term by exp(-0.4), about 0.67, so the harmonics last longer.
        const double decayDb = std::max (190.0 * tone.toneFrequency / sampleRate, std::exp (x) * tone.toneScale / 120.0);
        const double level = 2.0 * (e - 0.5) + piece (2.78, 2.29, 1.37) * (0.62 * q1 + 0.48 * q2) + piece (8.76, -1.6, -1.02);
        tone.SetLevels (decayDb, level, piece (-57.3, -48.98, -36.69));
    }

    // One formant, (0.04 s² + 0.4 s + 1) / (s² + s + 1) at 425 Hz of the clamped register.
    void BassTrombone::RetuneTone (double f)
    {
        // Within the tone range r is 1 and the formant stays at 425 Hz, so the key spares the
        // tangent on a glide. Outside it the formant moves with the note: an octave below the
        // range it sits at 212.5 Hz.
        const double fc = std::clamp (f, BassTromboneBore::toneLowHz, BassTromboneBore::toneHighHz);
        tone.toneScale = fc;
        const double r = f / fc;
        if (425.0 * r != tone.formantKey)
        {
            tone.formantKey = 425.0 * r;
            const double t = std::tan (std::numbers::pi * tone.formantKey / sampleRate);
            const double norm = 1.0 / (1.0 + t + t * t);
            auto& formant = tone.formantA;
            formant.b0 = (1.0 + 0.4 * t + 0.04 * t * t) * norm;
            formant.b1 = (0.08 * t * t - 2.0) * norm;
            formant.b2 = (1.0 - 0.4 * t + 0.04 * t * t) * norm;
            formant.a1 = (2.0 * t * t - 2.0) * norm;
            formant.a2 = (1.0 - t + t * t) * norm;
        }
        tone.Tune (f);
    }

    // The slide's and rotors' intonation, bent while the rotors travel, and its modes.
    void BassTrombone::RetuneBore (double f)
    {
        const auto& rotors = bass.rotors;
        const int32_t k = partial;
        const double x = 12.0 * std::log2 ((double) k) + BassTromboneBore::pedalNote - pitch;
        const double reach = std::exp2 (x / 12.0);
        // x is how many semitones partial k of the unlengthened tube lies above the pitch, and
        // reach the length ratio that lowers it there: x = 2 needs 1.122. The slide adds at most
        // 2^(6/12) - 1 = 0.4142 to the rotors' length. k must be at least 1.
        const double lt = std::clamp (reach, rotors.valveLengthTarget, rotors.valveLengthTarget + 0.41421356237);
        const double lc = std::clamp (reach, rotors.valveLengthCurrent, rotors.valveLengthCurrent + 0.41421356237);
        // Once the rotors arrive both lengths agree and the bend is 0; on the way it stays within
        // 14 cents.
        const double bend = std::clamp (320.0 * std::log2 (lt / lc), -14.0, 14.0);
        const double cents = -0.18 * std::max (x, 0.0) + 1.4 * (k - 4) + (k == 1 ? -5.5 : -9.5) + bend;
        SetValvedBore (f, 0.985 * std::exp2 (cents / 1200.0) * f / k, 0.76, BassTromboneBore::firstModeGain,
                       rotors.highModeGain, 0.025, 1310.0, 350.0);
        bass.PitchWeights (f, sampleRate);
    }

    int32_t BassTrombone::ChoosePartial (double p, bool holdsNote, bool continuing)
    {
        const int32_t chosen = bass.rotors.Plan (p, holdsNote, ! continuing, partial);
        // A new start takes up the pedal's state at once. A continuing note leaves the flag to
        // PartialHandedOver, from where ControlUpdate eases the two followers.
        if (! continuing)
            bass.pedalFlag = bass.pedalFast = bass.pedalSlow = chosen == 1 ? 1.0 : 0.0;
        return chosen;
    }

    // A tongued start puffs no air: the transient carries the attack.
    void BassTrombone::TongueNote (double s, double breath, bool sounding, double)
    {
        const double a = std::clamp (s, 0.0, 1.0);
        TongueTransient (a, sounding ? 0.35 * a : 1.0);
        // A start from silence begins with part of the breath already in the slow follower, up to
        // 0.54 of it at full tongue.
        if (! sounding)
            bass.slowBreath = a * 0.54 * breath;
        Retongue (s, sounding, 0.0);
    }

    // The lock lets go by as much as the pick's attack, without waiting for the note before to have ended.
    void BassTrombone::PickAttack (double amount, const BrassNoteInput& note)
    {
        const double s = tongue * amount * (0.78 * note.strike + 0.22);
        const double a = std::clamp (s, 0.0, 1.0);
        if (amount > 0.0)
        {
            bass.holdFlag = 0;
            tone.retriggerWeight = 0.0;
            tone.heldSamples = 0;
            // An amount of 0.25 with blend 0.8 aims at 0.6, and 1 or more at 0. blendFall is a
            // full blend over 24 ms, 1/1152 a sample at 48 kHz.
            tone.blendResume = tone.blendTarget = (1.0 - std::min (amount, 1.0)) * tone.blend;
            tone.blendFall = 1.0 / (0.024 * sampleRate);
        }
        TongueTransient (a, active != 0 ? 0.35 * a : amount);
        if (active == 0)
            bass.slowBreath = breathLevel * 0.54 * a;
        Retongue (s, active != 0, std::clamp (0.48 * amount * note.breath, 0.0, 1.0));
    }

    void BassTrombone::TongueTransient (double a, double transientFloor)
    {
        bass.tongueAmount = a;
        // ControlUpdate applies this factor once per update, counted here as 16 samples, so the
        // time constant runs from 64 ms at a = 0 to 22 ms at a = 1. The maximum below never cuts
        // short a transient still sounding.
        bass.transientDecay = std::exp (-(16.0 / sampleRate) / (0.064 - 0.042 * a));
        bass.transient = std::max (bass.transient, transientFloor);
    }
}
