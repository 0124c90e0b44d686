#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A note that was played: the reference a tracker's output is scored against.
struct TruthNote
{
    double onset = 0.0;
    double offset = 0.0;
    int key = 0;
    // The pitch as a fractional MIDI note while it is steady; empty when it moves (a bend). A note read from a
    // three-column list sounds at its key.
    std::optional<double> pitch;
    // Seconds at which the note becomes audible, where that lags the onset (a sampled attack); empty when it does not.
    std::optional<double> attack;
    // The guitar string 0 (low E) to 5 it was played on, where known.
    std::optional<int> string;

    double SteadyPitch() const { return pitch.value_or (static_cast<double> (key)); }
};

// Note lists as the offline host and the example renderer write them: one note a line, onset seconds, offset seconds,
// MIDI key, tab-separated, with an optional fourth column of the steady pitch ("-" when the pitch moves) and an optional
// fifth of the audible attack in seconds ("-" when none) and an optional sixth of the string 0 to 5. Lines that
// are empty or start with '#' are skipped. Answers nothing, with a reason in error, for a malformed line.
std::optional<std::vector<TruthNote>> ParseNoteList (std::string_view text, std::string& error);
std::string FormatNoteList (const std::vector<TruthNote>& notes);
