#pragma once

#include <cstdint>
#include <span>

class SalienceAnalysis;
struct SkelmorFrame;

// What the monophonic voice update does with a hop that recognised one note.
struct SingleNoteOutcome
{
    // Start the note as a new voice and end every other one; otherwise continue `voice`.
    bool startNote = true;
    int32_t voice = -1;
    // The continued voice's new pitch and the explained-energy ratio of its key, for its fourth history.
    float pitch = 0.0f;
    float explained = 0.0f;
};

// Decides whether note continues the nearest voice (the same string, perhaps bent or sliding) or is a new note: the
// pitch must stay within 1.67 semitones of the voice's recent history and must not have settled about a semitone
// from an earlier settled pitch with the same offset (a fret change); a fresh attack on the note always restarts it.
SingleNoteOutcome DecideSingleNote (const SkelmorFrame& frame, int32_t note, const uint8_t (&ages)[92],
                                    const SalienceAnalysis& analysis, int32_t sampleRate,
                                    std::span<const float> history) noexcept;
