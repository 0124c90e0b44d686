#pragma once

#include "tools/track_offline/TruthNotes.h"
#include "tracker_engine/core_tracker/CoreFrame.h"
#include "tracker_engine/core_tracker/HopHistory.h"

#include <cstdint>
#include <string>
#include <vector>

// Examples for the learned admission score: hops of generated guitar at which the core tracker's monophonic decision
// holds a note, with the history features the tracker builds there and what the played notes say of that note.
namespace AdmissionCorpus
{
    struct Performance
    {
        std::string name;
        int rate = 0;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // Seeded plucked-string performances (single notes, chords, octave shapes, damped notes, notes with a thin
    // fundamental and notes plucked over a ringing one), about 12 s each, at 44.1 kHz for even seeds and 48 kHz for odd ones. The same seed gives the same
    // samples.
    Performance Plucked (uint32_t seed);

    // The same kinds of phrases from the seed, played by a guitar program of the sound font; empty mono, with the
    // reason in error, when it cannot be rendered.
    Performance Sampled (uint32_t seed, std::string& error);

    struct Sample
    {
        AdmissionFeatures features {};
        // The decision note lies within half a semitone of a played note that became audible at most 50 ms before the
        // hop.
        bool newNote = false;
        // It lies within half a semitone of the octave, twelfth or double octave of a sounding played note, and of
        // no sounding played note itself.
        bool partial = false;
        // What the tracker's rules read at the hop: its monophonic estimate, the decision note and the scorer's
        // verdict on the decision note.
        MonophonicPitchEstimate mono;
        CoreNote decided;
        float decidedScore = 0.0f;
        float learnedScore = 0.0f;
    };

    // Runs a core tracker in mode 2 with a learned admission floor of learnedFloor (at most 1.0, so the history runs)
    // over the performance, its scorer fed by the truth, and keeps every hop with a decision note.
    std::vector<Sample> Record (const Performance& performance, float learnedFloor = 1.0f);
}
