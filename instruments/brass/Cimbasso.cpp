#include "instruments/brass/Cimbasso.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    template class LockedBrassVoice<Cimbasso, CimbassoBore, BellPropagationBuffer<32768, 4096>>;

    void Cimbasso::PrepareStages (double fs)
    {
        body.Prepare (fs);
        valves.Prepare (CimbassoBore::valves, fs);
    }

    double Cimbasso::Radiation (double b, double u, double& gp)
    {
        return BellMix (bell, b, u, 0.33 * breathLevel + 0.91, 0.49 * breathLevel + 0.59 * embouchure + 0.29, gp);
    }

    // The valves travel, the slow noise moves the tone's level and the pitch, and the body bends the attack.
    bool Cimbasso::ControlUpdate (double n, double& pw)
    {
        const bool moved = valves.Glide();
        BreatheSlowly (n);
        const double q1 = std::clamp (slowNoiseA, -2.0, 2.0);
        const double q2 = std::clamp (1.8 * slowNoiseB, -1.6, 1.6);
        ToneControl (q1, q2);
        pw += 0.02 * q2 * tone.blend;
        if (noteId != 0)
            pw += body.Control (breathLevel, valves.fingeredNote - 28, tone.toneFrequency);
        return moved;
    }

    void Cimbasso::ToneControl (double q1, double q2)
    {
        if (! tone.Follow (noteId != 0, false))
            return;
        const double b = breathLevel, e = embouchure;
        const LockedTone::BreathPieces piece (b);
        const double x = -0.42 * std::max (b - 0.88, 0.0) - 0.045 * q2 - 0.8 * (e - 0.5) + piece (1.12, 0.66, 0.05);
        const double decayDb = std::max (190.0 * tone.toneFrequency / sampleRate, std::exp (x) * tone.toneScale / 120.0);
        const double level = 2.0 * (e - 0.5) + piece (2.5, 2.2, 1.6) * (0.62 * q1 + 0.48 * q2) + piece (4.0, 2.0, -0.5);
        tone.SetLevels (decayDb, level, piece (-55.0, -49.0, -42.0));
    }

    void Cimbasso::RetuneTone (double f)
    {
        const double fc = std::clamp (f, CimbassoBore::toneLowHz, CimbassoBore::toneHighHz);
        tone.toneScale = fc;
        tone.SetFormants<CimbassoBore> (f / fc);
        tone.Tune (f);
    }

    // The fingered partial's open note lowered by the valves' added tubing, pulled a little by the lips, and its
    // modes.
    void Cimbasso::RetuneBore (double f)
    {
        const int32_t k = partial;
        const double x = 12.0 * std::log2 ((double) k) + CimbassoBore::pedalNote - pitch;
        const double cents = 13.0 * valves.Deviation (CimbassoBore::valves, k, pitch) - 0.14 * x + 0.85 * (k - 3) + 1.4;
        SetValvedBore (f, 0.985 * std::exp2 (cents / 1200.0) * f / k, 0.994, CimbassoBore::firstModeGain,
                       valves.highModeGain, 0.022, 1440.0, 390.0);
    }

    int32_t Cimbasso::ChoosePartial (double p, bool holdsNote, bool continuing)
    {
        return valves.Finger (CimbassoBore::valves, p, continuing && holdsNote, ! continuing);
    }

    // The body's attack: a slur runs its clock on, a tongued note or one from silence restarts it.
    void Cimbasso::NewNote (bool slurred, double tongued, bool sounding)
    {
        if (slurred)
            body.Slur();
        else if (! sounding || tongued > 0.0)
            body.Tongue (tongued, sounding ? tone.retriggerWeight : 0.0);
    }
}
