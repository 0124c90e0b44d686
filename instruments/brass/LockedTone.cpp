/*
 * Keeps a synthesised tone in phase with a voice's physical signal and crossfades between the two.
 * Blend runs per sample and gathers sums over one cycle of the tone; when the phase wraps,
 * CycleEnd turns them into targets for gain, noise and correlation and into a correction of the
 * tone's frequency. At control rate Follow steers the blend and says when SetLevels is due, while
 * LetGo loosens the lock for a new stroke. Prepare must come first, then Tune, as the phase stands
 * still until Tune sets its step.
 */
#include "instruments/brass/LockedTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    namespace
    {
        // x minus its nearest integer, halves away from zero.
        double Wrap (double x) { return x - std::round (x); }
    }

    // A bilinear biquad whose response is gain at DC, 1 at half the rate and (1 + gain) * q at hz
    // itself. With gain 1 and q 0.5 it is flat. hz must lie below half the rate and q above zero.
    void LockedTone::Biquad::SetFormant (double hz, double q, double gain, double fs)
    {
        const double k = std::tan (std::numbers::pi * hz / fs);
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double twoRootG = 2.0 * std::sqrt (gain);
        b0 = (1.0 + twoRootG * k + gain * k * k) * norm;
        b1 = 2.0 * (gain * k * k - 1.0) * norm;
        b2 = (1.0 - twoRootG * k + gain * k * k) * norm;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - k / q + k * k) * norm;
    }

    void LockedTone::Prepare (double fs, double noiseHz, double noiseD, double noiseHzB, double noiseDB, double noiseGain)
    {
        sampleRate = fs;
        c5ms = PerSample (0.005, fs);
        c44ms = PerSample (0.044, fs);
        c14msTick = PerTick (0.014, fs);
        shelfBase = std::tan (std::numbers::pi * 1900.0 / fs);
        noiseBandA.Prepare (noiseHz, noiseD, fs);
        noiseBandB.Prepare (noiseHzB, noiseDB, fs);
        noiseNorm48k = noiseGain * std::sqrt (fs / 48000.0);
        formantA = {};
        formantB = {};
        shelfG = 0.0;
        shelfA1 = 1.0;
        hpGainTarget = bpGainTarget = 0.0;
        toneFrequency = toneScale = 120.0;
        formantKey = 0.0;
        toneIncrement = toneIncrementInverse = 0.0;
        stepSin = 0.0;
        stepCos = 1.0;
        noiseScale = 0.0;
        toneCountdown = 0;
        // Reset divides by the sample rate and sets blendFall, so it has to stand between those
        // two assignments.
        Reset();
        blendFall = 0.0;
    }

    void LockedTone::Reset()
    {
        std::fill (std::begin (physCycle), std::end (physCycle), 0.0f);
        std::fill (std::begin (synthCycle), std::end (synthCycle), 0.0f);
        lastCycleIndex = -1;
        toneFrequencySmoothed = 0.0;
        tonePhase = 0.0;
        toneSin = 0.0;
        toneCos = 1.0;
        toneCorrection = 0.0;
        toneDecay = toneDecayTarget = 0.8;
        phaseReference = prevLipPhase = prevCorrection = correctionTrend = 0.0;
        sumPhys2 = sumSynth2 = sumCross = maxSynth = lipSin = lipCos = 0.0;
        cycleCount = 0;
        prevPhys = prevSynth = prevLip = 0.0;
        blend = blendTarget = blendResume = retriggerWeight = 0.0;
        blendRise = 0.0;
        blendFall = 1.0 / (0.024 * sampleRate);
        heldSamples = offSamples = 0;
        toneGain = toneGainTarget = noiseLevel = noiseLevelTarget = 0.0;
        toneCorrelation = toneCorrelationTarget = 0.0;
        formantA.s1 = formantA.s2 = formantB.s1 = formantB.s2 = 0.0;
        noiseBandA.Clear();
        noiseBandB.Clear();
        shelfC1 = shelfC2 = 0.0;
        hpGain = bpGain = 0.0;
    }

    // Circular correlation of the two recorded cycles, the synth read lag slots later. The double
    // remainder keeps negative indices in range: k 0 with lag -3 reads slot 29. The sum isn't
    // normalised, which is enough for comparing lags.
    double LockedTone::CycleCorrelation (int32_t lag) const
    {
        double sum = 0.0;
        for (int k = 0; k < 32; ++k)
            sum += (double) (physCycle[k] * synthCycle[(((k + lag) % 32) + 32) % 32]);
        return sum;
    }

    void LockedTone::Tune (double f)
    {
        toneFrequency = f;
        SetIncrement();
    }

    void LockedTone::SetIncrement()
    {
        toneIncrement = (1.0 + toneCorrection) * toneFrequency / sampleRate;
        toneIncrementInverse = 1.0 / toneIncrement;
        stepSin = std::sin (twoPi * toneIncrement);
        stepCos = std::cos (twoPi * toneIncrement);
    }

    bool LockedTone::Follow (bool held, bool briefHold)
    {
        const double fs = sampleRate;
        // Zero is what Reset leaves; taking the present frequency at once keeps a fresh note from
        // looking like a glide.
        if (toneFrequencySmoothed == 0.0)
            toneFrequencySmoothed = toneFrequency;
        toneFrequencySmoothed += (toneFrequency - toneFrequencySmoothed) * c14msTick;

        // Four periods or 100 ms, whichever is longer, so 133 ms at 30 Hz; a full retrigger weight
        // shortens the wait to 18 ms.
        const double hold0 = briefHold ? 0.052 : std::max (4.0 / toneFrequency, 0.1);
        const double hold = hold0 + (0.018 - hold0) * retriggerWeight;

        if (! held)
        {
            // For the first 12 ms after a release the blend freezes, so a quick new note can take
            // it over through LetGo.
            blendTarget = offSamples < 0.012 * fs ? blend : 0.0;
            offSamples += 16;
        }
        else
        {
            offSamples = 0;
            if (std::abs (toneFrequency - toneFrequencySmoothed) > 0.033 * toneFrequency && blend == 0.0)
                blendTarget = retriggerWeight > 0.0 ? blendResume : 0.0;
            else if (heldSamples >= hold * fs)
            {
                blendTarget = 1.0;
                if (blend == 1.0)
                    blendResume = 0.0;
            }
            else
                blendTarget = blendResume;
        }

        // The slower of the two: 85 ms, or 4.4 periods for tones below about 52 Hz.
        blendRise = std::min (toneFrequency / (4.4 * fs), 1.0 / (0.085 * fs));
        const double fallSeconds = held ? 0.024 + 0.016 * (blendResume > 0.0 ? retriggerWeight : 0.0) : 0.04;
        blendFall = 1.0 / (fallSeconds * fs);

        if (heldSamples < 0.3 * fs)
            heldSamples += 16;

        if (toneCountdown > 0)
        {
            toneCountdown -= 16;
            return false;
        }
        // At 48 kHz the counter starts at 72 - 16 = 56; the next four calls return false and the
        // fifth is due, so levels change every 80 samples.
        toneCountdown = std::max ((int32_t) (0.0015 * fs) - 16, 0);
        return true;
    }

    void LockedTone::SetLevels (double decayDb, double level, double noiseDb)
    {
        toneDecayTarget = std::pow (10.0, -decayDb / 20.0);

        const double gain = std::pow (10.0, level / 20.0);
        // The fourth root of the gain places the shelf's poles and zeros symmetrically around 1900
        // Hz, so its middle stays there at any level. Level 0 gives gain 1, both band gains 0 and
        // a flat shelf.
        shelfG = std::pow (gain, 0.25) * shelfBase;
        shelfA1 = 1.0 / ((shelfG + std::numbers::sqrt2) * shelfG + 1.0);
        hpGainTarget = gain - 1.0;
        bpGainTarget = std::numbers::sqrt2 * (std::sqrt (gain) - 1.0);

        noiseScale = std::pow (10.0, noiseDb / 20.0) * noiseNorm48k;
    }

    void LockedTone::LetGo (bool sounding, double keep)
    {
        const double fs = sampleRate;
        retriggerWeight = 0.0;
        heldSamples = 0;
        blendResume = blendTarget = 0.0;
        blendFall = 1.0 / (0.024 * fs);
        if (sounding)
        {
            // offSamples still counts the gap before this note, as Follow clears it only later: up
            // to 12 ms gives 1, 32 ms gives 0.5, and 52 ms or more gives 0.
            retriggerWeight = std::clamp (1.0 - ((double) offSamples / fs - 0.012) / 0.04, 0.0, 1.0);
            // The blend falls only to this level, say 0.58 from a full blend with keep 0.58, and
            // waits there until Follow's hold has passed.
            blendResume = blendTarget = keep * blend;
        }
    }

    double LockedTone::Blend (double phys, double synth, double noise, double lipY)
    {
        const double breath = noiseBandB.Step (noiseBandA.Step (noise));

        const int32_t i = (int32_t) (32.0 * tonePhase);
        if (i != lastCycleIndex)
        {
            // The sample lies past the slot's edge, so the value at the edge is interpolated: a
            // quarter step past takes a quarter of the previous sample and three quarters of this
            // one.
            const double fr = std::clamp ((tonePhase - i / 32.0) * toneIncrementInverse, 0.0, 1.0);
            physCycle[i] = (float) (phys + (prevPhys - phys) * fr);
            synthCycle[i] = (float) (synth + (prevSynth - synth) * fr);
            lastCycleIndex = i;
        }
        prevPhys = phys;
        prevSynth = synth;

        const double dl = lipY - prevLip;
        prevLip = lipY;
        lipSin += dl * toneSin;
        lipCos += dl * toneCos;
        sumPhys2 += phys * phys;
        sumSynth2 += synth * synth;
        sumCross += phys * synth;
        maxSynth = std::max (maxSynth, std::abs (synth));
        ++cycleCount;

        tonePhase += toneIncrement;
        if (tonePhase < 1.0)
        {
            const double s = toneSin * stepCos + toneCos * stepSin;
            toneCos = toneCos * stepCos - toneSin * stepSin;
            toneSin = s;
        }
        else
        {
            tonePhase -= 1.0;
            CycleEnd();
        }

        const bool fallSlowly = blend == 1.0 || (retriggerWeight > 0.0 && blendResume > 0.0);
        toneGain += (toneGainTarget - toneGain) * (toneGain > toneGainTarget && fallSlowly ? c44ms : c5ms);
        noiseLevel += (noiseLevelTarget - noiseLevel) * c5ms;
        // While the blend falls, a correlation of at least 0.35 is assumed, which raises the
        // divisor below and keeps the crossfade from swelling.
        const double correlationGoal = blend > blendTarget ? std::max (toneCorrelationTarget, 0.35)
                                                           : toneCorrelationTarget;
        toneCorrelation += (correlationGoal - toneCorrelation) * c5ms;

        // Landing exactly on the target matters: 0 and 1 are states, not just levels.
        const double step = blendTarget - blend;
        if (step > blendRise)
            blend += blendRise;
        else if (step < -blendFall)
            blend -= blendFall;
        else
            blend = blendTarget;

        if (blend == 0.0)
            return phys;
        const double tone = synth * toneGain + breath * noiseLevel;
        if (blend == 1.0)
            return tone;
        const double s = Smoothstep (blend);
        const double rho = toneCorrelation;
        // Divides by the level that two signals of equal power and correlation rho have in this
        // mix, 0.707 at s 0.5 and rho 0. The clamp of rho's target at -0.6 keeps the root above
        // zero.
        return (phys * (1.0 - s) + tone * s) / std::sqrt (2.0 * rho * s * (1.0 - s) + (1.0 - s) * (1.0 - s) + s * s);
    }

    void LockedTone::CycleEnd()
    {
        // A silent cycle gives nothing to divide by, so the levels head for zero and the last
        // frequency correction stays.
        if (sumPhys2 <= 1e-14 || sumSynth2 <= 1e-14)
            toneGainTarget = noiseLevelTarget = toneCorrelationTarget = 0.0;
        else
        {
            toneGainTarget = std::min (std::sqrt (sumPhys2 / sumSynth2), 0.74 / std::max (maxSynth, 1e-9));
            noiseLevelTarget = std::sqrt (sumPhys2 / cycleCount) * noiseScale;
            toneCorrelationTarget = std::clamp (sumCross / std::sqrt (sumSynth2 * sumPhys2), -0.6, 0.995);

            const double phi = std::atan2 (lipCos, lipSin) / twoPi;
            // The correction the lips ask for: the mean of the last two applied plus the phase
            // drift in cycles. Corrections of 0.001 and a drift of 0.001 give 0.002; the clamp
            // below stops at about 5.5 cents.
            const double d = (prevCorrection + toneCorrection) / 2.0 + Wrap (phi - prevLipPhase);
            correctionTrend += (std::clamp (d, -0.0032, 0.0032) - correctionTrend) * 0.28;
            prevCorrection = toneCorrection;
            prevLipPhase = phi;

            // Once the tone is heard it follows the lips' trend, with a pull of at most 0.00035
            // towards the phase kept from before the blend, so its pitch doesn't jump.
            if (blend != 0.0)
                toneCorrection = correctionTrend + std::clamp (0.04 * Wrap (phi - phaseReference), -0.00035, 0.00035);
            else
            {
                // At blend 0 the tone is unheard and may bend by up to 19 % to line up with the
                // physical cycle. Lag 0 comes first and only a larger value replaces it, so a tie
                // keeps the present phase.
                int32_t best = 0;
                double bestValue = CycleCorrelation (0);
                const auto consider = [&] (int32_t lag) {
                    const double value = CycleCorrelation (lag);
                    if (value > bestValue)
                    {
                        bestValue = value;
                        best = lag;
                    }
                };
                for (int32_t lag = -15; lag <= -1; ++lag)
                    consider (lag);
                for (int32_t lag = 1; lag <= 16; ++lag)
                    consider (lag);
                const double cm = CycleCorrelation (best - 1);
                const double cp = CycleCorrelation (best + 1);
                const double den = cm + cp - 2.0 * bestValue;
                // The vertex of the parabola through the peak and its neighbours. With 0.6, 1 and
                // 0.8, den is -0.6 and delta is -0.1 / -0.6, about 0.17 of a slot.
                const double delta = den < -1e-15 ? std::clamp (0.5 * (cm - cp) / den, -0.5, 0.5) : 0.0;
                toneCorrection += (std::clamp (0.7 * (best + delta) / 32.0, -0.19, 0.19) - toneCorrection) * 0.86;
                phaseReference = phi;
            }
            SetIncrement();
        }
        sumPhys2 = sumSynth2 = sumCross = maxSynth = lipSin = lipCos = 0.0;
        cycleCount = 0;
        // Blend only rotates this pair step by step; exact values once per cycle stop rounding
        // errors from building up.
        toneSin = std::sin (twoPi * tonePhase);
        toneCos = std::cos (twoPi * tonePhase);
    }
}
