#pragma once

#include <cstdint>

class LearnedAdmissionScorer;

// The hop's two most confident established notes (note keys, 0 = none) and how many confident notes there are.
struct ConfidentNotes
{
    uint64_t bestKey = 0;
    uint64_t secondKey = 0;
    int32_t count = 0;
};

// Guided scorers only (otherwise no notes): stamps the hop's onset-like pitches and picks the confident notes. While
// the two notes that were the most confident when a neighbouring pitch was released still sound confidently, a
// slotless admitted pitch at the released pitch is withdrawn unless a nearby attack, a very high score or a recent
// onset stamp explains it.
ConfidentNotes SuppressPairOrigins (LearnedAdmissionScorer& scorer) noexcept;
