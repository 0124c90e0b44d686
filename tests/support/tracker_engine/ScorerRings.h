#pragma once

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <vector>

// One sinusoid of a test signal, timed backwards from the signal's last sample: it sounds from startAgo seconds
// before the end until endAgo seconds before it, with the given amplitude at the end, growing by the factor growth
// every 24 ms (below 1 it decays).
struct RingPartial
{
    double frequency = 0.0;
    double amplitude = 0.0;
    double startAgo = 1e9;
    double endAgo = 0.0;
    double growth = 1.0;
    double phase = 0.3;
};

// The partials mixed over a whole number of 128-sample hops of at least seconds.
std::vector<float> RenderRingPartials (const std::vector<RingPartial>& partials, double seconds, double rate);

// Feeds samples to the scorer with its hop step replaced by nothing: only its rings, clock and hop level move.
void FeedScorerRings (LearnedAdmissionScorer& scorer, const std::vector<float>& samples);

// A note the scorer holds at MIDI slot p: sounding at pitch since sample since, its onset verified.
void HoldScorerNote (LearnedAdmissionScorer& scorer, int32_t p, float pitch, uint64_t key, uint64_t since);
