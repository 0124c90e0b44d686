#pragma once

#include "rack_api/SkelmorFrame.h"

#include <array>
#include <cstdint>

struct BowEnsemble;

// What the face draws of one note of a player; positions are fractions of the open string from the nut, negative
// on the low-string extension.
struct BowVoiceView
{
    int32_t string = -1; // 0..3, -1 without a note
    float stopPosition = 0.0f;
    float touchPosition = 0.0f;
    uint8_t touchShown = 0;
    float pitch = 0.0f; // MIDI
};

struct BowPlayerView
{
    int32_t family = 0;
    std::array<BowVoiceView, 2> voices {}; // the main note, then its double-stop partner
    uint8_t bowing = 0;
    float bowString = 0.0f; // 0..3, between two strings while fractional
    float bowHairFraction = 0.0f;
    float contactPosition = 0.0f; // from the bridge, fraction of the string length
    float bowLift = 0.0f;
    std::array<float, 4> stringActivity {};
    float pluckPosition = 0.0f;
    uint8_t plucking = 0;
};

// The section's playing state as the audio thread hands it to the face.
struct BowDisplaySnapshot
{
    std::array<BowPlayerView, 8> players {};
    int32_t lineup = 4;
    int32_t playerCount = 0;
    int32_t focusPlayer = 0;
};

// The voices of one block as the block driver chose them.
struct BowSnapshotVoices
{
    const SkelmorFrame::Voice* lead = nullptr;
    const SkelmorFrame::Voice* partner = nullptr;
    const SkelmorFrame::Voice* focus = nullptr;
    std::array<const SkelmorFrame::Voice*, 8> chairs {};
    bool chordAssigned = false;
};

// Describes every seated player for the face; remembers the chair the face follows in the ensemble.
void FillDisplaySnapshot (BowDisplaySnapshot& snapshot, BowEnsemble& ensemble, const BowSnapshotVoices& voices);
