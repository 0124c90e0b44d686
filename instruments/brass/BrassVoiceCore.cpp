/*
 * Carries a voice through the events of a note: preparing it, starting from silence, tonguing,
 * handing the bore to another partial, retuning bore and lips, and release. These steps write the
 * state that the inline per-sample steps in the header read, so PrepareCore comes first: the
 * others scale by its sampleRate. A note's targets must be set before StartFromSilence or
 * SwitchPartial, which read targetPartial. Release starts a countdown and leaves the voice active;
 * ClearAfterRelease ends it.
 */
#include "instruments/brass/BrassVoiceCore.h"

namespace brass
{
    void BrassVoiceCore::PrepareCore (double startNote, double fs)
    {
        modeBank.Clear();
        oldModeBank.Clear();
        sampleRate = fs;
        lipY = lipY1 = 0.1;
        lipA1 = lipA2 = lipGain = 0.0;
        boreImpedance = timeStep = samplesPerPeriod = bellDelay = oldBellDelay = 0.0;
        bellCursor = oldBellCursor = halfCursor = 0;
        ringBank = 0;
        startPartial = oldPartial = 2;
        crossfadeSamples = switchWait = 0;
        crossfadeRamp = 1.0;
        oldPartialGain = oldImpedance = 0.0;

        pitch = targetPitch = startNote;
        lastPitch = -100.0;
        partial = targetPartial = 2;
        partialUsed = 0;
        embouchure = embouchureTarget = 0.5;
        breathTarget = breathLevel = breathRamp = 0.0;
        breathRampStep = 1.0;
        tongue = 0.6;
        tongueClosure = closureFrom = closureTo = mouthStop = 0.0;
        closureRamp = 1.0;
        airLevel = airLow = airHigh = 0.0;
        envelope = 1.0;
        boreInPressure = flowPrev1 = flowPrev2 = 0.0;
        vibratoDepth = 0.0;
        flowLow = bandHigh = bandLow = 0.0;
        noiseSeed = 341927;
        noteId = 0;
        controlCountdown = releaseCountdown = 0;
        active = 0;

        c9ms = PerSample (0.009, fs);
        closureDecay = std::exp (-1.0 / (0.0045 * fs));
        closureStep = 1.0 / (0.003 * fs);
        crossfadeStep = 1.0 / (0.01 * fs);
        // Shorter than the 10 ms crossfade, so the lips already see the new bore alone when
        // BoreHistory drops the old bank.
        impedanceFadeLength = 0.007 * fs;
        airDecay = std::exp (-1.0 / (0.012 * fs));
        airLowCoef = LowPass (620.0, fs);
        airHighCoef = LowPass (3400.0, fs);
    }

    void BrassVoiceCore::ClearAfterRelease()
    {
        // The air levels stay, so a pick's puff can still die away; Idle waits for them.
        tongueClosure = mouthStop = 0.0;
        for (auto& mode : modeBank.modes)
            mode.y1 = mode.y2 = 0.0;
        boreInPressure = flowPrev1 = flowPrev2 = flowLow = bandHigh = bandLow = 0.0;
        breathLevel = breathTarget = 0.0;
        closureRamp = 1.0;
        switchWait = 0;
        crossfadeRamp = 1.0;
        partialUsed = 0;
        envelope = 1.0;
        active = 0;
    }

    bool BrassVoiceCore::SwitchPartial (bool& handedOver)
    {
        handedOver = false;
        if (partial == targetPartial)
        {
            switchWait = 0;
            return true;
        }
        // A second switch now would overwrite the old bank while it still sounds.
        if (crossfadeRamp < 1.0)
            return false;
        // Counts samples, 16 per control update: at 48 kHz the 18 ms limit is 864 samples, or 54
        // updates.
        switchWait += 16;
        const double d = targetPitch - pitch;
        if (! (std::abs (d) < 0.3 || std::abs (d) > 8.0 || switchWait >= 0.018 * sampleRate))
            return true;

        // The old bank keeps ringing for the crossfade, the new one starts from the old modes that share its
        // frequencies, and a pitch jump beyond 6 semitones is left to the glide.
        oldModeBank = modeBank;
        // Same formula as in BellMix, so the output level starts the crossfade without a step.
        oldPartialGain = 0.43 / (1.0 + 0.055 * (partial - 2));
        oldImpedance = boreImpedance;
        oldPartial = partial;
        oldBellDelay = bellDelay;
        oldBellCursor = bellCursor;
        // BellMix reads the old partial's half-period state from the other ring bank, so the flip
        // leaves that state with the old partial.
        ringBank = 1 - ringBank;
        crossfadeSamples = 0;
        switchWait = 0;
        crossfadeRamp = 0.0;

        // From pitch 50 to 60, d is 10 and held is 54: 4 semitones jump at once and 6 remain to
        // glide. Within 6 semitones held equals pitch and ratio is 1.
        const double held = targetPitch - std::clamp (d, -6.0, 6.0);
        const double ratio = std::exp2 ((held - pitch) / 12.0);
        for (int i = 1; i <= ModeBank::modeCount; ++i)
        {
            auto& mode = modeBank.modes[i - 1];
            // From partial 2 to 3, new modes 3, 6 and 9 take old modes 2, 4 and 6; modes between
            // them start at zero.
            const int j = (i / targetPartial) * partial;
            if (i % targetPartial == 0 && j <= ModeBank::modeCount)
            {
                const auto& old = oldModeBank.modes[j - 1];
                mode.y1 = old.y1;
                // Scaling the last step by the frequency ratio keeps the slope right for the new
                // pitch.
                mode.y2 = old.y1 - ratio * (old.y1 - old.y2);
            }
            else
                mode.y1 = mode.y2 = 0.0;
        }
        lipY1 = lipY - ratio * (lipY - lipY1);
        partial = targetPartial;
        pitch = held;
        handedOver = true;
        return true;
    }

    void BrassVoiceCore::SetValvedBore (double f, double spacing, double firstRatio, double firstGain, double highGain,
                                        double dampingSlope, double rollHz, double couplingHz)
    {
        const double fs = sampleRate;
        // Counted in periods of f, as is the bell's clock: f at three times the spacing gives 1.5
        // periods.
        bellDelay = 0.5 * f / spacing;
        timeStep = f / fs;
        samplesPerPeriod = fs / f;
        boreImpedance = 0.0;
        for (int k = 1; k <= ModeBank::modeCount; ++k)
        {
            auto& mode = modeBank.modes[k - 1];
            const double fk = k == 1 ? firstRatio * spacing : k * spacing;
            const double wk = twoPi * fk / fs;
            // The divisor acts as the mode's Q; a positive fk and divisor keep rk below 1, so the
            // mode decays.
            const double rk = std::exp (-wk / (dampingSlope * fk + 27.0));
            const double a = k == 1 ? firstGain : highGain;
            const double roll = fk / rollHz;
            mode.feedback1 = (1.0 + rk) * std::cos (wk);
            mode.feedback2 = -rk;
            mode.inputGain = (1.0 - rk) * 0.5 * a / (1.0 + roll * roll);
            mode.outputWeight = (k % 2 == 0 ? 1.0 : -1.0) * (0.9 * fk / (fk + couplingHz) + 0.2);
            boreImpedance += mode.inputGain;
        }
    }

    void BrassVoiceCore::TuneLips (double ratio, double f)
    {
        const double theta = twoPi * ratio * f / sampleRate;
        // Pole radius for a Q of 12.
        const double r = std::exp (-theta / 24.0);
        lipA1 = 2.0 * r * std::cos (theta);
        lipA2 = -r * r;
        // Equals 1 - lipA1 - lipA2, the input gain at which the resonance settles on a constant
        // input's own value.
        lipGain = 1.0 - lipA1 + r * r;
    }

    void BrassVoiceCore::StartFromSilence (double p, const BrassNoteInput& note, double kick)
    {
        lipY = lipY1 = 0.1;
        embouchure = note.embouchure;
        pitch = p;
        // An equal startPartial makes the parity in BellMix even, so the half-period path stays
        // out until the partial moves by an odd number.
        partial = startPartial = targetPartial;
        controlCountdown = 0;
        modeBank.Kick (kick, Frequency (p) / sampleRate, partial);
    }

    void BrassVoiceCore::Tongue (double s, bool sounding)
    {
        if (sounding)
        {
            // Starting from the present closure avoids a jump when a tongue stroke interrupts
            // another.
            closureFrom = tongueClosure;
            closureTo = 0.9 * s;
            closureRamp = 0.0;
        }
        else
        {
            mouthStop = 0.9 * s;
            tongueClosure = 0.0;
            lipY += 0.03 * s;
            // Moving both samples alike displaces the lips without giving them speed.
            lipY1 += 0.03 * s;
            closureRamp = 1.0;
        }
    }

    void BrassVoiceCore::Sound (uint64_t id, const BrassNoteInput& note, double crescendoSeconds)
    {
        breathTarget = note.breath;
        // A step of 1 completes the ramp at the next FollowBreath; crescendoSeconds must be above
        // zero when the note has a crescendo.
        breathRampStep = note.crescendo > 0.0 ? 1.0 / (crescendoSeconds * sampleRate) : 1.0;
        active = 1;
        releaseCountdown = 0;
        noteId = id;
    }

    void BrassVoiceCore::Release()
    {
        // BeginBlock calls this on each block without a note, and restarting the countdown there
        // would keep the release from ending.
        if (noteId == 0)
            return;
        noteId = 0;
        releaseCountdown = (int32_t) (0.14 * sampleRate);
    }
}
