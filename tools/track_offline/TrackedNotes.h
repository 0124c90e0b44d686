#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SkelmorFrame;

// A note a tracker reported: one voice of its frames from the first frame holding it to the last.
struct TrackedNote
{
    struct PitchPoint
    {
        double time = 0.0;
        float pitch = 0.0f;
    };

    int32_t nid = 0;
    int32_t key = 0;
    // The voice's strike in its first frame: what the MIDI output turns into the note-on velocity.
    float strike = 0.0f;
    // End of the first and of the last hop whose frame holds the voice, in seconds.
    double onset = 0.0;
    double offset = 0.0;
    // The voice's newest pitch at the end of each hop.
    std::vector<PitchPoint> pitch;
    // The voice's string in its first frame, -1 for none.
    int32_t string = -1;
};

// Follows frames whose notes carry keys, as the tracker library's clients do: a new key with a rounded pitch of 2 to
// 127 starts a note, a key missing from a frame ends its note.
class KeyedNoteCollector
{
public:
    struct KeyedPitch
    {
        uint64_t key = 0;
        float pitch = 0.0f;
    };

    // The frame's notes as they stand at the end of the hop ending at time seconds.
    void AddFrame (const std::vector<KeyedPitch>& frame, double time);

    const std::vector<TrackedNote>& Notes() const noexcept { return notes; }

private:
    struct Sounding
    {
        uint64_t key;
        size_t note;
    };
    std::vector<TrackedNote> notes;
    std::vector<Sounding> sounding;
};

// Follows a tracker's frames hop by hop and gathers its voices into notes, one per note id.
class TrackedNoteCollector
{
public:
    // The frame as it stands at the end of the hop ending at time seconds.
    void AddFrame (const SkelmorFrame& frame, double time);

    // The notes, in order of their first frame; voices still sounding end at their last frame.
    const std::vector<TrackedNote>& Notes() const noexcept { return notes; }

private:
    std::vector<TrackedNote> notes;
    // Indices into notes of the voices in the previous frame.
    std::vector<size_t> sounding;
};
