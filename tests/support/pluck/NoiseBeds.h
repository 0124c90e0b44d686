#pragma once

#include <cstdint>
#include <vector>

// Backgrounds for tracking fixtures, deterministic by seed. Levels are RMS in dB relative to full scale.
namespace NoiseBeds
{
    // Pink noise (-3 dB per octave).
    std::vector<float> PinkNoise (int sampleRate, double seconds, double levelDb, uint32_t seed);
    // Mains hum: the mains frequency (50 or 60 Hz) and its first harmonics, falling 6 dB per harmonic, with a
    // stronger third as rectifiers give it.
    std::vector<float> MainsHum (int sampleRate, double seconds, double levelDb, double mainsHz);
    // Adds source to target sample by sample over their common length.
    void Mix (std::vector<float>& target, const std::vector<float>& source);
    // Scales the samples so that their peak sits at levelDb.
    void NormalisePeak (std::vector<float>& samples, double levelDb);
}
