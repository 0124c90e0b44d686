#pragma once

#include "tools/track_offline/TrackedNotes.h"
#include "tools/track_offline/TruthNotes.h"

#include <optional>
#include <string>
#include <vector>

struct ScoreOptions
{
    // A heard note matches a played note of the same key whose onset is at most this far from its own.
    double onsetWindow = 0.050;
    // Pitch is compared from this long after the played onset to the played offset.
    double pitchSettle = 0.100;
};

// How well a tracker's notes follow the played ones.
struct TrackScore
{
    int truthNotes = 0;
    int heardNotes = 0;
    int matched = 0;
    double precision = 0.0;
    double recall = 0.0;
    double f1 = 0.0;
    // Unmatched heard notes one or two octaves, or a fifth or a twelfth, from a note sounding at their onset.
    int octaveErrors = 0;
    int fifthErrors = 0;
    // Unmatched heard notes per minute of audio.
    double falseNotesPerMinute = 0.0;
    // Absolute pitch error of matched notes with a steady played pitch, in cents; empty without pitch tracks.
    std::optional<double> pitchErrorMedianCents;
    std::optional<double> pitchErrorMaxCents;
    // Distinct note ids of the same key within each matched played note: 1 when no sustained note was restarted.
    double idsPerNote = 0.0;
    // Share of the matched played notes with a known string that were heard on that string; empty when no played
    // string is known or the tracker names no strings.
    std::optional<double> stringAccuracy;
    int splitNotes = 0;
    // Heard onset minus played onset of matched notes, in milliseconds.
    std::optional<double> latencyMedianMs;
    std::optional<double> latencyP90Ms;
    // The same from the played notes' audible attacks (their onsets where no attack is known).
    std::optional<double> attackLatencyMedianMs;
    std::optional<double> attackLatencyP90Ms;
    // Every matched note's latency from its onset and from its attack, in the order of the played notes, so that
    // figures of several recordings can be pooled.
    std::vector<double> latenciesMs;
    std::vector<double> attackLatenciesMs;
    // Seconds the tracker or plug-in spent per second of audio, when the run was timed; not set by ScoreTracking.
    std::optional<double> cpuSecondsPerSecond;
};

TrackScore ScoreTracking (const std::vector<TruthNote>& truth, const std::vector<TrackedNote>& heard,
                          double durationSeconds, const ScoreOptions& options = {});

// Notes heard by a plug-in and listed by the offline host carry no ids or pitch tracks: each becomes a note of its
// own with no pitch points.
std::vector<TrackedNote> TrackedNotesFromList (const std::vector<TruthNote>& list);
// The other way round, with each note's median pitch as its steady pitch.
std::vector<TruthNote> NoteListOf (const std::vector<TrackedNote>& notes);

std::string FormatSummaryLine (const TrackScore& score);
std::string FormatJson (const TrackScore& score);
