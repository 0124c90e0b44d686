#pragma once

#include "modules/synths/keyboards/KeyboardKeyTracker.h"
#include "modules/synths/keyboards/TapeTrack.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One key of the tape keyboard: its strip of tape with three recorded tracks, where its head stands, and how its
// sound fades in, out and over a re-engagement.
struct TapeKey
{
    std::array<TapeTrack, 3> tracks {};
    // Track j was rendered in the previous chunk.
    std::array<uint8_t, 3> running {};
    // The tape is engaged.
    uint8_t held = 0;
    // Seconds of recording, 0..8.
    double head = 0.0;
    // Where the replayed sound has reached, 0..8.
    double playback = 0.0;
    double rewindStart = 0.0;
    double rewindFrom = 0.0;
    double rewindTime = 0.05;
    double target = 1.0;
    double gain = 0.0;
    double lastOutput = 0.0;
    double declickValue = 0.0;
    double declickAmount = 0.0;
};

// The sound engine of the tape-replay keyboard: 59 keys (MIDI 31 to 89), each engaging its own 8-second strip of
// tape when pressed and rewinding it when released; one shared tape speed with motor wow, flutter and a pitch sag as
// keys engage; a sweep that crossfades every key between its flute, cello and brass tracks. Built off the audio
// thread for one rate; rendering allocates nothing.
class TapeEngine final : public KeyboardKeyTracker::Listener
{
public:
    static constexpr int32_t firstKey = 31;
    static constexpr int32_t keyCount = 59;
    static constexpr int32_t chunkSize = 32;
    // Seconds of recording on each strip.
    static constexpr double tapeLength = 8.0;

    static bool SupportsRate (double sampleRate) { return sampleRate >= 22050.0 && sampleRate <= 192000.0; }

    // Every key and its 177 tracks set up for the rate, which SupportsRate must accept.
    explicit TapeEngine (double sampleRate);

    // Every key back to its start, smoothing settled at the targets.
    void Reset();
    // Sweep, speed and wow knob values 0..1; a value that is not finite keeps its previous target.
    void SetControls (float sweep, float speed, float wow);
    // A press, re-strike or release of a MIDI key; keys without a tape are ignored.
    void OnKeyEvent (int32_t midiKey);
    // Engages the keys the tracker holds, each at its level.
    void EngageHeldKeys (const std::array<KeyboardKeyTracker::Key, KeyboardKeyTracker::keyCount>& trackerKeys);
    // Adds n samples of output to out.
    void Render (float* out, int32_t n);
    // The furthest head position of all keys, as a fraction of the tape.
    float Meter() const;

    // Tracker indices are keys from MIDI 24.
    void KeyEvent (int32_t key, TriggerEvent*) override { OnKeyEvent (key + KeyboardKeyTracker::firstKey); }

    const TapeKey& Key (int32_t midiKey) const { return keys[(size_t) (midiKey - firstKey)]; }
    double SampleRate() const { return sampleRate; }
    double Time() const { return time; }
    double Sag() const { return sag; }
    double Sweep() const { return sweep; }
    double Speed() const { return speed; }
    double Wow() const { return wow; }
    // The wow and flutter (cents, before scaling by the wow amount and the sag) at engine time.
    static double WowAndFlutter (double time);
    // Chunks rendered since construction, and tracks rendered in them.
    int64_t ChunkCount() const { return chunks; }
    int64_t TrackRenderCount (int32_t track) const { return trackRenders[(size_t) track]; }

private:
    std::array<TapeKey, keyCount> keys {};
    double sampleRate = 0.0;
    double time = 0.0;
    double sweepTarget = 0.0;
    double sweep = 0.0;
    // Cents.
    double sag = 0.0;
    double wow = 0.6;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double speed = 1.0;
    double speedTarget = 1.0;
    bool started = false;

    int64_t chunks = 0;
    std::array<int64_t, 3> trackRenders {};
    std::array<double, chunkSize> trackBuffer {};
    std::array<double, chunkSize> sum {};
};
