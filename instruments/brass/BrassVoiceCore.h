#pragma once

#include "instruments/brass/BrassMath.h"
#include "instruments/brass/BrassNoteInput.h"
#include "instruments/brass/ModeBank.h"
#include "instruments/brass/StringAttackTracker.h"
#include "instruments/brass/TrackedBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brass
{
    // What every brass voice holds and steps alike: lips as a driven two-pole oscillator, the bore's sixteen modes
    // with the hand-over from one partial's bank to the next, the clock of the bell's propagation delay, the note's
    // pitch and partial, its breath, the tongue's closure, the air the pick blows, and the bands of the flow into the
    // bell and of the sample out of it. The bell itself is the voice's, sized for its lowest note. Its state is public
    // for the module that drives the voice and for the tests. The steps of every sample are forced inline, here and
    // in the voices: a sample spans several files, and a call for each step would cost the voices up to a tenth of
    // their time.
    struct BrassVoiceCore
    {
        explicit BrassVoiceCore (double startNote) : targetPitch (startNote), pitch (startNote) {}

        bool IsActive() const { return active != 0; }

        ModeBank modeBank;
        ModeBank oldModeBank;
        double sampleRate = 0.0;

        double lipY = 0.1, lipY1 = 0.1, lipA1 = 0.0, lipA2 = 0.0, lipGain = 0.0;

        double boreImpedance = 0.0;
        double timeStep = 0.0, samplesPerPeriod = 0.0, bellDelay = 0.0, oldBellDelay = 0.0;
        int64_t bellCursor = 0, oldBellCursor = 0, halfCursor = 0;
        int32_t ringBank = 0, startPartial = 2, oldPartial = 2, crossfadeSamples = 0, switchWait = 0;
        double crossfadeRamp = 1.0, oldPartialGain = 0.0, oldImpedance = 0.0;

        double targetPitch, pitch, lastPitch = -100.0;
        int32_t partial = 2, targetPartial = 2, partialUsed = 0;
        double embouchureTarget = 0.5, embouchure = 0.5, breathTarget = 0.0, breathLevel = 0.0, breathRamp = 0.0;
        double breathRampStep = 1.0, tongue = 0.6;
        double tongueClosure = 0.0, closureFrom = 0.0, closureTo = 0.0, closureRamp = 1.0, mouthStop = 0.0;
        double airLevel = 0.0, airLow = 0.0, airHigh = 0.0, envelope = 1.0;
        double boreInPressure = 0.0, flowPrev1 = 0.0, flowPrev2 = 0.0;
        double vibratoDepth = 0.0;
        double flowLow = 0.0, bandHigh = 0.0, bandLow = 0.0, flowLowCoef = 0.0, bandHighCoef = 0.0, bandLowCoef = 0.0;

        uint32_t noiseSeed = 341927;
        uint64_t noteId = 0;
        int32_t controlCountdown = 0, releaseCountdown = 0;
        uint8_t active = 0;

        double c9ms = 0.0, closureDecay = 0.0, closureStep = 0.0, crossfadeStep = 0.0, impedanceFadeLength = 0.0;
        double airDecay = 0.0, airLowCoef = 0.0, airHighCoef = 0.0, releaseDecay = 0.0;

    protected:
        // Resets the lips, the bore's partial hand-over, the note, tongue and air, and computes their per-sample
        // coefficients; the voice resets its bell.
        void PrepareCore (double startNote, double fs);
        // What a voice clears once its release has rung out, its bell's history with it.
        template <typename Bell>
        void ClearAfterRelease (Bell& bell)
        {
            bell.writeCount = 0;
            bell.time = 0.0;
            ClearAfterRelease();
        }
        void ClearAfterRelease();
        // Silent at once, once the voice has cleared its release: the note and the air let go.
        void Hush()
        {
            noteId = 0;
            releaseCountdown = 0;
            airLevel = airLow = airHigh = 0.0;
        }

        // Nothing sounds: no note, and the air has died away.
        bool Idle() const { return active == 0 && airLevel < 2e-5 && std::abs (airLow) + std::abs (airHigh) < 2e-5; }

        // The next sample of the voice's white noise, in [-1, 1).
        double Noise()
        {
            noiseSeed = noiseSeed * 1664525u + 1013904223u;
            return noiseSeed * 4.656612873077393e-10 - 1.0;
        }

        // Whether the control update is due, every 16 samples.
        bool ControlDue()
        {
            if (controlCountdown-- > 0)
                return false;
            controlCountdown = 15;
            return true;
        }

        // While the note is held the breath follows its ramp towards the target.
        void FollowBreath()
        {
            breathRamp = std::min (breathRamp + breathRampStep, 1.0);
            breathLevel += (breathRamp * breathTarget - breathLevel) * c9ms;
        }

        // The tongue's closure ramps to its target, then opens again with the stopped mouth.
        void StepClosure()
        {
            if (closureRamp < 1.0)
            {
                closureRamp = std::min (closureRamp + closureStep, 1.0);
                tongueClosure = closureFrom + Smoothstep (closureRamp) * (closureTo - closureFrom);
            }
            else
                tongueClosure = Decayed (tongueClosure * closureDecay);
            mouthStop = Decayed (mouthStop * closureDecay);
        }

        // The partial's switch at a control update: the bore is handed over to the target partial once the pitch has
        // nearly arrived, when it jumps far, or after 18 ms (handedOver says so). False while the crossfade of a
        // hand-over runs, when the pitch holds.
        bool SwitchPartial (bool& handedOver);

        // The lips move to lipNew; ph and z get the bore's pressure history and impedance they see.
        [[gnu::always_inline]] void MoveLips (double lipNew, double& ph, double& z)
        {
            lipY1 = lipY;
            lipY = lipNew;
            BoreHistory (ph, z);
        }

        // The bore takes the flow u through the lips against the history ph and impedance z; returns its modes'
        // output.
        [[gnu::always_inline]] double Drive (double u, double ph, double z)
        {
            boreInPressure = z * u + ph;
            const double b = modeBank.Commit (u);
            flowPrev2 = flowPrev1;
            flowPrev1 = u;
            return b;
        }

        // The bore's pressure history and impedance seen by the lips; during a partial hand-over the old bank's fade
        // into the new one's over the impedance fade.
        [[gnu::always_inline]] void BoreHistory (double& ph, double& z)
        {
            if (crossfadeRamp >= 1.0)
            {
                ph = modeBank.History (flowPrev2);
                z = boreImpedance;
                return;
            }
            const double hA = modeBank.History (flowPrev2);
            const double hB = oldModeBank.History (flowPrev2);
            const double s = Smoothstep (std::min ((double) crossfadeSamples / impedanceFadeLength, 1.0));
            ph = hB + s * (hA - hB);
            z = oldImpedance + s * (boreImpedance - oldImpedance);
        }

        // The bore's modal output b and the bell's delayed flow mixed, an odd partial passed through the bell's half
        // period, and while a hand-over runs crossfaded from the old partial's bank (fed with the flow u); gp gets
        // the partial's output level. Advances the bell's clock.
        template <typename Bell>
        [[gnu::always_inline]] double BellMix (Bell& bell, double b, double u, double modalGain, double bellGain, double& gp)
        {
            const bool odd = ((partial - startPartial) & 1) != 0;
            const bool crossfading = crossfadeRamp < 1.0;
            const bool oddOld = ((oldPartial - startPartial) & 1) != 0;
            const double dh = odd || (crossfading && oddOld) ? bell.FindDelay (0.5, halfCursor) : 0.0;
            double y = b * modalGain + bellGain * bell.Read (bell.FindDelay (bellDelay, bellCursor));
            if (odd && dh != 0.0)
                y = bell.PassHalfPeriod (ringBank, (float) y, dh);
            const double gNew = 0.43 / (1.0 + 0.055 * (partial - 2));
            gp = gNew;
            if (crossfading)
            {
                const double a = Smoothstep (crossfadeRamp);
                const double bOld = oldModeBank.Commit (u);
                double yOld = bOld * modalGain + bellGain * bell.Read (bell.FindDelay (oldBellDelay, oldBellCursor));
                if (oddOld && dh != 0.0)
                    yOld = bell.PassHalfPeriod (1 - ringBank, (float) yOld, dh);
                gp = oldPartialGain + a * (gNew - oldPartialGain);
                y = yOld + a * (y - yOld);
                ++crossfadeSamples;
                if (crossfadeSamples > (odd ? dh : 0.0) + 1.0)
                    crossfadeRamp = std::min (crossfadeRamp + crossfadeStep, 1.0);
            }
            bell.Advance (timeStep);
            return y;
        }

        // The flow source into the bell, less its low band.
        template <typename Bell>
        void FeedBell (Bell& bell, double source)
        {
            flowLow += (source - flowLow) * flowLowCoef;
            bell.Write ((float) (source - flowLow), samplesPerPeriod);
        }

        // The bell's signal v through the voice's output band.
        double Band (double v)
        {
            bandHigh += (v - bandHigh) * bandHighCoef;
            bandLow += (bandHigh - bandLow) * bandLowCoef;
            return bandHigh - bandLow;
        }

        // A bore playing f on partials spaced spacing apart: the bell's delay and the sixteen modes, the first at
        // firstRatio of the spacing with gain firstGain, the others at highGain; the modes' Q grows with
        // dampingSlope, they roll off above rollHz and couple to the lips more above couplingHz.
        void SetValvedBore (double f, double spacing, double firstRatio, double firstGain, double highGain,
                            double dampingSlope, double rollHz, double couplingHz);

        // The lips' two-pole resonance at ratio times the played frequency f.
        void TuneLips (double ratio, double f);

        // The breath's hiss and the pick's air puff added to the voice's sample, then the soft clip.
        [[gnu::always_inline]] float AirAndClip (double out, double n, double hiss)
        {
            const double na = n * (hiss * breathLevel * envelope + 0.065 * airLevel);
            airLow = Decayed (airLow + (na - airLow) * airLowCoef);
            airHigh = Decayed (airHigh + (na - airHigh) * airHighCoef);
            airLevel = Decayed (airLevel * airDecay);
            double x = out + airHigh - airLow;
            const double e = std::abs (x) - 0.78;
            if (e > 0.0)
                x = std::copysign (0.78 + 0.21 * e / (e + 0.21), x);
            return (float) x;
        }

        // The block's strings for the tracker; a restruck or released note lets go.
        TrackedBlock BeginBlock (StringAttackTracker& tracker, int n, const BrassNoteInput& note)
        {
            const auto block = TrackedBlock::Begin (tracker, n, note);
            if (note.restrike || note.noteId == 0)
                Release();
            return block;
        }

        // Whether a note still holds the voice: held, or released less than 35 ms ago.
        bool HoldsNote() const { return noteId != 0 || releaseCountdown > (int32_t) (0.105 * sampleRate); }

        // The note's targets: its partial chosen, its pitch p, embouchure, tongue and vibrato.
        void SetTargets (int32_t chosen, double p, const BrassNoteInput& note)
        {
            targetPartial = chosen;
            targetPitch = p;
            embouchureTarget = note.embouchure;
            tongue = note.tongue;
            vibratoDepth = note.vibrato;
        }

        // The breath a note's attack starts from: all of it without a crescendo.
        static double AttackBreath (const BrassNoteInput& note, double crescendoSeconds)
        {
            return note.breath * 0.016 / (0.016 + crescendoSeconds);
        }

        // A note from silence at pitch p: lips at rest, the partial chosen, the control update due, and the modes
        // kicked with kick.
        void StartFromSilence (double p, const BrassNoteInput& note, double kick);

        // The tongue of strength s: a closure ramp on a sounding voice, a stopped mouth and lips pushed open on a
        // silent one.
        void Tongue (double s, bool sounding);

        // The note sounds from now: its breath's target and the crescendo's ramp.
        void Sound (uint64_t id, const BrassNoteInput& note, double crescendoSeconds);

        // The note lets go: the voice rings out for 140 ms.
        void Release();
    };
}
