#include "instruments/brass/TenorTromboneVoice.h"

#include <algorithm>
#include <cmath>

namespace brass
{
    template class LockedBrassVoice<TenorTromboneVoice, TromboneBore, BellPropagationBuffer<16384, 2048>>;

    double TenorTromboneVoice::LipForce (double&)
    {
        return 0.19;
    }

    double TenorTromboneVoice::Radiation (double b, double u, double& gp)
    {
        return BellMix (bell, b, u, 0.64, 0.5 * breathLevel + 0.62 * embouchure + 0.22, gp);
    }

    // The slow noise moves the tone's level and the pitch, more in a soft note once the lock holds it.
    bool TenorTromboneVoice::ControlUpdate (double n, double& pw)
    {
        BreatheSlowly (n);
        const double q1 = std::clamp (slowNoiseA, -2.0, 2.0);
        const double q2 = std::clamp (1.7 * slowNoiseB, -1.65, 1.65);
        ToneControl (q1, q2);
        pw += q2 * (0.018 + 0.01 * std::clamp ((0.6 - breathLevel) / 0.4, 0.0, 1.0)) * tone.blend;
        return false;
    }

    // The harmonics decay faster and the shelf lifts less the harder the breath; a soft low note is brightened.
    void TenorTromboneVoice::ToneControl (double q1, double q2)
    {
        if (! tone.Follow (noteId != 0, false))
            return;
        const double b = breathLevel, e = embouchure, f = tone.toneFrequency;
        const LockedTone::BreathPieces piece (b);
        const double decayDb = std::max (190.0 * f / sampleRate,
                                         std::exp (piece (TromboneBore::decayCurve) - 0.8 * (e - 0.5)
                                                   - 0.045 * q2 - 0.42 * std::max (0.0, b - 0.88))
                                             * tone.toneScale / 120.0);
        double level = 2.0 * (e - 0.5) + piece (TromboneBore::brillianceCurve)
                       + piece (TromboneBore::brillianceNoiseCurve) * (0.62 * q1 + 0.48 * q2);
        if (b <= 0.6)
            level += std::clamp ((270.0 - f) / 180.0, 0.0, 1.0) * (1.0 - piece.u) * 10.0;
        tone.SetLevels (decayDb, level, piece (TromboneBore::noiseLevelCurve));
    }

    void TenorTromboneVoice::RetuneTone (double f)
    {
        const double fc = std::clamp (f, TromboneBore::toneLowHz, TromboneBore::toneHighHz);
        tone.toneScale = 120.0 * std::pow (fc / 120.0, 0.8025);
        tone.SetFormants<TromboneBore> (f / fc);
        tone.Tune (f);
    }

    // The slide's partial spaced by the note, a little flat the further out the slide, and its modes.
    void TenorTromboneVoice::RetuneBore (double f)
    {
        const double fs = sampleRate;
        const double extension = std::max (0.0, TromboneBore::pedalNote + 12.0 * std::log2 ((double) partial) - pitch);
        const double f0 = 0.985 * f * std::exp2 ((-0.4 * extension + 1.7 * (partial - 4)) / 1200.0) / partial;
        bellDelay = 0.5 * f / f0;
        timeStep = f / fs;
        samplesPerPeriod = fs / f;

        boreImpedance = 0.0;
        for (int k = 1; k <= ModeBank::modeCount; ++k)
        {
            auto& mode = modeBank.modes[k - 1];
            const double fk = k == 1 ? 0.74 * f0 : k * f0;
            const double thetaK = twoPi * fk / fs;
            const double rk = std::exp (-thetaK / (0.024 * fk + 27.0));
            const double roll = 1.0 + (fk / 1020.0) * (fk / 1020.0);
            const double gk = (k == 1 ? TromboneBore::firstModeGain : TromboneBore::modeGain) / roll;
            mode.feedback1 = (1.0 + rk) * std::cos (thetaK);
            mode.feedback2 = -rk;
            mode.inputGain = 0.5 * (1.0 - rk) * gk;
            mode.outputWeight = (k % 2 == 0 ? 1.0 : -1.0) * (0.9 * fk / (fk + 420.0) + 0.2);
            boreImpedance += mode.inputGain;
        }
    }

    // A held note keeps its partial while the slide still reaches the pitch; otherwise the partial the pitch lies
    // in, the slide closed at its top.
    int32_t TenorTromboneVoice::ChoosePartial (double p, bool holdsNote, bool continuing)
    {
        const auto reaches = [p] (int32_t candidate) {
            const double below = TromboneBore::pedalNote + 12.0 * std::log2 ((double) candidate) - p;
            return below >= -0.65 && below <= 6.35;
        };
        if (holdsNote && continuing && reaches (partial))
            return partial;
        for (int32_t k = 0; k < 6; ++k)
            if (p <= TromboneBore::partialLimits[k])
                return k + 2;
        return 8;
    }
}
