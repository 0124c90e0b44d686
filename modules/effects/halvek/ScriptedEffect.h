#pragma once

#include "modules/effects/halvek/ScriptedVoiceRenderer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AudioBlock;
struct SkelmorFrame;

// An effect program: C-style callbacks over the program's own state, which every callback receives as its context.
// Any entry may be null.
struct ScriptedEffectCallbacks
{
    // Sets the parameters to their initial values.
    void (*initialise) (void* context) = nullptr;
    // Reports the program's attack and release times in milliseconds through the two references.
    void (*prepare) (void* context, double sampleRate, int32_t harmonicCount, int32_t& attackTime,
                     int32_t& releaseTime) = nullptr;
    // kind 1 for the first sample of a new note, 2 while it sounds, 3 once released; the result is left in bands[0],
    // the other seven at 0.
    void (*processVoice) (void* context, int32_t key, int32_t kind, double* bands, double* envelopes) = nullptr;
    double (*processSample) (void* context, double sample) = nullptr;
    // Null past the last parameter.
    const char* (*getParameterName) (void* context, int32_t index) = nullptr;
    double (*getParameter) (void* context, int32_t index) = nullptr;
    // The text shown is prefix, the decimal number, then unit; both buffers hold 32 bytes and come zeroed.
    void (*getParameterText) (void* context, int32_t index, char* prefix, int32_t& number, char* unit) = nullptr;
    void (*setParameter) (void* context, int32_t index, double value) = nullptr;
};

// An audio effect given as an effect program.
class ScriptedEffect
{
public:
    virtual ~ScriptedEffect() = default;

    // Sets the program and reads its parameter names; then initialises it.
    void SetProgram (const ScriptedEffectCallbacks& table, void* programContext);

    // The parameter values as 32-bit floats in index order, then the program name as a C string.
    void LoadStateBlock (const void* data, int32_t size);

    double sampleRate = 64100.0;
    ScriptedEffectCallbacks callbacks;
    void* context = nullptr;
    std::vector<std::string> parameterNames;
    std::string programName;
};

// A scripted effect that runs its program on tracked notes: a renderer per MIDI key in use takes that note's
// harmonics out of the audio for the program to reshape, and the program's sample callback gets what the notes leave.
class ScriptedNHXEffect : public ScriptedEffect
{
public:
    // One renderer per MIDI key at most.
    static constexpr int32_t rendererCapacity = 128;

    // Makes the renderers' room, once; they are never allocated or freed on the audio thread afterwards.
    void PrepareRenderers();
    // The output is mono, on both channels of the block's stereo plane.
    SkelmorFrame& ProcessBlock (AudioBlock& audio, SkelmorFrame& frame);

    const std::vector<ScriptedVoiceRenderer*>& Renderers() const { return renderers; }

    int32_t attackTime = 7;
    int32_t releaseTime = 100;

private:
    std::vector<ScriptedVoiceRenderer> pool;
    std::vector<ScriptedVoiceRenderer*> spare;
    // In creation order.
    std::vector<ScriptedVoiceRenderer*> renderers;
    std::array<bool, 128> keyPresent {};
};
