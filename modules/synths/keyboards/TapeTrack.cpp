/*
 * Builds a track's constants from per-key tables and a repeatable random sequence, then measures
 * the resulting tone so its level can be set. SetUpTapeTrack interpolates the zone and formant
 * rows, derives voices, harmonics and filters from them, sums the power of the harmonics through
 * those filters, and stores a normaliser. The order is strict: the seed comes before the random
 * draws, the zone before the voices, and ClearStates runs last because it reads the zone's level.
 * The same track, key and rate give the same result every time.
 */
#include "modules/synths/keyboards/TapeTrack.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    using ZoneRow = std::array<double, TapeTrack::zoneColumns>;
    using FormantRow = std::array<double, TapeTrack::formantCount + 1>;

    // key, h1, h2, h3 (dB), level, attack (s), exponent, breath, tuning (cents), vibrato (cents), vibrato (Hz),
    // attack brightness (dB)
    constexpr ZoneRow fluteZones[] = {
        { 55, 1.16621, 8.07207, 2.94426, 0.35387, 0.035, 2.2, 0.06165, 2.0874, 5.27851, 5.1, 0.01799 },
        { 64, 4.69341, 2.00814, -2.05793, 0.33845, 0.048, 1, 0.04792, -0.93118, 7.09077, 5.3, -1.7062 },
        { 75, 3.03114, -5.35438, -8.03799, 0.33179, 0.018, 1.3, 0.04044, -3.9129, 7.42744, 5.2, -4.97239 },
        { 83, 0.94073, -16.0213, 4.54145, 0.381, 0.025, 2.2, 0.04646, -0.0223, 11.3213, 4.9, -3.21313 },
        { 89, 6.06468, -6.16576, 5.02041, 0.46949, 0.018, 1.7, 0.05504, -1.18058, 9.40865, 4.9, -1.38513 },
    };

    // Keys must rise strictly from row to row, since Interpolate divides by the difference. These
    // rows span keys 31 to 89, while the flute starts at 55 and the brass covers 43 to 77, so
    // those tracks reuse an end row outside their range.
    constexpr ZoneRow celloZones[] = {
        { 31, -15.2823, 14.1143, 1.30554, 0.3578, 0.025, 2.2, 0.0281, 1.18704, 6.09895, 6.8, -0.55333 },
        { 35, -16.1186, 2.65021, 3.95467, 0.34682, 0.025, 1.7, 0.02917, 0.1005, 6.09895, 4.7, -0.9822 },
        { 41, -0.96146, 8.83613, 0.60065, 0.37762, 0.025, 1.7, 0.03324, -0.46312, 6.39717, 4.6, -0.95893 },
        { 47, -6.42455, -1.37578, -1.85274, 0.26471, 0.025, 1.7, 0.04529, -1.93966, 9.16916, 5, -0.98649 },
        { 53, -6.96919, -6.96256, -13.6935, 0.38528, 0.035, 1.7, 0.04529, -0.07167, 10.2388, 5.1, -3.56045 },
        { 60, -8.09569, -3.6129, 0.76626, 0.37826, 0.064, 0.55, 0.08309, -1.70266, 11.9231, 6.3, -3.0404 },
        { 66, -6.2617, -5.51584, -2.84135, 0.36994, 0.11, 0.55, 0.09, -1.72069, 15.1169, 6.2, -2.12823 },
        { 69, -9.87168, -4.85032, -4.61089, 0.37405, 0.11, 0.55, 0.09, -1.03047, 15.1169, 6, -1.5548 },
        { 75, -11.822, -4.78216, 1.0464, 0.3317, 0.11, 0.55, 0.09, 0.78486, 15.0631, 6, -0.8253 },
        { 81, -8.98432, -3.32958, -2.06861, 0.31523, 0.064, 0.55, 0.09, -0.17921, 13.8368, 5.9, -3.77304 },
        { 89, -10.4247, -3.00412, 0.28183, 0.34448, 0.048, 0.55, 0.09, 2.58575, 12.3921, 5.7, -6 },
    };

    constexpr ZoneRow brassZones[] = {
        { 43, -3.92042, 1.8346, -7.13307, 0.31682, 0.012, 0.8, 0.04458, -3.08425, 7.23385, 5.5, 1.06382 },
        { 51, 6.0004, 0.44339, 4.28215, 0.32045, 0.012, 1, 0.02851, 0.65098, 5.95771, 5.5, 0.72825 },
        { 60, -1.37896, -1.05057, -3.313, 0.31809, 0.012, 1, 0.03402, 1.46752, 6.3265, 5.7, 0.80644 },
        { 69, -3.94567, -1.5514, 1.93051, 0.29588, 0.018, 0.8, 0.0362, -2.17643, 4.86191, 5.4, 0.66652 },
        { 77, -3.77194, 2.68964, 2.3938, 0.30133, 0.018, 1.3, 0.04089, -5.63393, 5.26205, 5.8, 2.11356 },
    };

    // key, then the gains (dB) at the formant frequencies
    constexpr FormantRow fluteFormants[] = {
        { 55, 0.70859, 1.59125, 7.89986, -0.15868, 7.50768, 5.56756, -3.89201, -3.11109, -9.52509 },
        { 75, 0.40094, 0.81, 8.1793, 2.17407, 8.86494, 5.69247, -1.94495, -6.30475, -10.9083 },
        { 89, 0.27411, 0.58572, 5.77908, 1.04338, 3.42339, 4.11417, 2.24034, -2.62146, -8.66637 },
    };

    constexpr FormantRow celloFormants[] = {
        { 31, 5.16291, -2.15153, 1.25961, 1.99558, -2.10874, 7.18223, 9.48319, -3.23747, -4.14903 },
        { 54, 3.37904, -2.57181, -1.61806, 5.2385, -8.05826, -1.97025, 8.624, 0.53715, -4.11613 },
        { 72, 1.59844, -2.50449, -2.81228, -2.48066, -8.03901, -5.7728, 7.7008, -2.05012, -2.80304 },
        { 89, 0.93389, -2.0603, -2.98969, -4.28572, -8.24671, -6.35862, 8.04631, 2.39532, -7.42208 },
    };

    constexpr FormantRow brassFormants[] = {
        { 43, -4.4343, 10.371, 4.02697, 4.35909, 5.92281, -2.96891, 2.17197, 3.54562, -2.15748 },
        { 60, -1.9888, 10.4797, 5.22672, 2.43127, 5.73918, 0.85376, 0.39235, 4.6691, -2.81981 },
        { 77, -1.42642, 7.34522, 3.07443, -1.37495, 7.38866, 3.12269, -2.19724, 9.7945, -0.3898 },
    };

    // The body gain in decibels is gain + gainSlope * p, where p runs from 0 at key 51 to 1 at key
    // 67. The 770 Hz filter thus goes from a cut of about 4.06 dB to a boost of about 1.63.
    struct BodyFilter
    {
        double hz, alphaDivisor, gain, gainSlope;
    };

    constexpr BodyFilter celloBody[TapeTrack::bodyCount] = {
        { 181, 11, 4.61834, -3.24066 },  { 770, 11, -4.06047, 5.68618 },  { 935, 12, 4.65734, 1.24688 },
        { 1865, 12, 2.17681, -0.6015 },  { 2810, 11, -2.42341, -1.86764 }, { 3800, 9, -1.03359, 7.44752 },
    };

    // Rows by key, interpolated linearly; the end rows hold beyond the table.
    template <size_t N>
    std::array<double, N> Interpolate (std::span<const std::array<double, N>> rows, double key)
    {
        if (key <= rows.front()[0])
            return rows.front();
        if (key >= rows.back()[0])
            return rows.back();
        size_t upper = 1;
        while (rows[upper][0] < key)
            ++upper;
        const auto& a = rows[upper - 1];
        const auto& b = rows[upper];
        // Key 33 in the cello zones lies halfway between rows 31 and 35, so its level is (0.3578 +
        // 0.34682) / 2 = 0.35231.
        const double t = (key - a[0]) / (b[0] - a[0]);
        std::array<double, N> out {};
        for (size_t i = 0; i < N; ++i)
            out[i] = a[i] + (b[i] - a[i]) * t;
        return out;
    }

    std::span<const ZoneRow> ZoneRows (int32_t track)
    {
        switch (track)
        {
            case TapeTrack::cello: return celloZones;
            case TapeTrack::brass: return brassZones;
            default: return fluteZones;
        }
    }

    std::span<const FormantRow> FormantRows (int32_t track)
    {
        switch (track)
        {
            case TapeTrack::cello: return celloFormants;
            case TapeTrack::brass: return brassFormants;
            default: return fluteFormants;
        }
    }

    // A peaking equaliser in normalised form. A is the square root of the peak's amplitude gain,
    // so 12.04 dB gives A = 2 and a factor of 4 at hz; 0 dB makes numerator and denominator equal
    // and passes the signal unchanged. hz has to stay below half the sample rate, where the sine
    // is still positive.
    void SetPeak (TapeTrack::Peak& filter, double hz, double alphaDivisor, double gainDb, double sampleRate)
    {
        const double w0 = twoPi * hz / sampleRate;
        const double alpha = std::sin (w0) / alphaDivisor;
        const double A = std::pow (2.0, gainDb * 0.5 / 6.02059991328);
        const double a0 = 1.0 + alpha / A;
        filter.b0 = (1.0 + alpha * A) / a0;
        filter.b1 = -2.0 * std::cos (w0) / a0;
        filter.a1 = filter.b1;
        filter.b2 = (1.0 - alpha * A) / a0;
        filter.a2 = (1.0 - alpha / A) / a0;
        filter.s1 = filter.s2 = 0.0;
    }

    double PeakMagnitude (const TapeTrack::Peak& filter, double w)
    {
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        return std::abs ((filter.b0 + filter.b1 * z1 + filter.b2 * z2) / (1.0 + filter.a1 * z1 + filter.a2 * z2));
    }

    std::complex<double> OnePoleLowPass (double c, double w)
    {
        return c / (1.0 - (1.0 - c) * std::polar (1.0, -w));
    }

    double OnePole (double hz, double sampleRate)
    {
        return 1.0 - std::exp (-twoPi * hz / sampleRate);
    }
}

const std::array<double, TapeTrack::formantCount> tapeFormantFrequencies = { 95, 180, 335, 600, 1050, 1750, 2900, 4750, 7900 };

// Seeds the envelope with the squared level so a restarted track begins at its nominal power
// rather than at zero. TapeEngine calls this whenever a track comes back after a pause.
void TapeTrack::ClearStates()
{
    for (Peak& filter : formants)
        filter.s1 = filter.s2 = 0.0;
    for (Peak& filter : body)
        filter.s1 = filter.s2 = 0.0;
    poleState.fill (0.0);
    bowNoise = 0.0;
    levelEnvelope = zone[level] * zone[level];
}

// A stateless integer hash: equal seed and n give an equal result. The last factor is 2^-31, so a
// hash of 0 gives -1, 2^31 gives 0, and 1 is never quite reached.
double TrackRandom (uint32_t seed, uint32_t n)
{
    uint32_t x = seed + n;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return (double) x * 4.656612873077393e-10 - 1.0;
}

// The hash sees only seed + n. Neighbouring tracks of one key are 9733 apart, more than the
// highest index the set-up draws, 9083, so their draws don't overlap.
uint32_t TrackSeed (int32_t track, int32_t key)
{
    return 0x2605u * (uint32_t) track + 0x4679u * (uint32_t) key + 0x846CA68Bu;
}

double DecibelsToAmplitude (double dB)
{
    return std::pow (2.0, dB / 6.02059991328);
}

std::array<double, TapeTrack::zoneColumns> InterpolatedZone (int32_t track, double key)
{
    return Interpolate (ZoneRows (track), key);
}

std::array<double, TapeTrack::formantCount> InterpolatedFormantGains (int32_t track, double key)
{
    const FormantRow row = Interpolate (FormantRows (track), key);
    std::array<double, TapeTrack::formantCount> gains {};
    std::copy (row.begin() + 1, row.end(), gains.begin());
    return gains;
}

void SetUpTapeTrack (TapeTrack& t, int32_t track, int32_t key, double fs)
{
    t = TapeTrack {};
    t.track = std::clamp (track, 0, 2);
    t.seed = TrackSeed (t.track, key);
    const auto u = [&t] (uint32_t n) { return TrackRandom (t.seed, n); };
    const bool isCello = t.track == TapeTrack::cello;
    const bool isFlute = t.track == TapeTrack::flute;

    t.f0 = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    t.zone = InterpolatedZone (t.track, key);
    const double cap = isFlute ? 0.88 : isCello ? 0.973 : 0.952;
    // At 48000, key 57 gives exp(-14 * 220 / 48000), about 0.938: the cello keeps it, the flute is
    // capped at 0.88. Keeping r below 1 makes r^h fall with h.
    t.rolloff = std::min (std::exp (-14.0 * t.f0 / fs), cap);
    // 0 up to key 53, a third at 54, 1 from 56; the cello therefore changes from one voice to
    // three at key 54.
    t.ensemble = std::clamp ((key - 53) / 3.0, 0.0, 1.0);
    t.voiceCount = isFlute ? 1 : isCello ? (t.ensemble > 0.0 ? 3 : 1) : 3;

    t.phaseA = twoPi * u (11);
    t.phaseC = twoPi * u (34);
    t.vibratoRate = t.zone[TapeTrack::vibratoHz] + 0.16 * u (21);

    constexpr double voiceOffset[3] = { 0.0, -4.2, 4.8 };
    constexpr double celloRateOffset[3] = { 0.0, 0.27, 0.54 };
    const double spread = isCello ? 2.1 : 1.7;
    for (uint32_t v = 0; v < (uint32_t) t.voiceCount; ++v)
    {
        // Each voice gets the table's tuning, a random spread of up to 2.1 or 1.7 cents and a
        // fixed offset, so three voices beat against each other instead of adding in step.
        const double cents = t.zone[TapeTrack::tuning] + spread * u (105 + v) + voiceOffset[v];
        t.voiceFrequency[v] = t.f0 * std::pow (2.0, cents / 1200.0);
        t.voicePhase[v] = u (299 + v);
        if (isCello)
        {
            t.voiceVibratoPhase[v] = twoPi * u (197 + v);
            t.voiceVibratoRate[v] = 0.88 * t.zone[TapeTrack::vibratoHz] + 0.82 * u (9081 + v) + celloRateOffset[v];
        }
        else
            t.voiceVibratoPhase[v] = v == 0 ? 0.0 : 2.6 * u (995 + v - 1);
    }

    const double r = t.rolloff;
    const double evenScale = isFlute ? 0.65 : isCello ? 0.5 : 1.0;
    // The base series is r^h, with the table's decibels on the first three harmonics. The cello's
    // factors 0.5 and 1/3 continue as 1/h in the loop below, and the flute's 0.65 returns there
    // for higher even harmonics, so both places must change together.
    t.harmonicTarget[0] = r * DecibelsToAmplitude (t.zone[TapeTrack::h1Gain] + 1.3 * u (77));
    t.harmonicTarget[1] = r * r * evenScale * DecibelsToAmplitude (t.zone[TapeTrack::h2Gain] + 1.3 * u (78));
    t.harmonicTarget[2] = r * r * r * DecibelsToAmplitude (t.zone[TapeTrack::h3Gain] + 1.3 * u (79)) / (isCello ? 3.0 : 1.0);

    const auto formantGains = InterpolatedFormantGains (t.track, key);
    for (uint32_t i = 0; i < (uint32_t) TapeTrack::formantCount; ++i)
        SetPeak (t.formants[i], tapeFormantFrequencies[i], 2.08, formantGains[i] + 0.4 * u (761 + i), fs);
    if (isCello)
    {
        const double p = std::clamp ((key - 51) * 0.0625, 0.0, 1.0);
        for (size_t i = 0; i < (size_t) TapeTrack::bodyCount; ++i)
            SetPeak (t.body[i], celloBody[i].hz, celloBody[i].alphaDivisor, celloBody[i].gain + celloBody[i].gainSlope * p, fs);
    }

    // The order matters: dcBlocker, lowPass6200 and lowPass9500 index these coefficients again in
    // the energy sum.
    const double poleHz[TapeTrack::poleCount] = { 48.0, 6200.0, 9500.0, 1200.0, isCello ? 280.0 : 760.0, isCello ? 2700.0 : 4900.0 };
    for (size_t i = 0; i < (size_t) TapeTrack::poleCount; ++i)
        t.poleCoefficient[i] = OnePole (poleHz[i], fs);
    t.levelCoefficient = 1.0 - std::exp (-1.0 / (0.036 * fs));

    // The energy of the steady tone's harmonics through the fixed filters, so that each key plays at its level.
    double total = 0.0;
    std::array<double, 4> band {};
    const double d = 0.29 - 0.13 * t.ensemble;
    const double beta = 0.122 + 0.013 * t.ensemble;
    // Stops below half the sample rate: at 48000 and 440 Hz the last harmonic counted is 52, at
    // 22880 Hz.
    for (int32_t h = 1; h * t.f0 < 0.48 * fs; ++h)
    {
        const double w = twoPi * h * t.f0 / fs;
        double a = h <= 3 ? t.harmonicTarget[(size_t) h - 1] : std::pow (r, h);
        if (h > 3 && isFlute && h % 2 == 0)
            a *= 0.65;
        if (h > 3 && isCello)
            a /= h;
        if (isCello)
        {
            const double spreadTerm = std::exp (-0.5 * std::pow (twoPi * h * 0.018, 2.0));
            // Root-mean-square gain of a tone plus a copy of size d, beta cycles of the
            // fundamental later; spreadTerm weakens the interference as h rises.
            a *= std::sqrt (1.0 + d * d + 2.0 * d * std::cos (twoPi * h * beta) * spreadTerm);
            for (const TapeTrack::Peak& filter : t.body)
                a *= PeakMagnitude (filter, w);
        }
        for (const TapeTrack::Peak& filter : t.formants)
            a *= PeakMagnitude (filter, w);
        a *= std::abs (1.0 - OnePoleLowPass (t.poleCoefficient[TapeTrack::dcBlocker], w));
        a *= std::abs (OnePoleLowPass (t.poleCoefficient[TapeTrack::lowPass6200], w));
        a *= std::abs (OnePoleLowPass (t.poleCoefficient[TapeTrack::lowPass9500], w));
        const double e = 0.5 * a * a;
        total += e;
        // Harmonics 1 to 3 have their own band and 4 upwards share the last: h = 7 goes to index
        // 3.
        band[(size_t) std::min (h, 4) - 1] += e;
    }
    const double energy = std::max (total, 1e-05);
    // q allows for the extra power of three voices: 1 for a single voice, about 1.447 for the full
    // cello ensemble.
    const double q = isCello ? std::sqrt (1.0 + 1.0949 * t.ensemble * t.ensemble)
                             : t.voiceCount == 3 ? 1.1449454135459909 : 1.0;
    const double level = t.zone[TapeTrack::level];
    // Level 0.35 with energy 0.25 and q 1 gives 0.35 / 0.5 = 0.7.
    t.normaliser = level / (std::sqrt (energy) * q);
    // Divided by the normaliser just computed, so that after normalising, the noise stands at 0.26
    // to 0.30 of the level.
    t.bowNoiseLevel = (0.26 + 0.04 * t.ensemble) * level / t.normaliser;
    for (size_t i = 0; i < band.size(); ++i)
        t.bandShare[i] = band[i] / energy;

    t.ClearStates();
}
