#pragma once

#include "tools/track_offline/TruthNotes.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <cstdint>
#include <vector>

// What a scripted scorer reports in one hop: its notes (at most six, in order; their times are taken as given), the
// scores of some MIDI notes and the MIDI notes it strikes in this hop.
struct ScriptedScorerHop
{
    struct Score
    {
        int32_t note = 0;
        NoteScore score;
    };

    std::vector<CoreNote> notes;
    std::vector<Score> scores;
    std::vector<int32_t> struck;
};

// Stands in for a learned scorer's per-hop pass: hop h (counted from the first hop after attaching) reports entry h
// of the script, and hops past its end report nothing. Outlives the scorer it is attached to.
class ScriptedScorer
{
public:
    explicit ScriptedScorer (std::vector<ScriptedScorerHop> script);

    void Attach (LearnedAdmissionScorer& scorer);

private:
    static void Pass (void* self, LearnedAdmissionScorer& scorer);

    std::vector<ScriptedScorerHop> script;
    size_t hop = 0;
};

// A scorer that knows the truth: every played note sounding at a hop's end is reported under one key for its whole
// life (keys 1, 2, ... in order of first appearance), at its MIDI key (its steady pitch when it has one), with score 1
// and its strike at its first hop. At most the configuration's maxNotes notes, lowest first. For one run: it keeps
// its keys across a scorer reset.
class OracleScorer
{
public:
    explicit OracleScorer (std::vector<TruthNote> truth);

    void Attach (LearnedAdmissionScorer& scorer);

private:
    static void Pass (void* self, LearnedAdmissionScorer& scorer);

    std::vector<TruthNote> truth;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> starts;
    uint64_t nextKey = 1;
};
