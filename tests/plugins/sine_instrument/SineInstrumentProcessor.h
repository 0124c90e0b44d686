/*
 * Declares the instrument's processor and the voice state that its MIDI handling and rendering
 * share. Within processBlock a voice is claimed by StartNote, advanced by Render and reset by
 * StopNote; prepareToPlay resets them all.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// A test instrument: every held MIDI note sounds a sine of its equal-tempered pitch (A4 = 440 Hz, moved by the
// "Transpose" parameter) with amplitude "Gain" × velocity. Its state chunk holds both parameters.
class SineInstrumentProcessor final : public juce::AudioProcessor
{
public:
    // Notes that can sound at once; a 17th takes over the first voice.
    static constexpr int maxVoices = 16;

    SineInstrumentProcessor();

    const juce::String getName() const override { return "Sine Instrument"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    struct Voice
    {
        // -1 marks a free voice, since MIDI notes run from 0 to 127.
        int note = -1;
        float amplitude = 0.0f;
        // In radians, kept across blocks so that a held sine continues without a jump.
        double phase = 0.0;
        double increment = 0.0;
    };

    void StartNote (int note, float velocity);
    void StopNote (int note);
    // Adds to the samples from start up to but not including end, so the buffer must be cleared
    // beforehand.
    void Render (juce::AudioBuffer<float>& buffer, int start, int end);

    juce::AudioProcessorValueTreeState parameters;
    // Points into parameters, which owns the value.
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* transpose = nullptr;
    std::array<Voice, maxVoices> voices;
    double sampleRate = 48000.0;
};
