#pragma once

#include "modules/synths/ported/SampleKeyGroups.h"
#include "modules/synths/ported/SampleVoiceBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <string>

// A 32-voice sample-playback electric piano: eleven key zones recorded at three velocities, a velocity-dependent
// level, a soft overdrive, key panning and decay per voice, then a treble shelf and an LFO that works as tremolo or
// autopan on the sum. The live parameter set is the current entry of a bank of 5 programs; every change of it, the
// program or the rate needs UpdateParameters. Not safe for concurrent use: one thread at a time.
class mdaEPiano : public SampleVoiceBank<SampledVoice, 5>
{
public:
    using KeyGroup = SampleKeyGroup;
    using Voice = SampledVoice;

    mdaEPiano();

    void UpdateParameters();
    // Velocity above 0 starts a note; 0 or below releases every voice holding the key.
    void HandleNote (int32_t key, int32_t velocity);
    // Applies every message of the buffer (positions ignored), then replaces frames frames of both channels.
    void RenderBlock (float* left, float* right, int32_t frames, const juce::MidiBuffer& midi);

    // Indexes outside the bank or the parameters are ignored.
    void SetProgram (int32_t index);
    void SetParameter (int32_t index, float value);
    float GetParameter (int32_t index) const;
    // Program index's name; false outside the bank.
    bool GetProgramNameIndexed (int32_t index, std::string& name) const;
    // The current program's record into entry destination; false outside the bank.
    bool CopyProgram (int32_t destination);
    // "Overdrive" outside 0..10.
    static const char* ParameterName (int32_t index);
    static const char* ParameterLabel (int32_t index);
    // The value text of parameter index as it stands, at most 8 characters.
    std::string ParameterDisplay (int32_t index) const;

    float width = 0.0f;
    int32_t hardness = 0;
    float lfoSine = 0.0f;
    float lfoCosine = 1.0f;
    float lfoStep = 0.0f;
    float leftModulation = 0.0f;
    float rightModulation = 0.0f;
    float trebleGain = 0.0f;
    float trebleCoeff = 0.0f;
    float trebleLeft = 0.0f;
    float trebleRight = 0.0f;
    float fineTune = 0.0f;
    float randomDetune = 0.0f;
    float overdrive = 0.0f;
    float velocitySensitivity = 0.0f;
    float volume = 0.2f;
    // The loudest program's hardest strike of any key, after overdrive, treble boost and the stereo spread, peaks
    // near −1.3 dBFS.
    static constexpr float headroom = 0.335f;

private:
    void ApplyMessages (const juce::MidiBuffer& midi);
    // The volume, the modulation wheel's depth of the LFO, and all notes off.
    void HandleController (int32_t number, int32_t value);
};
