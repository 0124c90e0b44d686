/*
 * Halves the frequencies in a mono signal, one sample per call. The constructor lays out the bands
 * and scales the analytic filter to the sample rate; Next then follows the level to spot onsets,
 * filters the input to a complex signal, and sums the square roots of its bands. The roots depend
 * on references carried from sample to sample, so samples have to arrive in order and a break in
 * the stream calls for Clear. A restart runs a second set of references beside the first and fades
 * over to it.
 */
#include "modules/amps/halvek/OctaveBank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek_amp
{
    namespace
    {
        using Complex = std::complex<double>;
        constexpr double pi = std::numbers::pi;

        // A 12-section analytic (positive-frequency) filter as residues and poles, and the reference it is aligned to
        // in phase at the low E string (82.4 Hz).
        constexpr double signalDirect = 0.019561336757603888;
        constexpr double signalResidues[OctaveBank::sections][2] = {
            { -0.000723948591, -0.002784061437 }, { -0.004607636784, 0.011570909084 },
            { 0.034095399779, -0.019534908288 },  { -0.112527792006, -0.010391557269 },
            { 0.240475097145, 0.182294431401 },   { -0.30220746314, -0.623283811833 },
            { 0.119438957653, 1.126496348546 },   { 0.19102169294, -1.048248254802 },
            { -0.314901740543, 0.501537240768 },  { 0.212877901168, -0.11340038491 },
            { -0.080075717777, -0.011655965771 }, { 0.013756817132, 0.013145389275 },
        };
        constexpr double signalPoles[OctaveBank::sections][2] = {
            { -0.002688573092, -0.010471355356 }, { -0.01131751826, -0.000458981971 },
            { -0.033452500919, 0.031691555662 },  { -0.093806777568, 0.12429652316 },
            { -0.248261035943, 0.382110976162 },  { -0.568281203968, 1.048831659538 },
            { -0.929362163719, 2.433368445483 },  { -0.876604697735, 4.209735190894 },
            { -0.491586586456, 5.443877120805 },  { -0.205335468583, 6.001621214795 },
            { -0.073531985476, 6.209924684143 },  { -0.017783623217, 6.276259101439 },
        };
        constexpr double referenceDirect = 0.001048228850592;
        constexpr double referenceResidues[OctaveBank::sections][2] = {
            { -0.000224352094, 0.005434990182 }, { 0.010750055781, -0.017389068568 },
            { -0.045679587392, 0.022916693143 }, { 0.11282500582, 0.002784136612 },
            { -0.208067578452, -0.104628958675 }, { 0.28717837501, 0.33619239719 },
            { -0.254675294431, -0.683033899655 }, { 0.048108183503, 0.954061589374 },
            { 0.227861357867, -0.891273574569 }, { -0.365411839137, 0.525088317271 },
            { 0.280729061131, -0.155131206606 }, { -0.093506178773, 0.005122458554 },
        };
        constexpr double referencePoles[OctaveBank::sections][2] = {
            { -0.004953359765, 0.009257987687 }, { -0.017859491302, 0.027349372554 },
            { -0.041371437315, 0.074475691029 }, { -0.088214840888, 0.178349677457 },
            { -0.17922965812, 0.39601340223 },   { -0.338261800753, 0.829229533354 },
            { -0.557688699732, 1.61298538328 },  { -0.735157736148, 2.79987398682 },
            { -0.719057381172, 4.16396166128 },  { -0.517871025209, 5.29724826804 },
            { -0.280197469471, 5.99598602388 },  { -0.085275135453, 6.3048492377 },
        };

        // Gives a filter design's steady response at one frequency. b scales the design to the
        // sample rate and e stands for one sample of delay, so residue / (1 - pole * e) is what
        // one section of the recursion in Next settles to.
        Complex ResponseAt (double directTerm, const double (&residues)[OctaveBank::sections][2],
                            const double (&poles)[OctaveBank::sections][2], double b, Complex e)
        {
            Complex sum = directTerm * b;
            for (int32_t k = 0; k < OctaveBank::sections; ++k)
            {
                const Complex residue = 2.0 * b * Complex (residues[k][0], residues[k][1]);
                const Complex pole = std::exp (b * Complex (poles[k][0], poles[k][1]));
                sum += residue / (1.0 - pole * e);
            }
            return sum;
        }
    }

    OctaveBank::OctaveBank (double sampleRate) : rate (sampleRate)
    {
        const double spread = std::exp2 (1.0 / 24.0) - std::exp2 (-1.0 / 24.0);
        // Semitone steps from 25 Hz give 110 bands up to 14000 Hz, which stays within maxBands.
        for (double f = 25.0; f <= 14000.0 && bandCount < maxBands; f *= std::exp2 (1.0 / 12.0))
        {
            const double c = std::log (f / 100.0) / std::log (3.0);
            // The floor is 48 Hz up to 100 Hz and eases along a cosine to 24 Hz at 300 Hz. Above
            // 480 Hz f / 20 is the larger, so the band at about 1000 Hz is 50 Hz wide.
            const double floorWidth = c < 0.0 ? 48.0 : 48.0 - 24.0 * (0.5 - 0.5 * std::cos (pi * std::min (c, 1.0)));
            const double width = std::max (f / 20.0, floorWidth);
            auto& band = bands[(size_t) bandCount++];
            band.radius = std::exp (-2.0 * pi * width / rate);
            band.radiusComplement = 1.0 - band.radius;
            // Bands that are wide against their spacing overlap more, so each counts for less in
            // the sum: about 0.06 at 100 Hz and 0.58 at 1000 Hz.
            band.gain = f * spread / (2.0 * width);
            band.step = std::polar (1.0, 2.0 * pi * f / rate);
        }

        // At 48000 Hz b is about 0.417; the cap takes effect below roughly 43500 Hz.
        const double b = std::min (20000.0 / rate, 0.46);
        direct = signalDirect * b;
        for (int32_t k = 0; k < sections; ++k)
        {
            residues[(size_t) k] = 2.0 * b * Complex (signalResidues[k][0], signalResidues[k][1]);
            poles[(size_t) k] = std::exp (b * Complex (signalPoles[k][0], signalPoles[k][1]));
        }
        const Complex e = std::polar (1.0, -517.7778232902174 / rate);
        const Complex ratio = ResponseAt (referenceDirect, referenceResidues, referencePoles, b, e)
                              / ResponseAt (signalDirect, signalResidues, signalPoles, b, e);
        // Dividing by the length leaves a pure rotation, so the alignment changes the phase and
        // not the level.
        alignment = ratio / std::abs (ratio);

        levelCoefficient = 1.0 - std::exp (-1.0 / (0.001 * rate));
        restartReload = (int32_t) (0.02 * rate);
        Clear();
    }

    // Keeps the coefficients and resets only what runs with the signal, so it can be called in
    // mid-stream without a new setup.
    void OctaveBank::Clear()
    {
        for (int32_t i = 0; i < bandCount; ++i)
        {
            auto& band = bands[(size_t) i];
            band.phasor = band.halfPhase = band.restartPhase = { 1.0, 0.0 };
            band.stages = {};
        }
        states = {};
        level = 0.0;
        soundSeen = armed = fading = false;
        silentCount = holdCountdown = fadeLength = fadePosition = restarts = 0;
        restartCountdown = -1;
        sampleCounter = 0;
    }

    double OctaveBank::Next (double input) noexcept
    {
        // A NaN let through would stay in the recursive states until Clear.
        const double x = std::isfinite (input) ? input : 0.0;
        level += (std::abs (x) - level) * levelCoefficient;

        const int32_t silence = (int32_t) (0.008 * rate);
        if (holdCountdown > 0)
            --holdCountdown;
        if (level < 1e-4)
        {
            // The cap keeps the count from overflowing in a long silence, yet lets it pass the
            // threshold of 384 samples at 48000 Hz.
            silentCount = std::min (silentCount + 1, silence + 2);
            if (silentCount > silence && soundSeen)
                armed = true;
        }
        else
            silentCount = 0;
        // The level has to fall below 1e-4 to arm and rise above 4e-4 to fire, so hovering around
        // one threshold does not retrigger. The hold keeps onsets that count at least 120 ms
        // apart. soundSeen is set only after this test, so the first sound after Clear causes no
        // restart: its bands still share the reference Clear gave them.
        if (soundSeen && level > 4e-4 && holdCountdown == 0 && armed && restartCountdown < 0 && ! fading)
        {
            restartCountdown = restartReload;
            holdCountdown = (int32_t) (0.12 * rate);
            armed = false;
        }
        if (level > 4e-4)
            soundSeen = true;
        // -1 means idle. At 48000 Hz the count starts at 960, which gives the band filters time to
        // fill with the new sound before the common reference is set.
        if (restartCountdown >= 0 && --restartCountdown == 0)
        {
            restartCountdown = -1;
            for (int32_t i = 0; i < bandCount; ++i)
                bands[(size_t) i].restartPhase = { 1.0, 0.0 };
            fadeLength = std::max (1, (int32_t) (0.012 * rate));
            fadePosition = 0;
            fading = true;
            ++restarts;
        }

        Complex y = direct * x;
        for (int32_t k = 0; k < sections; ++k)
        {
            auto& state = states[(size_t) k];
            state = poles[(size_t) k] * state + residues[(size_t) k] * x;
            if (std::norm (state) < 1e-60)
                state = 0.0;
            y += state;
        }
        const Complex z = y * alignment;
        const double zRe = z.real(), zIm = z.imag();
        // Rises along a cosine from 0 at the first sample of the fade to 1 when fadePosition
        // reaches fadeLength.
        const double a = fading ? 0.5 - 0.5 * std::cos (pi * fadePosition / fadeLength) : 0.0;

        // Stages under 1e-30 in size are cleared once a block rather than every sample: long before such a value
        // could decay into the denormal range, and without a test in the innermost loop.
        const bool flush = sampleCounter % 128 == 0;
        double out = 0.0;
        for (int32_t i = 0; i < bandCount; ++i)
        {
            auto& band = bands[(size_t) i];
            const double pRe = band.phasor.real(), pIm = band.phasor.imag();
            const double h = band.radius, g = band.radiusComplement;
            // Down to the band's centre, three one-poles, and back up.
            double dRe = 0.5 * (zRe * pRe + zIm * pIm), dIm = 0.5 * (zIm * pRe - zRe * pIm);
            for (auto& stage : band.stages)
            {
                dRe = h * stage.real() + g * dRe;
                dIm = h * stage.imag() + g * dIm;
                stage = { dRe, dIm };
            }
            if (flush)
                for (auto& stage : band.stages)
                    if (std::norm (stage) < 1e-60)
                        stage = 0.0;
            // The same phasor value takes the band down and back up, so its signal returns with
            // its own phase, and the 2 undoes the 0.5 above. The phasor may step on only after
            // this.
            const double uRe = 2.0 * (dRe * pRe - dIm * pIm), uIm = 2.0 * (dRe * pIm + dIm * pRe);
            band.phasor = { pRe * band.step.real() - pIm * band.step.imag(), pRe * band.step.imag() + pIm * band.step.real() };
            const double q = std::sqrt (uRe * uRe + uIm * uIm);
            // So small a value gives no useful direction, so the references stay as they were.
            if (q < 1e-10)
                continue;
            // The principal square root, then the one of the pair that continues the band's half phase. The
            // references keep the roots' own lengths: only their directions matter.
            const double rRe = std::sqrt (0.5 * (q + uRe));
            // For u = 3 + 4i, q is 5 and the root is 2 + i, of length 2.24. Multiplying by scale,
            // the same length again, restores the size 5. The max covers rounding when uRe is
            // almost q.
            const double rIm = std::copysign (std::sqrt (std::max (0.5 * (q - uRe), 0.0)), uIm);
            const double scale = std::sqrt (q);
            // A negative dot product means this root points more than a quarter turn away from the
            // previous one, so its opposite is the one that continues smoothly.
            const double sign = rRe * band.halfPhase.real() + rIm * band.halfPhase.imag() < 0.0 ? -1.0 : 1.0;
            band.halfPhase = { sign * rRe, sign * rIm };
            double value = scale * sign * rRe;
            if (fading)
            {
                const double restartSign = rRe * band.restartPhase.real() + rIm * band.restartPhase.imag() < 0.0 ? -1.0 : 1.0;
                band.restartPhase = { restartSign * rRe, restartSign * rIm };
                // Where both references choose the same sign the two terms are equal and the fade
                // changes nothing; only bands that have to flip are crossfaded.
                value = (1.0 - a) * value + a * scale * restartSign * rRe;
            }
            out += band.gain * value;
        }

        if (fading)
        {
            // Reached after a sample that was computed with a at 1, so dropping the old references
            // here causes no jump.
            if (fadePosition >= fadeLength)
            {
                for (int32_t i = 0; i < bandCount; ++i)
                    bands[(size_t) i].halfPhase = bands[(size_t) i].restartPhase;
                fading = false;
            }
            else
                ++fadePosition;
        }
        // Repeated multiplication lets the phasor's length drift through rounding, and this brings
        // it back to 1.
        if (++sampleCounter % 4096 == 0)
            for (int32_t i = 0; i < bandCount; ++i)
                bands[(size_t) i].phasor /= std::abs (bands[(size_t) i].phasor);
        return out;
    }
}
