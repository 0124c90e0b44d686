#pragma once

class SalienceAnalysis;

// The harmonic salience map: for every MIDI note of the guitar range, the largest sum of the spectrum over the first
// eleven harmonics (bins up to 1022) of a quarter-bin candidate fundamental in that note, and that fundamental.
// Overwrites analysis.salience (-10000 for notes without candidates) and analysis.fundamentalBin (0 for them) from
// 1024 spectrum bins; allocates nothing. The two variants differ in bin width (44100/8192 and 48000/8192 Hz).
void ComputeSalienceMap44100 (SalienceAnalysis& analysis, const float* spectrum) noexcept;
void ComputeSalienceMap48000 (SalienceAnalysis& analysis, const float* spectrum) noexcept;
