#pragma once

#include "rack_api/SkelmorFrame.h"
#include "modules/midi/FixedIdMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

struct ModulationSource;

// A note held on the receiver: its channel (1..16) and key.
struct ActiveMidiNote
{
    int32_t channel = 0;
    int32_t key = 0;
};

// Note id to the note it holds on the receiver; owned by the caller and kept between blocks. Frames hold at most 16
// voices, so this never fills; a note that found it full would not be started.
using ActiveMidiNotes = FixedIdMap<ActiveMidiNote, 64>;

// The last value sent per channel (index 1..16; 0 unused), so that unchanged values are not sent again.
struct MidiChannelCache
{
    static constexpr uint8_t keyPressureUnsent = 128;

    int32_t lastBend[17] {};
    int32_t lastChannelPressure[17] {};
    uint8_t lastKeyPressure[17][128] {};
    bool keyPressureReady = false;
    bool holdActive = false;
    int32_t lastController[128][17] {};
    // Set for every controller value stored during the last pass.
    uint8_t controllerChanged[128][17] {};
};

// A knob that drives a MIDI controller; a number of 0 or less or a null source is no assignment.
struct MidiControllerAssignment
{
    int32_t number = 0;
    const ModulationSource* source = nullptr;
};

using MidiControllerAssignments = std::array<MidiControllerAssignment, 4>;

// Everything a caller passes besides the two frames, the held notes and the output.
struct FrameToMidiSettings
{
    // Semitones; 0 or less makes every bend the centre.
    int32_t bendRange = 0;
    int32_t maxLegatoInterval = 0;
    // 1 channel pressure, 2 polyphonic key pressure, anything else none.
    int32_t pressureMode = 0;
    double sampleRate = 0.0;
    float songPosition = 0.0f;
    bool mpe = false;
    bool multiChannel = false;
    int32_t legacyChannel = 0;
    int32_t samplesPerFrame = 0;
    const ModulationSource* velocitySource = nullptr;
    const ModulationSource* pressureSource = nullptr;
    const ModulationSource* brightnessSource = nullptr;
    const ModulationSource* pitchOffsetSource = nullptr;
    const ModulationSource* releaseVelocitySource = nullptr;
    MidiControllerAssignments controllers {};
    MidiChannelCache* cache = nullptr;
    bool sameStringLegato = false;
};

// Compares this block's frame with the previous block's and appends, at sample 0, the MIDI that makes a receiver
// follow the voices: one channel for all notes, or one note per channel on channels 2..9 (optionally as an MPE
// lower zone). After the call the caller copies current into previous.
void FrameToMidi (const SkelmorFrame& current, const SkelmorFrame& previous, ActiveMidiNotes& notes,
                  const FrameToMidiSettings& settings, juce::MidiBuffer& out);

// The 14-bit bend for an offset of d semitones: 1..16383 around 8192, or 8192 when range is 0 or less.
int32_t PitchBendValue (float semitones, int32_t range);
