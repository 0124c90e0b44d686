/*
 * Supplies a brass voice's per-sample lip flow and radiated output, its control-rate player and
 * its note starts to the base class template. The wobble and the breath followers feed
 * ControlUpdate, which turns them into the lip, cup, brightness and envelope settings that Flow
 * and Radiation use. Radiation leaves the cup's state and cupOut for the next Flow, and Flow
 * leaves jetNoise for Radiation. ClearForNote has to run before the stroke methods and Accent, as
 * it overwrites the articulation, softness and envelope they set.
 */
#include "instruments/brass/FlugelhornVoice.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    // Matches the header's extern template. It belongs in this file because the inline Flow and
    // Radiation have their bodies here.
    template class UnlockedBrassVoice<FlugelhornVoice, FlugelhornBore, BellPropagationBuffer<16384, 2048>>;

    void FlugelhornVoice::PrepareStages (double fs)
    {
        breathFollowCoef = PerTick (0.049, fs);
        vibratoDepthCoef = PerTick (0.04, fs);
        noiseLowCoef = LowPass (650.0, fs);
        wobbleRawCoef = PerSample (0.062, fs);
        // A one-pole follower with a small coefficient c cuts white noise's variance to about c /
        // 2, so this factor makes it three times the input's at any sample rate: about 1 for noise
        // uniform within -1 to 1.
        wobbleRawNorm = std::sqrt (6.0 / wobbleRawCoef);
        wobbleSlowCoef = PerTick (0.19, fs);
        wobbleRaw = wobbleSlow = breathFollowerB = articulation = articulationDecay = 0.0;
        playerEnvelope = playerEnvelopeTarget = softness = cupWeight = cupOut = frequency = openingOffset = 0.0;
        playerEnvelopeCoef = PerSample (0.008, fs);
        cup.Prepare (1080.0, 2.0 * 0.78, fs);
        radiationBand.Prepare (455.0, 2.0 * 0.76, fs);
        radiationLow = 0.0;
        radiationLowCoef = LowPass (420.0, fs);

        pitchGlide = PerTick (0.0055, fs);
        flowLowCoef = LowPass (515.0, fs);
        bandHighCoef = LowPass (5200.0, fs);
        bandLowCoef = LowPass (22.0, fs);
    }

    // Through the cup: the lips open above rest, wider and noisier the softer the note and the stronger the
    // articulation, and the cup's resonance joins what goes to the bell.
    double FlugelhornVoice::Flow (double pm, double n, double& ph, double& z, double& source)
    {
        // The cup enters the flow solution itself, through the state the last Radiation left in
        // it, so the bore and the lips feel its resonance.
        ph += 0.032 * cup.s1;
        z += 0.032 * cup.b0;

        const auto o = OpenLips (n, 1.0);
        const double q = o.q * (1.65 * softness * o.falling + 1.0);
        const double area = ((0.055 * articulation + 0.061 + 0.31 * softness * (o.falling + 0.35)) * o.band + 1.0)
                            * (o.hc - 0.33 * o.rising + openingOffset) * 0.85 * o.open;
        double v;
        const double u = LipFlow (area, 0.029, 0.022, q, pm, ph, z, v, source);
        // Needs the v that LipFlow has just written. The product v * |v| squares it but keeps its
        // sign, and openingOffset ties the noise to the extra opening of the lips.
        jetNoise = 0.88 * (2.9 * softness * (o.falling + 0.75) + 1.0) * openingOffset * o.band * v * std::abs (v);
        source += cupWeight * cupOut;
        return u;
    }

    // The cup's resonance, less of the low register, a band at 455 Hz, the brightness and the player's envelope.
    double FlugelhornVoice::Radiation (double yb, double u, double& gp)
    {
        double y = BellMix (bell, yb, u, 0.38 * breathLevel + 1.03, 0.42 * breathLevel + 0.29 * embouchure + 0.52, gp);
        cupOut = cup.Step (u);
        radiationLow += (y - radiationLow) * radiationLowCoef;
        // Takes about a third off what lies well below the low-pass corner and leaves the high
        // register nearly untouched.
        y -= 0.32 * radiationLow;
        y += 0.6 * radiationBand.Step (y);
        bright1 += (y - bright1) * brightnessCoef;
        bright2 += (bright1 - bright2) * brightnessCoef;
        playerEnvelope += (playerEnvelopeTarget - playerEnvelope) * playerEnvelopeCoef;
        // The jet noise joins after the two brightness filters, so a dull, quiet note keeps its
        // breath noise.
        return (0.55 * bright2 + 0.56 * jetNoise) * playerEnvelope;
    }

    // The player: the wobble, the breath followers, the articulation and the softness of a quiet note, the lips'
    // opening and flow and the cup's weight from them, the brightness of the register, and the vibrato that grows in;
    // returns the pitch the bore is tuned to.
    double FlugelhornVoice::ControlUpdate()
    {
        const double L = embouchure;
        const bool held = noteId != 0;
        const double p = breathLevel;
        wobbleSlow += (wobbleRaw - wobbleSlow) * wobbleSlowCoef;
        const double wF = std::clamp (wobbleRaw, -2.0, 2.0);
        const double wS = std::clamp (2.1 * wobbleSlow, -1.65, 1.65);

        // The cap equals 0.14 + 0.38, the moment the vibrato's growth below is complete.
        attackClock = std::min (attackClock + dt, 0.52);
        breathFollower += ((held ? p : 0.0) - breathFollower) * breathFollowCoef;
        // Unlike breathFollower, this one does not fall to zero on release, so letting go of a
        // note does not by itself make it count as quiet.
        breathFollowerB += (p - breathFollowerB) * breathFollowCoef;
        const double P = breathFollower;
        transient *= std::exp (-dt / 0.072);
        articulation *= articulationDecay;
        const double T = transient, At = articulation;

        const double b = std::clamp (0.047 * wS + 0.036 * wF + 0.76 * P + 0.46 * (L - 0.24), 0.0, 1.0);
        // A full articulation starts the envelope between 0.42 (strength 0) and 0.78 (strength 1),
        // and it rises to 1 as the articulation decays.
        playerEnvelopeTarget = 1.0 - At * (0.58 - 0.36 * strength);
        lipRestOpening = (0.084 * L + 0.027) * P + 0.018 + 0.015 * wS;
        kneeWidth = 0.135 - 0.055 * L;
        openingOffset = 0.02 * At + 0.012 * (1.0 - P) + 0.028 * (1.0 - L) * (1.0 - L) + 0.004;
        lipFlowGain = (1.0 - 0.17 * P * P) * (0.065 * wS + 0.38 * L + 0.46);
        flowSoftening = 0.16;
        lipStiffness = 0.16;
        vGain = 1.3 * b * b + 0.12;
        const double quiet = Smoothstep ((0.56 - breathFollowerB) / 0.42);
        // Quiet breath or a transient alone can bring full softness, and together they never
        // exceed 1. At a followed breath of 0.35 quiet is 0.5, so a transient of 0.5 gives a
        // target of 0.75.
        softness += ((1.0 - quiet) * T + quiet - softness) * transientFollowCoef;
        const double f = frequency;
        // The cup has full weight up to 400 Hz and none from 875 Hz.
        cupWeight = (0.62 * wobbleSlow + 1.0) * 1.65 * (1.0 - Smoothstep ((f - 400.0) / 475.0)) * softness;
        const double x4 = std::clamp ((f - 370.0) / 560.0, 0.0, 1.0);
        // Loudness opens the filter through b squared: with softness 0 and a low note the cutoff
        // goes from 820 at b = 0 to 4870 at b = 1.
        brightnessCoef = LowPass ((420.0 * x4 + 250.0) * softness + 4050.0 * b * b * (0.4 * x4 + 1.0) + 290.0 * x4 + 820.0,
                                  sampleRate);

        vibratoPhase += dt * (4.65 + 0.22 * wS + 0.23 * wF);
        // The phase counts cycles and wraps to 0 to 1, which keeps the sine's argument small on
        // long notes.
        vibratoPhase -= std::floor (vibratoPhase);
        const double depthTarget = held ? Smoothstep ((attackClock - 0.14) / 0.38) * vibratoDepth : 0.0;
        vibratoLevel += (depthTarget - vibratoLevel) * vibratoDepthCoef;
        vibratoSwing = std::sin (twoPi * vibratoPhase) * vibratoLevel;
        breathMultiplier = 1.0 + 0.016 * vibratoSwing + 0.02 * wF;

        // A weak articulation starts flat, by up to 0.045, and comes up to pitch as it decays.
        return pitch - 0.045 * (1.0 - strength) * At + 0.006 * wS + 0.32 * vibratoSwing;
    }

    void FlugelhornVoice::RetuneBore (double f)
    {
        const double fs = sampleRate;
        // ControlUpdate reads this for the cup's weight and the register's brightness, so they
        // follow the bore's tuning.
        frequency = f;
        flowScale = (325.0 / (f + 115.0)) * fs * 0.000155;
        followerCoef = 1.0 - std::exp (-1.05 * twoPi * f / fs);
        TuneLips (0.887, f);
        SetValvedBore (f, PartialSpacing (f, 0.23, 2.1, 3.45), 0.91, 1.05, valves.highModeGain, 0.02, 1510.0, 410.0);
    }

    void FlugelhornVoice::ClearForNote()
    {
        articulation = 1.0;
        articulationDecay = std::exp (-dt / 0.049);
        // Equals ControlUpdate's target for a full articulation of strength 0; Accent raises it
        // for stronger ones.
        playerEnvelope = playerEnvelopeTarget = 0.42;
        cup.Clear();
        radiationBand.Clear();
        cupOut = radiationLow = 0.0;
        wobbleRaw = wobbleSlow = breathFollowerB = softness = 0.0;
    }

    // Sets softness straight to the value ControlUpdate would ease towards, so a note from silence
    // does not start with the wrong tone. It reads transient, which therefore has to be set first.
    void FlugelhornVoice::Soften (double breath)
    {
        breathFollowerB = breath;
        const double quiet = Smoothstep ((0.56 - breath) / 0.42);
        softness = quiet * (1.0 - transient) + transient;
    }

    // A tongued stroke: the softer the strike, the more of the attack's transient.
    void FlugelhornVoice::Stroke (double strike, double s, double ga, bool sounding)
    {
        transient = Smoothstep ((0.58 - strike) / 0.4);
        if (! sounding)
            Soften (ga);
        // A stronger stroke clears faster: 70 ms at s = 0, 25 ms at s = 1. The maximum below keeps
        // a weak stroke from cutting short an articulation still decaying.
        articulationDecay = std::exp (-dt / (0.07 - 0.045 * s));
        articulation = std::max (articulation, sounding ? 0.28 * s : 1.0);
    }

    // A pick's attack of strength sigma moves the transient towards the strike's.
    void FlugelhornVoice::PickStroke (double sigma, double s, bool sounding, const BrassNoteInput& note)
    {
        // Sigma 0 keeps the current transient and 1 gives the same value as Stroke.
        transient += (Smoothstep ((0.58 - note.strike) / 0.4) - transient) * std::clamp (sigma, 0.0, 1.0);
        if (! sounding)
            Soften (breathLevel);
        articulationDecay = std::exp (-dt / (0.07 - 0.045 * s));
        articulation = std::max (articulation, sigma * (sounding ? 0.28 * s : 1.0));
    }

    // Gives a note from silence a head start in breath and envelope; a voice already sounding is
    // left alone, as a jump in either would be heard.
    void FlugelhornVoice::Accent (double s, double level, bool sounding)
    {
        if (! sounding)
        {
            breathFollower = 0.55 * level * s;
            playerEnvelope = playerEnvelopeTarget = 0.36 * s + 0.42;
        }
    }
}
