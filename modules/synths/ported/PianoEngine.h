#pragma once

#include "modules/synths/ported/SampleKeyGroups.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <string>

// A 32-voice sample-playback piano: 15 recorded notes played through key groups, a velocity-dependent level and
// muffling low-pass per voice, an exponential decay, key panning and a comb delay that widens the sum. The live
// parameter set is the current entry of a bank of 8 programs; every change of it, the program or the rate needs
// UpdateParameters. Not safe for concurrent use: one thread at a time.
class PianoEngine
{
public:
    static constexpr int32_t parameterCount = 12;
    static constexpr int32_t programCount = 8;
    static constexpr int32_t voiceCount = 32;
    static constexpr int32_t nameSize = 24;
    // Keys from here up have no damper: a release leaves them ringing.
    static constexpr int32_t firstUndampedKey = 94;

    using KeyGroup = SampleKeyGroup;

    struct Program
    {
        float values[parameterCount] {};
        char programName[nameSize] {};
    };
    static_assert (sizeof (Program) == 72);

    struct Voice
    {
        int32_t step = 0;
        int32_t frac = 0;
        int32_t pos = 0;
        int32_t end = 0;
        int32_t loopLength = 0;
        float env = 0.0f;
        float decay = 0.99f;
        float f0 = 0.0f;
        float f1 = 0.0f;
        float cutoff = 0.0f;
        float outLeft = 0.0f;
        float outRight = 0.0f;
        int32_t key = 0;
    };

    PianoEngine();

    void UpdateParameters();
    void SetSampleRate (int32_t rate);
    // Velocity above 0 starts a note; 0 or below releases every voice holding the key (below key 94).
    void HandleNote (int32_t key, int32_t velocity);
    // Every note and controller message of the buffer, in order, positions ignored.
    void ApplyMessages (const juce::MidiBuffer& midi);
    // Replaces frames frames of both channels, then drops the voices that have faded.
    void Render (float* left, float* right, int32_t frames);

    static const char* ParameterName (int32_t index);
    // The value text without its unit, at most 8 characters.
    static std::string ParameterText (int32_t index, float value);
    static const char* ParameterUnit (int32_t index);

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    std::array<Voice, voiceCount> voices;
    int32_t activeVoices = 0;
    int32_t polyphony = voiceCount;
    int32_t combPos = 0;
    int32_t combMask = 127;
    std::array<float, 256> comb {};
    int32_t currentProgram = 0;
    std::array<Program, programCount> programs;

    // Derived from the current program.
    float combDepth = 0.0f;
    float width = 0.0f;
    float trim = 0.0f;
    int32_t hardness = 0;
    float fineTune = 0.0f;
    float randomDetune = 0.0f;
    float stretch = 0.0f;
    float muffle = 160.0f;
    float muffleVelocity = 0.0f;
    float hardnessVelocity = 0.0f;
    float velocitySensitivity = 0.0f;
    float volume = 0.2f;
    // The loudest program's hardest strike of any key, after the stereo spread, peaks near −1.4 dBFS.
    static constexpr float headroom = 0.56f;

private:
    const float* Parameters() const { return programs[(size_t) currentProgram].values; }
    void Release (int32_t key);
};
