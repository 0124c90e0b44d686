#pragma once

#include "tests/support/pluck/PluckedString.h"
#include "tools/track_offline/TruthNotes.h"

#include <array>
#include <cstdint>
#include <vector>

// One plucked note of a performance.
struct PluckedNote
{
    double onset = 0.0;
    // Seconds until the string is damped; a later note on the same string ends it earlier.
    double duration = 0.5;
    // 0 (low E) to 5 (high E): the hex output channel.
    int string = 0;
    // Fractional MIDI note, 69 = 440 Hz.
    double pitch = 40.0;
    float velocity = 0.8f;
    // A bend by bendSemitones, reached linearly bendSeconds after it starts bendDelay seconds into the note.
    double bendSemitones = 0.0;
    double bendDelay = 0.0;
    double bendSeconds = 0.1;
    // Vibrato around the (bent) pitch.
    double vibratoCents = 0.0;
    double vibratoHz = 5.0;
    // A hammer-on or pull-off: the string, still ringing from the note before on it, is fretted anew without a pluck.
    bool legato = false;
    PluckedString::Settings sound;
};

// The audio of a performance: the six strings on their own channels (hex output) and their sum, with the notes played
// as ground truth.
struct PluckedRecording
{
    int sampleRate = 0;
    std::vector<float> mono;
    std::array<std::vector<float>, 6> strings;
    std::vector<TruthNote> truth;
};

// A six-string guitar played from a list of notes. The same notes and seed give the same samples.
class PluckedGuitar
{
public:
    static constexpr int kStrings = 6;
    // Open-string keys of standard tuning, low E first.
    static constexpr std::array<int, kStrings> kStandardTuning { 40, 45, 50, 55, 59, 64 };
    // Seconds a damped string takes to fall by 60 dB.
    static constexpr double kDampedDecaySeconds = 0.04;

    PluckedGuitar (int sampleRate, uint32_t seed);

    // The pitch the note is played at secondsIntoNote after its onset, bend and vibrato included.
    static double PitchAt (const PluckedNote& note, double secondsIntoNote);

    void Add (const PluckedNote& note);
    // One note per string whose fret is not negative (frets by string, low E first), each string delay seconds after
    // the one before, low to high (or high to low when upward).
    void Strum (double onset, const std::array<int, kStrings>& frets, double perStringDelay, double duration,
                float velocity = 0.8f, bool upward = false);

    PluckedRecording Play (double seconds) const;
    // Played and scaled so that the loudest sample's magnitude is peak.
    PluckedRecording PlayScaledTo (double seconds, double peak) const;

private:
    int sampleRate;
    uint32_t seed;
    std::vector<PluckedNote> notes;
};
