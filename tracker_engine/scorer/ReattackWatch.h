#pragma once

#include <cstdint>

// What the whole hop tells every sounding note's re-attack watch.
struct ReattackHop
{
    uint64_t now = 0;
    double sampleRate = 0.0;
    bool captureEnabled = false;
    bool learnedPath = false;
    // The monophonic result is this hop's and voiced.
    bool monoCurrent = false;
    float monoPitch = 0.0f;
    float monoConfidence = 0.0f;
    int32_t glideHold = 0;
    int32_t singleNoteHops = 0;
    int32_t singleNoteCap = 0;
    // The single held note has not yet stayed periodic along the monophonic pitch for the full run.
    bool monoUnsettled = false;
};

// One sounding note in this hop: its smoothed pitch, its attack, the attack the score returns are timed from (the
// learned identity's on the learned path) and its last re-confirmation (0 for none), with the networks' scores.
struct ReattackNote
{
    float pitch = 0.0f;
    uint64_t attackAt = 0;
    uint64_t referenceAt = 0;
    uint64_t reconfirmedAt = 0;
    float secondScore = 0.0f;
    float attackScore = 0.0f;
    float repeatScore = 0.0f;
    float learnedRepeatScore = 0.0f;
    bool attackScored = false;
    // Asked this hop, even where the periodicity check then withdrew the score.
    bool attackAsked = false;
    bool repeatScored = false;
    bool octaveAboveMono = false;
    // Another pitch more than 1.5 semitones away scores above 0.5.
    bool otherStrong = false;
};

struct ReattackDecision
{
    // The learned identity starts again (learned path only).
    bool learnedRestart = false;
    // The note is struck again: a new note key and fresh start times.
    bool restart = false;
    // The restart is one the core tracker must hear as a new strike.
    bool retrigger = false;
};

// A sounding note's watch for being struck again: the presence score's fade and return, the repeat scores' dip and
// return and, for a lone note, the attack score's dip with the monophonic part's agreement. Each run of low hops
// latches after three; a restart clears the solo counters, a score return the score latches.
class ReattackWatch
{
public:
    // The scores at which a note counts as struck again by the attack and repeat networks: the lowest that let no
    // negative row through on the installed weights' held-out rows (seeds 200000 to 200079; 40 and 52 % of the
    // positive rows pass), as tools/network_trainer/scorer_floors.py calibrates them.
    static constexpr float kAttackFloor = 0.91f;
    static constexpr float kRepeatFloor = 0.835f;

    // Whether the note's fundamental was found unsteady just now; asked at most once per step.
    struct UnsteadyCheck
    {
        bool (*check) (void* context) = nullptr;
        void* context = nullptr;
    };

    ReattackDecision Step (const ReattackHop& hop, const ReattackNote& note, UnsteadyCheck unsteady) noexcept;

    uint64_t unsteadyAt = 0;
    int32_t returnHops = 0;
    int32_t fadeHops = 0;
    bool fadeLatched = false;
    int32_t repeatHighHops = 0;
    int32_t repeatLowHops = 0;
    bool repeatLowLatched = false;
    int32_t soloRepeatLowHops = 0;
    int32_t soloReturnHops = 0;
    bool soloRepeatLowLatched = false;
    int32_t monoReattackHops = 0;
    int32_t attackLowHops = 0;
    bool attackLowLatched = false;

private:
    void ClearSolo() noexcept;
};
