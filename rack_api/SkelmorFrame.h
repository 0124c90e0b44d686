#pragma once

#include "rack_api/FixedList.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace juce { class AudioPlayHead; }

// The notes sounding in one block, as tracked or played, handed from module to module by value.
struct SkelmorFrame
{
    static constexpr int32_t voiceCapacity = 16;
    // Writers add a voice only while the frame holds at most this many.
    static constexpr int32_t admissionLimit = 7;
    static constexpr int32_t historyLength = 20;
    static constexpr int32_t harmonicCount = 11;
    static constexpr int32_t controllerCapacity = 256;

    struct Harmonic
    {
        double frequency = 0.0;
        float level = 0.0f;
        // Unsmoothed; brightness is computed from it.
        float rawLevel = 0.0f;
    };

    struct ControlChange
    {
        int32_t controller = 0;
        int32_t value = 0;
    };

    // One note. The four histories are rings: a push advances the head, then writes at the head, so the newest
    // value is at the head.
    struct Voice
    {
        // 1 in the frame in which the voice first appears.
        int32_t age = 0;
        // Guitar string 0..5, -1 for none.
        int32_t string = -1;
        float inputPitch = 0.0f;
        int32_t nid = 0;
        int32_t key = 0;
        bool legato = false;
        float strike = 0.0f;
        float pitch[historyLength] {};
        int32_t pitchHead = 0;
        float pressure[historyLength] {};
        int32_t pressureHead = 0;
        float brightness[historyLength] {};
        int32_t brightnessHead = 0;
        float aux[historyLength] {};
        int32_t auxHead = 0;
        Harmonic harmonics[harmonicCount] {};

        float NewestPitch() const { return pitch[pitchHead]; }
        float NewestPressure() const { return pressure[pressureHead]; }
        float NewestBrightness() const { return brightness[brightnessHead]; }
    };

    using ControllerList = FixedList<ControlChange, controllerCapacity>;

    // The per-note sound object of an instrument (VoiceRenderer.h).
    struct VoiceRenderer;

    // Empties the frame as a player reset does.
    void Reset();

    int32_t count = 0;
    Voice voices[voiceCapacity];
    // The host's last program change in the block, -1 for none.
    int32_t program = -1;
    // Bit flags that writers of the frame set (trackers, synths); not a program number.
    int32_t flags = 0;
    ControllerList controllers;
    float msPerStep = 0.0f;
    juce::AudioPlayHead* playHead = nullptr;
};

// The process-wide source of note ids: every writer of a brand-new voice takes NextNoteId.fetch_add (1).
extern std::atomic<int32_t> NextNoteId;

inline void PushHistory (float (&ring)[SkelmorFrame::historyLength], int32_t& head, float value)
{
    head = (head + 1) % SkelmorFrame::historyLength;
    ring[head] = value;
}

// The value stepsBack pushes before the newest (0 is the newest).
inline float HistoryValue (const float (&ring)[SkelmorFrame::historyLength], int32_t head, int32_t stepsBack)
{
    return ring[(head - stepsBack % SkelmorFrame::historyLength + SkelmorFrame::historyLength) % SkelmorFrame::historyLength];
}

// 440 Hz at pitch 69.
float PitchToFrequency (float pitch);

void InitVoice (SkelmorFrame::Voice& voice, int32_t nid, int32_t key, bool legato, int32_t string, float pitch,
                float strike, float brightness);
void UpdateVoice (SkelmorFrame::Voice& voice, float inputPitch, float pitch, float pressure, float brightness);
void UpdateVoiceWithHarmonics (SkelmorFrame::Voice& voice, const SkelmorFrame::Harmonic (&measured)[SkelmorFrame::harmonicCount],
                               float pitch, float pressure);
// The same string struck the note again: the voice keeps its place under a new id (nid + 10000).
void RestartVoice (SkelmorFrame::Voice& voice, const SkelmorFrame::Harmonic* harmonics, float pitch, float strike);

// Samples a magnitude spectrum at harmonics 1..11 of f0 (those below 20 kHz); out may be null.
// Returns 200 times the square root of the summed levels.
float MeasureHarmonics (const float* spectrum, SkelmorFrame::Harmonic* out, float f0, double binsPerHz, double scale);
float MeasureVoiceHarmonics (const SkelmorFrame::Voice& voice, const float* spectrum,
                             SkelmorFrame::Harmonic (&out)[SkelmorFrame::harmonicCount], double binsPerHz);

// Brightness from eleven amplitudes: 0 when the weighted harmonic centre is at or below the fourth, up to 3.5.
float BandBrightness (const float (&bands)[12]);
float HarmonicTableBrightness (const SkelmorFrame::Harmonic (&harmonics)[SkelmorFrame::harmonicCount]);
float VoiceBrightness (const SkelmorFrame::Voice& voice);

// Adds the source's new voices that the target admits and updates the target's voices from the source voices of
// the same id; appends the ids it updated.
void FollowSourceVoices (SkelmorFrame& target, const SkelmorFrame& source, std::vector<int32_t>& ids);
// Removes every voice whose id is not listed, keeping the order of the rest.
void KeepListedVoices (SkelmorFrame& frame, std::span<const int32_t> ids);
