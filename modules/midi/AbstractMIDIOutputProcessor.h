#pragma once

#include "modules/midi/AbstractMIDIOutputModule.h"
#include "modules/midi/FrameToMidi.h"

#include <array>
#include <atomic>
#include <cstdint>

// The notes-to-MIDI converter a MIDI-producing module owns: once per block it takes the block's note frame, sends
// the set-up and reset messages of its format when they are due, quantises voices to semitones in the legacy
// format, and lets FrameToMidi write the per-note messages into its output buffer.
class AbstractMIDIOutputModule::AbstractProcessor
{
public:
    static constexpr int32_t legatoInterval = 12;
    static constexpr int32_t noAssignment = -1000;
    static constexpr std::array<int32_t, 3> pedals { 64, 66, 69 };

    // FrameToMidi's memory between blocks, plus the pedals held per channel (1..16) in the order of pedals.
    struct ConversionState
    {
        MidiChannelCache cache;
        int32_t pedalsHeld[17][3] {};
    };

    // knobSources: the module's parameter table (may be null: no knob sources).
    explicit AbstractProcessor (const ModulationSource* knobSources);

    // Audio thread. Copies the frame and answers the copy.
    SkelmorFrame* ProcessNotes (const SkelmorFrame& frame);
    // Audio thread. Fills the output buffer and answers the converted frame (the quantised one in the legacy format).
    SkelmorFrame& ProduceMidi (int32_t blockSamples, float songPosition);

    // Appends one note-off (velocity 0) per distinct channel and key of the sounding notes; the map stays.
    void ReleaseSoundingNotes();
    // Clears the output, releases the sounding notes and every held pedal.
    void ReleaseAll();
    // Forgets the sounding notes, the previous and quantised frames, the voice map and the conversion state.
    void ClearConversion();

    juce::MidiBuffer& GetOutput() { return output; }
    const ActiveMidiNotes& GetSoundingNotes() const { return soundingNotes; }

    // The player's input-slot flag (true for a hexaphonic tracker); read one block late.
    const std::atomic<bool>* stringMatchLink = nullptr;
    std::atomic<int32_t> sampleRate { 0 };

    // Settings, written by the panel and state code from other threads.
    std::atomic<int32_t> format { midiMPE };
    std::atomic<int32_t> channel { 1 };
    // 0 no cable, 1 the channel follows a cable on parameter 1, 2 the format was just chosen on the panel.
    std::atomic<int32_t> channelCable { 0 };
    std::atomic<int32_t> bendRange { 48 };
    std::atomic<int32_t> pressureMode { 1 };
    // Per knob widget: -127..-1 sends controller -value; anything else is no controller.
    std::array<std::atomic<int32_t>, knobWidgetCount> knobAssignments;

    std::atomic<bool> resetPending { true };
    bool restartVoices = false;

    SkelmorFrame inputFrame;

private:
    const ModulationSource* Source (int32_t index) const { return sources != nullptr ? &sources[index] : nullptr; }
    void SendResetSequence (int32_t first, int32_t last, bool changed);
    void Controller (int32_t channelNumber, int32_t number, int32_t value);
    void RegisteredParameter (int32_t channelNumber, int32_t parameter, int32_t value);
    void QuantiseToSemitones();
    // Answers false when the voice was refused; its id is consumed either way.
    bool AppendQuantisedVoice (const SkelmorFrame::Voice& input, int32_t key, float strike, int32_t& newId);
    void RemoveQuantisedVoice (int32_t nid);
    void TrackPedals();

    const ModulationSource* sources;
    SkelmorFrame quantisedFrame;
    SkelmorFrame previousFrame;
    bool stringMatchLatch = false;
    // Input voice id to the id of the quantised voice that stands for it.
    FixedIdMap<int32_t, SkelmorFrame::voiceCapacity> voiceMap;
    ConversionState state;
    int32_t lastFormat = midiMPE;
    int32_t lastChannel = 0;
    int32_t lastBendRange = 48;
    ActiveMidiNotes soundingNotes;
    juce::MidiBuffer output;
};
