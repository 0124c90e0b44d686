/*
 * Turns brass notes into samples: a breath-driven lip resonator lets flow into a bank of bore
 * modes, and a delayed bell signal with tone stages shapes the output. RenderBlock sets a note's
 * targets, then TrackedBlock::Render calls Tick per sample; Tick runs ControlTick on one sample in
 * sixteen, and that calls Retune once pitch, partial or tubing has moved enough. Voices with
 * Locked set fade a synthesised tone, kept in phase with the model, over the model's own sound;
 * the false specialisation puts out the model alone. Prepare must come first, since the other
 * methods rely on its sample rate and coefficients.
 */
#include "instruments/brass/BrassVoice.h"
#include "instruments/brass/BrassMath.h"

#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brass
{
    namespace
    {
        constexpr double twoPi = 2.0 * std::numbers::pi;

        // A one-pole follower stepped with this coefficient covers about 63 % of a jump within the
        // given seconds. For 9 ms at 48000 Hz the constant spans 432 samples and the result is
        // about 0.0023. Both arguments must be above zero.
        double PerSample (double seconds, double fs) { return 1.0 - std::exp (-1.0 / (seconds * fs)); }
        // The same time constant for a follower stepped once per control tick, so the 16 has to
        // match the distance between two ControlTick runs. 14 ms at 48000 Hz is 672 samples or 42
        // ticks, giving about 0.0235. A PerSample coefficient used in a control tick would follow
        // sixteen times too slowly.
        double PerTick (double seconds, double fs) { return 1.0 - std::exp (-16.0 / (seconds * fs)); }
        // The coefficient of a one-pole low-pass with its corner at hz. It stays below 1 for a
        // corner of zero or more, so a follower using it approaches its input without
        // overshooting, even when a brightness formula asks for a very high corner.
        double LowPass (double hz, double fs) { return 1.0 - std::exp (-twoPi * hz / fs); }
        // Pitch counts semitones with 69 at 440 Hz, so 57 gives 220 Hz and fractions are allowed.
        // Glides, vibrato and wobble are added as semitones before this conversion, which keeps
        // their depth musically equal in every register.
        double Frequency (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }
        // x minus its nearest integer, halves away from zero.
        double Wrap (double x) { return x - std::round (x); }

        // Interpolates three values over the breath: the first holds up to 0.2, the second is
        // reached at 0.6, the third at 0.88 and beyond. A breath of 0.74 lies halfway up the
        // second piece, so it returns the mean of curve[1] and curve[2]. lowerT is written on the
        // lower piece alone, so a caller that may pass a breath above 0.6 has to initialise it.
        double BreathCurve (const double (&curve)[3], double b, double* lowerT = nullptr)
        {
            if (b <= 0.6)
            {
                const double t = std::clamp ((b - 0.2) / 0.4, 0.0, 1.0);
                if (lowerT != nullptr)
                    *lowerT = t;
                return curve[0] + (curve[1] - curve[0]) * t;
            }
            const double t = std::clamp ((b - 0.6) / 0.28, 0.0, 1.0);
            return curve[1] + (curve[2] - curve[1]) * t;
        }

        // Designs a band-pass with a gain of 1 at hz. d is twice the Q, which is why some callers
        // write 2.0 * 3.2. a1 and a2 are stored with the sign that BandPassStep adds, and
        // assigning {} first clears the filter's memory too, so preparing a sounding filter would
        // cut its ringing.
        template <typename Filter>
        void PrepareBandPass (Filter& filter, double hz, double d, double fs)
        {
            const double w = twoPi * hz / fs;
            const double alpha = std::sin (w) / d;
            filter = {};
            filter.a1 = 2.0 * std::cos (w) / (1.0 + alpha);
            filter.a2 = (alpha - 1.0) / (1.0 + alpha);
            filter.b0 = alpha / (1.0 + alpha);
        }

        // Before a step, s1 is what the filter would put out for an input of 0, and the output is
        // s1 + b0 * x. The flow solvers depend on that split: they add a share of s1 to the bore's
        // pressure history and the same share of b0 to its impedance, solve for the flow, and only
        // then step the filter with it. Stepping it earlier would count the flow twice.
        template <typename Filter>
        double BandPassStep (Filter& f, double x)
        {
            const double y = f.b0 * x + f.s1;
            f.s1 = f.s2 + f.a1 * y;
            f.s2 = -f.b0 * x + f.a2 * y;
            return y;
        }

        // Subtracts a1 and a2, whereas BandPassStep adds them. Coefficients from SetFormant and
        // PrepareBandPass therefore cannot be exchanged between the two steps, although both kinds
        // of filter use the same member names.
        template <typename Filter>
        double BiquadStep (Filter& f, double x)
        {
            const double y = f.b0 * x + f.s1;
            f.s1 = f.b1 * x - f.a1 * y + f.s2;
            f.s2 = f.b2 * x - f.a2 * y;
            return y;
        }

        // Sets a resonant shelf: gain at 0 Hz, 1 at the top of the spectrum, and q * (gain + 1) at
        // hz itself. With q = 1 and gain = 0.25 that makes 0.25 at the bottom, 1.25 at hz and 1
        // above. s1 and s2 are left alone, so ToneRetune can move the formant of a sounding note
        // without a break.
        template <typename Filter>
        void SetFormant (Filter& f, double hz, double q, double gain, double fs)
        {
            const double k = std::tan (std::numbers::pi * hz / fs);
            const double norm = 1.0 / (1.0 + k / q + k * k);
            const double twoRootG = 2.0 * std::sqrt (gain);
            f.b0 = (1.0 + twoRootG * k + gain * k * k) * norm;
            f.b1 = 2.0 * (gain * k * k - 1.0) * norm;
            f.b2 = (1.0 - twoRootG * k + gain * k * k) * norm;
            f.a1 = 2.0 * (k * k - 1.0) * norm;
            f.a2 = (1.0 - k / q + k * k) * norm;
        }

        // The flow through a lip opening of area a under the pressure difference dp into a bore of impedance z: the
        // root of Bernoulli's law with the bore's back pressure, finite for a = 0.
        double BernoulliFlow (double a, double dp, double z)
        {
            // Solves u = a * sqrt (dp - z * u) for a positive dp, written with the root in the
            // denominator so that nothing cancels for a small dp. With a = 0.5, dp = 1 and z = 2
            // the flow is 1 / (2.236 + 1) = 0.309, and 0.5 * sqrt (1 - 0.618) gives 0.309 again. A
            // negative dp returns a negative flow; the tiny addend avoids 0 / 0 when the lips are
            // shut and dp is 0.
            const double za = z * a;
            return 2.0 * a * dp / (std::sqrt (za * za + 4.0 * std::abs (dp)) + za + 1e-15);
        }

        // The lips' opening h above rest with a soft knee of half-width k.
        double Knee (double h, double k)
        {
            // The parabola meets both straight parts in value and slope, so the opening has no
            // corner that would add harsh overtones. With k = 0.1 an h of 0 opens 0.025, and an h
            // of 0.1 gives 0.1 from either side. k has to be above zero, since it divides.
            return h > k ? h : (h < -k ? 0.0 : (h + k) * (h + k) / (4.0 * k));
        }

        // One step of a trapezoidal state-variable filter with tangent g and normaliser norm; its band output.
        double SvfBand (double& ic1, double& ic2, double g, double norm, double x)
        {
            // The band output is linear in x: norm * (ic1 - g * ic2) is the part already stored
            // and norm * g the part x adds at once. The horn's Tick uses exactly these two terms
            // to couple its cavity into the flow equation before this step runs with the solved
            // flow. norm must be 1 / ((g + damping) * g + 1) for the same g.
            const double vb = (g * (x - ic2) + ic1) * norm;
            const double vl = ic2 + g * vb;
            ic1 = 2.0 * vb - ic1;
            ic2 = 2.0 * vl - ic2;
            return vb;
        }

        // The tracker's envelopes are recursive, so a single NaN or infinity would stay in them
        // for good; such samples count as 0. The limit of 4 on either side bounds how far one wild
        // sample can lift an envelope.
        double CleanSample (float x)
        {
            return std::isfinite (x) ? std::clamp ((double) x, -4.0, 4.0) : 0.0;
        }

        // Hands the bore over to the target partial: the old bank keeps ringing for the crossfade, the new one starts
        // from the old modes that share its frequencies, and a pitch jump beyond 6 semitones is left to the glide.
        template <typename Voice>
        void HandOverPartial (Voice& v)
        {
            // Everything that describes the old partial has to be copied before the loop below
            // overwrites the modes and before partial changes. Both callers reach this point only
            // while crossfadeRamp is at 1, so there is one old bank at a time and none is dropped
            // halfway through its fade.
            v.oldModeBank = v.modeBank;
            v.oldPartialGain = 0.43 / (1.0 + 0.055 * (v.partial - 2));
            v.oldImpedance = v.boreImpedance;
            v.oldPartial = v.partial;
            v.oldBellDelay = v.bellDelay;
            v.oldBellCursor = v.bellCursor;
            // The new partial gets the other half-period store, because the old partial may still
            // be passing through its own until the crossfade ends.
            v.ringBank = 1 - v.ringBank;
            v.crossfadeSamples = 0;
            v.switchWait = 0;
            v.crossfadeRamp = 0.0;

            const double d = v.targetPitch - v.pitch;
            // Up to 6 semitones held equals the present pitch and ratio is 1. From pitch 60 to
            // target 70 the difference is cut to 6, so the pitch jumps to 64 at once, ratio
            // becomes 2^(4/12), and the normal glide covers the rest.
            const double held = v.targetPitch - std::clamp (d, -6.0, 6.0);
            const double ratio = std::exp2 ((held - v.pitch) / 12.0);
            for (int i = 1; i <= ModeBank::modeCount; ++i)
            {
                auto& mode = v.modeBank.modes[i - 1];
                // Mode i of the new partial is a harmonic of the note only if targetPartial
                // divides i, and it then has the frequency of old mode j. Going from partial 2 to
                // 3, mode 3 continues old mode 2 and mode 6 continues old mode 4. Modes without
                // such a partner start from zero. The integer division is exact in the cases that
                // pass the test.
                const int j = (i / v.targetPartial) * v.partial;
                if (i % v.targetPartial == 0 && j <= ModeBank::modeCount)
                {
                    const auto& old = v.oldModeBank.modes[j - 1];
                    mode.y1 = old.y1;
                    // Two stored samples hold a level and a slope. Keeping y1 and scaling the
                    // difference by the frequency ratio lets the mode go on at the new frequency
                    // without a step; line by line the lips get the same treatment after the loop.
                    mode.y2 = old.y1 - ratio * (old.y1 - old.y2);
                }
                else
                    mode.y1 = mode.y2 = 0.0;
            }
            // This needs the old lipY1, and the loop above needs the old partial, so partial and
            // pitch are replaced last.
            v.lipY1 = v.lipY - ratio * (v.lipY - v.lipY1);
            v.partial = v.targetPartial;
            v.pitch = held;
        }

        // The bore's pressure history and impedance seen by the lips; during a partial hand-over the old bank's fade
        // into the new one's over the impedance fade.
        template <typename Voice>
        void BoreHistory (Voice& v, double& ph, double& z)
        {
            if (v.crossfadeRamp >= 1.0)
            {
                ph = v.modeBank.History (v.flowPrev2);
                z = v.boreImpedance;
                return;
            }
            // Both banks see the same past flow, since a single air stream drives them. The
            // pressure history and the impedance must be mixed with the same weight, as Tick later
            // forms the bore pressure as z * u + ph and the two have to describe one bore.
            const double hA = v.modeBank.History (v.flowPrev2);
            const double hB = v.oldModeBank.History (v.flowPrev2);
            // This fade counts samples from the hand-over and does not wait for the output
            // crossfade, which can start later. With the normal 7 ms it takes 336 samples at 48000
            // Hz. Reaching 1 early is harmless, since the weight is held there until crossfadeRamp
            // ends the mixing.
            const double s = Smoothstep (std::min ((double) v.crossfadeSamples / v.impedanceFadeLength, 1.0));
            ph = hB + s * (hA - hB);
            z = v.oldImpedance + s * (v.boreImpedance - v.oldImpedance);
        }

        // The bore's modal output b and the bell's delayed flow mixed, an odd partial passed through the bell's half
        // period, and while a hand-over runs crossfaded from the old partial's bank (fed with the flow u); gp gets the
        // partial's output level. Advances the bell's clock.
        template <typename Voice>
        double BellMix (Voice& v, double b, double u, double modalGain, double bellGain, double& gp)
        {
            auto& bell = v.bell;
            // Odd is counted from the partial the note started on, not from the partial's own
            // number. A note that began on partial 2 and moved to 3 is shifted by half a period;
            // one that began on 3 is not.
            const bool odd = ((v.partial - v.startPartial) & 1) != 0;
            const bool crossfading = v.crossfadeRamp < 1.0;
            const bool oddOld = ((v.oldPartial - v.startPartial) & 1) != 0;
            // The bell's clock advances by cycles of the note, so 0.5 means half a period whatever
            // the pitch. The search is made just when the current or the fading partial needs it,
            // and a result of 0 leaves the signal unshifted.
            const double dh = odd || (crossfading && oddOld) ? bell.FindDelay (0.5, v.halfCursor) : 0.0;
            double y = b * modalGain + bellGain * bell.Read (bell.FindDelay (v.bellDelay, v.bellCursor));
            if (odd && dh != 0.0)
                y = bell.PassHalfPeriod (v.ringBank, (float) y, dh);
            // Higher partials are turned down a little: partial 2 gets 0.43 and partial 8 gets
            // 0.43 / 1.33, about 0.323. HandOverPartial keeps the same formula's value for the old
            // partial, so the two must stay alike or the level would jump at a hand-over.
            const double gNew = 0.43 / (1.0 + 0.055 * (v.partial - 2));
            gp = gNew;
            if (crossfading)
            {
                const double a = Smoothstep (v.crossfadeRamp);
                // The old bank's Commit runs here and nowhere else, so it advances exactly while a
                // crossfade is on. BoreHistory has already read it for this sample, which is why
                // the order of flow first, commit second has to stay.
                const double bOld = v.oldModeBank.Commit (u);
                double yOld = bOld * modalGain + bellGain * bell.Read (bell.FindDelay (v.oldBellDelay, v.oldBellCursor));
                if (oddOld && dh != 0.0)
                    yOld = bell.PassHalfPeriod (1 - v.ringBank, (float) yOld, dh);
                gp = v.oldPartialGain + a * (gNew - v.oldPartialGain);
                y = yOld + a * (y - yOld);
                ++v.crossfadeSamples;
                // An odd partial's half-period store is empty at first, so the fade waits until it
                // has been filled. With dh = 100 the ramp first moves on the 102nd sample; without
                // a shift it moves on the second. After that it needs 1 / crossfadeStep samples.
                if (v.crossfadeSamples > (odd ? dh : 0.0) + 1.0)
                    v.crossfadeRamp = std::min (v.crossfadeRamp + v.crossfadeStep, 1.0);
            }
            // The clock moves after the reads, so both banks and the half period are looked up at
            // one and the same time.
            bell.Advance (v.timeStep);
            return y;
        }

        // How far a valved bore's partials are pulled from the note: a third of the gap between the played pitch and
        // the fingered partial's open note lowered by the valves, bent by the lips within 0.65 semitone.
        template <typename Bore>
        double ValvedDeviation (const ValveBlock& valves, int32_t partial, double pitch)
        {
            // Starts from the last table entry, so a partial that is not in the table falls back
            // to it. The table needs at least one entry.
            int32_t openNote = Bore::valves.partials[Bore::valves.partialCount - 1].openNote;
            for (int32_t i = 0; i < Bore::valves.partialCount; ++i)
                if (Bore::valves.partials[i].partial == partial)
                    openNote = Bore::valves.partials[i].openNote;
            // Worked in semitones: open note 60, valves lowering by 2 and fingered note 58.
            // Playing 58.3 bends by 0.3, the gap is 58 + 0.3 - 58.3 = 0 and nothing is pulled.
            // Playing 59 bends by the full 0.65, the gap is -0.35 and the result about -0.119.
            // Callers turn this into cents with their own factor.
            const double bend = std::clamp (pitch - valves.fingeredNote, -0.65, 0.65);
            return std::clamp (0.34 * (openNote - valves.valveTranspose + bend - pitch), -0.22, 0.22);
        }

        // A bore playing f on partials spaced spacing apart: the bell's delay and the sixteen modes, the first at
        // firstRatio of the spacing with gain firstGain, the others at highGain (set by the valves); the modes' Q
        // grows with dampingSlope, they roll off above rollHz and couple to the lips more above couplingHz.
        template <typename Voice>
        void SetValvedBore (Voice& v, double f, double spacing, double firstRatio, double firstGain, double highGain,
                            double dampingSlope, double rollHz, double couplingHz)
        {
            // f and spacing must be above zero. The bell's delay comes out in periods of the note:
            // on partial 4 with a spacing of f / 4 it is 2 periods. timeStep is the share of a
            // period per sample that drives the bell's clock. boreImpedance has to start at 0,
            // because the loop sums it.
            const double fs = v.sampleRate;
            v.bellDelay = 0.5 * f / spacing;
            v.timeStep = f / fs;
            v.samplesPerPeriod = fs / f;
            v.boreImpedance = 0.0;
            for (int k = 1; k <= ModeBank::modeCount; ++k)
            {
                auto& mode = v.modeBank.modes[k - 1];
                const double fk = k == 1 ? firstRatio * spacing : k * spacing;
                const double wk = twoPi * fk / fs;
                // feedback2 is minus this value, so it is the square of the mode's per-sample
                // decay, and dampingSlope * fk + 27 is the mode's Q. At 100 Hz with a slope of
                // 0.025 the Q is 29.5.
                const double rk = std::exp (-wk / (dampingSlope * fk + 27.0));
                const double a = k == 1 ? firstGain : highGain;
                const double roll = fk / rollHz;
                mode.feedback1 = (1.0 + rk) * std::cos (wk);
                mode.feedback2 = -rk;
                // The factor 1 - rk makes the peak depend on a and the roll-off and not on how
                // narrow the mode is. At rollHz the gain has dropped to half.
                mode.inputGain = (1.0 - rk) * 0.5 * a / (1.0 + roll * roll);
                // Even modes are weighted positive and odd ones negative. The size climbs from 0.2
                // towards 1.1 and is 0.65 at couplingHz. BellMix's odd and even handling relies on
                // this alternation staying the same in every bore.
                mode.outputWeight = (k % 2 == 0 ? 1.0 : -1.0) * (0.9 * fk / (fk + couplingHz) + 0.2);
                // The sum is the pressure that a unit of flow raises at once in all modes
                // together. The flow solvers need it as z, so a change to any inputGain must also
                // reach this sum.
                v.boreImpedance += mode.inputGain;
            }
        }

        // What every brass voice resets and computes alike at Prepare: the lips, the bore's partial hand-over and
        // bell, the note, tongue and air, and their per-sample coefficients.
        template <typename Voice>
        void PrepareCommon (Voice& v, double startNote, double fs)
        {
            // The ramps start at 1, which means finished: no hand-over, no tongue closure.
            // partialUsed 0 and lastPitch -100 match no playable note, so the first control tick
            // is sure to call Retune and fill the lip and bore coefficients set to 0 below.
            v.modeBank.Clear();
            v.oldModeBank.Clear();
            v.bell.Reset();
            v.sampleRate = fs;
            v.lipY = v.lipY1 = 0.1;
            v.lipA1 = v.lipA2 = v.lipGain = 0.0;
            v.boreImpedance = v.timeStep = v.samplesPerPeriod = v.bellDelay = v.oldBellDelay = 0.0;
            v.bellCursor = v.oldBellCursor = v.halfCursor = 0;
            v.ringBank = 0;
            v.startPartial = v.oldPartial = 2;
            v.crossfadeSamples = v.switchWait = 0;
            v.crossfadeRamp = 1.0;
            v.oldPartialGain = v.oldImpedance = 0.0;

            v.pitch = v.targetPitch = startNote;
            v.lastPitch = -100.0;
            v.partial = v.targetPartial = 2;
            v.partialUsed = 0;
            v.embouchure = v.embouchureTarget = 0.5;
            v.breathTarget = v.breathLevel = v.breathRamp = 0.0;
            v.breathRampStep = 1.0;
            v.tongue = 0.6;
            v.tongueClosure = v.closureFrom = v.closureTo = v.mouthStop = 0.0;
            v.closureRamp = 1.0;
            v.airLevel = v.airLow = v.airHigh = 0.0;
            v.envelope = 1.0;
            v.boreInPressure = v.flowPrev1 = v.flowPrev2 = 0.0;
            // Each Prepare restarts the noise from the same seed, so a voice prepared again and
            // given the same notes draws the same noise.
            v.noiseSeed = 341927;
            v.noteId = 0;
            v.controlCountdown = v.releaseCountdown = 0;
            v.active = 0;

            // Per-sample constants shared by both voice templates: 9 ms for breath and envelope, 3
            // ms for the tongue to close and 4.5 ms for it to open again, 10 ms for the partial
            // crossfade. PedalCrossfade later replaces the two crossfade values for the bass
            // trombone.
            v.c9ms = PerSample (0.009, fs);
            v.closureDecay = std::exp (-1.0 / (0.0045 * fs));
            v.closureStep = 1.0 / (0.003 * fs);
            v.crossfadeStep = 1.0 / (0.01 * fs);
            v.impedanceFadeLength = 0.007 * fs;
            v.airDecay = std::exp (-1.0 / (0.012 * fs));
            v.airLowCoef = LowPass (620.0, fs);
            v.airHighCoef = LowPass (3400.0, fs);
        }

        // The breath's hiss and the pick's air puff added to the voice's sample n, then the soft clip.
        template <typename Voice>
        float AirAndClip (Voice& v, double out, double n, double hiss = 0.0018)
        {
            // The difference of two low-passes at 3400 and 620 Hz leaves a band of noise. It is
            // added after the voice's own output and keeps running when the voice is silent, so a
            // pick's puff can sound without a note and ring out after one.
            const double na = n * (hiss * v.breathLevel * v.envelope + 0.065 * v.airLevel);
            v.airLow = Decayed (v.airLow + (na - v.airLow) * v.airLowCoef);
            v.airHigh = Decayed (v.airHigh + (na - v.airHigh) * v.airHighCoef);
            v.airLevel = Decayed (v.airLevel * v.airDecay);
            double x = out + v.airHigh - v.airLow;
            // Below 0.78 the sample passes unchanged. Above it the excess bends towards a limit of
            // 0.99: an input of 0.99 has an excess of 0.21 and becomes 0.78 + 0.21 * 0.5 = 0.885.
            // Value and slope agree at the threshold, so the clip sets in without a corner.
            const double e = std::abs (x) - 0.78;
            if (e > 0.0)
                x = std::copysign (0.78 + 0.21 * e / (e + 0.21), x);
            return (float) x;
        }

        // A block of a voice watched by its string-attack tracker: the string plane checked against the tracker's
        // stream, the strings that play, and the note's own string.
        struct TrackedBlock
        {
            // strings is borrowed from the note for the length of the block. parts holds partCount
            // valid indices in string order, and ownPart is -1 when none of them belongs to the
            // note.
            const StringBuffer* strings = nullptr;
            bool breaks = false, planeInUse = false, noteChanged = false;
            int32_t parts[StringBuffer::stringCount] {};
            int32_t partCount = 0;
            int32_t ownPart = -1;

            static TrackedBlock Begin (StringAttackTracker& tracker, int n, const BrassNoteInput& note)
            {
                // Call this once per block and before Strike and Render: it moves the tracker's
                // expected stream position on, and it compares the note with trackedNoteId, which
                // Render then overwrites.
                TrackedBlock b;
                const auto* strings = note.strings;
                const uint64_t id = note.noteId;
                b.strings = strings;
                // A plane that breaks its stream restarts the envelopes and sits out the block; the stream resumes
                // with the next block that continues it.
                const bool planeOk = strings != nullptr && note.pickAttack > 0.0 && strings->rate == tracker.sampleRate
                                     && strings->count == n && n <= StringBuffer::maxSamples
                                     && ! (note.mode == 2 && id == 0);
                // The next block must begin where the last one ended. After a block at position
                // 1000 with 64 samples, 1064 continues the stream and 1128 breaks it.
                b.breaks = planeOk && tracker.stringMode == 2 && tracker.nextStringPosition != strings->position;
                // 2 follows the string plane, 1 the mono input, 0 nothing. Mode 1 requires monoIn,
                // which is what lets Render read monoIn without a further test whenever the plane
                // is not in use. The plane wins when both are available.
                const int32_t newMode
                    = planeOk ? 2 : (note.pickAttack > 0.0 && note.monoIn != nullptr && note.mode != 2 ? 1 : 0);
                if (newMode != tracker.stringMode || b.breaks)
                {
                    tracker.mixFast = tracker.mixSlow = tracker.ownFast = tracker.ownSlow = 0.0;
                    tracker.inputFast = tracker.inputSlow = 0.0;
                    // The envelopes restart from 0, where the next sample would look like an
                    // attack. If the same note goes on, the hold-off keeps the detector quiet
                    // while they settle; for another note Render sets the hold-off itself.
                    tracker.holdOffCounter = id == tracker.trackedNoteId && id != 0 ? tracker.holdOffSamples : 0;
                    tracker.retongueCounter = 0;
                    tracker.stringMode = newMode;
                }
                b.planeInUse = planeOk && ! b.breaks;
                // Updated even for a plane that broke its stream, so that the following block is
                // compared with this one and can be used again.
                if (planeOk)
                    tracker.nextStringPosition = strings->position + (uint64_t) strings->count;
                if (b.planeInUse)
                {
                    for (int32_t s = 0; s < StringBuffer::stringCount; ++s)
                    {
                        // Records without an id, without samples or longer than the plane are left
                        // out. Shorter ones are accepted, and Render stops reading each at its own
                        // count. The first string that carries the note's id with reserved at 0
                        // becomes the note's own.
                        const auto& record = strings->strings[s];
                        if (record.id == 0 || record.count < 1 || record.count > strings->count)
                            continue;
                        b.parts[b.partCount++] = s;
                        if (b.ownPart < 0 && record.id == id && record.reserved == 0)
                            b.ownPart = s;
                    }
                }
                b.noteChanged = id != tracker.trackedNoteId || note.restrike;
                return b;
            }

            // The note's strike, raised by how hard its own string was picked when the note is new and tongued.
            double Strike (const BrassNoteInput& note) const
            {
                // The peak m of the string's samples in this block counts through m / (m + 0.035),
                // which is 0.5 at a peak of 0.035. A strike of 0.4 with pickAttack 1 then becomes
                // 0.4 + 0.6 * 0.5 = 0.7. Because the rest up to 1 is scaled, values up to 1 stay
                // within 1. Legato notes keep the strike they came with.
                double strike = note.strike;
                if (planeInUse && noteChanged && ! note.legato && ownPart >= 0)
                {
                    const auto& record = strings->strings[ownPart];
                    double m = 0.0;
                    for (int64_t i = 0; i < record.count; ++i)
                        m = std::max (m, std::abs (CleanSample (record.entries[i].sample)));
                    strike += (1.0 - strike) * note.pickAttack * m / (m + 0.035);
                }
                return strike;
            }

            // Renders the block sample by sample, watching the strings and the input for pick attacks: an attack on
            // the note's own string re-tongues it through retongue(amount), any other blows air at the lips.
            template <typename Voice, typename Retongue>
            void Render (Voice& v, StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note,
                         Retongue&& retongue) const
            {
                const uint64_t id = note.noteId;
                const double pickAttack = note.pickAttack;
                // A new note usually has another string, so its envelopes restart. The hold-off
                // keeps the pick that started the note from tonguing it a second time. With id 0
                // the counters are left running, so an attack during silence is still noticed.
                if (noteChanged)
                {
                    tracker.ownFast = tracker.ownSlow = 0.0;
                    if (id != 0)
                    {
                        tracker.holdOffCounter = tracker.holdOffSamples;
                        tracker.retongueCounter = 0;
                    }
                }
                tracker.trackedNoteId = id;

                const bool add = note.mode == 2;
                // Mode 2 adds the voice to what out already holds; the other modes overwrite it.
                // Without a tracked stream, or in the block where it broke, the voice still sounds
                // but no attack is looked for.
                if (tracker.stringMode == 0 || breaks)
                {
                    for (int i = 0; i < n; ++i)
                        out[i] = (add ? out[i] : 0.0f) + v.Tick();
                    return;
                }

                const bool watchInput = note.mode == 1 && planeInUse && id != 0;
                const double threshold = 0.005;
                for (int i = 0; i < n; ++i)
                {
                    // in is the input mix and sum adds the playing strings to it. own is the input
                    // itself when there is no string plane or when no note sounds outside mode 2.
                    // Otherwise it starts at 0 and takes the note's own string, so a note whose
                    // string is missing or has ended sees silence there.
                    const double in = CleanSample (planeInUse ? strings->mix[i] : note.monoIn[i]);
                    double own = planeInUse && (note.mode == 2 || id != 0) ? 0.0 : in;
                    double sum = in;
                    for (int32_t k = 0; k < partCount; ++k)
                    {
                        const auto& record = strings->strings[parts[k]];
                        if (record.count <= i)
                            continue;
                        const double x = CleanSample (record.entries[i].sample);
                        sum += x;
                        if (parts[k] == ownPart)
                            own = x;
                    }

                    // An onset shows as the fast envelope running ahead of the slow one. With the
                    // slow one at 0.01 the fast one must pass 3.6 * 0.01 + 0.005 = 0.041; the
                    // fixed part keeps faint noise in silence from counting.
                    tracker.mixFast = Decayed (tracker.mixFast + (std::abs (sum) - tracker.mixFast) * tracker.fastCoef);
                    tracker.mixSlow = Decayed (tracker.mixSlow + (std::abs (sum) - tracker.mixSlow) * tracker.slowCoef);
                    tracker.ownFast = Decayed (tracker.ownFast + (std::abs (own) - tracker.ownFast) * tracker.fastCoef);
                    tracker.ownSlow = Decayed (tracker.ownSlow + (std::abs (own) - tracker.ownSlow) * tracker.slowCoef);
                    bool inOnset = false;
                    if (watchInput)
                    {
                        tracker.inputFast = Decayed (tracker.inputFast + (std::abs (in) - tracker.inputFast) * tracker.fastCoef);
                        tracker.inputSlow = Decayed (tracker.inputSlow + (std::abs (in) - tracker.inputSlow) * tracker.slowCoef);
                        inOnset = tracker.inputFast > 3.6 * tracker.inputSlow + threshold;
                    }
                    const bool ownOnset = tracker.ownFast > 3.6 * tracker.ownSlow + threshold;

                    // The total has to show an onset as well as the own string or the input, so a
                    // change in one part that is lost in a loud mix does not trigger.
                    if (tracker.holdOffCounter == 0 && tracker.mixFast > 3.6 * tracker.mixSlow + threshold
                        && (ownOnset || inOnset))
                    {
                        // -1 stands for no puff. An amount of 0 is a puff: it adds no air but
                        // still starts retongueCounter below.
                        double puff = -1.0;
                        if (ownOnset)
                        {
                            const double m = std::max (std::abs (own), tracker.ownFast);
                            const double amount = pickAttack * m / (m + 0.035);
                            // Re-tonguing needs a held note and a signal that can be told to be
                            // its own: the mono input in mode 0 or a string of the plane. In other
                            // cases the same strength goes out as air. A peak of 0.105 with
                            // pickAttack 1 gives 0.105 / 0.14 = 0.75.
                            if (id != 0 && (note.mode == 0 || planeInUse))
                                retongue (amount);
                            else
                                puff = amount;
                        }
                        else
                        {
                            const double m = std::max (std::abs (in), tracker.inputFast);
                            puff = pickAttack * m / (m + 0.035);
                        }
                        if (puff >= 0.0)
                        {
                            v.airLevel = std::max (v.airLevel, std::clamp (0.82 * puff, 0.0, 1.0));
                            // RenderBlock reads this counter. A note that arrives while it runs
                            // was already announced by the pick's air, so the tongue's attack is
                            // skipped for it.
                            tracker.retongueCounter = tracker.holdOffSamples;
                        }
                        tracker.holdOffCounter = tracker.holdOffSamples;
                    }
                    if (tracker.holdOffCounter > 0)
                        --tracker.holdOffCounter;
                    if (tracker.retongueCounter > 0)
                        --tracker.retongueCounter;

                    // The voice is stepped after the detection, so a tongue or puff triggered by
                    // this input sample is heard in the same output sample.
                    out[i] = (add ? out[i] : 0.0f) + v.Tick();
                }
            }
        };

        // A note from silence starts its modes from a kick near the played partial, so that it speaks at once.
        void KickModes (ModeBank& bank, double kick, double cyclesPerSample, int32_t partial)
        {
            // Subtracting from y2 gives the mode a slope without moving its present value. The
            // weight is 1 for the played partial and falls off on both sides: with partial 4, mode
            // 5 has a ratio of 1.25, a spread of 2.5 and gets 1 / 7.25, about 14 %. The kick adds
            // to what the modes hold, so it expects them at rest.
            const double w = twoPi * cyclesPerSample;
            for (int k = 1; k <= ModeBank::modeCount; ++k)
            {
                const double ratio = (double) k / partial;
                const double spread = 10.0 * (ratio - 1.0);
                bank.modes[k - 1].y2 -= std::sin (w * ratio) * kick / (1.0 + spread * spread);
            }
        }
    }

    // Assigning a new object first clears states and coefficients alike, so the rotors and every
    // constant must be set after it. Coefficients made with PerTick are meant for the control
    // update, those with PerSample or LowPass for the audio path.
    void BassTromboneStages::Prepare (double fs)
    {
        *this = BassTromboneStages {};
        rotors.Prepare (fs);
        pedalFastCoef = PerTick (0.009, fs);
        pedalSlowCoef = PerTick (0.025, fs);
        const auto bandPass = [fs] (BandPass& filter, double hz, double d) {
            const double w = twoPi * hz / fs;
            const double alpha = std::sin (w) / d;
            filter.a1 = 2.0 * std::cos (w) / (1.0 + alpha);
            filter.a2 = (alpha - 1.0) / (1.0 + alpha);
            filter.b0 = alpha / (1.0 + alpha);
        };
        bandPass (cup, 735.0, 1.7);
        bandPass (band1, 515.0, 1.54);
        bandPass (band2, 940.0, 1.48);
        bandPass (band3, 440.0, 2.4);
        slowBreathCoef = PerTick (0.04, fs);
        slowNoiseCoef = PerTick (0.16, fs);
        fastNoiseCoef = PerSample (0.058, fs);
        // Uniform noise between -1 and 1 has a variance of 1/3, and a one-pole with a small
        // coefficient c keeps about c / 2 of it. Dividing by the root of c / 6 brings the filtered
        // noise to about unit spread at any sample rate.
        fastNoiseNorm = std::sqrt (6.0 / fastNoiseCoef);
        flowNoiseHighCoef = LowPass (3550.0, fs);
        flowNoiseLowCoef = LowPass (630.0, fs);
        toneLow1Coef = LowPass (310.0, fs);
        toneLow2Coef = LowPass (1300.0, fs);
        // White noise spreads its power up to half the sample rate, so a fixed band holds less of
        // it as the rate rises. The root makes up for that: 1 at 48000 Hz, about 1.41 at 96000 Hz.
        noiseBandNorm = std::sqrt (fs / 48000.0);
        breathRelease = PerSample (0.036, fs);
        baseDelay = 0.0002 * fs;
        delayLength = baseDelay;
    }

    // Called for a note that starts from silence. The rotors and the pedal weights are kept, as
    // RenderBlock has just planned them. lipPrev takes the same 0.1 that RenderBlock gives the
    // lips, so the first velocity holds no jump from the previous note. transientDecay is a
    // default until TongueBass sets one.
    void BassTromboneStages::ResetNote()
    {
        cup.s1 = cup.s2 = band1.s1 = band1.s2 = band2.s1 = band2.s2 = band3.s1 = band3.s2 = 0.0;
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

    // The registers that ControlTickBass mixes. lowWeight starts to fall at 98 Hz and reaches its
    // end at 196 Hz, while the three high weights rise one after the other. sub grows below 60 Hz:
    // at 45 Hz t is 0.5 and sub is 0.625 * 0.5 = 0.3125.
    void BassTromboneStages::PitchWeights (double f, double fs)
    {
        lowWeight = 1.0 - Smoothstep ((f - 98.0) / 98.0);
        high1 = Smoothstep ((f - 92.0) / 83.0);
        high2 = Smoothstep ((f - 112.0) / 143.0);
        high3 = Smoothstep ((f - 174.0) / 290.0);
        const double t = std::clamp ((60.0 - f) / 30.0, 0.0, 1.0);
        sub = (0.75 * t + 0.25) * t;
        // Turns a one-sample difference of the lips into a speed relative to the note's period, so
        // the friction and pedal forces do not grow or shrink with pitch or sample rate.
        velocityScale = fs / (twoPi * f);
        motionScale = 0.00019 * 195.0 * fs / (f + 65.0);
        const double c = 1.0 - std::exp (-7.665486074759095 * f / fs);
        rise = 0.6 * c;
        // Capped at 1 because a follower step above 1 would overshoot its goal. Below the cap the
        // slow opening falls sixty times faster than it rises.
        fall = std::min (36.0 * c, 1.0);
        followerCoef = c;
        baseDelay = (1.0 + 0.43 * high1) * 0.0002 * fs;
    }

    // As with the bass trombone, the assignment clears the struct before the coefficients are
    // filled in; PrepareBandPass also clears each filter it sets.
    void TubaStages::Prepare (double fs)
    {
        *this = TubaStages {};
        PrepareBandPass (cup, 445.0, 1.48, fs);
        PrepareBandPass (band305, 305.0, 1.74, fs);
        slowBreathCoef = PerTick (0.043, fs);
        dipCoef = PerSample (0.008, fs);
        low205Coef = LowPass (205.0, fs);
        high2050Coef = LowPass (2050.0, fs);
        fastNoiseCoef = PerSample (0.055, fs);
        fastNoiseNorm = std::sqrt (6.0 / fastNoiseCoef);
        noiseBandNorm = std::sqrt (fs / 48000.0);
        wobbleACoef = PerTick (0.13, fs);
        wobbleBCoef = PerTick (0.38, fs);
        // The share taken from the held mode's amplitude per sample at full damping, about 0.0033
        // at 48000 Hz. It corresponds to an additional decay of 160 per second, a time constant of
        // 6.25 ms.
        holdDepth = 1.0 - std::exp (-160.0 / fs);
        breathRelease = PerSample (0.036, fs);
    }

    // hp is how hard a high note starts, 0 for no damping. freshPartial remembers the starting
    // partial so that RetuneTubaBore can drop the damping once the note leaves it, and heldMode
    // stays at -1 until the first retune names a mode. The dip starts at the 0.43 that a full
    // transient without tongue would give.
    void TubaStages::ResetNote (double hp, int32_t partial)
    {
        cup.s1 = cup.s2 = band305.s1 = band305.s2 = 0.0;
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

    // PrepareCommon must come first because it stores the sample rate that ResetTone reads. The
    // constexpr branches leave out the stages that the bore does not have.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::Prepare (double fs)
    {
        PrepareCommon (*this, Bore::startNote, fs);

        c5ms = PerSample (0.005, fs);
        c44ms = PerSample (0.044, fs);
        c14msTick = PerTick (0.014, fs);
        if constexpr (Locked)
        {
            shelfBase = std::tan (std::numbers::pi * 1900.0 / fs);
            PrepareBandPass (noiseBandA, Bore::breathNoiseHz, Bore::breathNoiseD1, fs);
            PrepareBandPass (noiseBandB, Bore::breathNoiseHzB, Bore::breathNoiseD2, fs);
            noiseNorm48k = Bore::noiseScale * std::sqrt (fs / 48000.0);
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
            ResetTone();
            // ResetTone has just set a fall rate; a newly prepared voice starts without one, and
            // the first note or ToneControl run puts it back.
            blendFall = 0.0;
        }

        if constexpr (isBass)
            bass.Prepare (fs);
        if constexpr (isTuba)
            tuba.Prepare (fs);
        if constexpr (isCimbasso)
            body.Prepare (fs);
        if constexpr (fingered)
            valves.Prepare (Bore::valves, fs);
        if constexpr (isHorn)
        {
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
            // SvfBand's normaliser for this tangent and a damping of 1.2. The formant below is
            // built likewise with 1.02, so tangent and normaliser have to be changed as a pair.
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

        c65msTick = PerTick (0.065, fs);
        c150msTick = PerTick (0.15, fs);
        // The exact form of the noise scaling for a one-pole fed one fresh value per tick: it
        // undoes the variance 1/3 of the noise and the factor c / (2 - c) of the filter. The tick
        // constant is too large for the simpler form to fit.
        slowNoiseNorm = std::sqrt (3.0 * (2.0 - c65msTick) / c65msTick);
        slowNoiseA = slowNoiseB = 0.0;

        vibratoDepth = 0.0;
        vibratoAge = vibratoPhase = vibratoLevel = 0.0;
        flowLow = bandHigh = bandLow = 0.0;
        // The time comes from the bore, so this glide coefficient is 7 ms only if the bore says
        // so. It moves the pitch in ControlTick.
        c7msTick = PerTick (Bore::pitchGlideSeconds, fs);
        flowLowCoef = LowPass (Bore::flowHighPassHz, fs);
        bandHighCoef = LowPass (Bore::bandHighHz, fs);
        bandLowCoef = LowPass (Bore::bandLowHz, fs);
        releaseDecay = std::exp (-1.0 / (Bore::releaseSeconds * fs));
    }

    // Puts the synthesised tone back to an unlocked start. A lastCycleIndex of -1 makes the next
    // sample fill its cell, a toneFrequencySmoothed of 0 tells ToneControl to adopt the current
    // frequency instead of gliding from 0, and a blend of 0 lets the model alone be heard until
    // the lock has been earned again.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ResetTone()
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
        noiseBandA.s1 = noiseBandA.s2 = noiseBandB.s1 = noiseBandB.s2 = 0.0;
        shelfC1 = shelfC2 = 0.0;
        hpGain = bpGain = 0.0;
    }

    // The closed form of a sum of sines in which harmonic k has the level (1 - a) * a^(k-1): with
    // a = 0.8 they are 0.2, 0.16, 0.128 and so on. a must stay below 1. cosPhi comes from a
    // rotation that can drift a hair above 1, and the lower limit of 0 keeps the denominator at (1
    // - a) squared or more.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::ToneOscillator (double sinPhi, double cosPhi, double a)
    {
        const double oneMinusA = 1.0 - a;
        return sinPhi * oneMinusA / (oneMinusA * oneMinusA + 2.0 * a * std::max (1.0 - cosPhi, 0.0));
    }

    // Compares the model's last cycle with the synthesised one shifted by lag cells of 1/32
    // period. The double remainder folds negative positions back: k = 0 with lag -1 gives -1, then
    // 31. CycleEnd can therefore also ask for the neighbours of its outermost lags.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::CycleCorrelation (int32_t lag) const
    {
        double sum = 0.0;
        for (int k = 0; k < 32; ++k)
            sum += (double) (physCycle[k] * synthCycle[(((k + lag) % 32) + 32) % 32]);
        return sum;
    }

    // One sample of the voice: breath and tongue, lips, flow, bore and bell, tone lock, envelope.
    // An idle voice returns before the noise is drawn, so it costs next to nothing, but it stays
    // awake until the last puff of air has died away.
    template <typename Bore, typename Bell, bool Locked>
    float BrassVoice<Bore, Bell, Locked>::Tick()
    {
        if (active == 0 && airLevel < 2e-5 && std::abs (airLow) + std::abs (airHigh) < 2e-5)
            return 0.0f;

        // A linear congruential step whose wrap-around is intended. The factor is 2^-31, so n lies
        // from -1 up to just below 1. The one value feeds the wobble, the flow noise, the tone's
        // breath noise and the air of this sample.
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const double n = noiseSeed * 4.656612873077393e-10 - 1.0;

        double out = 0.0;
        if (active != 0)
        {
            if constexpr (isHorn)
                wobble += (wobbleNorm * n - wobble) * wobbleCoef;
            // Runs on one sample in sixteen: after the 15 set below, fifteen samples pass before
            // the test is true again. A new note sets the countdown to 0, so that its lips and
            // bore are tuned before the first lip step.
            if (controlCountdown-- <= 0)
            {
                ControlTick (n);
                controlCountdown = 15;
            }

            if (noteId != 0)
            {
                // The ramp gives the crescendo, and the 9 ms follower behind it rounds off its
                // start and end. After a release the bass trombone and tuba let the breath fall,
                // while the other instruments keep it and fade through the envelope alone.
                breathRamp = std::min (breathRamp + breathRampStep, 1.0);
                breathLevel += (breathRamp * breathTarget - breathLevel) * c9ms;
            }
            else if constexpr (isBass)
                breathLevel = Decayed (breathLevel - breathLevel * bass.breathRelease);
            else if constexpr (isTuba)
                breathLevel = Decayed (breathLevel - breathLevel * tuba.breathRelease);

            // The tongue closes along a smooth curve within 3 ms and then opens exponentially.
            // Starting from closureFrom, the closure at the moment of tonguing, avoids a step when
            // a stroke interrupts an earlier one.
            if (closureRamp < 1.0)
            {
                closureRamp = std::min (closureRamp + closureStep, 1.0);
                const double r = closureRamp;
                tongueClosure = closureFrom + (3.0 - 2.0 * r) * r * r * (closureTo - closureFrom);
            }
            else
                tongueClosure = Decayed (tongueClosure * closureDecay);
            mouthStop = Decayed (mouthStop * closureDecay);

            // The fixed 0.19 gives the lips a pressure to start from before the breath has
            // arrived: breath 0 blows 0.19 and breath 1 blows 1.04. mouthStop holds all of it back
            // at the start of a tongued note.
            double pm = (1.0 - mouthStop) * (0.85 * breathLevel + 0.19);
            double lipForce = 0.19;
            if constexpr (isHorn)
            {
                pm *= 1.0 + 0.023 * wobble;
                // The lips push back in proportion once they are pressed past closed, so they
                // bounce open instead of sinking further. The tuba and bass trombone use the same
                // idea with their own strengths.
                lipForce = 0.186 - 0.15 * std::min (lipY, 0.0);
            }
            if constexpr (isBass)
            {
                pm *= bass.pressureScale;
                lipForce = 0.193 + BassLipForce();
            }
            if constexpr (isCimbasso)
                lipForce = 0.186;
            if constexpr (isTuba)
            {
                pm *= 0.017 * tuba.fastNoise + 1.0 + tuba.pressureWobble;
                lipForce = 0.198 - 0.16 * std::min (lipY, 0.0);
            }

            // The lips are a two-pole resonator driven by the mouth pressure minus the bore
            // pressure of the previous sample. Using the previous one keeps this step explicit;
            // the flow solved below then sees the moved lips. A tighter embouchure lowers the
            // force that opens them.
            const double lipNew = lipGain * (1.1 * (0.07 * pm - boreInPressure) + 0.055 * (0.5 - embouchure) + lipForce)
                                  + lipA1 * lipY + lipA2 * lipY1;
            lipY1 = lipY;
            lipY = lipNew;

            double ph, z;
            BoreHistory (*this, ph, z);

            double u, source;
            if constexpr (isTuba)
            {
                // The mouthpiece cup joins the flow equation through its stored part s1 and its
                // immediate part b0, both with the weight 0.016. The cup itself is stepped with
                // the solved flow after Commit. The two weights must match, or the pressure would
                // not belong to the flow.
                ph += 0.016 * tuba.cup.s1;
                z += 0.016 * tuba.cup.b0;
                u = TubaFlow (pm, n, ph, z, source);
            }
            else if constexpr (isBass)
            {
                ph += 0.027 * bass.cup.s1;
                z += 0.027 * bass.cup.b0;
                u = BassFlow (pm, n, ph, z, source);
            }
            else if constexpr (isHorn)
            {
                ph += cavityWeight * cavityNorm * (cavity1 - cavityG * cavity2);
                z += cavityWeight * cavityNorm * cavityG;
                u = HornSource (pm, n, ph, z, source);
            }
            else
            {
                // The tenor trombone and cimbasso use a plain opening with the limits 0 and 3,
                // without soft knee, noise or motion flow, so the bell receives the bore's own
                // flow.
                const double w = 0.85 * std::clamp (lipY, 0.0, 3.0) * (1.0 - tongueClosure);
                const double d = pm - ph;
                u = BernoulliFlow (w, d, z);
                source = u;
            }
            boreInPressure = z * u + ph;

            // The bank takes the flow in before the past flows are shifted, so flowPrev2 is the
            // flow from two samples back when BoreHistory reads it for the next sample.
            const double b = modeBank.Commit (u);
            flowPrev2 = flowPrev1;
            flowPrev1 = u;
            if constexpr (isHorn)
                SvfBand (cavity1, cavity2, cavityG, cavityNorm, u);
            if constexpr (isTuba)
                BandPassStep (tuba.cup, u);

            // The bell is fed what remains of the source above flowHighPassHz, because a steady
            // flow of air makes no sound. The write comes before BellMix reads and advances the
            // bell.
            flowLow += (source - flowLow) * flowLowCoef;
            bell.Write ((float) (source - flowLow), samplesPerPeriod);

            const double p = breathLevel, L = embouchure;
            double gp;
            double v;
            if constexpr (isTuba)
                v = TubaTone (BellMix (*this, b, u, 0.44 * p + 1.02, 0.49 * p + 0.4 * L + 0.45, gp));
            else if constexpr (isCimbasso)
                v = BellMix (*this, b, u, 0.33 * p + 0.91, 0.49 * p + 0.59 * L + 0.29, gp);
            else if constexpr (isBass)
            {
                v = BellMix (*this, b, u, 0.27 * p + 0.83, 0.52 * p + 0.53 * L + 0.38, gp);
                // Stepped after the flow is known. BassFlow adds cupOut to its source on the next
                // sample, so that path runs one sample late.
                bass.cupOut = BandPassStep (bass.cup, u);
                v = BassTone (v);
            }
            else if constexpr (isHorn)
                v = HornRadiation (BellMix (*this, b, u, 0.45 * p + 0.99, 0.52 * p + 0.37 * L + 0.45, gp));
            else
                v = BellMix (*this, b, u, 0.64, 0.5 * p + 0.62 * L + 0.22, gp);

            // A low-pass followed by the removal of a still lower band leaves the model's
            // band-limited sound. gp is the level of the partial, or the blend of two during a
            // hand-over.
            bandHigh += (v - bandHigh) * bandHighCoef;
            bandLow += (bandHigh - bandLow) * bandLowCoef;
            const double phys = (bandHigh - bandLow) * gp;

            out = ToneSample (phys, n);
            if constexpr (isCimbasso)
                out = body.Process (out);
            // Two equal high shelves that lift or cut what lies above the brightness corner, so
            // the hand colours the locked tone as well as the model. ControlTickHorn works out
            // shelfK, and 0 leaves the sound unchanged.
            if constexpr (isHorn)
                for (double* state : { &shelf1, &shelf2 })
                {
                    *state += (out - *state) * brightnessCoef;
                    out += (out - *state) * shelfK;
                }
            // Below a breath of 0.125 the output fades in proportion, so a tone locked at full
            // level cannot sound on when there is hardly any air.
            out *= std::min (8.0 * breathLevel, 1.0);

            if (noteId != 0)
            {
                envelope += (1.0 - envelope) * c9ms;
                out *= envelope;
            }
            else
            {
                // The release fades through envelope, and the countdown set by Release ends the
                // voice: 0.14 s at 48000 Hz is 6720 samples, and the last of them resets the voice
                // to idle. A new note before that cancels the countdown.
                envelope *= releaseDecay;
                out *= envelope;
                if (releaseCountdown-- <= 1)
                    ResetAfterRelease();
            }
        }

        return AirAndClip (*this, out, n, Bore::kind == BoreKind::tenorTrombone || isCimbasso ? 0.0018 : 0.0);
    }

    // Stops at once, without a release. ResetAfterRelease leaves the note id and the air alone,
    // since after an ordinary release the puff may still ring out, so both are cleared here and
    // the next Tick returns 0.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::Silence()
    {
        ResetAfterRelease();
        noteId = 0;
        releaseCountdown = 0;
        airLevel = airLow = airHigh = 0.0;
    }

    // Brings the model to rest and marks the voice idle. The bell's count and clock are set back
    // without wiping its samples. partialUsed 0 forces a Retune at the next note. The lips and the
    // tone lock are left for RenderBlock, which sets them when a note starts from silence.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ResetAfterRelease()
    {
        bell.writeCount = 0;
        bell.time = 0.0;
        tongueClosure = mouthStop = 0.0;
        for (auto& m : modeBank.modes)
            m.y1 = m.y2 = 0.0;
        boreInPressure = flowPrev1 = flowPrev2 = flowLow = bandHigh = bandLow = 0.0;
        breathLevel = breathTarget = 0.0;
        closureRamp = 1.0;
        switchWait = 0;
        crossfadeRamp = 1.0;
        partialUsed = 0;
        envelope = 1.0;
        active = 0;
    }

    // The update made once per sixteen samples: decides on a hand-over, glides pitch and
    // embouchure, lets the instrument's own stage set its weights, and retunes if needed. Wobble
    // and vibrato go into pw and not into pitch, as they would otherwise pile up from tick to
    // tick.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ControlTick (double n)
    {
        bool moved = false;
        if constexpr (isHorn)
        {
            moved = valves.Glide();
            ControlTickHorn();
        }

        bool glide = true;
        if (partial == targetPartial)
            switchWait = 0;
        else if (crossfadeRamp < 1.0)
            glide = false;
        else
        {
            // The old partial is bent towards the new note first and handed over when it is within
            // 0.3 semitone, when the leap is beyond 8 semitones, or after 18 ms, which is 864
            // samples or 54 ticks at 48000 Hz. During a running crossfade the pitch stands still
            // and the next change waits.
            switchWait += 16;
            const double d = targetPitch - pitch;
            if (std::abs (d) < 0.3 || std::abs (d) > 8.0 || switchWait >= 0.018 * sampleRate)
            {
                // PedalCrossfade has to follow, because it reads the new partial and pitch and
                // compares them with the pedal flag of the old ones.
                HandOverPartial (*this);
                if constexpr (isBass)
                    PedalCrossfade();
            }
        }
        if (glide)
            pitch += (targetPitch - pitch) * c7msTick;
        embouchure += (embouchureTarget - embouchure) * c14msTick;

        double q1, q2;
        double pw = pitch;
        if constexpr (isTuba)
        {
            moved = valves.Glide();
            pw += ControlTickTuba();
        }
        else if constexpr (isCimbasso)
        {
            moved = valves.Glide();
            slowNoiseA += (slowNoiseNorm * n - slowNoiseA) * c65msTick;
            slowNoiseB += (slowNoiseA - slowNoiseB) * c150msTick;
            q1 = std::clamp (slowNoiseA, -2.0, 2.0);
            q2 = std::clamp (1.8 * slowNoiseB, -1.6, 1.6);
            ToneControl (q1, q2);
            pw += 0.02 * q2 * blend;
            if (noteId != 0)
                pw += body.Control (breathLevel, valves.fingeredNote - 28, toneFrequency);
        }
        else if constexpr (isBass)
        {
            moved = bass.rotors.Glide();
            bass.pedalFast += (bass.pedalFlag - bass.pedalFast) * bass.pedalFastCoef;
            bass.pedalSlow += (bass.pedalFlag - bass.pedalSlow) * bass.pedalSlowCoef;
            pw += ControlTickBass();
        }
        else if constexpr (isHorn)
        {
            wobbleSlow += (wobble - wobbleSlow) * wobbleSlowCoef;
            q1 = std::clamp (wobble, -2.0, 2.0);
            q2 = std::clamp (2.0 * wobbleSlow, -1.65, 1.65);
            ToneControl (q1, q2);
            pw += 0.018 * q2 * blend - 0.045 * (1.0 - strength) * attack;
        }
        else
        {
            slowNoiseA += (slowNoiseNorm * n - slowNoiseA) * c65msTick;
            slowNoiseB += (slowNoiseA - slowNoiseB) * c150msTick;
            q1 = std::clamp (slowNoiseA, -2.0, 2.0);
            q2 = std::clamp (1.7 * slowNoiseB, -1.65, 1.65);
            ToneControl (q1, q2);
            // The slow wobble is deeper in soft playing: 0.028 semitone per unit at a breath of
            // 0.2 or less and 0.018 from 0.6 on. Scaling by blend leaves the attack, where the
            // model sounds alone, undisturbed.
            pw += q2 * (0.018 + 0.01 * std::clamp ((0.6 - breathLevel) / 0.4, 0.0, 1.0)) * blend;
        }

        // The vibrato begins 0.24 s into the note and is full at 0.62 s; the age stops at 0.65
        // because nothing changes after that. It restarts only for a note from silence, so slurred
        // notes keep their vibrato. After a release the level glides to 0 instead of stopping, and
        // full depth is a quarter of a semitone either way.
        vibratoAge = std::min (vibratoAge + 16.0 / sampleRate, 0.65);
        if (vibratoDepth > 0.0 || vibratoLevel > 1e-5)
        {
            const double target = noteId == 0 ? 0.0 : vibratoDepth * Smoothstep ((vibratoAge - 0.24) / 0.38);
            vibratoLevel += (target - vibratoLevel) * c14msTick;
            vibratoPhase += 5.1 * 16.0 / sampleRate;
            vibratoPhase -= std::floor (vibratoPhase);
            pw += std::sin (twoPi * vibratoPhase) * 0.25 * vibratoLevel;
        }

        // Retuning recomputes sixteen modes with exponentials and cosines, so pitch changes too
        // small to hear are skipped. moved forces it while valves or rotors travel, since the bore
        // then changes at a steady pitch.
        const double threshold = isHorn || isBass || isTuba ? 0.003 : 0.0002;
        if (moved || std::abs (pw - lastPitch) > threshold || partialUsed != partial)
            Retune (pw);
        // Must follow Retune, which rewrites the coefficients of the held mode and the saved
        // copies this damping starts from.
        if constexpr (isTuba)
            if (tuba.hardHigh != 0.0)
                HoldMode();
    }

    // The horn player's control update: hand, breath follower and attack, and from them the lips' opening and flow,
    // the brightness and the hand's darkening.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ControlTickHorn()
    {
        hand += (handTarget - hand) * handSlew;
        playerBreath += ((noteId != 0 ? breathLevel : 0.0) - playerBreath) * playerBreathCoef;
        attack *= attackDecay;

        const double L = embouchure, P = playerBreath, h = hand, w = wobble;
        kneeWidth = 0.125 - 0.065 * L;
        const double b = std::clamp (0.045 * w + 0.76 * P + 0.46 * (L - 0.27), 0.0, 1.0);
        // A stroke begins quieter and swells to 1 as attack decays. At full attack a strength of 0
        // starts from 0.24 and a strength of 1 from 0.67, the same values ArticulateHorn writes
        // for a silent voice, so the envelope begins where this target stands.
        playerEnvelopeTarget = 1.0 - attack * (0.76 - 0.43 * strength);
        lipRestOpening = 0.105 * L + 0.018 + 0.025 * P;
        openingOffset = (1.0 - 0.5 * P) * (0.052 * attack + 0.034 * (1.0 - L) + 0.004);
        lipFlowGain = 0.33 * L + 0.42;
        vGain = 1.26 * b * b + 0.14;
        cavityWeight = 0.07 * h * h + 0.035;
        handFormantGain = 0.54 * h + 0.73;

        const double fb = 4200.0 * b * b + 900.0;
        // covered tells how far the hand lowers the brightness corner. At a hand of 0.4 it is
        // (0.088 + 0.89) * 0.4 + 1 = 1.3912, the fixed divisor used for e2. There both terms are
        // equal and shelfK is 0; a hand further in makes shelfK negative and cuts the highs, one
        // further out lifts them.
        const double covered = (0.55 * h * h + 0.89) * h + 1.0;
        const double e1 = std::exp (-twoPi * fb / covered / sampleRate) - 1.0;
        const double e2 = std::exp (-twoPi * fb / 1.3912 / sampleRate) - 1.0;
        brightnessCoef = -e1;
        shelfK = (e2 - e1) / ((e1 + 1.0) * -e2);
    }

    // Turns a played pitch into coefficients for the tone lock, the lips and the instrument's
    // bore. It ends by noting pitch and partial, which ControlTick compares to decide on the next
    // call.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::Retune (double pw)
    {
        const double fs = sampleRate;
        const double f = Frequency (pw);
        if constexpr (Locked)
            ToneRetune (f);

        // The lips resonate about a tenth below the note they play, by a factor chosen per
        // instrument. The bore is tuned for that offset, so changing the factor shifts the
        // sounding pitch.
        const double theta = twoPi * (isHorn ? 0.9 : isBass ? 0.907 : isTuba ? 0.89 : isCimbasso ? 0.91 : 0.909) * f / fs;
        const double r = std::exp (-theta / 24.0);
        lipA1 = 2.0 * r * std::cos (theta);
        lipA2 = -r * r;
        // Scales the resonator so that a constant force settles the lips at a position equal to
        // that force. Without it the opening would depend on pitch and sample rate.
        lipGain = 1.0 - lipA1 + r * r;
        if constexpr (isBass)
            RetuneBassBore (f);
        else if constexpr (isTuba)
            RetuneTubaBore (f);
        else if constexpr (isCimbasso)
            RetuneCimbassoBore (f);
        else if constexpr (isHorn)
            RetuneHornBore (f);
        else
            RetuneTromboneBore (f);
        lastPitch = pw;
        partialUsed = partial;
    }

    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RetuneTromboneBore (double f)
    {
        // The branch is compiled for the tenor trombone alone, so other bores need not define its
        // mode gains.
        if constexpr (Bore::kind == BoreKind::tenorTrombone)
        {
            const double fs = sampleRate;

            // How many semitones the slide lowers the open partial; a note above the open one
            // counts as 0. Partial 6 with an extension of 3 is shifted by -1.2 + 3.4 = 2.2 cents,
            // and partial 4 in first position by none.
            const double extension = std::max (0.0, Bore::pedalNote + 12.0 * std::log2 ((double) partial) - pitch);
            const double f0 = 0.985 * f * std::exp2 ((-0.4 * extension + 1.7 * (partial - 4)) / 1200.0) / partial;
            bellDelay = 0.5 * f / f0;
            timeStep = f / fs;
            samplesPerPeriod = fs / f;

            boreImpedance = 0.0;
            for (int k = 1; k <= ModeBank::modeCount; ++k)
            {
                auto& mode = modeBank.modes[k - 1];
                // The first mode lies at 0.74 of the spacing, below where the harmonic series
                // would put it. The others are whole multiples.
                const double fk = k == 1 ? 0.74 * f0 : k * f0;
                const double thetaK = twoPi * fk / fs;
                const double rk = std::exp (-thetaK / (0.024 * fk + 27.0));
                const double roll = 1.0 + (fk / 1020.0) * (fk / 1020.0);
                const double gk = (k == 1 ? Bore::firstModeGain : Bore::modeGain) / roll;
                mode.feedback1 = (1.0 + rk) * std::cos (thetaK);
                mode.feedback2 = -rk;
                mode.inputGain = 0.5 * (1.0 - rk) * gk;
                mode.outputWeight = (k % 2 == 0 ? 1.0 : -1.0) * (0.9 * fk / (fk + 420.0) + 0.2);
                boreImpedance += mode.inputGain;
            }
        }
    }

    // The bass trombone's weights of a control update from the slow breath, the embouchure, the pedal, the noise
    // and the weights of the pitch; returns what the wobble and the tongue's transient add to the played pitch.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::ControlTickBass()
    {
        // Reads the pitch weights from the last PitchWeights call, so it works with the values of
        // the previous retune.
        if constexpr (isBass)
        {
            auto& B = bass;
            const double e = embouchure, P1 = B.pedalFast, P2 = B.pedalSlow;
            B.slowBreath += ((noteId != 0 ? breathLevel : 0.0) - B.slowBreath) * B.slowBreathCoef;
            const double sb = B.slowBreath;
            B.pedalLipGain = (0.98 * sb + 1.55) * P1;
            B.slowNoise += (B.fastNoise - B.slowNoise) * B.slowNoiseCoef;
            const double s = B.sub, L = B.lowWeight, H1 = B.high1, H2 = B.high2, H3 = B.high3;
            // Less noise and wobble in the deepest pedal notes: with s and P2 both at 1 the factor
            // is 1 - 0.73 = 0.27.
            const double q = 1.0 - (0.55 * s + 0.18) * P2;
            B.nq = std::clamp (B.fastNoise, -2.0, 2.0) * q;
            B.wq = std::clamp (2.15 * B.slowNoise, -1.65, 1.65) * q;
            const double nq = B.nq, wq = B.wq;
            ToneControl (nq, wq);

            B.pressureScale = 1.0 + 0.013 * nq + 0.008 * wq;
            const double c = std::clamp (0.048 * wq + 0.027 * nq + 0.83 * sb + 0.43 * (e - 0.32), 0.0, 1.0);
            // m measures how much of the low-register lip behaviour applies, and it vanishes where
            // lowWeight is 0. Gain 1, offset 0, no saturation, no slow opening and no asymmetry
            // are then left, so BassFlow reduces to a plain soft opening for high notes.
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
            // Held at 0.96 so that BassTone's signal-dependent delay stays above zero.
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
            // Balances the level against the tone weights above, which add much energy in loud,
            // high playing. A change to w5 or to the low-register terms needs a matching change in
            // here.
            B.outputGain = ((1.0 - 0.26 * H1) / (0.48 * B.w5 + ((5.2 * e * e + 0.72 * H3 + 2.93) * sb * sb + 0.4) * H1 + 1.0))
                           * ((1.65 * L * (1.0 - sb) + 1.0) * ((0.48 * P2 + 0.04) * m + 1.0)) / (1.12 * L + 1.0);
            // A weak tongue lets the note start slightly flat: with tongueAmount 0.5 and a full
            // transient it begins 0.0175 semitone low and rises as the transient fades.
            return (0.013 * m + 0.007) * wq - 0.035 * (1.0 - B.tongueAmount) * T;
        }
        else
            return 0.0;
    }

    // The bass trombone's extra force on the lips: their collision below rest and, in the pedal, a stiffer and
    // velocity-driven lip; keeps the lips' friction for the flow.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::BassLipForce()
    {
        if constexpr (isBass)
        {
            auto& B = bass;
            // Call it once per sample, as it stores lipPrev for the next velocity. It runs before
            // the lips move, while BassFlow picks up the friction left in lipFriction later in the
            // same sample.
            const double x = lipY;
            const double velocity = (x - B.lipPrev) * B.velocityScale;
            const double centre = 0.5 * (B.lipPrev + x) - B.frictionCentre;
            B.lipPrev = x;
            B.lipFriction = B.friction != 0.0 ? (centre / (std::abs (centre) + 1.65) - 0.03) * B.friction * velocity : 0.0;
            double force = -0.16 * std::min (x, 0.0);
            // The pedal term pushes along with the lips' motion, which feeds the slow swing that
            // partial 1 needs. The denominator limits it for fast motion and away from 0.18. While
            // the pedal weight is next to nothing the work is skipped.
            if (B.pedalFast >= 0.0001)
                force += velocity * B.pedalLipGain / (0.65 * std::abs (velocity) + 0.75 * (x - 0.18) * (x - 0.18) + 1.0)
                         - 0.139 * B.pedalFast * (x - 0.18);
            return force;
        }
        else
            return 0.0;
    }

    // The bass trombone's flow: the lips' opening with its soft threshold, saturation and slow follower, the flow
    // of the lips' own motion, noise shaping the opening, and the turbulence; source gets what goes to the bell.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::BassFlow (double pm, double n, double ph, double z, double& source)
    {
        if constexpr (isBass)
        {
            auto& B = bass;
            const auto opening = [&B] (double y) {
                // Closed below -w, a parabola up to w and a straight line beyond, then bent over
                // by saturation for wide openings. Both the present and the previous lip position
                // go through it, because the motion flow needs their difference.
                double h = (y - B.restOffset) * B.openingGain + B.openingOffset;
                const double w = B.thresholdWidth;
                if (h <= -w)
                    return 0.0;
                if (h < w)
                    h = (h + w) * (h + w) / (4.0 * w);
                return h / (B.saturation * h + 1.0);
            };
            const double S = opening (lipY), Sp = opening (lipY1);
            const double Sc = std::min (S, 3.0);
            // The slow opening lags when the lips part and drops quickly when they close, so the
            // air builds up late in the cycle and is cut off sharply. follower trails the mixed
            // opening; the two one-sided differences tell a widening gap from a closing one.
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
            // The lips displace air as they move. Asymmetry weakens the opening motion and
            // strengthens the closing one: with 0.5 a change of 0.1 counts as 0.05 and one of -0.1
            // as -0.15. A closed tongue silences the whole term.
            const double fm = (((0.68 * Dn + 1.0) * (dS - std::abs (dS) * B.asymmetry) * B.motionScale * B.motionGain)
                                   / ((0.13 * Sp + 1.0) * (0.13 * S + 1.0))
                               + B.lipFriction)
                              * open;
            const double g = ((0.08 * B.transient + 0.14 * Dn + 0.095) * nu + 1.0) * (Sm - 0.25 * up + B.leak) * 0.85 * open;
            // A small part of the motion flow enters the bore too. Its pressure is taken off
            // before the solve and its flow added to the returned value, so the z * u + ph that
            // Tick forms agrees with the equation solved here.
            const double d = pm - ph - 0.026 * z * fm;
            const double u = BernoulliFlow (g, d, z);
            // The addend keeps the jet speed finite when the lips are shut. The speed times its
            // own size grows like a square but keeps the sign of the flow.
            const double psi = u / (g + 0.025);
            B.turbulence = (1.8 * Dn + 1.0) * nu * B.leak * psi * std::abs (psi);
            source = 0.32 * B.high1 * B.cupOut + B.sourceGain * u * std::abs (psi) + B.motionMix * fm + u;
            return u + 0.026 * fm;
        }
        else
            return 0.0;
    }

    // The bass trombone's bell signal through the brassiness delay, shorter the louder the sample, and the tone chain
    // of low-passes and band-passes its weights mix.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::BassTone (double y)
    {
        if constexpr (isBass)
        {
            auto& B = bass;
            // With depth at most 0.96 the delay lies between 0.04 and 1.96 times baseDelay.
            // Positive samples arrive sooner and negative ones later, which steepens the wave. At
            // 48000 Hz the longest case is about 27 samples, well inside the ring of 128.
            const double length = (1.0 - B.depth * y / (std::abs (y) + 1.0)) * B.baseDelay;
            B.delayLength = length;
            const uint32_t written = B.ringIndex++;
            B.ring[written & 127u] = (float) y;
            // Linear interpolation between two stored samples: a length of 9.6 takes 0.4 of the
            // sample 9 back and 0.6 of the one 10 back. The index may wrap, because 128 divides
            // the range of the unsigned counter evenly.
            const double whole = std::floor (length);
            const uint32_t j = written - (uint32_t) whole;
            const double at = B.ring[j & 127u];
            const double z = at + (length - whole) * (B.ring[(j - 1u) & 127u] - at);

            B.low1 += (z - B.low1) * B.toneLow1Coef;
            B.low2 += (z - B.low2) * B.toneLow2Coef;
            const double t0 = z - B.wL * B.low1;
            const double t1 = t0 + B.w1 * BandPassStep (B.band1, t0) + B.w2 * BandPassStep (B.band2, t0);
            const double o = B.w5 * (z - B.low2) + B.w4 * B.low1 - 2.0 * B.w3 * BandPassStep (B.band3, t1) + t1;
            B.smoothed += (o - B.smoothed) * B.smootherCoef;
            return (0.53 * B.smoothed + 0.46 * B.turbulence) * (1.0 - (0.31 - 0.18 * B.tongueAmount) * B.transient)
                   * B.outputGain;
        }
        else
            return y;
    }

    // The bass trombone's bore: the slide's and rotors' intonation, bent while the rotors travel, and its modes.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RetuneBassBore (double f)
    {
        if constexpr (isBass)
        {
            const auto& rotors = bass.rotors;
            const int32_t k = partial;
            // x is how many semitones the note lies below the open partial and reach the tube
            // length that needs, relative to the open horn. The slide may add up to 0.414 of the
            // open length, the share that six semitones take, on top of what the rotors add.
            const double x = 12.0 * std::log2 ((double) k) + Bore::pedalNote - pitch;
            const double reach = std::exp2 (x / 12.0);
            const double lt = std::clamp (reach, rotors.valveLengthTarget, rotors.valveLengthTarget + 0.41421356237);
            const double lc = std::clamp (reach, rotors.valveLengthCurrent, rotors.valveLengthCurrent + 0.41421356237);
            // Compares the length the rotors are heading for with the one they have. Once settled
            // both are equal and the bend is 0; a ratio of 1.02 gives about 9 cents, and 14 is the
            // limit.
            const double bend = std::clamp (320.0 * std::log2 (lt / lc), -14.0, 14.0);
            const double cents = -0.18 * std::max (x, 0.0) + 1.4 * (k - 4) + (k == 1 ? -5.5 : -9.5) + bend;
            SetValvedBore (*this, f, 0.985 * std::exp2 (cents / 1200.0) * f / k, 0.76, Bore::firstModeGain,
                           rotors.highModeGain, 0.025, 1310.0, 350.0);
            bass.PitchWeights (f, sampleRate);
        }
    }

    // The bass trombone's tongue: its strength a, and the attack transient raised to at least transientFloor.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::TongueBass (double a, double transientFloor)
    {
        if constexpr (isBass)
        {
            // A stronger tongue makes the transient shorter: 64 ms at a = 0 and 22 ms at a = 1.
            // The transient is only raised, so a light stroke does not cut off one that is still
            // fading.
            bass.tongueAmount = a;
            bass.transientDecay = std::exp (-(16.0 / sampleRate) / (0.064 - 0.042 * a));
            bass.transient = std::max (bass.transient, transientFloor);
        }
    }

    // Into and out of the pedal the partials cross over a few periods of the new note, at least 7 ms.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::PedalCrossfade()
    {
        if constexpr (isBass)
        {
            // Has to be read before the flag is overwritten, because leaving the pedal needs the
            // longer fade as well.
            const bool wasPedal = bass.pedalFlag != 0.0;
            bass.pedalFlag = partial == 1 ? 1.0 : 0.0;
            double t = 0.0;
            if (partial == 1 || wasPedal)
            {
                // On the way to partial 1 the hand-over has given the first mode the old partial's
                // state; it is cleared so that the pedal builds up by itself.
                if (partial == 1)
                    modeBank.modes[0].y1 = modeBank.modes[0].y2 = 0.0;
                t = (partial == 1 ? 2.0 : 1.25) / Frequency (pitch);
            }
            // Without a pedal t is 0 and the usual 7 and 10 ms remain. Into a pedal at 50 Hz two
            // periods are 40 ms, so the impedance fades over 40 ms and the sound over 60 ms.
            impedanceFadeLength = std::max (t, 0.007) * sampleRate;
            crossfadeStep = 1.0 / (std::max (1.5 * t, 0.01) * sampleRate);
        }
    }

    // The tuba's control update: its slow breath, tongue transient and the dip it opens the note with, two slow
    // wobbles that grow in after the attack, and from them the lips' and flow's weights; returns what the wobble and
    // the transient add to the played pitch.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::ControlTickTuba()
    {
        if constexpr (isTuba)
        {
            auto& S = tuba;
            const double e = embouchure, b = breathLevel, f = toneFrequency;
            S.slowBreath += ((noteId != 0 ? b : 0.0) - S.slowBreath) * S.slowBreathCoef;
            S.transient *= S.transientDecay;
            const double T = S.transient, a = S.tongueAmount, B = S.slowBreath;
            // A full transient without tongue dips the level to 0.43, one with full tongue to
            // 0.79, and TongueTuba starts a silent voice from those same levels. As the transient
            // fades the dip closes.
            S.dipTarget = 1.0 - (0.57 - 0.36 * a) * T;
            S.wobbleA += (S.fastNoise - S.wobbleA) * S.wobbleACoef;
            S.wobbleB += (S.wobbleA - S.wobbleB) * S.wobbleBCoef;
            // Stops at 0.68, where the growth of the wobble is complete. The wobble therefore
            // stays away from the attack and comes in between 0.24 and 0.68 s.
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
            return age * (std::clamp ((b - 0.2) / 0.4, 0.0, 1.0) * (0.015 * Wp * Wp + 0.006) + 0.002 * Wp + 0.006) * w2
                       * blend
                   - 0.035 * (1.0 - a) * T;
        }
        else
            return 0.0;
    }

    // The tuba's flow: the opening above rest with a soft threshold and its follower, the lips' own motion, noise
    // shaping the opening, and the turbulence; source gets what goes to the bell.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::TubaFlow (double pm, double n, double ph, double z, double& source)
    {
        if constexpr (isTuba)
        {
            auto& S = tuba;
            // Soft openings of the present and the previous lip position. Limiting the opening to
            // 3 applies to the steady flow, while the motion flow below uses the unlimited
            // difference.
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
            // The noise modulates the area, so it is heard in step with the lips' opening, and the
            // leak leaves a thin stream when they are closed. up trims an opening that widens
            // faster than the follower.
            const double g = ((0.045 * S.transient + 0.025) * nu + 1.0) * (Sc - 0.32 * up + S.leak) * 0.85 * open;
            const double d = pm - ph - 0.023 * z * fm;
            const double u = BernoulliFlow (g, d, z);
            const double psi = u / (g + 0.025);
            S.turbulence = S.leak * nu * 0.22 * psi * std::abs (psi);
            source = S.sourceGain * u * std::abs (psi) + fm + u;
            return u + 0.023 * fm;
        }
        else
            return 0.0;
    }

    // The tuba's tone chain on the bell signal: less of its lowest band, a 305 Hz band, two poles the brightness
    // moves, the turbulence, and the dip that opens a note.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::TubaTone (double y)
    {
        if constexpr (isTuba)
        {
            auto& S = tuba;
            // The dip is smoothed per sample, since its target moves only with the control ticks
            // and would otherwise be heard as steps.
            S.dipLevel += (S.dipTarget - S.dipLevel) * S.dipCoef;
            S.toneLow += (y - S.toneLow) * S.low205Coef;
            const double high = y - 0.57 * S.toneLow;
            S.tone1 += (1.3 * BandPassStep (S.band305, high) + high - S.tone1) * S.toneCoef;
            S.tone2 += (S.tone1 - S.tone2) * S.toneCoef;
            return ((0.67 - 0.18 * S.slowBreath * S.slowBreath) * S.tone2 + 0.55 * S.turbulence) * S.dipLevel;
        }
        else
            return y;
    }

    // The tuba's bore: the fingered partial's open note lowered by the valves, pulled by the lips, and its modes; the
    // weights of the register; the sounding mode kept for the damping after a hard start high up.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RetuneTubaBore (double f)
    {
        if constexpr (isTuba)
        {
            const double fs = sampleRate;
            const int32_t k = partial;
            // Semitones below the open partial, lowered a little further in cents when the tube is
            // longer. On partial 4 the partial's own term is 0.
            const double x = 12.0 * std::log2 ((double) k) + Bore::pedalNote - pitch;
            const double cents = 100.0 * ValvedDeviation<Bore> (valves, k, pitch) - 0.24 * std::max (x, 0.0)
                                 + 0.95 * (k - 4) - 4.7;
            const double f0 = 0.985 * std::exp2 (cents / 1200.0) * f / k;
            SetValvedBore (*this, f, f0, 1.0015, Bore::firstModeGain, valves.highModeGain, 0.031, 1350.0, 220.0);

            auto& S = tuba;
            S.motionScale = (225.0 / (f + 85.0)) * 0.00023 * fs;
            S.followerCoef = 1.0 - std::exp (-7.037167544041138 * f / fs);
            S.pitchWeight = 0.68 / (0.033 * std::max (f - 78.0, 0.0) + 1.0) + 0.32;
            // The damping belongs to the partial the note started on; after a slur to another it
            // is dropped for the rest of the note.
            if (k != S.freshPartial)
                S.hardHigh = 0.0;
            if (k <= ModeBank::modeCount)
            {
                // Copied after SetValvedBore has written fresh coefficients. HoldMode scales these
                // copies and not the live values, so its damping does not build up from tick to
                // tick.
                S.heldMode = k - 1;
                S.saved1 = modeBank.modes[k - 1].feedback1;
                S.saved2 = modeBank.modes[k - 1].feedback2;
            }
            // Periods of the note per control tick, so holdClock counts periods. At 100 Hz and
            // 48000 Hz it is 0.033, and 7.8 periods take about 234 ticks.
            S.holdStep = f * 16.0 / fs;
        }
    }

    // The cimbasso's bore: the fingered partial's open note lowered by the valves' added tubing, pulled a little by
    // the lips, and its modes.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RetuneCimbassoBore (double f)
    {
        if constexpr (isCimbasso)
        {
            const int32_t k = partial;
            // Unlike the other valved bores this keeps the sign, so a note above its open partial
            // is raised by the same term that lowers one below it.
            const double x = 12.0 * std::log2 ((double) k) + Bore::pedalNote - pitch;
            const double cents = 13.0 * ValvedDeviation<Bore> (valves, k, pitch) - 0.14 * x + 0.85 * (k - 3) + 1.4;
            SetValvedBore (*this, f, 0.985 * std::exp2 (cents / 1200.0) * f / k, 0.994, Bore::firstModeGain,
                           valves.highModeGain, 0.022, 1440.0, 390.0);
        }
    }

    // After a hard start on partial 8 or above, the sounding mode decays a little faster from 2.4 to 7.8 periods.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::HoldMode()
    {
        if constexpr (isTuba)
        {
            auto& S = tuba;
            // Runs after ToneControl in the same tick and overrides its choice, which keeps the
            // synthesised tone from starting while the damping is at work. A lock already under
            // way is left alone.
            if (blend == 0.0)
                blendTarget = 0.0;
            const double t = S.holdClock;
            S.holdClock += S.holdStep;
            if (t >= 2.4 && S.heldMode >= 0)
            {
                // Fades in from 2.4 to 3 periods, holds, and fades out from 5.8 to 7.8. Scaling
                // feedback1 by g and feedback2 by g squared shrinks the mode's amplitude by g per
                // sample and leaves its frequency in place. The pass at 7.8 or later uses g = 1,
                // so the saved values are back before hardHigh is cleared.
                const double g = 1.0 - S.hardHigh * S.holdDepth * (1.0 - Smoothstep ((t - 5.8) / 2.0))
                                           * Smoothstep ((t - 2.4) / 0.6);
                auto& mode = modeBank.modes[S.heldMode];
                mode.feedback1 = S.saved1 * g;
                mode.feedback2 = S.saved2 * g * g;
            }
            if (t >= 7.8)
                S.hardHigh = 0.0;
        }
    }

    // The tuba's tongue of strength a: its transient raised to transientFloor, and a closure of closureAmount on a sounding voice; on a silent
    // one the slow breath and the dip it starts from.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::TongueTuba (double a, double transientFloor, double closureAmount, bool sounding,
                                                      double slowBreath)
    {
        if constexpr (isTuba)
        {
            auto& S = tuba;
            S.tongueAmount = a;
            S.transientDecay = std::exp (-(16.0 / sampleRate) / (0.066 - 0.044 * a));
            S.transient = std::max (S.transient, transientFloor);
            if (sounding)
            {
                // A sounding voice gets its closure from here and so skips Retongue; RenderBlock
                // calls that for the silent case alone.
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

    // The horn's lip flow into the bore, in the valved voices' form: the opening above rest with its overshoot, breath
    // noise shaping the area, the lips' own displacement flow; source gets what goes to the bell.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::HornSource (double pm, double n, double ph, double z, double& source)
    {
        // The knee width shrinks with a firmer embouchure, so the opening turns more abrupt and
        // the tone brighter. The previous lip position goes through the same knee, since their
        // difference drives the motion flow.
        const double h = Knee (lipY - lipRestOpening, kneeWidth);
        const double hc = std::min (h, 3.0);
        follower += (hc - follower) * followerCoef;
        const double dh = std::max (hc - follower, 0.0);
        noiseHigh += (n - noiseHigh) * noiseHighCoef;
        noiseLow += (noiseHigh - noiseLow) * noiseLowCoef;
        const double band = (noiseHigh - noiseLow) * noiseNorm;
        const double h1 = Knee (lipY1 - lipRestOpening, kneeWidth);
        const double open = 1.0 - tongueClosure;
        const double q = (h - h1) * lipFlowScale * lipFlowGain * open;
        const double area = ((0.065 * attack + 0.024) * band + 1.0) * (hc - 0.24 * dh + openingOffset) * 0.85 * open;
        // As in the other voices, 0.025 of the motion flow enters the bore, so its pressure is
        // removed here and its flow added to the result.
        const double dp = pm - ph - 0.025 * z * q;
        const double uB = BernoulliFlow (area, dp, z);
        const double v = uB / (area + 0.024);
        // Kept in a member because it bypasses the bore: HornRadiation adds it behind the tone
        // stages of the same sample.
        jetNoise = 0.28 * band * openingOffset * v * std::abs (v);
        source = uB * vGain * std::abs (v) + q + uB;
        return uB + 0.025 * q;
    }

    // The horn's stages on the bell signal: the player's envelope, less of the low register's 460 Hz band, the hand's
    // formant at 680 Hz and the brightness it darkens.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::HornRadiation (double y)
    {
        playerEnvelope += (playerEnvelopeTarget - playerEnvelope) * playerEnvelopeCoef;
        low460 += (y - low460) * noiseLowCoef;
        // registerFactor is 1 from 175 Hz up and falls to 0.62 at 75 Hz, so the lowest notes keep
        // more of their bottom.
        y -= (0.15 * playerBreath + 0.58) * registerFactor * low460;
        y += handFormantGain * SvfBand (formant1, formant2, formantG, formantNorm, y);
        bright1 += (y - bright1) * brightnessCoef;
        bright2 += (bright1 - bright2) * brightnessCoef;
        return (0.7 * bright2 + 0.7 * jetNoise) * playerEnvelope;
    }

    // The horn's articulation of a stroke of strength s, its breath follower set from ga on a silent voice.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ArticulateHorn (double s, double ga, bool sounding)
    {
        const double dt = 16.0 / sampleRate;
        strength = s;
        attackDecay = std::exp (-dt / (0.065 - 0.042 * s));
        // A note from silence takes the full attack, while a tongued repeat raises it to 0.42 at
        // least and leaves a stronger one running. The decay shortens from 65 ms for a weak stroke
        // to 23 ms for a full one.
        attack = std::max (attack, sounding ? 0.42 : 1.0);
        if (! sounding)
        {
            playerBreath = 0.55 * ga * s;
            playerEnvelope = playerEnvelopeTarget = 0.43 * s + 0.24;
        }
    }

    // The horn's bore for a played frequency f: the partial's open note lowered by the valves, its modes spread as
    // the horn's partials are, with the lips' flow constants of the register.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RetuneHornBore (double f)
    {
        if constexpr (isHorn)
        {
            const double fs = sampleRate;
            // The lips' motion flow is scaled by the sample rate, because the per-sample
            // difference of the opening shrinks as the rate rises, and by pitch, because it grows
            // with the note's frequency.
            lipFlowScale = (310.0 / (f + 120.0)) * fs * 0.00018;
            followerCoef = 1.0 - std::exp (-1.28 * twoPi * f / fs);
            registerFactor = 1.0 - 0.38 * std::clamp ((175.0 - f) / 100.0, 0.0, 1.0);

            const int32_t n = partial;
            const double dev = ValvedDeviation<Bore> (valves, n, pitch);
            const double below = std::max (12.0 * std::log2 ((double) n) + Bore::pedalNote - pitch, 0.0);
            const double cents = 100.0 * dev - 0.24 * below + 1.2 * (n - 4) - 10.2;
            SetValvedBore (*this, f, std::exp2 (cents / 1200.0) * 0.985 * f / n, 0.74, Bore::firstModeGain,
                           valves.highModeGain, 0.026, 1220.0, 490.0);
        }
    }

    // Runs on each retune of a locked voice. Within the bore's tone range r is 1 and the formants
    // stay put; beyond it they move along with the note, so 1.2 times the upper limit shifts them
    // by 1.2 too.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ToneRetune (double f)
    {
        toneFrequency = f;
        const double fc = std::clamp (f, Bore::toneLowHz, Bore::toneHighHz);
        if constexpr (isHorn || isTuba)
            registerLog = std::log (fc / 120.0);
        else if constexpr (isBass || isCimbasso)
            toneScale = fc;
        else
            toneScale = 120.0 * std::pow (fc / 120.0, 0.8025);
        const double r = f / fc;
        if constexpr (isBass)
        {
            // One formant, (0.04 s² + 0.4 s + 1) / (s² + s + 1) at 425 Hz of the clamped register.
            if (425.0 * r != formantKey)
            {
                formantKey = 425.0 * r;
                const double t = std::tan (std::numbers::pi * formantKey / sampleRate);
                const double norm = 1.0 / (1.0 + t + t * t);
                formantA.b0 = (1.0 + 0.4 * t + 0.04 * t * t) * norm;
                formantA.b1 = (0.08 * t * t - 2.0) * norm;
                formantA.b2 = (1.0 - 0.4 * t + 0.04 * t * t) * norm;
                formantA.a1 = (2.0 * t * t - 2.0) * norm;
                formantA.a2 = (1.0 - t + t * t) * norm;
            }
        }
        else if (Bore::formantBHz * r != formantKey)
        {
            // Remembered so that the tangents are computed again only when the formant has really
            // moved. For notes inside the tone range the key stays the same. Prepare sets it to 0,
            // which no formant matches.
            formantKey = Bore::formantBHz * r;
            SetFormant (formantA, Bore::formantAHz * r, Bore::formantAQ, Bore::formantAGain, sampleRate);
            SetFormant (formantB, Bore::formantBHz * r, Bore::formantBQ, Bore::formantBGain, sampleRate);
        }
        // Increment, inverse and rotation belong together: ToneSample advances the phase with the
        // first, interpolates with the second and turns sine and cosine with the last. CycleEnd
        // writes all four again when the correction changes.
        toneIncrement = (1.0 + toneCorrection) * f / sampleRate;
        toneIncrementInverse = 1.0 / toneIncrement;
        stepSin = std::sin (twoPi * toneIncrement);
        stepCos = std::cos (twoPi * toneIncrement);
    }

    // Decides in each tick whether the synthesised tone may sound, and less often what it sounds
    // like: the drop per harmonic, the brilliance shelf and the breath noise, from breath,
    // embouchure and the two wobbles q1 and q2.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::ToneControl (double q1, double q2)
    {
        const double fs = sampleRate;
        if (toneFrequencySmoothed == 0.0)
            toneFrequencySmoothed = toneFrequency;
        toneFrequencySmoothed += (toneFrequency - toneFrequencySmoothed) * c14msTick;

        // The model sounds alone for four periods and at least 0.1 s; at 30 Hz that is 0.133 s. A
        // quick repeat shortens the wait through retriggerWeight, down to 18 ms at 1.
        double hold0 = std::max (4.0 / toneFrequency, 0.1);
        if constexpr (isBass)
            if (bass.holdFlag != 0)
                hold0 = 0.052;
        const double hold = hold0 + (0.018 - hold0) * retriggerWeight;

        if (noteId == 0)
        {
            // For 12 ms after the release the blend is frozen, so that a note following at once
            // can pick the lock up again. Then it falls to the model.
            blendTarget = offSamples < 0.012 * fs ? blend : 0.0;
            offSamples += 16;
        }
        else
        {
            offSamples = 0;
            // While the pitch is more than 3.3 %, a little over half a semitone, away from its
            // smoothed value, a tone that is silent stays silent. One already sounding follows the
            // glide.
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

        // The slower of the two rates wins: at 440 Hz the fade takes 85 ms, at 44 Hz 4.4 periods
        // or 100 ms.
        blendRise = std::min (toneFrequency / (4.4 * fs), 1.0 / (0.085 * fs));
        const double fallSeconds = noteId != 0 ? 0.024 + 0.016 * (blendResume > 0.0 ? retriggerWeight : 0.0) : 0.04;
        blendFall = 1.0 / (fallSeconds * fs);

        if (heldSamples < 0.3 * fs)
            heldSamples += 16;

        // The powers and exponentials below are costly and need no faster update. At 48000 Hz the
        // countdown starts at 56 and skips four ticks, so they run every 80 samples. The lock's
        // decisions above must stay in front of this return.
        if (toneCountdown > 0)
        {
            toneCountdown -= 16;
            return;
        }
        toneCountdown = std::max ((int32_t) (0.0015 * fs) - 16, 0);

        const double b = breathLevel;
        const double e = embouchure;
        double decayDb, level, noiseDb;
        if constexpr (isCimbasso)
        {
            const bool upper = b > 0.6;
            const double u = upper ? std::clamp ((b - 0.6) / 0.28, 0.0, 1.0) : std::clamp ((b - 0.2) / 0.4, 0.0, 1.0);
            const auto piece = [upper, u] (double from, double middle, double to) {
                return upper ? middle + (to - middle) * u : from + (middle - from) * u;
            };
            const double x = -0.42 * std::max (b - 0.88, 0.0) - 0.045 * q2 - 0.8 * (e - 0.5) + piece (1.12, 0.66, 0.05);
            // decayDb is the drop from one harmonic to the next. The lower limit puts the harmonic
            // at half the sample rate 95 dB down, which keeps folded harmonics inaudible: at 480
            // Hz and 48000 Hz it is 1.9 dB over 50 harmonics.
            decayDb = std::max (190.0 * toneFrequency / fs, std::exp (x) * toneScale / 120.0);
            level = 2.0 * (e - 0.5) + piece (2.5, 2.2, 1.6) * (0.62 * q1 + 0.48 * q2) + piece (4.0, 2.0, -0.5);
            noiseDb = piece (-55.0, -49.0, -42.0);
        }
        else if constexpr (isTuba)
        {
            const bool upper = b > 0.6;
            const double u = upper ? std::clamp ((b - 0.6) / 0.28, 0.0, 1.0) : std::clamp ((b - 0.2) / 0.4, 0.0, 1.0);
            const auto piece = [upper, u] (double from, double middle, double to) {
                return upper ? middle + (to - middle) * u : from + (middle - from) * u;
            };
            const double f = toneFrequency;
            const double x = -0.42 * std::max (b - 0.88, 0.0) - 0.026 * q2 - 0.8 * (e - 0.5)
                             + piece (0.545, 0.9125, 1.235) * registerLog + piece (1.2098, 0.94282, 0.53167);
            decayDb = std::max (190.0 * f / fs, std::exp (x));
            // Soft low notes get more brilliance, since registerLog is negative below 120 Hz; the
            // limit of 28 dB stops that growth. From a breath of 0.6 the register no longer
            // matters.
            const double offset = upper ? piece (17.5, 5.0, -3.3)
                                        : std::min (piece (17.5, 5.0, -3.3) - 22.0 * (1.0 - u) * registerLog, 28.0);
            level = 2.0 * (e - 0.5) + piece (2.25, 2.3, 2.75) * (0.62 * q1 + 0.48 * q2) + offset;
            const double t = std::tan (std::numbers::pi * 347.5 * (f / std::clamp (f, Bore::toneLowHz, Bore::toneHighHz)) / fs);
            tuba.bandTermTarget = (0.85 * q2 + 0.33 * q1) * (t / 1.991) / (1.0 + t / 1.991 + t * t);
            const double lowNote = std::clamp ((155.0 - f) / 113.796555, 0.0, 1.0);
            const double v = std::clamp ((69.0 - f) / 27.0, 0.0, 1.0);
            // Applies to loud, low notes: it needs a breath above 0.6 and a frequency below 69 Hz.
            // ToneSample uses it to pulse the noise with the cycle.
            tuba.noiseDepth = upper ? (3.0 - 2.0 * v) * v * v * u * u : 0.0;
            noiseDb = piece (-62.6, -64.3, -61.1) + piece (5.15, 9.08, 7.16) * lowNote + 19.0 * tuba.noiseDepth;
        }
        else if constexpr (isBass)
        {
            // Two straight pieces over the breath, meeting at 0.6.
            const bool upper = b > 0.6;
            const double u = upper ? std::clamp ((b - 0.6) / 0.16, 0.0, 1.0) : std::clamp ((b - 0.08) / 0.52, 0.0, 1.0);
            const auto piece = [upper, u] (double from, double middle, double to) {
                return upper ? middle + (to - middle) * u : from + (middle - from) * u;
            };
            const double dip = std::clamp ((95.0 - toneFrequency) / 50.0, 0.0, 1.0);
            const double x = -0.42 * std::max (b - 0.76, 0.0) + (0.085 * dip * b + 0.105) * q2 - 0.8 * (e - 0.5)
                             + piece (1.47862, 0.75278, 0.12088);
            decayDb = std::max (190.0 * toneFrequency / fs, std::exp (x) * toneScale / 120.0);
            level = 2.0 * (e - 0.5) + piece (2.78, 2.29, 1.37) * (0.62 * q1 + 0.48 * q2) + piece (8.76, -1.6, -1.02);
            noiseDb = piece (-57.3, -48.98, -36.69);
        }
        else
        {
            if constexpr (isHorn)
                decayDb = std::max (190.0 * toneFrequency / fs,
                                    std::exp (BreathCurve (Bore::decayCurve, b)
                                              + BreathCurve (Bore::decaySlopeCurve, b) * registerLog - 0.8 * (e - 0.5)
                                              - 0.03 * q2 - 0.42 * std::max (0.0, b - 0.88)));
            else
                decayDb = std::max (190.0 * toneFrequency / fs,
                                    std::exp (BreathCurve (Bore::decayCurve, b) - 0.8 * (e - 0.5) - 0.045 * q2
                                              - 0.42 * std::max (0.0, b - 0.88))
                                        * toneScale / 120.0);
            // Filled by the brilliance curve for a breath up to 0.6, and used under that same
            // condition below.
            double lowerT = 0.0;
            level = 2.0 * (e - 0.5) + BreathCurve (Bore::brillianceCurve, b, &lowerT)
                    + BreathCurve (Bore::brillianceNoiseCurve, b) * (0.62 * q1 + 0.48 * q2);
            // Soft low notes are brightened by up to 10 dB: at 180 Hz and a breath of 0.4 both
            // factors are 0.5 and 2.5 dB are added. The horn leaves this out.
            if (! isHorn && b <= 0.6)
                level += std::clamp ((270.0 - toneFrequency) / 180.0, 0.0, 1.0) * (1.0 - lowerT) * 10.0;
            noiseDb = BreathCurve (Bore::noiseLevelCurve, b);
        }
        // From dB per harmonic to the ratio the oscillator takes; 6 dB gives about 0.5. decayDb is
        // above 0, so the ratio stays below 1 as ToneOscillator demands.
        toneDecayTarget = std::pow (10.0, -decayDb / 20.0);

        // A high shelf that is added to the unfiltered tone: at 0 dB both gains are 0 and the tone
        // passes as it is, and at the top of the spectrum it reaches the full gain. The fourth
        // root moves the corner with the gain so the slope stays centred.
        const double gain = std::pow (10.0, level / 20.0);
        shelfG = std::pow (gain, 0.25) * shelfBase;
        shelfA1 = 1.0 / ((shelfG + std::numbers::sqrt2) * shelfG + 1.0);
        hpGainTarget = gain - 1.0;
        bpGainTarget = std::numbers::sqrt2 * (std::sqrt (gain) - 1.0);

        noiseScale = std::pow (10.0, noiseDb / 20.0) * noiseNorm48k;
    }

    // Produces the synthesised tone for this sample, gathers the statistics CycleEnd needs to
    // match it to the model, and mixes the two. Filters and sums keep running while the tone is
    // silent, because the match must be ready before it fades in.
    template <typename Bore, typename Bell, bool Locked>
    double BrassVoice<Bore, Bell, Locked>::ToneSample (double phys, double n)
    {
        toneDecay += (toneDecayTarget - toneDecay) * c5ms;
        double x = ToneOscillator (toneSin, toneCos, toneDecay);
        x = BiquadStep (formantA, x);
        if constexpr (isTuba)
        {
            // The tuba's formant B carries a band term that the wobble moves.
            tuba.bandTerm += (tuba.bandTermTarget - tuba.bandTerm) * c5ms;
            const double g = tuba.bandTerm;
            const double y = (formantB.b0 + g) * x + formantB.s1;
            formantB.s1 = formantB.b1 * x - formantB.a1 * y + formantB.s2;
            formantB.s2 = (formantB.b2 - g) * x - formantB.a2 * y;
            x = y;
        }
        else
            x = BiquadStep (formantB, x);

        hpGain += (hpGainTarget - hpGain) * c5ms;
        bpGain += (bpGainTarget - bpGain) * c5ms;
        const double g = shelfG;
        const double band = (g * (x - shelfC2) + shelfC1) * shelfA1;
        const double low = shelfC2 + g * band;
        shelfC1 = 2.0 * band - shelfC1;
        shelfC2 = 2.0 * low - shelfC2;
        const double synth = x + hpGain * (x - std::numbers::sqrt2 * band - low) + bpGain * band;

        double noise = n;
        if constexpr (isTuba)
            noise *= 1.0 + 0.3 * tuba.noiseDepth * toneCos;
        const double breath = BandPassStep (noiseBandB, BandPassStep (noiseBandA, noise));

        // Stores 32 points per cycle. tonePhase lies in 0 up to 1, so the index stays within 0 to
        // 31. If one sample steps over more than one cell, the skipped ones keep their older
        // values.
        const int32_t i = (int32_t) (32.0 * tonePhase);
        if (i != lastCycleIndex)
        {
            // Interpolates back to the moment the cell began. At phase 0.26 with an increment of
            // 0.02 the border 0.25 lies half a sample back, so the cell gets the mean of this
            // sample and the last.
            const double fr = std::clamp ((tonePhase - i / 32.0) * toneIncrementInverse, 0.0, 1.0);
            physCycle[i] = (float) (phys + (prevPhys - phys) * fr);
            synthCycle[i] = (float) (synth + (prevSynth - synth) * fr);
            lastCycleIndex = i;
        }
        prevPhys = phys;
        prevSynth = synth;

        // The lips' change multiplied by the tone's sine and cosine and summed over the cycle
        // gives the phase of the lips relative to the tone. The change is used so that their
        // resting position does not matter.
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
            // Turns the pair by one step, which saves a sine and cosine per sample. Rounding
            // slowly changes its length, so CycleEnd sets the pair afresh each cycle.
            const double s = toneSin * stepCos + toneCos * stepSin;
            toneCos = toneCos * stepCos - toneSin * stepSin;
            toneSin = s;
        }
        else
        {
            tonePhase -= 1.0;
            CycleEnd();
        }

        // While the tone is heard, or is about to resume, its level may fall only slowly, so one
        // weak cycle of the model does not make a hole in it.
        const bool fallSlowly = blend == 1.0 || (retriggerWeight > 0.0 && blendResume > 0.0);
        toneGain += (toneGainTarget - toneGain) * (toneGain > toneGainTarget && fallSlowly ? c44ms : c5ms);
        noiseLevel += (noiseLevelTarget - noiseLevel) * c5ms;
        // While the tone fades out its correlation is taken as 0.35 at least, as a new stroke can
        // upset the measured value and a low one would make the mix swell.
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

        // An exact comparison, which works because the fade lands on 0 and 1 exactly. The last
        // return below then handles true mixtures alone.
        if (blend == 0.0)
            return phys;
        const double tone = synth * toneGain + breath * noiseLevel;
        if (blend == 1.0)
            return tone;
        const double s = Smoothstep (blend);
        const double rho = toneCorrelation;
        // Keeps the loudness steady through the fade. Halfway, two unrelated signals are divided
        // by 0.707, while two equal ones are divided by 1. With the correlation held at -0.6 or
        // above the root's argument is at least 0.2.
        return (phys * (1.0 - s) + tone * s) / std::sqrt (2.0 * rho * s * (1.0 - s) + (1.0 - s) * (1.0 - s) + s * s);
    }

    // Runs when the tone's phase completes a cycle: measures level, noise and likeness of model
    // and tone, then corrects the tone's frequency so that it stays in phase. A silent cycle sets
    // the levels to 0 and keeps the last correction, which also avoids dividing by 0.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::CycleEnd()
    {
        if (sumPhys2 <= 1e-14 || sumSynth2 <= 1e-14)
            toneGainTarget = noiseLevelTarget = toneCorrelationTarget = 0.0;
        else
        {
            // Gives the tone the model's average power for the cycle, but holds its peak at 0.74,
            // just below where the soft clip in AirAndClip sets in.
            toneGainTarget = std::min (std::sqrt (sumPhys2 / sumSynth2), 0.74 / std::max (maxSynth, 1e-9));
            noiseLevelTarget = std::sqrt (sumPhys2 / cycleCount) * noiseScale;
            toneCorrelationTarget = std::clamp (sumCross / std::sqrt (sumSynth2 * sumPhys2), -0.6, 0.995);

            const double phi = std::atan2 (lipCos, lipSin) / twoPi;
            // The lips' phase drift over one cycle plus the mean correction in force is the
            // detuning between model and tone. Wrap takes the short way round, so a phase going
            // from 0.49 to -0.49 counts as 0.02. The limits and the smoothing keep a rough cycle
            // from pulling the pitch.
            const double d = (prevCorrection + toneCorrection) / 2.0 + Wrap (phi - prevLipPhase);
            correctionTrend += (std::clamp (d, -0.0032, 0.0032) - correctionTrend) * 0.28;
            prevCorrection = toneCorrection;
            prevLipPhase = phi;

            // An audible tone is steered gently, by the trend and at most 0.00035 towards the
            // phase it had when it was last aligned. The strong correction below would be heard as
            // a pitch jump, so it is kept for a silent tone.
            if (blend != 0.0)
                toneCorrection = correctionTrend + std::clamp (0.04 * Wrap (phi - phaseReference), -0.00035, 0.00035);
            else
            {
                // Tries all 32 shifts. Lag 0 comes first and a later one must be strictly better,
                // so equal values leave the tone where it is.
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
                // A parabola through the best cell and its neighbours finds the peak between
                // cells. Values 1, 3 and 2 give den = -3 and a shift of +0.167 towards the larger
                // neighbour. Without a true peak the shift is 0.
                const double den = cm + cp - 2.0 * bestValue;
                const double delta = den < -1e-15 ? std::clamp (0.5 * (cm - cp) / den, -0.5, 0.5) : 0.0;
                // Goes 70 % of the way within the next cycle, at most 0.19 of a period: 4 cells of
                // offset ask for 0.7 * 4 / 32 = 0.0875. The remainder is left to the following
                // cycles, while the tone is still silent.
                toneCorrection += (std::clamp (0.7 * (best + delta) / 32.0, -0.19, 0.19) - toneCorrection) * 0.86;
                phaseReference = phi;
            }
            toneIncrement = (1.0 + toneCorrection) * toneFrequency / sampleRate;
            toneIncrementInverse = 1.0 / toneIncrement;
            stepSin = std::sin (twoPi * toneIncrement);
            stepCos = std::cos (twoPi * toneIncrement);
        }
        sumPhys2 = sumSynth2 = sumCross = maxSynth = lipSin = lipCos = 0.0;
        cycleCount = 0;
        // Taken from the phase left over after the cycle, which is rarely exactly 0.
        toneSin = std::sin (twoPi * tonePhase);
        toneCos = std::cos (twoPi * tonePhase);
    }

    // Starts the fade-out; Tick finishes it. A second call does nothing, so the countdown is not
    // restarted by further blocks without a note.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::Release()
    {
        if (noteId == 0)
            return;
        noteId = 0;
        releaseCountdown = (int32_t) (0.14 * sampleRate);
    }

    // Clears the lock's hold so that the tone returns after the attack, and starts the tongue: a closure ramp on a
    // sounding voice, a stopped mouth on a silent one.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::Retongue (double s, bool continuing, double airFloor)
    {
        if (continuing)
        {
            closureFrom = tongueClosure;
            closureTo = 0.9 * s;
            closureRamp = 0.0;
        }
        else
        {
            mouthStop = 0.9 * s;
            tongueClosure = 0.0;
            // Both lip positions move together, which opens the lips a little without giving them
            // a speed.
            lipY += 0.03 * s;
            lipY1 += 0.03 * s;
            closureRamp = 1.0;
        }
        airLevel = std::max (airLevel, airFloor);
    }

    // Takes the note's settings for the block, starts or continues the note, and renders. Its
    // steps depend on order: Begin before the strike is read, the release before the state is
    // judged, and noteId, breathTarget and the others replaced after the old values have been
    // used.
    template <typename Bore, typename Bell, bool Locked>
    void BrassVoice<Bore, Bell, Locked>::RenderBlock (StringAttackTracker& tracker, float* out, int n,
                                                       const BrassNoteInput& note)
    {
        if (n < 1)
            return;
        const double fs = sampleRate;
        const uint64_t id = note.noteId;
        const auto block = TrackedBlock::Begin (tracker, n, note);
        // Releasing first sets noteId to 0, so the same id counts as a new note below and is
        // tongued again.
        if (note.restrike)
            Release();

        if (id == 0)
            Release();
        else
        {
            const double strike = block.Strike (note);

            const double p = std::clamp (note.pitch, Bore::lowestPitch, Bore::highestPitch);
            const bool continuing = active != 0;
            // A note also counts as held if it was released less than 35 ms ago: the countdown
            // starts at 0.14 s and has to be above 0.105 s. Short gaps between notes are thus
            // bridged, for the partial as well as for legato.
            const bool holdsNote = noteId != 0 || releaseCountdown > (int32_t) (0.105 * fs);

            const auto reaches = [&] (int32_t candidate) {
                // The slide can play from 0.65 semitone above the open partial to 6.35 below it. A
                // held note stays on its partial within that reach, so a glissando is not broken
                // by hand-overs.
                const double below = Bore::pedalNote + 12.0 * std::log2 ((double) candidate) - p;
                return below >= -0.65 && below <= 6.35;
            };
            int32_t chosen = partial;
            if constexpr (isBass)
            {
                chosen = bass.rotors.Plan (p, holdsNote, ! continuing, partial);
                if (! continuing)
                    bass.pedalFlag = bass.pedalFast = bass.pedalSlow = chosen == 1 ? 1.0 : 0.0;
            }
            else if constexpr (fingered)
                chosen = valves.Finger (Bore::valves, p, continuing && holdsNote, ! continuing);
            else if (! (holdsNote && continuing && reaches (partial)))
            {
                // Picks the lowest partial from 2 to 7 whose limit is not below the pitch, and 8
                // for anything higher.
                chosen = 8;
                for (int32_t k = 0; k < 6; ++k)
                    if (p <= Bore::partialLimits[k])
                    {
                        chosen = k + 2;
                        break;
                    }
            }
            // How hard a tuba note starts high up: it damps its sounding mode for a few periods.
            const double hardHigh = isTuba && chosen >= 8 ? std::clamp ((strike - 0.5) / 0.4, 0.0, 1.0) : 0.0;
            targetPartial = chosen;
            targetPitch = p;
            embouchureTarget = note.embouchure;
            tongue = note.tongue;
            vibratoDepth = note.vibrato;

            // The crescendo setting counts by its square: 1 takes 3 s, 0.5 takes 0.75 s. ba is the
            // breath to expect right at the start. Without a crescendo it is the full breath, at
            // 0.5 about 2 % of it, so a long swell begins with a correspondingly small kick and
            // puff.
            const double crescendoSeconds = 3.0 * note.crescendo * note.crescendo;
            const double ba = note.breath * 0.016 / (0.016 + crescendoSeconds);

            // The voice is idle, so nothing audible is cut by these resets. The pitch is set
            // directly instead of gliding from the last note, and startPartial becomes the
            // reference for the odd and even handling in BellMix.
            if (! continuing)
            {
                if constexpr (isHorn)
                {
                    hand = handTarget;
                    attack = 1.0;
                    playerEnvelope = playerEnvelopeTarget = 0.24;
                    attackDecay = std::exp (-16.0 / (0.052 * fs));
                    playerBreath = wobble = wobbleSlow = noiseHigh = noiseLow = jetNoise = follower = strength = 0.0;
                    cavity1 = cavity2 = formant1 = formant2 = bright1 = bright2 = low460 = shelf1 = shelf2 = 0.0;
                }
                if constexpr (isBass)
                    bass.ResetNote();
                if constexpr (isTuba)
                    tuba.ResetNote (hardHigh, chosen);
                if constexpr (isCimbasso)
                    body.Reset();
                ResetTone();
                slowNoiseA = slowNoiseB = 0.0;
                vibratoAge = vibratoPhase = vibratoLevel = 0.0;
                lipY = lipY1 = 0.1;
                embouchure = note.embouchure;
                pitch = p;
                partial = startPartial = targetPartial;
                controlCountdown = 0;
                KickModes (modeBank, (0.55 * strike * tongue + 0.65) * ((1.0 - 0.63 * hardHigh) * 0.38 * ba + 0.075),
                           Frequency (p) / fs, partial);
            }

            if (id != noteId)
            {
                const double s = (0.78 * strike + 0.22) * tongue;
                const bool legatoCarry = note.legato && holdsNote;
                // A pick has just puffed air at the lips, so this note's own tongue and its drop
                // of the lock are reduced or left out.
                const bool recent = tracker.stringMode != 0 && tracker.retongueCounter > 0;
                if constexpr (isBass)
                    bass.holdFlag = legatoCarry ? 1 : 0;
                // The bass trombone's lock lets go on a slur too, and holds the next one only briefly.
                if (! legatoCarry || isBass)
                {
                    retriggerWeight = 0.0;
                    heldSamples = 0;
                    blendResume = blendTarget = 0.0;
                    blendFall = 1.0 / (0.024 * fs);
                    if (continuing)
                    {
                        // Tells how closely the note follows the last: 1 up to 12 ms after the
                        // release, 0.5 at 32 ms and 0 from 52 ms on. It shortens the wait for the
                        // lock and carries over part of the breath.
                        retriggerWeight = std::clamp (1.0 - ((double) offSamples / fs - 0.012) / 0.04, 0.0, 1.0);
                        // A sounding voice keeps some of its locked tone: at a stroke of 1 the
                        // blend goes down to 0.58 of its value and waits there until the hold is
                        // over.
                        blendResume = blendTarget = (recent ? 1.0 : 1.0 - 0.42 * s) * blend;
                    }
                }
                if constexpr (isCimbasso)
                {
                    const double l = recent ? 0.0 : s;
                    if (legatoCarry)
                        body.Slur();
                    else if (! continuing || l > 0.0)
                        body.Tongue (l, continuing ? retriggerWeight : 0.0);
                }
                // Sets the ramp so that the new target starts at the breath already there: a level
                // of 0.3 and a new breath of 0.6 begin at 0.5. A slur carries it over fully and a
                // note from silence starts at 0. The old breathTarget is needed, hence its
                // replacement further down.
                const double r = legatoCarry ? 1.0 : (continuing ? retriggerWeight : 0.0);
                if (note.breath > 0.0)
                    breathRamp = std::min (r * std::max (breathRamp * breathTarget, breathLevel) / note.breath, 1.0);
                else
                    breathRamp = r * breathRamp;
                if (! legatoCarry && ! recent)
                {
                    const double a = std::clamp (s, 0.0, 1.0);
                    if constexpr (isTuba)
                    {
                        // A tongued start puffs no air: the transient and the dip carry the attack.
                        TongueTuba (a, continuing ? 0.3 * a : 1.0, 0.9 * s * (1.0 - 0.22 * hardHigh), continuing,
                                    0.62 * ba * a);
                        // TongueTuba has handled the closure of a sounding voice already; what
                        // remains is the stopped mouth and the lip lift of a silent one.
                        if (! continuing)
                            Retongue (s, false, 0.0);
                    }
                    else if constexpr (isBass)
                    {
                        // A tongued start puffs no air: the transient carries the attack.
                        TongueBass (a, continuing ? 0.35 * a : 1.0);
                        if (! continuing)
                            bass.slowBreath = a * 0.54 * ba;
                        Retongue (s, continuing, 0.0);
                    }
                    else
                    {
                        if constexpr (isHorn)
                            ArticulateHorn (a, ba, continuing);
                        Retongue (s, continuing, s * 0.18 * ba);
                    }
                }
            }

            breathTarget = note.breath;
            // A step of 1 completes the ramp on the first sample, which leaves the 9 ms follower
            // as the sole onset.
            breathRampStep = note.crescendo > 0.0 ? 1.0 / (crescendoSeconds * fs) : 1.0;
            active = 1;
            releaseCountdown = 0;
            // Set last, as the code above compares it with the new id and uses it to tell held
            // from released.
            noteId = id;
        }

        // Render calls this from its sample loop, ahead of Tick, when the note's own string or
        // input shows an attack. It takes the tongue from the note and the strength from the pick,
        // and repeats the parts of the note start that belong to the stroke.
        block.Render (*this, tracker, out, n, note, [&] (double amount) {
            const double s = tongue * amount * (0.78 * note.strike + 0.22);
            if constexpr (isBass)
            {
                const double a = std::clamp (s, 0.0, 1.0);
                if (amount > 0.0)
                {
                    bass.holdFlag = 0;
                    retriggerWeight = 0.0;
                    heldSamples = 0;
                    // The harder the pick, the more of the locked tone goes: an amount of 1
                    // removes it, 0.25 keeps three quarters. The other instruments keep at least
                    // 0.58 for a stroke of up to 1.
                    blendResume = blendTarget = (1.0 - std::min (amount, 1.0)) * blend;
                    blendFall = 1.0 / (0.024 * fs);
                }
                TongueBass (a, active != 0 ? 0.35 * a : amount);
                if (active == 0)
                    bass.slowBreath = breathLevel * 0.54 * a;
                Retongue (s, active != 0, std::clamp (0.48 * amount * note.breath, 0.0, 1.0));
                return;
            }
            retriggerWeight = 0.0;
            heldSamples = 0;
            blendResume = blendTarget = 0.0;
            blendFall = 1.0 / (0.024 * fs);
            if (active != 0)
            {
                // In a held note offSamples is back at 0, so the weight is 1 and the lock returns
                // after 18 ms.
                retriggerWeight = std::clamp (1.0 - ((double) offSamples / fs - 0.012) / 0.04, 0.0, 1.0);
                blendResume = blendTarget = (1.0 - 0.42 * s) * blend;
            }
            // The larger of the tongue's own air and the pick's, so a hard pick is heard as a puff
            // even if the note is tongued softly.
            const double airFloor = std::max (s * 0.18 * breathLevel, std::clamp (0.48 * amount * note.breath, 0.0, 1.0));
            if constexpr (isTuba)
            {
                const double a = std::clamp (s, 0.0, 1.0);
                const double hp = targetPartial >= 8 ? std::clamp ((note.strike - 0.5) / 0.4, 0.0, 1.0) : 0.0;
                TongueTuba (a, active != 0 ? 0.3 * a : amount, 0.9 * s * (1.0 - 0.22 * hp), active != 0,
                            0.62 * breathLevel * a);
                if (active != 0)
                    airLevel = std::max (airLevel, airFloor);
                else
                    Retongue (s, false, airFloor);
                return;
            }
            if constexpr (isHorn)
                ArticulateHorn (std::clamp (s, 0.0, 1.0), breathLevel, active != 0);
            Retongue (s, active != 0, airFloor);
        });
    }


    // The voice without a tone lock, for the trumpet and flugelhorn. Bore::muted chooses between
    // their two sets of constants. Members of the branch a bore does not use are set as well, so
    // both start from a defined state.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::Prepare (double fs)
    {
        PrepareCommon (*this, Bore::startNote, fs);
        dt = 16.0 / fs;
        valves.Prepare (Bore::valves, fs);

        // PrepareBandPass expects twice the Q, so the mute's cavity has a Q of 3.2.
        PrepareBandPass (muteCavity, 165.0, 2.0 * 3.2, fs);
        PrepareBandPass (muteFormant, 2070.0, 2.0 * 1.22, fs);
        PrepareBandPass (muteBand, 3920.0, 2.0 * 2.1, fs);
        muteLowCoef = LowPass (1610.0, fs);
        // The mute moves in or out within 25 ms, 1200 samples at 48000 Hz.
        muteStep = 1.0 / (0.025 * fs);
        muteTarget = mutePosition = muteLow = 0.0;

        slowCoef = PerTick (0.072, fs);
        // Noise passes through two equal one-poles here, which leave about c / 4 of its variance
        // of 1/3. The root of 12 / c therefore restores roughly unit spread; the single stage
        // further down uses 6 for the same reason.
        slowNorm = std::sqrt (12.0 / slowCoef);
        fastCoef = PerTick (0.028, fs);
        fastNorm = std::sqrt (12.0 / fastCoef);
        slowA = slowB = fastA = fastB = 0.0;
        breathFollowCoef = PerTick (Bore::muted ? 0.046 : 0.049, fs);
        transientFollowCoef = PerTick (0.009, fs);
        vibratoDepthCoef = PerTick (Bore::muted ? 0.038 : 0.04, fs);
        openingFollowCoef = PerTick (0.022, fs);

        tiltCoef = LowPass (780.0, fs);
        formantG = std::tan (std::numbers::pi * 1260.0 / fs);
        formantNorm = 1.0 / ((formantG + 0.9) * formantG + 1.0);
        delayBase = 0.00014 * fs;
        noiseNorm = std::sqrt (fs / 48000.0);
        noiseLowCoef = LowPass (Bore::muted ? 880.0 : 650.0, fs);
        noiseHighCoef = LowPass (3650.0, fs);
        wobbleRawCoef = PerSample (0.062, fs);
        wobbleRawNorm = std::sqrt (6.0 / wobbleRawCoef);
        wobbleSlowCoef = PerTick (0.19, fs);
        wobbleRaw = wobbleSlow = breathFollowerB = articulation = articulationDecay = 0.0;
        playerEnvelope = playerEnvelopeTarget = softness = cupWeight = cupOut = frequency = openingOffset = 0.0;
        kneeWidth = 0.1;
        playerEnvelopeCoef = PerSample (0.008, fs);
        PrepareBandPass (cup, 1080.0, 2.0 * 0.78, fs);
        PrepareBandPass (radiationBand, 455.0, 2.0 * 0.76, fs);
        radiationLow = 0.0;
        radiationLowCoef = LowPass (420.0, fs);

        opening = restOffset = overshoot = follower = followerCoef = 0.0;
        noiseShape = noiseHighCoef = noiseLow = noiseHigh = jetNoise = 0.0;
        flowScale = registerPosition = settle = jetNoiseGain = attackClock = transient = transientWeight = 0.0;
        highDamping = 1.0;
        tiltWeight = 0.6;
        transientDecay = attackShape = strength = accent = breathFollower = 0.0;
        vibratoPhase = vibratoLevel = vibratoDepth = vibratoSwing = 0.0;
        breathMultiplier = 1.0;
        delayDepth = lipFlowGain = lipRestOpening = lipStiffness = vGain = formantGain = flowSoftening = 0.0;
        toneGain = brightnessCoef = 0.0;
        bright1 = bright2 = formant1 = formant2 = tiltLow = 0.0;
        std::fill (std::begin (delayRing), std::end (delayRing), 0.0f);
        delayIndex = 0;
        // A generator of its own, so that the random values drawn per control tick do not disturb
        // the sequence of the audio noise.
        wobbleSeed = 2177050517u;

        pitchGlide = PerTick (Bore::muted ? 0.0045 : 0.0055, fs);
        lipGlide = PerTick (0.014, fs);
        sourceLowCoef = LowPass (Bore::muted ? 640.0 : 515.0, fs);
        outHighCoef = LowPass (Bore::muted ? 6400.0 : 5200.0, fs);
        outLowCoef = LowPass (Bore::muted ? 24.0 : 22.0, fs);
        releaseDecay = std::exp (-1.0 / (0.026 * fs));
        breathRelease = PerSample (0.036, fs);
        sourceLow = out1 = out2 = 0.0;
    }

    // Reads delay samples back from the newest one, interpolating linearly. A negative position is
    // fine: index 0 with a delay of 6.72 gives -7, which the mask folds to cell 57. The delay has
    // to stay between 0 and 63.
    template <typename Bore, typename Bell>
    double BrassVoice<Bore, Bell, false>::RingRead (double delay) const
    {
        const double position = (double) delayIndex - delay;
        const double base = std::floor (position);
        const double frac = position - base;
        const auto i = (uint32_t) (int64_t) base;
        const double a = delayRing[i & 63u];
        const double b = delayRing[(i + 1u) & 63u];
        return a + frac * (b - a);
    }

    // The same hand-over rule as in the locked voices, then the mute-capable instrument's weights;
    // the other bore goes its own way through ControlTickFlugelhorn and returns early.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::ControlTick()
    {
        bool glide = true;
        if (partial == targetPartial)
            switchWait = 0;
        else if (crossfadeRamp < 1.0)
            glide = false;
        else
        {
            switchWait += 16;
            const double d = targetPitch - pitch;
            if (std::abs (d) < 0.3 || std::abs (d) > 8.0 || switchWait >= 0.018 * sampleRate)
            {
                HandOverPartial (*this);
                impedanceFadeLength = 0.007 * sampleRate;
                crossfadeStep = 1.0 / (0.01 * sampleRate);
            }
        }
        if (glide)
            pitch += (targetPitch - pitch) * pitchGlide;
        embouchure += (embouchureTarget - embouchure) * lipGlide;
        const double L = embouchure;

        const bool moved = valves.Glide();

        const bool held = noteId != 0;
        const double p = breathLevel;
        if constexpr (! Bore::muted)
        {
            ControlTickFlugelhorn (moved);
            return;
        }

        // Two values are drawn per tick so that the slow and the fast wobble are independent. w2
        // passes the slow pair of filters, w1 the fast one, and both are limited to 2.
        wobbleSeed = wobbleSeed * 1664525u + 1013904223u;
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
        // Dips the level while the transient is high and recovers to 1 as it fades.
        // transientWeight is how deep it goes; the follower rounds its edge.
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

        // The sustained colour comes in between 105 and 200 ms after the stroke. A mute that is
        // fully in makes e 0, which leaves the terms built on it without effect.
        settle += (Smoothstep ((attackClock - 0.105) / 0.095) - settle) * openingFollowCoef;
        const double e = settle * (1.0 - mutePosition);
        // soft acts below a breath of 0.6 and loud above it, so at most one of them is in force
        // and both are 0 at 0.6.
        const double soft = std::clamp ((0.6 - P) / 0.4, 0.0, 1.0);
        const double loud = std::clamp ((P - 0.6) / 0.28, 0.0, 1.0);
        const double V = registerPosition;
        tiltWeight = 0.6 + e * (0.2 * loud - 0.49 * soft + 0.01);
        const double brightHz = (1.0 + e * (V * (0.34 + 0.25 * soft - 0.1 * loud) + 0.07 * loud - 0.055 * soft - 0.55))
                                * (870.0 + 9200.0 * b * b * b * highDamping);
        brightnessCoef = LowPass (brightHz, sampleRate);
        jetNoiseGain = 4.6 * (1.0 - (0.22 * soft + 0.1) * e);
        // Divides by breath and embouchure to hold the level, since both brighten the tone and so
        // add energy.
        toneGain = (1.0 + e * (0.42 * (0.5 - L) - 0.15 * loud * (1.0 - V) - 0.14 * soft * (1.0 + V) - 0.27 * V + 0.4))
                   / (0.21 * P + 0.92 * L + 0.64);

        vibratoLevel += (Smoothstep ((attackClock - 0.1) / 0.32) * vibratoDepth - vibratoLevel) * vibratoDepthCoef;
        vibratoSwing = std::sin (twoPi * vibratoPhase) * vibratoLevel;
        breathMultiplier = 1.0 + 0.11 * strength * T + 0.038 * w2 + 0.035 * vibratoSwing;
        delayDepth = 1.95 * b + 0.22;

        // A weak stroke starts flat: with strength 0 and a full transient by 0.06 semitone. The
        // wobbles and vibrato join here and not in pitch, so they cannot add up.
        const double pw = pitch - 0.06 * (1.0 - strength) * T + 0.42 * vibratoSwing + 0.009 * w1 + 0.005 * w2;
        if (moved || std::abs (pw - lastPitch) > 0.003 || partialUsed != partial)
            Retune (pw);
    }

    // The flugelhorn's counterpart of the weights in ControlTick, driven by the wobble Tick
    // filters from the audio noise. softness and register decide how much of the cup and the airy
    // noise is heard.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::ControlTickFlugelhorn (bool moved)
    {
        const double L = embouchure;
        const bool held = noteId != 0;
        const double p = breathLevel;
        wobbleSlow += (wobbleRaw - wobbleSlow) * wobbleSlowCoef;
        const double wF = std::clamp (wobbleRaw, -2.0, 2.0);
        const double wS = std::clamp (2.1 * wobbleSlow, -1.65, 1.65);

        attackClock = std::min (attackClock + dt, 0.52);
        breathFollower += ((held ? p : 0.0) - breathFollower) * breathFollowCoef;
        // Two breath followers: the first goes to 0 once the note is released, this one keeps to
        // the actual breath, so the softness does not jump at the release.
        breathFollowerB += (p - breathFollowerB) * breathFollowCoef;
        const double P = breathFollower;
        transient *= std::exp (-dt / 0.072);
        articulation *= articulationDecay;
        const double T = transient, At = articulation;

        const double b = std::clamp (0.047 * wS + 0.036 * wF + 0.76 * P + 0.46 * (L - 0.24), 0.0, 1.0);
        playerEnvelopeTarget = 1.0 - At * (0.58 - 0.36 * strength);
        lipRestOpening = (0.084 * L + 0.027) * P + 0.018 + 0.015 * wS;
        kneeWidth = 0.135 - 0.055 * L;
        openingOffset = 0.02 * At + 0.012 * (1.0 - P) + 0.028 * (1.0 - L) * (1.0 - L) + 0.004;
        lipFlowGain = (1.0 - 0.17 * P * P) * (0.065 * wS + 0.38 * L + 0.46);
        flowSoftening = 0.16;
        lipStiffness = 0.16;
        vGain = 1.3 * b * b + 0.12;
        const double quiet = Smoothstep ((0.56 - breathFollowerB) / 0.42);
        // The goal joins two reasons to sound soft, quiet breath and a gentle start, so that
        // either is enough: 0.5 and 0.5 give 0.75, and one of them at 1 gives 1.
        softness += ((1.0 - quiet) * T + quiet - softness) * transientFollowCoef;
        // The frequency of the last Retune, which is one tick old during a glide.
        const double f = frequency;
        cupWeight = (0.62 * wobbleSlow + 1.0) * 1.65 * (1.0 - Smoothstep ((f - 400.0) / 475.0)) * softness;
        const double x4 = std::clamp ((f - 370.0) / 560.0, 0.0, 1.0);
        brightnessCoef = LowPass ((420.0 * x4 + 250.0) * softness + 4050.0 * b * b * (0.4 * x4 + 1.0) + 290.0 * x4 + 820.0,
                                  sampleRate);

        vibratoPhase += dt * (4.65 + 0.22 * wS + 0.23 * wF);
        vibratoPhase -= std::floor (vibratoPhase);
        const double depthTarget = held ? Smoothstep ((attackClock - 0.14) / 0.38) * vibratoDepth : 0.0;
        vibratoLevel += (depthTarget - vibratoLevel) * vibratoDepthCoef;
        vibratoSwing = std::sin (twoPi * vibratoPhase) * vibratoLevel;
        breathMultiplier = 1.0 + 0.016 * vibratoSwing + 0.02 * wF;

        const double pw = pitch - 0.045 * (1.0 - strength) * At + 0.006 * wS + 0.32 * vibratoSwing;
        if (moved || std::abs (pw - lastPitch) > 0.003 || partialUsed != partial)
            Retune (pw);
    }

    // Same task as in the locked voices, without a tone to retune. The lips resonate about 12 %
    // below the note, and the scaling by 1 - lipA1 - lipA2 makes a constant force settle at its
    // own value.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::Retune (double pw)
    {
        const double fs = sampleRate;
        const double f = Frequency (pw);
        constexpr bool t = Bore::muted;
        frequency = f;
        registerPosition = std::clamp ((f - 185.0) / 745.0, 0.0, 1.0);
        flowScale = t ? (385.0 / (f + 115.0)) * fs * 0.00018 : (325.0 / (f + 115.0)) * fs * 0.000155;
        highDamping = 1.0 / (1.0 + 0.0011 * std::max (f - 410.0, 0.0));
        followerCoef = 1.0 - std::exp (-(t ? 0.97 : 1.05) * twoPi * f / fs);

        const double w = twoPi * (t ? 0.879 : 0.887) * f / fs;
        const double r = std::exp (-w / 24.0);
        lipA1 = 2.0 * r * std::cos (w);
        lipA2 = -r * r;
        lipGain = 1.0 - lipA1 - lipA2;

        const int32_t n = partial;
        const double dev = ValvedDeviation<Bore> (valves, n, pitch);
        // Semitones the valves lower the open partial, counted from a fixed pedal note of 46:
        // partial 4 is open at 70, so a pitch of 68 gives 2.
        const double below = std::max (12.0 * std::log2 ((double) n) + 46.0 - pitch, 0.0);
        const double cents = t ? 100.0 * dev - 0.22 * below + 1.7 * (n - 4) + 3.4
                               : 100.0 * dev - 0.23 * below + 2.1 * (n - 4) + 3.45;
        const double spacing = std::exp2 (cents / 1200.0) * 0.985 * f / n;
        if constexpr (t)
            SetValvedBore (*this, f, spacing, 0.74, 0.4, valves.highModeGain, 0.0135, 1820.0, 760.0);
        else
            SetValvedBore (*this, f, spacing, 0.91, 1.05, valves.highModeGain, 0.02, 1510.0, 410.0);
        lastPitch = pw;
        partialUsed = partial;
    }

    // One sample along the same path as the locked voice: breath, tongue, lips, flow, bore and
    // bell, then the instrument's tone stages, envelope and air. The order matters in the same
    // places, above all in solving the flow before the filters it feeds are stepped.
    template <typename Bore, typename Bell>
    float BrassVoice<Bore, Bell, false>::Tick()
    {
        if (active == 0 && airLevel < 2e-5 && std::abs (airLow) + std::abs (airHigh) < 2e-5)
            return 0.0f;

        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        const double n = noiseSeed * 4.656612873077393e-10 - 1.0;

        double out = 0.0;
        if (active != 0)
        {
            constexpr bool t = Bore::muted;
            if constexpr (! t)
                wobbleRaw += (wobbleRawNorm * n - wobbleRaw) * wobbleRawCoef;
            if (controlCountdown-- <= 0)
            {
                ControlTick();
                controlCountdown = 15;
            }
            const double L = embouchure;

            if (noteId != 0)
            {
                breathRamp = std::min (breathRamp + breathRampStep, 1.0);
                breathLevel += (breathRamp * breathTarget - breathLevel) * c9ms;
            }
            else
                breathLevel = Decayed (breathLevel - breathLevel * breathRelease);
            const double p = breathLevel;

            if (closureRamp < 1.0)
            {
                closureRamp = std::min (closureRamp + closureStep, 1.0);
                tongueClosure = closureFrom + Smoothstep (closureRamp) * (closureTo - closureFrom);
            }
            else
                tongueClosure = Decayed (tongueClosure * closureDecay);
            mouthStop = Decayed (mouthStop * closureDecay);
            const double pm = (1.0 - mouthStop) * (0.85 * p + 0.19) * breathMultiplier;

            // Uses the bore pressure of the last sample, like the locked voices, and pushes back
            // with lipStiffness when the lips are pressed past closed.
            const double lipNew = lipGain * ((0.07 * pm - boreInPressure) * 1.1 + (0.5 - L) * 0.055 + (t ? 0.165 : 0.183)
                                             - std::min (lipY, 0.0) * lipStiffness)
                                  + lipA1 * lipY + lipA2 * lipY1;
            lipY1 = lipY;
            lipY = lipNew;

            double ph, z;
            BoreHistory (*this, ph, z);

            if (mutePosition != muteTarget)
            {
                const double d = muteTarget - mutePosition;
                // Moves in equal steps and lands exactly on the target, so the tests for 0 hold.
                // When the mute is fully out its filters are cleared, since they stop being
                // stepped and would bring old ringing back with the next mute.
                mutePosition = std::abs (d) <= muteStep ? muteTarget : mutePosition + std::copysign (muteStep, d);
                if (mutePosition == 0.0)
                {
                    muteCavity.s1 = muteCavity.s2 = muteFormant.s1 = muteFormant.s2 = 0.0;
                    muteBand.s1 = muteBand.s2 = muteLow = 0.0;
                }
            }
            const double m = mutePosition;
            if (m != 0.0)
            {
                // The mute's cavity acts back on the lips through its stored and its immediate
                // part, weighted alike, and is stepped after the flow is solved. The square lets
                // it set in gently as the mute enters.
                ph += 0.22 * m * m * muteCavity.s1;
                z += 0.22 * m * m * muteCavity.b0;
            }
            if constexpr (! t)
            {
                ph += 0.032 * cup.s1;
                z += 0.032 * cup.b0;
            }

            const double h = Knee (lipY - lipRestOpening, kneeWidth);
            const double hc = std::min (h, 3.0);
            follower += (hc - follower) * followerCoef;
            // dh is how far the opening runs ahead of its follower and df how far it lags behind;
            // at most one of them is above 0. The first trims a fast opening, the second adds
            // noise to a closing one in the flugelhorn.
            const double dh = std::max (hc - follower, 0.0);
            const double df = std::max (follower - hc, 0.0);
            noiseLow += (n - noiseLow) * noiseLowCoef;
            noiseHigh += (n - noiseHigh) * noiseHighCoef;
            const double band = (noiseHigh - noiseLow) * (t ? noiseShape : 1.0) * noiseNorm;
            const double h1 = Knee (lipY1 - lipRestOpening, kneeWidth);
            const double open = 1.0 - tongueClosure;
            const double soft = flowSoftening;
            double q = (h - h1) * flowScale * lipFlowGain / ((soft * h1 + 1.0) * (soft * h + 1.0)) * open;
            double area, coupling, vOffset;
            if constexpr (t)
            {
                // The lower limit keeps strong noise from turning the area negative, which would
                // reverse the flow.
                area = std::max (band + 1.0, 0.0) * (hc - dh * overshoot + restOffset) * 0.85 * open;
                coupling = 0.035;
                vOffset = 0.015;
            }
            else
            {
                q *= 1.65 * softness * df + 1.0;
                area = ((0.055 * articulation + 0.061 + 0.31 * softness * (df + 0.35)) * band + 1.0)
                       * (hc - 0.33 * dh + openingOffset) * 0.85 * open;
                coupling = 0.029;
                vOffset = 0.022;
            }
            // The coupled share of the motion flow is treated as in the other voices: its pressure
            // is taken off before the solve and its flow added to u.
            const double dp = pm - ph - coupling * z * q;
            const double uB = BernoulliFlow (area, dp, z);
            const double u = uB + coupling * q;
            const double v = uB / (area + vOffset);
            double source = uB * vGain * std::abs (v) + q + uB;
            if constexpr (t)
                jetNoise = band * restOffset * jetNoiseGain * v * std::abs (v);
            else
            {
                jetNoise = 0.88 * (2.9 * softness * (df + 0.75) + 1.0) * openingOffset * band * v * std::abs (v);
                // cupOut is still the value of the previous sample; the cup is stepped with this
                // sample's flow further down.
                source += cupWeight * cupOut;
            }
            boreInPressure = z * u + ph;

            const double yb = modeBank.Commit (u);
            flowPrev2 = flowPrev1;
            flowPrev1 = u;
            if (m != 0.0)
                BandPassStep (muteCavity, u);

            sourceLow += (source - sourceLow) * sourceLowCoef;
            bell.Write ((float) (source - sourceLow), samplesPerPeriod);

            double gp;
            double y = t ? BellMix (*this, yb, u, p * p + 0.88, 0.25 * p + 0.22 * L + 0.93, gp)
                         : BellMix (*this, yb, u, 0.38 * p + 1.03, 0.42 * p + 0.29 * L + 0.52, gp);

            if constexpr (! t)
            {
                cupOut = BandPassStep (cup, u);
                radiationLow += (y - radiationLow) * radiationLowCoef;
                y -= 0.32 * radiationLow;
                y += 0.6 * BandPassStep (radiationBand, y);
                bright1 += (y - bright1) * brightnessCoef;
                bright2 += (bright1 - bright2) * brightnessCoef;
                playerEnvelope += (playerEnvelopeTarget - playerEnvelope) * playerEnvelopeCoef;
                out1 += ((0.55 * bright2 + 0.56 * jetNoise) * playerEnvelope - out1) * outHighCoef;
            }
            else
            {
                delayRing[delayIndex & 63u] = (float) y;
                // A first look at the wave, one base delay back, decides how long the real delay
                // is: between 0.17 and 1.83 times delayBase, shorter for positive samples. At
                // 48000 Hz that is at most about 12 of the 64 cells. The steepened wave is what
                // makes loud notes brassy.
                const double zd = RingRead (delayBase) * delayDepth;
                y = RingRead (delayBase * (1.0 - 0.83 * zd / (std::abs (zd) + 1.0)));
                ++delayIndex;

                tiltLow += (y - tiltLow) * tiltCoef;
                y -= tiltWeight * tiltLow;

                y += formantGain * SvfBand (formant1, formant2, formantG, formantNorm, y);

                bright1 += (y - bright1) * brightnessCoef;
                bright2 += (bright1 - bright2) * brightnessCoef;
                y = bright2;

                if (m != 0.0)
                {
                    muteLow += (y - muteLow) * muteLowCoef;
                    const double hp = y - 0.92 * muteLow;
                    const double s = hp + 0.86 * BandPassStep (muteFormant, hp);
                    // The muted sound is lifted in soft playing and held down in loud: the factor
                    // runs from 1.08 without breath to 0.34 at full breath. The blend by m then
                    // fades between open and muted tone as the mute moves.
                    const double mu = (s - 0.76 * BandPassStep (muteBand, s))
                                      * (0.74 * (1.0 - breathFollower) * (1.0 - breathFollower) + 0.34);
                    y += m * (mu - y);
                }

                // The jet noise joins behind the tone stages and the mute, so neither colours it.
                out1 += (attackShape * 0.83 * toneGain * y + jetNoise - out1) * outHighCoef;
            }
            out2 += (out1 - out2) * outLowCoef;
            // The difference of the two low-passes leaves the audible band. As in the locked voice
            // the level fades out below a breath of 0.125.
            out = (out1 - out2) * gp * std::min (8.0 * p, 1.0);

            if (noteId != 0)
                envelope += (1.0 - envelope) * c9ms;
            else
            {
                envelope *= releaseDecay;
                if (releaseCountdown-- <= 1)
                    ResetAfterRelease();
            }
            out *= envelope;
        }
        return AirAndClip (*this, out, n);
    }

    // As in the locked voice: a note already released keeps its running countdown, and Tick ends
    // the voice after 0.14 s.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::Release()
    {
        if (noteId == 0)
            return;
        noteId = 0;
        releaseCountdown = (int32_t) (0.14 * sampleRate);
    }

    // Unlike a release this also takes away the air, so the very next Tick returns 0.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::Silence()
    {
        ResetAfterRelease();
        noteId = 0;
        releaseCountdown = 0;
        airLevel = airLow = airHigh = 0.0;
    }

    // Returns the model to rest and sets partialUsed to 0, which forces a Retune for the next
    // note. The mute's position is kept, and the filters and followers of the tone stages are left
    // to RenderBlock.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::ResetAfterRelease()
    {
        bell.writeCount = 0;
        bell.time = 0.0;
        tongueClosure = mouthStop = 0.0;
        for (auto& mode : modeBank.modes)
            mode.y1 = mode.y2 = 0.0;
        boreInPressure = flowPrev1 = flowPrev2 = sourceLow = out1 = out2 = 0.0;
        breathLevel = breathTarget = 0.0;
        closureRamp = 1.0;
        switchWait = 0;
        crossfadeRamp = 1.0;
        partialUsed = 0;
        envelope = 1.0;
        active = 0;
    }

    // The tongue of a stroke with strength s (amount before clamping), its accent scaled by the breath level: on a
    // silent voice a stopped mouth and opened lips, on a sounding one a closure ramp.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::Articulate (double s, double amount, double level, bool sounding)
    {
        if (! sounding)
        {
            if constexpr (Bore::muted)
            {
                // A weak stroke on a silent voice dips deep and recovers, a strong one less: 0.65
                // at s = 0 and 0.26 at s = 1. attackShape starts at the level left by that dip, 1
                // - 0.65 = 0.35 and 0.74.
                transientWeight = 0.65 - 0.39 * s;
                breathFollower = 0.85 * s * level;
                attackShape = 0.39 * s + 0.35;
                opening = 0.72 * s;
            }
            else
            {
                breathFollower = 0.55 * level * s;
                playerEnvelope = playerEnvelopeTarget = 0.36 * s + 0.42;
            }
            mouthStop = 0.9 * amount;
            tongueClosure = 0.0;
            lipY += 0.03 * amount;
            lipY1 += 0.03 * amount;
            closureRamp = 1.0;
        }
        else
        {
            if constexpr (Bore::muted)
                transientWeight = 0.4 * s + 0.16;
            // Begins at the present closure, so a stroke during an earlier one causes no step.
            closureFrom = tongueClosure;
            closureTo = 0.9 * amount;
            closureRamp = 0.0;
        }
        accent = s * level;
    }

    // The locked voice's RenderBlock without the lock: read the strings, release, set the targets,
    // start from silence if idle, articulate a new note, render. The old noteId and breath must
    // still be in place while the new note is judged.
    template <typename Bore, typename Bell>
    void BrassVoice<Bore, Bell, false>::RenderBlock (StringAttackTracker& tracker, float* out, int n,
                                                    const BrassNoteInput& note)
    {
        if (n < 1)
            return;
        const double fs = sampleRate;
        const uint64_t id = note.noteId;
        const auto block = TrackedBlock::Begin (tracker, n, note);
        if (note.restrike || id == 0)
            Release();

        if (id != 0)
        {
            const double p = std::clamp (note.pitch, Bore::lowestPitch, Bore::highestPitch);
            const bool sounding = active != 0;
            const bool holdsNote = noteId != 0 || releaseCountdown > (int32_t) (0.105 * fs);
            // A fingering is kept where possible only for a voice that both sounds and holds its
            // note; the last argument tells that it starts from silence.
            targetPartial = valves.Finger (Bore::valves, p, sounding && holdsNote, ! sounding);
            targetPitch = p;
            embouchureTarget = note.embouchure;
            tongue = note.tongue;
            vibratoDepth = note.vibrato;
            const double crescendoSeconds = 3.0 * note.crescendo * note.crescendo;
            const double ga = 0.016 * note.breath / (crescendoSeconds + 0.016);
            const double strike = block.Strike (note);

            if (! sounding)
            {
                // With nothing sounding the mute can be placed at once instead of travelling, and
                // its filters start empty.
                mutePosition = muteTarget;
                muteCavity.s1 = muteCavity.s2 = muteFormant.s1 = muteFormant.s2 = 0.0;
                muteBand.s1 = muteBand.s2 = muteLow = 0.0;
                settle = 0.0;
                tiltWeight = 0.6;
                breathFollower = attackClock = 0.0;
                transient = 1.0;
                transientWeight = 0.9;
                transientDecay = std::exp (-dt / 0.05);
                attackShape = 0.1;
                follower = opening = noiseLow = noiseHigh = jetNoise = 0.0;
                strength = accent = 0.0;
                bright1 = bright2 = formant1 = formant2 = tiltLow = 0.0;
                std::fill (std::begin (delayRing), std::end (delayRing), 0.0f);
                delayIndex = 0;
                slowA = slowB = fastA = fastB = 0.0;
                vibratoPhase = vibratoLevel = 0.0;
                if constexpr (! Bore::muted)
                {
                    articulation = 1.0;
                    articulationDecay = std::exp (-dt / 0.049);
                    playerEnvelope = playerEnvelopeTarget = 0.42;
                    cup.s1 = cup.s2 = radiationBand.s1 = radiationBand.s2 = cupOut = radiationLow = 0.0;
                    wobbleRaw = wobbleSlow = breathFollowerB = softness = 0.0;
                }
                lipY = lipY1 = 0.1;
                embouchure = note.embouchure;
                pitch = p;
                partial = startPartial = targetPartial;
                // Makes the first Tick run ControlTick, which tunes lips and bore before the first
                // sample of the kicked modes is used.
                controlCountdown = 0;
                KickModes (modeBank, (0.55 * strike * tongue + 0.65) * (0.38 * ga + 0.075), Frequency (p) / fs,
                           partial);
            }

            // The articulation is skipped for a note that a pick's puff has just announced.
            // Otherwise it runs for slurred notes as well; a slur differs in keeping the breath
            // ramp, so the breath does not start again from 0.
            if (id != noteId && ! (tracker.stringMode != 0 && tracker.retongueCounter > 0))
            {
                if (! (note.legato && holdsNote))
                    breathRamp = 0.0;
                const double amount = (0.78 * strike + 0.22) * tongue;
                const double s = std::clamp (amount, 0.0, 1.0);
                strength = s;
                attackClock = 0.0;
                if constexpr (! Bore::muted)
                {
                    // For the flugelhorn the transient measures how gently the note is struck: 0
                    // from a strike of 0.58 up, complete at 0.18 and below. The locked instruments
                    // and the trumpet raise theirs with any new stroke.
                    transient = Smoothstep ((0.58 - strike) / 0.4);
                    if (! sounding)
                    {
                        breathFollowerB = ga;
                        const double quiet = Smoothstep ((0.56 - ga) / 0.42);
                        // Set at once for a silent voice, by the same rule ControlTickFlugelhorn
                        // follows afterwards, so the note does not begin bright and then soften.
                        softness = quiet * (1.0 - transient) + transient;
                    }
                    articulationDecay = std::exp (-dt / (0.07 - 0.045 * s));
                    articulation = std::max (articulation, sounding ? 0.28 * s : 1.0);
                }
                else
                {
                    transient = std::max (transient, 1.0);
                    transientDecay = std::exp (-dt / (0.055 - 0.044 * s));
                }
                Articulate (s, amount, ga, sounding);
            }

            breathTarget = note.breath;
            breathRampStep = note.crescendo > 0.0 ? 1.0 / (crescendoSeconds * fs) : 1.0;
            active = 1;
            releaseCountdown = 0;
            noteId = id;
        }

        // Called by Render when the note's own attack is detected. sigma is the pick's strength,
        // and a light pick acts lightly: it restarts the attack clock of the trumpet only above
        // 0.6 and moves the flugelhorn's transient just part of the way.
        block.Render (*this, tracker, out, n, note, [&] (double sigma) {
            const double s = std::clamp (tongue * sigma * (0.78 * note.strike + 0.22), 0.0, 1.0);
            const bool sounding = active != 0;
            const double p = breathLevel;
            strength = s;
            if constexpr (Bore::muted)
            {
                if (sigma > 0.6)
                    attackClock = 0.0;
                transient = std::max (transient, sigma);
                transientDecay = std::exp (-dt / (0.055 - 0.044 * s));
            }
            else
            {
                transient += (Smoothstep ((0.58 - note.strike) / 0.4) - transient) * std::clamp (sigma, 0.0, 1.0);
                if (! sounding)
                {
                    breathFollowerB = p;
                    const double quiet = Smoothstep ((0.56 - p) / 0.42);
                    softness = quiet * (1.0 - transient) + transient;
                }
                articulationDecay = std::exp (-dt / (0.07 - 0.045 * s));
                articulation = std::max (articulation, sigma * (sounding ? 0.28 * s : 1.0));
            }
            // Passes the limited strength for both arguments, so a hard pick closes the tongue by
            // 0.9 at most.
            Articulate (s, s, p, sounding);
            airLevel = std::max (airLevel, std::max (s * 0.18 * p, std::clamp (0.48 * sigma * note.breath, 0.0, 1.0)));
        });
    }

    // The member definitions live in this file, so the voices other code can link to are the ones
    // instantiated below. A new bore, another bell buffer size or a changed Locked flag needs its
    // own line.
    template class BrassVoice<TromboneBore, BellPropagationBuffer<16384, 2048>, true>;
    template class BrassVoice<FrenchHornBore, BellPropagationBuffer<32768, 2048>, true>;
    template class BrassVoice<BassTromboneBore, BellPropagationBuffer<32768, 4096>, true>;
    template class BrassVoice<TubaBore, BellPropagationBuffer<65536, 4096>, true>;
    template class BrassVoice<CimbassoBore, BellPropagationBuffer<32768, 4096>, true>;
    template class BrassVoice<TrumpetBore, BellPropagationBuffer<16384, 2048>, false>;
    template class BrassVoice<FlugelhornBore, BellPropagationBuffer<16384, 2048>, false>;
}
