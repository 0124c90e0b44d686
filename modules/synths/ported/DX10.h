#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// Eight two-operator FM voices: a sine modulator shifts the phase of a carrier that passes through a fifth-order
// waveshaper. The live parameter set is the current entry of a bank of 22 programs; every change of it, of the
// program or of the rate needs Update. Not safe for concurrent use: one thread at a time.
class DX10
{
public:
    static constexpr int32_t parameterCount = 16;
    static constexpr int32_t programCount = 22;
    static constexpr int32_t voiceCount = 8;
    static constexpr int32_t nameSize = 24;
    static constexpr float silentLevel = 0.0003f;
    static constexpr const char* unknownProgramName = "?";

    struct Program
    {
        float values[parameterCount] {};
        char programName[nameSize] {};
    };
    static_assert (sizeof (Program) == 88);

    struct Voice
    {
        float level = 0.0f;
        float modCoeff = 0.0f;
        float modOut = 0.0f;
        float modPrev = 0.0f;
        float modIndex = 0.0f;
        float modTarget = 0.0f;
        float modRate = 0.0f;
        float phase = 0.0f;
        float phaseStep = 0.0f;
        float smoothedLevel = 0.0f;
        float smoothing = 0.0f;
        float levelFactor = 0.99f;
        int32_t key = 0;
        float gainTarget = 0.0f;
        float gain = 0.0f;
    };

    DX10();

    void Update();
    // Velocity above 0 starts a note; 0 releases every voice holding the key.
    void HandleNote (int32_t key, int32_t velocity);
    // Applies every note and bend message of the buffer (their positions ignored), then renders frames (at most
    // 256) of the mono sum into both channels.
    void RenderBlock (float* left, float* right, int32_t frames, const juce::MidiBuffer& midi);

    // The modulator ratio's parts from the "coarse" and "fine" parameters.
    static float CoarseRatio (float p3);
    static float FineRatio (float p4);
    static const char* ParameterKey (int32_t index);

    float sampleRate = 44100.0f;
    int32_t currentProgram = 0;
    std::array<Program, programCount> programs;
    std::array<Voice, voiceCount> voices;
    float coarseRatio = 0.0f;
    float fineRatio = 0.0f;
    int32_t activeVoices = 0;
    int32_t lfoCountdown = 0;
    float lfoSine = 0.0f;
    float lfoCosine = 1.0f;
    float vibratoOffset = 0.0f;
    float bendFactor = 1.0f;

private:
    const float* Parameters() const { return programs[(size_t) currentProgram].values; }

    float tuning = 0.0f;
    float modulatorRatio = 0.0f;
    float attackCoefficient = 0.0f;
    float decayFactor = 1.0f;
    float releaseFactor = 1.0f;
    float initialDepth = 0.0f;
    float sustainDepth = 0.0f;
    float modDecayCoefficient = 0.0f;
    float modReleaseCoefficient = 0.0f;
    float velocitySensitivity = 0.0f;
    float vibratoAmount = 0.0f;
    float shapeFactor = 0.0f;
    float modThrough = 0.0f;
    float lfoStep = 0.0f;
};
