#pragma once

#include <cstdint>

// The lattice value of a hair's value noise at cell i: an integer hash of i and the seed, in -1..1.
double BowHairLattice (uint32_t cell, uint32_t seed);

// How much the hair's grip varies along the bow at a phase (hair travel over 1.024 m): a coarse and a fine value
// noise, scaled by the texture 0..1, around 1.
double BowHairTexture (double phase, double texture);
