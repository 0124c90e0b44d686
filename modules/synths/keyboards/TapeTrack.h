#pragma once

#include <array>
#include <cstdint>

// One recorded track on one key's strip of tape in the tape-replay keyboard: a synthesised flute, cello or brass
// note whose every parameter is a function of tape time. The record holds the fixed voicing of the key (pitch, the
// key's sound parameters interpolated from the zone tables, small per-key random deviations, filter banks and the
// loudness normaliser) and the filter states that playback advances.
struct TapeTrack
{
    enum Kind : int32_t { flute = 0, cello = 1, brass = 2 };

    // Columns of the zone tables, interpolated by key into zone.
    enum Zone : int32_t
    {
        zoneKey = 0,
        h1Gain,
        h2Gain,
        h3Gain,
        level,
        attackTime,
        attackExponent,
        breath,
        tuning,
        vibratoDepth,
        vibratoHz,
        attackBrightness,
        zoneColumns
    };

    static constexpr int32_t formantCount = 9;
    static constexpr int32_t bodyCount = 6;
    static constexpr int32_t maxVoices = 3;

    // A peaking filter in transposed direct form II.
    struct Peak
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;

        double Process (double x)
        {
            const double out = b0 * x + s1;
            s1 = b1 * x - a1 * out + s2;
            s2 = b2 * x - a2 * out;
            return out;
        }
    };

    // The one-pole stages, indexing both coefficients and states.
    enum Pole : int32_t { dcBlocker = 0, lowPass6200, lowPass9500, tiltSplit, noiseLowPass, noiseSecond, poleCount };

    int32_t track = flute;
    std::array<double, zoneColumns> zone {};
    int32_t voiceCount = 1;
    uint32_t seed = 0;
    double f0 = 0.0;
    // Ratio of successive harmonic amplitudes.
    double rolloff = 0.0;
    double normaliser = 0.0;
    double phaseA = 0.0;
    double vibratoRate = 0.0;
    double phaseC = 0.0;
    std::array<double, 3> harmonicTarget {};
    std::array<double, maxVoices> voiceFrequency {};
    // Cycles.
    std::array<double, maxVoices> voicePhase {};
    // Radians.
    std::array<double, maxVoices> voiceVibratoPhase {};
    double ensemble = 0.0;
    double bowNoiseLevel = 0.0;
    double bowNoise = 0.0;
    std::array<double, maxVoices> voiceVibratoRate {};
    // Shares of the normalised energy in harmonics 1, 2, 3 and all higher ones.
    std::array<double, 4> bandShare {};
    std::array<Peak, formantCount> formants {};
    std::array<Peak, bodyCount> body {};
    std::array<double, poleCount> poleCoefficient {};
    std::array<double, poleCount> poleState {};
    double levelEnvelope = 0.0;
    double levelCoefficient = 0.0;

    // Clears every filter and noise state; the brass level control starts from the track's level.
    void ClearStates();
};

// The track's deterministic random value number n, in [-1, 1).
double TrackRandom (uint32_t seed, uint32_t n);

// The seed of a track on a key, from which all of its randomness comes.
uint32_t TrackSeed (int32_t track, int32_t key);

// Gain of dB decibels as an amplitude.
double DecibelsToAmplitude (double dB);

// The zone table of a track interpolated at key (the end rows beyond the table).
std::array<double, TapeTrack::zoneColumns> InterpolatedZone (int32_t track, double key);

// The gains (dB) of the nine formant filters of a track at key, before the per-key deviation.
std::array<double, TapeTrack::formantCount> InterpolatedFormantGains (int32_t track, double key);

// The centre frequencies of the formant filters.
extern const std::array<double, TapeTrack::formantCount> tapeFormantFrequencies;

// Fills every field of the record for a track (0 flute, 1 cello, 2 brass) on a MIDI key at a sample rate.
void SetUpTapeTrack (TapeTrack& record, int32_t track, int32_t key, double sampleRate);
