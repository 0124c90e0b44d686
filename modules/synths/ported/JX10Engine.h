#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Eight analogue-style voices: two band-limited oscillators (saw or pulse) and noise into a resonant low-pass with
// its own envelope, one LFO for vibrato, pulse width and cutoff, and eight poly/mono, legato and glide modes. The live
// parameter set is the current entry of a bank of 45 programs; every change of it, of the program or of the rate
// needs Update. Pitch bend is kept per MIDI channel and every voice follows the channel of its note-on, so notes on
// channels of their own bend one by one. Not safe for concurrent use: one thread at a time.
class JX10Engine
{
public:
    static constexpr int32_t parameterCount = 24;
    static constexpr int32_t programCount = 45;
    static constexpr int32_t voiceCount = 8;
    static constexpr int32_t nameSize = 24;
    static constexpr int32_t channelCount = 16;
    static constexpr int32_t maxBlock = 256;
    // Note messages wait here until the next block; a full queue is applied at once, which changes nothing audible
    // because every queued note starts at the block's first sample anyway.
    static constexpr int32_t eventCapacity = 128;
    static constexpr float silence = 0.001f;
    static constexpr const char* unknownProgramName = "";

    struct Program
    {
        float values[parameterCount] {};
        char programName[nameSize] {};
    };
    static_assert (sizeof (Program) == 120);

    struct NoteEvent
    {
        int32_t channel = 1;
        int32_t note = 0;
        // 0 releases.
        int32_t velocity = 0;
    };

    struct Voice
    {
        // Oscillator 1's half cycle in samples, gliding towards targetHalfPeriod.
        float halfPeriod = 0.0f;
        float phase1 = 0.0f;
        float phaseEnd1 = 0.0f;
        float step1 = 1.0f;
        float sineA1 = 0.0f;
        float sineB1 = 0.0f;
        float sineCoefficient1 = 0.0f;
        float dc1 = 0.0f;
        float detune = 0.0f;
        float phase2 = 0.0f;
        float phaseEnd2 = 0.0f;
        float step2 = 0.0f;
        float sineA2 = 0.0f;
        float sineB2 = 0.0f;
        float sineCoefficient2 = 0.0f;
        float dc2 = 0.0f;
        float cutoffBase = 0.0f;
        float cutoff = 0.0f;
        float low = 0.0f;
        float band = 0.0f;
        float lastInput = 0.0f;
        float saw = 0.0f;
        float level = 0.0f;
        float rate = 0.99f;
        float target = 0.0f;
        float filterLevel = 0.0f;
        float filterRate = 0.0f;
        float filterTarget = 0.0f;
        float level1 = 0.0f;
        float level2 = 0.0f;
        float targetHalfPeriod = 0.0f;
        int32_t note = 0;
        float velocityGain = 0.0f;
        int32_t channel = 0;
    };

    JX10Engine();

    void Update();
    void SetSampleRate (float rate);
    void HandleMidiMessage (const uint8_t* bytes, int32_t length);
    // Applies the queued notes, then renders count samples (at most 256) of the mono sum into both channels.
    void ProcessBlock (float* left, float* right, int32_t count);

    static const char* ParameterKey (int32_t index);
    // The value text of parameter index at value v, at most 8 characters; text holds at least 9.
    static void FormatParameterValue (int32_t index, float v, char* text);
    static int32_t Mode (float p3);

    float sampleRate = 44100.0f;
    int32_t currentProgram = 0;
    std::array<Program, programCount> programs;
    std::array<float, channelCount> bendFactors;
    std::array<Voice, voiceCount> voices;
    int32_t activeVoices = 0;
    int32_t mode = 0;
    float pressureDepth = 0.0f;
    float smoothedCutoff = 0.0f;
    float lfoPhase = 0.0f;
    int32_t lfoCounter = 0;
    int32_t lastNote = 0;
    uint32_t noiseState = 22222;

    // Derived values, public for the tests of their laws.
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float sustainLevel = 0.0f;
    float releaseCoefficient = 0.0f;
    float lfoHertz = 0.0f;
    float glideCoefficient = 0.0f;
    float glideBend = 0.0f;

private:
    const float* Parameters() const { return programs[(size_t) currentProgram].values; }
    void ApplyEvents();
    void NoteOn (int32_t channel, int32_t note, int32_t velocity);
    void NoteOff (int32_t note);
    float HalfPeriodOf (float note) const;
    void Release (Voice& voice) const;

    std::array<NoteEvent, eventCapacity> events;
    int32_t eventCount = 0;
    // Note messages handled since the last block, whether or not they are still queued.
    bool notesThisBlock = false;

    float tune = 0.0f;
    float detune = 1.0f;
    float cutoffOffset = 0.0f;
    float resonance = 0.0f;
    float cutoffLfoDepth = 0.0f;
    float cutoffEnvelopeDepth = 0.0f;
    float cutoffVelocity = 0.0f;
    float oscillator2Mix = 0.0f;
    float noiseMix = 0.0f;
    float filterAttack = 0.0f;
    float filterDecay = 0.0f;
    float filterSustain = 0.0f;
    float filterRelease = 0.0f;
    float lfoStep = 0.0f;
    float levelTrim = 0.0f;
    float vibratoDepth = 0.0f;
    float pulseWidthDepth = 0.0f;
    int32_t velocityOff = 0;
};
