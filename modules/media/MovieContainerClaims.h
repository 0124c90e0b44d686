#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a movie container's tables claim, held against the bytes of the file before the demuxer lays anything out by
// them: libavformat allocates its packet index by the counts the tables give, so that a few kilobytes claiming a
// hundred million samples cost gigabytes before a single one is read.

// One track of an ISO media file, as far as opening its sound depends on it.
struct IsoMediaTrack
{
    // Its handler is sound's.
    bool sound = false;
    // The entries of its edit list.
    uint64_t edits = 0;
    // Its one edit, when it has exactly one that plays the media at its own rate from a point in it for a time: how
    // long, in the movie's time scale, and from where, in the track's.
    bool oneEdit = false;
    uint64_t editDuration = 0;
    int64_t editMediaTime = 0;
};

struct IsoMediaClaims
{
    // The rule the tables break, empty when none does.
    std::string refusal;
    // The movie's time scale (its mvhd), 0 when it gives none.
    uint32_t movieTimeScale = 0;
    // Its tracks in the order of their boxes, which is the order of the demuxer's streams.
    std::vector<IsoMediaTrack> tracks;
};

// The most entries a track's edit list may hold. Each edit makes the demuxer lay out again the samples it spans, and
// a second more before it for sound; the movies people edit hold a few.
constexpr uint64_t kMostMovieEdits = 1000;

// The most fragments (top-level "moof" boxes) a movie may hold. The demuxer indexes each as it opens the movie, some
// ten microseconds of work apiece, so that a movie fragmented frame by frame (1.7 million in 10 h of AAC) held the
// load for seconds. Fragments last 1 to 10 s (3,600 to 36,000 in 10 h), a low-latency stream's parts 0.2 s at the
// shortest (180,000 in 10 h); fragmenting finer than that is for no movie that is kept.
constexpr uint64_t kMostMovieFragments = 200000;

// For an ISO media file (MP4, M4V, QuickTime): its tracks, and the rule their tables break. Every table of a track
// (stsz, stz2, stsc, stco, co64, stts, elst, and the runs of a fragment) holds the entries it counts within its box;
// an edit list holds at most kMostMovieEdits entries; the movie holds at most kMostMovieFragments fragments, all of
// them counted before any is read; and the samples all the tracks claim fit in the file's bytes:
// each sample a track's sizes, chunks, durations or runs count takes at least the bytes the least frame of its codec
// takes (a byte for a codec of no known least, an eighth of one for the frames of uncompressed or QuickTime's old
// compressed sound), in the track's own claims and in the sum over every track and fragment.
IsoMediaClaims ReadIsoMediaClaims (const uint8_t* bytes, size_t size);

// For an AVI file: how many of its bytes hold what its chunks claim. A chunk after the sound's "movi" list that claims
// more bytes than follow it (an index of 2 GB at the end of a small file) is left out with everything after it, since
// a demuxer that cannot read it as an index looks through it for sound; a "movi" list cut short is kept as far as it
// goes.
size_t AviBytesHeld (const uint8_t* bytes, size_t size);
