/*
 * Supplies the horn's stages to the locked brass voice, which calls them as hooks from its sample,
 * its control update and its note start. Every 16 samples BeginControl turns breath, embouchure,
 * hand and attack into coefficients, then ControlUpdate moves the valves, the lock and the pitch.
 * Each sample runs LipForce, Flow, Radiation and Shape in that order, so Flow can leave its jet
 * noise for Radiation. PrepareStages must run first, since the rest rely on its filter
 * coefficients.
 */
#include "instruments/brass/FrenchHornVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    template class LockedBrassVoice<FrenchHornVoice, FrenchHornBore, BellPropagationBuffer<32768, 2048>>;

    void FrenchHornVoice::PrepareStages (double fs)
    {
        valves.Prepare (FrenchHornBore::valves, fs);
        // Coefficients built on dt advance once per control update of 16 samples, those from
        // PerSample and LowPass every sample. Moving a stage to the other rate needs its
        // coefficient changed too.
        const double dt = 16.0 / fs;
        playerBreathCoef = 1.0 - std::exp (-dt / 0.052);
        playerEnvelopeCoef = PerSample (0.007, fs);
        handSlew = 1.0 - std::exp (-dt / 0.025);
        wobbleCoef = PerSample (0.043, fs);
        wobbleNorm = std::sqrt (6.0 / wobbleCoef);
        wobbleSlowCoef = 1.0 - std::exp (-dt / 0.14);
        noiseHighCoef = LowPass (2700.0, fs);
        noiseLowCoef = LowPass (460.0, fs);
        noiseNorm = std::sqrt (fs / 48000.0);
        cavityG = std::tan (std::numbers::pi * 790.0 / fs);
        cavityNorm = 1.0 / ((cavityG + 1.2) * cavityG + 1.0);
        formantG = std::tan (std::numbers::pi * 680.0 / fs);
        formantNorm = 1.0 / ((formantG + 1.02) * formantG + 1.0);
        handTarget = hand = 0.4;
        cavityWeight = 0.035;
        playerBreath = wobble = wobbleSlow = noiseHigh = noiseLow = jetNoise = follower = strength = 0.0;
        attack = 1.0;
        attackDecay = 0.993;
        playerEnvelope = playerEnvelopeTarget = 1.0;
        lipRestOpening = 0.07;
        kneeWidth = 0.1;
        openingOffset = 0.018;
        lipFlowGain = 0.5;
        vGain = 0.4;
        lipFlowScale = shelfK = registerLog = 0.0;
        followerCoef = 1.0;
        brightnessCoef = 0.12;
        registerFactor = 1.0;
        cavity1 = cavity2 = formant1 = formant2 = bright1 = bright2 = low460 = shelf1 = shelf2 = 0.0;
    }

    double FrenchHornVoice::LipForce (double& pm)
    {
        // pm is the caller's variable, so the wobble reaches both the lips' motion and the flow of
        // this sample.
        pm *= 1.0 + 0.023 * wobble;
        return 0.186 - 0.15 * std::min (lipY, 0.0);
    }

    // The lips blow into the bore through the cavity the hand leaves in the bell, in the valved voices' form: the
    // opening above rest with its overshoot, breath noise shaping the area, the lips' own displacement flow.
    double FrenchHornVoice::Flow (double pm, double n, double& ph, double& z, double& source)
    {
        // The cavity's pressure is split into what its filter state already holds, added to ph,
        // and what this sample's flow adds through z. Both must be in before the Bernoulli flow is
        // solved, and the caller's bore step then gets them too.
        ph += cavityWeight * cavityNorm * (cavity1 - cavityG * cavity2);
        z += cavityWeight * cavityNorm * cavityG;

        const double h = Knee (lipY - lipRestOpening, kneeWidth);
        const double hc = std::min (h, 3.0);
        follower += (hc - follower) * followerCoef;
        const double dh = std::max (hc - follower, 0.0);
        noiseHigh += (n - noiseHigh) * noiseHighCoef;
        noiseLow += (noiseHigh - noiseLow) * noiseLowCoef;
        const double band = (noiseHigh - noiseLow) * noiseNorm;
        const double h1 = Knee (lipY1 - lipRestOpening, kneeWidth);
        const double open = 1.0 - tongueClosure;
        // The opening's change per sample times the rate inside lipFlowScale makes a velocity, so
        // this flow doesn't depend on the sample rate.
        const double q = (h - h1) * lipFlowScale * lipFlowGain * open;
        const double area = ((0.065 * attack + 0.024) * band + 1.0) * (hc - 0.24 * dh + openingOffset) * 0.85 * open;
        const double dp = pm - ph - 0.025 * z * q;
        const double uB = BernoulliFlow (area, dp, z);
        const double v = uB / (area + 0.024);
        jetNoise = 0.28 * band * openingOffset * v * std::abs (v);
        // The bell's source gets the whole displacement flow q, the bore only 2.5 % of it.
        source = uB * vGain * std::abs (v) + q + uB;
        const double u = uB + 0.025 * q;
        SvfBand (cavity1, cavity2, cavityG, cavityNorm, u);
        return u;
    }

    // The bell signal through the player's envelope, less of the low register's 460 Hz band, the hand's formant at
    // 680 Hz and the brightness it darkens.
    double FrenchHornVoice::Radiation (double b, double u, double& gp)
    {
        const double p = breathLevel, L = embouchure;
        double y = BellMix (bell, b, u, 0.45 * p + 0.99, 0.52 * p + 0.37 * L + 0.45, gp);
        playerEnvelope += (playerEnvelopeTarget - playerEnvelope) * playerEnvelopeCoef;
        low460 += (y - low460) * noiseLowCoef;
        y -= (0.15 * playerBreath + 0.58) * registerFactor * low460;
        y += handFormantGain * SvfBand (formant1, formant2, formantG, formantNorm, y);
        bright1 += (y - bright1) * brightnessCoef;
        bright2 += (bright1 - bright2) * brightnessCoef;
        return (0.7 * bright2 + 0.7 * jetNoise) * playerEnvelope;
    }

    // The hand's brightness shelf, twice.
    double FrenchHornVoice::Shape (double out)
    {
        for (double* state : { &shelf1, &shelf2 })
        {
            *state += (out - *state) * brightnessCoef;
            out += (out - *state) * shelfK;
        }
        return out;
    }

    // The player's control update: hand, breath follower and attack, and from them the lips' opening and flow, the
    // brightness and the hand's darkening.
    void FrenchHornVoice::BeginControl()
    {
        hand += (handTarget - hand) * handSlew;
        playerBreath += ((noteId != 0 ? breathLevel : 0.0) - playerBreath) * playerBreathCoef;
        attack *= attackDecay;

        const double L = embouchure, P = playerBreath, h = hand, w = wobble;
        kneeWidth = 0.125 - 0.065 * L;
        const double b = std::clamp (0.045 * w + 0.76 * P + 0.46 * (L - 0.27), 0.0, 1.0);
        // Right after a stroke, with attack at 1, the target is 0.24 for strength 0 and 0.67 for
        // strength 1; it rises to 1 as the attack decays. Articulate and ClearForNote start the
        // envelope from the same numbers, so change them together.
        playerEnvelopeTarget = 1.0 - attack * (0.76 - 0.43 * strength);
        lipRestOpening = 0.105 * L + 0.018 + 0.025 * P;
        openingOffset = (1.0 - 0.5 * P) * (0.052 * attack + 0.034 * (1.0 - L) + 0.004);
        lipFlowGain = 0.33 * L + 0.42;
        vGain = 1.26 * b * b + 0.14;
        cavityWeight = 0.07 * h * h + 0.035;
        handFormantGain = 0.54 * h + 0.73;

        const double fb = 4200.0 * b * b + 900.0;
        const double covered = (0.55 * h * h + 0.89) * h + 1.0;
        const double e1 = std::exp (-twoPi * fb / covered / sampleRate) - 1.0;
        const double e2 = std::exp (-twoPi * fb / 1.3912 / sampleRate) - 1.0;
        brightnessCoef = -e1;
        // This gain puts the shelf's zero where a one-pole low-pass at fb / 1.3912 has its pole,
        // so each pass in Shape trades that corner for fb / covered. At a hand of 0.4, covered is
        // (0.088 + 0.89) * 0.4 + 1 = 1.3912 and the shelf is flat; a deeper hand darkens, a more
        // open one brightens.
        shelfK = (e2 - e1) / ((e1 + 1.0) * -e2);
    }

    // The valves travel, the wobble moves the tone's level and the pitch, and a soft attack starts a little flat.
    bool FrenchHornVoice::ControlUpdate (double, double& pw)
    {
        const bool moved = valves.Glide();
        wobbleSlow += (wobble - wobbleSlow) * wobbleSlowCoef;
        const double q1 = std::clamp (wobble, -2.0, 2.0);
        const double q2 = std::clamp (2.0 * wobbleSlow, -1.65, 1.65);
        ToneControl (q1, q2);
        // In semitones: the wobble adds at most 0.03, faded in with the locked tone, and a stroke
        // of strength 0 starts 4.5 cents flat.
        pw += 0.018 * q2 * tone.blend - 0.045 * (1.0 - strength) * attack;
        return moved;
    }

    // The harmonics decay faster the higher the register and the harder the breath.
    void FrenchHornVoice::ToneControl (double q1, double q2)
    {
        // Follow has to run at every control update, as it steers the blend; new levels are due
        // only when it returns true.
        if (! tone.Follow (noteId != 0, false))
            return;
        const double b = breathLevel, e = embouchure;
        const LockedTone::BreathPieces piece (b);
        // The floor grows with the pitch, 1.74 dB at 440 Hz and 48 kHz. Counted per harmonic it
        // adds up to 95 dB at half the sample rate.
        const double decayDb = std::max (190.0 * tone.toneFrequency / sampleRate,
                                         std::exp (piece (FrenchHornBore::decayCurve)
                                                   + piece (FrenchHornBore::decaySlopeCurve) * registerLog
                                                   - 0.8 * (e - 0.5) - 0.03 * q2 - 0.42 * std::max (0.0, b - 0.88)));
        const double level = 2.0 * (e - 0.5) + piece (FrenchHornBore::brillianceCurve)
                             + piece (FrenchHornBore::brillianceNoiseCurve) * (0.62 * q1 + 0.48 * q2);
        tone.SetLevels (decayDb, level, piece (FrenchHornBore::noiseLevelCurve));
    }

    // The register is held within the bore's tone range while the tone itself follows the true
    // frequency; f / fc is 1 inside that range. registerLog is 0 at 120 Hz, and ToneControl reads
    // it at its next due update.
    void FrenchHornVoice::RetuneTone (double f)
    {
        const double fc = std::clamp (f, FrenchHornBore::toneLowHz, FrenchHornBore::toneHighHz);
        registerLog = std::log (fc / 120.0);
        tone.SetFormants<FrenchHornBore> (f / fc);
        tone.Tune (f);
    }

    // The partial's open note lowered by the valves, its modes spread as the horn's partials are, with the lips' flow
    // constants of the register.
    void FrenchHornVoice::RetuneBore (double f)
    {
        const double fs = sampleRate;
        lipFlowScale = (310.0 / (f + 120.0)) * fs * 0.00018;
        followerCoef = 1.0 - std::exp (-1.28 * twoPi * f / fs);
        // 1 from 175 Hz up, 0.81 at 125 Hz and 0.62 from 75 Hz down, so low notes lose less of the
        // 460 Hz band in Radiation.
        registerFactor = 1.0 - 0.38 * std::clamp ((175.0 - f) / 100.0, 0.0, 1.0);

        const int32_t n = partial;
        const double dev = valves.Deviation (FrenchHornBore::valves, n, pitch);
        // The partial must be at least 1, for the logarithm here and the division by n below. With
        // partial 4, no deviation and nothing below the open note, cents is -10.2 and the bore is
        // set to 0.979 * f / 4.
        const double below = std::max (12.0 * std::log2 ((double) n) + FrenchHornBore::pedalNote - pitch, 0.0);
        const double cents = 100.0 * dev - 0.24 * below + 1.2 * (n - 4) - 10.2;
        SetValvedBore (f, std::exp2 (cents / 1200.0) * 0.985 * f / n, 0.74, FrenchHornBore::firstModeGain,
                       valves.highModeGain, 0.026, 1220.0, 490.0);
    }

    int32_t FrenchHornVoice::ChoosePartial (double p, bool holdsNote, bool continuing)
    {
        return valves.Finger (FrenchHornBore::valves, p, continuing && holdsNote, ! continuing);
    }

    // Runs only for a note from silence and before its tongue, so Articulate can then overwrite
    // the decay, envelope and breath set here. A note that isn't tongued keeps the 52 ms attack
    // decay.
    void FrenchHornVoice::ClearForNote (double)
    {
        hand = handTarget;
        attack = 1.0;
        playerEnvelope = playerEnvelopeTarget = 0.24;
        attackDecay = std::exp (-16.0 / (0.052 * sampleRate));
        playerBreath = wobble = wobbleSlow = noiseHigh = noiseLow = jetNoise = follower = strength = 0.0;
        cavity1 = cavity2 = formant1 = formant2 = bright1 = bright2 = low460 = shelf1 = shelf2 = 0.0;
    }

    // A stroke of strength s: its attack, and on a silent voice the breath follower set from ga.
    void FrenchHornVoice::Articulate (double s, double ga, bool sounding)
    {
        const double dt = 16.0 / sampleRate;
        strength = s;
        // The time constant runs from 65 ms at strength 0 to 23 ms at strength 1. The base clamps
        // s to 0..1 before the call; above about 1.55 the divisor would turn negative and the
        // attack would grow.
        attackDecay = std::exp (-dt / (0.065 - 0.042 * s));
        attack = std::max (attack, sounding ? 0.42 : 1.0);
        if (! sounding)
        {
            playerBreath = 0.55 * ga * s;
            playerEnvelope = playerEnvelopeTarget = 0.43 * s + 0.24;
        }
    }
}
