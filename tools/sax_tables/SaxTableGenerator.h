#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes the saxophones' constant tables (instruments/reeds/SaxTables.cpp) and their manifest.
//
// Kernels are found by analysis by synthesis. The sound path feeds nothing back into the reed and bore, so each
// row's note and level is played once, with vibrato off, and a stretch of 2048 samples of mouthpiece flow and
// pressure is taken at the attack (ending 0.15 s after the attack), in the transition (0.45 s) and in the steady tone
// (2 s); a ridge least-squares fit over the harmonics below 0.45·fs, at most 32, and the mean finds the 64 tap
// pairs whose sum gives KernelTarget, each harmonic in the phase of the flow's, and no mean. A kernel too large for
// its scale is scaled down whole, never clipped.
//
// Comb profiles are cosine series of a mild colour; gestures and register timings are smooth functions inside the
// ranges of the published rows, which are kept verbatim. The baritone's radiation vectors are 59-tap least-squares
// fits, per phase, to a bell-plus-body-reflection response; its body gains are a smooth function of note, level and
// phase, small enough that the reed's closing edges ringing the body resonances stay below the sound itself.
namespace saxTables
{
    // The target amplitude of harmonic h of the kernel's output for an instrument (0 tenor, 1 baritone, 2 alto,
    // 3 soprano) at fundamental f0, dynamic level (0.2, 0.55 or 0.94) and phase (0 attack, 1 transition, 2 steady):
    //   gain·level · h^-0.5 / sqrt(1 + (h·f0/fc)^4),  fc = cutoff · (0.7 + 0.65·level) · (1.5, 1.2, 1),
    // with the tone-hole cut-off 1000, 800, 1500, 2000 Hz and the gain 0.13, the baritone's 0.095: its radiation
    // adds to the sound path, and a held note sounds at the others' level and under the output's knee.
    double KernelTarget (int instrument, double f0, int harmonic, double level, int phase);

    struct Table
    {
        std::string name;
        std::string type;
        std::vector<int16_t> integers;
        std::vector<float> floats;
    };

    std::vector<Table> Generate();
    // The text of SaxTables.cpp.
    std::string Source (const std::vector<Table>& tables);
    // Count and SHA-256 of every table's bytes, one line each.
    std::string Manifest (const std::vector<Table>& tables);
}
