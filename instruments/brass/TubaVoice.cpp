#include "instruments/brass/TubaVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    template class LockedBrassVoice<TubaVoice, TubaBore, BellPropagationBuffer<65536, 4096>>;

    void TubaStages::Prepare (double fs)
    {
        *this = TubaStages {};
        cup.Prepare (445.0, 1.48, fs);
        band305.Prepare (305.0, 1.74, fs);
        slowBreathCoef = PerTick (0.043, fs);
        dipCoef = PerSample (0.008, fs);
        low205Coef = LowPass (205.0, fs);
        high2050Coef = LowPass (2050.0, fs);
        fastNoiseCoef = PerSample (0.055, fs);
        fastNoiseNorm = std::sqrt (6.0 / fastNoiseCoef);
        noiseBandNorm = std::sqrt (fs / 48000.0);
        wobbleACoef = PerTick (0.13, fs);
        wobbleBCoef = PerTick (0.38, fs);
        holdDepth = 1.0 - std::exp (-160.0 / fs);
        breathRelease = PerSample (0.036, fs);
    }

    void TubaStages::ResetNote (double hp, int32_t partial)
    {
        cup.Clear();
        band305.Clear();
        slowBreath = fastNoise = wobbleA = wobbleB = wobbleRamp = pressureWobble = 0.0;
        follower = noiseA = noiseB = turbulence = toneLow = tone1 = tone2 = w1 = w2 = 0.0;
        bandTerm = bandTermTarget = noiseDepth = 0.0;
        transient = 1.0;
        tongueAmount = 0.0;
        transientDecay = 1.0 - slowBreathCoef;
        dipLevel = dipTarget = 0.43;
        hardHigh = hp;
        holdClock = 0.0;
        freshPartial = partial;
        heldMode = -1;
    }

    void TubaVoice::PrepareStages (double fs)
    {
        tuba.Prepare (fs);
        valves.Prepare (TubaBore::valves, fs);
    }

    // The lips' collision below rest, under a pressure the noise and the wobble move.
    double TubaVoice::LipForce (double& pm)
    {
        pm *= 0.017 * tuba.fastNoise + 1.0 + tuba.pressureWobble;
        return 0.198 - 0.16 * std::min (lipY, 0.0);
    }

    // Through the cup: the opening above rest with a soft threshold and its follower, the lips' own motion, noise
    // shaping the opening, and the turbulence.
    double TubaVoice::Flow (double pm, double n, double& ph, double& z, double& source)
    {
        auto& S = tuba;
        ph += 0.016 * S.cup.s1;
        z += 0.016 * S.cup.b0;

        const double S0 = Knee (lipY - S.restOffset, S.thresholdWidth), Sp = Knee (lipY1 - S.restOffset, S.thresholdWidth);
        const double Sc = std::min (S0, 3.0);
        S.follower += (Sc - S.follower) * S.followerCoef;
        const double up = std::max (Sc - S.follower, 0.0);

        S.fastNoise += (S.fastNoiseNorm * n - S.fastNoise) * S.fastNoiseCoef;
        S.noiseA += (n - S.noiseA) * S.high2050Coef;
        S.noiseB += (S.noiseA - S.noiseB) * S.low205Coef;
        const double nu = (S.noiseA - S.noiseB) * S.noiseBandNorm;

        const double open = 1.0 - tongueClosure;
        const double fm = (S0 - Sp) * S.motionScale * S.motionGain / ((0.12 * Sp + 1.0) * (0.12 * S0 + 1.0)) * open;
        const double g = ((0.045 * S.transient + 0.025) * nu + 1.0) * (Sc - 0.32 * up + S.leak) * 0.85 * open;
        const double d = pm - ph - 0.023 * z * fm;
        const double uB = BernoulliFlow (g, d, z);
        const double psi = uB / (g + 0.025);
        S.turbulence = S.leak * nu * 0.22 * psi * std::abs (psi);
        source = S.sourceGain * uB * std::abs (psi) + fm + uB;
        const double u = uB + 0.023 * fm;
        S.cup.Step (u);
        return u;
    }

    // The tone chain on the bell signal: less of its lowest band, a 305 Hz band, two poles the brightness moves, the
    // turbulence, and the dip that opens a note.
    double TubaVoice::Radiation (double b, double u, double& gp)
    {
        auto& S = tuba;
        const double y = BellMix (bell, b, u, 0.44 * breathLevel + 1.02, 0.49 * breathLevel + 0.4 * embouchure + 0.45, gp);
        S.dipLevel += (S.dipTarget - S.dipLevel) * S.dipCoef;
        S.toneLow += (y - S.toneLow) * S.low205Coef;
        const double high = y - 0.57 * S.toneLow;
        S.tone1 += (1.3 * S.band305.Step (high) + high - S.tone1) * S.toneCoef;
        S.tone2 += (S.tone1 - S.tone2) * S.toneCoef;
        return ((0.67 - 0.18 * S.slowBreath * S.slowBreath) * S.tone2 + 0.55 * S.turbulence) * S.dipLevel;
    }

    // The locked tone's formant B carries a band term that the wobble moves, and a high note's breath noise follows
    // the tone's phase.
    double TubaVoice::ToneSample (double phys, double n)
    {
        const double x = tone.Oscillate();
        tuba.bandTerm += (tuba.bandTermTarget - tuba.bandTerm) * tone.c5ms;
        const double g = tuba.bandTerm;
        auto& formant = tone.formantB;
        const double y = (formant.b0 + g) * x + formant.s1;
        formant.s1 = formant.b1 * x - formant.a1 * y + formant.s2;
        formant.s2 = (formant.b2 - g) * x - formant.a2 * y;
        const double synth = tone.Shelf (y);
        const double noise = n * (1.0 + 0.3 * tuba.noiseDepth * tone.toneCos);
        return tone.Blend (phys, synth, noise, lipY);
    }

    // The valves travel; the slow breath, the tongue's transient and the dip it opens the note with, and two slow
    // wobbles that grow in after the attack give the lips' and flow's weights; the wobble and the transient move the
    // pitch.
    bool TubaVoice::ControlUpdate (double, double& pw)
    {
        const bool moved = valves.Glide();
        auto& S = tuba;
        const double e = embouchure, b = breathLevel, f = tone.toneFrequency;
        S.slowBreath += ((noteId != 0 ? b : 0.0) - S.slowBreath) * S.slowBreathCoef;
        S.transient *= S.transientDecay;
        const double T = S.transient, a = S.tongueAmount, B = S.slowBreath;
        S.dipTarget = 1.0 - (0.57 - 0.36 * a) * T;
        S.wobbleA += (S.fastNoise - S.wobbleA) * S.wobbleACoef;
        S.wobbleB += (S.wobbleA - S.wobbleB) * S.wobbleBCoef;
        S.wobbleRamp = std::min (S.wobbleRamp + 16.0 / sampleRate, 0.68);
        const double w1 = std::clamp (1.85 * S.wobbleA, -1.7, 1.7);
        const double w2 = std::clamp (3.4 * S.wobbleB, -1.7, 1.7);
        const double age = Smoothstep ((S.wobbleRamp - 0.24) / 0.44);
        const double Wp = S.pitchWeight;
        const double W2 = Wp * Wp * age;
        S.w1 = w1 * age;
        S.w2 = w2 * age;
        ToneControl (S.w1, S.w2);

        S.pressureWobble = 0.014 * w1 * W2;
        const double c = std::clamp (0.09 * w1 * W2 + 0.022 * S.fastNoise + 0.79 * B + 0.46 * (e - 0.3), 0.0, 1.0);
        S.restOffset = 0.032 * w2 * W2 + 0.022 * B + 0.09 * e + 0.015;
        S.thresholdWidth = 0.155 - 0.018 * w2 * W2 - 0.073 * e;
        S.leak = (0.027 * T + 0.03 * (1.0 - e) + 0.008) * (1.0 - 0.45 * B);
        S.motionGain = (0.21 * w2 * W2 + 1.0) * (0.3 * e + 0.53);
        S.sourceGain = 1.35 * c * c + 0.18;
        S.toneCoef = LowPass (3250.0 * c * c * Wp + 0.52 * f + 425.0, sampleRate);
        pw += age * (std::clamp ((b - 0.2) / 0.4, 0.0, 1.0) * (0.015 * Wp * Wp + 0.006) + 0.002 * Wp + 0.006) * w2
                  * tone.blend
              - 0.035 * (1.0 - a) * T;
        return moved;
    }

    // After a hard start on partial 8 or above, the sounding mode decays a little faster from 2.4 to 7.8 periods.
    void TubaVoice::EndControl()
    {
        auto& S = tuba;
        if (S.hardHigh == 0.0)
            return;
        if (tone.blend == 0.0)
            tone.blendTarget = 0.0;
        const double t = S.holdClock;
        S.holdClock += S.holdStep;
        if (t >= 2.4 && S.heldMode >= 0)
        {
            const double g = 1.0 - S.hardHigh * S.holdDepth * (1.0 - Smoothstep ((t - 5.8) / 2.0))
                                       * Smoothstep ((t - 2.4) / 0.6);
            auto& mode = modeBank.modes[S.heldMode];
            mode.feedback1 = S.saved1 * g;
            mode.feedback2 = S.saved2 * g * g;
        }
        if (t >= 7.8)
            S.hardHigh = 0.0;
    }

    // The harmonics decay faster the higher the register; a soft low note is louder in the shelf, and a loud one in the
    // lowest register breathes noise that follows the tone's phase.
    void TubaVoice::ToneControl (double q1, double q2)
    {
        if (! tone.Follow (noteId != 0, false))
            return;
        const double b = breathLevel, e = embouchure, f = tone.toneFrequency, fs = sampleRate;
        const LockedTone::BreathPieces piece (b);
        const double x = -0.42 * std::max (b - 0.88, 0.0) - 0.026 * q2 - 0.8 * (e - 0.5)
                         + piece (0.545, 0.9125, 1.235) * registerLog + piece (1.2098, 0.94282, 0.53167);
        const double decayDb = std::max (190.0 * f / fs, std::exp (x));
        const double offset = piece.upper ? piece (17.5, 5.0, -3.3)
                                          : std::min (piece (17.5, 5.0, -3.3) - 22.0 * (1.0 - piece.u) * registerLog, 28.0);
        const double level = 2.0 * (e - 0.5) + piece (2.25, 2.3, 2.75) * (0.62 * q1 + 0.48 * q2) + offset;
        const double t = std::tan (std::numbers::pi * 347.5 * (f / std::clamp (f, TubaBore::toneLowHz, TubaBore::toneHighHz)) / fs);
        tuba.bandTermTarget = (0.85 * q2 + 0.33 * q1) * (t / 1.991) / (1.0 + t / 1.991 + t * t);
        const double lowNote = std::clamp ((155.0 - f) / 113.796555, 0.0, 1.0);
        const double v = std::clamp ((69.0 - f) / 27.0, 0.0, 1.0);
        tuba.noiseDepth = piece.upper ? (3.0 - 2.0 * v) * v * v * piece.u * piece.u : 0.0;
        const double noiseDb = piece (-62.6, -64.3, -61.1) + piece (5.15, 9.08, 7.16) * lowNote + 19.0 * tuba.noiseDepth;
        tone.SetLevels (decayDb, level, noiseDb);
    }

    void TubaVoice::RetuneTone (double f)
    {
        const double fc = std::clamp (f, TubaBore::toneLowHz, TubaBore::toneHighHz);
        registerLog = std::log (fc / 120.0);
        tone.SetFormants<TubaBore> (f / fc);
        tone.Tune (f);
    }

    // The fingered partial's open note lowered by the valves, pulled by the lips, and its modes; the weights of the
    // register; the sounding mode kept for the damping after a hard start high up.
    void TubaVoice::RetuneBore (double f)
    {
        const double fs = sampleRate;
        const int32_t k = partial;
        const double x = 12.0 * std::log2 ((double) k) + TubaBore::pedalNote - pitch;
        const double cents = 100.0 * valves.Deviation (TubaBore::valves, k, pitch) - 0.24 * std::max (x, 0.0)
                             + 0.95 * (k - 4) - 4.7;
        const double f0 = 0.985 * std::exp2 (cents / 1200.0) * f / k;
        SetValvedBore (f, f0, 1.0015, TubaBore::firstModeGain, valves.highModeGain, 0.031, 1350.0, 220.0);

        auto& S = tuba;
        S.motionScale = (225.0 / (f + 85.0)) * 0.00023 * fs;
        S.followerCoef = 1.0 - std::exp (-7.037167544041138 * f / fs);
        S.pitchWeight = 0.68 / (0.033 * std::max (f - 78.0, 0.0) + 1.0) + 0.32;
        if (k != S.freshPartial)
            S.hardHigh = 0.0;
        if (k <= ModeBank::modeCount)
        {
            S.heldMode = k - 1;
            S.saved1 = modeBank.modes[k - 1].feedback1;
            S.saved2 = modeBank.modes[k - 1].feedback2;
        }
        S.holdStep = f * 16.0 / fs;
    }

    int32_t TubaVoice::ChoosePartial (double p, bool holdsNote, bool continuing)
    {
        return valves.Finger (TubaBore::valves, p, continuing && holdsNote, ! continuing);
    }

    // How hard a note starts high up: it damps its sounding mode for a few periods.
    double TubaVoice::HardStart (int32_t chosen, double strike)
    {
        return chosen >= 8 ? std::clamp ((strike - 0.5) / 0.4, 0.0, 1.0) : 0.0;
    }

    // A tongued start puffs no air: the transient and the dip carry the attack.
    void TubaVoice::TongueNote (double s, double breath, bool sounding, double hardHigh)
    {
        const double a = std::clamp (s, 0.0, 1.0);
        TongueWithDip (a, sounding ? 0.3 * a : 1.0, 0.9 * s * (1.0 - 0.22 * hardHigh), sounding, 0.62 * breath * a);
        if (! sounding)
            Retongue (s, false, 0.0);
    }

    void TubaVoice::TonguePick (double s, double amount, double airFloor, const BrassNoteInput& note)
    {
        const double a = std::clamp (s, 0.0, 1.0);
        const double hp = targetPartial >= 8 ? std::clamp ((note.strike - 0.5) / 0.4, 0.0, 1.0) : 0.0;
        TongueWithDip (a, active != 0 ? 0.3 * a : amount, 0.9 * s * (1.0 - 0.22 * hp), active != 0, 0.62 * breathLevel * a);
        if (active != 0)
            airLevel = std::max (airLevel, airFloor);
        else
            Retongue (s, false, airFloor);
    }

    void TubaVoice::TongueWithDip (double a, double transientFloor, double closureAmount, bool sounding,
                                   double slowBreath)
    {
        auto& S = tuba;
        S.tongueAmount = a;
        S.transientDecay = std::exp (-(16.0 / sampleRate) / (0.066 - 0.044 * a));
        S.transient = std::max (S.transient, transientFloor);
        if (sounding)
        {
            closureFrom = tongueClosure;
            closureTo = closureAmount;
            closureRamp = 0.0;
        }
        else
        {
            S.slowBreath = slowBreath;
            S.dipTarget = S.dipLevel = 0.43 + 0.36 * a;
        }
    }
}
