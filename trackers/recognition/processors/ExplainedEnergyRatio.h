#pragma once

#include "trackers/recognition/search/NoteMask.h"

class SalienceAnalysis;

// How much of the spectrum around a note set's own peak regions the notes account for, from 0 to 1: the mean
// magnitude the notes claim in the regions they reach, against that mean plus the mean magnitude of the unclaimed
// regions within six regions of a claimed one. 0 for an empty set, a set of more than six notes or a hop without
// peaks; 1 when no unclaimed region lies near.
float ExplainedEnergyRatio (const SalienceAnalysis& analysis, NoteMask notes) noexcept;
