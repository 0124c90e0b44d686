#pragma once

#include "rack_api/SkelmorFrame.h"

#include <cstdint>

// A note module's own copies of the notes it lets through, kept by note id in a fixed frame.

// The frame's copy of the input's block-wide fields: controllers, program, flags, step and play head.
void CopyFrameFields (SkelmorFrame& held, const SkelmorFrame& input);

// The first voice of the frame with the id, or null.
const SkelmorFrame::Voice* FindHeldVoice (const SkelmorFrame& frame, int32_t nid);

// Brings a held voice up to its input voice with the given newest pitch (limited to 1..127): pressure limited to
// 1..1000, brightness and harmonics copied. The age is left to the caller.
void FollowVoice (SkelmorFrame::Voice& held, const SkelmorFrame::Voice& input, float pitch);

// Removes the first held voice with the id, closing the gap in order; false when none has it.
bool RemoveHeldVoice (SkelmorFrame& held, int32_t nid);

// Updates every held voice from the input voice of the same id (pitch limited to 1..127, pressure to 1..1000) and
// removes the held voices whose input note has gone, keeping the order of the rest.
void FollowHeldVoices (SkelmorFrame& held, const SkelmorFrame& input);

// Whether a starting voice may be held: key 2..127, string -1..5, strike at most 10000.
bool IsAdmissibleVoice (int32_t key, int32_t string, float strike);

// Appends a fresh copy of a starting voice (age 1, its rings seeded with the key and strike) to a frame with room.
SkelmorFrame::Voice& AppendHeldVoice (SkelmorFrame& held, const SkelmorFrame::Voice& voice, int32_t key, float strike);

// Holds a copy of a starting input voice, struck at max(newest pressure, 1), and brings it up to the input. A voice
// that is not admissible changes nothing; a full frame (8 voices) first gives up its weakest voice. False when
// refused.
bool AdmitHeldVoice (SkelmorFrame& held, const SkelmorFrame::Voice& voice);

// The voice with the highest newest pressure, each taken as at least 1; the first of equals; null for no voices.
const SkelmorFrame::Voice* LoudestVoice (const SkelmorFrame& frame);
