#pragma once

#include "modules/synths/ported/SampleKeyGroups.h"
#include "modules/synths/ported/SampleVoiceBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <string>

// A voice of the sample piano, with its muffling low-pass.
struct PianoVoice : SampledVoice
{
    float f0 = 0.0f;
    float f1 = 0.0f;
    float cutoff = 0.0f;
};

// A 32-voice sample-playback piano: 15 recorded notes played through key groups, a velocity-dependent level and
// muffling low-pass per voice, an exponential decay, key panning and a comb delay that widens the sum. The live
// parameter set is the current entry of a bank of 8 programs; every change of it, the program or the rate needs
// UpdateParameters. Not safe for concurrent use: one thread at a time.
class PianoEngine : public SampleVoiceBank<PianoVoice, 8>
{
public:
    // Keys from here up have no damper: a release leaves them ringing.
    static constexpr int32_t firstUndampedKey = 94;

    using KeyGroup = SampleKeyGroup;
    using Voice = PianoVoice;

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

    int32_t combPos = 0;
    int32_t combMask = 127;
    std::array<float, 256> comb {};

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
    void Release (int32_t key);
    // The modulation wheel and soft pedal muffle, the volume, and all notes off.
    void HandleController (int32_t number, int32_t value);
};
