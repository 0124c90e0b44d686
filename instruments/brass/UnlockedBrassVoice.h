#pragma once

#include "instruments/brass/BrassVoiceCore.h"
#include "instruments/brass/ValveBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brass
{
    // A valved brass voice without the locked tone: the bore is tuned open-loop from the fingering, and a player
    // model at control rate (slow wobble of breath, lips and pitch, a delayed lip vibrato, an attack transient and
    // tone shaping by pressure) stands in for the lock. The sample, the control update and the note's start are the
    // same for the trumpet and the flugelhorn; Voice, the instrument's own class, puts in its player, its lips'
    // flow, its bell's tone and its bore's tuning. One flat object without heap storage; its state is public for the
    // module that drives it and for the tests.
    template <typename Voice, typename Bore, typename Bell>
    class UnlockedBrassVoice : public BrassVoiceCore
    {
    public:
        UnlockedBrassVoice() : BrassVoiceCore (Bore::startNote) {}

        void Prepare (double fs);
        float Tick();
        void RenderBlock (StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note);
        // Silent at once: the note, the bore, the breath and the air cleared.
        void Silence();

        Bell bell;
        ValveBlock valves;
        double dt = 0.0;

        double breathFollowCoef = 0.0, transientFollowCoef = 0.0, vibratoDepthCoef = 0.0;
        double noiseNorm = 0.0, noiseLowCoef = 0.0, noiseHighCoef = 0.0;
        double follower = 0.0, followerCoef = 0.0, kneeWidth = 0.1, noiseLow = 0.0, noiseHigh = 0.0, jetNoise = 0.0;
        double flowScale = 0.0, attackClock = 0.0, transient = 0.0, strength = 0.0, breathFollower = 0.0;
        double vibratoPhase = 0.0, vibratoLevel = 0.0, vibratoSwing = 0.0;
        double breathMultiplier = 1.0, lipFlowGain = 0.0, lipRestOpening = 0.0, lipStiffness = 0.0;
        double vGain = 0.0, flowSoftening = 0.0, brightnessCoef = 0.0, bright1 = 0.0, bright2 = 0.0;

        double pitchGlide = 0.0, lipGlide = 0.0, breathRelease = 0.0;

    protected:
        // Every voice declares: lipRest, the lips' resting force; PrepareStages (fs), its player's coefficients for
        // the rate; Flow (pm, n, ph, z, source), the flow through its lips under the mouth pressure pm against the
        // bore's pressure history ph and impedance z (which its cup or mute adds to), source getting what goes to the
        // bell; Radiation (yb, u, gp), the bell's signal from the modes' output yb and the flow u through BellMix and
        // its tone, gp getting the partial's level; ControlUpdate (), its player's control update, which returns the
        // pitch to tune to; RetuneBore (f), the bore for the played frequency f; ClearForNote (), what its player
        // clears for a note from silence; Stroke (strike, s, ga, sounding) and PickStroke (sigma, s, sounding, note),
        // its attack of a tongued note and of a pick; Accent (s, level, sounding), its part of the articulation.

        // Every sample before the control update, with the sample's noise n; none by default.
        void Wobble (double) {}

        // The lips' opening above rest with its soft knee, now (capped at 3 in hc) and how far it stands above
        // (rising) and below (falling) its follower; the breath noise's band, its colour shaped by shape; and the
        // lips' own displacement flow q.
        struct LipOpening
        {
            double h, hc, rising, falling, band, open, q;
        };
        [[gnu::always_inline]] inline LipOpening OpenLips (double n, double shape);
        // The flow into the bore through an opening of area under the mouth pressure pm against the bore's pressure
        // history ph and impedance z, with the lips' flow q coupled by coupling; v gets the jet's speed (over area
        // with vOffset) and source what goes to the bell.
        [[gnu::always_inline]] inline double LipFlow (double area, double coupling, double vOffset, double q, double pm, double ph, double z, double& v,
                        double& source);

        // The tongue of a stroke with strength s (amount before clamping) and the voice's accent at breath level: on
        // a silent voice a stopped mouth and opened lips, on a sounding one a closure ramp.
        void Articulate (double s, double amount, double level, bool sounding)
        {
            Self().Accent (s, level, sounding);
            Tongue (amount, sounding);
        }

        // The spacing of the fingered partial's bore for f: its open note lowered by the valves and pulled by the
        // lips, flat by belowCents a semitone of slide below the partial's open note (from the pedal Bb2) and sharp by
        // partialCents a partial above the fourth, plus offsetCents.
        double PartialSpacing (double f, double belowCents, double partialCents, double offsetCents) const
        {
            const int32_t n = partial;
            const double dev = valves.Deviation (Bore::valves, n, pitch);
            const double below = std::max (12.0 * std::log2 ((double) n) + 46.0 - pitch, 0.0);
            const double cents = 100.0 * dev - belowCents * below + partialCents * (n - 4) + offsetCents;
            return std::exp2 (cents / 1200.0) * 0.985 * f / n;
        }

    private:
        Voice& Self() { return static_cast<Voice&> (*this); }
        [[gnu::always_inline]] inline double Sample (double n);
        void ControlTick();
        void StartNote (StringAttackTracker& tracker, const BrassNoteInput& note, const TrackedBlock& block);
    };

    template <typename Voice, typename Bore, typename Bell>
    void UnlockedBrassVoice<Voice, Bore, Bell>::Prepare (double fs)
    {
        PrepareCore (Bore::startNote, fs);
        bell.Reset();
        dt = 16.0 / fs;
        valves.Prepare (Bore::valves, fs);

        transientFollowCoef = PerTick (0.009, fs);
        noiseNorm = std::sqrt (fs / 48000.0);
        // The trumpet's player sets the breath noise's upper edge at every control update; the flugelhorn's stays at
        // 0, which leaves its noise the lower band's alone.
        noiseHighCoef = 0.0;
        follower = followerCoef = noiseLow = noiseHigh = jetNoise = 0.0;
        kneeWidth = 0.1;
        flowScale = attackClock = transient = strength = breathFollower = 0.0;
        vibratoPhase = vibratoLevel = vibratoSwing = 0.0;
        breathMultiplier = 1.0;
        lipFlowGain = lipRestOpening = lipStiffness = vGain = flowSoftening = brightnessCoef = 0.0;
        bright1 = bright2 = 0.0;

        lipGlide = PerTick (0.014, fs);
        releaseDecay = std::exp (-1.0 / (0.026 * fs));
        breathRelease = PerSample (0.036, fs);

        Self().PrepareStages (fs);
    }

    template <typename Voice, typename Bore, typename Bell>
    typename UnlockedBrassVoice<Voice, Bore, Bell>::LipOpening
    UnlockedBrassVoice<Voice, Bore, Bell>::OpenLips (double n, double shape)
    {
        LipOpening o;
        o.h = Knee (lipY - lipRestOpening, kneeWidth);
        o.hc = std::min (o.h, 3.0);
        follower += (o.hc - follower) * followerCoef;
        o.rising = std::max (o.hc - follower, 0.0);
        o.falling = std::max (follower - o.hc, 0.0);
        noiseLow += (n - noiseLow) * noiseLowCoef;
        noiseHigh += (n - noiseHigh) * noiseHighCoef;
        o.band = (noiseHigh - noiseLow) * shape * noiseNorm;
        const double h1 = Knee (lipY1 - lipRestOpening, kneeWidth);
        o.open = 1.0 - tongueClosure;
        const double soft = flowSoftening;
        o.q = (o.h - h1) * flowScale * lipFlowGain / ((soft * h1 + 1.0) * (soft * o.h + 1.0)) * o.open;
        return o;
    }

    template <typename Voice, typename Bore, typename Bell>
    double UnlockedBrassVoice<Voice, Bore, Bell>::LipFlow (double area, double coupling, double vOffset, double q,
                                                           double pm, double ph, double z, double& v, double& source)
    {
        const double dp = pm - ph - coupling * z * q;
        const double uB = BernoulliFlow (area, dp, z);
        v = uB / (area + vOffset);
        source = uB * vGain * std::abs (v) + q + uB;
        return uB + coupling * q;
    }

    template <typename Voice, typename Bore, typename Bell>
    float UnlockedBrassVoice<Voice, Bore, Bell>::Tick()
    {
        if (Idle())
            return 0.0f;
        const double n = Noise();
        return AirAndClip (active != 0 ? Sample (n) : 0.0, n, 0.0018);
    }

    // The breath and the tongue move the lips, which blow into the bore; the bell's signal through the voice's
    // radiation and band, and the note's envelope.
    template <typename Voice, typename Bore, typename Bell>
    double UnlockedBrassVoice<Voice, Bore, Bell>::Sample (double n)
    {
        Self().Wobble (n);
        if (ControlDue())
            ControlTick();
        const double L = embouchure;

        if (noteId != 0)
            FollowBreath();
        else
            breathLevel = Decayed (breathLevel - breathLevel * breathRelease);
        const double p = breathLevel;
        StepClosure();
        const double pm = (1.0 - mouthStop) * (0.85 * p + 0.19) * breathMultiplier;

        const double lipNew = lipGain * ((0.07 * pm - boreInPressure) * 1.1 + (0.5 - L) * 0.055 + Voice::lipRest
                                         - std::min (lipY, 0.0) * lipStiffness)
                              + lipA1 * lipY + lipA2 * lipY1;
        double ph, z, source;
        MoveLips (lipNew, ph, z);
        const double u = Self().Flow (pm, n, ph, z, source);
        const double yb = Drive (u, ph, z);
        FeedBell (bell, source);
        double gp;
        const double v = Self().Radiation (yb, u, gp);
        double out = Band (v) * gp * std::min (8.0 * p, 1.0);

        if (noteId != 0)
            envelope += (1.0 - envelope) * c9ms;
        else
        {
            envelope *= releaseDecay;
            if (releaseCountdown-- <= 1)
                ClearAfterRelease (bell);
        }
        return out * envelope;
    }

    // The pitch glides to its target and changes partial, the embouchure follows, the valves travel, and the
    // player's control moves the pitch; the bore is retuned when it moved.
    template <typename Voice, typename Bore, typename Bell>
    void UnlockedBrassVoice<Voice, Bore, Bell>::ControlTick()
    {
        bool handedOver;
        if (SwitchPartial (handedOver))
            pitch += (targetPitch - pitch) * pitchGlide;
        embouchure += (embouchureTarget - embouchure) * lipGlide;
        const bool moved = valves.Glide();
        const double pw = Self().ControlUpdate();
        if (moved || std::abs (pw - lastPitch) > 0.003 || partialUsed != partial)
        {
            Self().RetuneBore (Frequency (pw));
            lastPitch = pw;
            partialUsed = partial;
        }
    }

    template <typename Voice, typename Bore, typename Bell>
    void UnlockedBrassVoice<Voice, Bore, Bell>::Silence()
    {
        ClearAfterRelease (bell);
        Hush();
    }

    template <typename Voice, typename Bore, typename Bell>
    void UnlockedBrassVoice<Voice, Bore, Bell>::RenderBlock (StringAttackTracker& tracker, float* out, int n,
                                                             const BrassNoteInput& note)
    {
        if (n < 1)
            return;
        const auto block = BeginBlock (tracker, n, note);
        StartNote (tracker, note, block);

        block.Render (*this, tracker, out, n, note, [&] (double sigma) {
            const double s = std::clamp (tongue * sigma * (0.78 * note.strike + 0.22), 0.0, 1.0);
            const bool sounding = active != 0;
            const double p = breathLevel;
            strength = s;
            Self().PickStroke (sigma, s, sounding, note);
            Articulate (s, s, p, sounding);
            airLevel = std::max (airLevel, std::max (s * 0.18 * p, std::clamp (0.48 * sigma * note.breath, 0.0, 1.0)));
        });
    }

    // The block's held note becomes the voice's targets: its fingering, and from silence the lips, the player and
    // the modes started afresh; a tongued note restarts its crescendo and its attack.
    template <typename Voice, typename Bore, typename Bell>
    void UnlockedBrassVoice<Voice, Bore, Bell>::StartNote (StringAttackTracker& tracker, const BrassNoteInput& note,
                                                           const TrackedBlock& block)
    {
        if (note.noteId == 0)
            return;
        const double strike = block.Strike (note);
        const double p = std::clamp (note.pitch, Bore::lowestPitch, Bore::highestPitch);
        const bool sounding = active != 0;
        const bool holdsNote = HoldsNote();
        SetTargets (valves.Finger (Bore::valves, p, sounding && holdsNote, ! sounding), p, note);
        const double crescendoSeconds = 3.0 * note.crescendo * note.crescendo;
        const double ga = AttackBreath (note, crescendoSeconds);

        if (! sounding)
        {
            breathFollower = attackClock = 0.0;
            transient = 1.0;
            follower = noiseLow = noiseHigh = jetNoise = 0.0;
            strength = 0.0;
            bright1 = bright2 = 0.0;
            vibratoPhase = vibratoLevel = 0.0;
            Self().ClearForNote();
            StartFromSilence (p, note, (0.55 * strike * tongue + 0.65) * (0.38 * ga + 0.075));
        }

        if (note.noteId != noteId && ! (tracker.stringMode != 0 && tracker.retongueCounter > 0))
        {
            if (! (note.legato && holdsNote))
                breathRamp = 0.0;
            const double amount = (0.78 * strike + 0.22) * tongue;
            const double s = std::clamp (amount, 0.0, 1.0);
            strength = s;
            attackClock = 0.0;
            Self().Stroke (strike, s, ga, sounding);
            Articulate (s, amount, ga, sounding);
        }

        Sound (note.noteId, note, crescendoSeconds);
    }
}
