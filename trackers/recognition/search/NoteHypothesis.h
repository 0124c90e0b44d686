#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <cstdint>

// One guess at the notes sounding in a hop: its note set, how long each note has been held, the partial levels of
// each note and the explained level accumulated along the path of hypotheses that led here.
struct NoteHypothesis
{
    static constexpr int32_t kMaximumNotes = 6;
    static constexpr int32_t kPartials = 11;
    static constexpr uint8_t kOldestAge = 255;

    // Hop counter of the processor when the hypothesis was made.
    int32_t frame = 0;
    NoteMask previousNotes = 0;
    NoteMask notes = 0;
    double score = 0.0;
    // By note - 28: hops held, 0 when absent, 1 in the hop where the note starts, saturating at 255.
    uint8_t age[64] = {};
    // Row i: the i-th lowest note; column j: harmonic j + 1.
    float notePartials[kMaximumNotes][kPartials] = {};

    // Makes this the hypothesis of notes continuing previousNotes, score 0, partials untouched. Each note ages by one
    // from its previous age; a single note that moves by one semitone carries the age of the note it came from.
    void Init (int32_t frameNumber, NoteMask previous, NoteMask current, const uint8_t (&previousAge)[64]) noexcept;

    // Called on the previous hop's hypothesis with one note's row of estimated partials (entries 1 to 11): raise
    // each entry to at least, or lower it to at most, this hypothesis's level of that harmonic. Nothing happens for
    // a note this hypothesis does not hold.
    void FloorPartials (int32_t note, float (&row)[12]) const noexcept;
    void CapPartials (int32_t note, float (&row)[12]) const noexcept;

    uint8_t AgeOf (int32_t note) const noexcept { return age[note - kNoteMaskLowestNote]; }

private:
    const float* RowOf (int32_t note) const noexcept;
};

// a before b when a's score is higher.
bool CompareHypothesesByScore (const NoteHypothesis* a, const NoteHypothesis* b) noexcept;
