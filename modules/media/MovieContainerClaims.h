#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a movie container's tables claim, held against the bytes of the file before the demuxer lays anything out by
// them: libavformat allocates its packet index by the counts the tables give, so that a few kilobytes claiming a
// hundred million samples cost gigabytes before a single one is read.

// For an ISO media file (MP4, M4V, QuickTime): the rule a track's sample tables break, empty when none does. Every
// table of a track (stsz, stz2, stsc, stco, co64, stts, and the runs of a fragment) holds the entries it counts
// within its box, and every sample a track claims takes at least a byte of the file: the samples a track's sizes,
// chunks, durations or runs count, and the bytes their sizes add up to, come to no more than the file holds.
std::string IsoMediaClaimRefusal (const uint8_t* bytes, size_t size);

// For an AVI file: how many of its bytes hold what its chunks claim. A chunk after the sound's "movi" list that claims
// more bytes than follow it (an index of 2 GB at the end of a small file) is left out with everything after it, since
// a demuxer that cannot read it as an index looks through it for sound; a "movi" list cut short is kept as far as it
// goes.
size_t AviBytesHeld (const uint8_t* bytes, size_t size);
