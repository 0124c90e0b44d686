#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <cstdint>

class SalienceAnalysis;

// For the six highest notes of a mask: which spectral peak regions each note owns and the level of each of its first
// eleven harmonics. A note's odd harmonics take its regions in turn, highest note first; a claimed region passes to a
// later harmonic only when that harmonic is more than 1/0.7 times as strong. Harmonics the note does not own read the
// line between its owned neighbours (anchored at 0.01 at harmonic 11), capped by their own magnitude.
//
// Rows 28 to 91 of both tables are overwritten (entry h = harmonic h; entry 0 of ownedBins stays 0); rows below 28
// are left alone. No region is owned on a hop without spectral peaks.
void EstimatePartials (const SalienceAnalysis& analysis, NoteMask noteMask, int32_t ownedBins[92][12],
                       float partials[92][12]) noexcept;
