#pragma once

#include "instruments/brass/BrassVoiceCore.h"
#include "instruments/brass/LockedTone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brass
{
    // A brass voice whose tone locks to its lips: the lips feed Bernoulli flow into the bore's modes, the flow is
    // carried to the bell through a delay measured in periods of the note, and the tone locked to the lips takes over
    // once the note has settled. The sample, the control update and the note's start are the same for every such
    // voice; Voice, the instrument's own class, puts in its lips' force, its flow, its bell's tone, its control of
    // the pitch and the lock, its bore's tuning and its tongue (the hooks below, some with a plain default). One flat
    // object without heap storage; its state is public for the module that drives it and for the tests.
    template <typename Voice, typename Bore, typename Bell>
    class LockedBrassVoice : public BrassVoiceCore
    {
    public:
        LockedBrassVoice() : BrassVoiceCore (Bore::startNote) {}

        // Resets the voice and computes its coefficients for the rate.
        void Prepare (double fs);
        // One sample.
        float Tick();
        // Turns the block's note into the voice's targets and renders n samples into out (mode 2 adds).
        void RenderBlock (StringAttackTracker& tracker, float* out, int n, const BrassNoteInput& note);
        // Silent at once: the note, the bore, the breath and the air cleared.
        void Silence();

        LockedTone tone;
        Bell bell;
        double c7msTick = 0.0, c14msTick = 0.0;

        // Slow noise that lets a held note breathe.
        double c65msTick = 0.0, c150msTick = 0.0, slowNoiseNorm = 0.0, slowNoiseA = 0.0, slowNoiseB = 0.0;

        double vibratoAge = 0.0, vibratoPhase = 0.0, vibratoLevel = 0.0;

    protected:
        // Every voice declares the hooks without a default: LipForce (pm), the lips' own force, which may scale the
        // mouth pressure pm; Radiation (b, u, gp), the bell's signal from the modes' output b and the flow u, through
        // BellMix with the voice's gains and its tone, gp getting the partial's level; ControlUpdate (n, pw), the
        // voice's control after the glides, which drives the lock's Follow and adds to the played pitch pw, true when
        // its valves or rotors moved; RetuneTone (f) and RetuneBore (f), the lock's register and formants and the
        // bore's modes for the played frequency f; ChoosePartial (p, holdsNote, continuing), the partial for pitch p.
        // The hooks below have a plain default, which a voice replaces by declaring its own.

        // Whether the lock lets go when a note is slurred from the one before.
        static constexpr bool slurLetsGo = false;
        // The voice's own stages for the rate.
        void PrepareStages (double) {}
        // Every sample before the control update, with the sample's noise n.
        void Wobble (double) {}
        // Every sample after the note's release.
        void ReleaseBreath() {}
        // The flow into the bore through the lips' opening under the mouth pressure pm against the bore's pressure
        // history ph and impedance z (which a voice's cup adds to); source gets what goes to the bell.
        [[gnu::always_inline]] double Flow (double pm, double, double& ph, double& z, double& source)
        {
            const double w = 0.85 * std::clamp (lipY, 0.0, 3.0) * (1.0 - tongueClosure);
            source = BernoulliFlow (w, pm - ph, z);
            return source;
        }
        // The locked tone's sample for the physical sample phys.
        double ToneSample (double phys, double n) { return tone.Sample (phys, n, lipY); }
        // The voice's sample after the tone.
        double Shape (double out) { return out; }
        // At the start of the control update, before the pitch and the embouchure glide.
        void BeginControl() {}
        // Right after the bore was handed over to a new partial.
        void PartialHandedOver() {}
        // At the end of the control update, after the bore was retuned.
        void EndControl() {}
        // How hard a note starts high up on partial chosen, for the voices whose mode it damps.
        double HardStart (int32_t, double) { return 0.0; }
        // What the voice's own stages clear for a note from silence.
        void ClearForNote (double) {}
        // A new note; tongued is its tongue's strength, 0 when a pick attack already tongued it.
        void NewNote (bool, double, bool) {}
        // The voice's articulation of a stroke of strength s, breath the breath it starts from.
        void Articulate (double, double, bool) {}
        // The tongue of a new note of strength s from breath, on a sounding voice or from silence; hardHigh as
        // HardStart gave it.
        void TongueNote (double s, double breath, bool sounding, double)
        {
            Self().Articulate (std::clamp (s, 0.0, 1.0), breath, sounding);
            Retongue (s, sounding, s * 0.18 * breath);
        }
        // A pick attack of strength amount on the note's own string: the lock lets go and the note is tongued again.
        void PickAttack (double amount, const BrassNoteInput& note)
        {
            const double s = tongue * amount * (0.78 * note.strike + 0.22);
            tone.LetGo (active != 0, 1.0 - 0.42 * s);
            const double airFloor = std::max (s * 0.18 * breathLevel, std::clamp (0.48 * amount * note.breath, 0.0, 1.0));
            Self().TonguePick (s, amount, airFloor, note);
        }
        // The tongue of the pick's stroke of strength s (amount before the tongue), with the air raised to airFloor.
        void TonguePick (double s, double, double airFloor, const BrassNoteInput&)
        {
            Self().Articulate (std::clamp (s, 0.0, 1.0), breathLevel, active != 0);
            Retongue (s, active != 0, airFloor);
        }

        // The tongue of strength s, and the air raised to at least airFloor.
        void Retongue (double s, bool sounding, double airFloor)
        {
            Tongue (s, sounding);
            airLevel = std::max (airLevel, airFloor);
        }

        // One control update of the slow noise a held note breathes with.
        void BreatheSlowly (double n)
        {
            slowNoiseA += (slowNoiseNorm * n - slowNoiseA) * c65msTick;
            slowNoiseB += (slowNoiseA - slowNoiseB) * c150msTick;
        }

    private:
        Voice& Self() { return static_cast<Voice&> (*this); }
        [[gnu::always_inline]] inline double Sample (double n);
        void ControlTick (double n);
        void Retune (double pw);
        void StartNote (StringAttackTracker& tracker, const BrassNoteInput& note, const TrackedBlock& block);
    };

    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::Prepare (double fs)
    {
        PrepareCore (Bore::startNote, fs);
        bell.Reset();
        tone.Prepare (fs, Bore::breathNoiseHz, Bore::breathNoiseD1, Bore::breathNoiseHzB, Bore::breathNoiseD2,
                      Bore::noiseScale);
        c7msTick = PerTick (Bore::pitchGlideSeconds, fs);
        c14msTick = PerTick (0.014, fs);

        c65msTick = PerTick (0.065, fs);
        c150msTick = PerTick (0.15, fs);
        slowNoiseNorm = std::sqrt (3.0 * (2.0 - c65msTick) / c65msTick);
        slowNoiseA = slowNoiseB = 0.0;

        vibratoAge = vibratoPhase = vibratoLevel = 0.0;
        flowLowCoef = LowPass (Bore::flowHighPassHz, fs);
        bandHighCoef = LowPass (Bore::bandHighHz, fs);
        bandLowCoef = LowPass (Bore::bandLowHz, fs);
        releaseDecay = std::exp (-1.0 / (Bore::releaseSeconds * fs));

        Self().PrepareStages (fs);
    }

    template <typename Voice, typename Bore, typename Bell>
    float LockedBrassVoice<Voice, Bore, Bell>::Tick()
    {
        if (Idle())
            return 0.0f;
        const double n = Noise();
        return AirAndClip (active != 0 ? Sample (n) : 0.0, n, Bore::breathHiss);
    }

    // The breath and the tongue move the lips, which blow into the bore; the bell's signal through the voice's
    // radiation and band, the locked tone and the note's envelope.
    template <typename Voice, typename Bore, typename Bell>
    double LockedBrassVoice<Voice, Bore, Bell>::Sample (double n)
    {
        Self().Wobble (n);
        if (ControlDue())
            ControlTick (n);

        if (noteId != 0)
            FollowBreath();
        else
            Self().ReleaseBreath();
        StepClosure();

        double pm = (1.0 - mouthStop) * (0.85 * breathLevel + 0.19);
        const double lipForce = Self().LipForce (pm);
        const double lipNew = lipGain * (1.1 * (0.07 * pm - boreInPressure) + 0.055 * (0.5 - embouchure) + lipForce)
                              + lipA1 * lipY + lipA2 * lipY1;
        double ph, z, source;
        MoveLips (lipNew, ph, z);
        const double u = Self().Flow (pm, n, ph, z, source);
        const double b = Drive (u, ph, z);
        FeedBell (bell, source);
        double gp;
        const double v = Self().Radiation (b, u, gp);
        const double phys = Band (v) * gp;

        double out = Self().Shape (Self().ToneSample (phys, n));
        out *= std::min (8.0 * breathLevel, 1.0);

        if (noteId != 0)
        {
            envelope += (1.0 - envelope) * c9ms;
            out *= envelope;
        }
        else
        {
            envelope *= releaseDecay;
            out *= envelope;
            if (releaseCountdown-- <= 1)
                ClearAfterRelease (bell);
        }
        return out;
    }

    // The pitch glides to its target and changes partial, the embouchure follows, the voice's own control moves the
    // pitch and the lock, the vibrato grows in after the attack, and the bore is retuned when the pitch moved.
    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::ControlTick (double n)
    {
        Self().BeginControl();
        bool handedOver;
        const bool glide = SwitchPartial (handedOver);
        if (handedOver)
            Self().PartialHandedOver();
        if (glide)
            pitch += (targetPitch - pitch) * c7msTick;
        embouchure += (embouchureTarget - embouchure) * c14msTick;

        double pw = pitch;
        const bool moved = Self().ControlUpdate (n, pw);

        vibratoAge = std::min (vibratoAge + 16.0 / sampleRate, 0.65);
        if (vibratoDepth > 0.0 || vibratoLevel > 1e-5)
        {
            const double target = noteId == 0 ? 0.0 : vibratoDepth * Smoothstep ((vibratoAge - 0.24) / 0.38);
            vibratoLevel += (target - vibratoLevel) * c14msTick;
            vibratoPhase += 5.1 * 16.0 / sampleRate;
            vibratoPhase -= std::floor (vibratoPhase);
            pw += std::sin (twoPi * vibratoPhase) * 0.25 * vibratoLevel;
        }

        if (moved || std::abs (pw - lastPitch) > Bore::retuneStep || partialUsed != partial)
            Retune (pw);
        Self().EndControl();
    }

    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::Retune (double pw)
    {
        const double f = Frequency (pw);
        Self().RetuneTone (f);
        TuneLips (Bore::lipRatio, f);
        Self().RetuneBore (f);
        lastPitch = pw;
        partialUsed = partial;
    }

    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::Silence()
    {
        ClearAfterRelease (bell);
        Hush();
    }

    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::RenderBlock (StringAttackTracker& tracker, float* out, int n,
                                                           const BrassNoteInput& note)
    {
        if (n < 1)
            return;
        const auto block = BeginBlock (tracker, n, note);
        StartNote (tracker, note, block);
        block.Render (*this, tracker, out, n, note, [&] (double amount) { Self().PickAttack (amount, note); });
    }

    // The block's held note becomes the voice's targets: its partial, and from silence the lips, the tone and the
    // modes started afresh; a new note lets the lock go, carries its breath across a slur and is tongued.
    template <typename Voice, typename Bore, typename Bell>
    void LockedBrassVoice<Voice, Bore, Bell>::StartNote (StringAttackTracker& tracker, const BrassNoteInput& note,
                                                         const TrackedBlock& block)
    {
        if (note.noteId == 0)
            return;
        const double strike = block.Strike (note);
        const double p = std::clamp (note.pitch, Bore::lowestPitch, Bore::highestPitch);
        const bool continuing = active != 0;
        const bool holdsNote = HoldsNote();
        const int32_t chosen = Self().ChoosePartial (p, holdsNote, continuing);
        const double hardHigh = Self().HardStart (chosen, strike);
        SetTargets (chosen, p, note);
        const double crescendoSeconds = 3.0 * note.crescendo * note.crescendo;
        const double ba = AttackBreath (note, crescendoSeconds);

        if (! continuing)
        {
            Self().ClearForNote (hardHigh);
            tone.Reset();
            slowNoiseA = slowNoiseB = 0.0;
            vibratoAge = vibratoPhase = vibratoLevel = 0.0;
            StartFromSilence (p, note, (0.55 * strike * tongue + 0.65) * ((1.0 - 0.63 * hardHigh) * 0.38 * ba + 0.075));
        }

        if (note.noteId != noteId)
        {
            const double s = (0.78 * strike + 0.22) * tongue;
            const bool legatoCarry = note.legato && holdsNote;
            const bool recent = tracker.stringMode != 0 && tracker.retongueCounter > 0;
            if (! legatoCarry || Voice::slurLetsGo)
                tone.LetGo (continuing, recent ? 1.0 : 1.0 - 0.42 * s);
            Self().NewNote (legatoCarry, recent ? 0.0 : s, continuing);
            const double r = legatoCarry ? 1.0 : (continuing ? tone.retriggerWeight : 0.0);
            if (note.breath > 0.0)
                breathRamp = std::min (r * std::max (breathRamp * breathTarget, breathLevel) / note.breath, 1.0);
            else
                breathRamp = r * breathRamp;
            if (! legatoCarry && ! recent)
                Self().TongueNote (s, ba, continuing, hardHigh);
        }

        Sound (note.noteId, note, crescendoSeconds);
    }
}
